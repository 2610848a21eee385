// The CWMP path's head gate against the real program at the shipped limits: what a request's head
// decides before any body byte is read, and once its first bytes came (its bound, its challenge, its
// memory), with correct CPEs of each kind beside the attacks, and the database away.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "server/cpegate/tests/cpegate_tree.h"
#include "server/cpegate/tests/raw_cpe.h"
#include "tests/cpe/testcpe.h"
#include "tests/support/dbproxy.h"
#include "tests/support/hostile.h"

using namespace cpegatetest;
using qarv::test::connectFrom;
using qarv::test::headerOf;
using qarv::test::heavyInform;
using qarv::test::receiveAnswer;
using qarv::test::sendAll;
using qarv::test::statusOf;
using qarv::testcpe::CpeConfig;
using qarv::testcpe::TestCpe;

namespace {

std::string informOf(const std::string& serial) {
  CpeConfig config;
  config.identity.serialNumber = serial;
  return TestCpe(config).informEnvelope({"1 BOOT"});
}

// Correct CPEs beside an attack, each running its sessions until it has tried `sessions`: one that
// proved before (its device stored), and a new one each session (a serial of its own).
struct CorrectCpes {
  std::atomic<int> provedOk{0}, newOk{0};
  std::string error;
  void run(const CpegateTree& tree, int sessions) {
    CpeConfig known;
    known.identity.serialNumber = "HG-KNOWN";
    known.acsUrl = tree.acsUrl();
    known.acsUser = "acsuser";
    known.acsPassword = "pw1";
    TestCpe proved(known);
    ASSERT_TRUE(proved.runSession({"1 BOOT"}).ok) << "the CPE that proved before";
    for (int i = 0; i < sessions; ++i) {
      auto r = proved.runSession({"2 PERIODIC"});
      provedOk += r.ok;
      if (!r.ok) error = r.error;
      CpeConfig fresh = known;
      fresh.identity.serialNumber = "HG-NEW-" + std::to_string(i);
      auto n = TestCpe(fresh).runSession({"0 BOOTSTRAP", "1 BOOT"});
      newOk += n.ok;
      if (!n.ok) error = n.error;
    }
  }
};

std::string heldHead(const std::string& authorization) {
  return "POST /acs HTTP/1.1\r\nHost: acs\r\nContent-Type: text/xml\r\nAuthorization: " + authorization +
         "\r\nContent-Length: 1048576\r\n\r\n";
}
std::string heldFrom(int address) { return "127.0.1." + std::to_string(2 + address); }

// Heads that declare a body of 1 MiB and send none of it, from `addresses` addresses, `each` at a time,
// reopened when cut, until `stop`; their credentials in turn of `authorizations`.
void heldBodies(const CpegateTree& tree, int addresses, int each, const std::vector<std::string>& authorizations,
                const std::atomic<bool>& stop, std::atomic<int>& sent) {
  std::vector<std::thread> threads;
  for (int a = 0; a < addresses; ++a)
    threads.emplace_back([&, a] {
      const std::string from = heldFrom(a);
      std::vector<int> fds(each, -1);
      while (!stop) {
        for (size_t i = 0; i < fds.size(); ++i) {
          int& fd = fds[i];
          if (fd >= 0) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 0) == 0) continue;  // still held
            close(fd);
          }
          fd = connectFrom(tree.port, from);
          if (fd >= 0 && sendAll(fd, heldHead(authorizations[i % authorizations.size()]))) ++sent;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      for (int fd : fds)
        if (fd >= 0) close(fd);
    });
  for (std::thread& t : threads) t.join();
}

void withUser(qarv::test::TestDatabase& db) {
  db.exec("INSERT INTO t_device_auth_user (USERNAME, PASSWORD) VALUES ('acsuser', 'pw1')");
}

}  // namespace

// Bodies that never come hold nothing, whatever the credentials of their heads (none of the scheme, a
// Digest answer that proves nothing, the fleet's valid pair): correct CPEs of each kind keep their
// sessions beside 4 addresses x 64 such heads, and no memory bound is reached.
TEST(CwmpHeadGate, HeadsOfBodiesThatNeverComeLeaveCorrectCpesServed) {
  qarv::test::TestDatabase db("cpegate_headgate_held");
  withUser(db);
  CpegateTree tree(db);
  tree.cwmpd = kShippedLimits;
  ASSERT_TRUE(tree.start());
  RawCpe nonce(tree.port, "127.0.1.200");
  ASSERT_EQ(statusOf(nonce.post(informOf("HG-NONCE"))), 401);
  const std::vector<std::string> authorizations = {"x", nonce.digest("acsuser", "nope", 1),
                                                   nonce.digest("acsuser", "pw1", 1)};
  std::atomic<bool> stop{false};
  std::atomic<int> sent{0};
  std::thread attack([&] { heldBodies(tree, 4, 64, authorizations, stop, sent); });
  ASSERT_TRUE(qarv::test::waitFor([&] { return sent.load() >= 4 * 64; }));
  // The program has met them once a request from each address that came after them is answered.
  for (int a = 0; a < 4; ++a) {
    RawCpe probe(tree.port, heldFrom(a));
    ASSERT_NE(statusOf(probe.post(informOf("HG-PROBE"))), 0);
  }
  CorrectCpes correct;
  const int sessions = 20;
  correct.run(tree, sessions);
  stop = true;
  attack.join();
  EXPECT_GE(correct.provedOk.load(), sessions * 9 / 10) << correct.error;
  EXPECT_GE(correct.newOk.load(), sessions * 9 / 10) << correct.error;
  EXPECT_EQ(tree.logText().find("reached their memory bound"), std::string::npos);
}

// A first Inform of 1.4 MB: served where its head's Digest answer proves the pair for the device its
// first bytes name, refused otherwise (challenged where users exist, 413 where none are asked), the
// rest of the stranger's body never kept.
TEST(CwmpHeadGate, ALargeFirstInformIsServedWhenItsHeadProves) {
  struct Case {
    const char* name;
    bool users;
    const char* password;  // null: no credentials; "": "Authorization: x"
    int status;
    int parameters = 14000;  // 1.4 MB
  } cases[] = {
      {"valid Digest", true, "pw1", 200},
      {"a wrong password", true, "nope", 401},
      {"credentials that are none", true, "", 401},
      {"no credentials", true, nullptr, 401},
      {"no credentials, no users", false, nullptr, 413},
      {"credentials that are none, no users", false, "", 413},
      // Where nobody is asked, credentials count for nothing: 72 KB is read as any stranger's.
      {"credentials that are none, no users, 72 KB", false, "", 200, 700},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    qarv::test::TestDatabase db("cpegate_headgate_large");
    if (k.users) withUser(db);
    CpegateTree tree(db);
    tree.cwmpd = kShippedLimits;
    ASSERT_TRUE(tree.start());
    const std::string big = heavyInform(informOf("HG-LARGE"), k.parameters, 150);
    ASSERT_GT(big.size(), k.parameters * 90u);
    RawCpe cpe(tree.port, "127.0.0.2");
    std::string authorization;
    if (k.password && *k.password) {
      ASSERT_EQ(statusOf(cpe.post(informOf("HG-LARGE"))), 401);  // the nonce
      authorization = cpe.digest("acsuser", k.password, 1);
    } else if (k.password) {
      authorization = "x";
    }
    const std::string answer = cpe.post(big, authorization);
    EXPECT_EQ(statusOf(answer), k.status) << answer.substr(0, 300);
    EXPECT_EQ(answer.find("InformResponse") != std::string::npos, k.status == 200);
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM t_device WHERE SERIALNUMBER = 'HG-LARGE'"), k.status == 200 ? "1" : "0");
    // Refused for its size: the line names its address.
    if (k.status == 413) EXPECT_NE(tree.logText().find("from 127.0.0.2 without a session, above its bound"), std::string::npos);
  }
}

// A stranger's Inform too large for one look that asks to be invited (Expect: 100-continue) is answered
// 401 instead, its body never asked for.
TEST(CwmpHeadGate, AStrangerAskingToBeInvitedGetsItsChallengeInstead) {
  qarv::test::TestDatabase db("cpegate_headgate_expect");
  withUser(db);
  CpegateTree tree(db);
  tree.cwmpd = kShippedLimits;
  ASSERT_TRUE(tree.start());
  const std::string body = heavyInform(informOf("HG-EXPECT"), 700, 150);
  ASSERT_GT(body.size(), 70000u);
  const int fd = connectFrom(tree.port, "127.0.0.3");
  ASSERT_TRUE(sendAll(fd, "POST /acs HTTP/1.1\r\nHost: acs\r\nContent-Type: text/xml\r\nExpect: 100-continue\r\n"
                          "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n"));
  const std::string answer = receiveAnswer(fd, 10000);
  close(fd);
  EXPECT_EQ(statusOf(answer), 401) << answer;
  EXPECT_FALSE(headerOf(answer, "WWW-Authenticate").empty());
}

// While the database is away every CPE without a session is told to come back later alike (503 with
// Retry-After), with credentials or without, where users exist and where none do; once it is back,
// a CPE is served again.
TEST(CwmpHeadGate, TheDatabaseAwayAnswersEveryCpeLater) {
  struct Case {
    const char* name;
    bool users;
    bool credentials;
  } cases[] = {
      {"users, with credentials", true, true},
      {"users, without credentials", true, false},
      {"no users, with credentials", false, true},
      {"no users, without credentials", false, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    qarv::test::TestDatabase db("cpegate_headgate_away");
    if (k.users) withUser(db);
    qarv::test::DbProxy relay(db.host(), db.port());
    CpegateTree tree(db);
    tree.cwmpd = kShippedLimits;
    tree.cwmpd["DataBaseHost"] = "127.0.0.1";
    tree.cwmpd["DataBasePort"] = std::to_string(relay.port());
    ASSERT_TRUE(tree.start());
    RawCpe cpe(tree.port, "127.0.0.4");
    const std::string inform = informOf("HG-AWAY");
    std::string authorization;
    if (k.credentials) {
      if (k.users) {
        ASSERT_EQ(statusOf(cpe.post(inform)), 401);
        authorization = cpe.digest("acsuser", "pw1", 1);
      } else {
        authorization = "Digest username=\"acsuser\", realm=\"QORV\", nonce=\"00\", uri=\"/acs\", response=\"00\", "
                        "qop=auth, nc=00000001, cnonce=\"c0ffee\"";
      }
    }
    relay.cut();
    // Seen within about a second (the users' poll); from then on, every answer is the same.
    EXPECT_TRUE(qarv::test::waitFor([&] {
      RawCpe probe(tree.port, "127.0.0.5");
      return statusOf(probe.post(informOf("HG-PROBE"))) == 503;
    }));
    for (int i = 0; i < 3; ++i) {
      RawCpe again(tree.port, "127.0.0.4");
      const std::string answer = i == 0 ? cpe.post(inform, authorization) : again.post(inform, authorization);
      EXPECT_EQ(statusOf(answer), 503) << answer.substr(0, 300);
      EXPECT_EQ(headerOf(answer, "Retry-After"), "10");
    }
    relay.restore();
    CpeConfig config;
    config.identity.serialNumber = "HG-BACK";
    config.acsUrl = tree.acsUrl();
    config.acsUser = "acsuser";
    config.acsPassword = "pw1";
    TestCpe back(config);
    EXPECT_TRUE(qarv::test::waitFor([&] { return back.runSession({"1 BOOT"}).ok; }, 20000));
  }
}
