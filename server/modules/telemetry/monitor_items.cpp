/*
 * Finds what to poll on one device with two queries on the same connection: the first looks up the
 * device by OUI and serial number, the second joins its active items with item objects. The
 * device's id and product class are copied out and the first result is released before the second
 * query starts. Records gather in a local vector and reach the caller's list only at the end.
 */
#include "server/modules/telemetry/monitor_items.h"

#include <cstring>

#include "platform/datavault/bind.h"
#include "server/modules/telemetry/data_stat_device.h"
#include "server/modules/telemetry/row_reader.h"

using telemetry::columnText;

int getMonitorDataStatItem(DbConnection* conn, std::string oui, std::string serialNumber,
                           std::vector<TMonitorDataStat>& list) {
  if (!conn) return 0;
  if (db_query_bind(conn, "SELECT ID, PRODUCTCLASS FROM t_device WHERE OUI = ? AND SERIALNUMBER = ?", oui,
                    serialNumber) != 0)
    return 0;
  // No such device; the query itself ran, so its result still has to be released before leaving.
  if (db_move_next_row(conn) != 0) {
    db_release_result(conn);
    return 0;
  }
  const int deviceId = db_field_int(conn, 1);
  const std::string productClass = columnText(conn, 2, 64);
  db_release_result(conn);

  // An item type without item objects of the device's own product class is read as the "default"
  // item objects say, as the poll schedule counts its ports.
  const std::string fallback = "default";
  // productClass is bound twice, once to match and once in the NOT EXISTS test. If item type 5 has
  // objects for "GW-1000" and "default", a GW-1000 device gets only the former. BINARY makes the
  // match exact to the byte, so "gw-1000" does not count as its own class.
  if (db_query_bind(
          conn,
          "SELECT t_data_stat_devices.ITEMTYPE, t_data_stat_devices.POLLINTERVAL, t_data_statitemobject.PORTNUM,"
          " t_data_statitemobject.RPCNAME, t_data_statitemobject.OBJNAME"
          " FROM t_data_stat_devices JOIN t_data_statitemobject"
          " ON t_data_stat_devices.ITEMTYPE = t_data_statitemobject.ITEMTYPE"
          " WHERE t_data_stat_devices.DEVICEID = ? AND t_data_stat_devices.STATUS = 0"
          " AND (t_data_statitemobject.DEVICETYPE = BINARY ?"
          " OR (t_data_statitemobject.DEVICETYPE = BINARY ? AND NOT EXISTS (SELECT 1 FROM t_data_statitemobject own"
          " WHERE own.ITEMTYPE = t_data_stat_devices.ITEMTYPE AND own.DEVICETYPE = BINARY ?)))",
          deviceId, productClass, fallback, productClass) != 0)
    return 0;
  std::vector<TMonitorDataStat> found;
  while (db_move_next_row(conn) == 0) {
    TMonitorDataStat m;
    m.ITEMTYPE = db_field_int(conn, 1);
    m.DEVICEID = deviceId;
    m.POLLINTERVAL = db_field_int(conn, 2);
    m.PRODUCTCLASS = productClass;
    m.PORTNUM = usablePortNum(db_field_int(conn, 3));
    m.RPCNAME = columnText(conn, 4, 30);
    const std::string obj = columnText(conn, 5, 511);
    // At most 511 bytes go into a zero-filled array of 512, so the text stays terminated without
    // writing a zero.
    std::memcpy(m.OBJNAME, obj.data(), obj.size());
    found.push_back(std::move(m));
  }
  db_release_result(conn);
  list.insert(list.end(), found.begin(), found.end());
  return 1;
}
