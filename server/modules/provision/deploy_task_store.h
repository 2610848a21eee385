#pragma once
// Deploy tasks: one row of t_deploy_task per task, its devices in t_deploy_devices, its template in
// t_deploy_device_config and its software image in t_deploy_device_software. The record is also its
// own store; every operation takes the caller's database connection (null: 0, nothing done) and
// returns 1 success, 0 failure, or -1 where noted.

#include <string>
#include <vector>

#include "platform/datavault/datavault.h"
#include "server/modules/common/change_mark.h"
#include "server/modules/provision/task_creation.h"
#include "server/modules/provision/task_sql.h"

// Task STATUS values.
enum DeployTaskStatus { kTaskWaiting = 0, kTaskRunning = 1, kTaskSuspending = 2, kTaskSuspended = 3, kTaskFinished = 4 };
// Device FINISH_STATUS values; any other value counts as pending. kDeviceUploaded is a backup row's
// whose device uploaded its file: done once an operator's client took the whole file, and till then
// pending, though the task runs.
enum DeviceFinishStatus { kDevicePending = -1, kDeviceFailed = 2, kDeviceDone = 3, kDeviceUploaded = 4 };
// A device row's state as the operators' clients read it: the stored FINISH_STATUS, or this for a row
// that waits for its device's next Inform because the device could not be woken. Never stored.
inline constexpr int kDeviceAwaitingInform = 1;

// One row of t_deploy_devices.
struct DeployTaskDeviceData {
  int taskId = 0;
  int deviceId = 0;
  int finishStatus = 0;
  int faultCode = 0;        // the CPE's fault of a failed row; 0 none
  std::string faultString;  // its text, at most kFaultStringChars characters
  bool wakeFailed = false;  // not woken: the row waits for the device's next Inform
  int linesApplied = 0;     // of a failed row whose work went as several RPCs (template lines): how many
  int lineCount = 0;        // succeeded, of how many; 0 and 0 otherwise
  // What the clients are told of the row: kDeviceAwaitingInform for a row not finished whose device
  // could not be woken (rows stored before such rows stayed pending hold 2), else the stored status.
  int stateForClients() const {
    return wakeFailed && finishStatus != kDeviceDone ? kDeviceAwaitingInform : finishStatus;
  }
};
// Characters of a CPE's FaultString that a task's device row keeps (TR-069 allows 256).
inline constexpr size_t kFaultStringChars = 256;

// How the device rows of a task stand. A row whose device could not be woken is pending: the device
// gets its work at its next Inform, and the task is not finished before (rows stored before such rows
// stayed pending hold FINISH_STATUS 2 with the mark, and count as pending too).
struct FinishCounts {
  int total = 0;
  int failed = 0;
  int done = 0;
  int uploaded = 0;   // pending, but the task runs
  int unwritten = 0;  // applied by the CPE, and the database refused the row its outcome for good
  int pending() const { return total - failed - done - unwritten; }
  void add(int finishStatus, bool wakeFailed = false, bool unwritten = false);
};

// How a task stands by its device rows, deploy or backup alike. A suspended task (stored STATUS 2 or
// 3) keeps its stored status: only an operator's resume or start moves it on. A started task (stored
// STATUS 1: a device was given its work, an operator started it, or it was made due at once) whose
// rows are all pending stays running: its devices have not answered yet. Only a task not started
// waits. A task with no device pending whose row of a device refused the outcome that device gave is
// finished with that said (Unwritten).
enum class TaskOutcome { None = 0, Partly = 1, AllFailed = 2, AllDone = 3, Unwritten = 4 };
struct TaskProgress {
  int status = 0;
  TaskOutcome outcome = TaskOutcome::None;
};
TaskProgress deriveTaskProgress(const FinishCounts& counts, int storedStatus);

// A deploy task's status and RESULT (-1 none yet, 0 all failed, 1 partly, 2 all done, 3 a device's
// outcome could not be written).
struct DerivedTaskState {
  int status = 0;
  int result = -1;
};
DerivedTaskState deriveDeployTaskState(const FinishCounts& counts, int storedStatus);

// A device of the task (table t_deploy_task or t_backup_task) was given its work at `now`: a task not
// suspended runs from now on, its STARTTIME `now` (where `keepFirstStart`, only when it had none).
// Nothing else of the row is written. 1 stored, -1 no such task or it is suspended, 0 failure.
int markTaskStarted(DbConnection* conn, const char* table, int id, long long now, bool keepFirstStart);

// A task whose devices may be given its work now: not suspended, and a delayed task (DISPATCHWAY 1,
// DISPATCHTIME the delay in minutes) only once the delay after its CREATETIME has passed.
bool isTaskServable(int status, int dispatchWay, long long dispatchMinutes, long long createTime, long long now);

// The operator's steps on a deploy task (ModifyTask's opercode).
enum DeployTaskStep { kStepExecute = 0, kStepHangUp = 1, kStepResume = 2, kStepChange = 3 };
// The status a task stored with `storedStatus` has after `step`, or -1 when the step is not allowed
// from there. A change (or an unknown step) keeps the status: only the devices move a task on.
int deployTaskStatusAfter(int step, int storedStatus);

class TDeployTask {
 public:
  int ID = 0;
  std::string NAME;
  int TYPE = 0;
  int CREATETIME = 0;
  int DISPATCHWAY = 0;
  int DISPATCHTIME = 0;
  std::string CREATOR;
  int STATUS = 0;
  int STARTTIME = 0;
  int ENDTIME = 0;
  std::string DESCRIPTION;
  int RESULT = 0;
  // The change counter (change_mark.h): moved on by an operator's change of the task.
  int MODIFYSEQ = 0;

  // Inserts this record (unfinished: until finishCreation, task_creation.h): 1 stored (ID set), -1 a
  // task of that NAME exists, 0 failure.
  int addTask(DbConnection* conn, bool unfinished = false);
  // The same for `task`, unfinished.
  int addConfigTask(DbConnection* conn, TDeployTask& task);
  // The last request that makes the task is done (task_creation.h): 1; 0 failure, or the task is not
  // there (swept or deleted meanwhile), what was stored for it since removed.
  static int finishCreation(DbConnection* conn, int id);
  // Deletes the tasks left unfinished for their time at `now` (task_creation.h): how many; -1 on failure.
  static int removeUnfinished(DbConnection* conn, provision::CreationClock now = provision::creationClockNow());
  // A configuration task (unfinished) and its template link in one transaction that holds the template's row:
  // 1 stored (task.ID set); -1 a task of that NAME exists; -2 no template of that id and name exists
  // (deleted since the operator chose it): nothing stored; -3 the link failed (nothing stored); 0 failure.
  static int addConfigTaskWithTemplate(DbConnection* conn, TDeployTask& task, int templateId,
                                       const std::string& templateName);
  // Appends every task.
  static int queryAllTask(DbConnection* conn, std::vector<TDeployTask>& tasks);
  // 1 found and filled; 0 otherwise (record unchanged).
  int queryTaskForName(DbConnection* conn, std::string name);
  int queryTaskForID(DbConnection* conn, int id);
  // Writes DISPATCHWAY, DISPATCHTIME, STATUS, STARTTIME, ENDTIME, DESCRIPTION, RESULT of the row ID.
  // STATUS 2 on a task that never started stores 3 (nothing is running that could still finish);
  // STATUS 2 on an id without a row gives 0.
  int updateTask(DbConnection* conn);
  // The same columns, only while the row's STATUS is still `expectedStatus`: 1 stored, -1 the status
  // moved on (or the row went) meanwhile, 0 failure.
  int updateTaskFromStatus(DbConnection* conn, int expectedStatus);
  // An operator's change (`modifier` at `time`): the same, only while the change counter is also
  // still `seq` (kNoChangeCheck: whatever it is), which it moves on. 1, -1 (the status moved on) or 0
  // as above, or kChangedMeanwhile (who and when in `mark`).
  int updateTaskChange(DbConnection* conn, int expectedStatus, int seq, const std::string& modifier, long long time,
                       qarv::modules::ChangeMark& mark);
  // The status poll's write: STATUS, RESULT and ENDTIME only, and only while the row's STATUS is
  // still `expectedStatus` (an operator's step in between wins). 1, -1 or 0 as above.
  int storeDerivedState(DbConnection* conn, int expectedStatus);
  // Deletes the task, its devices, its template and software links and its download copies.
  static int deleteForID(DbConnection* conn, int id);
  static int deleteForName(DbConnection* conn, std::string name);
  // Status and result of this task (its ID and stored STATUS) from its device rows; 0 when the
  // rows cannot be read (outputs untouched).
  int queryDeviceDeployStatus(DbConnection* conn, int& status, int& result);
  // Sets a device's FINISH_STATUS in one task with the CPE's fault (0 and "": none) and, for work of
  // several RPCs that failed, how many of them succeeded of how many; a connection-request mark is
  // cleared with it.
  static int updateDeviceDeployStatus(DbConnection* conn, int taskId, int deviceId, int finishStatus,
                                      int faultCode = 0, const std::string& faultString = {}, int linesApplied = 0,
                                      int lineCount = 0);
  // Marks a device that could not be woken: its row stays pending (the task is not finished) and
  // waits for the device's next Inform, which the task's device list says. Only pending rows are marked.
  static int markDeviceWakeFailed(DbConnection* conn, int taskId, int deviceId);
  // A finished task (device rows, none pending or waiting) gets every row pending again: 1 done; -1 the task
  // is not finished (nothing changed); 0 failure.
  static int restartFinishedDevices(DbConnection* conn, int taskId);
  // One pending row per id, in order, each committed; 0 at the first failure (earlier rows stay).
  int addDeployDevices(DbConnection* conn, int& taskId, std::vector<int>& deviceIds);
  static int queryDeployDevicesForID(DbConnection* conn, int taskId, std::vector<DeployTaskDeviceData>& devices);
  static int deleteDeployDevices(DbConnection* conn, int taskId);
  int addDeployDeviceCfg(DbConnection* conn, int& taskId, int& templateId);
  // Whether a task that is not finished (a device row still pending, or failed only for want of a
  // connection request) uses the template or the software image: 1 yes, 0 no, -1 the query failed.
  static int isTemplateInUse(DbConnection* conn, int templateId);
  static int isSoftwareInUse(DbConnection* conn, int softwareId);
  // Links the image to the task and gives the task its own download copy of it.
  static int addTaskSoftware(DbConnection* conn, int taskId, int softwareId);
  // 1 when the query ran; softwareId is 0 when the task has no image.
  int querySoftIdForTaskID(DbConnection* conn, int taskId, int& softwareId);
  // Replaces the task's image link and its download copy; other tasks' copies are never touched.
  int updateTaskSoftware(DbConnection* conn, int taskId, int softwareId);
};
