// The endpoint under crowds and slow senders, against the real program on loopback: CPEs keep being
// served, refusals are answered 503 and logged once in a while, and each session ends in one log line.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

#include "server/cpegate/tests/cpegate_tree.h"
#include "tests/cpe/testcpe.h"
#include "tests/support/hostile.h"

using namespace cpegatetest;
using qarv::test::connectFrom;
using qarv::test::exchangeFrom;
using qarv::test::headerOf;
using qarv::test::sendAll;
using qarv::test::SlowSenders;
using qarv::test::statusOf;
using qarv::testcpe::CpeConfig;
using qarv::testcpe::TestCpe;

namespace {

int linesWith(const std::string& log, const std::string& text) {
  std::istringstream in(log);
  int n = 0;
  for (std::string line; std::getline(in, line);) n += line.find(text) != std::string::npos;
  return n;
}

bool sessionRuns(const CpegateTree& tree, const std::string& serial) {
  CpeConfig config;
  config.identity.serialNumber = serial;
  config.acsUrl = tree.acsUrl();
  TestCpe cpe(config);
  auto r = cpe.runSession({"1 BOOT"});
  if (!r.ok) ADD_FAILURE() << serial << ": " << r.error;
  return r.ok;
}

std::string post(const std::string& body) {
  return "POST /acs HTTP/1.1\r\nHost: acs\r\nContent-Type: text/xml\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

TEST(CwmpCrowds, TheConnectionAfterMaxConnectionIsAnswered503WithRetryAfter) {
  qarv::test::TestDatabase db("cpegate_crowd_limit");
  CpegateTree tree(db);
  tree.cwmpd = {{"MaxConnection", "5"}, {"MaxConnectionPerAddress", "0"}, {"HeaderTimeout", "30"}};
  ASSERT_TRUE(tree.start());
  // CPEs in the middle of their sessions (Inform answered, connection held), all behind one address as
  // behind a carrier NAT: however many places that address holds, none of them gives way.
  std::vector<int> crowd;
  CpeConfig held;
  for (int i = 0; i < 5; ++i) {
    held.identity.serialNumber = "HELD-" + std::to_string(i);
    crowd.push_back(qarv::test::openServedConnection(tree.port, "127.0.0.2",
                                                     post(TestCpe(held).informEnvelope({"2 PERIODIC"}))));
    ASSERT_GE(crowd.back(), 0);
  }
  for (int i = 0; i < 3; ++i) {
    std::string answer = exchangeFrom(tree.port, "127.0.0.3", post(""), 3000);
    EXPECT_EQ(statusOf(answer), 503) << answer;
    EXPECT_EQ(headerOf(answer, "Retry-After"), "30");
  }
  for (int fd : crowd) close(fd);
  EXPECT_TRUE(waitFor([&] { return statusOf(exchangeFrom(tree.port, "127.0.0.3", post(""), 3000)) == 204; }, 5000));
  EXPECT_TRUE(sessionRuns(tree, "CROWD-1"));
  EXPECT_EQ(linesWith(tree.logText(), "connection limit of 5 reached"), 1) << tree.logText();
}

TEST(CwmpCrowds, SlowSendersAreCutOffWhileCpesAreServed) {
  struct Case {
    const char* name;
    std::string opening;
  };
  const Case cases[] = {
      {"head", "POST /acs HTTP/1.1\r\nHost: acs\r\nX-Slow: "},
      {"body", "POST /acs HTTP/1.1\r\nHost: acs\r\nContent-Length: 50000\r\n\r\n<soap:Envelope"},
  };
  qarv::test::TestDatabase db("cpegate_crowd_slow");
  CpegateTree tree(db);
  // A quarter of 40 per address: the rest of the attack is refused; the idle time-out alone would never fire.
  // A connection that proved nothing is closed at HeaderTimeout after its accept: the body's deadline
  // comes first here.
  tree.cwmpd = {{"MaxConnection", "40"}, {"DefaultTimeout", "30"}, {"HeaderTimeout", "2"}, {"BodyTimeout", "1"}};
  ASSERT_TRUE(tree.start());
  int serial = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SlowSenders attack(tree.port, "127.0.0.2", 30, c.opening);
    ASSERT_EQ(attack.opened(), 30);
    EXPECT_TRUE(sessionRuns(tree, "SLOW-" + std::to_string(++serial)));
    EXPECT_TRUE(attack.waitAllClosed(6000)) << attack.closedByServer() << " of 30 closed";
    EXPECT_TRUE(sessionRuns(tree, "SLOW-" + std::to_string(++serial)));
  }
  std::string log = tree.logText();
  EXPECT_EQ(linesWith(log, "a request head from 127.0.0.2 did not arrive within 2 s"), 1);
  EXPECT_EQ(linesWith(log, "a request body from 127.0.0.2 did not arrive within 1 s"), 1);
  EXPECT_EQ(linesWith(log, "address 127.0.0.2 holds its share of 10 connections"), 1);
}

TEST(CwmpSessionLog, EverySessionEndsInOneInfoLine) {
  qarv::test::TestDatabase db("cpegate_session_log");
  CpegateTree tree(db);
  // A session whose CPE left is kept for its cookie this long, then given up.
  tree.cwmpd = {{"DefaultTimeout", "1"}};
  ASSERT_TRUE(tree.start());
  CpeConfig config;
  config.acsUrl = tree.acsUrl();

  // A CPE that sends its Inform and leaves without ending the session.
  config.identity.serialNumber = "LOGGED-2";
  TestCpe leaving(config);
  int fd = connectFrom(tree.port);
  ASSERT_TRUE(sendAll(fd, post(leaving.informEnvelope({"2 PERIODIC", "4 VALUE CHANGE"}))));
  qarv::test::receiveUntilClosed(fd, 300);
  close(fd);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));

  // A whole session; its start also sweeps the sessions given up.
  config.identity.serialNumber = "LOGGED-1";
  TestCpe cpe(config);
  ASSERT_TRUE(cpe.runSession({"1 BOOT"}).ok);
  const std::string key = config.identity.oui + "-LOGGED-1";

  struct Case {
    std::string line;
  };
  const Case cases[] = {
      {"session of " + key + " ended (done): events \"1 BOOT\", 1 RPC: SetParameterValues ok"},
      {"session of " + config.identity.oui + "-LOGGED-2 ended (connection closed before the end): events \"2 PERIODIC, "
       "4 VALUE CHANGE\", no RPCs"},
  };
  for (const Case& c : cases)
    EXPECT_TRUE(waitFor([&] { return linesWith(tree.logText(), c.line) == 1; }, 5000)) << c.line << "\n"
                                                                                        << tree.logText();
}

TEST(CwmpCrowds, ThreadsStayFewWithManyOpenSessions) {
  qarv::test::TestDatabase db("cpegate_crowd_threads");
  CpegateTree tree(db);
  // Every CPE comes from one address here: no bound of new devices for it.
  tree.cwmpd = {{"MaxConnection", "400"}, {"MaxConnectionPerAddress", "0"}, {"DefaultTimeout", "30"},
                {"NewDevicesPerMinute", "0"}};
  ASSERT_TRUE(tree.start());
  // Every thread of the running endpoint is up once a first session is through.
  ASSERT_TRUE(sessionRuns(tree, "HELD-FIRST"));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const int before = qarv::test::threadCount(tree.pid());
  // 300 CPEs in the middle of their sessions: Inform answered, connection held.
  std::vector<int> open;
  CpeConfig config;
  for (int i = 0; i < 300; ++i) {
    config.identity.serialNumber = "HELD-" + std::to_string(i);
    int fd = connectFrom(tree.port);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(sendAll(fd, post(TestCpe(config).informEnvelope({"2 PERIODIC"}))));
    open.push_back(fd);
  }
  int answered = 0;
  for (int fd : open) answered += statusOf(qarv::test::receiveAnswer(fd, 20000)) == 200;
  EXPECT_EQ(answered, 300);
  const int during = qarv::test::threadCount(tree.pid());
  EXPECT_LE(during, before + 2) << "threads do not grow with the sessions";
  EXPECT_TRUE(sessionRuns(tree, "HELD-OTHER")) << "a CPE beside them is served";
  for (int fd : open) close(fd);
}

}  // namespace

// At the shipped limits, with a CPE authentication user: a crowd that proves nothing fills every place
// and is opened again as fast as it is closed, and a CPE that proves its pair is served beside it.
TEST(CwmpCrowds, CrowdsThatProveNothingGiveWayToACpeThatProvesItsPair) {
  CpeConfig crowdCpe;
  crowdCpe.identity.serialNumber = "CROWD-0";
  const std::string inform = post(TestCpe(crowdCpe).informEnvelope({"2 PERIODIC"}));
  struct Case {
    const char* name;
    int connections, addresses;
    std::string packet;  // sent at once and again every stepMs
    int stepMs;
  };
  const Case cases[] = {
      // Each Inform is answered 401; one every 20 s would keep the connection for DefaultTimeout.
      {"challenged connections held idle", 15000, 30, inform, 20000},
      {"heads without body", 11000, 30,
       "POST /acs HTTP/1.1\r\nHost: acs\r\nContent-Type: text/xml\r\nContent-Length: 2500\r\n\r\n", 600000},
  };
  qarv::test::TestDatabase db("cpegate_crowd_unproven");
  db.exec("INSERT INTO t_device_auth_user (USERNAME, PASSWORD) VALUES ('acsuser', 'pw1')");
  db.exec("COMMIT");
  int serial = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CpegateTree tree(db);
    tree.cwmpd = kShippedLimits;
    ASSERT_TRUE(tree.start());
    qarv::test::HeldCrowd crowd(tree.port, crowdSources(c.addresses), c.connections,
                                [&](int) { return c.packet; }, c.stepMs);
    ASSERT_TRUE(waitFor([&] { return linesWith(tree.logText(), "connection limit of 10000 reached") > 0; }, 60000))
        << crowd.opened() << " opened, " << crowd.open() << " open";
    CpeConfig config;
    config.acsUrl = tree.acsUrl();
    config.acsUser = "acsuser";
    config.acsPassword = "pw1";
    int ok = 0;
    const int kSessions = 5;
    for (int i = 0; i < kSessions; ++i) {
      config.identity.serialNumber = "PROVING-" + std::to_string(++serial);
      TestCpe cpe(config);
      auto r = cpe.runSession({"1 BOOT"});
      ok += r.ok;
      if (!r.ok) ADD_FAILURE() << config.identity.serialNumber << ": " << r.error;
    }
    EXPECT_EQ(ok, kSessions) << crowd.open() << " crowd connections open";
    EXPECT_GE(crowd.open(), 5000) << "the crowd still holds the places";
    crowd.stop();
  }
}
