#pragma once
// What a CWMP session does besides reading and writing envelopes: registering the device from its
// Inform, building the RPC list, and writing the CPE's answers back.
#include <string>
#include <vector>

#include "platform/datavault/datavault.h"
#include "platform/http/httpd.h"
#include "platform/soapcodec/cwmp_types.h"
#include "server/cpegate/ports.h"
#include "server/cpegate/session.h"

class CwmpEndpoint;

// ---- Inform and registration ----
// How an Inform was met.
enum class InformOutcome {
  Stored,          // the device is registered or updated (or left out by the auto-add setting)
  DatabaseFailed,  // nothing may be acknowledged: the CPE is asked to inform again
  Refused,         // the database refused the Inform's values: informing again cannot help
  Challenged       // the CPE must prove its pair first: nothing of the Inform is stored
};
// What goes in: what the Inform's request brings for the CPE's authentication.
struct InformGate {
  hrequest_t* req = nullptr;      // its credentials (null: none)
  bool challengedBefore = false;  // its connection was challenged already and brought no proof
  std::string peer;               // the CPE's address, for the log
  const CpeProof* verified = nullptr;  // the pair the request's credentials passed for already
  bool unchecked = false;  // its credentials were not checked (GatePass): no device is touched
};
// What comes out: how the Inform was met.
struct InformAnswer {
  InformOutcome outcome = InformOutcome::Stored;
  bool stale = false;  // Challenged: the challenge is to say stale=true
  // Challenged: answered instead as credentials withheld (503, Retry-After this long), as every failure
  // under its address's hold is.
  int64_t withheldMs = 0;
  bool recorded = false;  // withheld: its refusal's row is written already
};

// Registers or updates the device of the Inform; sets root, deviceId, informInterval,
// wanConnectionPath, denied and, for a CPE that proved its pair, proof of the session. While CPE
// authentication users exist (or the mode asks it of every CPE) only a CPE that proved its pair is
// served; the check's log row is written for a wrong or missing pair, and for a pair proved by a new
// device or a booting one.
InformAnswer add_device_info(CwmpEndpoint& ep, const inform_struct& inform, HostData& session, const InformGate& gate);
// True when CPEs must prove a pair now: the mode asks it, or CPE authentication users exist (or the
// database cannot tell).
bool cpe_auth_asked(CwmpEndpoint& ep);
// The same where it is known without a read (the mode, or users found by the last read, within the
// minute); false otherwise.
bool cpe_auth_known_asked(CwmpEndpoint& ep);

// ---- the RPC list ----
// True when the session's Inform carried the event (exact code).
bool hasEvent(const HostData& session, const char* code);
// Builds the list on the CPE's empty POST (rpcCursor 0 afterwards; the caller sends).
void build_rpc_list(CwmpEndpoint& ep, HostData& session);
// Appends what the Inform's events ask for: transfers handed on, ping results, the periodic-inform
// set and the pending work.
void queue_session_work(CwmpEndpoint& ep, HostData& session, DbConnection* conn);
void queue_periodic_inform(HostData& session);
// The SetParameterValues of the session's wake pair (ManagementServer.ConnectionRequestUsername and
// .ConnectionRequestPassword under the CPE's root), when it has one to set.
void queue_wake_pair(HostData& session);
// At the session's end: a CPE that did not take its wake pair is named, one line an hour per device.
void note_wake_pair_outcome(const HostData& session);
// The ParameterKey or CommandKey of an RPC: what it is for, its owner's id and the device ("cfg:12:345"
// for the work of deploy task 12 on device 345, "op:41:345" for operator RPC 41), ":n" added for the
// nth transfer (n >= 2) of one task in a list. At most 32 bytes for any ids and any n below 100000.
std::string rpc_key(int kind, int taskKind, int ownerId, int deviceId, int nth = 1);
// The task (its TaskKind and id) of a transfer key rpc_key made for the device; false for any other text.
bool transfer_key_task(const std::string& key, int deviceId, int& taskKind, int& taskId);
// After an AddObject of a task answered with instance N: the later task RPCs address the new object.
void substitute_instance(HostData& session, const std::string& objectName, unsigned instance);
// The configured transfer URL of a file ("http://ServerIP:ServerPort/download/<name>"), each name of the
// file's path percent-encoded; empty without settings.
std::string make_transfer_url(const std::string& serverIp, int serverPort, const char* folder,
                              const std::string& fileName);

// ---- answers written back ----
// Each outcome is written when the CPE gives it; one whose write fails is kept and written once the
// database is back (kept_outcomes.h), and its work is not sent again meanwhile.
// The RPC and what it belongs to, for the log ("SetParameterValues of operator RPC 41").
std::string work_name(const RPCFuncCallData& rpc);
void save_operator_outcome(CwmpEndpoint& ep, HostData& session, DbConnection* conn, const RPCFuncCallData& rpc);
// The session's current RPC's.
void save_rpc_operator_result(CwmpEndpoint& ep, HostData& session, DbConnection* conn);
void save_ipping_result(CwmpEndpoint& ep, HostData& session, DbConnection* conn);
// The start of an IP ping: taken by the CPE, or failed with its Fault or the reason.
void save_ping_start(CwmpEndpoint& ep, HostData& session, DbConnection* conn);
void save_monitor_sample(CwmpEndpoint& ep, HostData& session, DbConnection* conn);
// True when a task of the session has an outcome for each of its RPCs and its row is not written yet.
bool task_outcomes_due(const HostData& session);
// Writes the device's row of each such task.
void save_task_outcomes(CwmpEndpoint& ep, HostData& session, DbConnection* conn);
// At the session's end: the periodic-inform notes, and the rows of the tasks not written yet.
void save_task_device_status(CwmpEndpoint& ep, HostData& session, DbConnection* conn);
void save_task_notes(CwmpEndpoint& ep, HostData& session, DbConnection* conn);
// A task's Download or Upload answered with Status 1: remembered until the CPE reports its end.
void save_transfer_accepted(CwmpEndpoint& ep, HostData& session, DbConnection* conn);
// The CPE's TransferComplete in its session: its outcome decides the task. False when it could not be
// stored (the CPE is then asked to report it again).
// A failed transfer's fault is kept with the task's device row and logged.
bool save_transfer_complete(CwmpEndpoint& ep, HostData& session, const std::string& commandKey, int faultCode,
                            const std::string& faultString);
// The CPE's AutonomousTransferComplete: noted in the log (its URLs, which may carry credentials, are not).
void save_autonomous_transfer(const HostData* session, const autonomous_transfer_complete_struct& report);
