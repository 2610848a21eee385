/*
 * Reads, changes and deletes device rows on behalf of operators. A change loads the stored row,
 * lays the operator's fields over it and writes it back through execChange, together with the
 * change counter the form had read. A deletion clears or ends the rows that hang on the devices
 * before it removes the devices, and commits once for the whole list.
 */
#include "server/modules/inventory/device_store.h"

#include <algorithm>

#include "platform/datavault/bind.h"
#include "platform/toolbelt/passwordstore.h"
#include "server/modules/common/device_deleted.h"
#include "server/modules/inventory/device_group.h"
#include "server/modules/inventory/device_row.h"

namespace inventory {

int queryAllDevices(DbConnection* conn, std::vector<TDevice>& devices) {
  if (!conn) return 0;
  std::string sql = std::string("SELECT ") + kDeviceColumns + " FROM t_device ORDER BY ID";
  if (db_query(conn, sql.c_str()) != 0) return 0;
  // The rows are appended to what the caller's vector already holds, so the reserve counts both:
  // 10 present and 200 read make room for 210.
  devices.reserve(devices.size() + static_cast<size_t>(db_get_rows(conn)));
  const toolbelt::MachineKeyScope key;  // every row's password read back under one reading of the key
  while (db_move_next_row(conn) == 0) {
    devices.emplace_back();
    readDeviceRow(conn, devices.back());
  }
  db_release_result(conn);
  return 1;
}

int modifyDevice(DbConnection* conn, const DeviceChange& c, const std::string& modifier,
                 qarv::modules::ChangeMark& mark) {
  if (!conn) return 0;
  TDevice device;
  if (device.queryDevice(conn, c.OUI, c.serialNumber) != 1) return 0;
  if (!isValidGroupId(conn, c.groupId)) return 0;
  device.deviceName = c.deviceName;
  device.manufacturer = c.manufacturer;
  device.groupId = c.groupId;
  device.informInterval = c.informInterval;
  device.pollInterval = c.pollInterval;
  device.status = c.status;
  device.connectionRequestURL = c.connectionRequestURL;
  device.authType = c.authType;
  device.userName = c.userName;
  // When it is kept, the password read from the row goes through the same protection below and
  // back into its column.
  if (!c.keepPassword) device.password = c.password;
  device.remarks = c.remarks;
  device.reserved = c.reserved;
  fitDeviceTexts(device);
  std::string storedPassword;
  // Comes before the update, so a password that cannot be protected leaves the whole record as it
  // was.
  if (!storedDevicePassword(device.password, storedPassword)) return 0;
  const int result = qarv::modules::execChange(
      conn, {"t_device", device.ID, c.seq, modifier, qarv::modules::now()},
      "NAME = ?, MANUFACTURER = ?, GROUPID = ?, INFORMINTERVAL = ?, POLLINTERVAL = ?, STATUS = ?,"
      " CONNECTIONREQUESTURL = ?, AUTHTYPE = ?, USERNAME = ?, PASSWORD = ?, REMARKS = ?, RESERVED = ?",
      mark, device.deviceName, device.manufacturer, device.groupId, device.informInterval, device.pollInterval,
      device.status, device.connectionRequestURL, device.authType, device.userName, storedPassword, device.remarks,
      device.reserved);
  // Any other outcome of execChange becomes 0, so callers meet only three results.
  return result == 1 || result == qarv::modules::kChangedMeanwhile ? result : 0;
}

int deleteDevices(DbConnection* conn, const std::vector<int>& ids) {
  if (!conn) return 0;
  // Bound id lists of a bounded size per statement.
  constexpr size_t kChunk = 500;
  // 1200 ids make three rounds of 500, 500 and 200. The commit waits until after the last, so a
  // failure in the third also takes back the first two. An empty list skips the loop and still
  // gives 1.
  for (size_t start = 0; start < ids.size(); start += kChunk) {
    size_t n = std::min(kChunk, ids.size() - start);
    std::string marks;
    std::vector<DbParam> params;
    for (size_t i = 0; i < n; ++i) {
      marks += i ? ",?" : "?";
      params.push_back(db_param_int(ids[start + i]));
    }
    // `head` and the id list, bound with `lead` before the ids.
    auto run = [&](const std::string& head, std::vector<DbParam> lead = {}) {
      // Parameters bind by position: a lead value belongs to a placeholder in the head, ahead of
      // the id list. params itself stays unchanged for the next statement of the round.
      lead.insert(lead.end(), params.begin(), params.end());
      const std::string sql = head + " IN (" + marks + ")";
      return db_exec_params(conn, sql.c_str(), lead.data(), static_cast<int>(lead.size())) == 0;
    };
    bool ok = run("DELETE FROM t_rpc_operator WHERE DEVICEID") && run("DELETE FROM t_device_diagnose WHERE DEVICEID") &&
              // A CPE that informs again gets a new id: what waited for this one's answers goes, and the
              // tasks' rows of it end now, so that the tasks can finish.
              run("DELETE FROM t_transfer_wait WHERE DEVICE_ID") && run("DELETE FROM t_rpc_sends WHERE DEVICE_ID");
    for (const char* table : {"t_deploy_devices", "t_backup_devices"})
      ok = ok && run(std::string("UPDATE ") + table +
                         " SET FINISH_STATUS = 2, WAKE_FAILED = 0, FAULTCODE = 0, FAULTSTRING = ?, LINESAPPLIED = 0,"
                         " LINECOUNT = 0 WHERE FINISH_STATUS = -1 AND DEVICE_ID",
                     {db_param_text(qarv::modules::kDeviceDeletedFault)});
    // After a first failure ok keeps the later statements from running, this one included.
    if (!ok || !run("DELETE FROM t_device WHERE ID")) {
      db_rollback(conn);
      return 0;
    }
  }
  if (db_commit(conn) != 0) {
    db_rollback(conn);
    return 0;
  }
  return 1;
}

}  // namespace inventory
