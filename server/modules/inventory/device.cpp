/*
 * Reads and writes the device rows of t_device, from whole records down to the few columns a poll
 * or a connection request needs. A full read copies the kDeviceColumns fields into a TDevice
 * through readDeviceRow, which keeps the password both as stored and as usable text. A full write
 * goes the other way: fitDeviceTexts cuts the fields, passwordColumnOf protects the password, then
 * the bound statement runs. updateSeen is the short write for records that updateSeenSuffices
 * finds otherwise unchanged. insertDevice and bindAuthUser leave the transaction to the caller,
 * while addDevice, updateDevice and updateSeen end it themselves.
 */
#include "server/modules/inventory/device.h"

#include <strings.h>

#include <chrono>
#include <tuple>

#include "platform/datavault/bind.h"
#include "platform/toolbelt/log.h"
#include "platform/toolbelt/logthrottle.h"
#include "platform/toolbelt/passwordstore.h"
#include "server/modules/inventory/device_row.h"
#include "platform/toolbelt/utf8text.h"

namespace inventory {

namespace {
constexpr size_t kText = 256;  // characters of the device text columns
constexpr size_t kPasswordBytes = 256;  // the connection-request password, bounded in bytes
constexpr size_t kAuthType = 16;
constexpr size_t kModelRoot = 32;

// An empty type is not "none": a device without a type but with a user name still gets its
// credentials sent.
bool isNoneAuth(const std::string& authType) { return authType.empty() ? false : strcasecmp(authType.c_str(), "none") == 0; }
}  // namespace

// readDeviceRow takes these columns by position, so a column added, removed or moved here needs
// the same change there.
const char* const kDeviceColumns =
    "ID, NAME, OUI, MANUFACTURER, SERIALNUMBER, PRODUCTCLASS, IPADDRESS, HARDWAREVERSION, SOFTWAREVERSION,"
    " SPECIFICVERSION, PROVISIONINGCODE, INFORMINTERVAL, POLLINTERVAL, FIRSTONLINETIME, LASTUPDATETIME, STATUS,"
    " CONNECTIONREQUESTURL, AUTHTYPE, USERNAME, PASSWORD, REMARKS, GROUPID, RESERVED, DATAMODELROOT, AUTHUSERID,"
    " MODIFYSEQ";

// `c` is the index of the ID field and moves on by one with each read. With ID at 1, PASSWORD is
// field 20 and MODIFYSEQ field 26.
void readDeviceRow(DbConnection* conn, TDevice& d, int c) {
  d.ID = db_field_int(conn, c++);
  d.deviceName = db_field_text(conn, c++);
  d.OUI = db_field_text(conn, c++);
  d.manufacturer = db_field_text(conn, c++);
  d.serialNumber = db_field_text(conn, c++);
  d.productClass = db_field_text(conn, c++);
  d.ipAddress = db_field_text(conn, c++);
  d.hardwareVersion = db_field_text(conn, c++);
  d.softwareVersion = db_field_text(conn, c++);
  d.specificVersion = db_field_text(conn, c++);
  d.provisioningCode = db_field_text(conn, c++);
  d.informInterval = db_field_int(conn, c++);
  d.pollInterval = db_field_int(conn, c++);
  d.firstOnlineTime = db_field_int64(conn, c++);
  d.lastUpdateTime = db_field_int64(conn, c++);
  d.status = db_field_int(conn, c++);
  d.connectionRequestURL = db_field_text(conn, c++);
  d.authType = db_field_text(conn, c++);
  d.userName = db_field_text(conn, c++);
  d.passwordAsStored = db_field_text(conn, c++);
  // Both forms are kept: `password` is compared and written back, while `passwordAsStored` lets
  // updateSeenSuffices tell whether the column still holds unprotected text.
  d.password = devicePasswordOf(d.passwordAsStored);
  d.remarks = db_field_text(conn, c++);
  d.groupId = db_field_int(conn, c++);
  d.reserved = db_field_int(conn, c++);
  d.dataModelRoot = db_field_text(conn, c++);
  d.authUserId = db_field_int(conn, c++);
  d.modifySeq = db_field_int(conn, c++);
}

// Changes the record in memory, so after a write the caller's object holds the cut texts too. A
// device name of 300 characters keeps its first 256.
void fitDeviceTexts(TDevice& d) {
  for (std::string* s : {&d.deviceName, &d.manufacturer, &d.productClass, &d.ipAddress, &d.hardwareVersion,
                         &d.softwareVersion, &d.specificVersion, &d.provisioningCode, &d.connectionRequestURL,
                         &d.userName, &d.remarks})
    *s = toolbelt::cutChars(*s, kText);
  d.password = toolbelt::cutBytes(d.password, kPasswordBytes);
  // OUI and SerialNumber are the device's key and never cut: two keys cut alike would be one record.
  // One that does not fit its column is refused by the database.
  d.authType = toolbelt::cutChars(d.authType, kAuthType);
  // The longer of the two known roots, "InternetGatewayDevice.", has 22 characters and so fits the
  // 32 uncut.
  d.dataModelRoot = toolbelt::cutChars(d.dataModelRoot, kModelRoot);
}

// True when updateSeen would lose nothing that updateDevice stores. The last update time and the
// status are left out of the comparison because updateSeen writes them itself; authUserId and
// modifySeq are left out because updateDevice does not write them either. A field newly added to
// updateDevice has to be added here, or a change to it alone would not be stored.
bool updateSeenSuffices(const TDevice& asRead, const TDevice& device) {
  // A password still unprotected in its column forces the full update even when no field changed,
  // since only that path runs it through secretToStored.
  if (!device.password.empty() && !toolbelt::isProtectedStored(device.passwordAsStored)) return false;
  // std::tie builds tuples of references, so the comparison copies no strings; both records must
  // outlive it, as they do here.
  const auto columns = [](const TDevice& d) {
    return std::tie(d.ID, d.deviceName, d.OUI, d.manufacturer, d.serialNumber, d.productClass, d.ipAddress,
                    d.hardwareVersion, d.softwareVersion, d.specificVersion, d.provisioningCode, d.informInterval,
                    d.pollInterval, d.firstOnlineTime, d.connectionRequestURL, d.authType, d.userName, d.password,
                    d.remarks, d.groupId, d.reserved, d.dataModelRoot);
  };
  return columns(asRead) == columns(device);
}

// A protected value that does not decrypt (the machine key unreadable for a while, or another
// machine's) reads as it stands and is written back as it stands, so that an Inform's update never
// turns it into no password at all. An empty password is never stored protected.
bool storedDevicePassword(const std::string& password, std::string& stored) {
  // Protecting an already protected value again would wrap it twice, and one decryption would then
  // no longer give the password.
  if (password.empty() || toolbelt::isProtectedStored(password)) {
    stored = password;
    return true;
  }
  return toolbelt::secretToStored(password, stored);
}

// When no plain text comes out, the stored text itself becomes the password. storedDevicePassword
// recognises a protected value by its form and does not protect it again. This result is for
// keeping the record, not for sending: devicePasswordToSend has no such fallback.
std::string devicePasswordOf(const std::string& stored) {
  std::string plain = toolbelt::secretFromStoredOrClear(stored);
  return plain.empty() ? stored : plain;
}

// An empty string and nullopt mean different things: the first is a device whose password is
// empty, the second a password that could not be protected. insertDevice turns nullopt into an
// empty column, updateDevice into a column left as it is.
std::optional<std::string> passwordColumnOf(const TDevice& d) {
  std::string stored;
  if (storedDevicePassword(d.password, stored)) return stored;
  // The password fits its column (fitDeviceTexts), so only the key can be at fault. The CPE is served
  // all the same: its record is stored without the password, and the key is named, not every Inform.
  static toolbelt::LogThrottle keyLines(std::chrono::hours(1));
  long count = 0;
  if (keyLines.pass("machine key", &count))
    qarv_log(3, 7, "INVENTORY",
             "the machine key %s cannot be read or created: connection-request passwords are not stored (device"
             " %s-%s; %ld record(s) since the last such line)",
             toolbelt::machineKeyPath().c_str(), d.OUI.c_str(), d.serialNumber.c_str(), count);
  return std::nullopt;
}

// Returns nullopt rather than the stored text when decryption fails, so that protected text is
// never sent to a CPE as if it were the password.
std::optional<std::string> devicePasswordToSend(int deviceId, const std::string& stored) {
  std::optional<std::string> plain = toolbelt::secretFromStored(stored);
  if (plain) return plain;
  static toolbelt::LogThrottle unreadable(std::chrono::hours(24));
  // Throttled by device id, so each device with an unreadable password gets its own line instead
  // of being hidden behind another's.
  if (unreadable.pass(std::to_string(deviceId)))
    qarv_log(3, 7, "INVENTORY",
             "device %d: its connection-request password does not decrypt under the machine key %s; no connection"
             " request is sent until the password is set again",
             deviceId, toolbelt::machineKeyPath().c_str());
  return std::nullopt;
}

}  // namespace inventory

using inventory::kDeviceColumns;
using inventory::readDeviceRow;

// Keeps a failed query (-1) apart from an unknown device (0), so that a caller does not take a
// database failure for a new device. The record is changed only when a row is found.
int TDevice::queryDevice(DbConnection* conn, const std::string& oui, const std::string& serialNumber) {
  if (!conn) return -1;
  std::string sql = std::string("SELECT ") + kDeviceColumns + " FROM t_device WHERE OUI = ? AND SERIALNUMBER = ?";
  if (db_query_bind(conn, sql.c_str(), oui, serialNumber) != 0)
    return -1;
  if (db_move_next_row(conn) != 0) return 0;
  readDeviceRow(conn, *this);
  db_release_result(conn);
  return 1;
}

// Unlike queryDevice, gives 0 both for a failed query and for a missing row, and leaves `device`
// untouched in both cases.
int TDevice::queryDeviceForID(DbConnection* conn, int id, TDevice& device) {
  if (!conn) return 0;
  std::string sql = std::string("SELECT ") + kDeviceColumns + " FROM t_device WHERE ID = ?";
  if (db_query_bind(conn, sql.c_str(), id) != 0 || db_move_next_row(conn) != 0) return 0;
  readDeviceRow(conn, device);
  db_release_result(conn);
  return 1;
}

int TDevice::addDevice(DbConnection* conn) {
  const int before = ID;
  const int inserted = insertDevice(conn);
  // A null connection gives `inserted` 0, so the commit is not tried on it; the check before the
  // rollback covers the same case.
  if (inserted != 1 || db_commit(conn) != 0) {
    if (conn) db_rollback(conn);
    // insertDevice sets ID before the commit. If the commit fails that row does not exist, and a
    // later updateDevice would aim at an id never stored.
    ID = before;
    return inserted == 1 ? 0 : inserted;
  }
  return 1;
}

int TDevice::insertDevice(DbConnection* conn) {
  if (!conn) return 0;
  // Must come before passwordColumnOf, which blames the machine key for any failure because it
  // counts on a password that fits.
  inventory::fitDeviceTexts(*this);
  const std::optional<std::string> stored = inventory::passwordColumnOf(*this);
  // The record as stored: a password that could not be protected is not in it.
  if (!stored) password.clear();
  const std::string storedPassword = stored.value_or(std::string());
  int rc = db_exec_bind(conn,
                        "INSERT INTO t_device (NAME, OUI, MANUFACTURER, SERIALNUMBER, PRODUCTCLASS, IPADDRESS,"
                        " HARDWAREVERSION, SOFTWAREVERSION, SPECIFICVERSION, PROVISIONINGCODE, INFORMINTERVAL,"
                        " POLLINTERVAL, FIRSTONLINETIME, LASTUPDATETIME, STATUS, CONNECTIONREQUESTURL, AUTHTYPE,"
                        " USERNAME, PASSWORD, REMARKS, GROUPID, RESERVED, DATAMODELROOT, AUTHUSERID)"
                        " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                        deviceName, OUI, manufacturer, serialNumber, productClass, ipAddress, hardwareVersion,
                        softwareVersion, specificVersion, provisioningCode, informInterval, pollInterval,
                        static_cast<long long>(firstOnlineTime), static_cast<long long>(lastUpdateTime), status,
                        connectionRequestURL, authType, userName, storedPassword, remarks, groupId, reserved,
                        dataModelRoot, authUserId);
  // The error number is read right after the insert, before addDevice rolls back and may replace
  // it.
  if (rc != 0) return db_get_last_errno(conn) == DB_ERR_DUPLICATE_KEY ? -1 : 0;
  ID = static_cast<int>(db_increase_id(conn));
  return 1;
}

// Leaves AUTHUSERID and MODIFYSEQ out of the statement, so a session saving an older copy of the
// record cannot undo a binding or reset the operators' counter. Commit and rollback end the
// connection's whole transaction, including earlier uncommitted work of the caller.
int TDevice::updateDevice(DbConnection* conn) {
  if (!conn || ID <= 0) return 0;
  inventory::fitDeviceTexts(*this);
  static const std::string fields =
      "UPDATE t_device SET NAME = ?, OUI = ?, MANUFACTURER = ?, SERIALNUMBER = ?, PRODUCTCLASS = ?,"
      " IPADDRESS = ?, HARDWAREVERSION = ?, SOFTWAREVERSION = ?, SPECIFICVERSION = ?,"
      " PROVISIONINGCODE = ?, INFORMINTERVAL = ?, POLLINTERVAL = ?, FIRSTONLINETIME = ?,"
      " LASTUPDATETIME = ?, STATUS = ?, CONNECTIONREQUESTURL = ?, AUTHTYPE = ?, USERNAME = ?,"
      " PASSWORD = COALESCE(?, PASSWORD), REMARKS = ?, GROUPID = ?, RESERVED = ?, DATAMODELROOT = ?";
  static const std::string plain = fields + " WHERE ID = ?";
  static const std::string markingIdle = fields + ", IDLESEQ = ? WHERE ID = ?";
  // Nothing (the stored password kept) when it cannot be protected.
  const std::optional<std::string> storedPassword = inventory::passwordColumnOf(*this);
  const auto firstOnline = static_cast<long long>(firstOnlineTime);
  const auto lastUpdate = static_cast<long long>(lastUpdateTime);
  // Both calls bind the same values in the order of `fields`; the second adds the marker before
  // ID. With markIdleAt 7 IDLESEQ becomes 7, and 0 is written as well; a negative value leaves the
  // column alone.
  int rc = markIdleAt < 0
               ? db_exec_bind(conn, plain.c_str(), deviceName, OUI, manufacturer, serialNumber, productClass,
                              ipAddress, hardwareVersion, softwareVersion, specificVersion, provisioningCode,
                              informInterval, pollInterval, firstOnline, lastUpdate, status, connectionRequestURL,
                              authType, userName, storedPassword, remarks, groupId, reserved, dataModelRoot, ID)
               : db_exec_bind(conn, markingIdle.c_str(), deviceName, OUI, manufacturer, serialNumber, productClass,
                              ipAddress, hardwareVersion, softwareVersion, specificVersion, provisioningCode,
                              informInterval, pollInterval, firstOnline, lastUpdate, status, connectionRequestURL,
                              authType, userName, storedPassword, remarks, groupId, reserved, dataModelRoot, markIdleAt,
                              ID);
  // No row matched: the device is gone.
  if (rc != 0 || db_affected_rows(conn) == 0 || db_commit(conn) != 0) {
    db_rollback(conn);
    return 0;
  }
  return 1;
}

// Touches neither the texts nor the password, so it needs no cutting and no machine key. Other
// changed fields of the record are not stored, which is why updateSeenSuffices has to be asked
// first.
int TDevice::updateSeen(DbConnection* conn) {
  if (!conn || ID <= 0) return 0;
  const auto lastUpdate = static_cast<long long>(lastUpdateTime);
  const int rc =
      markIdleAt < 0
          ? db_exec_bind(conn, "UPDATE t_device SET LASTUPDATETIME = ?, STATUS = ? WHERE ID = ?", lastUpdate, status, ID)
          : db_exec_bind(conn, "UPDATE t_device SET LASTUPDATETIME = ?, STATUS = ?, IDLESEQ = ? WHERE ID = ?",
                         lastUpdate, status, markIdleAt, ID);
  // No row matched: the device is gone.
  if (rc != 0 || db_affected_rows(conn) == 0 || db_commit(conn) != 0) {
    db_rollback(conn);
    return 0;
  }
  return 1;
}

// The expected user in the WHERE clause makes this a compare-and-set. Say two sessions both read
// user 0: the first sets 5 and commits; the second, wanting 8, matches no row, reads 5 into
// `holder` and returns 0.
int TDevice::bindAuthUser(DbConnection* conn, int deviceId, int fromUserId, int toUserId, int* holder) {
  if (holder) *holder = 0;
  if (!conn || deviceId <= 0) return -1;
  // Two sessions that read the same user race here: the row lock makes the second wait for the first
  // and then find the user changed.
  if (db_exec_bind(conn, "UPDATE t_device SET AUTHUSERID = ? WHERE ID = ? AND AUTHUSERID = ?", toUserId, deviceId,
                   fromUserId) != 0)
    return -1;
  if (db_affected_rows(conn) > 0) return 1;
  // FOR UPDATE reads the current row instead of the transaction's snapshot, which could still show
  // the old user. The row stays locked until the caller ends the transaction.
  if (db_query_bind(conn, "SELECT AUTHUSERID FROM t_device WHERE ID = ? FOR UPDATE", deviceId) != 0) return -1;
  if (db_move_next_row(conn) == 0 && holder) *holder = db_field_int(conn, 1);
  db_release_result(conn);
  return 0;
}

std::string TDevice::authUserNameOf(DbConnection* conn, int userId) {
  std::string name;
  if (!conn || userId <= 0) return name;
  if (db_query_bind(conn, "SELECT USERNAME FROM t_device_auth_user WHERE ID = ?", userId) != 0) return name;
  if (db_move_next_row(conn) == 0) name = db_field_text(conn, 1);
  db_release_result(conn);
  return name;
}

// Adds to `list` without clearing it, so a caller that reuses the vector must empty it first.
int TDevice::queryAllDevicePoll(DbConnection* conn, std::vector<DevicePollData>& list) {
  if (!conn) return 0;
  if (db_query(conn, "SELECT ID, POLLINTERVAL, STATUS, CONNECTIONREQUESTURL FROM t_device ORDER BY ID") != 0)
    return 0;
  while (db_move_next_row(conn) == 0) {
    DevicePollData d;
    d.id = db_field_int(conn, 1);
    d.pollInterval = db_field_int(conn, 2);
    d.status = db_field_int(conn, 3);
    d.connectionRequestURL = db_field_text(conn, 4);
    list.push_back(std::move(d));
  }
  db_release_result(conn);
  return 1;
}

int TDevice::updateDeviceStatusForID(DbConnection* conn, int id, int status) {
  if (!conn) return 0;
  return db_exec_commit(conn, "UPDATE t_device SET STATUS = ? WHERE ID = ?", status, id);
}

int TDevice::queryDeviceStatus(DbConnection* conn, int id, DeviceStatusData& data) {
  if (!conn) return 0;
  if (db_query_bind(conn, "SELECT OUI, SERIALNUMBER, STATUS FROM t_device WHERE ID = ?", id) != 0 ||
      db_move_next_row(conn) != 0)
    return 0;
  data.OUI = db_field_text(conn, 1);
  data.serialNumber = db_field_text(conn, 2);
  data.status = db_field_int(conn, 3);
  db_release_result(conn);
  return 1;
}

// Writes to `data` only when it returns 1; on 0 the caller's old values are still there and must
// not be used.
int TDevice::queryDeviceRequestURLForID(DbConnection* conn, int id, ConnectionData& data) {
  if (!conn) return 0;
  if (db_query_bind(conn, "SELECT CONNECTIONREQUESTURL, AUTHTYPE, USERNAME, PASSWORD FROM t_device WHERE ID = ?",
                    id) != 0 ||
      db_move_next_row(conn) != 0)
    return 0;
  std::string url = db_field_text(conn, 1);
  std::string authType = db_field_text(conn, 2);
  std::string user = db_field_text(conn, 3);
  std::string stored = db_field_text(conn, 4);
  db_release_result(conn);
  if (url.empty()) return 0;
  // Without a user name no credentials are sent (http_empty_get).
  if (inventory::isNoneAuth(authType) || user.empty()) {
    data.connectionRequestURL = url;
    data.userName.clear();
    data.password.clear();
    return 1;
  }
  // A password that does not decrypt is no password: the CPE is not asked with it, nor with none.
  std::optional<std::string> password = inventory::devicePasswordToSend(id, stored);
  if (!password) return 0;
  data.connectionRequestURL = url;
  data.userName = user;
  data.password = std::move(*password);
  return 1;
}
