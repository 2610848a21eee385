/*
 * Keeps deploy tasks in the database with their device rows and their template or software link,
 * and derives a task's status and result from the state of its devices. Creation goes through
 * insertTask, which first clears stale unfinished tasks and can mark the new row unfinished until
 * finishCreation. For progress, device rows are counted into FinishCounts, deriveDeployTaskState
 * turns the counts and the stored status into new values, and storeDerivedState writes them only
 * while the task still has the status the caller expects. Operator steps are guarded the same way
 * by updateTaskFromStatus and updateTaskChange.
 */
#include "server/modules/provision/deploy_task_store.h"

#include "platform/datavault/bind.h"
#include "server/modules/common/change_mark.h"
#include "server/modules/common/device_deleted.h"
#include "server/modules/provision/download_copy.h"
#include "server/modules/provision/software_store.h"
#include "server/modules/common/module_request.h"
#include "server/modules/provision/task_creation.h"
#include "server/modules/provision/task_device_rows.h"
#include "server/modules/provision/transfer_wait.h"

namespace {

// readTask takes these columns by position, counting from 1, so a column added or moved here must
// be moved there too: RESULT is field 12 and MODIFYSEQ field 13. The trailing blank lets callers
// append a WHERE or ORDER BY directly.
constexpr const char* kSelectTask =
    "SELECT ID, NAME, TYPE, CREATETIME, DISPATCHWAY, DISPATCHTIME, CREATOR, STATUS, STARTTIME, ENDTIME, "
    "DESCRIPTION, RESULT, MODIFYSEQ FROM t_deploy_task ";

void readTask(DbConnection* conn, TDeployTask& t) {
  t.ID = db_field_int(conn, 1);
  t.NAME = db_field_text(conn, 2);
  t.TYPE = db_field_int(conn, 3);
  t.CREATETIME = db_field_int(conn, 4);
  t.DISPATCHWAY = db_field_int(conn, 5);
  t.DISPATCHTIME = db_field_int(conn, 6);
  t.CREATOR = db_field_text(conn, 7);
  t.STATUS = db_field_int(conn, 8);
  t.STARTTIME = db_field_int(conn, 9);
  t.ENDTIME = db_field_int(conn, 10);
  t.DESCRIPTION = db_field_text(conn, 11);
  t.RESULT = db_field_int(conn, 12);
  t.MODIFYSEQ = db_field_int(conn, 13);
}

// Returns 1 with the first matching row in `t`. A failed query and a missing row both give 0 and
// leave `t` as it was, so a caller that ignores the result goes on with its old values.
template <class... A>
int queryOneTask(DbConnection* conn, TDeployTask& t, const char* where, const A&... args) {
  std::vector<TDeployTask> rows;
  if (!provision::queryTaskRows(conn, std::string(kSelectTask) + where, readTask, rows, args...) || rows.empty())
    return 0;
  t = rows.front();
  return 1;
}

// Shared by insertTask, which runs it inside the creating transaction, and addDeployDeviceCfg,
// which commits it alone. The column name is spelled as the table has it.
constexpr const char* kInsertTemplateLink =
    "INSERT INTO t_deploy_device_config (DEPLOY_TASK_ID, DEVICE_TEMPALTE_ID) VALUES (?, ?)";

// The template a configuration task is made with, as the operator chose it.
struct TemplateChoice {
  int id;
  // A reference, not a copy: the caller's string must live until insertTask returns.
  const std::string& name;
};

// Inserts `t` (unfinished: until finishCreation) and, with `choice`, its link to that template in one
// transaction that holds the template's row: 1 stored (t.ID set), -1 a task of that NAME exists, -2 no
// such template, -3 the link failed, 0 failure; nothing is stored but on 1.
int insertTask(DbConnection* conn, TDeployTask& t, bool unfinished, const TemplateChoice* choice = nullptr) {
  if (!conn) return 0;
  // A name held by a task whose creation failed long enough ago is free again.
  TDeployTask::removeUnfinished(conn);
  // The shared lock keeps a delete of the template waiting until the link is in (or refused).
  if (choice) {
    // Both ID and NAME must match, so a template renamed or replaced since the operator chose it
    // is answered with -2 instead of being linked unnoticed.
    if (db_query_bind(conn, "SELECT ID FROM t_device_tempalte WHERE ID = ? AND NAME = ? LOCK IN SHARE MODE",
                      choice->id, choice->name) != 0) {
      db_rollback(conn);
      return 0;
    }
    const bool found = db_move_next_row(conn) == 0;
    // The result is released before the next statement runs on the same connection; `found` keeps
    // the only thing needed from it.
    db_release_result(conn);
    if (!found) {
      db_rollback(conn);
      return -2;
    }
  }
  if (db_query_bind(conn, "SELECT ID FROM t_deploy_task WHERE NAME = ?", t.NAME) != 0) {
    // From here on a template lock may be held, so each early return rolls back first; otherwise
    // the lock would outlive the call on a pooled connection.
    db_rollback(conn);
    return 0;
  }
  const bool exists = db_move_next_row(conn) == 0;
  db_release_result(conn);
  if (exists) {
    db_rollback(conn);
    return -1;
  }
  // Called with the ID of the new task row, before the whole is committed. Without a template
  // there is nothing to link and it reports success at once.
  auto link = [&](long long id) {
    return !choice || db_exec_bind(conn, kInsertTemplateLink, id, choice->id) == 0 ? 1 : -3;
  };
  // UNFINISHED holds the time of creation while the task is still being built and 0 once it is
  // complete, which lets removeUnfinished judge the age of an abandoned one.
  return provision::insertTaskRowWith(conn,
                                      "INSERT INTO t_deploy_task (NAME, TYPE, CREATETIME, DISPATCHWAY, DISPATCHTIME, "
                                      "CREATOR, STATUS, STARTTIME, ENDTIME, DESCRIPTION, RESULT, UNFINISHED)"
                                      " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                                      t.ID, link, t.NAME, t.TYPE, t.CREATETIME, t.DISPATCHWAY, t.DISPATCHTIME,
                                      t.CREATOR, t.STATUS, t.STARTTIME, t.ENDTIME, t.DESCRIPTION, t.RESULT,
                                      unfinished ? qarv::modules::now() : 0LL);
}

// Whether a task with a device row not finished (pending, or failed only for want of a connection
// request) is linked to `id` through `linkTable`.`linkColumn`: 1 yes, 0 no, -1 failure.
int linkedToUnfinishedTask(DbConnection* conn, const char* linkTable, const char* linkColumn, int id) {
  // Table and column names cannot be bound as parameters and are joined into the SQL text, so
  // callers must pass fixed names, never request data.
  if (!conn) return -1;
  // The join to t_deploy_task ignores links and device rows whose task row is already gone, as
  // after a deleteForID that stopped halfway. A task without device rows does not match either, so
  // it does not keep the template or software in use.
  const std::string sql = std::string("SELECT 1 FROM ") + linkTable +
                          " l JOIN t_deploy_devices d ON d.DEPLOY_TASK_ID = l.DEPLOY_TASK_ID "
                          "JOIN t_deploy_task t ON t.ID = l.DEPLOY_TASK_ID WHERE l." +
                          linkColumn + " = ? AND (d.FINISH_STATUS NOT IN (?, ?) OR d.WAKE_FAILED = 1) LIMIT 1";
  if (db_query_bind(conn, sql.c_str(), id, static_cast<int>(kDeviceFailed), static_cast<int>(kDeviceDone)) != 0)
    return -1;
  const int found = db_move_next_row(conn) == 0 ? 1 : 0;
  db_release_result(conn);
  return found;
}

}  // namespace

// A row that failed only because the device could not be woken counts in `total` but not in
// `failed`, since it may still be served. `unwritten` excludes rows with a final outcome: an
// uploaded row that was refused raises total, uploaded and unwritten by one each, while a done row
// that was refused raises only total and done.
void FinishCounts::add(int finishStatus, bool wakeFailed, bool refused) {
  ++total;
  const bool failedRow = finishStatus == kDeviceFailed && !wakeFailed;
  if (finishStatus == kDeviceDone) ++done;
  if (finishStatus == kDeviceUploaded) ++uploaded;
  if (failedRow) ++failed;
  if (refused && finishStatus != kDeviceDone && !failedRow) ++unwritten;
}

// The order of the tests decides the outcome. Unwritten comes before Partly, so with nothing
// pending, 2 done and 1 unwritten of 3 is Unwritten. With 1 failed and 2 pending of 3 no test
// matches, so the outcome stays None although the task is running.
TaskProgress deriveTaskProgress(const FinishCounts& c, int storedStatus) {
  TaskProgress p;
  const int pending = c.pending();
  if (pending == c.total) {
    p.outcome = TaskOutcome::None;
  } else if (c.unwritten > 0 && pending == 0) {
    p.outcome = TaskOutcome::Unwritten;
  } else if (c.done == c.total) {
    p.outcome = TaskOutcome::AllDone;
  } else if (c.failed == c.total) {
    p.outcome = TaskOutcome::AllFailed;
  } else if (c.done > 0) {
    p.outcome = TaskOutcome::Partly;
  } else {
    p.outcome = TaskOutcome::None;
  }
  if (p.outcome == TaskOutcome::None) {
    // A started task whose devices have not answered yet runs on: turned back to waiting until its
    // first device finished, it would show running, waiting, running.
    const bool started = storedStatus == kTaskRunning && c.total > 0;
    // Waiting needs all rows pending, no upload and no earlier start. A task without device rows
    // does not count as started, because `started` asks for total > 0.
    p.status = pending == c.total && c.uploaded == 0 && !started ? kTaskWaiting : kTaskRunning;
  } else {
    // An outcome can be known before the end: 1 done and 1 pending of 3 is already Partly but
    // still running, and becomes finished only when pending reaches 0.
    p.status = pending > 0 ? kTaskRunning : kTaskFinished;
  }
  // An operator's suspension outranks what the devices report. The outcome is still passed on, but
  // this function never moves a task from suspending to suspended.
  if (storedStatus == kTaskSuspending || storedStatus == kTaskSuspended) p.status = storedStatus;
  return p;
}

// Maps the outcome to the number kept in RESULT: -1 none yet, 0 all failed, 1 partly, 2 all done,
// 3 unwritten. These values are stored and sent to clients in the task list, so they must not be
// renumbered.
DerivedTaskState deriveDeployTaskState(const FinishCounts& c, int storedStatus) {
  const TaskProgress p = deriveTaskProgress(c, storedStatus);
  DerivedTaskState s;
  s.status = p.status;
  switch (p.outcome) {
    case TaskOutcome::None: s.result = -1; break;
    case TaskOutcome::AllFailed: s.result = 0; break;
    case TaskOutcome::Partly: s.result = 1; break;
    case TaskOutcome::AllDone: s.result = 2; break;
    case TaskOutcome::Unwritten: s.result = 3; break;
  }
  return s;
}

// The status test sits in the UPDATE itself, so a suspension made just before it is not
// overwritten by running. With keepFirstStart a STARTTIME other than 0 is kept; otherwise each
// call sets it anew. `table` becomes part of the SQL text and must be a fixed name.
int markTaskStarted(DbConnection* conn, const char* table, int id, long long now, bool keepFirstStart) {
  const std::string sql = std::string("UPDATE ") + table + " SET STATUS = ?, STARTTIME = " +
                          (keepFirstStart ? "IF(STARTTIME = 0, ?, STARTTIME)" : "?") +
                          " WHERE ID = ? AND STATUS NOT IN (?, ?)";
  return qarv::modules::execGuarded(conn, sql.c_str(), static_cast<int>(kTaskRunning), static_cast<int>(now), id,
                                    static_cast<int>(kTaskSuspending), static_cast<int>(kTaskSuspended));
}

// Only dispatch way 1 waits for a time, counted in minutes from creation: created at 1000 with 5
// minutes, the task is servable from 1300 on. A finished status does not make it unservable here;
// only the two suspension states do.
bool isTaskServable(int status, int dispatchWay, long long dispatchMinutes, long long createTime, long long now) {
  if (status == kTaskSuspending || status == kTaskSuspended) return false;
  return dispatchWay != 1 || createTime + dispatchMinutes * 60 <= now;
}

// Returns the status to store, or -1 when the step is not allowed. Execute is accepted from any
// status, a finished or suspended task included. Steps other than the three named ones keep the
// status, which is how a change of the task's fields passes through.
int deployTaskStatusAfter(int step, int storedStatus) {
  switch (step) {
    case kStepExecute: return kTaskRunning;
    case kStepHangUp:
      // A task that never started has nothing that could still finish: it is suspended at once.
      if (storedStatus == kTaskWaiting) return kTaskSuspended;
      if (storedStatus == kTaskRunning) return kTaskSuspending;
      // A task that is finished, suspending or already suspended cannot be suspended.
      return -1;
    case kStepResume:
      return storedStatus == kTaskSuspending || storedStatus == kTaskSuspended ? kTaskRunning : -1;
    default: return storedStatus;
  }
}

int TDeployTask::addTask(DbConnection* conn, bool unfinished) { return insertTask(conn, *this, unfinished); }

// The task is stored as unfinished, so the caller must end with finishCreation; until then
// removeUnfinished may delete it once it is old enough.
int TDeployTask::addConfigTask(DbConnection* conn, TDeployTask& task) { return insertTask(conn, task, true); }

int TDeployTask::addConfigTaskWithTemplate(DbConnection* conn, TDeployTask& task, int templateId,
                                          const std::string& templateName) {
  const TemplateChoice choice{templateId, templateName};
  return insertTask(conn, task, true, &choice);
}

// Does not filter on UNFINISHED, so tasks still being created are in the list too.
int TDeployTask::queryAllTask(DbConnection* conn, std::vector<TDeployTask>& tasks) {
  return provision::queryTaskRows(conn, std::string(kSelectTask) + "ORDER BY ID", readTask, tasks);
}

// deleteForID is handed over so that the shared creation code can remove a deploy task together
// with its dependent rows; removeUnfinished does the same.
int TDeployTask::finishCreation(DbConnection* conn, int id) {
  return provision::finishTaskCreation(conn, "t_deploy_task", id, &TDeployTask::deleteForID);
}

int TDeployTask::removeUnfinished(DbConnection* conn, provision::CreationClock now) {
  return provision::removeUnfinishedTasks(conn, "t_deploy_task", now, &TDeployTask::deleteForID);
}

int TDeployTask::queryTaskForName(DbConnection* conn, std::string name) {
  return queryOneTask(conn, *this, "WHERE NAME = ?", name);
}

int TDeployTask::queryTaskForID(DbConnection* conn, int id) { return queryOneTask(conn, *this, "WHERE ID = ?", id); }

int TDeployTask::updateTask(DbConnection* conn) {
  if (!conn) return 0;
  // Suspending is meant for a task with work under way. If the stored task is still waiting,
  // nothing would ever complete the suspension, so it is written as suspended, the same rule as in
  // deployTaskStatusAfter. The member STATUS keeps the requested value.
  int status = STATUS;
  if (status == kTaskSuspending) {
    if (db_query_bind(conn, "SELECT STATUS FROM t_deploy_task WHERE ID = ?", ID) != 0) return 0;
    const bool found = db_move_next_row(conn) == 0;
    const int stored = found ? db_field_int(conn, 1) : 0;
    db_release_result(conn);
    if (!found) return 0;
    if (stored == kTaskWaiting) status = kTaskSuspended;
  }
  // The write is keyed on ID alone; callers that decided from an earlier read of the status use
  // updateTaskFromStatus instead.
  return db_exec_commit(conn,
                        "UPDATE t_deploy_task SET DISPATCHWAY = ?, DISPATCHTIME = ?, STATUS = ?, STARTTIME = ?, "
                        "ENDTIME = ?, DESCRIPTION = ?, RESULT = ? WHERE ID = ?",
                        DISPATCHWAY, DISPATCHTIME, status, STARTTIME, ENDTIME, DESCRIPTION, RESULT, ID);
}

// STATUS is the new value and `expectedStatus` the one it was decided from. A result of -1 means
// the task no longer has that status: read it again and decide anew, as applyTaskStep does.
int TDeployTask::updateTaskFromStatus(DbConnection* conn, int expectedStatus) {
  return qarv::modules::execGuarded(conn,
                                   "UPDATE t_deploy_task SET DISPATCHWAY = ?, DISPATCHTIME = ?, STATUS = ?, "
                                   "STARTTIME = ?, ENDTIME = ?, DESCRIPTION = ?, RESULT = ? WHERE ID = ? AND STATUS = ?",
                                   DISPATCHWAY, DISPATCHTIME, STATUS, STARTTIME, ENDTIME, DESCRIPTION, RESULT, ID,
                                   expectedStatus);
}

// Guards on the change counter `seq` as well as on the status, so an edit based on an outdated
// copy is refused and `mark` tells who changed the task and when. All the listed columns are
// written, so the object must be loaded from the table before the changed fields are set.
int TDeployTask::updateTaskChange(DbConnection* conn, int expectedStatus, int seq, const std::string& modifier,
                                  long long time, qarv::modules::ChangeMark& mark) {
  return qarv::modules::execChange(conn, {"t_deploy_task", ID, seq, modifier, time, expectedStatus},
                                   "DISPATCHWAY = ?, DISPATCHTIME = ?, STATUS = ?, STARTTIME = ?, ENDTIME = ?,"
                                   " DESCRIPTION = ?, RESULT = ?",
                                   mark, DISPATCHWAY, DISPATCHTIME, STATUS, STARTTIME, ENDTIME, DESCRIPTION, RESULT);
}

// Writes only the three derived columns, which leaves the dispatch settings, description and start
// time to the operator steps. The caller sets STATUS, RESULT and ENDTIME first.
int TDeployTask::storeDerivedState(DbConnection* conn, int expectedStatus) {
  return qarv::modules::execGuarded(conn,
                                   "UPDATE t_deploy_task SET STATUS = ?, RESULT = ?, ENDTIME = ? WHERE ID = ? AND STATUS = ?",
                                   STATUS, RESULT, ENDTIME, ID, expectedStatus);
}

int TDeployTask::deleteForID(DbConnection* conn, int id) {
  if (!conn) return 0;
  static const char* const kDeletes[] = {
      "DELETE FROM t_deploy_task WHERE ID = ?",
      "DELETE FROM t_deploy_devices WHERE DEPLOY_TASK_ID = ?",
      "DELETE FROM t_unwritten_outcomes WHERE ROWKIND = 0 AND TASK_ID = ?",
      "DELETE FROM t_deploy_device_config WHERE DEPLOY_TASK_ID = ?",
      "DELETE FROM t_deploy_device_software WHERE DEPLOY_TASK_ID = ?",
  };
  // Each DELETE commits by itself with the task row first, so a failure partway returns 0 with the
  // later tables untouched, and a repeated call starts the list again. The files go last, once no
  // row refers to them.
  for (const char* sql : kDeletes) {
    if (!db_exec_commit(conn, sql, id)) return 0;
  }
  // The copies are the task's own; no other task reads them.
  provision::removeSoftwareCopies(id);
  return 1;
}

int TDeployTask::deleteForName(DbConnection* conn, std::string name) {
  if (!conn) return 0;
  if (db_query_bind(conn, "SELECT ID FROM t_deploy_task WHERE NAME = ?", name) != 0) return 0;
  const bool found = db_move_next_row(conn) == 0;
  const int id = found ? db_field_int(conn, 1) : 0;
  db_release_result(conn);
  if (!found) return 0;
  return deleteForID(conn, id);
}

// Only computes: ID and STATUS must already be loaded, and storing the values is left to the
// caller. On failure both outputs stay as they were.
int TDeployTask::queryDeviceDeployStatus(DbConnection* conn, int& status, int& result) {
  FinishCounts counts;
  if (!provision::queryFinishCounts(conn, provision::kDeployDeviceRows, ID, counts)) return 0;
  const DerivedTaskState s = deriveDeployTaskState(counts, STATUS);
  status = s.status;
  result = s.result;
  return 1;
}

int TDeployTask::updateDeviceDeployStatus(DbConnection* conn, int taskId, int deviceId, int finishStatus,
                                          int faultCode, const std::string& faultString, int linesApplied,
                                          int lineCount) {
  return provision::setDeviceFinishStatus(conn, provision::kDeployDeviceRows, taskId, deviceId, finishStatus,
                                          faultCode, faultString, linesApplied, lineCount);
}

// A row marked this way still counts as unfinished in FinishCounts::add and
// linkedToUnfinishedTask, so the task does not end on it.
int TDeployTask::markDeviceWakeFailed(DbConnection* conn, int taskId, int deviceId) {
  return provision::markDeviceRowWakeFailed(conn, provision::kDeployDeviceRows, taskId, deviceId);
}

// Returns 1 when rows were reset, -1 when there was nothing to restart, 0 on failure. The subquery
// yields a row only if no device is unfinished: done, failed and deleted resets the first two,
// while done and pending resets none. It must be a derived table because MySQL does not let an
// UPDATE read its own target in a plain subquery.
int TDeployTask::restartFinishedDevices(DbConnection* conn, int taskId) {
  if (!conn) return 0;
  // One statement: a row that a session finishes meanwhile cannot make the task half restarted.
  if (db_exec_bind(conn,
                   "UPDATE t_deploy_devices d JOIN (SELECT DEPLOY_TASK_ID FROM t_deploy_devices "
                   "WHERE DEPLOY_TASK_ID = ? GROUP BY DEPLOY_TASK_ID "
                   "HAVING SUM(FINISH_STATUS NOT IN (?, ?) OR WAKE_FAILED = 1) = 0) f "
                   "ON f.DEPLOY_TASK_ID = d.DEPLOY_TASK_ID "
                   "SET d.FINISH_STATUS = ?, d.WAKE_FAILED = 0, d.FAULTCODE = 0, d.FAULTSTRING = '', "
                   "d.LINESAPPLIED = 0, d.LINECOUNT = 0 "
                   // A deleted device's row keeps its end: nothing would ever serve it.
                   "WHERE NOT (d.FINISH_STATUS = ? AND d.FAULTCODE = 0 AND d.FAULTSTRING = ?)",
                   taskId, static_cast<int>(kDeviceFailed), static_cast<int>(kDeviceDone),
                   static_cast<int>(kDevicePending), static_cast<int>(kDeviceFailed),
                   qarv::modules::kDeviceDeletedFault) != 0) {
    db_rollback(conn);
    return 0;
  }
  // Read before the next statement, which would replace the count.
  const bool restarted = db_affected_rows(conn) > 0;
  // A transfer of the earlier run that never reported would hold the new run's transfer back.
  if (restarted && db_exec_bind(conn, "DELETE FROM t_transfer_wait WHERE TASK_ID = ? AND TASK_KIND IN (?, ?)", taskId,
                                static_cast<int>(kTransferConfigTask), static_cast<int>(kTransferSoftwareTask)) != 0) {
    db_rollback(conn);
    return 0;
  }
  // The reset and the removal of old transfer waits commit together, so no new run starts with a
  // stale wait. The commit also ends the transaction when nothing was restarted.
  if (db_commit(conn) != 0) {
    db_rollback(conn);
    return 0;
  }
  return restarted ? 1 : -1;
}

int TDeployTask::addDeployDevices(DbConnection* conn, int& taskId, std::vector<int>& deviceIds) {
  return provision::addPendingDeviceRows(conn, provision::kDeployDeviceRows, taskId, deviceIds);
}

int TDeployTask::queryDeployDevicesForID(DbConnection* conn, int taskId, std::vector<DeployTaskDeviceData>& devices) {
  return provision::queryDeviceRows(conn, provision::kDeployDeviceRows, taskId, devices);
}

int TDeployTask::deleteDeployDevices(DbConnection* conn, int taskId) {
  return provision::deleteDeviceRows(conn, provision::kDeployDeviceRows, taskId);
}

// Links without checking or locking the template; addConfigTaskWithTemplate does both in the
// transaction that creates the task.
int TDeployTask::addDeployDeviceCfg(DbConnection* conn, int& taskId, int& templateId) {
  if (!conn) return 0;
  return db_exec_commit(conn, kInsertTemplateLink, taskId, templateId);
}

// Compare the result with 1, 0 and -1: used as a condition, the -1 of a failed query would read as
// in use. The same holds for isSoftwareInUse.
int TDeployTask::isTemplateInUse(DbConnection* conn, int templateId) {
  return linkedToUnfinishedTask(conn, "t_deploy_device_config", "DEVICE_TEMPALTE_ID", templateId);
}

int TDeployTask::isSoftwareInUse(DbConnection* conn, int softwareId) {
  return linkedToUnfinishedTask(conn, "t_deploy_device_software", "DEVICE_SOFTWARE_ID", softwareId);
}

int TDeployTask::addTaskSoftware(DbConnection* conn, int taskId, int softwareId) {
  if (!conn) return 0;
  if (!db_exec_commit(conn, "INSERT INTO t_deploy_device_software (DEPLOY_TASK_ID, DEVICE_SOFTWARE_ID) VALUES (?, ?)",
                      taskId, softwareId))
    return 0;
  TSoftwareLibrary software;
  software.id = softwareId;
  // A copy that fails now is made again when a device of the task asks for its work.
  if (software.querySoftwareForID(conn) == 1) provision::placeSoftwareCopy(taskId, software);
  // Success means the link is stored; the copy may still be absent.
  return 1;
}

int TDeployTask::querySoftIdForTaskID(DbConnection* conn, int taskId, int& softwareId) {
  if (!conn) return 0;
  if (db_query_bind(conn, "SELECT DEVICE_SOFTWARE_ID FROM t_deploy_device_software WHERE DEPLOY_TASK_ID = ?",
                    taskId) != 0)
    return 0;
  // A task without software gives 0 in `softwareId` and still returns 1; a return of 0 means the
  // query failed and `softwareId` is unchanged.
  softwareId = db_move_next_row(conn) == 0 ? db_field_int(conn, 1) : 0;
  db_release_result(conn);
  return 1;
}

int TDeployTask::updateTaskSoftware(DbConnection* conn, int taskId, int softwareId) {
  if (!conn) return 0;
  if (!db_exec_commit(conn, "UPDATE t_deploy_device_software SET DEVICE_SOFTWARE_ID = ? WHERE DEPLOY_TASK_ID = ?",
                      softwareId, taskId))
    return 0;
  TSoftwareLibrary software;
  software.id = softwareId;
  if (software.querySoftwareForID(conn) == 1) {
    provision::placeSoftwareCopy(taskId, software);
  } else {
    // The link already names the new software, so when its record cannot be read the copies are
    // dropped; otherwise the task would keep those of the earlier image.
    provision::removeSoftwareCopies(taskId);
  }
  return 1;
}
