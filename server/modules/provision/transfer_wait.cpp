#include "server/modules/provision/transfer_wait.h"

#include "platform/datavault/bind.h"
#include "server/modules/provision/backup_return.h"
#include "server/modules/provision/deploy_task_store.h"
#include "server/modules/provision/pending_work.h"
#include "server/modules/provision/task_device_rows.h"

namespace {

// The device rows' table and task column of a kind.
bool rowsOf(int taskKind, const char*& table, const char*& taskColumn) {
  if (taskKind == kTransferBackupTask) {
    table = "t_backup_devices";
    taskColumn = "BACKUP_TASK_ID";
    return true;
  }
  if (taskKind == kTransferConfigTask || taskKind == kTransferSoftwareTask) {
    table = "t_deploy_devices";
    taskColumn = "DEPLOY_TASK_ID";
    return true;
  }
  return false;
}

int rollback(DbConnection* conn) {
  db_rollback(conn);
  return 0;
}

// Folds a transfer's report into the device's row of the task, within the caller's transaction. A row
// failed before keeps the fault that failed it, unless `decides` (the report is the row's one outcome):
// then it takes the report's. A success leaves the row pending while another transfer of the task is
// still out. False when a statement failed.
bool foldReport(DbConnection* conn, int deviceId, int taskKind, int taskId, int faultCode,
                const std::string& faultString, bool decides) {
  const char* table = nullptr;
  const char* taskColumn = nullptr;
  if (!rowsOf(taskKind, table, taskColumn)) return true;
  if (db_query_bind(conn, "SELECT COUNT(*) FROM t_transfer_wait WHERE DEVICE_ID = ? AND TASK_KIND = ? AND TASK_ID = ?",
                    deviceId, taskKind, taskId) != 0 ||
      db_move_next_row(conn) != 0)
    return false;
  int othersWaiting = db_field_int(conn, 1);
  db_release_result(conn);

  std::string sql = std::string("SELECT FINISH_STATUS, WAKE_FAILED FROM ") + table + " WHERE DEVICE_ID = ? AND " + taskColumn +
                    " = ? FOR UPDATE";
  if (db_query_bind(conn, sql.c_str(), deviceId, taskId) != 0) return false;
  bool rowExists = db_move_next_row(conn) == 0;
  // A row failed only because its connection request failed still counts as pending.
  bool failedBefore = rowExists && !decides && db_field_int(conn, 1) == kDeviceFailed && db_field_int(conn, 2) == 0;
  db_release_result(conn);
  bool succeeded = faultCode == 0;
  if (!rowExists || (succeeded && othersWaiting != 0)) return true;
  provision::BackupRowOutcome kept{foldFinishStatus(failedBefore ? kDeviceFailed : kDevicePending, succeeded),
                                   succeeded ? 0 : faultCode, succeeded ? std::string() : faultString};
  // A backup is done once its file reached an operator's client; one that never came is a failure.
  if (taskKind == kTransferBackupTask) kept = provision::backupRowOutcome(conn, taskId, deviceId, kept);
  if (failedBefore) {
    sql = std::string("UPDATE ") + table + " SET FINISH_STATUS = ?, WAKE_FAILED = 0 WHERE DEVICE_ID = ? AND " +
          taskColumn + " = ?";
    return db_exec_bind(conn, sql.c_str(), kept.finish, deviceId, taskId) == 0;
  }
  sql = std::string("UPDATE ") + table +
        " SET FINISH_STATUS = ?, WAKE_FAILED = 0, FAULTCODE = ?, FAULTSTRING = ? WHERE DEVICE_ID = ? AND " + taskColumn +
        " = ?";
  return db_exec_bind(conn, sql.c_str(), kept.finish, kept.faultCode, provision::fitFaultString(kept.faultString),
                      deviceId, taskId) == 0;
}

}  // namespace

int addTransferWait(DbConnection* conn, int deviceId, const std::string& commandKey, int taskKind, int taskId,
                    long long since) {
  if (!conn) return 0;
  return db_exec_commit(conn,
                        "REPLACE INTO t_transfer_wait (DEVICE_ID, COMMANDKEY, TASK_KIND, TASK_ID, SINCE, WAITED)"
                        " VALUES (?, ?, ?, ?, ?, 0)",
                        deviceId, commandKey, taskKind, taskId, since);
}

int ageTransferWaits(DbConnection* conn, long long seconds) {
  if (!conn) return 0;
  if (seconds <= 0) return 1;
  return db_exec_commit(conn, "UPDATE t_transfer_wait SET WAITED = WAITED + ?", seconds);
}

int queryTransferWaits(DbConnection* conn, int deviceId, long long longestWait, std::vector<std::pair<int, int>>& tasks) {
  if (!conn) return 0;
  if (db_query_bind(conn, "SELECT TASK_KIND, TASK_ID FROM t_transfer_wait WHERE DEVICE_ID = ? AND WAITED < ?", deviceId,
                    longestWait) != 0)
    return 0;
  while (db_move_next_row(conn) == 0) tasks.emplace_back(db_field_int(conn, 1), db_field_int(conn, 2));
  db_release_result(conn);
  return 1;
}

int finishTransfer(DbConnection* conn, int deviceId, const std::string& commandKey, int faultCode,
                   const std::string& faultString) {
  if (!conn) return 0;
  // The record is read under a lock so that two reports of one transfer store it once.
  if (db_query_bind(conn,
                    "SELECT TASK_KIND, TASK_ID FROM t_transfer_wait WHERE DEVICE_ID = ? AND COMMANDKEY = ? FOR UPDATE",
                    deviceId, commandKey) != 0)
    return rollback(conn);
  if (db_move_next_row(conn) != 0) {
    db_release_result(conn);
    db_rollback(conn);
    return 2;
  }
  int taskKind = db_field_int(conn, 1);
  int taskId = db_field_int(conn, 2);
  db_release_result(conn);

  if (db_exec_bind(conn, "DELETE FROM t_transfer_wait WHERE DEVICE_ID = ? AND COMMANDKEY = ?", deviceId,
                   commandKey) != 0)
    return rollback(conn);
  if (!foldReport(conn, deviceId, taskKind, taskId, faultCode, faultString, false)) return rollback(conn);
  return db_commit(conn) == 0 ? 1 : rollback(conn);
}

int finishUnwaitedTransfer(DbConnection* conn, int deviceId, int taskKind, int taskId, int faultCode,
                           const std::string& faultString) {
  if (!conn) return 0;
  const char* table = nullptr;
  const char* taskColumn = nullptr;
  if (!rowsOf(taskKind, table, taskColumn)) return 2;
  const std::string sql = std::string("SELECT FINISH_STATUS, FAULTCODE, LINECOUNT FROM ") + table +
                          " WHERE DEVICE_ID = ? AND " + taskColumn + " = ? FOR UPDATE";
  if (db_query_bind(conn, sql.c_str(), deviceId, taskId) != 0) return rollback(conn);
  const bool found = db_move_next_row(conn) == 0;
  // Decided by a Fault of the CPE, or by several RPCs of which this transfer was one: the row stands.
  const int finish = found ? db_field_int(conn, 1) : kDeviceDone;
  const bool open = (finish == kDevicePending || (finish == kDeviceFailed && db_field_int(conn, 2) == 0)) &&
                    db_field_int(conn, 3) == 0;
  db_release_result(conn);
  if (!open) {
    db_rollback(conn);
    return 2;
  }
  if (!foldReport(conn, deviceId, taskKind, taskId, faultCode, faultString, true)) return rollback(conn);
  return db_commit(conn) == 0 ? 1 : rollback(conn);
}
