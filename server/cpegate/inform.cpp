// Registration of the device from its Inform and the management-server credential check.
#include <cstring>
#include <functional>

#include "platform/datavault/bind.h"
#include "platform/toolbelt/log.h"
#include "platform/toolbelt/passwordstore.h"
#include "server/cpegate/endpoint.h"
#include "server/cpegate/session_work.h"
#include "server/modules/common/oplog/oplog.h"

namespace {

constexpr const char* kTag = "CWMPD";
constexpr int kAuthCheckText = 60601;
constexpr int kAuthCheckReasonText = 65009;
constexpr const char* kTr098Root = "InternetGatewayDevice.";
constexpr const char* kTr181Root = "Device.";

std::string textOf(const cwmp_text& t) { return t.str ? std::string(t.str, t.len) : std::string(); }

// The root object of the CPE's data model: "Device." when its Inform names TR-181 parameters.
std::string rootOf(const inform_struct& inform) {
  for (size_t i = 0; i < inform.ParameterListCount; ++i) {
    std::string name = textOf(inform.ParameterList[i].Name);
    if (name.rfind(kTr181Root, 0) == 0) return kTr181Root;
    if (name.rfind(kTr098Root, 0) == 0) return kTr098Root;
  }
  return kTr098Root;
}

// Takes the Inform's parameters into the record; true when a stored value changed.
bool applyParameters(const inform_struct& inform, TDevice& device, HostData& session) {
  bool changed = false;
  auto set = [&](std::string& field, std::string value) {
    if (field != value) {
      field = std::move(value);
      changed = true;
    }
  };
  const std::string& r = session.root;
  for (size_t i = 0; i < inform.ParameterListCount; ++i) {
    const parameter_value_struct& p = inform.ParameterList[i];
    std::string name = textOf(p.Name);
    std::string value = textOf(p.Value);
    if (name == r + "DeviceInfo.SpecVersion")
      set(device.specificVersion, value);
    else if (name == r + "DeviceInfo.HardwareVersion")
      set(device.hardwareVersion, value);
    else if (name == r + "DeviceInfo.SoftwareVersion")
      set(device.softwareVersion, value);
    else if (name == r + "DeviceInfo.ProvisioningCode")
      set(device.provisioningCode, value);
    else if (name == r + "ManagementServer.ConnectionRequestURL")
      set(device.connectionRequestURL, value);
    else if (name.find(".ExternalIPAddress") != std::string::npos) {
      set(device.ipAddress, value);
      size_t dot = name.rfind('.');
      session.wanConnectionPath = name.substr(0, std::min<size_t>(dot, 255));
    }
  }
  return changed;
}

// The check's operation-log row; with `commit` false within the caller's transaction.
void writeCheckLog(DbConnection* conn, const HostData& session, bool passed, bool commit = true) {
  GOperLog log;
  log.OPERATOR = "<system>";
  log.IPADDRESS = "*";
  log.MODULEID = OPERLOG_MODULE_CWMP;
  log.OPERDESC = GOperLog::textId(kAuthCheckText, {session.deviceKey()}, false);
  log.RESULT = passed ? 1 : 0;
  if (!passed) log.FAILREASON = std::to_string(kAuthCheckReasonText);
  if (commit)
    log.addOperLog(conn);
  else
    log.addOperLogUncommitted(conn);
}

// A failed check: nothing more is sent in this session, nothing is registered, and the parked record
// goes.
void denySession(CwmpEndpoint& ep, HostData& session) {
  if (session.parkedDevice) ep.pendingDevices().take(session.deviceKey());
  session.parkedDevice.reset();
  session.denied = true;
  session.taskCounters.clear();
  if (static_cast<int>(session.rpcList.size()) > session.rpcCursor) session.rpcList.resize(session.rpcCursor);
  session.rpcCount = static_cast<int>(session.rpcList.size());
}

}  // namespace

TCPEAuthParam readCpeAuthUser(DbConnection* conn, int c) {
  // Passwords are kept protected; rows written before that hold them in the clear.
  return {db_field_text(conn, c), toolbelt::passwordFromStoredOrClear(db_field_text(conn, c + 1))};
}

int query_cpe_auth_users(DbConnection* conn, std::vector<TCPEAuthParam>& users) {
  if (!conn) return -1;
  static const std::string sql = std::string("SELECT ") + kCpeAuthUserColumns + " FROM " + kCpeAuthUserSource;
  if (db_query(conn, sql.c_str()) != 0) return 0;
  while (db_move_next_row(conn) == 0) users.push_back(readCpeAuthUser(conn, 1));
  db_release_result(conn);
  return 1;
}

bool add_device_info(CwmpEndpoint& ep, const inform_struct& inform, HostData& session) {
  session.root = rootOf(inform);
  PooledConnection db(ep.pool());
  // Nothing of a session is acknowledged that was not stored: a database that fails here is reported
  // as such and the CPE is asked to inform again.
  auto databaseFailed = [&](const char* step) {
    qarv_log(3, 7, kTag, "add_device_info %s database failed : [%d] {%s}; device %s asked to inform again.", step,
             db_get_last_errno(db.get()), db_get_last_error(db.get()), session.deviceKey().c_str());
    return false;
  };
  if (!db) return databaseFailed("db_get_connection");
  DeviceInventory& inv = ep.inventory();
  TDevice device;
  // Asked with the device's read, so that a session with nothing to do needs no statement of its own
  // when its list is built; a boot, which a new device's first Inform is, also reads what a
  // registration needs.
  int pending = kWorkAny;
  NewDeviceFacts facts;
  const bool boot = hasEvent(session, "0 BOOTSTRAP") || hasEvent(session, "1 BOOT");
  int found = boot ? inv.queryDeviceForBoot(db.get(), device, session.oui, session.serialNumber,
                                            session.productClass, pending, facts)
                   : inv.queryDeviceAndPending(db.get(), device, session.oui, session.serialNumber, pending);
  if (found < 0) return databaseFailed("queryDevice");
  if (facts.read) session.authUsers = static_cast<int>(facts.users.size());
  if (found == 1) {
    bool changed = applyParameters(inform, device, session);
    if (device.status != 1) changed = true;
    device.dataModelRoot = session.root;
    device.lastUpdateTime = current_time();
    device.status = 1;
    session.pendingWork = pending;
    if (inv.updateDevice(db.get(), device) != 1) return databaseFailed("updateDevice");
    // Operators hear of a device whose stored facts changed; a plain periodic inform changes none.
    if (changed) inv.updateDeviceNotify(db.get(), device.OUI, device.serialNumber);
  } else {
    if (!facts.typeKnown)
      inv.addDeviceType(db.get(), session.productClass, session.oui, textOf(inform.DeviceId.Manufacturer));
    device.OUI = session.oui;
    device.serialNumber = session.serialNumber;
    device.manufacturer = textOf(inform.DeviceId.Manufacturer);
    device.productClass = session.productClass;
    device.deviceName = session.deviceKey();
    applyParameters(inform, device, session);
    device.dataModelRoot = session.root;
    device.firstOnlineTime = device.lastUpdateTime = current_time();
    device.status = 1;
    NewDeviceSettings fresh = read_new_device_settings(ep.options().systemParamPath);
    // Without the file the defaults hold: a device is never registered with intervals its form refuses.
    device.pollInterval = fresh.pollInterval;
    device.informInterval = fresh.informInterval;
    device.userName = fresh.accessUser;
    device.password = fresh.accessPassword;
    if (fresh.autoAddCpe == 0) {
      std::vector<TCPEAuthParam> users = std::move(facts.users);
      if (!facts.read && query_cpe_auth_users(db.get(), users) != 1) return databaseFailed("query_cpe_auth_users");
      if (users.empty()) {
        if (inv.addDevice(db.get(), device) != 1) return databaseFailed("addDevice");
        inv.addDeviceNotify(db.get(), device.OUI, device.serialNumber);
      } else if (ep.pendingDevices().park(session.deviceKey(), device)) {
        session.parkedDevice = device;
        session.authPending = true;
      } else {
        qarv_log(3, 7, kTag, "add_device_info pending device map full : device %s not registered.",
                 session.deviceKey().c_str());
        session.denied = true;
      }
    }
  }
  session.informInterval = device.informInterval;
  session.deviceId = device.ID;
  return true;
}

void queue_auth_device_check(HostData& session) {
  RPCFuncCallData rpc;
  rpc.kind = kRpcAuthCheck;
  rpc.method = "GetParameterValues";
  rpc.description = "Auth device " + session.deviceKey() + " GetParameterValues";
  rpc.parameters = {session.root + kAuthUserParam, session.root + kAuthPasswordParam};
  session.rpcList.push_back(std::move(rpc));
  session.rpcCount = static_cast<int>(session.rpcList.size());
}

void check_auth_device_result(CwmpEndpoint& ep, HostData& session, DbConnection* conn) {
  RPCFuncCallData* rpc = session.current();
  if (!rpc) return;
  std::string user, password;
  for (size_t i = 0; i + 1 < rpc->results.size(); i += 2) {
    if (rpc->results[i] == session.root + kAuthUserParam) user = rpc->results[i + 1];
    if (rpc->results[i] == session.root + kAuthPasswordParam) password = rpc->results[i + 1];
  }
  DeviceInventory& inv = ep.inventory();
  RegistrationReads reads;
  bool matched = false;
  if (inv.readForRegistration(conn, session.oui, session.serialNumber, reads) == 1)
    for (const TCPEAuthParam& u : reads.users)
      if (u.USERNAME == user && u.PASSWORD == password) {
        matched = true;
        break;
      }
  if (matched) {
    session.authPending = false;
    // The device is registered as this session's own Inform describes it, not as another one parked it.
    std::optional<TDevice> parked = ep.pendingDevices().take(session.deviceKey());
    if (session.parkedDevice) parked = std::move(session.parkedDevice);
    session.parkedDevice.reset();
    // The registration, its log row and the look for work are one transaction: one commit, nothing
    // left to roll back; operators hear of the device once it is committed.
    std::function<void()> announce;
    bool registered = false;
    if (parked) {
      const int known = reads.found >= 0 ? reads.found : inv.queryDevice(conn, reads.known, session.oui,
                                                                          session.serialNumber);
      if (known == 1) {
        *parked = reads.known;
      } else {
        registered = inv.registerDevice(conn, *parked, reads, announce) == 1;
        if (!registered) parked->ID = 0;
      }
      session.deviceId = parked->ID;
      session.informInterval = parked->informInterval;
    }
    writeCheckLog(conn, session, session.deviceId != 0, false);
    // A device registered in this transaction has an id no work can name yet: nothing to look for.
    if (registered && inv.inModuleTables()) session.pendingWork = 0;
    if (session.deviceId != 0 && session.pendingWork < 0 && inv.inModuleTables())
      session.pendingWork = ep.work().anythingPending(conn, session.deviceId);
    if (db_commit(conn) != 0) {
      qarv_log(3, 7, kTag, "check_auth_device_result commit failed : [%d] {%s}.", db_get_last_errno(conn),
               db_get_last_error(conn));
      db_rollback(conn);
      session.pendingWork = -1;
      if (registered) {
        session.deviceId = 0;
        announce = nullptr;
      }
    }
    if (announce) announce();
    if (session.deviceId != 0)
      queue_session_work(ep, session, conn);
    else
      denySession(ep, session);
  } else {
    writeCheckLog(conn, session, false);
    denySession(ep, session);
  }
}

void check_auth_device_fault(CwmpEndpoint& ep, HostData& session, DbConnection* conn) {
  writeCheckLog(conn, session, false);
  denySession(ep, session);
}
