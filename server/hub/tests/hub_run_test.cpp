// The running hub program: its polls close finished tasks and purge stale sessions, and it stops
// cleanly when the console ends it while clients are connected.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <map>
#include <mutex>
#include <thread>

#include "server/hub/tests/hub_tree.h"
#include "tests/cpe/connection_request.h"
#include "tests/support/testdb.h"
#include "tests/support/testenv.h"

using namespace hubtest;

namespace {

class HubRun : public ::testing::Test {
 protected:
  void start(const std::string& systemParam, const IniValues& extra = {}) {
    openOperatorSession(db);
    port = qarv::test::freeTcpPort();
    tree.writeServerIni(
        HubTree::coreSettings(db.host(), db.port(), db.name(), db.user(), db.password(), port, extra));
    tree.writeSystemParamIni(systemParam);
    ASSERT_TRUE(tree.start("0 0 1033"));
    ASSERT_TRUE(waitForListener(port));
  }
  std::string scalar(const std::string& sql) { return db.scalar(sql); }

  qarv::test::TestDatabase db{"hub_run"};
  HubTree tree;
  int port = 0;
};

}  // namespace

TEST_F(HubRun, PurgesSessionsWhoseKeepAlivesStopped) {
  const long long now = std::time(nullptr);
  db.exec("INSERT INTO t_onlineoperator (LOGINNAME, POLLTIME) VALUES ('gone', " + std::to_string(now - 60) +
          "), ('alive', " + std::to_string(now + 3600) + ")");
  start("[BASE]\nHeartTime=5\n", {{"CORE/UserPollTime", "1"}});
  EXPECT_TRUE(waitFor([&] { return db.rowCount("SELECT ID FROM t_onlineoperator WHERE LOGINNAME='gone'") == 0; },
                      10000));
  EXPECT_EQ(db.rowCount("SELECT ID FROM t_onlineoperator WHERE LOGINNAME='alive'"), 1);
  EXPECT_TRUE(tree.terminate());
}

TEST_F(HubRun, PollsCloseFinishedTasks) {
  db.exec("INSERT INTO t_deploy_task (NAME, STATUS, RESULT) VALUES ('deploy', 1, -1)");
  db.exec("INSERT INTO t_deploy_devices (DEPLOY_TASK_ID, DEVICE_ID, FINISH_STATUS) "
          "SELECT ID, 7, 3 FROM t_deploy_task WHERE NAME='deploy'");
  db.exec("INSERT INTO t_backup_task (NAME, DISPATCHWAY, STATUS, RESULT) VALUES ('backup', 1, 1, 0)");
  db.exec("INSERT INTO t_backup_devices (BACKUP_TASK_ID, DEVICE_ID, FINISH_STATUS) "
          "SELECT ID, 7, 2 FROM t_backup_task WHERE NAME='backup'");
  start("[BASE]\nHeartTime=20\n");
  EXPECT_TRUE(waitFor([&] { return scalar("SELECT STATUS FROM t_deploy_task") == "4"; }, 10000));
  EXPECT_EQ(scalar("SELECT RESULT FROM t_deploy_task"), "2");
  EXPECT_NE(scalar("SELECT ENDTIME FROM t_deploy_task"), "0");
  EXPECT_TRUE(waitFor([&] { return scalar("SELECT STATUS FROM t_backup_task") == "0"; }, 10000));
  EXPECT_EQ(scalar("SELECT RESULT FROM t_backup_task"), "0");
  EXPECT_TRUE(tree.terminate());
}

TEST_F(HubRun, DelayedTasksWakeTheirPendingDevicesWhenDue) {
  qarv::testcpe::ConnectionRequestListener cpes;
  ASSERT_NE(cpes.start(), 0);
  std::mutex m;
  std::map<std::string, std::vector<long long>> wokenAt;
  cpes.setOnRequest([&](const std::string& path) {
    std::lock_guard<std::mutex> lock(m);
    wokenAt[path].push_back(static_cast<long long>(std::time(nullptr)));
  });
  auto device = [&](const std::string& serial) {
    db.exec("INSERT INTO t_device (OUI, SERIALNUMBER, CONNECTIONREQUESTURL, AUTHTYPE) VALUES ('00AABB', '" + serial +
            "', '" + cpes.urlFor(serial) + "', 'None')");
    return db.scalar("SELECT ID FROM t_device WHERE SERIALNUMBER='" + serial + "'");
  };
  // Due 4 s from now: one minute after a creation 56 s ago.
  const long long created = static_cast<long long>(std::time(nullptr)) - 56;
  const long long due = created + 60;
  struct Case {
    const char* serial;
    const char* taskTable;
    const char* devicesTable;
    const char* taskColumn;
    int taskStatus;
    int finishStatus;
    bool woken;
  } cases[] = {
      {"DEPLOY-PENDING", "t_deploy_task", "t_deploy_devices", "DEPLOY_TASK_ID", 0, -1, true},
      {"DEPLOY-DONE", "t_deploy_task", "t_deploy_devices", "DEPLOY_TASK_ID", 0, 3, false},
      {"DEPLOY-SUSPENDED", "t_deploy_task", "t_deploy_devices", "DEPLOY_TASK_ID", 3, -1, false},
      {"BACKUP-PENDING", "t_backup_task", "t_backup_devices", "BACKUP_TASK_ID", 0, -1, true},
  };
  for (const Case& c : cases) {
    const std::string id = device(c.serial);
    db.exec(std::string("INSERT INTO ") + c.taskTable + " (NAME, CREATETIME, DISPATCHWAY, DISPATCHTIME, STATUS) " +
            "VALUES ('" + c.serial + "', " + std::to_string(created) + ", 1, 1, " + std::to_string(c.taskStatus) +
            ")");
    db.exec(std::string("INSERT INTO ") + c.devicesTable + " (" + c.taskColumn + ", DEVICE_ID, FINISH_STATUS) " +
            "SELECT ID, " + id + ", " + std::to_string(c.finishStatus) + " FROM " + c.taskTable + " WHERE NAME='" +
            c.serial + "'");
  }
  start("[BASE]\nHeartTime=20\n");
  EXPECT_TRUE(waitFor([&] { return cpes.accepted("/DEPLOY-PENDING") > 0 && cpes.accepted("/BACKUP-PENDING") > 0; },
                      15000));
  std::this_thread::sleep_for(std::chrono::seconds(3));  // time for a second, wrong wake
  for (const Case& c : cases) {
    SCOPED_TRACE(c.serial);
    std::lock_guard<std::mutex> lock(m);
    const auto& times = wokenAt["/" + std::string(c.serial)];
    ASSERT_EQ(times.size(), c.woken ? 1u : 0u);
    if (c.woken) EXPECT_GE(times[0], due);
  }
  EXPECT_TRUE(tree.terminate());
}

TEST_F(HubRun, EndsCleanlyWhileClientsAreConnected) {
  start("[BASE]\nHeartTime=20\n");
  std::vector<std::unique_ptr<HubClient>> clients;
  for (int i = 0; i < 8; ++i) clients.push_back(std::make_unique<HubClient>(port));
  Packet reply;
  ASSERT_TRUE(clients[0]->send(telemetryProbe()));
  ASSERT_TRUE(clients[0]->receive(reply));
  ASSERT_TRUE(clients[1]->send(telemetryProbe()));  // possibly still in flight when the end comes

  EXPECT_TRUE(tree.terminate(10000)) << "the hub stops by itself and exits with 0";
  EXPECT_TRUE(refusesConnections(port));
  for (size_t i = 2; i < clients.size(); ++i) EXPECT_FALSE(clients[i]->receive(reply, 1000));
}
