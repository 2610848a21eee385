/*
 * Stores backup tasks in t_backup_task and ties each one to its device rows and to the operators
 * in t_backup_operator who receive its files. Much of the work goes through helpers shared with
 * other task kinds, which are told the table or row set to use and, for clean-up, are handed
 * deleteForID. Reads run through one SELECT and one row reader. A task's state flows from its
 * device rows: they are counted, the counts become a status and outcome, and storeDerivedState
 * writes the result back only if the stored status has not moved. A task built over several
 * requests is inserted as unfinished, gets its devices, and is then closed by finishCreation.
 */
#include "server/modules/provision/backup_task_store.h"

#include <map>

#include "platform/datavault/bind.h"
#include "server/modules/provision/backup_return.h"
#include "server/modules/provision/backup_task_filter.h"
#include "server/modules/common/module_request.h"
#include "server/modules/provision/task_creation.h"
#include "server/modules/provision/task_device_rows.h"
#include "server/modules/provision/task_sql.h"

namespace {

// The column order is a contract with readTask, which reads by position. The trailing space lets a
// WHERE or ORDER BY clause be appended directly.
constexpr const char* kSelectTask =
    "SELECT ID, NAME, TYPE, CREATETIME, DISPATCHWAY, DISPATCHTIME, CREATOR, STATUS, BACKUPDIR, STARTTIME, ENDTIME, "
    "DESCRIPTION, RESULT, MODIFYSEQ FROM t_backup_task ";

// Positions count from 1 and follow kSelectTask, so a column added in the middle there shifts
// every index after it here. RECEIVERS is not set, as it comes from another table through
// fillReceivers.
void readTask(DbConnection* conn, TBackupDeviceTask& t) {
  t.ID = db_field_int(conn, 1);
  t.NAME = db_field_text(conn, 2);
  t.TYPE = db_field_int(conn, 3);
  t.CREATETIME = db_field_int(conn, 4);
  t.DISPATCHWAY = db_field_int(conn, 5);
  t.DISPATCHTIME = db_field_int(conn, 6);
  t.CREATOR = db_field_text(conn, 7);
  t.STATUS = db_field_int(conn, 8);
  t.BACKUPDIR = db_field_text(conn, 9);
  t.STARTTIME = db_field_int(conn, 10);
  t.ENDTIME = db_field_int(conn, 11);
  t.DESCRIPTION = db_field_text(conn, 12);
  t.RESULT = db_field_int(conn, 13);
  t.MODIFYSEQ = db_field_int(conn, 14);
}

// The tail is joined into the SQL text as it stands, so it must be fixed text; values from a
// caller go in as arguments, one for each "?" in order.
template <class... A>
int queryTasks(DbConnection* conn, std::vector<TBackupDeviceTask>& tasks, const char* tail, const A&... args) {
  return provision::queryTaskRows(conn, std::string(kSelectTask) + tail, readTask, tasks, args...);
}

// Returns 1 when the query ran, even if no row matched. The record is then unchanged, so a caller
// has to look at the record itself to tell a hit from a miss.
template <class... A>
int queryOne(DbConnection* conn, TBackupDeviceTask& t, const char* where, const A&... args) {
  std::vector<TBackupDeviceTask> rows;
  if (!queryTasks(conn, rows, where, args...)) return 0;
  if (!rows.empty()) t = rows.front();
  return 1;
}

}  // namespace

// The shared deriveTaskProgress decides the status, including whether a stored one is kept; only
// its outcome is translated here into the backup codes.
DerivedBackupState deriveBackupTaskState(const FinishCounts& c, int storedStatus) {
  const TaskProgress p = deriveTaskProgress(c, storedStatus);
  DerivedBackupState s;
  s.status = p.status;
  switch (p.outcome) {
    case TaskOutcome::None: s.outcome = kBackupNoOutcome; break;
    case TaskOutcome::Partly: s.outcome = kBackupPartly; break;
    case TaskOutcome::AllFailed: s.outcome = kBackupAllFailed; break;
    case TaskOutcome::AllDone: s.outcome = kBackupAllDone; break;
    case TaskOutcome::Unwritten: s.outcome = kBackupUnwritten; break;
  }
  return s;
}

// The result answers "is the name free", not "does it exist": a count of 0 gives 1, a count of 1
// gives -1.
int TBackupDeviceTask::isDeviceTaskExist(DbConnection* conn, const std::string& name) {
  if (!conn) return 0;
  if (db_query_bind(conn, "SELECT COUNT(*) FROM t_backup_task WHERE NAME = ?", name) != 0) return 0;
  const int count = db_move_next_row(conn) == 0 ? db_field_int(conn, 1) : 0;
  db_release_result(conn);
  return count > 0 ? -1 : 1;
}

int TBackupDeviceTask::addBackupDeviceTask(DbConnection* conn, bool unfinished) {
  // A name held by a task whose creation failed long enough ago is free again.
  removeUnfinished(conn);
  // Both refusals, -1 for a taken name and 0 for a failed query, go back to the caller unchanged,
  // before anything is inserted.
  const int free = isDeviceTaskExist(conn, NAME);
  if (free != 1) return free;
  // UNFINISHED holds the time of the insert for a task still to be completed, which lets the sweep
  // judge its age, and 0 for one that is whole at once.
  return provision::insertTaskRow(conn,
                                  "INSERT INTO t_backup_task (NAME, TYPE, CREATETIME, DISPATCHWAY, DISPATCHTIME, CREATOR, "
                                  "STATUS, BACKUPDIR, STARTTIME, ENDTIME, DESCRIPTION, RESULT, UNFINISHED) "
                                  "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                                  ID, NAME, TYPE, CREATETIME, DISPATCHWAY, DISPATCHTIME, CREATOR, STATUS, BACKUPDIR,
                                  STARTTIME, ENDTIME, DESCRIPTION, RESULT, unfinished ? qarv::modules::now() : 0LL);
}

// Call it after the task's devices are stored. Passing deleteForID means that a task found to be
// gone also loses the device and operator rows added since.
int TBackupDeviceTask::finishCreation(DbConnection* conn, int id) {
  return provision::finishTaskCreation(conn, "t_backup_task", id, &TBackupDeviceTask::deleteForID);
}

// Each expired task goes through deleteForID, so its devices, receivers and uploads go with it and
// not just its row.
int TBackupDeviceTask::removeUnfinished(DbConnection* conn, provision::CreationClock now) {
  return provision::removeUnfinishedTasks(conn, "t_backup_task", now, &TBackupDeviceTask::deleteForID);
}

// Writes the record's status, times and result as they stand, so the record should hold current
// values. MODIFYSEQ is not in the list, so this write does not move the change counter.
int TBackupDeviceTask::updateBackupDeviceTask(DbConnection* conn) {
  if (!conn) return 0;
  return db_exec_commit(conn,
                        "UPDATE t_backup_task SET NAME = ?, TYPE = ?, CREATETIME = ?, DISPATCHWAY = ?, DISPATCHTIME = ?, "
                        "CREATOR = ?, STATUS = ?, BACKUPDIR = ?, STARTTIME = ?, ENDTIME = ?, DESCRIPTION = ?, RESULT = ? "
                        "WHERE ID = ?",
                        NAME, TYPE, CREATETIME, DISPATCHWAY, DISPATCHTIME, CREATOR, STATUS, BACKUPDIR, STARTTIME, ENDTIME,
                        DESCRIPTION, RESULT, ID);
}

// For callers with no counter to compare: the modifier is left empty, the mark is dropped, and
// every result other than 1 becomes 0.
int TBackupDeviceTask::changeBackupDeviceTask(DbConnection* conn) {
  qarv::modules::ChangeMark mark;
  return changeBackupDeviceTask(conn, qarv::modules::kNoChangeCheck, "", qarv::modules::now(), mark) == 1 ? 1 : 0;
}

// The arguments after the mark fill the placeholders in the order of the SET list, so the two must
// be edited together.
int TBackupDeviceTask::changeBackupDeviceTask(DbConnection* conn, int seq, const std::string& modifier,
                                              long long time, qarv::modules::ChangeMark& mark) {
  return qarv::modules::execChange(conn, {"t_backup_task", ID, seq, modifier, time},
                                   "NAME = ?, TYPE = ?, CREATETIME = ?, DISPATCHWAY = ?, DISPATCHTIME = ?, CREATOR = ?,"
                                   " BACKUPDIR = ?, DESCRIPTION = ?",
                                   mark, NAME, TYPE, CREATETIME, DISPATCHWAY, DISPATCHTIME, CREATOR, BACKUPDIR,
                                   DESCRIPTION);
}

// The status in the WHERE clause protects a change made since the poll read the row. If the poll
// read 1 and the task was suspended to 2 meanwhile, no row matches and the suspension stays.
int TBackupDeviceTask::storeDerivedState(DbConnection* conn, int expectedStatus) {
  return qarv::modules::execGuarded(conn, "UPDATE t_backup_task SET STATUS = ?, RESULT = ? WHERE ID = ? AND STATUS = ?",
                                   STATUS, RESULT, ID, expectedStatus);
}

int TBackupDeviceTask::queryBackupDeviceTaskForID(DbConnection* conn, int id) {
  return queryOne(conn, *this, "WHERE ID = ?", id);
}

int TBackupDeviceTask::queryBackupDeviceTaskForName(DbConnection* conn) {
  // queryOne takes its arguments by reference and may overwrite this whole record, so the name
  // searched for is held apart from it.
  const std::string name = NAME;
  return queryOne(conn, *this, "WHERE NAME = ?", name);
}

int TBackupDeviceTask::queryAllBackupDeviceTask(DbConnection* conn, std::vector<TBackupDeviceTask>& tasks) {
  return queryTasks(conn, tasks, "ORDER BY ID");
}

int TBackupDeviceTask::queryBackupDeviceTask(DbConnection* conn, const std::string& filter,
                                             std::vector<TBackupDeviceTask>& tasks) {
  if (!conn) return 0;
  const std::optional<provision::BackupTaskFilter> f = provision::parseBackupTaskFilter(filter);
  if (!f) return 0;
  // With a name in the filter, both name and type must match, so a task of that name but another
  // type is not listed.
  if (f->name) return queryTasks(conn, tasks, "WHERE NAME = ? AND TYPE = ? ORDER BY ID", *f->name, f->type);
  return queryTasks(conn, tasks, "WHERE TYPE = ? ORDER BY ID", f->type);
}

// The task row goes first, and if that fails nothing else is touched. The return value speaks for
// that row alone. An id without a row still gets the rest of the clean-up, which finishCreation
// relies on when the task has vanished.
int TBackupDeviceTask::deleteForID(DbConnection* conn, int id) {
  if (!conn) return 0;
  if (!db_exec_commit(conn, "DELETE FROM t_backup_task WHERE ID = ?", id)) return 0;
  TBackupDevices::deleteBackupTaskDevices(conn, id);
  db_exec_commit(conn, "DELETE FROM t_backup_operator WHERE BACKUP_TASK_ID = ?", id);
  provision::removeBackupUploads(id);
  return 1;
}

int TBackupDeviceTask::deleteAll(DbConnection* conn) {
  if (!conn) return 0;
  return db_exec_commit(conn, "DELETE FROM t_backup_task");
}

// ID and STATUS must be loaded beforehand, since the stored status affects the result. Nothing is
// written to the database or the record, and on failure both outputs keep their values.
int TBackupDeviceTask::queryDeviceBackupStatus(DbConnection* conn, int& status, int& outcome) {
  FinishCounts counts;
  if (!provision::queryFinishCounts(conn, provision::kBackupDeviceRows, ID, counts)) return 0;
  const DerivedBackupState s = deriveBackupTaskState(counts, STATUS);
  status = s.status;
  outcome = s.outcome;
  return 1;
}

int TBackupDeviceTask::updateDeviceBackupStatus(DbConnection* conn, int taskId, int deviceId, int finishStatus,
                                                int faultCode, const std::string& faultString, int linesApplied,
                                                int lineCount) {
  return provision::setDeviceFinishStatus(conn, provision::kBackupDeviceRows, taskId, deviceId, finishStatus,
                                          faultCode, faultString, linesApplied, lineCount);
}

int TBackupDeviceTask::markDeviceWakeFailed(DbConnection* conn, int taskId, int deviceId) {
  return provision::markDeviceRowWakeFailed(conn, provision::kBackupDeviceRows, taskId, deviceId);
}

int TBackupDevices::addBackupTaskDevices(DbConnection* conn, const std::string& login, int& taskId,
                                         std::vector<int>& deviceIds) {
  if (!provision::addPendingDeviceRows(conn, provision::kBackupDeviceRows, taskId, deviceIds)) return 0;
  if (db_query_bind(conn, "SELECT 1 FROM t_backup_operator WHERE BACKUP_TASK_ID = ? LIMIT 1", taskId) != 0) return 0;
  // A single row is enough to know that a receiver exists, hence the LIMIT 1. The result is
  // released before the same connection is used for the insert.
  const bool hasReceiver = db_move_next_row(conn) == 0;
  db_release_result(conn);
  // The operator who changes the devices may lack the task's folder on their computer.
  if (hasReceiver) return 1;
  return db_exec_commit(conn, "INSERT INTO t_backup_operator (OPERATOR, BACKUP_TASK_ID) VALUES (?, ?)", login, taskId);
}

int TBackupDevices::deleteBackupTaskDevices(DbConnection* conn, int taskId) {
  return provision::deleteDeviceRows(conn, provision::kBackupDeviceRows, taskId);
}

int TBackupDevices::replaceBackupReceiver(DbConnection* conn, int taskId, const std::string& login) {
  if (!conn) return 0;
  // The delete and the insert share one commit. If any step fails, the rollback brings the
  // previous receiver back, so the task is not left without one.
  if (db_exec_bind(conn, "DELETE FROM t_backup_operator WHERE BACKUP_TASK_ID = ?", taskId) != 0 ||
      db_exec_bind(conn, "INSERT INTO t_backup_operator (OPERATOR, BACKUP_TASK_ID) VALUES (?, ?)", login, taskId) != 0 ||
      db_commit(conn) != 0) {
    db_rollback(conn);
    return 0;
  }
  return 1;
}

int TBackupDevices::queryReceiverFolders(DbConnection* conn, const std::string& login,
                                         std::vector<std::string>& folders) {
  if (!conn) return 0;
  // The binary collation makes the login match exactly: "Anna" does not get the folders of "anna".
  // Tasks with an empty folder are left out.
  if (db_query_bind(conn,
                    "SELECT DISTINCT t.BACKUPDIR FROM t_backup_task t JOIN t_backup_operator p ON p.BACKUP_TASK_ID = t.ID "
                    "WHERE p.OPERATOR COLLATE utf8mb4_bin = ? AND t.BACKUPDIR <> '' ORDER BY t.BACKUPDIR",
                    login) != 0)
    return 0;
  // Rows are gathered here first, so a failed query leaves the caller's list alone and a
  // successful one replaces it instead of adding to it.
  std::vector<std::string> read;
  while (db_move_next_row(conn) == 0) read.push_back(db_field_text(conn, 1));
  db_release_result(conn);
  folders = std::move(read);
  return 1;
}

int TBackupDevices::fillReceivers(DbConnection* conn, std::vector<TBackupDeviceTask>& tasks) {
  if (!conn) return 0;
  if (tasks.empty()) return 1;
  // One pass over the whole table serves all the tasks, instead of a query for each. Sorting by
  // operator gives the names a stable order.
  if (db_query(conn, "SELECT BACKUP_TASK_ID, OPERATOR FROM t_backup_operator ORDER BY BACKUP_TASK_ID, OPERATOR") != 0)
    return 0;
  std::map<int, std::string> receivers;
  while (db_move_next_row(conn) == 0) {
    std::string& names = receivers[db_field_int(conn, 1)];
    // The separator goes in front of every name but the first: rows (7, anna) and (7, ben) give
    // task 7 "anna, ben".
    names += (names.empty() ? "" : ", ") + db_field_text(conn, 2);
  }
  db_release_result(conn);
  // A task with no operator row keeps the RECEIVERS it came with.
  for (TBackupDeviceTask& t : tasks)
    if (auto it = receivers.find(t.ID); it != receivers.end()) t.RECEIVERS = it->second;
  return 1;
}

// Devices are appended, so a caller wanting only this task's devices passes an empty list. Just
// the task, device and finish status are carried over from the shared row type.
int TBackupDevices::queryBackupDevices(DbConnection* conn, int taskId, std::vector<TBackupDevices>& devices) {
  std::vector<DeployTaskDeviceData> rows;
  if (!provision::queryDeviceRows(conn, provision::kBackupDeviceRows, taskId, rows)) return 0;
  for (const DeployTaskDeviceData& r : rows) {
    TBackupDevices d;
    d.BACKUP_TASK_ID = r.taskId;
    d.DEVICE_ID = r.deviceId;
    d.FINISH_STATUS = r.finishStatus;
    devices.push_back(d);
  }
  return 1;
}
