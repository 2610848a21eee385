// Attacks on the real hub at the connection limits of the shipped conf/server.ini, with plain sockets
// from loopback addresses: crowds that hold connections with made-up secrets, captured secrets,
// requests without a secret or nothing at all, while an operator logs in, keeps the session alive
// and lists beside them; crowds of one silent connection from each of many addresses; a flood of one-packet connections; a flood of refused requests and what it
// leaves in the operation log and the log; zero bytes in secrets and names.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/toolbelt/ini.h"
#include "platform/toolbelt/passwordencode.h"
#include "platform/wirelink/session_packet.h"
#include "server/hub/tests/hub_tree.h"
#include "server/modules/admin/tests/admin_client.h"
#include "server/modules/common/tests/acting_operator.h"
#include "server/modules/common/tests/oplog_rows.h"
#include "tests/support/hostile.h"
#include "tests/support/sessionsecret.h"

namespace hubtest {
namespace {

using admin::test::ask;
using admin::test::askList;
using admin::test::Bits;
using admin::test::Octets;
using admin::test::Single;
using Clock = std::chrono::steady_clock;
namespace wire = admin::test;

// The limits as shipped: [CORE] of conf/server.ini in the source tree.
struct ShippedLimits {
  int maxConnection = 0, defaultTimeout = 0, perAddress = 0, poolSize = 0;
};
ShippedLimits shippedLimits() {
  ShippedLimits l;
  ini_t ini = ini_open((qarv::test::sourceDir() + "/conf/server.ini").c_str());
  l.maxConnection = ini_get_int_value(ini, "CORE", "MaxConnection", 0);
  l.defaultTimeout = ini_get_int_value(ini, "CORE", "DefaultTimeout", 0);
  l.perAddress = ini_get_int_value(ini, "CORE", "MaxConnectionPerAddress", 0);
  l.poolSize = ini_get_int_value(ini, "CORE", "DataBaseConnPoolSize", 0);
  ini_close(ini);
  return l;
}

std::string asText(const std::vector<unsigned char>& bytes) { return {bytes.begin(), bytes.end()}; }

Single askWithin(int port, const Packet& p, int ms) { return ask(port, std::vector<Packet>{p}, ms); }

// Up to `n` bytes of what the peer sends within `ms`.
std::string readUpTo(int fd, size_t n, int ms) {
  std::string got;
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  while (got.size() < n && Clock::now() < end) {
    timeval tv{0, 100000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char buf[64];
    const ssize_t r = recv(fd, buf, std::min(sizeof buf, n - got.size()), 0);
    if (r == 0) break;
    if (r > 0) got.append(buf, static_cast<size_t>(r));
  }
  return got;
}

class HubHostile : public ::testing::Test {
 protected:
  void SetUp() override {
    limits = shippedLimits();
    ASSERT_GT(limits.maxConnection, 0);
    ASSERT_GT(limits.defaultTimeout, 0);
    const int olive = qarv::modules::test::insertOperator(db, "olive", {});
    db.exec("UPDATE t_operator SET ALGOTYPE = 2, PASSWORD = '" + toolbelt::encodePassword(2, "olive-pw", 0) +
            "' WHERE ID = " + std::to_string(olive));
    db.exec("INSERT INTO t_operator_auth (OPERATORID, RIGHTID) SELECT " + std::to_string(olive) +
            ", RIGHTID FROM t_default_authority WHERE AUTHORITYTYPE = 0");
    port = qarv::test::freeTcpPort();
    tree.writeServerIni(HubTree::coreSettings(
        db.host(), db.port(), db.name(), db.user(), db.password(), port,
        {{"CORE/MaxConnection", std::to_string(limits.maxConnection)},
         {"CORE/DefaultTimeout", std::to_string(limits.defaultTimeout)},
         {"CORE/MaxConnectionPerAddress", std::to_string(limits.perAddress)},
         {"CORE/DataBaseConnPoolSize", std::to_string(limits.poolSize)}}));
    tree.writeSystemParamIni("[BASE]\nHeartTime=20\n");
    console = std::make_unique<ConsoleStandIn>();
    ASSERT_TRUE(tree.start("0 0 1033"));
    ASSERT_TRUE(waitForListener(port));
    startTime = std::time(nullptr);
  }
  void TearDown() override {
    qarv::test::setSessionSecret("");
    EXPECT_TRUE(tree.terminate());
  }

  struct Session {
    int id = 0;
    std::string secret;
  };
  // olive's login from 127.0.0.1, as the client sends it (no session packet). A login from the same
  // listen port ends the session of the one before.
  Session logIn(int listenPort = 0) {
    qarv::test::setSessionSecret("");
    Single r = askWithin(port, wire::request(1, 1, {Bits{"olive"}, Bits{"olive-pw"}, port, listenPort}), 10000);
    if (r.result() != 1 || r.body.size() < 2) return {};
    return {r.body[1].value, r.body.back().text};
  }
  // What an operator does: log in, keep the session alive, list the operator groups, log out.
  bool operatorWorks() {
    const Session s = logIn();
    if (s.id == 0) return false;
    qarv::test::setSessionSecret(s.secret);
    const bool kept = askWithin(port, wire::request(1, 17, {s.id, 0}), 10000).result() == 1;
    const bool listed = askList(port, wire::request(4, 1, {})).complete;
    const bool out = askWithin(port, wire::request(1, 16, {Octets{"olive"}, s.id}), 10000).result() == 1;
    qarv::test::setSessionSecret("");
    return kept && listed && out;
  }
  std::string logText() { return tree.logText(); }
  static size_t linesWith(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  }

  qarv::test::TestDatabase db{"hub_hostile"};
  HubTree tree;
  std::unique_ptr<ConsoleStandIn> console;
  ShippedLimits limits;
  int port = 0;
  int64_t startTime = 0;
};

TEST_F(HubHostile, ACrowdLeavesTheOperatorsLoginKeepAliveAndListsTheirWay) {
  // Another operator's session from 127.0.0.1: its secret is the one an attacker captured. (olive's
  // own logins below would end an earlier session of hers.)
  const int paul = qarv::modules::test::insertOperator(db, "paul", {});
  Session standing;
  standing.id = qarv::modules::test::insertSession(db, "paul", paul);
  standing.secret = qarv::modules::test::secretOfSession(standing.id);
  qarv::test::setSessionSecret("");
  std::mt19937 random(7);
  auto junkSecret = [&](int) {
    std::string secret(32, ' ');
    for (char& c : secret) c = static_cast<char>(random() % 255 + 1);
    return asText(qarv::packet::sessionPacket(1, secret));
  };
  struct Case {
    const char* what;
    std::function<std::string(int)> packet;
    bool cutAtOnce;  // else cut when not admitted within DefaultTimeout, or pushed out before
  };
  const Case cases[] = {
      {"made-up secrets", junkSecret, true},
      {"a captured secret from other addresses",
       [&](int) { return asText(qarv::packet::sessionPacket(1, standing.secret)); }, true},
      {"requests without a secret", [&](int) { return asText(wire::request(1, 17, {standing.id, 0})); }, false},
      {"nothing at all", [](int) { return std::string(); }, false},
  };
  const std::vector<std::string> sources = {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"};
  // Each address fills its share; together they fill the hub, as in the attack that locked operators out.
  const int crowdSize = std::min(limits.maxConnection, limits.perAddress * static_cast<int>(sources.size()));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto until = Clock::now() + std::chrono::seconds(limits.defaultTimeout + 3);
    qarv::test::PacketCrowd crowd;
    std::thread attacker([&] { crowd = qarv::test::holdPacketCrowd(port, sources, crowdSize, c.packet, until, 2000); });
    std::this_thread::sleep_for(std::chrono::seconds(1));  // the crowd in place
    int worked = 0, failed = 0;
    while (Clock::now() < until - std::chrono::milliseconds(500)) {
      (operatorWorks() ? worked : failed)++;
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    attacker.join();
    EXPECT_EQ(failed, 0);
    EXPECT_GE(worked, 3);
    EXPECT_GT(crowd.opened, crowdSize / 2);
    if (c.cutAtOnce) {
      EXPECT_GE(crowd.cutAtOnce, crowd.opened * 9 / 10) << crowd.opened << " opened";
      EXPECT_LE(crowd.heldMost, crowdSize / 4);
    } else {
      EXPECT_GE(crowd.cut, crowdSize / 2) << "not admitted within the time-out";
    }
  }
  qarv::test::setSessionSecret(standing.secret);
  EXPECT_EQ(ask(port, wire::request(1, 17, {standing.id, 0})).result(), 1) << "the captured session stands";
  // Closed connections are logged per address, not per connection: two crowds of four addresses.
  EXPECT_LE(linesWith(logText(), "its secret names no session"), 2 * sources.size());
  EXPECT_TRUE(tree.alive());
}

// One silent connection from each of many addresses (127.0.0.2 on), each opened again 0.1 s after the
// hub closes it, as in the attack that shut every operator out: beside it the operator logs in once a
// second and lists the operator groups every 100 ms on a standing session.
TEST_F(HubHostile, CrowdsOfOneConnectionAnAddressLeaveTheOperatorsLoginsAndListsTheirWay) {
  const Session standing = logIn(4001);  // its own listen port: the loop's logins leave it standing
  ASSERT_NE(standing.id, 0);
  for (const int addresses : {100, 250}) {
    SCOPED_TRACE(std::to_string(addresses) + " addresses");
    std::vector<std::string> sources;
    for (int i = 0; i < addresses; ++i) sources.push_back("127.0.0." + std::to_string(2 + i));
    const auto until = Clock::now() + std::chrono::seconds(limits.defaultTimeout + 3);
    qarv::test::PacketCrowd crowd;
    std::thread attacker([&] {
      crowd = qarv::test::holdPacketCrowd(port, sources, addresses, [](int) { return std::string(); }, until, 100);
    });
    std::this_thread::sleep_for(std::chrono::seconds(1));  // the crowd in place
    std::atomic<bool> stop{false};
    std::atomic<int> listed{0}, listsFailed{0};
    std::thread lister([&] {
      qarv::test::ThreadSessionSecret own(standing.secret);
      while (!stop) {
        (askList(port, wire::request(4, 1, {})).complete ? listed : listsFailed)++;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    });
    int loggedIn = 0, loginsFailed = 0;
    while (Clock::now() < until - std::chrono::milliseconds(1500)) {
      (logIn().id != 0 ? loggedIn : loginsFailed)++;
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    stop = true;
    lister.join();
    attacker.join();
    EXPECT_EQ(loginsFailed, 0);
    EXPECT_EQ(listsFailed.load(), 0);
    EXPECT_GE(loggedIn, 3);
    EXPECT_GE(listed.load(), 20);
    EXPECT_GE(crowd.opened, addresses) << "every address held its connection";
  }
  qarv::test::setSessionSecret(standing.secret);
  EXPECT_EQ(ask(port, wire::request(1, 17, {standing.id, 0})).result(), 1) << "the standing session stands";
  EXPECT_TRUE(tree.alive());
}

TEST_F(HubHostile, AFloodOfOnePacketConnectionsKeepsTheHubsThreadsBounded) {
  ASSERT_TRUE(operatorWorks());  // the pool's first workers started
  // One packet and no secret on each connection, closed at once without waiting for an answer.
  const qarv::test::Flood flood = qarv::test::floodOnePacketConnections(
      port, {"127.0.0.20", "127.0.0.21", "127.0.0.22", "127.0.0.23"}, 750, asText(wire::request(1, 17, {1, 0})),
      tree.pid());
  EXPECT_GT(flood.sent, 1500);
  // A pool: at most its workers beyond the threads it had, never one thread per connection.
  EXPECT_LE(flood.newThreads, static_cast<size_t>(std::min(limits.maxConnection, 64)));
  EXPECT_TRUE(tree.alive());
  EXPECT_TRUE(operatorWorks());
}

TEST_F(HubHostile, RefusedRequestsLeaveOneRecordAndOneLineAMinuteAnAddress) {
  const size_t logBefore = logText().size();
  constexpr int kAddresses = 20, kEach = 100;
  std::atomic<int> answered{0};
  std::vector<std::thread> senders;
  const Packet list = wire::request(4, 1, {});  // QueryAllOperGroup without a session: refused
  for (int a = 0; a < kAddresses; ++a)
    senders.emplace_back([&, a] {
      const std::string source = "127.0.0." + std::to_string(40 + a);
      for (int i = 0; i < kEach; ++i) {
        const int fd = qarv::test::connectFrom(port, source);
        if (fd < 0) continue;
        if (qarv::test::sendAll(fd, asText(list))) {
          if (readUpTo(fd, 8, 5000).size() == 8) ++answered;  // the bare header of a failed list
        }
        close(fd);
      }
    });
  for (std::thread& t : senders) t.join();
  EXPECT_EQ(answered.load(), kAddresses * kEach) << "every refusal is answered";
  const std::vector<std::string> rows = qarv::modules::test::operLogRowsSince(db, startTime);
  size_t refusals = 0;
  for (const std::string& r : rows) refusals += r.find("|65010;QueryAllOperGroup;|0|") != std::string::npos;
  EXPECT_EQ(refusals, static_cast<size_t>(kAddresses)) << "one record an address";
  const std::string log = logText();
  EXPECT_EQ(linesWith(log, "refused: no live session"), static_cast<size_t>(kAddresses));
  EXPECT_LT(log.size() - logBefore, 20u * 400) << "a line an address";
}

TEST_F(HubHostile, ZeroBytesInSecretsAndNamesAreRefused) {
  const Session s = logIn();
  ASSERT_NE(s.id, 0);
  const Packet keepAlive = wire::request(1, 17, {s.id, 0});
  struct Case {
    const char* what;
    std::string secret;
    int result;   // of the keep-alive sent right behind the session packet
    bool closed;  // the connection ends after it
  };
  const Case secrets[] = {
      {"the secret, a zero byte and more", s.secret + std::string(1, '\0') + "xyz", 4, true},
      {"the secret and a zero byte", s.secret + std::string(1, '\0'), 4, true},
      {"the secret", s.secret, 1, false},
  };
  for (const Case& c : secrets) {
    SCOPED_TRACE(c.what);
    const int fd = qarv::test::connectFrom(port, "127.0.0.1");
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(qarv::test::sendAll(fd, asText(qarv::packet::sessionPacket(1, c.secret)) + asText(keepAlive)));
    bool closed = false;
    const std::string reply = qarv::test::receiveUntilClosed(fd, 1500, &closed);
    close(fd);
    ASSERT_GE(reply.size(), 11u);
    EXPECT_EQ(reply[10], c.result) << "the keep-alive's answer";
    EXPECT_EQ(closed, c.closed);
  }
  // Names with a zero byte are refused, not stored cut short.
  qarv::test::setSessionSecret(s.secret);
  askWithin(port, wire::request(4, 2, {Octets{"olive"}, Octets{std::string("ni\0ght", 6)}, 1, Octets{""}}), 3000);
  askWithin(port,
            wire::request(1, 2, {Octets{"olive"}, Bits{std::string("mal\0lory", 8)}, wire::Null{}, 2,
                                 Bits{"MD5-TEXT-OF-IT"}, Bits{""}, wire::Null{}, 0}),
            3000);
  EXPECT_EQ(db.rowCount("SELECT * FROM t_opergroup WHERE NAME LIKE 'ni%'"), 0);
  EXPECT_EQ(db.rowCount("SELECT * FROM t_operator WHERE LOGINNAME LIKE 'mal%'"), 0);
  // The same names without the zero byte go in.
  EXPECT_EQ(ask(port, wire::request(4, 2, {Octets{"olive"}, Octets{"night"}, 1, Octets{""}})).result(), 1);
  EXPECT_EQ(db.rowCount("SELECT * FROM t_opergroup WHERE NAME = 'night'"), 1);
}

}  // namespace
}  // namespace hubtest
