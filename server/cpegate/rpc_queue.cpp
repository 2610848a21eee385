// The session's RPC list: built once on the CPE's empty POST from the Inform's events and the device's
// pending work.
#include <algorithm>
#include <chrono>

#include "platform/toolbelt/log.h"
#include "platform/toolbelt/logthrottle.h"
#include "platform/toolbelt/monitorports.h"
#include "platform/toolbelt/requesturl.h"
#include "platform/toolbelt/uripath.h"
#include "platform/toolbelt/utf8text.h"
#include "server/cpegate/bookkeeping.h"
#include "server/cpegate/endpoint.h"
#include "server/cpegate/monitor_reads.h"
#include "server/cpegate/resend_bound.h"
#include "server/cpegate/rpc_encode.h"
#include "server/cpegate/session_work.h"
#include "server/modules/provision/deploy_task_store.h"
#include "server/modules/telemetry/monitor_items.h"

namespace {

constexpr const char* kTag = "CWMPD";
constexpr const char* kLanPingInterface = "InternetGatewayDevice.LANDevice.1.LANHostConfigManagement.IPInterface.1";

// Records the task the first time one of its RPCs is queued and marks it running.
void noteTask(CwmpEndpoint& ep, HostData& s, DbConnection* conn, int taskId, int taskKind) {
  for (const TaskData& t : s.taskCounters)
    if (t.taskId == taskId && t.taskKind == taskKind) return;
  s.taskCounters.push_back({taskId, taskKind});
  if (taskKind == kTaskBackup)
    ep.work().markBackupTaskRunning(conn, taskId, current_time());
  else
    ep.work().markDeployTaskRunning(conn, taskId, current_time());
}

RPCFuncCallData taskRpc(int taskId, int taskKind, std::string method, std::string description,
                        std::vector<std::string> parameters) {
  RPCFuncCallData rpc;
  rpc.kind = kRpcTask;
  rpc.ownerId = taskId;
  rpc.taskKind = taskKind;
  rpc.method = std::move(method);
  rpc.description = std::move(description);
  rpc.parameters = std::move(parameters);
  return rpc;
}

// The RPCs a template line can name.
bool isTemplateRpc(const std::string& r) {
  static const char* const methods[] = {"GetParameterValues",     "GetParameterNames", "GetParameterAttributes",
                                        "SetParameterValues",     "SetParameterAttributes", "AddObject",
                                        "DeleteObject"};
  return std::any_of(std::begin(methods), std::end(methods), [&](const char* x) { return r == x; });
}

// Why a line of a template cannot be sent to a CPE ("" when it can): it names no RPC a CPE can be
// sent, or a SetParameterAttributes line names no parameter or no notification the session's CPE takes
// (its request must carry one whole struct at least).
std::string unsendableReason(const TConfigContent& c, int cwmpVersion) {
  if (!isTemplateRpc(c.rpcName))
    return c.rpcName.empty() ? std::string("without an operation") : "with the operation \"" + c.rpcName + "\"";
  int notification = 0;
  if (c.rpcName == "SetParameterAttributes" && c.paramName.empty()) return "SetParameterAttributes without a name";
  if (c.rpcName == "SetParameterAttributes" && !rpcNotification(c.paramValue, cwmpVersion, notification))
    return "SetParameterAttributes whose notification \"" + toolbelt::cutChars(c.paramValue, 16) +
           "\" is not 0, 1 or 2 (to 6 under CWMP 1.4)";
  return {};
}

// The first line of the task's template that cannot be sent, with why; null when there is none.
const TConfigContent* unsendableLine(const std::vector<TConfigContent>& items, int taskId, int cwmpVersion,
                                     std::string& why) {
  for (const TConfigContent& c : items)
    if (c.DEPLOY_TASK_ID == taskId && c.TYPE == 0 && c.unreadable.empty() &&
        !(why = unsendableReason(c, cwmpVersion)).empty())
      return &c;
  return nullptr;
}

// The device's row of a deploy task (template or software) that cannot be sent fails at once with the
// reason.
void failDeployTask(CwmpEndpoint& ep, HostData& s, DbConnection* conn, int taskId, int taskKind,
                    const std::string& reason) {
  const char* queue = taskKind == kTaskSoftware ? "queue_config_software" : "queue_config_template";
  noteTask(ep, s, conn, taskId, taskKind);
  qarv_log(3, 7, kTag, "%s : task %d of device %s failed: %s", queue, taskId, s.deviceKey().c_str(), reason.c_str());
  if (ep.work().updateDeviceDeployStatus(conn, taskId, s.deviceId, kDeviceFailed, 0, reason, 0, 0) == 0)
    qarv_log(3, 7, kTag, "%s database failed : task %d of device %s stays pending.", queue, taskId,
             s.deviceKey().c_str());
}

// A template with a line that cannot be sent is not sent in part (no value of a value line in the
// reason: it may be a password).
void failUnsendableTemplate(CwmpEndpoint& ep, HostData& s, DbConnection* conn, const TConfigContent& line,
                            const std::string& why) {
  failDeployTask(ep, s, conn, line.DEPLOY_TASK_ID, kTaskConfig,
                 "Template \"" + line.NAME + "\" has a line " + why + " that cannot be sent to a CPE (under " +
                     line.paramName + "): nothing of it was sent.");
}

void queue_config_template(CwmpEndpoint& ep, HostData& s, DbConnection* conn, const std::vector<TConfigContent>& items,
                           const TransferSettings& files, const std::string& acsUrl) {
  std::vector<int> failed;
  for (const TConfigContent& c : items) {
    if (std::find(failed.begin(), failed.end(), c.DEPLOY_TASK_ID) != failed.end()) continue;
    // A template that is gone or unreadable would leave the device waiting for it for ever.
    if (!c.unreadable.empty()) {
      failed.push_back(c.DEPLOY_TASK_ID);
      failDeployTask(ep, s, conn, c.DEPLOY_TASK_ID, kTaskConfig, c.unreadable);
      continue;
    }
    std::string why;
    if (const TConfigContent* bad = unsendableLine(items, c.DEPLOY_TASK_ID, s.cwmpVersion, why)) {
      failed.push_back(c.DEPLOY_TASK_ID);
      failUnsendableTemplate(ep, s, conn, *bad, why);
      continue;
    }
    std::string task = std::to_string(c.DEPLOY_TASK_ID);
    if (c.TYPE == 1) {
      std::string file = c.NAME + ".cfg";
      s.rpcList.push_back(taskRpc(c.DEPLOY_TASK_ID, kTaskConfig, "Download",
                                  task + " device " + s.deviceKey() + " Download",
                                  {"3 Vendor Configuration File",
                                   make_transfer_url(files.serverIp, files.serverPort, "download", file), files.user,
                                   files.password, std::to_string(c.fileSize), file, "10", acsUrl, acsUrl}));
    } else if (c.TYPE == 0) {
      std::vector<std::string> params;
      const std::string& r = c.rpcName;
      if (r == "AddObject" || r == "DeleteObject" || r == "GetParameterValues" || r == "GetParameterAttributes")
        params = {c.paramName};
      else if (r == "GetParameterNames")
        params = {c.paramName, c.paramValue};
      else if (r == "SetParameterValues")
        params = {c.paramName, c.paramType, c.paramValue};
      else if (r == "SetParameterAttributes")
        params = {c.paramName, c.paramValue};  // the notification; the line's type says nothing more
      s.rpcList.push_back(
          taskRpc(c.DEPLOY_TASK_ID, kTaskConfig, r, task + " device " + s.deviceKey() + " " + r, std::move(params)));
    } else {
      continue;
    }
    noteTask(ep, s, conn, c.DEPLOY_TASK_ID, kTaskConfig);
  }
}

void queue_backup_device(CwmpEndpoint& ep, HostData& s, DbConnection* conn, const std::vector<TBackupDevice>& items,
                         const TransferSettings& files) {
  for (const TBackupDevice& b : items) {
    if (b.TYPE != 0 && b.TYPE != 1) break;
    // Each task's upload has a place of its own: a second task of the device never replaces the
    // file of the first while it waits for its operator.
    const std::string file = backupUploadName(b.BACKUP_TASK_ID, s.oui, s.serialNumber, b.TYPE);
    if (file.empty()) continue;
    s.rpcList.push_back(taskRpc(b.BACKUP_TASK_ID, kTaskBackup, "Upload", "device " + s.deviceKey() + " Upload",
                                {b.TYPE == 0 ? "1 Vendor Configuration File" : "2 Vendor Log File",
                                 make_transfer_url(files.serverIp, files.serverPort, "upload", file), files.user,
                                 files.password, "10"}));
    noteTask(ep, s, conn, b.BACKUP_TASK_ID, kTaskBackup);
  }
}

void queue_config_software(CwmpEndpoint& ep, HostData& s, DbConnection* conn,
                           const std::vector<TConfigSoftware>& items, const TransferSettings& files,
                           const std::string& acsUrl) {
  for (const TConfigSoftware& sw : items) {
    // Software that is gone would leave the device waiting for it for ever.
    if (!sw.unreadable.empty()) {
      failDeployTask(ep, s, conn, sw.DEPLOY_TASK_ID, kTaskSoftware, sw.unreadable);
      continue;
    }
    const std::string& served = sw.DOWNLOADNAME.empty() ? sw.NAME : sw.DOWNLOADNAME;
    s.rpcList.push_back(taskRpc(sw.DEPLOY_TASK_ID, kTaskSoftware, "Download",
                                "device " + s.deviceKey() + " Download",
                                {"1 Firmware Upgrade Image",
                                 make_transfer_url(files.serverIp, files.serverPort, "download", served), files.user,
                                 files.password, std::to_string(sw.SIZE), sw.NAME, "10", acsUrl, acsUrl}));
    noteTask(ep, s, conn, sw.DEPLOY_TASK_ID, kTaskSoftware);
  }
}

bool isOperatorMethod(const std::string& m) {
  static const char* const methods[] = {"AddObject",         "DeleteObject",      "SetParameterValues",
                                        "GetParameterValues", "GetParameterNames", "GetParameterAttributes",
                                        "Reboot",             "FactoryReset"};
  return std::any_of(std::begin(methods), std::end(methods), [&](const char* x) { return m == x; });
}

void getInitialRpcDevice(CwmpEndpoint& ep, HostData& s, DbConnection* conn) {
  std::vector<TRpcOperatorData> list;
  if (ep.inventory().getInitialRpcOperator(conn, s.oui, s.serialNumber, list) == 0) {
    qarv_log(3, 7, kTag, "getInitialRpcDevice failed ");
    return;
  }
  for (const TRpcOperatorData& op : list) {
    if (!isOperatorMethod(op.method)) continue;
    // Its outcome waits to be written: the CPE has carried it out.
    if (ep.keptOutcomes().holds(s.deviceId, kRpcOperator, 0, op.id)) continue;
    RPCFuncCallData rpc;
    rpc.kind = kRpcOperator;
    rpc.ownerId = op.id;
    rpc.method = op.method;
    rpc.description = "device " + s.deviceKey() + " " + (op.method == "FactoryReset" ? "Factory Reset" : op.method);
    rpc.parameters = op.parameters;
    s.rpcList.push_back(std::move(rpc));
  }
}

void queue_ipping_diagnostics(HostData& s, const std::vector<TDiagnoseParam>& list) {
  for (const TDiagnoseParam& d : list) {
    // TR-181 names no fixed LAN interface: the CPE then picks the interface by its routes.
    std::string lan = s.root == "Device." ? std::string() : std::string(kLanPingInterface);
    std::string iface = d.interfaceName == "LAN interface"   ? lan
                        : d.interfaceName == "WAN interface" ? s.wanConnectionPath
                                                             : std::string();
    std::string p = ping_parameter_prefix(s);
    RPCFuncCallData rpc;
    rpc.kind = kRpcPing;
    rpc.ownerId = d.id;
    rpc.method = "SetParameterValues";
    rpc.description = "Set Diagnostics";
    rpc.parameters = {p + "DiagnosticsState",   "string",      "Requested",
                      p + "Interface",          "string",      iface,
                      p + "Host",               "string",      d.host,
                      p + "NumberOfRepetitions", "unsignedInt", std::to_string(d.numberOfRepetitions),
                      p + "Timeout",            "unsignedInt", std::to_string(d.timeout),
                      p + "DataBlockSize",      "unsignedInt", std::to_string(d.dataBlockSize),
                      p + "DSCP",               "unsignedInt", std::to_string(d.dscp)};
    s.rpcList.push_back(std::move(rpc));
  }
}

void queue_ipping_result(HostData& s) {
  std::string p = ping_parameter_prefix(s);
  RPCFuncCallData rpc;
  rpc.kind = kRpcPing;
  rpc.method = "GetParameterValues";
  rpc.description = "Get Ping Result";
  // The state first: the counts stand for a finished test only when it says "Complete".
  rpc.parameters = {p + "DiagnosticsState", p + "SuccessCount", p + "FailureCount", p + "AverageResponseTime", p + "MinimumResponseTime",
                    p + "MaximumResponseTime"};
  s.rpcList.push_back(std::move(rpc));
}

void queue_monitor_reads(HostData& s, const std::vector<TMonitorDataStat>& items) {
  for (const TMonitorDataStat& item : items) {
    const char* description = monitorDescription(item.ITEMTYPE);
    if (!description) continue;
    const int ports = toolbelt::monitorPortCount(item.ITEMTYPE, item.PORTNUM);
    for (int port = 1; port <= ports; ++port) {
      std::string name(item.OBJNAME);
      if (item.ITEMTYPE > 4) {
        size_t at = name.find("{i}");
        if (at == std::string::npos) continue;
        name.replace(at, 3, std::to_string(port));
      }
      std::vector<std::string> names = monitorReadNames(s.root, item.ITEMTYPE, name);
      if (names.empty()) continue;
      RPCFuncCallData rpc;
      rpc.kind = kRpcMonitor;
      rpc.method = item.RPCNAME;
      rpc.description = description;
      rpc.parameters = std::move(names);
      rpc.itemType = item.ITEMTYPE;
      rpc.portIndex = port;
      s.rpcList.push_back(std::move(rpc));
    }
  }
}

// Gives the RPCs queued from `from` on their keys. The second and later transfer of one task in a list
// are numbered, so that each TransferComplete finds its own.
void assign_keys(HostData& s, size_t from) {
  for (size_t i = from; i < s.rpcList.size(); ++i) {
    RPCFuncCallData& rpc = s.rpcList[i];
    int nth = 1;
    if (rpc.kind == kRpcTask && isTransfer(rpc))
      for (size_t j = 0; j < i; ++j) {
        const RPCFuncCallData& before = s.rpcList[j];
        if (before.kind == kRpcTask && before.taskKind == rpc.taskKind && before.ownerId == rpc.ownerId &&
            isTransfer(before))
          ++nth;
      }
    rpc.key = rpc_key(rpc.kind, rpc.taskKind, rpc.ownerId, s.deviceId, nth);
  }
}

void queue_pending_work(CwmpEndpoint& ep, HostData& s, DbConnection* conn) {
  // As many outcomes wait to be written as are kept, or one could be kept neither in the database nor
  // on disk: the work is held, so that no outcome is lost (to the bound, or to a restart) and no work is
  // sent twice.
  if (const std::string why = ep.keptOutcomes().whyNoWork(); !why.empty()) {
    static toolbelt::LogThrottle held(std::chrono::minutes(1));
    long count = 0;
    if (held.pass("held", &count))
      qarv_log(3, 7, kTag, "%s (device %s; %ld session(s) so since the last line).", why.c_str(),
               s.deviceKey().c_str(), count);
    return;
  }
  const std::string& acsUrl = ep.settings().acsUrl;
  PendingWorkSource& work = ep.work();
  std::vector<TConfigContent> content;
  std::vector<TBackupDevice> backups;
  std::vector<TConfigSoftware> software;
  // Most sessions find nothing to do: one look answers that instead of a query per kind, and names the
  // kinds worth a query (the Inform's look when it ran).
  int kinds = kWorkAny;
  if (s.deviceId != 0 && ep.inventory().inModuleTables()) {
    kinds = s.pendingWork >= 0 ? s.pendingWork : work.anythingPending(conn, s.deviceId);
    if (kinds == 0) return;
  }
  if (s.deviceId != 0 && (kinds & (kWorkDeploy | kWorkBackup)) &&
      work.getProvisionWork(conn, s.deviceId, kinds, content, software, backups) == 0) {
    if (kinds & kWorkDeploy) qarv_log(3, 7, kTag, "get_config_template failed ");
    if (kinds & kWorkBackup) qarv_log(3, 7, kTag, "get_backup_device failed ");
    if (kinds & kWorkDeploy) qarv_log(3, 7, kTag, "get_config_software failed ");
  }
  // A task whose transfer the CPE accepted and has not reported yet is not sent again.
  if (!content.empty() || !backups.empty() || !software.empty()) {
    std::vector<std::pair<int, int>> waits;
    if (work.queryTransferWaits(conn, s.deviceId, kTransferWaitSeconds, waits) == 0) {
      qarv_log(3, 7, kTag, "queryTransferWaits failed : no transfers for device %s in this session.",
               s.deviceKey().c_str());
      content.clear();
      backups.clear();
      software.clear();
    }
    // So is one whose outcome waits to be written.
    auto waiting = [&](int kind, int task) {
      return std::find(waits.begin(), waits.end(), std::make_pair(kind, task)) != waits.end() ||
             ep.keptOutcomes().holds(s.deviceId, kRpcTask, kind, task);
    };
    std::erase_if(content, [&](const TConfigContent& c) { return waiting(kTaskConfig, c.DEPLOY_TASK_ID); });
    std::erase_if(backups, [&](const TBackupDevice& b) { return waiting(kTaskBackup, b.BACKUP_TASK_ID); });
    std::erase_if(software, [&](const TConfigSoftware& sw) { return waiting(kTaskSoftware, sw.DEPLOY_TASK_ID); });
  }
  // The file depot's address and credentials are read only for a session that transfers files.
  TransferSettings files;
  if (!content.empty() || !backups.empty() || !software.empty())
    files = read_transfer_settings(ep.options().systemParamPath);
  queue_config_template(ep, s, conn, content, files, acsUrl);
  queue_backup_device(ep, s, conn, backups, files);
  if (kinds & kWorkOperator) getInitialRpcDevice(ep, s, conn);
  queue_config_software(ep, s, conn, software, files, acsUrl);
  if (kinds & kWorkPing) {
    std::vector<TDiagnoseParam> pings;
    if (ep.inventory().getDaignoseParam(conn, s.oui, s.serialNumber, pings) == 0)
      qarv_log(3, 7, kTag, "get_ipping_param failed ");
    queue_ipping_diagnostics(s, pings);
  }
  if (kinds & kWorkMonitor) {
    std::vector<TMonitorDataStat> items;
    getMonitorDataStatItem(conn, s.oui, s.serialNumber, items);
    queue_monitor_reads(s, items);
  }
}

}  // namespace

bool hasEvent(const HostData& s, const char* code) {
  return std::find(s.events.begin(), s.events.end(), code) != s.events.end();
}

std::string make_transfer_url(const std::string& serverIp, int serverPort, const char* folder,
                              const std::string& fileName) {
  if (serverIp.empty()) return std::string();
  toolbelt::RequestUrl url;
  // An IPv6 address goes into brackets (once, also when the setting has them).
  url.host = serverIp.size() > 2 && serverIp.front() == '[' && serverIp.back() == ']'
                 ? serverIp.substr(1, serverIp.size() - 2)
                 : serverIp;
  url.port = serverPort;
  // Names may hold spaces, '#', '%' or any UTF-8: encoded, the CPE's URL parser takes them as data.
  url.path = std::string("/") + folder + "/" + toolbelt::encodePath(fileName);
  return url.text();
}

void queue_periodic_inform(HostData& s) {
  RPCFuncCallData rpc;
  rpc.kind = kRpcPeriodicInform;
  rpc.ownerId = -1;
  rpc.method = "SetParameterValues";
  rpc.description = "Set PeriodicInformInterval";
  rpc.parameters = {s.root + "ManagementServer.PeriodicInformInterval", "unsignedInt",
                    std::to_string(s.informInterval)};
  s.rpcList.push_back(std::move(rpc));
}

void queue_wake_pair(HostData& s) {
  if (s.wakeUser.empty() || s.deviceId == 0) return;
  RPCFuncCallData rpc;
  rpc.kind = kRpcWakePair;
  rpc.method = "SetParameterValues";
  rpc.description = "Set connection-request credentials";
  const std::string m = s.root + "ManagementServer.";
  rpc.parameters = {m + "ConnectionRequestUsername", "string", s.wakeUser,
                    m + "ConnectionRequestPassword", "string", s.wakePassword};
  s.rpcList.push_back(std::move(rpc));
}

void note_wake_pair_outcome(const HostData& s) {
  static toolbelt::LogThrottle refused(std::chrono::hours(1));
  for (const RPCFuncCallData& rpc : s.rpcList) {
    if (rpc.kind != kRpcWakePair || rpcSucceeded(rpc)) continue;
    long count = 0;
    if (!refused.pass(s.deviceKey(), &count)) continue;
    const std::string why = rpc.status > 0 ? "Fault " + std::to_string(rpc.status) +
                                                 (rpc.faultText.empty() ? std::string() : ": " + rpc.faultText)
                            : rpc.faultText.empty() ? std::string("no answer") : rpc.faultText;
    qarv_log(4, 7, kTag,
             "device %s did not take its connection-request credentials (%s): connection requests to it may be"
             " refused until it does (%ld time(s) since the last such line)",
             s.deviceKey().c_str(), why.c_str(), count);
  }
}

void queue_session_work(CwmpEndpoint& ep, HostData& s, DbConnection* conn) {
  const size_t first = s.rpcList.size();
  // First, so that a wake right after this session finds the CPE knowing its pair.
  queue_wake_pair(s);
  bool periodicQueued = false, workQueued = false;
  for (const std::string& event : s.events) {
    // An uploaded backup goes to its operator by the hub's pushes: no session waits for a client.
    if (event == "7 TRANSFER COMPLETE") continue;
    if (event == "8 DIAGNOSTICS COMPLETE") {
      queue_ipping_result(s);
      continue;
    }
    if (event == "5 KICKED") continue;  // a Kicked session of the CPE's own asks nothing of the queue
    if (event != "6 CONNECTION REQUEST" && !periodicQueued) {
      queue_periodic_inform(s);
      periodicQueued = true;
    }
    if (!workQueued && (event == "0 BOOTSTRAP" || event == "1 BOOT" || event == "2 PERIODIC" ||
                        event == "3 SCHEDULED" || event == "6 CONNECTION REQUEST")) {
      queue_pending_work(ep, s, conn);
      workQueued = true;
    }
  }
  assign_keys(s, first);
  end_worn_out_work(ep, s, conn, first);
  s.rpcCount = static_cast<int>(s.rpcList.size());
}

void build_rpc_list(CwmpEndpoint& ep, HostData& s) {
  s.listBuilt = true;
  s.rpcCursor = 0;
  s.rpcCount = 0;
  if (s.denied) return;
  // What this device's last sessions could not write goes first: what it says is done is not sent again.
  ep.keptOutcomes().retry(ep.pool(), s.deviceId);
  PooledConnection db(ep.pool());
  if (!db) {
    qarv_log(3, 7, kTag, "run_inform_configurator db_get_connection failed : [%d] {%s}.", db_get_last_errno(nullptr),
             db_get_last_error(nullptr));
    return;
  }
  queue_session_work(ep, s, db.get());
  s.rpcCount = static_cast<int>(s.rpcList.size());
}

void substitute_instance(HostData& s, const std::string& objectName, unsigned instance) {
  if (objectName.empty()) return;
  const std::string table = objectName.back() == '.' ? objectName : objectName + ".";
  const std::string n = std::to_string(instance);
  for (size_t i = static_cast<size_t>(s.rpcCursor); i < s.rpcList.size(); ++i) {
    RPCFuncCallData& rpc = s.rpcList[i];
    if (rpc.kind != kRpcTask || rpc.parameters.empty()) continue;
    std::string& name = rpc.parameters[0];
    // Another AddObject of the same table makes an instance of its own: it and the lines behind it
    // are not the first one's (they take the second's when it is answered).
    if (rpc.method == "AddObject" && (name == table || name + "." == table)) break;
    if (name.compare(0, table.size(), table) != 0) continue;
    // The component after the table: "{i}" asks for the new instance; an instance number names one
    // already; anything else (a parameter, a sub-object, nothing) is taken as under the new one.
    const size_t end = name.find('.', table.size());
    const std::string next = name.substr(table.size(), end == std::string::npos ? std::string::npos : end - table.size());
    if (next == "{i}")
      name.replace(table.size(), 3, n);
    else if (next.empty() || next.find_first_not_of("0123456789") != std::string::npos)
      name.insert(table.size(), n + ".");
  }
}
