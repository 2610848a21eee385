/*
 * Finds the text that names a device or group in log records, using one shared helper and a
 * one-column query by id.
 */
#include "server/modules/inventory/inventory_oplog.h"

namespace inventory {

std::string deviceKeyOf(DbConnection* conn, int id) {
  return qarv::modules::operLogSubject(conn, "SELECT CONCAT(OUI, '-', SERIALNUMBER) FROM t_device WHERE ID = ?", id);
}

std::string groupNameOf(DbConnection* conn, int id) {
  return qarv::modules::operLogSubject(conn, "SELECT NAME FROM t_device_group WHERE ID = ?", id);
}

}  // namespace inventory
