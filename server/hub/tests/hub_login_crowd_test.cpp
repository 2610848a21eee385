// Logins under attack on the real hub at the connection limits of the shipped conf/server.ini, with
// plain sockets from loopback addresses: guessing a name from rotating addresses beside an operator at
// her usual desk and at a fresh one, a flood of refused logins and what it leaves in the operation log
// and the log, and the bound of an operator's live sessions.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/toolbelt/passwordencode.h"
#include "server/hub/tests/hub_tree.h"
#include "server/modules/admin/tests/admin_client.h"
#include "server/modules/common/tests/acting_operator.h"
#include "server/modules/common/tests/oplog_rows.h"
#include "tests/support/sessionsecret.h"

namespace hubtest {
namespace {

using admin::test::Bits;
using admin::test::loginFrom;
using admin::test::Single;
using Clock = std::chrono::steady_clock;
namespace wire = admin::test;

constexpr int kDeskListenPort = 4100;

class HubLoginCrowd : public ::testing::Test {
 protected:
  void SetUp() override {
    const ShippedLimits limits = shippedLimits();
    ASSERT_GT(limits.maxConnection, 0);
    for (const char* name : {"alice", "frank"}) {
      const int id = qarv::modules::test::insertOperator(db, name, {});
      db.exec("UPDATE t_operator SET ALGOTYPE = 2, PASSWORD = '" +
              toolbelt::encodePassword(2, std::string(name) + "-pw", 0) + "' WHERE ID = " + std::to_string(id));
    }
    db.exec("UPDATE t_system_param SET OPERSAME = 0 WHERE ID = 1");  // an operator may work at several desks
    console = std::make_unique<ConsoleStandIn>();
    port = startAtShippedLimits(tree, db, limits);
    ASSERT_NE(port, 0);
    startTime = std::time(nullptr);
  }
  void TearDown() override {
    qarv::test::setSessionSecret("");
    EXPECT_TRUE(tree.terminate());
  }

  qarv::test::TestDatabase db{"hub_login_crowd"};
  HubTree tree;
  std::unique_ptr<ConsoleStandIn> console;
  int port = 0;
  int64_t startTime = 0;
};

// "code x count, ..." of a login's answers (-1: none came).
std::string answers(const std::map<int, int>& byCode) {
  std::string text;
  for (const auto& [code, n] : byCode) text += (text.empty() ? "" : ", ") + std::to_string(code) + " x" + std::to_string(n);
  return text;
}

// The i-th of the attack's rotating addresses (127.0.1.1 on, never 127.0.0.1).
std::string rotating(int i) { return "127.0." + std::to_string(1 + i / 250 % 200) + "." + std::to_string(1 + i % 250); }

// Wrong passwords for a name at 300 a second from rotating addresses, while alice logs in from her
// usual desk (127.0.0.1, where she logged in before) and from addresses never seen before. At her
// desk she is never paused, whichever name is guessed; from a fresh address she is never paused for
// another name's guessing, and for her own gets an answer, never a wrong password.
TEST_F(HubLoginCrowd, GuessingANameFromRotatingAddressesLeavesTheOperatorAtHerDeskHerLogins) {
  ASSERT_EQ(loginFrom("127.0.0.1", port, "alice", "alice-pw", kDeskListenPort), 1);
  struct Case {
    const char* guessed;
    bool freshAlwaysGranted;
  };
  const Case cases[] = {{"frank", true}, {"alice", false}};
  int freshNext = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("guessing ") + c.guessed);
    // The attack goes on at 300/s until alice has tried, at most a minute's worth however slow the
    // machine; alice starts once a second of it has gone.
    constexpr int kRate = 300, kSenders = 48, kMostAttempts = 60 * kRate, kTries = 5;
    std::atomic<int> ticket{0}, sent{0};
    std::atomic<bool> stop{false};
    const auto start = Clock::now();
    std::vector<std::thread> senders;
    for (int s = 0; s < kSenders; ++s)
      senders.emplace_back([&] {
        for (int i; !stop && (i = ticket++) < kMostAttempts;) {
          std::this_thread::sleep_until(start + std::chrono::microseconds(i * 1000000LL / kRate));
          loginFrom(rotating(i).c_str(), port, c.guessed, "guess-" + std::to_string(i));
          ++sent;
        }
      });
    EXPECT_TRUE(qarv::test::waitFor([&] { return sent >= kRate; }, 30000));
    std::map<int, int> atDesk, fresh;  // result code -> count
    // Her answers may take long on an instrumented, loaded machine; what they say is what counts.
    constexpr int kWaitSeconds = 30;
    for (int i = 0; i < kTries; ++i) {
      ++atDesk[loginFrom("127.0.0.1", port, "alice", "alice-pw", kDeskListenPort, kWaitSeconds)];
      const std::string address = "127.2.0." + std::to_string(1 + freshNext++ % 250);
      ++fresh[loginFrom(address.c_str(), port, "alice", "alice-pw", kDeskListenPort, kWaitSeconds)];
    }
    const bool beside = ticket < kMostAttempts;  // the attack still went on after her last try
    stop = true;
    for (std::thread& t : senders) t.join();
    EXPECT_TRUE(beside);
    EXPECT_EQ(atDesk[1], kTries) << "at her desk every login is granted; answers " << answers(atDesk);
    if (c.freshAlwaysGranted) {
      EXPECT_EQ(fresh[1], kTries) << "answers " << answers(fresh);
    } else {
      for (const auto& [code, n] : fresh) EXPECT_TRUE(code == 1 || code == 7) << code << " x" << n;
    }
  }
  EXPECT_TRUE(tree.alive());
}

// 2,000 refused logins from 20 addresses (wrong passwords for frank, names no operator has): the
// first refusals of frank keep a record each, his others one a minute a reason; the names no operator
// has one record and one line a minute an address, each with the count it stands for.
TEST_F(HubLoginCrowd, TwoThousandRefusedLoginsLeaveARecordAMinuteAnAddressAndReason) {
  const size_t logBefore = tree.logText().size();
  constexpr int kAddresses = 20, kEach = 100;
  std::atomic<int> answered{0};
  std::vector<std::thread> senders;
  for (int a = 0; a < kAddresses; ++a)
    senders.emplace_back([&, a] {
      const std::string source = "127.0.9." + std::to_string(1 + a);
      for (int i = 0; i < kEach; ++i) {
        const bool named = i % 2 == 0;
        const int rc = loginFrom(source.c_str(), port, named ? "frank" : "nobody-" + std::to_string(i), "guess");
        answered += rc == (named ? 3 : 2) || rc == 7;
      }
    });
  for (std::thread& t : senders) t.join();
  EXPECT_EQ(answered.load(), kAddresses * kEach) << "every refused login is answered";

  // The rows of refused logins (the held-back ones are counted into each key's next record).
  size_t loginRows = 0, frankRows = 0;
  for (const std::string& row : qarv::modules::test::operLogRowsSince(db, startTime)) {
    if (row.find("|60001;") == std::string::npos && row.find("|60020|") == std::string::npos) continue;
    ++loginRows;
    frankRows += row.rfind("frank|", 0) == 0;
  }
  EXPECT_GE(frankRows, 10u) << "frank's first refusals, where an operator looks for them";
  // A record a minute for each address's unknown names and for each of frank's two reasons (wrong
  // password, paused); twice should the flood have crossed a minute on a slow machine.
  EXPECT_GE(loginRows, 10u + kAddresses);
  EXPECT_LE(loginRows, 10u + 2 * (kAddresses + 2));
  const std::string log = tree.logText().substr(logBefore);
  EXPECT_EQ(occurrences(log, "login of '"), loginRows) << "a line for each record";
  EXPECT_EQ(log.find("guess"), std::string::npos) << "no typed password reaches the log";
}

// A login beyond the bound of an operator's live sessions ends the oldest: an ended session's client
// learns it at its keep-alive (ended, as an administrator's end says; or gone, once the operator's
// next login cleared the row, as the purge says), the newest works, and the rows stay bounded.
TEST_F(HubLoginCrowd, ALoginBeyondTheLiveSessionBoundEndsTheOldestWhoseClientLearnsIt) {
  constexpr int kLogins = 20, kBound = 16;
  struct Session {
    int id = 0;
    std::string secret;
  };
  std::vector<Session> sessions;
  for (int i = 0; i < kLogins; ++i) {
    qarv::test::setSessionSecret("");
    // Each from a client of its own (another listen port), so that none replaces another.
    const Single r = wire::ask(port, wire::request(1, 1, {Bits{"alice"}, Bits{"alice-pw"}, port, 5000 + i}));
    ASSERT_EQ(r.result(), 1) << i;
    ASSERT_GE(r.body.size(), 2u);
    sessions.push_back({r.body[1].value, r.body.back().text});
  }
  EXPECT_EQ(db.rowCount("SELECT ID FROM t_onlineoperator WHERE LOGINNAME = 'alice' AND ENDED = 0"), kBound);
  EXPECT_LE(db.rowCount("SELECT ID FROM t_onlineoperator WHERE LOGINNAME = 'alice'"), kBound + 1);
  auto keepAlive = [&](const Session& s) {
    qarv::test::setSessionSecret(s.secret);
    return wire::ask(port, wire::request(1, 17, {s.id, 0})).result();
  };
  struct Case {
    int session;
    int keepAlive;
  };
  const Case cases[] = {
      {kLogins - kBound - 1, 7},  // ended by the last login: told so
      {0, 4},                     // ended earlier, its row cleared since: gone, the client logs in again
      {kLogins - kBound, 1},      // the oldest of the bound
      {kLogins - 1, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(keepAlive(sessions[c.session]), c.keepAlive) << "session " << c.session;
}

}  // namespace
}  // namespace hubtest
