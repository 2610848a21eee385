#pragma once
// One CWMP session of a CPE: the facts of its Inform and the RPCs queued for it, kept with the HTTP
// connection from the Inform until the session ends or the connection closes.
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "server/cpegate/cpe_auth.h"
#include "server/modules/inventory/device.h"

// What a queued RPC is for.
enum RpcKind {
  kRpcPeriodicInform = 0,  // the periodic-inform-interval set
  kRpcTask = 1,            // deploy or backup work
  kRpcOperator = 2,        // an RPC an operator queued
  kRpcPing = 3,            // IP-ping diagnostics (start or result read)
  kRpcMonitor = 4,         // a monitor read
  kRpcWakePair = 5         // the connection-request pair the device is woken with, set on the CPE
};

// Kinds of task behind a task RPC.
enum TaskKind { kTaskConfig = 2, kTaskSoftware = 3, kTaskBackup = 4 };

// One entry of a SetParameterValues Fault: the parameter the CPE refused and why.
struct ParameterFault {
  std::string name;
  int code = 0;
  std::string text;
};

struct RPCFuncCallData {
  int kind = kRpcPeriodicInform;
  int ownerId = 0;   // task id (kind 1), operator RPC id (2), diagnostics id (ping start); -1 for kind 0
  int taskKind = 0;  // kind 1: TaskKind, so that a deploy and a backup task of equal ids stay apart
  std::string method;
  std::string description;  // a readable text of the RPC
  // The request's ParameterKey or CommandKey: at most 32 bytes (TR-069 string(32)), naming the RPC's
  // owner alone, so that the CPE's TransferComplete and "M <method>" events find it.
  std::string key;
  std::string sentId;  // the cwmp:ID it was sent with (empty: not sent in this session)
  std::vector<std::string> parameters;
  int status = -1;  // -1 while unanswered; the Status, 0, or a fault code
  std::vector<std::string> results;  // name, value pairs; or object name, instance number
  std::string faultText;
  std::vector<ParameterFault> parameterFaults;  // of a SetParameterValues Fault, in the CPE's order
  int itemType = 0;
  int portIndex = 0;
  bool unsent = false;  // ended failed before it was sent (faultText says why): passed over
};

// A status of 0 or 1 is success; anything else (a fault code, -1) is failure.
inline bool rpcSucceeded(const RPCFuncCallData& rpc) { return rpc.status == 0 || rpc.status == 1; }
// Answered, faulted, or failed with its reason.
inline bool rpcHasOutcome(const RPCFuncCallData& rpc) { return rpc.status != -1 || !rpc.faultText.empty(); }
inline bool isTransfer(const RPCFuncCallData& rpc) { return rpc.method == "Download" || rpc.method == "Upload"; }

struct TaskData {
  int taskId = 0;
  int taskKind = 0;  // TaskKind
  bool written = false;  // its outcome of the session went to its row (or was kept to go there)
};

struct HostData {
  int deviceId = 0;  // 0 while the CPE is not registered
  bool ended = false;  // its end was logged
  std::string oui;
  std::string serialNumber;
  std::string productClass;
  std::string wanConnectionPath;
  // Root object of the CPE's data model as its Inform shows it: "InternetGatewayDevice." (TR-098) or
  // "Device." (TR-181). The endpoint's own parameters are read and written under it.
  std::string root = "InternetGatewayDevice.";
  // The pair the CPE proved with HTTP authentication (scheme 0: none was asked).
  CpeProof proof;
  std::vector<std::string> events;
  int informInterval = 0;
  int rpcSequence = 0;
  int cwmpVersion = 0;        // session version (CWMP_SESSION_VERSION): the Inform's namespace, for our envelopes
  bool denied = false;        // the CPE gets no work in this session
  // Its credentials were never checked (a key the inventory does not hold, where no new device is
  // added): it proves nothing, its connection is no proven one and its bodies keep a stranger's bounds.
  bool unchecked = false;
  bool beyondBound = false;   // a new device beyond the registration bound: the bound's line tells of it
  bool listBuilt = false;     // the RPC list was built (once per session)
  // The connection-request pair to set on the CPE in this session (its registration or a boot): the one
  // its device record holds, which wakes it. Empty user: none to set.
  std::string wakeUser, wakePassword;
  int pendingWork = -1;  // the kinds of queued work (PendingWork) the Inform's look saw for the device; -1 no look
  std::string token;  // the session cookie's value; empty when the session lives only on its connection
  std::mutex busy;    // one request at a time, also when a CPE comes back on a second connection
  int rpcCount = 0;
  int rpcCursor = 0;  // 1-based position of the RPC sent last; 0 before the first
  std::string countedKey;  // the key whose send counts as unanswered (resend_bound.h); empty: none
  std::vector<TaskData> taskCounters;
  std::vector<RPCFuncCallData> rpcList;

  std::string deviceKey() const { return oui + "-" + serialNumber; }
  RPCFuncCallData* current() {
    return rpcCursor >= 1 && rpcCursor <= static_cast<int>(rpcList.size()) ? &rpcList[rpcCursor - 1] : nullptr;
  }
  const RPCFuncCallData* current() const { return const_cast<HostData*>(this)->current(); }
};

// The IP-ping diagnostics object of the session's data model, with its trailing ".": where its start is
// set and its result read.
inline std::string ping_parameter_prefix(const HostData& s) {
  return s.root == "Device." ? "Device.IP.Diagnostics.IPPing." : "InternetGatewayDevice.IPPingDiagnostics.";
}
