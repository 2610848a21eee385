#pragma once
// Backup tasks: one row of t_backup_task per task, its devices in t_backup_devices and the operators
// whose clients receive its files in t_backup_operator. Every operation takes the caller's database
// connection (null: 0, nothing done) and returns 1 success, 0 failure, or -1 where noted.

#include <string>
#include <vector>

#include "platform/datavault/datavault.h"
#include "server/modules/common/change_mark.h"
#include "server/modules/provision/deploy_task_store.h"

// Outcome codes of a task's devices (not RESULT values; the backup poll maps them).
enum BackupOutcome {
  kBackupNoOutcome = 0,
  kBackupPartly = 1,
  kBackupAllFailed = 2,
  kBackupAllDone = 3,
  kBackupUnwritten = 4  // a device's outcome could not be written (RESULT 3)
};

struct DerivedBackupState {
  int status = 0;
  int outcome = kBackupNoOutcome;
};
// A task's status and outcome code from its device rows. A suspended task (stored STATUS 2 or 3) keeps
// its stored status.
DerivedBackupState deriveBackupTaskState(const FinishCounts& counts, int storedStatus);

class TBackupDeviceTask {
 public:
  int ID = 0;
  std::string NAME;
  int TYPE = 0;  // 0 configuration file, 1 log file
  int CREATETIME = 0;
  int DISPATCHWAY = 0;
  int DISPATCHTIME = 0;
  std::string CREATOR;
  int STATUS = 0;
  std::string BACKUPDIR;  // folder on the operator's computer, "|" between its pieces
  int STARTTIME = 0;
  int ENDTIME = 0;
  std::string DESCRIPTION;
  int RESULT = 0;
  // The change counter (change_mark.h): moved on by an operator's change of the task.
  int MODIFYSEQ = 0;
  // Not a column: the operators whose clients receive the task's files (t_backup_operator), ", " between.
  std::string RECEIVERS;

  // 1 no task has that NAME, -1 one has, 0 the query failed.
  int isDeviceTaskExist(DbConnection* conn, const std::string& name);
  // 1 stored (ID set), -1 the NAME exists, 0 failure.
  // Unfinished: until finishCreation (task_creation.h).
  int addBackupDeviceTask(DbConnection* conn, bool unfinished = false);
  // Columns 2 to 13 of the row ID; 1 also when no row has that id.
  int updateBackupDeviceTask(DbConnection* conn);
  // An operator's change of the row ID: every column but STATUS, STARTTIME, ENDTIME and RESULT, which
  // only the task's devices move on; not compared with the change counter, which it moves on. 0 when
  // no row has that id.
  int changeBackupDeviceTask(DbConnection* conn);
  // The same as the change of operator `modifier` at `time`, only while the row's change counter is
  // still `seq` (kNoChangeCheck: whatever it is), which it moves on: 1, kChangedMeanwhile (who and
  // when in `mark`) when another change came first, 0 failure.
  int changeBackupDeviceTask(DbConnection* conn, int seq, const std::string& modifier, long long time,
                             qarv::modules::ChangeMark& mark);
  // The status poll's write: STATUS and RESULT only, while the row's STATUS is still
  // `expectedStatus`; 1, -1 (it moved on) or 0 failure.
  int storeDerivedState(DbConnection* conn, int expectedStatus);
  // 1 when the query ran (record filled when a row matched, else unchanged).
  int queryBackupDeviceTaskForID(DbConnection* conn, int id);
  int queryBackupDeviceTaskForName(DbConnection* conn);
  static int queryAllBackupDeviceTask(DbConnection* conn, std::vector<TBackupDeviceTask>& tasks);
  // The tasks that a client's filter text selects (see backup_task_filter.h); 0 without a query for
  // any other text.
  static int queryBackupDeviceTask(DbConnection* conn, const std::string& filter, std::vector<TBackupDeviceTask>& tasks);
  // The task row, then its device and operator rows.
  static int deleteForID(DbConnection* conn, int id);
  // The last request that makes the task (its devices) is done (task_creation.h): 1; 0 failure, or the
  // task is not there (swept or deleted meanwhile), what was stored for it since removed.
  static int finishCreation(DbConnection* conn, int id);
  // Deletes the tasks left unfinished for their time at `now` (task_creation.h): how many; -1 on failure.
  static int removeUnfinished(DbConnection* conn, provision::CreationClock now = provision::creationClockNow());
  static int deleteAll(DbConnection* conn);
  // Status and outcome code of this task (its ID and stored STATUS); 0 when the rows cannot be read.
  int queryDeviceBackupStatus(DbConnection* conn, int& status, int& outcome);
  // As TDeployTask::updateDeviceDeployStatus.
  static int updateDeviceBackupStatus(DbConnection* conn, int taskId, int deviceId, int finishStatus,
                                      int faultCode = 0, const std::string& faultString = {}, int linesApplied = 0,
                                      int lineCount = 0);
  // As TDeployTask::markDeviceWakeFailed.
  static int markDeviceWakeFailed(DbConnection* conn, int taskId, int deviceId);
};

class TBackupDevices {
 public:
  int BACKUP_TASK_ID = 0;
  int DEVICE_ID = 0;
  int FINISH_STATUS = 0;

  // One pending row per id, then `login` as the task's receiver when it has none yet; 0 at the first
  // failure (earlier rows stay).
  static int addBackupTaskDevices(DbConnection* conn, const std::string& login, int& taskId, std::vector<int>& deviceIds);
  // The device rows only: a task whose devices are rewritten keeps its receivers.
  static int deleteBackupTaskDevices(DbConnection* conn, int taskId);
  // `login` becomes the task's only receiver (its folder was chosen on that operator's computer).
  static int replaceBackupReceiver(DbConnection* conn, int taskId, const std::string& login);
  // The folders of the tasks whose files go to `login` (its client takes pushes into these alone), each
  // once; 1, 0 failure.
  static int queryReceiverFolders(DbConnection* conn, const std::string& login, std::vector<std::string>& folders);
  // Fills the tasks' RECEIVERS: 1, 0 failure (left empty).
  static int fillReceivers(DbConnection* conn, std::vector<TBackupDeviceTask>& tasks);
  static int queryBackupDevices(DbConnection* conn, int taskId, std::vector<TBackupDevices>& devices);
};
