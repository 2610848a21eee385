/*
 * Keeps the device types in t_device_type; callers delete by name and modify by id. Adding and
 * modifying first cut the texts to column size, then look the name up, then write and settle the
 * transaction through commitOrRollback, which turns the statement's outcome into 1, -1 or 0.
 */
#include "server/modules/inventory/device_type.h"

#include "platform/datavault/bind.h"
#include "platform/toolbelt/utf8text.h"

namespace {
// Has to run before the name lookup: a name of 70 characters is stored as its first 64, and only
// that cut form can match a stored row.
void fitTexts(TDeviceType& t) {
  // Columns of utf8mb4 count characters.
  t.name = toolbelt::cutChars(t.name, 64);
  t.OUI = toolbelt::cutChars(t.OUI, 64);
  t.manufacturer = toolbelt::cutChars(t.manufacturer, 64);
  t.series = toolbelt::cutChars(t.series, 64);
  t.description = toolbelt::cutChars(t.description, 256);
}

// 1 found (id set), 0 none, -1 query failed.
int findByName(DbConnection* conn, const std::string& name, int& id) {
  if (db_query_bind(conn, "SELECT ID FROM t_device_type WHERE NAME = ?", name) != 0) return -1;
  bool found = db_move_next_row(conn) == 0;
  if (found) id = db_field_int(conn, 1);
  db_release_result(conn);
  return found ? 1 : 0;
}

int commitOrRollback(DbConnection* conn, int rc) {
  if (rc != 0) {
    // Read before the rollback, which is a call of its own on the connection and may replace the
    // error number.
    int err = db_get_last_errno(conn);
    db_rollback(conn);
    // A duplicate key gives the same -1 as a name found beforehand, which covers a name taken by
    // another connection between lookup and write.
    return err == DB_ERR_DUPLICATE_KEY ? -1 : 0;
  }
  if (db_commit(conn) != 0) {
    db_rollback(conn);
    return 0;
  }
  return 1;
}
}  // namespace

int TDeviceType::addDeviceType(DbConnection* conn) {
  if (!conn) return 0;
  fitTexts(*this);
  int known = 0;
  int found = findByName(conn, name, known);
  if (found < 0) return 0;
  if (found > 0) return -1;
  int rc = commitOrRollback(
      conn, db_exec_bind(conn,
                         "INSERT INTO t_device_type (NAME, OUI, MANUFACTURER, SERIES, DESCRIPTION) VALUES (?, ?, ?, ?, ?)",
                         name, OUI, manufacturer, series, description));
  if (rc == 1) id = static_cast<int>(db_increase_id(conn));
  return rc;
}

int TDeviceType::modifyDeviceType(DbConnection* conn) {
  if (!conn) return 0;
  fitTexts(*this);
  // An UPDATE that matches no row still succeeds, so a missing id has to be found out beforehand.
  if (db_query_bind(conn, "SELECT ID FROM t_device_type WHERE ID = ?", id) != 0) return 0;
  bool exists = db_move_next_row(conn) == 0;
  db_release_result(conn);
  if (!exists) return 0;
  int other = 0;
  int found = findByName(conn, name, other);
  if (found < 0) return 0;
  // Type 7 saved under its own name finds itself and goes on; finding id 9 there means the name is
  // taken.
  if (found > 0 && other != id) return -1;
  return commitOrRollback(
      conn, db_exec_bind(conn,
                         "UPDATE t_device_type SET NAME = ?, OUI = ?, MANUFACTURER = ?, SERIES = ?, DESCRIPTION = ?"
                         " WHERE ID = ?",
                         name, OUI, manufacturer, series, description, id));
}

int TDeviceType::deleteDeviceType(DbConnection* conn, const std::string& name) {
  if (!conn) return 0;
  if (db_exec_bind(conn, "DELETE FROM t_device_type WHERE NAME = ?", name) != 0) {
    db_rollback(conn);
    return 0;
  }
  // Taken before the commit, while the DELETE is still the last statement on the connection.
  long long deleted = db_affected_rows(conn);
  if (db_commit(conn) != 0) {
    db_rollback(conn);
    return 0;
  }
  return deleted > 0 ? 1 : 0;
}

int TDeviceType::queryAllDeviceType(DbConnection* conn, std::vector<TDeviceType>& list) {
  if (!conn) return 0;
  if (db_query(conn, "SELECT ID, NAME, OUI, MANUFACTURER, SERIES, DESCRIPTION FROM t_device_type ORDER BY ID") != 0)
    return 0;
  while (db_move_next_row(conn) == 0) {
    TDeviceType t;
    t.id = db_field_int(conn, 1);
    t.name = db_field_text(conn, 2);
    t.OUI = db_field_text(conn, 3);
    t.manufacturer = db_field_text(conn, 4);
    t.series = db_field_text(conn, 5);
    t.description = db_field_text(conn, 6);
    list.push_back(std::move(t));
  }
  db_release_result(conn);
  return 1;
}
