// The start report that the real hub sends the console: database down, port taken, normal start; and
// the console ending the hub the moment it reports.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>

#include "server/hub/tests/hub_tree.h"
#include "tests/support/dbproxy.h"
#include "tests/support/testdb.h"
#include "tests/support/testenv.h"

using namespace hubtest;

namespace {

struct StartCase {
  const char* name;
  bool databaseUp;
  bool portTaken;
  const char* arguments;
  const char* reports;  // what the console receives
  bool listens;
};

void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }

// Holds a port the way another program would.
struct PortHolder {
  int fd = -1;
  explicit PortHolder(int port) {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 4) != 0) {
      close(fd);
      fd = -1;
    }
  }
  ~PortHolder() {
    if (fd >= 0) close(fd);
  }
};

class HubStart : public ::testing::TestWithParam<StartCase> {};

}  // namespace

TEST_P(HubStart, ReportsToTheConsole) {
  const StartCase& c = GetParam();
  qarv::test::TestDatabase db("hub_start");
  openOperatorSession(db);
  HubTree tree;
  const int port = qarv::test::freeTcpPort();
  const int dbPort = c.databaseUp ? db.port() : qarv::test::freeTcpPort();
  tree.writeServerIni(HubTree::coreSettings(db.host(), dbPort, db.name(), db.user(), db.password(), port));
  tree.writeSystemParamIni("[BASE]\nHeartTime=20\n");
  std::unique_ptr<PortHolder> holder;
  if (c.portTaken) {
    holder = std::make_unique<PortHolder>(port);
    ASSERT_GE(holder->fd, 0);
  }
  ConsoleStandIn console;
  ASSERT_TRUE(console.registered());

  ASSERT_TRUE(tree.start(c.arguments));
  if (std::string(c.reports).empty()) {
    ASSERT_TRUE(waitForListener(port));
  } else {
    ASSERT_TRUE(console.waitForReports(1)) << "no start report";
  }
  EXPECT_EQ(console.reports(), c.reports);
  if (c.listens) {
    EXPECT_TRUE(waitForListener(port, 5000));
    HubClient client(port);
    ASSERT_TRUE(client.send(telemetryProbe()));
    Packet reply;
    EXPECT_TRUE(client.receive(reply)) << "a started hub serves requests";
  } else if (!c.portTaken) {
    EXPECT_TRUE(refusesConnections(port)) << "the listener must not open without a pool";
  }
  EXPECT_TRUE(tree.alive()) << "a failed start leaves the hub waiting: for Run, or for its database";
  EXPECT_TRUE(tree.terminate());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HubStart,
    ::testing::Values(StartCase{"DatabaseDown", false, false, "0 1 1033", "1124:2:2;", false},
                      StartCase{"PortTaken", true, true, "0 1 1033", "1124:3:0;", false},
                      StartCase{"NormalStart", true, false, "0 1 1033", "1124:3:1;", true},
                      StartCase{"NormalStartShownWindow", true, false, "1 1 1033", "1124:3:1;", true},
                      StartCase{"WithoutReportFlag", true, false, "0 0 1033", "", true}),
    [](const auto& info) { return std::string(info.param.name); });

// The console may end the hub while the hub still waits for the answer to its start report: the hub
// stops as its Close would and exits with 0, it is not cut off by the signal.
TEST(HubStartEnd, SigtermRightAtTheStartReportEndsItCleanly) {
  struct Case {
    const char* name;
    bool databaseUp;
    const char* reports;
  } cases[] = {{"started", true, "1124:3:1;"}, {"database down", false, "1124:2:2;"}};
  qarv::test::TestDatabase db("hub_start_end");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HubTree tree;
    const int port = qarv::test::freeTcpPort();
    const int dbPort = c.databaseUp ? db.port() : qarv::test::freeTcpPort();
    tree.writeServerIni(HubTree::coreSettings(db.host(), dbPort, db.name(), db.user(), db.password(), port));
    tree.writeSystemParamIni("[BASE]\nHeartTime=20\n");
    ConsoleStandIn console;
    ASSERT_TRUE(console.registered());
    std::atomic<int> pid{0};
    console.onReport([&pid] {
      if (waitFor([&] { return pid > 0; }, 2000)) kill(pid, SIGTERM);
    });
    ASSERT_TRUE(tree.start("0 1 1033"));
    pid = tree.pid();
    ASSERT_TRUE(console.waitForReports(1)) << "no start report";
    EXPECT_EQ(console.reports(), c.reports);
    EXPECT_EQ(tree.waitExit(15000), 0) << "143: the signal came before the hub watched for it";
  }
}

// Started while its database is down (after a power cut the database may come up after the programs),
// the hub says why in its log, tells the console that it waits, and serves within a few seconds of the
// database's return, with a start report then.
TEST(HubStartWait, ADatabaseDownAtTheStartIsWaitedForAndServedOnceItAnswers) {
  qarv::test::TestDatabase db("hub_start_wait");
  openOperatorSession(db);
  {
    qarv::test::DbProxy proxy(db.host(), db.port());
    proxy.cut();
    HubTree tree;
    const int port = qarv::test::freeTcpPort();
    tree.writeServerIni(HubTree::coreSettings("127.0.0.1", proxy.port(), db.name(), db.user(), db.password(), port));
    tree.writeSystemParamIni("[BASE]\nHeartTime=20\n");
    ConsoleStandIn console;
    ASSERT_TRUE(console.registered());
    ASSERT_TRUE(tree.start("0 1 1033"));
    ASSERT_TRUE(console.waitForReports(1));
    EXPECT_EQ(console.reports(), "1124:2:2;");
    EXPECT_TRUE(waitFor([&] { return tree.logText().find("the database cannot be opened [") != std::string::npos; }))
        << tree.logText();
    EXPECT_TRUE(refusesConnections(port));
    proxy.restore();
    ASSERT_TRUE(waitForListener(port, 10000)) << tree.logText();
    ASSERT_TRUE(console.waitForReports(2));
    EXPECT_EQ(console.reports(), "1124:2:2;1124:3:1;");
    HubClient client(port);
    ASSERT_TRUE(client.send(telemetryProbe()));
    Packet reply;
    EXPECT_TRUE(client.receive(reply)) << "the hub serves once its database answers";
    EXPECT_NE(tree.logText().find("the database answers after"), std::string::npos);
    EXPECT_TRUE(tree.terminate());
  }
}
