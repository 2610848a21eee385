// Run and Stop of the hub's service in this process: Stop with clients connected and requests in
// flight closes the listener, ends the poll threads and only then closes the pool.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "server/hub/dispatch.h"
#include "server/hub/hubcore.h"
#include "server/hub/onlineuserpoll.h"
#include "server/hub/taskpolls.h"
#include "server/hub/tests/hub_tree.h"
#include "tests/support/testdb.h"
#include "tests/support/testenv.h"

using namespace hubtest;

namespace {

class CoreStop : public ::testing::Test {
 protected:
  void SetUp() override {
    openOperatorSession(db);
    dir = qarv::test::makeTempDir("corestop");
    settings.listenFamily = 1;
    settings.listenAddr = "127.0.0.1";
    settings.listenPort = qarv::test::freeTcpPort();
    settings.maxConnection = 100;
    settings.userPollTime = 1;
    settings.poolSize = 4;
    settings.dataBaseName = db.name();
    settings.dataBaseHost = db.host();
    settings.dataBasePort = db.port();
    settings.dataBaseUser = db.user();
    settings.dataBasePassword = db.password();
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  qarv::test::TestDatabase db{"hub_core_stop"};
  std::string dir;
  HubSettings settings;
};

bool probeAnswered(int port) {
  HubClient c(port);
  Packet reply;
  return c.send(telemetryProbe()) && c.receive(reply, 3000) && reply.size() >= 8 && reply[1] == 5;
}

}  // namespace

TEST_F(CoreStop, StopsWhileClientsAreConnected) {
  HubCore core(settings, dir + "/systemParam.ini");
  std::string failure;
  int reports = 0;
  ASSERT_EQ(core.run(failure, [&] { ++reports; }), HubCore::RunResult::Started) << failure;
  EXPECT_EQ(reports, 1);
  ASSERT_NE(hubPool(), nullptr);
  ASSERT_NE(GOnlineUserPoll::instance(), nullptr);
  ASSERT_TRUE(GDevDeployTaskPoll::instance() && GDevDeployTaskPoll::instance()->running());
  ASSERT_TRUE(GDevBackupConfigTaskPoll::instance() && GDevBackupConfigTaskPoll::instance()->running());
  const int port = settings.listenPort;

  // Idle clients, and clients that keep asking until the hub goes away.
  std::vector<std::unique_ptr<HubClient>> idle;
  for (int i = 0; i < 10; ++i) {
    idle.push_back(std::make_unique<HubClient>(port));
    ASSERT_TRUE(idle.back()->connected());
  }
  std::atomic<int> answered{0}, broken{0};
  std::atomic<bool> stopping{false};
  std::vector<std::thread> busy;
  for (int i = 0; i < 4; ++i)
    busy.emplace_back([&] {
      HubClient c(port);
      while (true) {
        Packet reply;
        if (!c.send(telemetryProbe()) || !c.receive(reply, 3000)) break;
        if (reply.size() < 8 || reply[1] != 5) ++broken;
        ++answered;
      }
    });
  ASSERT_TRUE(waitFor([&] { return answered.load() > 40; }, 10000));

  DbPool* pool = hubPool();
  const auto t0 = std::chrono::steady_clock::now();
  stopping = true;
  core.stop();
  const auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_LT(took, std::chrono::seconds(5));
  for (auto& t : busy) t.join();

  EXPECT_EQ(broken.load(), 0) << "every request in flight got a whole reply";
  EXPECT_FALSE(core.running());
  EXPECT_EQ(hubPool(), nullptr);
  EXPECT_EQ(db_get_connection(pool), nullptr) << "the pool is closed";
  EXPECT_EQ(GOnlineUserPoll::instance(), nullptr);
  EXPECT_EQ(GDevDeployTaskPoll::instance(), nullptr);
  EXPECT_EQ(GDevBackupConfigTaskPoll::instance(), nullptr);
  EXPECT_TRUE(refusesConnections(port));
  for (auto& c : idle) {
    Packet p;
    EXPECT_FALSE(c->receive(p, 2000)) << "connections end with the listener";
  }

  // Run after Stop serves again, with a new start report.
  ASSERT_EQ(core.run(failure, [&] { ++reports; }), HubCore::RunResult::Started) << failure;
  EXPECT_EQ(reports, 2);
  EXPECT_TRUE(probeAnswered(port));
  core.stop();
}

TEST_F(CoreStop, AFailedRunLeavesNothingOpen) {
  settings.dataBasePort = qarv::test::freeTcpPort();  // nothing there
  HubCore core(settings, dir + "/systemParam.ini");
  std::string failure;
  int reports = 0;
  EXPECT_EQ(core.run(failure, [&] { ++reports; }), HubCore::RunResult::PoolFailed);
  EXPECT_EQ(reports, 0);
  EXPECT_EQ(hubPool(), nullptr);
  EXPECT_EQ(GOnlineUserPoll::instance(), nullptr);
  EXPECT_EQ(GDevDeployTaskPoll::instance(), nullptr);
  EXPECT_TRUE(refusesConnections(settings.listenPort));
  core.stop();  // stopping a stopped hub does nothing
  EXPECT_FALSE(core.running());
}
