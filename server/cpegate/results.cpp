// The CPE's answers written where they belong: operator RPCs and ping results to the inventory,
// monitor samples to the telemetry module, task outcomes to the provisioning module.
#include <algorithm>

#include "platform/soapcodec/soapcodec.h"
#include "platform/toolbelt/log.h"
#include "platform/toolbelt/utf8text.h"
#include "server/cpegate/endpoint.h"
#include "server/cpegate/fault_text.h"
#include "server/cpegate/kept_outcomes.h"
#include "server/cpegate/monitor_reads.h"
#include "server/cpegate/rpc_encode.h"
#include "server/cpegate/session_log.h"
#include "server/cpegate/session_work.h"
#include "server/modules/provision/deploy_task_store.h"
#include "server/modules/telemetry/data_stat_result.h"

namespace {

constexpr size_t kResultChars = 1023;
constexpr size_t kCommandKeyChars = 32;  // TR-069's bound of a CommandKey: a longer one is cut in the log

constexpr const char* kTag = "CWMPD";

}  // namespace

namespace {

// The result text of an operator RPC's answer.
std::string operatorResult(const RPCFuncCallData& rpc) {
  std::string result;
  if (!rpcSucceeded(rpc)) {
    // A CPE's Fault keeps its code beside its text; an RPC that could not be sent or read has only the reason.
    if (rpc.status > 0)
      result = fault_text_with_code(rpc, kResultChars);
    else
      result = rpc.faultText;
  } else {
    for (size_t i = 0; i + 1 < rpc.results.size(); i += 2) result += rpc.results[i] + ":" + rpc.results[i + 1] + "\r\n";
    if (rpc.results.empty()) result = "Success!";
  }
  // The column counts characters; a cut inside one would have the whole UPDATE refused.
  return toolbelt::cutChars(result, kResultChars);
}

// What a task's RPCs of the session decided for the device's row.
struct DeviceTaskOutcome {
  int taskId = 0;
  int taskKind = 0;
  int finish = kDevicePending;
  int code = 0;
  std::string text;
  int linesApplied = 0, lineCount = 0;
};

bool settled(const HostData& s, const TaskData& task) {
  return std::all_of(s.rpcList.begin(), s.rpcList.end(), [&](const RPCFuncCallData& rpc) {
    return rpc.kind != kRpcTask || rpc.ownerId != task.taskId || rpc.taskKind != task.taskKind || rpcHasOutcome(rpc);
  });
}

// One finish status per task, failed when any of its RPCs failed. A transfer the CPE accepted for
// later (Status 1) is not done yet: its TransferComplete decides, so a task with one stays pending.
// Every failure of a failed task stays with the device's row, each line's own: the CPE's Faults and
// the reasons of lines that failed without one. The code column holds the first Fault's. A failed
// task of several lines (each its own RPC) also keeps how many of them the device took, since those
// stay applied. Pending: nothing to write.
DeviceTaskOutcome taskOutcome(HostData& s, const TaskData& task) {
  DeviceTaskOutcome o;
  o.taskId = task.taskId;
  o.taskKind = task.taskKind;
  bool awaited = false;
  int lines = 0, applied = 0;
  std::vector<const RPCFuncCallData*> faults;
  for (RPCFuncCallData& rpc : s.rpcList) {
    if (rpc.kind != kRpcTask || rpc.ownerId != task.taskId || rpc.taskKind != task.taskKind) continue;
    if (!rpcSucceeded(rpc) && rpc.faultText.empty() && rpc.status > 0) rpc.faultText = get_cwmp_fault_string(rpc.status);
    ++lines;
    if (rpcSucceeded(rpc)) ++applied;
    if (isTransfer(rpc) && rpc.status == 1)
      awaited = true;
    else
      o.finish = foldFinishStatus(o.finish, rpcSucceeded(rpc));
    // A CPE's Fault, or the reason of an RPC that could not be sent or whose answer could not be read.
    if (!rpcSucceeded(rpc) && (rpc.status > 0 || !rpc.faultText.empty())) faults.push_back(&rpc);
  }
  if (o.finish != kDeviceFailed && awaited) o.finish = kDevicePending;
  if (o.finish != kDeviceFailed) return o;
  const auto fault = std::find_if(faults.begin(), faults.end(), [](const RPCFuncCallData* f) { return f->status > 0; });
  o.code = fault != faults.end() ? (*fault)->status : 0;
  o.text = faults_text(faults, kFaultStringChars);
  if (lines > 1) {
    o.linesApplied = applied;
    o.lineCount = lines;
  }
  return o;
}

const char* taskName(int taskKind) {
  return taskKind == kTaskBackup ? "backup task" : taskKind == kTaskSoftware ? "software task" : "deploy task";
}

}  // namespace

std::string work_name(const RPCFuncCallData& rpc) {
  switch (rpc.kind) {
    case kRpcTask: return rpc.method + " of " + taskName(rpc.taskKind) + " " + std::to_string(rpc.ownerId);
    case kRpcOperator: return rpc.method + " of operator RPC " + std::to_string(rpc.ownerId);
    case kRpcPing: return rpc.method + " of IP ping " + std::to_string(rpc.ownerId);
    default: return rpc.method + " (" + rpc.description + ")";
  }
}

void save_operator_outcome(CwmpEndpoint& ep, HostData& s, DbConnection* conn, const RPCFuncCallData& rpc) {
  KeptOutcome k;
  k.kind = KeptOutcome::kOperatorResult;
  k.deviceId = s.deviceId;
  k.deviceKey = s.deviceKey();
  k.ownerId = rpc.ownerId;
  k.what = work_name(rpc);
  k.ok = rpcSucceeded(rpc);
  k.text = operatorResult(rpc);
  ep.keptOutcomes().writeOrKeep(conn, std::move(k));
}

void save_rpc_operator_result(CwmpEndpoint& ep, HostData& s, DbConnection* conn) {
  if (const RPCFuncCallData* rpc = s.current()) save_operator_outcome(ep, s, conn, *rpc);
}

void save_ipping_result(CwmpEndpoint& ep, HostData& s, DbConnection* conn) {
  RPCFuncCallData* rpc = s.current();
  if (!rpc || rpc->results.empty()) return;
  TDiagnoseResult result;
  const std::string p = ping_parameter_prefix(s);
  std::string state = "Complete";  // a CPE that does not tell its state is taken at its event's word
  for (size_t i = 0; i + 1 < rpc->results.size(); i += 2) {
    const std::string& name = rpc->results[i];
    int value = rpcTextToInt(rpc->results[i + 1]);
    if (name == p + "DiagnosticsState") state = rpc->results[i + 1];
    else if (name == p + "SuccessCount") result.successCount = value;
    else if (name == p + "FailureCount") result.failureCount = value;
    else if (name == p + "AverageResponseTime") result.averageResponseTime = value;
    else if (name == p + "MinimumResponseTime") result.minimumResponseTime = value;
    else if (name == p + "MaximumResponseTime") result.maximumResponseTime = value;
  }
  // An "Error_..." state (or any other than "Complete") leaves counts that measure nothing: the test
  // ended failed.
  if (state != "Complete") {
    result = TDiagnoseResult{};
    result.failed = true;
    qarv_log(4, 7, kTag, "IP ping of device %s ended in state %s", s.deviceKey().c_str(),
             toolbelt::cutChars(state, 64).c_str());
  }
  ep.inventory().daignoseComplete(conn, result, s.deviceId);
}

void save_ping_start(CwmpEndpoint& ep, HostData& s, DbConnection* conn) {
  const RPCFuncCallData* rpc = s.current();
  if (!rpc || rpc->kind != kRpcPing || rpc->ownerId == 0 || s.deviceId == 0) return;
  if (rpcSucceeded(*rpc)) return ep.inventory().diagnoseTaken(conn, rpc->ownerId, s.deviceId);
  // TR-069: a SetParameterValues Fault applies nothing, so the test never runs.
  if (rpc->status > 0)
    return ep.inventory().diagnoseFailed(conn, rpc->ownerId, s.deviceId, rpc->status, fault_text(*rpc, kFaultStringChars));
  ep.inventory().diagnoseFailed(conn, rpc->ownerId, s.deviceId, 0, rpc->faultText);
}

void save_monitor_sample(CwmpEndpoint&, HostData& s, DbConnection* conn) {
  RPCFuncCallData* rpc = s.current();
  // A read that failed gives no sample: a stored "0" would read as a real value.
  if (!rpc || !rpcSucceeded(*rpc) || rpc->results.size() < 2 || s.deviceId == 0) return;
  TDataStatResult sample;
  sample.ITEMTYPE = rpc->itemType;
  sample.DEVICEID = s.deviceId;
  sample.TIME = static_cast<int>(current_time());
  sample.PORTINDEX = rpc->portIndex;
  std::optional<std::string> data = monitorSampleData(rpc->itemType, rpc->results);
  if (!data) return;
  sample.DATA = std::move(*data);
  sample.addDataStatResult(conn);
}

bool task_outcomes_due(const HostData& s) {
  return std::any_of(s.taskCounters.begin(), s.taskCounters.end(),
                     [&](const TaskData& t) { return !t.written && settled(s, t); });
}

void save_task_outcomes(CwmpEndpoint& ep, HostData& s, DbConnection* conn) {
  for (TaskData& task : s.taskCounters) {
    if (task.written || !settled(s, task)) continue;
    task.written = true;
    const DeviceTaskOutcome o = taskOutcome(s, task);
    if (o.finish == kDevicePending) continue;
    KeptOutcome k;
    k.kind = KeptOutcome::kTaskRow;
    k.deviceId = s.deviceId;
    k.deviceKey = s.deviceKey();
    k.taskKind = o.taskKind;
    k.ownerId = o.taskId;
    k.what = std::string(taskName(o.taskKind)) + " " + std::to_string(o.taskId);
    k.finish = o.finish;
    k.code = o.code;
    k.text = o.text;
    k.linesApplied = o.linesApplied;
    k.lineCount = o.lineCount;
    ep.keptOutcomes().writeOrKeep(conn, std::move(k));
  }
}

void save_task_device_status(CwmpEndpoint& ep, HostData& s, DbConnection* conn) {
  DeviceInventory& inv = ep.inventory();
  for (const RPCFuncCallData& rpc : s.rpcList)
    if (rpc.kind == kRpcPeriodicInform) inv.addInteractionNote(conn, s.deviceId, kNotePeriodic, rpc.description);
  save_task_outcomes(ep, s, conn);
}

void save_transfer_accepted(CwmpEndpoint& ep, HostData& s, DbConnection* conn) {
  RPCFuncCallData* rpc = s.current();
  if (!rpc || rpc->kind != kRpcTask || !isTransfer(*rpc) || rpc->status != 1 || s.deviceId == 0) return;
  KeptOutcome k;
  k.kind = KeptOutcome::kTransferWait;
  k.deviceId = s.deviceId;
  k.deviceKey = s.deviceKey();
  k.taskKind = rpc->taskKind;
  k.ownerId = rpc->ownerId;
  k.what = work_name(*rpc);
  k.key = rpc->key;
  k.since = current_time();
  ep.keptOutcomes().writeOrKeep(conn, std::move(k));
}

bool save_transfer_complete(CwmpEndpoint& ep, HostData& s, const std::string& commandKey, int faultCode,
                            const std::string& faultString) {
  long count = 0;
  // A report without a registered device, or of a transfer not waited for, has nothing to store.
  if (s.deviceId == 0) return true;
  std::string text;
  if (faultCode != 0) {
    text = faultString.empty() ? get_cwmp_fault_string(faultCode) : toolbelt::cutChars(faultString, kFaultStringChars);
    if (cpe_request_to_log(s.deviceKey() + "|TransferComplete", count))
      qarv_log(3, 7, kTag, "TransferComplete of device %s, command key \"%s\": the transfer failed, Fault %d: %s%s",
               s.deviceKey().c_str(), toolbelt::cutChars(commandKey, kCommandKeyChars).c_str(), faultCode,
               text.c_str(), more_like_it(count).c_str());
  }
  PooledConnection db(ep.pool());
  // A transfer of a key this side sent is the outcome of that transfer also when no wait holds it (its
  // answer could not be read, or its session ended before the answer).
  int taskKind = 0, taskId = 0;
  int finished = db ? ep.work().finishTransfer(db.get(), s.deviceId, commandKey, faultCode, text) : 0;
  if (finished == 2 && transfer_key_task(commandKey, s.deviceId, taskKind, taskId))
    finished = ep.work().finishUnwaitedTransfer(db.get(), s.deviceId, taskKind, taskId, faultCode, text);
  if (finished != 0) return true;
  qarv_log(3, 7, kTag, "TransferComplete database failed : [%d] {%s}; report of device %s not acknowledged.",
           db_get_last_errno(db.get()), db_get_last_error(db.get()), s.deviceKey().c_str());
  return false;
}

void save_autonomous_transfer(const HostData* s, const autonomous_transfer_complete_struct& report) {
  // Texts of the CPE, bounded as TR-069 bounds them.
  auto text = [](const cwmp_text& t, size_t limit) {
    return toolbelt::cutChars(cwmp_string(t), limit);
  };
  const std::string device = s && !s->oui.empty() ? s->deviceKey() : std::string("(no acknowledged Inform)");
  const std::string fileType = text(report.FileType, 64), target = text(report.TargetFileName, 256);
  const char* direction = report.IsDownload ? "download" : "upload";
  // One line a minute per device, direction and outcome: a CPE that reports in a flood fills no log.
  long count = 0;
  if (!cpe_request_to_log(device + "|AutonomousTransferComplete|" + direction +
                              (report.FaultStruct.FaultCode == 0 ? "|done" : "|failed"),
                          count))
    return;
  if (report.FaultStruct.FaultCode == 0) {
    qarv_log(6, 7, kTag, "AutonomousTransferComplete of device %s: %s of \"%s\" \"%s\", %u bytes, done.%s",
             device.c_str(), direction, fileType.c_str(), target.c_str(), report.FileSize, more_like_it(count).c_str());
    return;
  }
  std::string fault = text(report.FaultStruct.FaultString, 256);
  if (fault.empty()) fault = get_cwmp_fault_string(report.FaultStruct.FaultCode);
  qarv_log(4, 7, kTag, "AutonomousTransferComplete of device %s: %s of \"%s\" \"%s\" failed, Fault %d: %s%s",
           device.c_str(), direction, fileType.c_str(), target.c_str(), report.FaultStruct.FaultCode, fault.c_str(),
           more_like_it(count).c_str());
}

void save_task_notes(CwmpEndpoint& ep, HostData& s, DbConnection* conn) {
  for (const TaskData& task : s.taskCounters) {
    std::string description;
    int found = task.taskKind == kTaskBackup ? ep.work().backupTaskDescription(conn, task.taskId, description)
                                             : ep.work().deployTaskDescription(conn, task.taskId, description);
    if (found == 0) return;
    int type = task.taskKind == kTaskConfig ? kNoteConfigTask
               : task.taskKind == kTaskSoftware ? kNoteSoftwareTask
                                                : kNoteBackupTask;
    ep.inventory().addInteractionNote(conn, s.deviceId, type, description);
  }
}
