/*
 * Stores which monitor items are polled on which devices, finds the items that are due, and looks
 * up the port number for an item on a device. An assignment in t_data_stat_devices is addressed by
 * the pair ITEMTYPE and DEVICEID, while t_data_statitemobject describes items per product class.
 * The polling path runs from queryShouldExecuteDeviceItem, which only reads, to
 * modifyDataStatDeviceLastTime, which moves the next due time. Each TDataStatDevice method returns
 * 0 without a connection, and the list queries append to the caller's vector without clearing it.
 */
#include "server/modules/telemetry/data_stat_device.h"

#include <ctime>
#include <string>

#include "platform/datavault/bind.h"
#include "server/modules/telemetry/row_reader.h"

using telemetry::columnText;

namespace {

// Monitor-item list: the columns read by readListRow, in this order.
const char* const kListSelect =
    "SELECT t_device.ID, t_device.NAME, t_device.PRODUCTCLASS, t_device.OUI, t_device.SERIALNUMBER,"
    " t_device.IPADDRESS, t_data_stat_devices.ITEMTYPE, t_data_stat_devices.POLLINTERVAL,"
    " t_data_stat_devices.STATUS"
    " FROM t_data_stat_devices JOIN t_device ON t_data_stat_devices.DEVICEID = t_device.ID";

// Column numbers count from 1 in the order of kListSelect, so a change to that list must be made
// here too. LASTTIME is not selected and keeps the object's initial value.
TDataStatDevice readListRow(DbConnection* conn) {
  TDataStatDevice d;
  d.DEVICEID = db_field_int(conn, 1);
  d.NAME = columnText(conn, 2, 80);
  d.PRODUCTCLASS = columnText(conn, 3, 64);
  d.OUI = columnText(conn, 4, 6);
  d.SERIALNUMBER = columnText(conn, 5, 64);
  d.IPADDRESS = columnText(conn, 6, 64);
  d.ITEMTYPE = db_field_int(conn, 7);
  d.POLLINTERVAL = db_field_int(conn, 8);
  d.STATUS = db_field_int(conn, 9);
  return d;
}

// `params` must hold one value for each question mark, in the order they appear in `sql`. An empty
// result is a success: 1 with nothing appended.
int readList(DbConnection* conn, const std::string& sql, const std::vector<DbParam>& params,
             std::vector<TDataStatDevice>& list) {
  if (db_query_params(conn, sql.c_str(), params.data(), static_cast<int>(params.size())) != 0) return 0;
  while (db_move_next_row(conn) == 0) list.push_back(readListRow(conn));
  db_release_result(conn);
  return 1;
}

// PORTNUM of the first item object of the pair: 1 and the value, 0 no row, -1 failure.
int firstPortNum(DbConnection* conn, int itemType, const std::string& deviceType, int& portNum) {
  // There is no ORDER BY, so if several rows match, the one used is whichever the database returns
  // first. `portNum` is left alone when no row matches.
  if (db_query_bind(conn, "SELECT PORTNUM FROM t_data_statitemobject WHERE ITEMTYPE = ? AND DEVICETYPE = ?", itemType,
                    deviceType) != 0)
    return -1;
  int found = 0;
  if (db_move_next_row(conn) == 0) {
    portNum = usablePortNum(db_field_int(conn, 1));
    found = 1;
  }
  db_release_result(conn);
  return found;
}

}  // namespace

// Returns 1 when added, -1 when the pair is already there, and 0 on failure. The test beforehand
// answers the usual duplicate; one that slips in between the test and the insert is recognised by
// the database's duplicate-key error and gives the same -1.
int TDataStatDevice::addDataStatDevice(DbConnection* conn) const {
  if (!conn) return 0;
  int exists = isDataStatDeviceExist(conn, ITEMTYPE, DEVICEID);
  if (exists != 1) return exists;
  if (db_exec_bind(conn,
                   "INSERT INTO t_data_stat_devices (ITEMTYPE, DEVICEID, POLLINTERVAL, LASTTIME, STATUS)"
                   " VALUES (?, ?, ?, ?, ?)",
                   ITEMTYPE, DEVICEID, POLLINTERVAL, LASTTIME, STATUS) != 0) {
    // Another request may have added the pair since the test above.
    bool duplicate = db_get_last_errno(conn) == DB_ERR_DUPLICATE_KEY;
    // The error number is read before this, while it still belongs to the failed insert. The
    // rollback leaves no open transaction on the caller's connection.
    db_rollback(conn);
    return duplicate ? -1 : 0;
  }
  if (db_commit(conn) != 0) {
    db_rollback(conn);
    return 0;
  }
  return 1;
}

// LASTTIME is not touched, so a new interval counts from the last recorded run: with LASTTIME
// 1000, going from 300 to 60 moves the due time from 1300 to 1060.
int TDataStatDevice::modifyDataStatDevice(DbConnection* conn) const {
  if (!conn) return 0;
  return db_exec_commit(conn,
                    "UPDATE t_data_stat_devices SET POLLINTERVAL = ?, STATUS = ? WHERE ITEMTYPE = ? AND DEVICEID = ?",
                    POLLINTERVAL, STATUS, ITEMTYPE, DEVICEID);
}

int TDataStatDevice::modifyDataStatDevicePollInterval(DbConnection* conn) const {
  if (!conn) return 0;
  return db_exec_commit(conn, "UPDATE t_data_stat_devices SET POLLINTERVAL = ? WHERE ITEMTYPE = ? AND DEVICEID = ?",
                    POLLINTERVAL, ITEMTYPE, DEVICEID);
}

int TDataStatDevice::modifyDataStatDeviceStatus(DbConnection* conn) const {
  if (!conn) return 0;
  return db_exec_commit(conn, "UPDATE t_data_stat_devices SET STATUS = ? WHERE ITEMTYPE = ? AND DEVICEID = ?", STATUS,
                    ITEMTYPE, DEVICEID);
}

// Meant for objects that carry the time of the run: those from queryShouldExecuteDeviceItem have
// LASTTIME set to its `now`, so storing one makes the item due again at `now` plus POLLINTERVAL.
int TDataStatDevice::modifyDataStatDeviceLastTime(DbConnection* conn) const {
  if (!conn) return 0;
  return db_exec_commit(conn, "UPDATE t_data_stat_devices SET LASTTIME = ? WHERE ITEMTYPE = ? AND DEVICEID = ?", LASTTIME,
                    ITEMTYPE, DEVICEID);
}

// PRODUCTCLASS is stored as DEVICETYPE, the key by which GetDevicePortNum finds the row again. A
// PORTNUM that isStorablePortNum rejects gives 0 before any statement runs.
int TDataStatDevice::addDataStatItemObject(DbConnection* conn) const {
  if (!conn || !isStorablePortNum(PORTNUM)) return 0;
  return db_exec_commit(conn,
                    "INSERT INTO t_data_statitemobject (ITEMTYPE, DEVICETYPE, PORTNUM, RPCNAME, OBJNAME, VALUETYPE)"
                    " VALUES (?, ?, ?, ?, ?, ?)",
                    ITEMTYPE, PRODUCTCLASS, PORTNUM, RPCNAME, OBJNAME, VALUETYPE);
}

// Takes the wall clock in whole seconds, so LASTTIME has to be in the same unit; the overload
// below lets the caller fix the time instead.
int TDataStatDevice::queryShouldExecuteDeviceItem(DbConnection* conn, std::vector<TDataStatDevice>& list) {
  return queryShouldExecuteDeviceItem(conn, static_cast<int64_t>(std::time(nullptr)), list);
}

// An item is due from the second its interval has passed: LASTTIME 1000 with POLLINTERVAL 300 is
// returned at 1300 but not at 1299. Only items with STATUS 0 on devices with STATUS 1 qualify, and
// the join drops items whose device no longer exists.
int TDataStatDevice::queryShouldExecuteDeviceItem(DbConnection* conn, int64_t now, std::vector<TDataStatDevice>& list) {
  if (!conn) return 0;
  if (db_query_bind(
          conn,
          "SELECT t_data_stat_devices.ITEMTYPE, t_data_stat_devices.DEVICEID, t_data_stat_devices.POLLINTERVAL,"
          " t_data_stat_devices.STATUS"
          " FROM t_data_stat_devices JOIN t_device ON t_device.ID = t_data_stat_devices.DEVICEID"
          " WHERE t_data_stat_devices.STATUS = 0 AND t_device.STATUS = 1"
          " AND t_data_stat_devices.LASTTIME + t_data_stat_devices.POLLINTERVAL <= ?",
          now) != 0)
    return 0;
  while (db_move_next_row(conn) == 0) {
    TDataStatDevice d;
    d.ITEMTYPE = db_field_int(conn, 1);
    d.DEVICEID = db_field_int(conn, 2);
    d.POLLINTERVAL = db_field_int(conn, 3);
    d.STATUS = db_field_int(conn, 4);
    // Set in the object only. The row keeps its old time, so the item is returned again by the
    // next query until modifyDataStatDeviceLastTime has stored this one.
    d.LASTTIME = static_cast<int>(now);
    list.push_back(std::move(d));
  }
  db_release_result(conn);
  return 1;
}

int TDataStatDevice::queryDataStatDevice(DbConnection* conn, const telemetry::DataStatDeviceFilter& filter,
                                         std::vector<TDataStatDevice>& list) {
  if (!conn) return 0;
  std::string sql = kListSelect;
  std::vector<DbParam> params;
  // The first condition present is joined with WHERE, later ones with AND: status and name alone
  // give " WHERE ...STATUS = ? AND INSTR(...) > 0". Each value is pushed together with its
  // question mark, which keeps the two in step.
  const char* glue = " WHERE ";
  // Tests whether a value was given, not what it is, so a filter on item type 0 still narrows the
  // list.
  if (filter.itemType) {
    sql += glue;
    sql += "t_data_stat_devices.ITEMTYPE = ?";
    params.push_back(dv::param(*filter.itemType));
    glue = " AND ";
  }
  if (filter.status) {
    sql += glue;
    sql += "t_data_stat_devices.STATUS = ?";
    params.push_back(dv::param(*filter.status));
    glue = " AND ";
  }
  // As the last condition it leaves `glue` as it is; one added after it would need `glue` set to
  // AND here as well.
  if (filter.name) {
    // A literal part of the name: no character of it is a wildcard.
    sql += glue;
    sql += "INSTR(t_device.NAME, ?) > 0";
    params.push_back(dv::param(*filter.name));
  }
  return readList(conn, sql, params, list);
}

// The join in kListSelect leaves out assignments whose device has no row in t_device.
int TDataStatDevice::queryAllDataStatDevice(DbConnection* conn, std::vector<TDataStatDevice>& list) {
  if (!conn) return 0;
  return readList(conn, kListSelect, {}, list);
}

// A missing pair also returns 1 and leaves `lastTime` unchanged, so the caller must give it a
// starting value to tell the cases apart.
int TDataStatDevice::queryDataStatDeviceLastTime(DbConnection* conn, int deviceId, int itemType, int& lastTime) {
  if (!conn) return 0;
  if (db_query_bind(conn, "SELECT LASTTIME FROM t_data_stat_devices WHERE DEVICEID = ? AND ITEMTYPE = ?", deviceId,
                    itemType) != 0)
    return 0;
  if (db_move_next_row(conn) == 0) lastTime = db_field_int(conn, 1);
  db_release_result(conn);
  return 1;
}

// The result tells whether the pair may be added: 1 when it is free, -1 when it exists, 0 on
// failure. addDataStatDevice passes anything but 1 straight to its caller.
// isDataStatItemObjectExist uses the opposite signs.
int TDataStatDevice::isDataStatDeviceExist(DbConnection* conn, int itemType, int deviceId) {
  if (!conn) return 0;
  if (db_query_bind(conn, "SELECT COUNT(*) FROM t_data_stat_devices WHERE ITEMTYPE = ? AND DEVICEID = ?", itemType,
                    deviceId) != 0)
    return 0;
  long long n = db_move_next_row(conn) == 0 ? db_field_int64(conn, 1) : 0;
  db_release_result(conn);
  return n > 0 ? -1 : 1;
}

// Removes only the device's assignment; the item objects belong to the product class and stay for
// other devices.
int TDataStatDevice::deleteDataStatDevice(DbConnection* conn, int itemType, int deviceId) {
  if (!conn) return 0;
  return db_exec_commit(conn, "DELETE FROM t_data_stat_devices WHERE ITEMTYPE = ? AND DEVICEID = ?", itemType, deviceId);
}

// Here 1 means that a row exists and -1 that there is none, the reverse of isDataStatDeviceExist;
// 0 is a failure in both.
int TDataStatDevice::isDataStatItemObjectExist(DbConnection* conn, int itemType, const std::string& deviceType) {
  if (!conn) return 0;
  if (db_query_bind(conn, "SELECT COUNT(*) FROM t_data_statitemobject WHERE ITEMTYPE = ? AND DEVICETYPE = ?", itemType,
                    deviceType) != 0)
    return 0;
  long long n = db_move_next_row(conn) == 0 ? db_field_int64(conn, 1) : 0;
  db_release_result(conn);
  return n > 0 ? 1 : -1;
}

// Looks for an item object of the device's own product class first, then for one stored under
// "default". If item type 3 has no row for the class, the "default" row of type 3 decides. A
// result of 0 can mean a failed query, an unknown device or no row under either key.
int TDataStatDevice::GetDevicePortNum(DbConnection* conn, int itemType, int deviceId) {
  if (!conn) return 0;
  if (db_query_bind(conn, "SELECT PRODUCTCLASS FROM t_device WHERE ID = ?", deviceId) != 0) return 0;
  if (db_move_next_row(conn) != 0) {
    db_release_result(conn);
    return 0;
  }
  std::string productClass = columnText(conn, 1, 64);
  // The text has been copied out by now, and the result is released before the next query uses the
  // same connection.
  db_release_result(conn);
  int portNum = 0;
  int found = firstPortNum(conn, itemType, productClass, portNum);
  // A failed query ends the search, so that the "default" port is not returned for a class that
  // may have its own.
  if (found < 0) return 0;
  if (found == 1) return portNum;
  return firstPortNum(conn, itemType, "default", portNum) == 1 ? portNum : 0;
}
