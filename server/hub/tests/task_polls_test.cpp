// The deploy and backup polls over device rows: what one pass writes, and that a settled task is
// not written again.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/datavault/datavault.h"
#include "server/hub/taskpolls.h"
#include "tests/support/testdb.h"

namespace {

// Device rows whose device could not be woken: pending with the mark, and as rows stored before
// such rows stayed pending kept them (failed with the mark).
constexpr int kUnwoken = 101, kUnwokenOlder = 102;
// A pending row whose CPE applied its work while the database refused the row that outcome for good
// (the endpoint noted it aside).
constexpr int kUnwritten = 103;

struct TaskCase {
  const char* name;
  int dispatchWay;
  int storedStatus, storedResult;
  std::vector<int> devices;  // FINISH_STATUS of each device row, or kUnwoken, kUnwokenOlder
  int status, result;        // after a pass
  bool written;              // the first pass writes the task
};

void PrintTo(const TaskCase& c, std::ostream* os) { *os << c.name; }

std::string join(const std::vector<int>& v) {
  std::string s;
  for (int x : v) s += (s.empty() ? "" : ",") + std::to_string(x);
  return s;
}

class PollDatabase {
 public:
  PollDatabase()
      : db("hub_polls"),
        pool(db_open(2, 1, 2, db.name().c_str(), db.host().c_str(), db.port(), db.user().c_str(),
                     db.password().c_str())) {}
  ~PollDatabase() {
    if (pool) db_close(pool);
  }
  // A pass with a connection of its own, as the poll thread makes it.
  template <class F>
  int pass(F run) {
    DbConnection* conn = db_get_connection(pool);
    if (!conn) return -2;
    int written = run(conn);
    db_free_connection(pool, conn);
    return written;
  }
  int insertTask(const char* table, const char* devicesTable, const char* taskColumn, const TaskCase& c) {
    db.exec(std::string("INSERT INTO ") + table + " (NAME, DISPATCHWAY, STATUS, RESULT) VALUES ('" + c.name + "', " +
            std::to_string(c.dispatchWay) + ", " + std::to_string(c.storedStatus) + ", " +
            std::to_string(c.storedResult) + ")");
    int id = std::stoi(db.scalar(std::string("SELECT ID FROM ") + table + " WHERE NAME='" + c.name + "'"));
    int device = 100;
    for (int finish : c.devices) {
      const bool unwoken = finish == kUnwoken || finish == kUnwokenOlder;
      const int stored = finish == kUnwoken || finish == kUnwritten ? -1 : finish == kUnwokenOlder ? 2 : finish;
      db.exec(std::string("INSERT INTO ") + devicesTable + " (" + taskColumn +
              ", DEVICE_ID, FINISH_STATUS, WAKE_FAILED) VALUES (" + std::to_string(id) + ", " +
              std::to_string(++device) + ", " + std::to_string(stored) + ", " + (unwoken ? "1" : "0") + ")");
      if (finish == kUnwritten)
        db.exec(std::string("INSERT INTO t_unwritten_outcomes (ROWKIND, TASK_ID, DEVICE_ID, REASON) VALUES (") +
                (std::string(table) == "t_backup_task" ? "1" : "0") + ", " + std::to_string(id) + ", " +
                std::to_string(device) + ", 'this row is closed')");
    }
    return id;
  }
  std::string column(const char* table, const char* name, int id) {
    return db.scalar(std::string("SELECT ") + name + " FROM " + table + " WHERE ID=" + std::to_string(id));
  }

  qarv::test::TestDatabase db;
  DbPool* pool;
};

const PassGoOn kGoOn = [] { return true; };
constexpr long long kPassTime = 1800000000;

class DeployPoll : public ::testing::TestWithParam<TaskCase> {};
class BackupPoll : public ::testing::TestWithParam<TaskCase> {};

}  // namespace

TEST_P(DeployPoll, WritesTheDerivedStateOnce) {
  const TaskCase& c = GetParam();
  PollDatabase pd;
  ASSERT_NE(pd.pool, nullptr);
  int id = pd.insertTask("t_deploy_task", "t_deploy_devices", "DEPLOY_TASK_ID", c);

  EXPECT_EQ(pd.pass([](DbConnection* conn) { return deployTaskPass(conn, kPassTime, kGoOn); }), c.written ? 1 : 0)
      << join(c.devices);
  EXPECT_EQ(pd.column("t_deploy_task", "STATUS", id), std::to_string(c.status));
  EXPECT_EQ(pd.column("t_deploy_task", "RESULT", id), std::to_string(c.result));
  const std::string endTime = c.status == 4 ? std::to_string(kPassTime) : "0";
  EXPECT_EQ(pd.column("t_deploy_task", "ENDTIME", id), endTime);

  // Later passes find nothing to change: no write, the end time stays that of the first.
  EXPECT_EQ(pd.pass([](DbConnection* conn) { return deployTaskPass(conn, kPassTime + 5, kGoOn); }), 0);
  EXPECT_EQ(pd.column("t_deploy_task", "STATUS", id), std::to_string(c.status));
  EXPECT_EQ(pd.column("t_deploy_task", "ENDTIME", id), endTime);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DeployPoll,
    ::testing::Values(TaskCase{"NoDevices", 0, 1, 1, {}, 0, -1, true},
                      TaskCase{"AllPending", 0, 0, -1, {-1, -1}, 0, -1, false},
                      TaskCase{"AllDone", 0, 1, -1, {3, 3}, 4, 2, true},
                      TaskCase{"AllFailed", 0, 1, -1, {2, 2}, 4, 0, true},
                      TaskCase{"TwoDoneOneFailed", 0, 1, -1, {3, 3, 2}, 4, 1, true},
                      TaskCase{"DoneAndPending", 0, 0, -1, {3, -1, 2}, 1, 1, true},
                      TaskCase{"FailedAndPending", 0, 0, -1, {2, -1}, 1, -1, true},
                      TaskCase{"OperatorChangedStatusIsPutBack", 0, 0, 1, {3, -1}, 1, 1, true},
                      TaskCase{"SuspendedStaysSuspended", 0, 3, -1, {3, -1}, 3, 1, true},
                      TaskCase{"SuspendingStaysSuspending", 0, 2, -1, {3, -1}, 2, 1, true},
                      TaskCase{"SuspendedWithAllDoneStaysSuspended", 0, 3, 2, {3, 3}, 3, 2, false},
                      // A device not woken waits for its next Inform: the task is not finished.
                      TaskCase{"DoneAndUnwoken", 0, 1, -1, {3, 3, kUnwoken}, 1, 1, true},
                      TaskCase{"DoneAndUnwokenOfAnOlderRow", 0, 4, 1, {3, kUnwokenOlder}, 1, 1, true},
                      TaskCase{"FailedAndUnwoken", 0, 1, -1, {2, kUnwoken}, 1, -1, false},
                      TaskCase{"AllUnwoken", 0, 0, 1, {kUnwoken, kUnwokenOlder}, 0, -1, true},
                      // A started task whose devices have not answered yet runs, pass after pass.
                      TaskCase{"StartedAllPending", 0, 1, -1, {-1, -1}, 1, -1, false},
                      TaskCase{"StartedAllUnwoken", 0, 1, -1, {kUnwoken, kUnwokenOlder}, 1, -1, false},
                      // A device's outcome the database refused: finished, and the result says so.
                      TaskCase{"DoneAndUnwritten", 0, 1, -1, {3, 3, kUnwritten}, 4, 3, true},
                      TaskCase{"FailedAndUnwritten", 0, 1, -1, {2, kUnwritten}, 4, 3, true},
                      TaskCase{"AllUnwritten", 0, 1, -1, {kUnwritten}, 4, 3, true},
                      TaskCase{"UnwrittenAndPendingRuns", 0, 1, -1, {3, kUnwritten, -1}, 1, 1, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_P(BackupPoll, WritesTheDerivedStateOnce) {
  const TaskCase& c = GetParam();
  PollDatabase pd;
  ASSERT_NE(pd.pool, nullptr);
  int id = pd.insertTask("t_backup_task", "t_backup_devices", "BACKUP_TASK_ID", c);

  EXPECT_EQ(pd.pass([](DbConnection* conn) { return backupTaskPass(conn, kGoOn); }), c.written ? 1 : 0)
      << join(c.devices);
  EXPECT_EQ(pd.column("t_backup_task", "STATUS", id), std::to_string(c.status));
  EXPECT_EQ(pd.column("t_backup_task", "RESULT", id), std::to_string(c.result));
  EXPECT_EQ(pd.column("t_backup_task", "ENDTIME", id), "0") << "the backup poll never sets the end time";

  // Once settled, a task is not written again, also a timed one whose devices all failed.
  for (int round = 0; round < 3; ++round)
    EXPECT_EQ(pd.pass([](DbConnection* conn) { return backupTaskPass(conn, kGoOn); }), 0) << "round " << round;
  EXPECT_EQ(pd.column("t_backup_task", "STATUS", id), std::to_string(c.status));
  EXPECT_EQ(pd.column("t_backup_task", "RESULT", id), std::to_string(c.result));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BackupPoll,
    ::testing::Values(TaskCase{"TimedAllFailedWaitsAgain", 1, 1, 0, {2, 2}, 0, 0, true},
                      TaskCase{"TimedAllFailedAlreadyWaiting", 1, 0, 0, {2, 2}, 0, 0, false},
                      TaskCase{"AllFailed", 0, 1, 0, {2, 2}, 4, 0, true},
                      TaskCase{"AllDone", 0, 1, 0, {3, 3}, 4, 2, true},
                      TaskCase{"DoneAndFailed", 0, 1, 0, {3, 2}, 4, 1, true},
                      TaskCase{"DoneAndPending", 0, 0, 0, {3, -1}, 1, 1, true},
                      TaskCase{"AllPendingKeepsItsResult", 0, 0, 2, {-1, -1}, 0, 2, false},
                      TaskCase{"StartedAllPendingRuns", 0, 1, 0, {-1, -1}, 1, 0, false},
                      TaskCase{"NoDevices", 0, 1, 1, {}, 0, 1, true},
                      TaskCase{"SuspendedStaysSuspended", 0, 3, 0, {3, -1}, 3, 1, true},
                      TaskCase{"SuspendedTimedAllFailedStaysSuspended", 1, 3, 1, {2, 2}, 3, 0, true},
                      TaskCase{"SuspendingStaysSuspending", 0, 2, 0, {3, -1}, 2, 1, true},
                      TaskCase{"DoneAndUnwoken", 0, 1, 0, {3, kUnwoken}, 1, 1, true},
                      TaskCase{"TimedFailedAndUnwokenDoesNotWaitAgain", 1, 1, 0, {2, kUnwokenOlder}, 1, 0, false},
                      // Uploaded files not yet taken by an operator's client: the task runs, not successful.
                      TaskCase{"AllUploadedRuns", 0, 0, 0, {4, 4}, 1, 0, true},
                      TaskCase{"DoneAndUploadedIsNotFinished", 0, 1, 0, {3, 4}, 1, 1, true},
                      TaskCase{"FailedAndUploadedRuns", 0, 1, 0, {2, 4}, 1, 0, false},
                      TaskCase{"DoneAndUnwritten", 0, 1, 0, {3, kUnwritten}, 4, 3, true},
                      TaskCase{"TimedUnwrittenDoesNotWaitAgain", 1, 1, 0, {2, kUnwritten}, 4, 3, true},
                      TaskCase{"UnwrittenAndPendingRuns", 0, 1, 0, {3, kUnwritten, -1}, 1, 1, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DeployPollStop, APassToldToStopExaminesNoFurtherTask) {
  PollDatabase pd;
  ASSERT_NE(pd.pool, nullptr);
  int a = pd.insertTask("t_deploy_task", "t_deploy_devices", "DEPLOY_TASK_ID", {"a", 0, 1, -1, {3}, 4, 2, true});
  int b = pd.insertTask("t_deploy_task", "t_deploy_devices", "DEPLOY_TASK_ID", {"b", 0, 1, -1, {3}, 4, 2, true});
  int examined = 0;
  const PassGoOn once = [&] { return examined++ == 0; };
  EXPECT_EQ(pd.pass([&](DbConnection* conn) { return deployTaskPass(conn, kPassTime, once); }), 1);
  EXPECT_EQ(pd.column("t_deploy_task", "STATUS", a) + pd.column("t_deploy_task", "STATUS", b), "41");
}

// A task whose device could not be woken is finished at the pass after that device's outcome, with
// that pass's end time, and not before.
TEST(DeployPollWaiting, AnUnwokenDeviceFinishesItsTaskWhenItsOutcomeComes) {
  PollDatabase pd;
  ASSERT_NE(pd.pool, nullptr);
  int id = pd.insertTask("t_deploy_task", "t_deploy_devices", "DEPLOY_TASK_ID",
                         {"late", 0, 1, -1, {3, kUnwoken}, 1, 1, true});
  auto state = [&] {
    return pd.column("t_deploy_task", "STATUS", id) + "/" + pd.column("t_deploy_task", "RESULT", id) + " " +
           pd.column("t_deploy_task", "ENDTIME", id);
  };
  EXPECT_EQ(pd.pass([](DbConnection* conn) { return deployTaskPass(conn, kPassTime, kGoOn); }), 1);
  EXPECT_EQ(state(), "1/1 0");
  // Minutes later its periodic Inform ran the lines.
  pd.db.exec("UPDATE t_deploy_devices SET FINISH_STATUS = 3, WAKE_FAILED = 0 WHERE DEPLOY_TASK_ID = " +
             std::to_string(id));
  EXPECT_EQ(pd.pass([](DbConnection* conn) { return deployTaskPass(conn, kPassTime + 300, kGoOn); }), 1);
  EXPECT_EQ(state(), "4/2 " + std::to_string(kPassTime + 300));
}
