/*
 * Writes single notes to t_interaction_notes and reads them back by time range, device name and
 * type. The insert commits its own transaction, so it also ends whatever the caller had open on
 * that connection. The query builds its text from fixed pieces and binds the values.
 */
#include "server/modules/inventory/interaction_notes.h"

#include <ctime>

#include "platform/datavault/bind.h"
#include "platform/toolbelt/utf8text.h"

int TInteractionNotes::addInteractionNotes(DbConnection* conn) {
  if (!conn) return 0;
  // The time filled in stays in the object, so storing the same object again keeps the first time.
  if (operateTime == 0) operateTime = static_cast<int64_t>(time(nullptr));
  if (db_exec_bind(conn, "INSERT INTO t_interaction_notes (DEVICEID, OPERTYPE, OPERTIME, DESCRIPTION) VALUES (?, ?, ?, ?)",
                   deviceId, operationType, static_cast<long long>(operateTime), toolbelt::cutChars(text, 1024)) != 0) {
    db_rollback(conn);
    return 0;
  }
  long long newId = db_increase_id(conn);
  if (db_commit(conn) != 0) {
    db_rollback(conn);
    return 0;
  }
  // The id is set only after the commit; a failed call leaves it as it was.
  id = static_cast<int>(newId);
  return 1;
}

int queryInteractionNotes(DbConnection* conn, const InteractionNoteFilter& filter, std::vector<InteractionNoteRow>& rows) {
  if (!conn) return 0;
  // The inner join drops notes whose device has no row in t_device.
  std::string sql =
      "SELECT d.NAME, d.OUI, d.SERIALNUMBER, n.OPERTIME, n.OPERTYPE FROM t_interaction_notes n"
      " JOIN t_device d ON d.ID = n.DEVICEID WHERE n.OPERTIME >= ? AND n.OPERTIME <= ?";
  // Values bind by position, so each optional term appends its placeholder and its value together.
  // With both terms the order is from, to, name, type.
  std::vector<DbParam> params = {db_param_int(filter.from), db_param_int(filter.to)};
  if (filter.deviceName) {
    sql += " AND d.NAME = ?";
    params.push_back(dv::param(*filter.deviceName));
  }
  if (filter.operationType) {
    sql += " AND n.OPERTYPE = ?";
    params.push_back(db_param_int(*filter.operationType));
  }
  // Notes of the same second are ordered by their id.
  sql += " ORDER BY n.OPERTIME, n.ID";
  if (db_query_params(conn, sql.c_str(), params.data(), static_cast<int>(params.size())) != 0) return 0;
  while (db_move_next_row(conn) == 0) {
    InteractionNoteRow r;
    r.deviceName = db_field_text(conn, 1);
    r.OUI = db_field_text(conn, 2);
    r.serialNumber = db_field_text(conn, 3);
    r.operateTime = db_field_int64(conn, 4);
    r.operationType = db_field_int(conn, 5);
    rows.push_back(std::move(r));
  }
  db_release_result(conn);
  return 1;
}
