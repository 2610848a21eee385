// Inform handling: the device an Inform names is updated or registered, once its CPE proved its pair
// where one is asked. add_device_info takes every Inform through the same steps, each a function below:
//   1. the quick challenge: where every CPE must prove a pair, one that brings no credentials is
//      challenged before any read (the request path's credential gate, credential_gate.h, challenged it
//      before the parse already, and checked credentials it brought against the users);
//   2. the combined read: the device, what it has queued and the CPE authentication users in one
//      statement (a boot also reads what a registration needs);
//   3. the credential check against today's users and, where the mode is on, the configured pair;
//   4. the refusal trace of a CPE that did not pass (refusals.h: its rows and lines bounded);
//   5. update the known device (a device of no user takes its proof's user, if still of none, with a
//      row), or register the new one within its address's bound (on a proof, in one transaction with
//      the check's row).
// Who must prove a pair is decided in one place (mustProve / usersSeenLately), and so is each row of
// a check that passed (writeCheckLog); a refusal's rows are refusals.h's.
#include <strings.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>

#include "platform/datavault/bind.h"
#include "platform/toolbelt/accessaddress.h"
#include "platform/toolbelt/boundedmap.h"
#include "platform/toolbelt/logthrottle.h"
#include "platform/toolbelt/log.h"
#include "platform/toolbelt/passwordstore.h"
#include "platform/toolbelt/requesturl.h"
#include "server/cpegate/content_refusal.h"
#include "server/cpegate/cpe_auth.h"
#include "server/cpegate/db_refusal.h"
#include "server/cpegate/endpoint.h"
#include "server/cpegate/refusals.h"
#include "server/cpegate/registration_bound.h"
#include "server/cpegate/session_work.h"
#include "server/modules/common/oplog/oplog.h"
#include "platform/toolbelt/steadyclock.h"

namespace {

constexpr const char* kTag = "CWMPD";
constexpr int kAuthCheckText = 60601;
constexpr int kAuthCheckReasonText = 65009;      // matches no CPE authentication user
constexpr int kRegisteredByTwinText = 65050;     // another session registered the device meanwhile
constexpr int kNotStoredText = 65051;            // the device could not be stored
constexpr int kBoundByTwinText = 65053;          // another session bound the device to another user meanwhile
constexpr int kBoundFirstText = 63486;           // device, its new user; it had none
constexpr int kBoundAgainText = 63487;           // device, its new user, the id of its deleted one
constexpr const char* kTr098Root = "InternetGatewayDevice.";
constexpr const char* kTr181Root = "Device.";


// The root object of the CPE's data model: "Device." when its Inform names TR-181 parameters.
std::string rootOf(const inform_struct& inform) {
  for (size_t i = 0; i < inform.ParameterListCount; ++i) {
    std::string name = cwmp_string(inform.ParameterList[i].Name);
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
    std::string name = cwmp_string(p.Name);
    std::string value = cwmp_string(p.Value);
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
      // A connection without an address (down, or not the WAN one) names it empty: it never takes
      // the place of an address another connection of the same Inform named.
      if (value.empty() && externalAddress) continue;
      if (!value.empty()) externalAddress = true;
      set(device.ipAddress, value);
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


// ---- where a device is woken ----

// The counted address (toolbelt::countedAddress) each device last informed from with its wake
// address taken, the least lately informed forgotten first.
class WakeAddresses {
 public:
  bool lastFrom(const std::string& key, const std::string& counted) {
    std::lock_guard lk(m_);
    const std::string* at = last_.find(key);
    return at && *at == counted;
  }
  void informedFrom(const std::string& key, const std::string& counted) {
    std::lock_guard lk(m_);
    last_.obtain(key) = counted;
    last_.touch(key);
  }

 private:
  std::mutex m_;
  toolbelt::BoundedMap<std::string, std::string> last_{65536};
};

WakeAddresses& wakeAddresses() {
  static WakeAddresses* w = new WakeAddresses();  // never destroyed: handlers may still run at exit
  return *w;
}

// Whether two hosts name one address (an IPv4-mapped IPv6 peer is its IPv4 address); names compare as text.
bool sameHost(const std::string& a, const std::string& b) {
  const auto x = toolbelt::parseAccessAddress(a), y = toolbelt::parseAccessAddress(b);
  if (x && y) return x->family == y->family && x->bytes == y->bytes;
  return !a.empty() && a == b;
}

std::string hostOf(const std::string& url) {
  const auto read = toolbelt::readRequestUrl(url);
  return read ? read->host : std::string();
}

// Where every CPE proves a pair, a pair may be shared by a fleet: a proof alone does not say which
// device sent the Inform. So the wake address of a known device (its connection-request URL, and the
// address taken from it) moves only on an Inform from the device's own place: the address its stored URL
// names, the address its last Inform with a wake address taken came from, or the address the new URL
// names itself (a CPE whose lease changed names where it informs from; a stranger can name no other
// address than its own). Where no pair is asked, nothing tells one CPE from another.
bool wakeMayMove(const InformGate& gate, const HostData& session, const std::string& storedUrl,
                 const std::string& newUrl, bool proofsAsked) {
  if (!proofsAsked || storedUrl.empty() || gate.peer.empty()) return true;
  return sameHost(gate.peer, hostOf(storedUrl)) || sameHost(gate.peer, hostOf(newUrl)) ||
         wakeAddresses().lastFrom(session.deviceKey(), toolbelt::countedAddress(gate.peer));
}

// ---- who must prove a pair ----

// Every CPE must prove its pair, known without a read: the mode says so, or users were seen a moment ago.
bool mustProve(CwmpEndpoint& ep) {
  return cpe_auth_mode_on(ep.settings()) || ep.rememberedUsers().existLately(toolbelt::steadyMs());
}

// Nothing of a session is acknowledged that was not stored: a database that fails is reported as such
// and the CPE is asked to inform again.
InformOutcome databaseFailed(DbConnection* conn, const HostData& session, const InformGate& gate, const char* step) {
  // Values the database refuses would be refused again: the CPE is told so, not asked to retry.
  if (conn && db_refused_content(db_get_last_errno(conn))) {
    logContentRefused("database", loggableDevice(session.oui, session.serialNumber), gate.peer,
                      std::string(step) + ": the database refused its values: [" +
                          std::to_string(db_get_last_errno(conn)) + "] {" + db_get_last_error(conn) + "}");
    return InformOutcome::Refused;
  }
  qarv_log(3, 7, kTag, "add_device_info %s database failed : [%d] {%s}; device %s asked to inform again.", step,
           db_get_last_errno(conn), db_get_last_error(conn), session.deviceKey().c_str());
  return InformOutcome::DatabaseFailed;
}

// ---- 1. the quick challenge ----

// A CPE that brings no credentials, where every CPE must prove its pair, is challenged before any read
// (once a connection: one that comes back without any is read, checked and logged).
bool challengedBeforeAnyRead(CwmpEndpoint& ep, const InformGate& gate) {
  return mustProve(ep) && !gate.challengedBefore && !(gate.req && hrequest_get_header(gate.req, "Authorization"));
}

// ---- 2. the combined read ----

struct InformReads {
  int found = -1;  // 1: the device is stored (`device` holds it); 0: it is new
  TDevice device;
  int pending = kWorkAny;  // what the device has queued (PendingWork)
  NewDeviceFacts facts;    // the users always; whether the type is stored only on a boot
  // Users exist today: their check is asked and logged.
  bool usersExist() const { return !facts.users.empty(); }
};

// Asked with the device's read, so that a session with nothing to do needs no statement of its own
// when its list is built; a boot, which a new device's first Inform is, also reads what a registration
// needs. Both read the CPE authentication users. The failing step's name, or nullptr.
const char* readInform(CwmpEndpoint& ep, DbConnection* conn, const HostData& session, InformReads& r) {
  DeviceInventory& inv = ep.inventory();
  const bool boot = hasEvent(session, "0 BOOTSTRAP") || hasEvent(session, "1 BOOT");
  r.found = boot ? inv.queryDeviceForBoot(conn, r.device, session.oui, session.serialNumber, session.productClass,
                                          r.pending, r.facts)
                 : inv.queryDeviceAndUsers(conn, r.device, session.oui, session.serialNumber, r.pending,
                                           r.facts.users);
  if (r.found < 0) return "queryDevice";
  if (boot && !r.facts.read && query_cpe_auth_users(conn, r.facts.users) != 1) return "query_cpe_auth_users";
  ep.rememberedUsers().remember(r.facts.users, toolbelt::steadyMs());
  return nullptr;
}

// ---- 3. the credential check ----

// The pair the request's credentials passed for already holds for another device than the Inform's (a
// proof of the gate names the device its look at the body found, or none).
bool provedForAnother(const InformGate& gate, const HostData& session) {
  return gate.verified && !gate.verified->device.empty() && gate.verified->device != session.deviceKey();
}

// The user a stored device is bound to, while that user exists; 0 when none (never bound, or the user
// was deleted): then any user's pair proves the device, and it takes that user.
const TCPEAuthParam* boundUser(const InformReads& reads) {
  if (reads.found != 1 || reads.device.authUserId == 0) return nullptr;
  for (const TCPEAuthParam& u : reads.facts.users)
    if (u.ID == reads.device.authUserId) return &u;
  return nullptr;
}

// The check of today's users and the mode's pair; Proven also where nothing is asked (no users, the
// mode off). A device bound to a user is proved by that user's pair alone. A proof holds for the device
// whose Inform it proved: another device's Inform on it (a second Inform on the connection, or on the
// cookie) brings none, and is challenged afresh. Proven fills the session's proof.
CpeCheck checkCredentials(const CwmpSettings& settings, const InformGate& gate, const InformReads& reads,
                          HostData& session) {
  if (!reads.usersExist() && !cpe_auth_mode_on(settings)) return CpeCheck::Proven;
  if (!gate.req) return CpeCheck::Missing;
  if (provedForAnother(gate, session)) return CpeCheck::Missing;
  const TCPEAuthParam* bound = boundUser(reads);
  const std::vector<TCPEAuthParam> own = bound ? std::vector<TCPEAuthParam>{*bound} : std::vector<TCPEAuthParam>();
  const CpeCheck check =
      prove_cpe(settings, gate.req, bound ? own : reads.facts.users, session.proof, gate.verified, !bound);
  if (check == CpeCheck::Proven) session.proof.device = session.deviceKey();
  return check;
}

// ---- 4. the refusal trace ----

// The check's operation-log row; with `commit` false within the caller's transaction. `failReason`: of a
// row that did not pass.
void writeCheckLog(DbConnection* conn, const HostData& session, bool passed, bool commit = true,
                   const std::string& failReason = std::to_string(kAuthCheckReasonText)) {
  GOperLog log;
  log.OPERATOR = "<system>";
  log.IPADDRESS = "*";
  log.MODULEID = OPERLOG_MODULE_CWMP;
  log.OPERDESC = GOperLog::textId(kAuthCheckText, {GOperLog::argument(session.deviceKey())}, false);
  log.RESULT = passed ? 1 : 0;
  if (!passed) log.FAILREASON = failReason;
  if (commit)
    log.addOperLog(conn);
  else
    log.addOperLogUncommitted(conn);
}

// A device takes the user whose pair its CPE proved: its first user, or another in place of one deleted.
// Within the caller's transaction, so that the row stands or falls with the binding.
void writeBindLog(DbConnection* conn, const HostData& session, const InformGate& gate, int hadUserId) {
  GOperLog log;
  log.OPERATOR = "<system>";
  log.IPADDRESS = gate.peer.empty() ? "*" : gate.peer;
  log.MODULEID = OPERLOG_MODULE_CWMP;
  // The key and the name come from outside: escaped as every argument from outside is.
  const std::string device = GOperLog::argument(session.deviceKey());
  const std::string user = GOperLog::argument(session.proof.user);
  log.OPERDESC = hadUserId == 0 ? GOperLog::textId(kBoundFirstText, {device, user})
                                : GOperLog::textId(kBoundAgainText, {device, user, std::to_string(hadUserId)});
  log.RESULT = 1;
  log.addOperLogUncommitted(conn);
}

// A CPE whose credentials did not pass, refused within the bounds of cpegate::refuse_cpe (rows and
// lines coalesced, naming the address): wrong credentials, another user's pair for a bound device and
// Basic credentials where Digest is asked at once; one that came back without any after its challenge
// is traced when its connection closes without a proof. A first challenge is HTTP authentication's
// ordinary first step and leaves nothing, and so does the fresh challenge of another device's Inform on
// a proof.
void noteRefused(CwmpEndpoint& ep, DbConnection* conn, const HostData& session, CpeCheck check,
                 const InformGate& gate, const InformReads& reads) {
  using cpegate::RefusalReason;
  if (!gate.req || (check != CpeCheck::Refused && check != CpeCheck::Missing)) return;
  if (provedForAnother(gate, session)) return;
  char user[HTTPD_AUTH_USER_SIZE];
  if (check == CpeCheck::Missing && !hrequest_get_header(gate.req, "Authorization")) return;
  if (check == CpeCheck::Missing && hrequest_get_credentials_user(gate.req, user, sizeof user) == HTTP_AUTH_BASIC)
    return cpegate::refuse_cpe(ep.pool(), gate.peer, session.deviceKey(), RefusalReason::OtherScheme, conn);
  const TCPEAuthParam* bound = boundUser(reads);
  cpegate::refuse_cpe(ep.pool(), gate.peer, session.deviceKey(),
                      bound ? RefusalReason::BoundToAnotherUser : RefusalReason::WrongCredentials, conn,
                      bound ? bound->USERNAME : std::string());
}

// ---- 5. update or register ----

// A CPE learns the pair its device is woken with in the session that registers it and whenever it boots
// (a factory reset forgets it; a first session cut short gave it none): the device record's pair, the one
// the wakes send. Nothing to set when the record has no user, sends none, or holds a password that does
// not decrypt here.
void offerWakePair(HostData& session, const TDevice& device) {
  if (device.userName.empty() || strcasecmp(device.authType.c_str(), "none") == 0 ||
      toolbelt::inProtectedShape(device.password))
    return;
  session.wakeUser = device.userName;
  session.wakePassword = device.password;
}

// A stored device takes the Inform's facts; operators hear of it when a stored fact changed.
InformOutcome updateKnown(CwmpEndpoint& ep, DbConnection* conn, const inform_struct& inform, HostData& session,
                          const InformGate& gate, InformReads& reads) {
  DeviceInventory& inv = ep.inventory();
  TDevice& device = reads.device;
  const TDevice asRead = device;
  const std::string storedUrl = device.connectionRequestURL, storedAddress = device.ipAddress;
  bool changed = applyParameters(inform, device, session);
  const bool proofsAsked = reads.usersExist() || cpe_auth_mode_on(ep.settings());
  // Only an Inform from the device's own place is remembered as such, whether or not it moved the URL.
  const bool ownPlace = wakeMayMove(gate, session, storedUrl, device.connectionRequestURL, proofsAsked);
  if (ownPlace && !gate.peer.empty()) {
    wakeAddresses().informedFrom(session.deviceKey(), toolbelt::countedAddress(gate.peer));
  } else if (device.connectionRequestURL != storedUrl) {
    static toolbelt::LogThrottle kept(std::chrono::minutes(1));
    long count = 0;
    if (kept.pass(session.deviceKey(), &count))
      qarv_log(4, 7, kTag, "device %s keeps its connection-request URL: an Inform from %s, where neither its URL nor"
               " its last Inform was, named another (%ld such Informs since the last such line)",
               loggableDevice(session.oui, session.serialNumber).c_str(), toolbelt::visibleText(gate.peer).c_str(), count);
    device.connectionRequestURL = storedUrl;
    device.ipAddress = storedAddress;
  }
  if (device.status != 1) changed = true;
  device.dataModelRoot = session.root;
  device.lastUpdateTime = current_time();
  device.status = 1;
  session.pendingWork = reads.pending;
  // A device of no user (registered before any user existed, or whose user was deleted) takes the user
  // whose pair its CPE proved, if no other session bound it since it was read; committed with the
  // update, with the row that tells the operators.
  if (session.proof.userId != 0 && !boundUser(reads)) {
    int holder = 0;
    const int bound = inv.bindAuthUser(conn, device.ID, device.authUserId, session.proof.userId, &holder);
    if (bound < 0) return databaseFailed(conn, session, gate, "bindAuthUser");
    if (bound == 0 && holder != session.proof.userId) {
      db_rollback(conn);
      writeCheckLog(conn, session, false, true, std::to_string(kBoundByTwinText));
      return InformOutcome::Challenged;
    }
    if (bound == 1) writeBindLog(conn, session, gate, device.authUserId);
    device.authUserId = session.proof.userId;
    changed = true;
  }
  if (inv.updateDevice(conn, device, asRead) != 1) return databaseFailed(conn, session, gate, "updateDevice");
  if (hasEvent(session, "0 BOOTSTRAP") || hasEvent(session, "1 BOOT")) offerWakePair(session, device);
  // A plain periodic inform changes none.
  if (changed) inv.updateDeviceNotify(conn, device.OUI, device.serialNumber);
  session.deviceId = device.ID;
  if (reads.usersExist() && hasEvent(session, "1 BOOT")) writeCheckLog(conn, session, true);
  return InformOutcome::Stored;
}

// A new device whose CPE proved a CPE authentication user's pair: registered, bound to that user, with
// the check's log row in one transaction (one commit, nothing left to roll back); operators hear of it
// once committed. A twin session may have registered it meanwhile: then that row stands, when its user
// is the one proved here. False when nothing was stored; the row then says why.
bool registerProven(CwmpEndpoint& ep, DbConnection* conn, HostData& session, TDevice& device) {
  DeviceInventory& inv = ep.inventory();
  RegistrationReads reads;
  inv.readForRegistration(conn, session.oui, session.serialNumber, reads);
  std::function<void()> announce;
  bool registered = false;
  int failReason = kRegisteredByTwinText;
  const int known =
      reads.found >= 0 ? reads.found : inv.queryDevice(conn, reads.known, session.oui, session.serialNumber);
  if (known == 1) {
    const bool sameUser = reads.known.authUserId == 0 || reads.known.authUserId == session.proof.userId;
    device = sameUser ? reads.known : TDevice();
  } else {
    device.authUserId = session.proof.userId;
    const int added = inv.registerDevice(conn, device, reads, announce);
    registered = added == 1;
    if (!registered) device.ID = 0;
    if (added != -1) failReason = kNotStoredText;  // -1: its twin's row was there first
  }
  session.deviceId = device.ID;
  writeCheckLog(conn, session, device.ID != 0, false, std::to_string(failReason));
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
      session.deviceId = 0;
      writeCheckLog(conn, session, false, true, std::to_string(kNotStoredText));
    }
  }
  if (announce) announce();
  return device.ID != 0;
}

// The record of a new device as its Inform describes it, with the settings for new devices.
void describeNew(const inform_struct& inform, HostData& session, TDevice& device, const NewDeviceSettings& fresh) {
  device.OUI = session.oui;
  device.serialNumber = session.serialNumber;
  device.manufacturer = cwmp_string(inform.DeviceId.Manufacturer);
  device.productClass = session.productClass;
  device.deviceName = session.deviceKey();
  applyParameters(inform, device, session);
  device.dataModelRoot = session.root;
  device.firstOnlineTime = device.lastUpdateTime = current_time();
  device.status = 1;
  // Without the file the defaults hold: a device is never registered with intervals its form refuses.
  device.pollInterval = fresh.pollInterval;
  device.informInterval = fresh.informInterval;
  device.userName = fresh.accessUser;
  device.password = fresh.accessPassword;
}

// A new device is registered, at once where no users exist, else on its CPE's proof; the auto-add
// setting may leave new devices out.
InformOutcome registerNew(CwmpEndpoint& ep, DbConnection* conn, const inform_struct& inform, HostData& session,
                          const InformGate& gate, InformReads& reads) {
  DeviceInventory& inv = ep.inventory();
  TDevice& device = reads.device;
  const NewDeviceSettings fresh = read_new_device_settings(ep.options().systemParamPath);
  // Beyond its address's bound the CPE is told to retry, as on a database that failed: it informs again
  // after its back-off, and the storm gets through in turn.
  if (fresh.autoAddCpe == 0 &&
      !cpegate::take_registration(conn, gate.peer, ep.settings().newDevicesPerMinute, toolbelt::steadyMs())) {
    session.beyondBound = true;
    return InformOutcome::DatabaseFailed;
  }
  if (!reads.facts.typeKnown)
    inv.addDeviceType(conn, session.productClass, session.oui, cwmp_string(inform.DeviceId.Manufacturer));
  describeNew(inform, session, device, fresh);
  if (fresh.autoAddCpe != 0) return InformOutcome::Stored;
  if (!reads.usersExist()) {
    if (inv.addDevice(conn, device) != 1) return databaseFailed(conn, session, gate, "addDevice");
    inv.addDeviceNotify(conn, device.OUI, device.serialNumber);
  } else if (!registerProven(ep, conn, session, device)) {
    session.denied = true;  // the registration did not stand: no work in this session
    return InformOutcome::Stored;
  }
  offerWakePair(session, device);
  return InformOutcome::Stored;
}

}  // namespace

TCPEAuthParam readCpeAuthUser(DbConnection* conn, int c) {
  return {db_field_int(conn, c), db_field_text(conn, c + 1), db_field_text(conn, c + 2)};
}

int query_cpe_auth_users(DbConnection* conn, std::vector<TCPEAuthParam>& users) {
  if (!conn) return -1;
  static const std::string sql = std::string("SELECT ") + kCpeAuthUserColumns + " FROM " + kCpeAuthUserSource;
  if (db_query(conn, sql.c_str()) != 0) return 0;
  while (db_move_next_row(conn) == 0) users.push_back(readCpeAuthUser(conn, 1));
  db_release_result(conn);
  return 1;
}

bool cpe_auth_known_asked(CwmpEndpoint& ep) {
  if (mustProve(ep)) return true;
  // The last read found users, within the minute: a crowd's heavy bodies that come between reads are
  // challenged at their heads too (a CPE challenged just after the last user went answers and is served).
  constexpr long long kUsersKnownMs = 60000;
  return ep.rememberedUsers().existLately(toolbelt::steadyMs(), kUsersKnownMs);
}

bool cpe_auth_asked(CwmpEndpoint& ep) {
  if (mustProve(ep)) return true;
  // No users a moment ago: none now, without a read (an Inform's own read sees a new user at once).
  if (ep.rememberedUsers().noneLately(toolbelt::steadyMs())) return false;
  PooledConnection db(ep.pool());
  std::vector<TCPEAuthParam> users;
  if (!db || query_cpe_auth_users(db.get(), users) != 1) return true;
  ep.rememberedUsers().remember(users, toolbelt::steadyMs());
  return !users.empty();
}

InformAnswer add_device_info(CwmpEndpoint& ep, const inform_struct& inform, HostData& session,
                             const InformGate& gate) {
  session.root = rootOf(inform);
  if (challengedBeforeAnyRead(ep, gate)) return {InformOutcome::Challenged};
  PooledConnection db(ep.pool());
  if (!db) return {databaseFailed(db.get(), session, gate, "db_get_connection")};
  InformReads reads;
  if (const char* step = readInform(ep, db.get(), session, reads)) return {databaseFailed(db.get(), session, gate, step)};
  const CpeCheck check = checkCredentials(ep.settings(), gate, reads, session);
  if (check != CpeCheck::Proven) {
    noteRefused(ep, db.get(), session, check, gate, reads);
    return {InformOutcome::Challenged, check == CpeCheck::Stale};
  }
  const InformOutcome outcome = reads.found == 1 ? updateKnown(ep, db.get(), inform, session, gate, reads)
                                                 : registerNew(ep, db.get(), inform, session, gate, reads);
  if (outcome == InformOutcome::Stored) {
    session.informInterval = reads.device.informInterval;
    session.deviceId = reads.device.ID;
  }
  // A full proof (the device stored) is remembered; its challenges left unanswered on other connections
  // were its first step.
  if (session.proof.scheme != 0 && outcome == InformOutcome::Stored && session.deviceId != 0)
    cpegate::note_proof(db.get(), gate.peer, session.deviceKey());
  return {outcome};
}
