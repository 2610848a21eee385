// Registration of the device from its Inform, once its CPE proved its pair where one is asked.
#include <chrono>
#include <cstring>
#include <functional>

#include "platform/datavault/bind.h"
#include "platform/toolbelt/log.h"
#include "platform/toolbelt/logthrottle.h"
#include "platform/toolbelt/requesturl.h"
#include "server/cpegate/cpe_auth.h"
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

// The address of a CPE that names no ".ExternalIPAddress" (TR-181 has none): the host its
// connection-request URL names, where the ACS reaches it. Empty when the URL cannot be read.
std::string addressFromRequestUrl(const std::string& url) {
  const auto read = toolbelt::readRequestUrl(url);
  return read ? read->host : std::string();
}

// Takes the Inform's parameters into the record; true when a stored value changed.
bool applyParameters(const inform_struct& inform, TDevice& device, HostData& session) {
  bool changed = false;
  bool externalAddress = false;
  const std::string* requestUrl = nullptr;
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
    else if (name == r + "ManagementServer.ConnectionRequestURL") {
      set(device.connectionRequestURL, value);
      requestUrl = &device.connectionRequestURL;
    } else if (name.find(".ExternalIPAddress") != std::string::npos) {
      set(device.ipAddress, value);
      externalAddress = true;
      size_t dot = name.rfind('.');
      session.wanConnectionPath = name.substr(0, std::min<size_t>(dot, 255));
    }
  }
  if (!externalAddress && requestUrl) {
    std::string host = addressFromRequestUrl(*requestUrl);
    if (!host.empty()) set(device.ipAddress, std::move(host));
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

// A new device whose CPE proved a CPE authentication user's pair: registered with the check's log row
// in one transaction (one commit, nothing left to roll back); operators hear of it once committed. A
// twin session may have registered it meanwhile: then that row stands. False when nothing was stored.
bool registerProven(CwmpEndpoint& ep, DbConnection* conn, HostData& session, TDevice& device) {
  DeviceInventory& inv = ep.inventory();
  RegistrationReads reads;
  inv.readForRegistration(conn, session.oui, session.serialNumber, reads);
  std::function<void()> announce;
  bool registered = false;
  const int known =
      reads.found >= 0 ? reads.found : inv.queryDevice(conn, reads.known, session.oui, session.serialNumber);
  if (known == 1) {
    device = reads.known;
  } else {
    registered = inv.registerDevice(conn, device, reads, announce) == 1;
    if (!registered) device.ID = 0;
  }
  session.deviceId = device.ID;
  writeCheckLog(conn, session, device.ID != 0, false);
  // A device registered in this transaction has an id no work can name yet: nothing to look for.
  if (registered && inv.inModuleTables()) session.pendingWork = 0;
  if (device.ID != 0 && session.pendingWork < 0 && inv.inModuleTables())
    session.pendingWork = ep.work().anythingPending(conn, device.ID);
  if (db_commit(conn) != 0) {
    qarv_log(3, 7, kTag, "add_device_info commit failed : [%d] {%s}.", db_get_last_errno(conn),
             db_get_last_error(conn));
    db_rollback(conn);
    session.pendingWork = -1;
    if (registered) {
      device.ID = 0;
      announce = nullptr;
    }
  }
  if (announce) announce();
  return device.ID != 0;
}

// A CPE whose credentials did not pass. Wrong ones are logged at once; a CPE that brings none is
// challenged, and logged when it comes back without any.
void noteRefused(DbConnection* conn, const HostData& session, CpeCheck check, const InformGate& gate,
                 bool checked) {
  if (check != CpeCheck::Refused && !(check == CpeCheck::Missing && gate.challengedBefore)) return;
  static toolbelt::LogThrottle refusals(std::chrono::seconds(10));
  long count = 0;
  if (refusals.pass("refused", &count))
    qarv_log(4, 7, kTag, "credentials of device %s from %s refused: answered 401%s", session.deviceKey().c_str(),
             gate.peer.c_str(),
             count > 1 ? (" (" + std::to_string(count - 1) + " more like it since the last such line)").c_str() : "");
  if (checked) writeCheckLog(conn, session, false);
}

constexpr long long kUsersSeenMs = 1000;

long long steadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Users seen a moment ago: a CPE without credentials is challenged without a read.
bool usersSeenLately(CwmpEndpoint& ep) {
  const long long seen = ep.authUsersSeenMs().load(std::memory_order_relaxed);
  return seen != 0 && steadyMs() - seen < kUsersSeenMs;
}


}  // namespace

TCPEAuthParam readCpeAuthUser(DbConnection* conn, int c) { return {db_field_text(conn, c), db_field_text(conn, c + 1)}; }

int query_cpe_auth_users(DbConnection* conn, std::vector<TCPEAuthParam>& users) {
  if (!conn) return -1;
  static const std::string sql = std::string("SELECT ") + kCpeAuthUserColumns + " FROM " + kCpeAuthUserSource;
  if (db_query(conn, sql.c_str()) != 0) return 0;
  while (db_move_next_row(conn) == 0) users.push_back(readCpeAuthUser(conn, 1));
  db_release_result(conn);
  return 1;
}

bool cpe_auth_asked(CwmpEndpoint& ep) {
  if (cpe_auth_mode_on(ep.settings()) || usersSeenLately(ep)) return true;
  PooledConnection db(ep.pool());
  std::vector<TCPEAuthParam> users;
  return !db || query_cpe_auth_users(db.get(), users) != 1 || !users.empty();
}

InformOutcome add_device_info(CwmpEndpoint& ep, const inform_struct& inform, HostData& session, InformGate& gate) {
  session.root = rootOf(inform);
  const CwmpSettings& settings = ep.settings();
  // Where every CPE must prove its pair (the mode says so, or users were seen a moment ago), one that
  // brings none is challenged before any read.
  if ((cpe_auth_mode_on(settings) || usersSeenLately(ep)) && !gate.challengedBefore &&
      !(gate.req && hrequest_get_header(gate.req, "Authorization")))
    return InformOutcome::Challenged;
  PooledConnection db(ep.pool());
  // Nothing of a session is acknowledged that was not stored: a database that fails here is reported
  // as such and the CPE is asked to inform again.
  auto databaseFailed = [&](const char* step) {
    qarv_log(3, 7, kTag, "add_device_info %s database failed : [%d] {%s}; device %s asked to inform again.", step,
             db_get_last_errno(db.get()), db_get_last_error(db.get()), session.deviceKey().c_str());
    return InformOutcome::DatabaseFailed;
  };
  if (!db) return databaseFailed("db_get_connection");
  DeviceInventory& inv = ep.inventory();
  TDevice device;
  // Asked with the device's read, so that a session with nothing to do needs no statement of its own
  // when its list is built; a boot, which a new device's first Inform is, also reads what a
  // registration needs. Both read the CPE authentication users, which decide whether the CPE must
  // prove its pair.
  int pending = kWorkAny;
  NewDeviceFacts facts;
  const bool boot = hasEvent(session, "0 BOOTSTRAP") || hasEvent(session, "1 BOOT");
  int found = boot ? inv.queryDeviceForBoot(db.get(), device, session.oui, session.serialNumber,
                                            session.productClass, pending, facts)
                   : inv.queryDeviceAndUsers(db.get(), device, session.oui, session.serialNumber, pending, facts.users);
  if (found < 0) return databaseFailed("queryDevice");
  if (boot && !facts.read && query_cpe_auth_users(db.get(), facts.users) != 1)
    return databaseFailed("query_cpe_auth_users");
  // The check of today's users: with none (and the mode off) nothing is asked.
  const bool checked = !facts.users.empty();
  if (checked) ep.authUsersSeenMs().store(steadyMs(), std::memory_order_relaxed);
  if (checked || cpe_auth_mode_on(settings)) {
    CpeCheck check = gate.req ? prove_cpe(settings, gate.req, facts.users, session.proof, gate.verified)
                             : CpeCheck::Missing;
    if (check != CpeCheck::Proven) {
      gate.stale = check == CpeCheck::Stale;
      noteRefused(db.get(), session, check, gate, checked);
      return InformOutcome::Challenged;
    }
  }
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
    session.deviceId = device.ID;
    if (checked && hasEvent(session, "1 BOOT")) writeCheckLog(db.get(), session, true);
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
      if (!checked) {
        if (inv.addDevice(db.get(), device) != 1) return databaseFailed("addDevice");
        inv.addDeviceNotify(db.get(), device.OUI, device.serialNumber);
      } else if (!registerProven(ep, db.get(), session, device)) {
        session.denied = true;  // the registration did not stand: no work in this session
      }
    }
  }
  session.informInterval = device.informInterval;
  session.deviceId = device.ID;
  return InformOutcome::Stored;
}
