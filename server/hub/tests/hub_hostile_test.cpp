// Attacks on the real hub at the connection limits of the shipped conf/server.ini, with plain sockets
// from loopback addresses: crowds that hold connections with made-up secrets, captured secrets,
// requests without a secret or nothing at all, while an operator logs in, keeps the session alive
// and lists beside them; crowds of one silent connection from each of many addresses; a flood of
// one-packet connections; a flood of refused requests and what it leaves in the operation log and the
// log; zero bytes in secrets and names; requests over several packets that never end, or announce or
// bring more than they can hold.
#include <gtest/gtest.h>
#include <mysql.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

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
    console = std::make_unique<ConsoleStandIn>();
    port = startAtShippedLimits(tree, db, limits);
    ASSERT_NE(port, 0);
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
  static size_t linesWith(const std::string& text, const std::string& part) { return occurrences(text, part); }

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

// What the hub answers on a connection before it ends it: the first reply's body, and whether it
// closed the connection within `ms`.
struct Answer {
  bool answered = false, closed = false;
  int result = -1;  // the first INTEGER of the reply
};
Answer answerOf(int fd, int ms) {
  Answer a;
  const std::string got = qarv::test::receiveUntilClosed(fd, ms, &a.closed);
  if (got.size() < 8) return a;
  const size_t length = (static_cast<unsigned char>(got[6]) << 8) | static_cast<unsigned char>(got[7]);
  if (length < 8 || length > got.size()) return a;
  a.answered = true;
  const wire::Body body = wire::decode(Packet(got.begin(), got.begin() + static_cast<long>(length)));
  if (!body.empty()) a.result = body[0].value;
  return a;
}

// A packet of module `module` with the fields of an admin request (the test builder writes module 1).
Packet ofModule(int module, int kind, Packet p) {
  p[0] = static_cast<unsigned char>(kind);
  p[1] = static_cast<unsigned char>(module);
  return p;
}

TEST_F(HubHostile, FirstPacketsOfLongRequestsWithoutASessionHoldNoWorker) {
  ASSERT_TRUE(operatorWorks());
  const int threadsBefore = qarv::test::threadCount(tree.pid());
  // The first packet of a SetOperatorAuth announcing a million packets, without a session; the rest never comes.
  const std::string first =
      asText(wire::request(2, 3, {1000000, 1, Octets{"olive"}, wire::Seq{}, 1, Octets{"SYS"}}));
  {
    const int fd = qarv::test::connectFrom(port, "127.0.0.60");
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(qarv::test::sendAll(fd, first));
    const Answer a = answerOf(fd, 3000);
    close(fd);
    EXPECT_TRUE(a.answered && a.closed) << "refused and ended at once, nothing more read";
    EXPECT_EQ(a.result, 0);
  }
  // 66 such connections from 3 addresses, more than the hub has workers, each sent once.
  const std::vector<std::string> sources = {"127.0.0.61", "127.0.0.62", "127.0.0.63"};
  const auto until = Clock::now() + std::chrono::seconds(limits.defaultTimeout + 3);
  std::atomic<int> threadsMost{0};
  qarv::test::PacketCrowd crowd;
  std::thread attacker([&] {
    crowd = qarv::test::holdPacketCrowd(port, sources, 66, [&](int) { return first; }, until, 600000);
  });
  int worked = 0, failed = 0;
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  while (Clock::now() < until - std::chrono::milliseconds(500)) {
    (operatorWorks() ? worked : failed)++;
    threadsMost = std::max(threadsMost.load(), qarv::test::threadCount(tree.pid()));
  }
  attacker.join();
  EXPECT_EQ(failed, 0);
  EXPECT_GE(worked, 3);
  EXPECT_EQ(crowd.opened, 66);
  EXPECT_GE(crowd.cutAtOnce, crowd.opened * 9 / 10) << "refused at their first packet";
  EXPECT_LE(crowd.heldMost, 6);
  EXPECT_LE(threadsMost.load() - threadsBefore, std::min(limits.maxConnection, 64));
  EXPECT_TRUE(tree.alive());
}

TEST_F(HubHostile, AnOperatorsUnfinishedRequestIsCutWithinTheTimeOut) {
  const Session s = logIn();
  ASSERT_NE(s.id, 0);
  const int olive = std::stoi(db.scalar("SELECT ID FROM t_operator WHERE LOGINNAME = 'olive'"));
  const long rightsBefore = db.rowCount("SELECT * FROM t_operator_auth WHERE OPERATORID = " + std::to_string(olive));
  const int fd = qarv::test::connectFrom(port, "127.0.0.1");
  ASSERT_GE(fd, 0);
  // Packet 1 of 2 of a request the session may make; packet 2 never comes.
  ASSERT_TRUE(qarv::test::sendAll(fd, asText(qarv::packet::sessionPacket(1, s.secret)) +
                                          asText(wire::request(2, 3, {2, 1, Octets{"olive"}, wire::Seq{}, olive,
                                                                      Octets{"SYS"}}))));
  const auto t0 = Clock::now();
  const Answer a = answerOf(fd, (limits.defaultTimeout + 20) * 1000);
  const auto waited = Clock::now() - t0;
  close(fd);
  EXPECT_TRUE(a.closed);
  EXPECT_FALSE(a.answered);
  // Cut at the connection's time-out (well before the 30 s a handler's read used to wait).
  EXPECT_LT(waited, std::chrono::seconds(limits.defaultTimeout + 8));
  EXPECT_EQ(db.rowCount("SELECT * FROM t_operator_auth WHERE OPERATORID = " + std::to_string(olive)), rightsBefore);
  EXPECT_TRUE(operatorWorks());
}

TEST_F(HubHostile, OversizedRequestsAreRefusedAsSoonAsTheyShow) {
  std::vector<std::string> catalogue;
  {
    MYSQL* c = db.connection();
    ASSERT_EQ(mysql_query(c, "SELECT RIGHTID FROM t_default_authority WHERE AUTHORITYTYPE = 0 ORDER BY SEQ"), 0);
    MYSQL_RES* res = mysql_store_result(c);
    while (MYSQL_ROW row = mysql_fetch_row(res)) catalogue.push_back(row[0]);
    mysql_free_result(res);
  }
  ASSERT_EQ(catalogue.size(), 99u);
  // paul's group holds the whole catalogue, so that olive may give him all of it.
  const int paul =
      qarv::modules::test::insertOperator(db, "paul", {"SYS"}, qarv::modules::test::insertGroup(db, "all", catalogue));
  const Session s = logIn();
  ASSERT_NE(s.id, 0);
  auto rights = [&](size_t n) {
    std::vector<std::vector<wire::Field>> items;
    for (size_t i = 0; i < n; ++i) items.push_back({paul, Octets{catalogue[i % catalogue.size()]}});
    return items;
  };
  const std::vector<wire::Field> lead = {Octets{"olive"}};
  // The first packet of each request over several packets the modules take, announcing a million packets.
  const int million = 1000000;
  const Packet ids = wire::request(0, 0, {million, 1, Octets{"olive"}, wire::Seq{}, 1});
  auto idsOf = [&](int module, int group, int command) {
    Packet p = ids;
    p[2] = static_cast<unsigned char>(group), p[3] = static_cast<unsigned char>(command);
    return ofModule(module, 1, p);
  };
  struct Case {
    const char* what;
    std::vector<Packet> packets;
    int result;  // of the one reply
  };
  const std::vector<Case> cases = {
      {"SetOperatorAuth announcing a million", {wire::request(2, 3, {million, 1, Octets{"olive"}, wire::Seq{}, paul, Octets{"SYS"}})}, 0},
      {"SetOperatorAuth of more rights than the catalogue holds", wire::chunked(2, 3, lead, rights(150), 50), 0},
      {"SetOperGroupAuth announcing a million", {wire::request(5, 3, {million, 1, Octets{"olive"}, wire::Seq{}, 1, Octets{"SYS"}})}, 0},
      {"SetOperatorAccessList announcing a million", {wire::request(3, 6, {million, 1, Octets{"olive"}, paul, wire::Seq{}, 1})}, 0},
      {"DeleteDevice announcing a million", {idsOf(2, 1, 3)}, 0},
      {"DeleteConfigTemplate announcing a million", {idsOf(3, 1, 3)}, 0},
      {"AddTaskDevices announcing a million",
       {ofModule(3, 1, wire::request(2, 2, {million, 1, Octets{"olive"}, 0, 1, wire::Seq{}, 1}))}, 0},
      {"DeleteTask announcing a million", {idsOf(3, 2, 5)}, 0},
      {"AddBackupTaskDevices announcing a million",
       {ofModule(3, 1, wire::request(4, 6, {million, 1, Octets{"olive"}, 0, 1, wire::Seq{}, 1}))}, 0},
      {"DeleteSoftware announcing a million", {idsOf(3, 5, 4)}, 0},
      {"AddTemplateContent announcing a million",
       {ofModule(3, 4, wire::request(1, 6, {million, 1, Octets{"olive"}, 0, 1, Bits{std::string(4000, 'x')}}))}, 0},
      {"AddSoftwareContent announcing a million",
       {ofModule(3, 4, wire::request(5, 2, {million, 1, Octets{"olive"}, 1, Bits{std::string(4000, 'x')}}))}, 0},
      // What the catalogue holds goes in, in the client's packets of 50.
      {"SetOperatorAuth of the whole catalogue", wire::chunked(2, 3, lead, rights(99), 50), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int fd = qarv::test::connectFrom(port, "127.0.0.1");
    ASSERT_GE(fd, 0);
    std::string bytes = asText(qarv::packet::sessionPacket(1, s.secret));
    for (const Packet& p : c.packets) bytes += asText(p);
    ASSERT_TRUE(qarv::test::sendAll(fd, bytes));
    const Answer a = answerOf(fd, c.result == 1 ? 500 : 3000);
    close(fd);
    EXPECT_TRUE(a.answered);
    EXPECT_EQ(a.result, c.result);
    if (c.result != 1) {
      EXPECT_TRUE(a.closed) << "ended at once";
    }
  }
  EXPECT_EQ(db.rowCount("SELECT * FROM t_operator_auth WHERE OPERATORID = " + std::to_string(paul)), 99);

  // Memory: a request announcing 15,000 packets, then as many streamed behind it as the hub takes.
  const long before = qarv::test::residentKiB(tree.pid());
  std::vector<Packet> stream = wire::chunked(2, 3, lead, rights(15000 * 50), 50);
  const int fd = qarv::test::connectFrom(port, "127.0.0.1");
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(qarv::test::sendAll(fd, asText(qarv::packet::sessionPacket(1, s.secret))));
  int sent = 0;
  for (const Packet& p : stream) {
    if (!qarv::test::sendAll(fd, asText(p))) break;
    ++sent;
  }
  close(fd);
  const long after = qarv::test::residentKiB(tree.pid());
  EXPECT_LT(sent, 15000) << "the hub ended the connection";
  EXPECT_LT(after - before, 16 * 1024) << before << " KiB before, " << after << " KiB after";
  EXPECT_TRUE(operatorWorks());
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
  // Names with a zero byte are refused, not stored cut short, and answered as the message's failure.
  qarv::test::setSessionSecret(s.secret);
  const int olive = std::stoi(db.scalar("SELECT ID FROM t_operator WHERE LOGINNAME = 'olive'"));
  struct Refused {
    const char* what;
    std::vector<Packet> packets;
    size_t fields;  // of the failure reply
  };
  const Refused refused[] = {
      {"a group name (OCTET STRING)",
       {wire::request(4, 2, {Octets{"olive"}, Octets{std::string("ni\0ght", 6)}, 1, Octets{""}})}, 2},
      {"a login name (BIT STRING)",
       {wire::request(1, 2, {Octets{"olive"}, Bits{std::string("mal\0lory", 8)}, wire::Null{}, 2,
                            Bits{"MD5-TEXT-OF-IT"}, Bits{""}, wire::Null{}, 0})},
       2},
      {"the acting operator's name", {wire::request(4, 4, {Octets{std::string("ol\0ive", 6)}, 1})}, 1},
      {"a right in the second packet",
       wire::chunked(2, 3, {Octets{"olive"}}, {{olive, Octets{"SYS"}}, {olive, Octets{std::string("SYS\0OM", 6)}}}, 1),
       1},
  };
  for (const Refused& c : refused) {
    SCOPED_TRACE(c.what);
    const Single r = ask(port, c.packets, 4000);
    ASSERT_TRUE(r.received) << "answered, not left to the caller's time-out";
    EXPECT_EQ(r.result(), 0);
    EXPECT_EQ(r.body.size(), c.fields);
  }
  EXPECT_EQ(db.rowCount("SELECT * FROM t_opergroup WHERE NAME LIKE 'ni%'"), 0);
  EXPECT_EQ(db.rowCount("SELECT * FROM t_operator WHERE LOGINNAME LIKE 'mal%'"), 0);
  // The same names without the zero byte go in.
  EXPECT_EQ(ask(port, wire::request(4, 2, {Octets{"olive"}, Octets{"night"}, 1, Octets{""}})).result(), 1);
  EXPECT_EQ(db.rowCount("SELECT * FROM t_opergroup WHERE NAME = 'night'"), 1);
}

}  // namespace
}  // namespace hubtest
