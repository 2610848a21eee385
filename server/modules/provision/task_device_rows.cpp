/*
 * Builds and runs the statements on a task's device rows, for deploy and backup tasks alike. The
 * table and column names come from the TaskDeviceTable and are joined into the text, while values
 * are bound. Changes either commit here or, with Commit::WithCaller, stay in the caller's
 * transaction; a failed insert or delete rolls that transaction back in both cases, so the
 * caller's earlier uncommitted work goes too.
 */
#include "server/modules/provision/task_device_rows.h"

#include <algorithm>
#include <string>

#include "platform/datavault/bind.h"
#include "platform/toolbelt/utf8text.h"
#include "server/modules/common/oplog/oplog.h"

namespace provision {

namespace {
// Rows of one INSERT when queueing a task's devices (three bound values each).
constexpr size_t kRowsPerInsert = 1000;
// The table and column names are the constants above, never outside input.
std::string sql(const char* head, TaskDeviceTable rows, const char* tail) {
  // Puts in the table name alone; callers append rows.taskColumn themselves where the statement
  // needs it.
  return std::string(head) + rows.table + tail;
}
}  // namespace

int addPendingDeviceRows(DbConnection* conn, TaskDeviceTable rows, int taskId, const std::vector<int>& deviceIds,
                         Commit commit) {
  if (!conn) return 0;
  // No devices is a success without a statement, as an INSERT with nothing after VALUES is not
  // valid SQL.
  if (deviceIds.empty()) return 1;
  // Many rows a statement and one commit: a row and a commit each took seconds for a large task.
  const std::string head = sql("INSERT INTO ", rows, " (") + rows.taskColumn + ", DEVICE_ID, FINISH_STATUS) VALUES ";
  std::vector<DbParam> params;
  std::string insert;
  for (size_t from = 0; from < deviceIds.size(); from += kRowsPerInsert) {
    // For 2500 devices the loop sends 1000, 1000 and 500 rows, the full statements with 3000 bound
    // values each.
    const size_t n = std::min(kRowsPerInsert, deviceIds.size() - from);
    insert = head;
    params.clear();
    for (size_t i = 0; i < n; ++i) {
      insert += i ? ", (?, ?, ?)" : "(?, ?, ?)";
      params.push_back(db_param_int(taskId));
      params.push_back(db_param_int(deviceIds[from + i]));
      params.push_back(db_param_int(kDevicePending));
    }
    if (db_exec_params(conn, insert.c_str(), params.data(), static_cast<int>(params.size())) != 0) {
      // Undoes the earlier statements of this call as well, so a task never keeps just its first
      // thousand devices.
      db_rollback(conn);
      return 0;
    }
  }
  if (commit == Commit::WithCaller) return 1;
  if (db_commit(conn) != 0) {
    db_rollback(conn);
    return 0;
  }
  return 1;
}

int queryDeviceRows(DbConnection* conn, TaskDeviceTable rows, int taskId, std::vector<DeployTaskDeviceData>& out) {
  if (!conn) return 0;
  // The order of the columns is that of the members of DeployTaskDeviceData, which is filled by
  // position below.
  const std::string select = std::string("SELECT ") + rows.taskColumn +
                             ", DEVICE_ID, FINISH_STATUS, FAULTCODE, FAULTSTRING, WAKE_FAILED, LINESAPPLIED, LINECOUNT "
                             "FROM " + rows.table + " WHERE " + rows.taskColumn + " = ?";
  if (db_query_bind(conn, select.c_str(), taskId) != 0) return 0;
  while (db_move_next_row(conn) == 0)
    out.push_back({db_field_int(conn, 1), db_field_int(conn, 2), db_field_int(conn, 3), db_field_int(conn, 4),
                   db_field_text(conn, 5), db_field_int(conn, 6) != 0, db_field_int(conn, 7), db_field_int(conn, 8)});
  db_release_result(conn);
  return 1;
}

// DISTINCT is on the name, so a task holding several of the devices is named once, and tasks of
// the same name share one entry.
int queryTasksHoldingDevices(DbConnection* conn, TaskDeviceTable rows, const std::vector<int>& deviceIds,
                             size_t most, std::vector<std::string>& names, bool& more) {
  if (!conn) return 0;
  more = false;
  if (deviceIds.empty()) return 1;
  std::string marks;
  // Parameters follow the question marks in the text: the pending status, then the device ids,
  // then the LIMIT.
  std::vector<DbParam> params{db_param_int(kDevicePending)};
  for (int id : deviceIds) {
    marks += marks.empty() ? "?" : ",?";
    params.push_back(db_param_int(id));
  }
  // One row more than wanted is asked for, to learn whether there are further ones. With `most` 20
  // the limit is 21, and a 21st row sets `more` without being appended.
  params.push_back(db_param_int(static_cast<long long>(most) + 1));
  const std::string select = std::string("SELECT DISTINCT t.NAME FROM ") + rows.taskTable + " t JOIN " + rows.table +
                             " d ON d." + rows.taskColumn + " = t.ID WHERE d.FINISH_STATUS = ? AND d.DEVICE_ID IN (" +
                             marks + ") ORDER BY t.NAME LIMIT ?";
  if (db_query_params(conn, select.c_str(), params.data(), static_cast<int>(params.size())) != 0) return 0;
  for (size_t taken = 0; db_move_next_row(conn) == 0; ++taken) {
    if (taken == most) {
      more = true;
      break;
    }
    names.push_back(db_field_text(conn, 1));
  }
  db_release_result(conn);
  return 1;
}

int queryFinishCounts(DbConnection* conn, TaskDeviceTable rows, int taskId, FinishCounts& counts) {
  if (!conn) return 0;
  // The LEFT JOIN keeps rows without a note; for those u.DEVICE_ID is NULL and the third column
  // reads 0. ROWKIND keeps a deploy task's notes apart from those of a backup task with the same
  // ID.
  const std::string select = sql("SELECT d.FINISH_STATUS, d.WAKE_FAILED, u.DEVICE_ID IS NOT NULL FROM ", rows, " d") +
                             " LEFT JOIN t_unwritten_outcomes u ON u.ROWKIND = ? AND u.TASK_ID = d." + rows.taskColumn +
                             " AND u.DEVICE_ID = d.DEVICE_ID WHERE d." + rows.taskColumn + " = ?";
  if (db_query_bind(conn, select.c_str(), rows.rowKind, taskId) != 0) return 0;
  // Counted apart and assigned at the end, so `counts` is replaced, not added to, and keeps its
  // old value when the query fails.
  FinishCounts read;
  while (db_move_next_row(conn) == 0)
    read.add(db_field_int(conn, 1), db_field_int(conn, 2) != 0, db_field_int(conn, 3) != 0);
  db_release_result(conn);
  counts = read;
  return 1;
}

// The row's present status is not tested, so a later outcome replaces an earlier one.
int setDeviceFinishStatus(DbConnection* conn, TaskDeviceTable rows, int taskId, int deviceId, int finishStatus,
                          int faultCode, const std::string& faultString, int linesApplied, int lineCount) {
  if (!conn) return 0;
  const std::string update =
      sql("UPDATE ", rows,
          " SET FINISH_STATUS = ?, WAKE_FAILED = 0, FAULTCODE = ?, FAULTSTRING = ?, LINESAPPLIED = ?, LINECOUNT = ?") +
      " WHERE DEVICE_ID = ? AND " + rows.taskColumn + " = ?";
  return db_exec_commit(conn, update.c_str(), finishStatus, faultCode, fitFaultString(faultString), linesApplied,
                        lineCount, deviceId, taskId);
}

std::string fitFaultString(const std::string& text) { return toolbelt::cutChars(text, kFaultStringChars); }

// The conditions on FINISH_STATUS and WAKE_FAILED are part of the UPDATE itself, so an outcome
// stored just before is not overwritten, and a row already marked is left as it is.
int markDeviceRowWakeFailed(DbConnection* conn, TaskDeviceTable rows, int taskId, int deviceId) {
  if (!conn) return 0;
  // The row stays pending: the device is not failed, it waits for its next Inform.
  const std::string update =
      sql("UPDATE ", rows, " SET WAKE_FAILED = 1, FAULTCODE = 0, FAULTSTRING = '' WHERE DEVICE_ID = ? AND ") +
      rows.taskColumn + " = ? AND FINISH_STATUS = ? AND WAKE_FAILED = 0";
  return db_exec_commit(conn, update.c_str(), deviceId, taskId, static_cast<int>(kDevicePending));
}

// Rows and notes go in one transaction. The && chain stops at the first failure, and the rollback
// then restores whatever was already deleted.
int deleteDeviceRows(DbConnection* conn, TaskDeviceTable rows, int taskId, Commit commit) {
  if (!conn) return 0;
  const std::string remove = sql("DELETE FROM ", rows, " WHERE ") + rows.taskColumn + " = ?";
  // The endpoint's notes of rows that refused their outcome go with the rows.
  const char* notes = "DELETE FROM t_unwritten_outcomes WHERE ROWKIND = ? AND TASK_ID = ?";
  if (db_exec_bind(conn, remove.c_str(), taskId) == 0 && db_exec_bind(conn, notes, rows.rowKind, taskId) == 0 &&
      (commit == Commit::WithCaller || db_commit(conn) == 0))
    return 1;
  db_rollback(conn);
  return 0;
}

}  // namespace provision
