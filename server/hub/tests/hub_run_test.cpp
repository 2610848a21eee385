// The running hub program: its polls close finished tasks and purge stale sessions, and it stops
// cleanly when the console ends it while clients are connected.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <map>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <vector>

#include "server/hub/tests/hub_tree.h"
#include "server/modules/admin/tests/admin_client.h"
#include "tests/cpe/connection_request.h"
#include "tests/support/testdb.h"
#include "tests/support/hostile.h"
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

namespace {

// Open connections to the hub from one address that send nothing.
struct IdlePeers {
  std::vector<int> fds;
  IdlePeers(const char* address, int port, int count) {
    for (int i = 0; i < count; ++i) fds.push_back(qarv::test::connectFrom(port, address));
  }
  ~IdlePeers() {
    for (int fd : fds)
      if (fd >= 0) close(fd);
  }
  int closedByHub() const {
    int n = 0;
    for (int fd : fds) n += fd < 0 || qarv::test::closedByPeer(fd, 1);
    return n;
  }
};

}  // namespace

TEST_F(HubRun, IdleConnectionsFromOneAddressLeaveRoomForOtherOperators) {
  start("[BASE]\nHeartTime=20\n", {{"CORE/DefaultTimeout", "60"}});  // a quarter of 100 per address
  IdlePeers idle("127.0.0.2", port, 100);
  EXPECT_TRUE(waitFor([&] { return idle.closedByHub() == 75; }, 10000)) << idle.closedByHub();

  // An operator on another address logs in meanwhile (an unknown operator: refused, but answered).
  admin::test::Single login =
      admin::test::ask(port, admin::test::request(1, 1, {admin::test::Bits{"visitor"}, admin::test::Bits{"pw"}, 3030, 5000}));
  EXPECT_TRUE(login.received);
  EXPECT_NE(login.result(), 1);
  EXPECT_EQ(idle.closedByHub(), 75) << "the share held stays open within the idle time";
  EXPECT_TRUE(tree.terminate());
}

TEST_F(HubRun, ConnectionWithoutAWholePacketIsClosedAfterTheIdleTime) {
  start("[BASE]\nHeartTime=20\n", {{"CORE/DefaultTimeout", "1"}});
  struct Case {
    const char* what;
    std::vector<unsigned char> sent;
  } cases[] = {{"nothing sent", {}}, {"half a packet", {1, 5, 1, 5, 0, 1, 0, 40, 2, 1}}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    int fd = qarv::test::connectFrom(port, "127.0.0.2");
    ASSERT_GE(fd, 0);
    if (!k.sent.empty()) ASSERT_EQ(write(fd, k.sent.data(), k.sent.size()), static_cast<ssize_t>(k.sent.size()));
    EXPECT_TRUE(qarv::test::closedByPeer(fd, 15000));
    close(fd);
  }
  // A request sent in time is answered.
  HubClient client(port, HubClient::OnRefusal::Fail);
  Packet reply;
  ASSERT_TRUE(client.send(telemetryProbe()));
  EXPECT_TRUE(client.receive(reply));
  EXPECT_TRUE(tree.terminate());
}
