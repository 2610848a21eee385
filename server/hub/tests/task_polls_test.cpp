// The deploy and backup polls over device rows: what one pass writes, and that a settled task is
// not written again.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <poll.h>
#include <string>
#include <thread>
#include <vector>

#include "platform/datavault/datavault.h"
#include "platform/http/http_client.h"
#include "server/hub/taskpolls.h"
#include "tests/support/testdb.h"
#include "tests/support/testenv.h"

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

namespace {

// Devices 101.. of the inventory, woken at `url`.
void addWakeableDevices(PollDatabase& pd, int count, const std::string& url) {
  for (int i = 1; i <= count; ++i)
    pd.db.exec("INSERT INTO t_device (ID, OUI, SERIALNUMBER, CONNECTIONREQUESTURL) VALUES (" + std::to_string(100 + i) +
               ", '00AABB', 'WAKE" + std::to_string(i) + "', '" + url + "')");
}

// The deploy poll as the hub runs it, with its wakes held where the test sees them.
struct RunningDeployPoll {
  explicit RunningDeployPoll(DbPool* pool)
      : wakes(std::make_unique<DueWakes>()),
        poll(std::make_unique<TaskStatusPoll>(
            [w = wakes.get()](DbConnection* conn, long long passTime, const PassGoOn& goOn) {
              deployTaskPass(conn, passTime, goOn, w);
            },
            1)) {
    poll->start(pool);
  }
  // As the hub's stop: the poll, then its wakes.
  void stop() {
    poll.reset();
    wakes.reset();
  }
  std::unique_ptr<DueWakes> wakes;
  std::unique_ptr<TaskStatusPoll> poll;
};

}  // namespace

// CPEs that take the wake's connection and never answer (or never let it open) hold neither the
// poll nor the hub's stop: while every request of a due task's wake hangs, the poll goes on deriving
// the states of other tasks, and a stop gives the requests up, leaving the rows pending for the
// devices' own sessions.
TEST(DeployPollWakes, HangingWakesHoldNeitherThePassesNorTheStop) {
  constexpr int kDevices = 20;
  // A request waits far longer than the test does.
  http_client_set_timeouts(300, 300);
  struct Restore {
    ~Restore() { http_client_set_timeouts(5, 10); }
  } restore;
  PollDatabase pd;
  ASSERT_NE(pd.pool, nullptr);
  qarv::test::SilentTcpPort cpes;
  addWakeableDevices(pd, kDevices, "http://127.0.0.1:" + std::to_string(cpes.port()) + "/cr");
  const int due = pd.insertTask("t_deploy_task", "t_deploy_devices", "DEPLOY_TASK_ID",
                                {"due", 1, 0, -1, std::vector<int>(kDevices, -1), 0, -1, false});
  RunningDeployPoll running(pd.pool);

  // The requests reach the CPEs and hang there.
  std::vector<int> held;
  ASSERT_TRUE(qarv::test::waitFor(
      [&] {
        pollfd p{cpes.fd(), POLLIN, 0};
        if (poll(&p, 1, 0) == 1) {
          const int c = accept(cpes.fd(), nullptr, nullptr);
          if (c >= 0) held.push_back(c);
        }
        return held.size() >= 8;
      },
      60000))
      << held.size() << " requests came";

  // Meanwhile the poll goes on: a task whose devices are done is finished.
  const int other = pd.insertTask("t_deploy_task", "t_deploy_devices", "DEPLOY_TASK_ID",
                                  {"other", 0, 1, -1, {}, 4, 2, true});
  pd.db.exec("INSERT INTO t_deploy_devices (DEPLOY_TASK_ID, DEVICE_ID, FINISH_STATUS) VALUES (" +
             std::to_string(other) + ", 150, 3)");
  EXPECT_TRUE(qarv::test::waitFor([&] { return pd.column("t_deploy_task", "STATUS", other) == "4"; }, 60000))
      << pd.column("t_deploy_task", "STATUS", other);
  EXPECT_GT(running.wakes->worker().inFlight(), 0u);

  // The stop ends the hanging requests instead of waiting them out.
  std::atomic<bool> stopped{false};
  std::thread stopper([&] {
    running.stop();
    stopped = true;
  });
  EXPECT_TRUE(qarv::test::waitFor([&] { return stopped.load(); }, 60000)) << "the stop waits for the CPEs";
  stopper.join();
  for (int c : held) close(c);
  EXPECT_EQ(pd.db.scalar("SELECT CONCAT(SUM(FINISH_STATUS = -1), '/', SUM(WAKE_FAILED)) FROM t_deploy_devices "
                         "WHERE DEPLOY_TASK_ID = " + std::to_string(due)),
            std::to_string(kDevices) + "/0");
}

// What the wake's requests found is written by the poll's next pass: a device that refused waits for
// its next Inform, one without a URL at once.
TEST(DeployPollWakes, ADeviceThatRefusesItsWakeWaitsForItsNextInform) {
  PollDatabase pd;
  ASSERT_NE(pd.pool, nullptr);
  qarv::test::ClosedTcpPort refusing;
  addWakeableDevices(pd, 3, "http://127.0.0.1:" + std::to_string(refusing.port()) + "/cr");
  pd.db.exec("UPDATE t_device SET CONNECTIONREQUESTURL = '' WHERE ID = 103");
  const int due = pd.insertTask("t_deploy_task", "t_deploy_devices", "DEPLOY_TASK_ID",
                                {"due", 1, 0, -1, {-1, -1, -1}, 0, -1, false});
  RunningDeployPoll running(pd.pool);
  EXPECT_TRUE(qarv::test::waitFor(
      [&] {
        return pd.db.scalar("SELECT SUM(WAKE_FAILED) FROM t_deploy_devices WHERE DEPLOY_TASK_ID = " +
                            std::to_string(due)) == "3";
      },
      60000));
  running.stop();
  EXPECT_EQ(pd.db.scalar("SELECT COUNT(*) FROM t_deploy_devices WHERE FINISH_STATUS = -1 AND DEPLOY_TASK_ID = " +
                         std::to_string(due)),
            "3");
}
