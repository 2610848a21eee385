// Deploy and backup task stores on a real database, and the download copies of software tasks.
#include <ctime>
#include <functional>

#include "server/modules/provision/software_store.h"
#include "server/modules/provision/task_device_rows.h"
#include "server/modules/provision/template_store.h"
#include "server/modules/provision/resend_counts.h"
#include "server/modules/provision/tests/task_fixture.h"

namespace provtest {
namespace {

using TaskStoreTest = TaskTest;

TEST_F(TaskStoreTest, AddTaskRefusesDuplicateNameAndReadsBackAllColumns) {
  TDeployTask t;
  t.NAME = "Plan A";
  t.TYPE = 1;
  t.CREATETIME = 11;
  t.DISPATCHWAY = 1;
  t.DISPATCHTIME = 30;
  t.CREATOR = "admin";
  t.STATUS = 0;
  t.STARTTIME = 12;
  t.ENDTIME = 13;
  t.DESCRIPTION = "first";
  t.RESULT = 2;
  ASSERT_EQ(t.addTask(conn_), 1);
  EXPECT_GT(t.ID, 0);
  TDeployTask again = t;
  again.ID = 0;
  EXPECT_EQ(again.addTask(conn_), -1);
  EXPECT_EQ(again.ID, 0);
  EXPECT_EQ(db_->rowCount("SELECT ID FROM t_deploy_task"), 1);

  TDeployTask read;
  ASSERT_EQ(read.queryTaskForID(conn_, t.ID), 1);
  EXPECT_EQ(std::tie(read.NAME, read.TYPE, read.CREATETIME, read.DISPATCHWAY, read.DISPATCHTIME, read.CREATOR,
                     read.STATUS, read.STARTTIME, read.ENDTIME, read.DESCRIPTION, read.RESULT),
            std::tie(t.NAME, t.TYPE, t.CREATETIME, t.DISPATCHWAY, t.DISPATCHTIME, t.CREATOR, t.STATUS, t.STARTTIME,
                     t.ENDTIME, t.DESCRIPTION, t.RESULT));
  EXPECT_EQ(TDeployTask().queryTaskForID(conn_, t.ID + 100), 0);
  std::vector<TDeployTask> all;
  EXPECT_EQ(TDeployTask::queryAllTask(nullptr, all), 0);
}

TEST_F(TaskStoreTest, SuspensionRuleOfUpdate) {
  struct Case {
    int stored;
    int requested;
    int expectResult;
    int expectStored;
  } cases[] = {{0, 2, 1, 3}, {1, 2, 1, 2}, {1, 3, 1, 3}, {3, 1, 1, 1}};
  int n = 0;
  for (const Case& c : cases) {
    const int id = addDeployTask("task" + std::to_string(n++), c.stored);
    TDeployTask u;
    u.ID = id;
    u.STATUS = c.requested;
    EXPECT_EQ(u.updateTask(conn_), c.expectResult);
    EXPECT_EQ(db_->scalar("SELECT STATUS FROM t_deploy_task WHERE ID = " + std::to_string(id)),
              std::to_string(c.expectStored));
  }
  TDeployTask missing;
  missing.ID = 999;
  missing.STATUS = 2;
  EXPECT_EQ(missing.updateTask(conn_), 0);
}

TEST_F(TaskStoreTest, WritesOnAStatusHoldOnlyWhileTheStatusIsUnchanged) {
  const int deploy = addDeployTask("held", 3);
  const int backup = addBackupTask("held", 0, "C:|b", 3);
  db_->exec("UPDATE t_deploy_task SET DESCRIPTION = 'kept' WHERE ID = " + std::to_string(deploy));
  TDeployTask d;
  d.ID = deploy;
  d.STATUS = 4;
  d.RESULT = 2;
  d.ENDTIME = 77;
  d.DESCRIPTION = "the poll's old copy";
  TBackupDeviceTask b;
  b.ID = backup;
  b.STATUS = 4;
  b.RESULT = 2;
  b.BACKUPDIR = "the poll's old copy";
  // Read as running, but an operator has hung the task up meanwhile: nothing is written.
  EXPECT_EQ(d.storeDerivedState(conn_, 1), -1);
  EXPECT_EQ(d.updateTaskFromStatus(conn_, 1), -1);
  EXPECT_EQ(b.storeDerivedState(conn_, 1), -1);
  EXPECT_EQ(db_->scalar("SELECT CONCAT_WS(' ', STATUS, RESULT, ENDTIME, DESCRIPTION) FROM t_deploy_task"), "3 0 0 kept");
  EXPECT_EQ(db_->scalar("SELECT CONCAT_WS(' ', STATUS, RESULT, BACKUPDIR) FROM t_backup_task"), "3 0 C:|b");
  // On the status it was read with, the poll writes the state and nothing else.
  EXPECT_EQ(d.storeDerivedState(conn_, 3), 1);
  EXPECT_EQ(b.storeDerivedState(conn_, 3), 1);
  EXPECT_EQ(db_->scalar("SELECT CONCAT_WS(' ', STATUS, RESULT, ENDTIME, DESCRIPTION) FROM t_deploy_task"), "4 2 77 kept");
  EXPECT_EQ(db_->scalar("SELECT CONCAT_WS(' ', STATUS, RESULT, BACKUPDIR) FROM t_backup_task"), "4 2 C:|b");
  // The same values again still match the row.
  EXPECT_EQ(d.storeDerivedState(conn_, 4), 1);
  EXPECT_EQ(TDeployTask().storeDerivedState(nullptr, 0), 0);
}

// The endpoint marks a task started when it gives a device its work: the status and the start, and
// nothing over a suspension an operator made meanwhile, nor over what the poll or an operator wrote.
TEST_F(TaskStoreTest, MarkingATaskStartedWritesItsStartAndUndoesNoSuspension) {
  struct Case {
    int stored;
    int startBefore;
    bool keepFirstStart;
    int expect;
    const char* row;  // STATUS STARTTIME RESULT DESCRIPTION after
  } cases[] = {
      {0, 0, true, 1, "1 500 1 kept"},   {0, 40, true, 1, "1 40 1 kept"},  {0, 40, false, 1, "1 500 1 kept"},
      {2, 40, true, -1, "2 40 1 kept"},  {3, 40, false, -1, "3 40 1 kept"}, {4, 40, true, 1, "1 40 1 kept"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(n);
    const int id = addDeployTask("started" + std::to_string(n++), c.stored);
    db_->exec("UPDATE t_deploy_task SET STARTTIME = " + std::to_string(c.startBefore) +
              ", RESULT = 1, DESCRIPTION = 'kept' WHERE ID = " + std::to_string(id));
    EXPECT_EQ(markTaskStarted(conn_, "t_deploy_task", id, 500, c.keepFirstStart), c.expect);
    EXPECT_EQ(db_->scalar("SELECT CONCAT_WS(' ', STATUS, STARTTIME, RESULT, DESCRIPTION) FROM t_deploy_task WHERE ID = " +
                          std::to_string(id)),
              c.row);
  }
  EXPECT_EQ(markTaskStarted(conn_, "t_deploy_task", 999, 500, true), -1);
  EXPECT_EQ(markTaskStarted(nullptr, "t_deploy_task", 1, 500, true), 0);
}

TEST_F(TaskStoreTest, DeviceRowsDriveStatusAndWakeMarksOnlyPendingRows) {
  int id = addDeployTask("rows");
  std::vector<int> devices{7, 8, 9};
  TDeployTask any;
  ASSERT_EQ(any.addDeployDevices(conn_, id, devices), 1);
  std::vector<int> none;
  EXPECT_EQ(any.addDeployDevices(conn_, id, none), 1);
  EXPECT_EQ(db_->rowCount("SELECT * FROM t_deploy_devices WHERE FINISH_STATUS = -1"), 3);

  ASSERT_EQ(TDeployTask::updateDeviceDeployStatus(conn_, id, 7, 3), 1);
  EXPECT_EQ(TDeployTask::markDeviceWakeFailed(conn_, id, 7), 1);  // finished: stays finished
  EXPECT_EQ(TDeployTask::markDeviceWakeFailed(conn_, id, 8), 1);
  EXPECT_EQ(finishAndWake("t_deploy_devices", "DEPLOY_TASK_ID", id, 7), "3 0");
  // Not woken is not failed: the row stays pending, marked as waiting for the device's next Inform.
  EXPECT_EQ(finishAndWake("t_deploy_devices", "DEPLOY_TASK_ID", id, 8), "-1 1");

  TDeployTask task;
  task.queryTaskForID(conn_, id);
  int status = -9, result = -9;
  ASSERT_EQ(task.queryDeviceDeployStatus(conn_, status, result), 1);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(result, 1);

  // A device that answered in a session after all clears the mark with its outcome.
  ASSERT_EQ(TDeployTask::updateDeviceDeployStatus(conn_, id, 8, 3), 1);
  EXPECT_EQ(db_->scalar("SELECT WAKE_FAILED FROM t_deploy_devices WHERE DEVICE_ID = 8"), "0");

  std::vector<DeployTaskDeviceData> rows;
  ASSERT_EQ(TDeployTask::queryDeployDevicesForID(conn_, id, rows), 1);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].taskId, id);
  EXPECT_EQ(rows[2].deviceId, 9);
  EXPECT_EQ(rows[2].finishStatus, -1);
}

// A failed row keeps the CPE's fault (its text cut to the column, bytes that are no UTF-8 shown as
// '?'); a later outcome or a restart of the task clears it.
// A row ended because its device was deleted keeps its end when the task runs again: nothing would
// ever serve it, and the task could not finish.
TEST_F(TaskStoreTest, ARowOfADeletedDeviceStaysEndedWhenTheTaskRunsAgain) {
  int id = addDeployTask("deleted under it");
  std::vector<int> devices{7, 8};
  ASSERT_EQ(TDeployTask().addDeployDevices(conn_, id, devices), 1);
  ASSERT_EQ(TDeployTask::updateDeviceDeployStatus(conn_, id, 7, 3, 0, ""), 1);
  ASSERT_EQ(TDeployTask::updateDeviceDeployStatus(conn_, id, 8, 2, 0, "the device was deleted"), 1);
  EXPECT_EQ(TDeployTask::restartFinishedDevices(conn_, id), 1);
  EXPECT_EQ(db_->scalar("SELECT GROUP_CONCAT(CONCAT_WS('|', DEVICE_ID, FINISH_STATUS, FAULTSTRING) ORDER BY DEVICE_ID) "
                        "FROM t_deploy_devices"),
            "7|-1|,8|2|the device was deleted");
}

TEST_F(TaskStoreTest, AFailedRowKeepsTheCpesFaultUntilItsNextOutcome) {
  int id = addDeployTask("faults");
  std::vector<int> devices{7, 8};
  ASSERT_EQ(TDeployTask().addDeployDevices(conn_, id, devices), 1);
  const std::string longText = std::string(300, 'x');
  struct Case {
    int device;
    int finish;
    int code;
    std::string text;
    std::string stored;  // FINISH_STATUS|FAULTCODE|FAULTSTRING
  };
  const Case cases[] = {
      {7, 2, 9010, "no room", "2|9010|no room"},
      {8, 2, 9016, longText, "2|9016|" + std::string(256, 'x')},
      {8, 2, 9002, "bad \xff byte", "2|9002|bad ? byte"},
      {7, 3, 0, "", "3|0|"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(TDeployTask::updateDeviceDeployStatus(conn_, id, c.device, c.finish, c.code, c.text), 1);
    EXPECT_EQ(db_->scalar("SELECT CONCAT_WS('|', FINISH_STATUS, FAULTCODE, FAULTSTRING) FROM t_deploy_devices WHERE "
                          "DEVICE_ID = " + std::to_string(c.device)),
              c.stored);
  }
  std::vector<DeployTaskDeviceData> rows;
  ASSERT_EQ(TDeployTask::queryDeployDevicesForID(conn_, id, rows), 1);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].faultCode, 9002);
  EXPECT_EQ(rows[1].faultString, "bad ? byte");
  // Run again: the rows start afresh.
  EXPECT_EQ(TDeployTask::restartFinishedDevices(conn_, id), 1);
  EXPECT_EQ(db_->scalar("SELECT GROUP_CONCAT(CONCAT_WS('|', FINISH_STATUS, FAULTCODE, FAULTSTRING)) FROM "
                        "t_deploy_devices"),
            "-1|0|,-1|0|");
  // The backup rows take the fault alike.
  std::vector<int> one{9};
  ASSERT_EQ(TBackupDevices::addBackupTaskDevices(conn_, "admin", id, one), 1);
  ASSERT_EQ(TBackupDeviceTask::updateDeviceBackupStatus(conn_, id, 9, 2, 9011, "upload refused"), 1);
  EXPECT_EQ(db_->scalar("SELECT CONCAT_WS('|', FINISH_STATUS, FAULTCODE, FAULTSTRING) FROM t_backup_devices"),
            "2|9011|upload refused");
}

// A device that could not be woken waits for its next Inform: the clients read its row as waiting, and
// the task is not finished while it waits. Its outcome in a later session ends the wait; a failed row
// keeps its own fault. Rows stored before waiting rows stayed pending (failed with the mark) read alike.
TEST_F(TaskStoreTest, AnUnwokenDeviceWaitsAndHoldsItsTaskUntilItsOutcome) {
  int id = addDeployTask("unwoken");
  std::vector<int> devices{7, 8, 9};
  ASSERT_EQ(TDeployTask().addDeployDevices(conn_, id, devices), 1);
  ASSERT_EQ(TDeployTask::updateDeviceDeployStatus(conn_, id, 7, 2, 9002, "internal"), 1);
  ASSERT_EQ(TDeployTask::updateDeviceDeployStatus(conn_, id, 9, 3), 1);
  for (int device : devices) ASSERT_EQ(TDeployTask::markDeviceWakeFailed(conn_, id, device), 1);
  auto clientStates = [&] {
    std::vector<DeployTaskDeviceData> rows;
    EXPECT_EQ(TDeployTask::queryDeployDevicesForID(conn_, id, rows), 1);
    std::string s;
    for (const DeployTaskDeviceData& r : rows)
      s += (s.empty() ? "" : ",") + std::to_string(r.stateForClients()) + "|" + std::to_string(r.faultCode) + "|" +
           r.faultString;
    return s;
  };
  auto derived = [&] {
    TDeployTask task;
    task.queryTaskForID(conn_, id);
    int status = -9, result = -9;
    EXPECT_EQ(task.queryDeviceDeployStatus(conn_, status, result), 1);
    return std::to_string(status) + "/" + std::to_string(result);
  };
  EXPECT_EQ(clientStates(), "2|9002|internal,1|0|,3|0|");
  EXPECT_EQ(derived(), "1/1") << "running while a device waits";
  // A row of an older installation: failed, with the mark.
  db_->exec("UPDATE t_deploy_devices SET FINISH_STATUS = 2 WHERE DEVICE_ID = 8");
  EXPECT_EQ(clientStates(), "2|9002|internal,1|0|,3|0|");
  EXPECT_EQ(derived(), "1/1");
  EXPECT_EQ(TDeployTask::restartFinishedDevices(conn_, id), -1) << "a waiting device's task is not finished";

  ASSERT_EQ(TDeployTask::updateDeviceDeployStatus(conn_, id, 8, 3), 1);
  EXPECT_EQ(db_->scalar("SELECT CONCAT_WS('|', FINISH_STATUS, WAKE_FAILED, FAULTCODE, FAULTSTRING) FROM "
                        "t_deploy_devices WHERE DEVICE_ID = 8"),
            "3|0|0|");
  EXPECT_EQ(clientStates(), "2|9002|internal,3|0|,3|0|");
  EXPECT_EQ(derived(), "4/1");
  // The backup rows alike.
  std::vector<int> one{9};
  ASSERT_EQ(TBackupDevices::addBackupTaskDevices(conn_, "admin", id, one), 1);
  ASSERT_EQ(TBackupDeviceTask::markDeviceWakeFailed(conn_, id, 9), 1);
  EXPECT_EQ(finishAndWake("t_backup_devices", "BACKUP_TASK_ID", id, 9), "-1 1");
  TBackupDeviceTask backup;
  backup.ID = id;
  int status = -9, outcome = -9;
  ASSERT_EQ(backup.queryDeviceBackupStatus(conn_, status, outcome), 1);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(outcome, kBackupNoOutcome);
}

// A failed device whose work went as several lines keeps how many it took; a later outcome or a
// restart clears the count.
TEST_F(TaskStoreTest, AFailedRowKeepsItsAppliedLinesUntilItsNextOutcome) {
  int id = addDeployTask("lines");
  std::vector<int> devices{7};
  ASSERT_EQ(TDeployTask().addDeployDevices(conn_, id, devices), 1);
  ASSERT_EQ(TDeployTask::updateDeviceDeployStatus(conn_, id, 7, 2, 9003, "Invalid arguments", 1, 4), 1);
  std::vector<DeployTaskDeviceData> rows;
  ASSERT_EQ(TDeployTask::queryDeployDevicesForID(conn_, id, rows), 1);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].linesApplied, 1);
  EXPECT_EQ(rows[0].lineCount, 4);
  EXPECT_EQ(TDeployTask::restartFinishedDevices(conn_, id), 1);
  EXPECT_EQ(db_->scalar("SELECT CONCAT_WS('|', FINISH_STATUS, LINESAPPLIED, LINECOUNT) FROM t_deploy_devices"), "-1|0|0");
  ASSERT_EQ(TDeployTask::updateDeviceDeployStatus(conn_, id, 7, 2, 9003, "Invalid arguments", 0, 2), 1);
  ASSERT_EQ(TDeployTask::updateDeviceDeployStatus(conn_, id, 7, 3), 1);
  EXPECT_EQ(db_->scalar("SELECT CONCAT_WS('|', FINISH_STATUS, LINESAPPLIED, LINECOUNT) FROM t_deploy_devices"), "3|0|0");
}

// Every row of a task-device table, in the order stored, and each device's queued-work marker.
std::vector<std::string> storedRows(MYSQL* db, const std::string& select) {
  std::vector<std::string> rows;
  EXPECT_EQ(mysql_query(db, select.c_str()), 0) << mysql_error(db);
  MYSQL_RES* r = mysql_store_result(db);
  if (!r) return rows;
  const unsigned columns = mysql_num_fields(r);
  while (MYSQL_ROW row = mysql_fetch_row(r)) {
    std::string line;
    for (unsigned c = 0; c < columns; ++c) line += std::string(c ? " " : "") + (row[c] ? row[c] : "NULL");
    rows.push_back(line);
  }
  mysql_free_result(r);
  return rows;
}

TEST_F(TaskStoreTest, ALargeTaskQueuesTheRowsOfARowAtATime) {
  // 10,000 devices, asked in a shuffled order with an id given twice and one of no device.
  db_->exec("INSERT INTO t_device (NAME, OUI, SERIALNUMBER) SELECT 'dev', 'A1B2C3', CONCAT('Q', seq) FROM seq_1_to_10000");
  const int first = std::stoi(db_->scalar("SELECT MIN(ID) FROM t_device"));
  std::vector<int> ids;
  for (int i = 0; i < 10000; ++i) ids.push_back(first + (i * 7919) % 10000);
  ids.push_back(first + 17);
  ids.push_back(first + 20000);
  for (const provision::TaskDeviceTable& table : {provision::kDeployDeviceRows, provision::kBackupDeviceRows}) {
    const std::string name = table.table;
    const int task = name == "t_deploy_devices" ? addDeployTask("large") : addBackupTask("large", 0, "C:|b");
    db_->exec("UPDATE t_device SET WORKSEQ = 0, IDLESEQ = 0");
    ASSERT_EQ(provision::addPendingDeviceRows(conn_, table, task, ids), 1) << name;
    std::vector<std::string> expected;
    for (int id : ids) expected.push_back(std::to_string(task) + " " + std::to_string(id) + " -1 0");
    // A table without a primary key is read in the order its rows were inserted.
    EXPECT_EQ(storedRows(db_->connection(), "SELECT " + std::string(table.taskColumn) +
                                                ", DEVICE_ID, FINISH_STATUS, WAKE_FAILED FROM " + name),
              expected)
        << name;
    // Each row moved its device's marker once, as a row and a commit each did.
    EXPECT_EQ(db_->scalar("SELECT SUM(WORKSEQ) FROM t_device"), "10001") << name;
    EXPECT_EQ(db_->scalar("SELECT WORKSEQ FROM t_device WHERE ID = " + std::to_string(first + 17)), "2") << name;
    EXPECT_EQ(db_->rowCount("SELECT ID FROM t_device WHERE WORKSEQ = 0"), 0) << name;
  }
  // Nothing to queue runs nothing.
  EXPECT_EQ(provision::addPendingDeviceRows(conn_, provision::kDeployDeviceRows, 1, {}), 1);
  EXPECT_EQ(provision::addPendingDeviceRows(nullptr, provision::kDeployDeviceRows, 1, ids), 0);
}

TEST_F(TaskStoreTest, SoftwareCopiesBelongToOneTask) {
  TSoftwareLibrary a, b;
  a.name = "fw-a.bin";
  b.name = "fw-b.bin";
  ASSERT_EQ(a.addSoftware(conn_), 1);
  ASSERT_EQ(b.addSoftware(conn_), 1);
  writeFile(softwareFile("fw-a.bin"), "image A");
  writeFile(softwareFile("fw-b.bin"), "image B");
  const int t1 = addDeployTask("soft 1"), t2 = addDeployTask("soft 2");
  ASSERT_EQ(TDeployTask::addTaskSoftware(conn_, t1, a.id), 1);
  ASSERT_EQ(TDeployTask::addTaskSoftware(conn_, t2, a.id), 1);
  const std::string c1 = downloadFile("tasks/task" + std::to_string(t1) + "-fw-a.bin");
  const std::string c2 = downloadFile("tasks/task" + std::to_string(t2) + "-fw-a.bin");
  EXPECT_EQ(readFile(c1), "image A");
  EXPECT_EQ(readFile(c2), "image A");

  // Replacing task 1's image leaves task 2's copy of the old image alone.
  TDeployTask any;
  ASSERT_EQ(any.updateTaskSoftware(conn_, t1, b.id), 1);
  EXPECT_FALSE(exists(c1));
  EXPECT_EQ(readFile(downloadFile("tasks/task" + std::to_string(t1) + "-fw-b.bin")), "image B");
  EXPECT_EQ(readFile(c2), "image A");
  int soft = 0;
  ASSERT_EQ(any.querySoftIdForTaskID(conn_, t1, soft), 1);
  EXPECT_EQ(soft, b.id);

  // Deleting task 2 takes its rows and its own copy only.
  ASSERT_EQ(TDeployTask::deleteForID(conn_, t2), 1);
  EXPECT_FALSE(exists(c2));
  EXPECT_TRUE(exists(downloadFile("tasks/task" + std::to_string(t1) + "-fw-b.bin")));
  EXPECT_EQ(db_->rowCount("SELECT * FROM t_deploy_device_software WHERE DEPLOY_TASK_ID = " + std::to_string(t2)), 0);
  EXPECT_EQ(db_->rowCount("SELECT * FROM t_deploy_task WHERE ID = " + std::to_string(t2)), 0);
}

TEST_F(TaskStoreTest, DeleteForIdClearsAllFourTables) {
  const int id = addDeployTask("gone");
  std::vector<int> devices{1, 2};
  int tid = id, tpl = 5;
  TDeployTask any;
  ASSERT_EQ(any.addDeployDevices(conn_, tid, devices), 1);
  ASSERT_EQ(any.addDeployDeviceCfg(conn_, tid, tpl), 1);
  ASSERT_EQ(TDeployTask::addTaskSoftware(conn_, id, 77), 1);  // no such image: link only
  ASSERT_EQ(TDeployTask::deleteForName(conn_, "gone"), 1);
  for (const char* table : {"t_deploy_devices", "t_deploy_device_config", "t_deploy_device_software"})
    EXPECT_EQ(db_->rowCount(std::string("SELECT * FROM ") + table), 0) << table;
  EXPECT_EQ(TDeployTask::deleteForName(conn_, "gone"), 0);
}

TEST_F(TaskStoreTest, BackupTasksAndTheirDevices) {
  TBackupDeviceTask t;
  t.NAME = "nightly";
  t.TYPE = 1;
  t.BACKUPDIR = "C:|bk";
  t.ENDTIME = 55;
  ASSERT_EQ(t.addBackupDeviceTask(conn_), 1);
  TBackupDeviceTask dup;
  dup.NAME = "nightly";
  EXPECT_EQ(dup.addBackupDeviceTask(conn_), -1);
  EXPECT_EQ(dup.ID, 0);

  TBackupDeviceTask read;
  read.NAME = "unchanged";
  EXPECT_EQ(read.queryBackupDeviceTaskForID(conn_, t.ID + 50), 1);
  EXPECT_EQ(read.NAME, "unchanged");
  ASSERT_EQ(read.queryBackupDeviceTaskForID(conn_, t.ID), 1);
  EXPECT_EQ(read.BACKUPDIR, "C:|bk");
  EXPECT_EQ(read.ENDTIME, 55);

  std::vector<int> none;
  int id = t.ID;
  ASSERT_EQ(TBackupDevices::addBackupTaskDevices(conn_, "op1", id, none), 1);
  EXPECT_EQ(db_->rowCount("SELECT * FROM t_backup_operator"), 1);
  std::vector<int> devices{4, 5};
  ASSERT_EQ(TBackupDevices::addBackupTaskDevices(conn_, "op1", id, devices), 1);
  EXPECT_EQ(TBackupDeviceTask::updateDeviceBackupStatus(conn_, id, 99, 3), 1);
  ASSERT_EQ(TBackupDeviceTask::updateDeviceBackupStatus(conn_, id, 4, 3), 1);
  int status = -9, outcome = -9;
  ASSERT_EQ(read.queryDeviceBackupStatus(conn_, status, outcome), 1);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(outcome, kBackupPartly);

  ASSERT_EQ(TBackupDeviceTask::deleteForID(conn_, id), 1);
  EXPECT_EQ(db_->rowCount("SELECT * FROM t_backup_devices"), 0);
  EXPECT_EQ(db_->rowCount("SELECT * FROM t_backup_operator"), 0);
  EXPECT_EQ(TBackupDeviceTask::deleteForID(conn_, id), 1);
}

TEST_F(TaskStoreTest, FilterTextSelectsByBoundNameAndType) {
  addBackupTask("O'Brien", 0);
  addBackupTask("a\\b", 1);
  addBackupTask("plain", 0);
  addBackupTask("plain2", 1);
  struct Case {
    std::string filter;
    std::vector<std::string> names;
    int result;
  } cases[] = {
      {"NAME='O''Brien' AND TYPE=0", {"O'Brien"}, 1},
      {"NAME='a\\\\b' AND TYPE=1", {"a\\b"}, 1},
      {"NAME='O''Brien' AND TYPE=1", {}, 1},
      {"TYPE=0", {"O'Brien", "plain"}, 1},
      {"name=plain and type=0", {"plain"}, 1},
      {"NAME='x'' OR ''1''=''1' AND TYPE=0", {}, 1},
      {"TYPE=0 OR 1=1", {}, 0},
      {"", {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    std::vector<TBackupDeviceTask> tasks;
    EXPECT_EQ(TBackupDeviceTask::queryBackupDeviceTask(conn_, c.filter, tasks), c.result);
    std::vector<std::string> names;
    for (const auto& t : tasks) names.push_back(t.NAME);
    EXPECT_EQ(names, c.names);
  }
}

// The three ways a deploy task is added share one insert: a name is free unless a task that is made
// (or still young) holds it; a configuration task comes with its template link or not at all.
TEST_F(TaskStoreTest, ATaskIsAddedUnderAFreeNameAndAConfigTaskOnlyWithItsTemplate) {
  db_rollback(conn_);
  TProvisionTemplate kept, unlinkable, gone;
  kept.NAME = "Kept";
  unlinkable.NAME = "Unlinkable";
  gone.NAME = "Gone";
  for (TProvisionTemplate* t : {&kept, &unlinkable, &gone}) ASSERT_EQ(t->addProvisionTemplate(conn_), 1);
  ASSERT_EQ(TProvisionTemplate::deleteForID(conn_, gone.ID), 1);
  // A link that the database refuses.
  db_->exec("ALTER TABLE t_deploy_device_config ADD CONSTRAINT ck_test_unlinkable CHECK (DEVICE_TEMPALTE_ID <> " +
            std::to_string(unlinkable.ID) + ")");
  addDeployTask("Taken");
  db_->exec("INSERT INTO t_deploy_task (NAME, UNFINISHED) VALUES ('Stale', 1)");
  enum Way { kTask, kConfigTask, kWithTemplate };
  struct Case {
    const char* name;
    Way way;
    int templateId;
    std::string templateName;
    int result;
  } cases[] = {
      {"Free", kTask, 0, "", 1},
      {"Taken", kTask, 0, "", -1},
      {"Stale", kTask, 0, "", 1},
      {"Free config", kConfigTask, 0, "", 1},
      {"Taken", kConfigTask, 0, "", -1},
      {"Free linked", kWithTemplate, kept.ID, "Kept", 1},
      {"Taken", kWithTemplate, kept.ID, "Kept", -1},
      {"Of a gone template", kWithTemplate, gone.ID, "Gone", -2},
      {"Of another name", kWithTemplate, kept.ID, "Gone", -2},
      {"Taken", kWithTemplate, gone.ID, "Gone", -2},
      {"Unlinked", kWithTemplate, unlinkable.ID, "Unlinkable", -3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " way " + std::to_string(c.way));
    const long before = db_->rowCount("SELECT ID FROM t_deploy_task");
    TDeployTask t;
    t.NAME = c.name;
    const int result = c.way == kTask         ? t.addTask(conn_)
                       : c.way == kConfigTask ? TDeployTask().addConfigTask(conn_, t)
                                              : TDeployTask::addConfigTaskWithTemplate(conn_, t, c.templateId,
                                                                                      c.templateName);
    ASSERT_EQ(result, c.result);
    const std::string links = "SELECT DEVICE_TEMPALTE_ID FROM t_deploy_device_config WHERE DEPLOY_TASK_ID = ";
    if (result != 1) {
      EXPECT_EQ(t.ID, 0);
      EXPECT_EQ(db_->rowCount("SELECT ID FROM t_deploy_task"), before) << "nothing stored";
      continue;
    }
    const std::string row = " FROM t_deploy_task WHERE ID = " + std::to_string(t.ID);
    EXPECT_EQ(db_->scalar("SELECT NAME" + row), c.name);
    EXPECT_EQ(db_->scalar("SELECT UNFINISHED > 0" + row), c.way == kTask ? "0" : "1");
    EXPECT_EQ(db_->column(links + std::to_string(t.ID)),
              c.way == kWithTemplate ? std::vector<std::string>{std::to_string(c.templateId)}
                                     : std::vector<std::string>{});
  }
  EXPECT_EQ(db_->scalar("SELECT COUNT(*) FROM t_deploy_device_config"), "1");
}

// The clocks `seconds` on, as a sweep a while later sees them.
provision::CreationClock later(provision::CreationClock at, long long seconds) {
  return {at.wallSeconds + seconds, at.steadyMs + seconds * 1000};
}

// A task whose creation stopped half-way goes, with its devices, once its time is up; one whose last
// request came stays, as does one still young, and a task made in one request is made at once.
TEST_F(TaskStoreTest, AHalfMadeTaskGoesOnceItsTimeIsUp) {
  struct Kind {
    const char* name;
    std::function<int(const std::string& name, bool unfinished)> add;  // the new task's id
    int (*finish)(DbConnection*, int);
    int (*remove)(DbConnection*, provision::CreationClock);
    const char* tasks;
    const char* devices;
    const char* taskColumn;  // of the device rows
  } kinds[] = {
      {"deploy",
       [&](const std::string& name, bool unfinished) {
         TDeployTask t;
         t.NAME = name;
         EXPECT_EQ(t.addTask(conn_, unfinished), 1);
         std::vector<int> devices{7};
         EXPECT_EQ(TDeployTask().addDeployDevices(conn_, t.ID, devices), 1);
         return t.ID;
       },
       &TDeployTask::finishCreation, &TDeployTask::removeUnfinished, "t_deploy_task", "t_deploy_devices",
       "DEPLOY_TASK_ID"},
      {"backup",
       [&](const std::string& name, bool unfinished) {
         TBackupDeviceTask t;
         t.NAME = name;
         EXPECT_EQ(t.addBackupDeviceTask(conn_, unfinished), 1);
         std::vector<int> devices{7};
         EXPECT_EQ(TBackupDevices::addBackupTaskDevices(conn_, "admin", t.ID, devices), 1);
         return t.ID;
       },
       &TBackupDeviceTask::finishCreation, &TBackupDeviceTask::removeUnfinished, "t_backup_task", "t_backup_devices",
       "BACKUP_TASK_ID"},
  };
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.name);
    const int half = k.add("half", true);
    const int made = k.add("made", true);
    const int whole = k.add("whole", false);
    ASSERT_EQ(k.finish(conn_, made), 1);
    const provision::CreationClock now = provision::creationClockNow();
    EXPECT_EQ(k.remove(conn_, now), 0);  // still young
    EXPECT_EQ(k.remove(conn_, later(now, 121)), 1);
    auto rows = [&](const char* table, const char* column, int id) {
      return db_->rowCount(std::string("SELECT * FROM ") + table + " WHERE " + column + " = " + std::to_string(id));
    };
    for (int id : {half, made, whole}) {
      SCOPED_TRACE(id);
      const int kept = id == half ? 0 : 1;
      EXPECT_EQ(rows(k.tasks, "ID", id), kept);
      EXPECT_EQ(rows(k.devices, k.taskColumn, id), kept);
    }
  }
}

// The wall clock set forward or back between a task's creation requests: the half-made task keeps its
// whole time from the sweep that saw the step (or its stamp ahead of the clock), and goes once it is up.
TEST_F(TaskStoreTest, AHalfMadeTaskKeepsItsTimeAcrossAStepOfTheWallClock) {
  struct Case {
    const char* name;
    long long step;    // seconds the wall clock is set by
    long long stamp;   // seconds the task's stamp lies ahead of the clock before the sweeps (0 none)
  } cases[] = {
      {"two minutes forward", 130, 0},
      {"a day forward", 86400, 0},
      {"a day back", -90000, 0},
      {"stamped ahead of the clock, as after a step back while no sweep looked", 0, 90000},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TBackupDeviceTask t;
    t.NAME = "stepped-" + std::to_string(++n);
    ASSERT_EQ(t.addBackupDeviceTask(conn_, true), 1);
    if (c.stamp)
      db_->exec("UPDATE t_backup_task SET UNFINISHED = UNFINISHED + " + std::to_string(c.stamp) + " WHERE ID = " +
                std::to_string(t.ID));
    db_rollback(conn_);
    const provision::CreationClock created = provision::creationClockNow();
    ASSERT_EQ(TBackupDeviceTask::removeUnfinished(conn_, created), 0);
    // The step: the wall clock moves by `step` while a second passes.
    provision::CreationClock stepped{created.wallSeconds + c.step + 1, created.steadyMs + 1000};
    EXPECT_EQ(TBackupDeviceTask::removeUnfinished(conn_, stepped), 0);
    EXPECT_EQ(TBackupDeviceTask::removeUnfinished(conn_, later(stepped, 110)), 0) << "its time is not up yet";
    EXPECT_EQ(db_->rowCount("SELECT ID FROM t_backup_task WHERE ID = " + std::to_string(t.ID)), 1);
    EXPECT_EQ(TBackupDeviceTask::removeUnfinished(conn_, later(stepped, 121)), 1) << "its time is up";
    EXPECT_EQ(db_->rowCount("SELECT ID FROM t_backup_task WHERE ID = " + std::to_string(t.ID)), 0);
    // The next case's sweeps go by the clocks as they are.
    TBackupDeviceTask::removeUnfinished(conn_);
  }
}

// The last creation request of a task swept meanwhile (or deleted) is a failure, and leaves no device
// rows of no task; one of a task made or still unfinished succeeds.
TEST_F(TaskStoreTest, TheLastCreationRequestOfATaskNoLongerThereFailsAndStoresNothing) {
  struct Kind {
    const char* name;
    std::function<int()> add;  // an unfinished task's id
    std::function<int(int id, std::vector<int>& devices)> addDevices;
    int (*finish)(DbConnection*, int);
    int (*remove)(DbConnection*, int);
    const char* devices;
    const char* taskColumn;
  } kinds[] = {
      {"deploy",
       [&] {
         TDeployTask t;
         t.NAME = "gone-deploy";
         EXPECT_EQ(t.addTask(conn_, true), 1);
         return t.ID;
       },
       [&](int id, std::vector<int>& devices) { return TDeployTask().addDeployDevices(conn_, id, devices); },
       &TDeployTask::finishCreation, &TDeployTask::deleteForID, "t_deploy_devices", "DEPLOY_TASK_ID"},
      {"backup",
       [&] {
         TBackupDeviceTask t;
         t.NAME = "gone-backup";
         EXPECT_EQ(t.addBackupDeviceTask(conn_, true), 1);
         return t.ID;
       },
       [&](int id, std::vector<int>& devices) {
         return TBackupDevices::addBackupTaskDevices(conn_, "admin", id, devices);
       },
       &TBackupDeviceTask::finishCreation, &TBackupDeviceTask::deleteForID, "t_backup_devices", "BACKUP_TASK_ID"},
  };
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.name);
    const int gone = k.add();
    ASSERT_EQ(k.remove(conn_, gone), 1);  // swept while its devices were on their way
    std::vector<int> devices{7, 8};
    EXPECT_EQ(k.addDevices(gone, devices), 1);
    EXPECT_EQ(k.finish(conn_, gone), 0);
    EXPECT_EQ(db_->rowCount(std::string("SELECT * FROM ") + k.devices + " WHERE " + k.taskColumn + " = " +
                            std::to_string(gone)),
              0);
    EXPECT_EQ(db_->rowCount("SELECT * FROM t_backup_operator WHERE BACKUP_TASK_ID = " + std::to_string(gone)), 0);
    const int kept = k.add();
    EXPECT_EQ(k.addDevices(kept, devices), 1);
    EXPECT_EQ(k.finish(conn_, kept), 1);
    EXPECT_EQ(k.finish(conn_, kept), 1) << "made before";
  }
}

// The endpoint's counts of cut sends stay while their work is there and go once it was deleted.
TEST_F(TaskStoreTest, SendCountsOfWorkDeletedSinceAreForgotten) {
  const int device = addDevice("00AABB", "SENDS1"), other = addDevice("00AABB", "SENDS2");
  const std::string d = std::to_string(device);
  db_->exec("INSERT INTO t_deploy_devices (DEPLOY_TASK_ID, DEVICE_ID, FINISH_STATUS) VALUES (12, " + d + ", -1)");
  db_->exec("INSERT INTO t_backup_devices (BACKUP_TASK_ID, DEVICE_ID, FINISH_STATUS) VALUES (13, " + d + ", -1)");
  db_->exec("INSERT INTO t_rpc_operator (ID, DEVICEID, METHOD, PARAMETERLIST) VALUES (41, " + d + ", 'Reboot', '')");
  db_->exec("INSERT INTO t_device_diagnose (ID, DEVICEID) VALUES (51, " + d + ")");
  struct Case {
    std::string key;
    int device;
    bool kept;
  } cases[] = {
      {"cfg:12:" + d, device, true},   {"cfg:12:" + d + ":2", device, true}, {"sw:12:" + d, device, true},
      {"bak:13:" + d, device, true},   {"op:41:" + d, device, true},         {"ping:51:" + d, device, true},
      {"cfg:99:" + d, device, false},  {"bak:12:" + d, device, false},       {"op:42:" + d, device, false},
      {"ping:52:" + d, device, false}, {"op:41:" + std::to_string(other), other, false},
      {"cfg:12:999999", 999999, false},  // the device is gone
  };
  for (const Case& c : cases)
    db_->exec("INSERT INTO t_rpc_sends (DEVICE_ID, RPCKEY, SENT) VALUES (" + std::to_string(c.device) + ", '" + c.key +
              "', 2)");
  db_rollback(conn_);
  EXPECT_EQ(provision::forgetSendCountsOfGoneWork(conn_), 6);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(db_->rowCount("SELECT * FROM t_rpc_sends WHERE RPCKEY = '" + c.key + "'"), c.kept ? 1 : 0);
  }
  EXPECT_EQ(provision::forgetSendCountsOfGoneWork(conn_), 0);
}

}  // namespace
}  // namespace provtest
