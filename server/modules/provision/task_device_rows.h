#pragma once
// The device rows of a task. Deploy and backup tasks keep them in tables of the same columns (the
// task's id, DEVICE_ID, FINISH_STATUS, WAKE_FAILED, FAULTCODE, FAULTSTRING, LINESAPPLIED, LINECOUNT)
// but for the name of the task's id column. Every
// operation takes the caller's connection (null: 0, nothing done) and returns 1 success, 0 failure.

#include <string>
#include <vector>

#include "platform/datavault/datavault.h"
#include "server/modules/provision/deploy_task_store.h"

namespace provision {

struct TaskDeviceTable {
  const char* table;
  const char* taskColumn;
  const char* taskTable;  // the tasks' own table, whose row carries the change counter
  int rowKind;            // its rows' ROWKIND in t_unwritten_outcomes
};
inline constexpr TaskDeviceTable kDeployDeviceRows{"t_deploy_devices", "DEPLOY_TASK_ID", "t_deploy_task", 0};
inline constexpr TaskDeviceTable kBackupDeviceRows{"t_backup_devices", "BACKUP_TASK_ID", "t_backup_task", 1};

// Whether a change of rows commits at once or is left to the caller's transaction (an operator's
// change of a task's devices, committed with the task's change counter).
enum class Commit { Now, WithCaller };

// One pending row per id, in order, all in one transaction: 1 committed, 0 failed and none stored.
int addPendingDeviceRows(DbConnection* conn, TaskDeviceTable rows, int taskId, const std::vector<int>& deviceIds,
                         Commit commit = Commit::Now);
// Appends the task's rows.
int queryDeviceRows(DbConnection* conn, TaskDeviceTable rows, int taskId, std::vector<DeployTaskDeviceData>& out);
// How the task's rows stand (counts untouched when they cannot be read); a pending row the endpoint
// noted as refused its outcome counts as unwritten.
int queryFinishCounts(DbConnection* conn, TaskDeviceTable rows, int taskId, FinishCounts& counts);
// Sets a device's FINISH_STATUS in one task with the CPE's fault (cut to kFaultStringChars; 0 and "":
// none, which clears an earlier one) and how many of its work's RPCs succeeded of how many (0 and 0:
// not told); a connection-request mark is cleared with it.
int setDeviceFinishStatus(DbConnection* conn, TaskDeviceTable rows, int taskId, int deviceId, int finishStatus,
                          int faultCode = 0, const std::string& faultString = {}, int linesApplied = 0,
                          int lineCount = 0);
// At most kFaultStringChars characters of a CPE's fault text, cut on a character boundary (bytes
// that are no UTF-8 become '?').
std::string fitFaultString(const std::string& text);
// Marks a still pending device that could not be woken (see TDeployTask::markDeviceWakeFailed): the
// row stays pending and waits for the device's next Inform.
int markDeviceRowWakeFailed(DbConnection* conn, TaskDeviceTable rows, int taskId, int deviceId);
int deleteDeviceRows(DbConnection* conn, TaskDeviceTable rows, int taskId, Commit commit = Commit::Now);

// The names of the tasks that hold one of `deviceIds` (a row of theirs still pending), in name order,
// appended to `names`: at most `most`, and `more` set when there are further ones.
int queryTasksHoldingDevices(DbConnection* conn, TaskDeviceTable rows, const std::vector<int>& deviceIds,
                             size_t most, std::vector<std::string>& names, bool& more);

}  // namespace provision
