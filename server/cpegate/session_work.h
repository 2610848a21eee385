#pragma once
// What a CWMP session does besides reading and writing envelopes: registering the device from its
// Inform, the credential check, building the RPC list, and writing the CPE's answers back.
#include <string>
#include <vector>

#include "platform/datavault/datavault.h"
#include "platform/soapcodec/cwmp_types.h"
#include "server/cpegate/session.h"

class CwmpEndpoint;

// ---- Inform and registration ----
constexpr const char* kAuthUserParam = "InternetGatewayDevice.ManagementServer.Username";
constexpr const char* kAuthPasswordParam = "InternetGatewayDevice.ManagementServer.Password";

struct TCPEAuthParam {
  std::string USERNAME;
  std::string PASSWORD;
};
// 1 after reading every row of t_device_auth_user, 0 when the query failed, -1 without a connection.
int query_cpe_auth_users(DbConnection* conn, std::vector<TCPEAuthParam>& users);

// Registers or updates the device of the Inform; sets deviceId, informInterval, wanConnectionPath,
// authPending and denied of the session.
void add_device_info(CwmpEndpoint& ep, const inform_struct& inform, HostData& session);
void queue_auth_device_check(HostData& session);
// The check answered with the CPE's values (the current RPC's results). A match registers a parked
// device and queues the session's work; anything else leaves the device unregistered and ends the list.
void check_auth_device_result(CwmpEndpoint& ep, HostData& session, DbConnection* conn);
// The check answered with a Fault: treated as a failed check.
void check_auth_device_fault(CwmpEndpoint& ep, HostData& session, DbConnection* conn);

// ---- the RPC list ----
// Builds the list on the CPE's empty POST (rpcCursor 0 afterwards; the caller sends).
void build_rpc_list(CwmpEndpoint& ep, HostData& session);
// Appends what the Inform's events ask for: transfers handed on, ping results, the periodic-inform
// set and the pending work.
void queue_session_work(CwmpEndpoint& ep, HostData& session, DbConnection* conn);
void queue_periodic_inform(HostData& session);
// After an AddObject of a task answered with instance N: the later task RPCs address the new object.
void substitute_instance(HostData& session, const std::string& objectName, unsigned instance);
// The configured transfer URL of a file ("http://ServerIP:ServerPort/download/<name>"); empty without settings.
std::string make_transfer_url(const std::string& serverIp, int serverPort, const char* folder,
                              const std::string& fileName);

// ---- answers written back ----
void save_rpc_operator_result(CwmpEndpoint& ep, HostData& session, DbConnection* conn);
void save_ipping_result(CwmpEndpoint& ep, HostData& session, DbConnection* conn);
void save_monitor_sample(CwmpEndpoint& ep, HostData& session, DbConnection* conn);
void save_task_device_status(CwmpEndpoint& ep, HostData& session, DbConnection* conn);
void save_task_notes(CwmpEndpoint& ep, HostData& session, DbConnection* conn);
