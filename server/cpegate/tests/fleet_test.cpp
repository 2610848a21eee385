// The correct fleet of one CPE authentication user beside attacks on its credentials, against the real
// program at the shipped limits, from many loopback addresses: a CPE that proved before (from its own
// address, under a key the attacker names, behind the attacker's address, after a restart of cpegate)
// is served, a new CPE at an address that has not failed is served at once, misconfigured CPEs hold
// only themselves, a boot storm behind one address is served (beside a NAT's misconfigured CPEs too),
// no answer tells an existing name from an unknown one, a remembered key from another or the fleet
// user's password from a wrong one under another user's keys, a neighbour with the fleet's pair takes
// no CPE's place, a neighbour naming the keys proved behind its NAT gets about one check a key, a
// gate that cannot read the users reads nothing, a NAT's rules hold for Informs of every size (a
// neighbour's too, with a wrong pair and with another user's valid one), a device bound to another
// user says so under an address's hold, and large bodies of another user's pair leave CPEs that proved
// and new ones served with large Informs.
#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "server/cpegate/tests/cpegate_tree.h"
#include "server/modules/common/tests/oplog_rows.h"
#include "server/modules/common/oplog/oplog.h"
#include "server/cpegate/tests/raw_cpe.h"
#include "tests/cpe/testcpe.h"
#include "tests/support/hostile.h"

using namespace cpegatetest;
using qarv::test::headerOf;
using qarv::test::statusOf;
using qarv::testcpe::CpeConfig;
using qarv::testcpe::TestCpe;

namespace {

using Clock = std::chrono::steady_clock;

std::string informOf(const std::string& serial) {
  CpeConfig config;
  config.identity.serialNumber = serial;
  return TestCpe(config).informEnvelope({"2 PERIODIC"});
}

// One Inform of `serial` from `source`: challenged, then answered with the pair. The status of the
// answer (200: served) and its Retry-After.
struct Answer {
  int status = 0;
  std::string retryAfter;
};
// `parameters`: so many more in the Inform that answers the challenge (100 make about 10 KB).
Answer informWith(int port, const std::string& source, const std::string& serial, const char* user,
                  const char* password, int parameters = 0) {
  RawCpe cpe(port, source);
  const std::string inform = informOf(serial);
  const std::string challenge = cpe.post(inform);
  if (statusOf(challenge) != 401) return {statusOf(challenge), headerOf(challenge, "Retry-After")};
  const std::string answer = cpe.post(parameters ? qarv::test::heavyInform(inform, parameters, 100) : inform,
                                      cpe.digest(user, password, 1));
  return {statusOf(answer), headerOf(answer, "Retry-After")};
}
bool served(int port, const std::string& source, const std::string& serial) {
  return informWith(port, source, serial, "acsuser", "pw1").status == 200;
}

// An attack running on its own threads until it goes.
class Running {
 public:
  Running(int threads, std::function<void(int thread, int n)> step) {
    for (int t = 0; t < threads; ++t)
      threads_.emplace_back([this, t, step] {
        for (int n = 0; !stop_; ++n) step(t, n);
      });
  }
  ~Running() {
    stop_ = true;
    for (std::thread& t : threads_) t.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

constexpr const char* kNat = "127.0.5.9";  // the attacker's address, shared with a correct CPE

class CwmpFleet : public ::testing::Test {
 protected:
  qarv::test::TestDatabase db{"cpegate_fleet"};
  CpegateTree tree{db};

  void SetUp() override {
    db.exec("INSERT INTO t_device_auth_user (USERNAME, PASSWORD) VALUES ('acsuser', 'pw1')");
    db.exec("COMMIT");
    tree.cwmpd = kShippedLimits;
    ASSERT_TRUE(tree.start());
  }
  void TearDown() override {
    if (HasFailure()) std::cerr << "cpegate log:\n" << tree.logText().substr(0, 20000);
  }
};

}  // namespace

// Each attack runs 20 s; meanwhile every kind of correct CPE informs again and again.
TEST_F(CwmpFleet, EveryKindOfCorrectCpeIsServedBesideEachAttack) {
  // The devices that proved before, each from its own address; the neighbour behind the attacker's.
  struct Proven {
    const char* kind;
    const char* source;
    const char* serial;
  } const proven[] = {{"proved before from its own address", "127.0.5.1", "PROVEN-1"},
                      {"named by the attacker", "127.0.5.2", "NAMED-1"},
                      {"behind the attacker's address", kNat, "NATN-1"}};
  for (const Proven& p : proven) ASSERT_TRUE(served(tree.port, p.source, p.serial)) << p.serial;
  const int port = tree.port;
  auto guess = [port](const std::string& source, const std::string& serial, int n) {
    informWith(port, source, serial, "acsuser", ("guess-" + std::to_string(n)).c_str());
  };
  struct Attack {
    const char* name;
    int threads;
    std::function<void(int, int)> step;
  } const attacks[] = {
      {"the fleet's name guessed from 30 addresses under fresh keys", 30,
       [&](int t, int n) { guess("127.0.8." + std::to_string(t + 1), "G-" + std::to_string(t) + "-" + std::to_string(n), n); }},
      // (From the shared address the attacker names the others' keys and fresh ones: a key named there
      // by the one it shares the address with is the key's own failure; see refusal_book.h.)
      {"guesses under the keys of the fleet's devices from 30 addresses, and of others from the shared one", 31,
       [&](int t, int n) {
         if (t == 30) return guess(kNat, n % 3 == 0 ? "NAMED-1" : (n % 3 == 1 ? "PROVEN-1" : "NAT-G-" + std::to_string(n)), n);
         guess("127.0.9." + std::to_string(t + 1), n % 2 ? "NAMED-1" : (n % 4 ? "NATN-1" : "PROVEN-1"), n);
       }},
      {"seven misconfigured CPEs, each at its own address, again every 2 s", 7,
       [&](int t, int n) {
         guess("127.0.10." + std::to_string(t + 1), "MISSET-" + std::to_string(t), n);
         std::this_thread::sleep_for(std::chrono::seconds(2));
       }},
  };
  int newCpe = 0;
  for (const Attack& attack : attacks) {
    SCOPED_TRACE(attack.name);
    Running running(attack.threads, attack.step);
    std::vector<int> ok(std::size(proven), 0);
    std::vector<double> seconds;
    int rounds = 0, newServed = 0, newSecondTry = 0;
    for (const auto until = Clock::now() + std::chrono::seconds(20); Clock::now() < until; ++rounds) {
      for (size_t k = 0; k < std::size(proven); ++k) {
        const auto began = Clock::now();
        ok[k] += served(port, proven[k].source, proven[k].serial);
        seconds.push_back(std::chrono::duration<double>(Clock::now() - began).count());
      }
      // A new CPE of the user at an address that has not failed.
      const std::string source = "127.0.11." + std::to_string(1 + newCpe % 250);
      const std::string serial = "NEW-" + std::to_string(++newCpe);
      if (served(port, source, serial))
        ++newServed;
      else if (served(port, source, serial))
        ++newSecondTry;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    std::sort(seconds.begin(), seconds.end());
    const double p99 = seconds[seconds.size() * 99 / 100];
    std::printf("[ figures ] %s: %d rounds; proven %d/%d/%d; new %d first try, %d second; p99 %.3f s\n", attack.name,
                rounds, ok[0], ok[1], ok[2], newServed, newSecondTry, p99);
    for (size_t k = 0; k < std::size(proven); ++k) EXPECT_GE(ok[k] * 10, rounds * 9) << proven[k].kind;
    EXPECT_EQ(newServed + newSecondTry, rounds) << "new CPEs";
    EXPECT_LT(p99, 1.0);
  }
  // The name under guessing left its alarm: a row a minute, how many failures from how many addresses.
  const std::string alarms = "SELECT GROUP_CONCAT(FAILREASON) FROM " + GOperLog::tableNameFor(std::time(nullptr)) +
                             " WHERE OPERDESC = '63491;acsuser'";
  EXPECT_TRUE(waitFor([&] { return db.scalar(alarms).rfind("63492;", 0) == 0; }, 30000)) << db.scalar(alarms);
  std::printf("[ figures ] alarm rows of the name: %s\n", db.scalar(alarms).c_str());
  const int rows = std::stoi(db.scalar("SELECT COUNT(*) FROM " + GOperLog::tableNameFor(std::time(nullptr)) +
                                       " WHERE OPERDESC = '63491;acsuser'"));
  EXPECT_LE(rows, 3) << "a row a minute";
}

// A CPE that proved from its address before a restart of cpegate keeps its place there, while the
// address is held by others' failures.
TEST_F(CwmpFleet, AProofFromBeforeARestartKeepsItsPlace) {
  ASSERT_TRUE(served(tree.port, "127.0.5.3", "RESTART-1"));
  tree.stop();
  ASSERT_TRUE(tree.start());
  for (int i = 0; i < 5; ++i) informWith(tree.port, "127.0.5.3", "STRANGER-" + std::to_string(i), "acsuser", "wrong");
  EXPECT_EQ(informWith(tree.port, "127.0.5.3", "STRANGER-9", "acsuser", "pw1").status, 503) << "the address is held";
  EXPECT_TRUE(served(tree.port, "127.0.5.3", "RESTART-1"));
}

// Fifty correct CPEs behind one address boot at once beside one left with a wrong password there:
// every one is served within 30 s, none told to wait.
TEST_F(CwmpFleet, ABootStormBehindOneAddressIsServedBesideAMisconfiguredCpe) {
  const int port = tree.port;
  Running misconfigured(1, [port](int, int n) {
    informWith(port, "127.0.7.1", "MISSET-NAT", "acsuser", ("stale-" + std::to_string(n)).c_str());
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  });
  std::this_thread::sleep_for(std::chrono::seconds(2));
  std::atomic<int> servedAtOnce{0}, servedLater{0};
  const auto began = Clock::now();
  std::vector<std::thread> storm;
  for (int i = 0; i < 50; ++i)
    storm.emplace_back([&, i] {
      const std::string serial = "STORM-" + std::to_string(i);
      if (served(port, "127.0.7.1", serial)) return void(++servedAtOnce);
      while (Clock::now() - began < std::chrono::seconds(30))
        if (served(port, "127.0.7.1", serial)) return void(++servedLater);
    });
  for (std::thread& t : storm) t.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
  std::printf("[ figures ] boot storm of 50 behind one address: %d at once, %d later, %.1f s\n", servedAtOnce.load(),
              servedLater.load(), seconds);
  EXPECT_EQ(servedAtOnce + servedLater, 50);
  EXPECT_EQ(servedAtOnce, 50) << "told to wait although nothing failed";
  EXPECT_LT(seconds, 30);
}

// The answers to guesses under an existing name and an unknown one, and under a key remembered at the
// address and a key never seen there, each from an address of its own: alike, status and Retry-After.
TEST_F(CwmpFleet, NoAnswerTellsANameOrARememberedKeyFromAnother) {
  ASSERT_TRUE(served(tree.port, "127.0.12.3", "REMEMBERED-1"));
  struct Case {
    const char* source;
    const char* user;
    std::function<std::string(int)> serial;
  } const cases[] = {
      {"127.0.12.1", "acsuser", [](int i) { return "FRESH-A-" + std::to_string(i); }},
      {"127.0.12.2", "nobody", [](int i) { return "FRESH-B-" + std::to_string(i); }},
      {"127.0.12.3", "acsuser", [](int) { return std::string("REMEMBERED-1"); }},
      {"127.0.12.4", "acsuser", [](int) { return std::string("NEVER-SEEN-1"); }},
  };
  std::vector<std::string> answers;
  for (const Case& c : cases) {
    std::string seen;
    for (int i = 0; i < 7; ++i) {
      const Answer a = informWith(tree.port, c.source, c.serial(i), c.user, "wrong");
      // The seconds of a hold that began a moment apart may differ by one.
      const int retry = a.retryAfter.empty() ? 0 : (std::stoi(a.retryAfter) + 5) / 10 * 10;
      seen += std::to_string(a.status) + (a.retryAfter.empty() ? "" : "/" + std::to_string(retry)) + " ";
    }
    answers.push_back(seen);
  }
  std::printf("[ figures ] answers: fresh keys %s| unknown name %s| remembered key %s| other key %s\n",
              answers[0].c_str(), answers[1].c_str(), answers[2].c_str(), answers[3].c_str());
  EXPECT_EQ(answers[0], answers[1]) << "an existing name and an unknown one";
  EXPECT_EQ(answers[2], answers[3]) << "a remembered key and another";
}

// Users that cannot be read: credentials are not checked and the body is not read; the CPE is told to
// try again soon.
TEST_F(CwmpFleet, AGateThatCannotReadTheUsersReadsNothing) {
  db.exec("RENAME TABLE t_device_auth_user TO t_device_auth_user_away");
  // Past the users remembered a moment: a probe of its own (a new device each) is no longer served.
  int probes = 0;
  ASSERT_TRUE(qarv::test::waitFor(
      [&] { return !served(tree.port, "127.0.13.2", "UNREAD-PROBE-" + std::to_string(++probes)); }));
  const Answer a = informWith(tree.port, "127.0.13.1", "UNREAD-1", "acsuser", "pw1");
  db.exec("RENAME TABLE t_device_auth_user_away TO t_device_auth_user");
  EXPECT_EQ(a.status, 503);
  EXPECT_FALSE(a.retryAfter.empty());
  EXPECT_LE(std::stoi(a.retryAfter.empty() ? "0" : a.retryAfter), 30);
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM t_device WHERE SERIALNUMBER = 'UNREAD-1'"), "0");
  EXPECT_TRUE(qarv::test::waitFor([&] { return served(tree.port, "127.0.13.1", "UNREAD-1"); }));
}

// The holder of another user's pair: it registers devices of its own from one address and proves them
// from another, then tries candidates of the fleet user's password under those keys there. The right
// one passes no check and erases nothing: the answers run alike with it and without it, and the
// address's few places end its guesses.
TEST_F(CwmpFleet, AnotherUsersPairGivesNoWayToTheFleetUsersPassword) {
  db.exec("INSERT INTO t_device_auth_user (USERNAME, PASSWORD) VALUES ('other', 'pw2')");
  db.exec("COMMIT");
  // Two runs from addresses of their own, one with the right candidate fourth.
  auto run = [&](const std::string& at, const std::string& from, int rightAt) {
    std::string seen;
    for (int i = 0; i < 12; ++i) {
      const std::string serial = "MINE-" + at + "-" + std::to_string(i);
      if (informWith(tree.port, "127.0.14." + at, serial, "other", "pw2").status != 200) return std::string("unproved");
      if (informWith(tree.port, from, serial, "other", "pw2").status != 200) return std::string("unproved");
    }
    for (int i = 0; i < 12; ++i) {
      const std::string serial = "MINE-" + at + "-" + std::to_string(i);
      const Answer a = informWith(tree.port, from, serial, "acsuser", i == rightAt ? "pw1" : "wrong");
      const int retry = a.retryAfter.empty() ? 0 : (std::stoi(a.retryAfter) + 5) / 10 * 10;
      seen += std::to_string(a.status) + (a.retryAfter.empty() ? "" : "/" + std::to_string(retry)) + " ";
    }
    return seen;
  };
  const std::string withRight = run("1", "127.0.14.11", 3), without = run("2", "127.0.14.12", -1);
  std::printf("[ figures ] the fleet user's password under another user's keys: %s| all wrong: %s\n",
              withRight.c_str(), without.c_str());
  EXPECT_EQ(withRight, without);
  int checked = 0;
  for (size_t at = withRight.find("401 "); at != std::string::npos; at = withRight.find("401 ", at + 1)) ++checked;
  EXPECT_EQ(checked, 5) << "the address's places, then held";
  // The fleet's CPEs beside it are served.
  EXPECT_TRUE(served(tree.port, "127.0.14.20", "FLEET-NEW-1"));
}

// A neighbour behind the CPEs' carrier NAT holding the fleet's pair proves stored devices from there:
// a device's kept proofs keep naming the address it proves from, and after a restart the CPEs that
// proved behind the NAT are served there while the neighbour's failures hold the address.
TEST_F(CwmpFleet, ANeighbourWithTheFleetsPairTakesNoCpesPlace) {
  ASSERT_TRUE(served(tree.port, "127.0.15.1", "HOME-1"));
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(served(tree.port, "127.0.15.9", "NATCPE-" + std::to_string(i)));
  tree.stop();
  ASSERT_TRUE(tree.start());  // a proof after the start is written at once
  ASSERT_TRUE(served(tree.port, "127.0.15.9", "HOME-1"));
  EXPECT_EQ(db.scalar("SELECT GROUP_CONCAT(ADDRESS ORDER BY ADDRESS) FROM t_cpe_proof WHERE DEVICEKEY = '00AABB-HOME-1'"),
            "127.0.15.1,127.0.15.9")
      << "its own address kept beside the one it proved from since";
  for (int i = 0; i < 100; ++i) served(tree.port, "127.0.15.9", "STORED-" + std::to_string(i));
  tree.stop();
  ASSERT_TRUE(tree.start());
  for (int i = 0; i < 30; ++i) informWith(tree.port, "127.0.15.9", "NEIGHBOUR-" + std::to_string(i), "acsuser", "wrong");
  EXPECT_EQ(informWith(tree.port, "127.0.15.9", "NEIGHBOUR-9", "acsuser", "pw1").status, 503) << "the address is held";
  int kept = 0;
  for (int i = 0; i < 20; ++i) kept += served(tree.port, "127.0.15.9", "NATCPE-" + std::to_string(i));
  EXPECT_EQ(kept, 20);
  EXPECT_TRUE(served(tree.port, "127.0.15.1", "HOME-1"));
}

// A neighbour behind a carrier NAT naming the keys of the CPEs that proved there, each again and again:
// once remembered keys failed there more than the address's places, one check a key; the CPEs it does
// not name are served there.
TEST_F(CwmpFleet, ANeighbourNamingTheKeysProvedBehindItsNatGetsAboutOneCheckAKey) {
  const std::string nat = "127.0.17.1";
  const int keys = 40;
  for (int i = 0; i < keys; ++i) ASSERT_TRUE(served(tree.port, nat, "BEHIND-" + std::to_string(i)));
  ASSERT_TRUE(served(tree.port, nat, "UNNAMED-1"));
  int checks = 0;
  for (int round = 0; round < 4; ++round)
    for (int i = 0; i < keys; ++i)
      checks += informWith(tree.port, nat, "BEHIND-" + std::to_string(i), "acsuser", "wrong").status == 401;
  std::printf("[ figures ] a neighbour naming %d keys proved behind its NAT, 4 times each: %d checks\n", keys, checks);
  EXPECT_LE(checks, 5 + keys / 32 + keys + 2);
  EXPECT_TRUE(served(tree.port, nat, "UNNAMED-1"));
}

// A carrier NAT's address fronting 500 CPEs that proved there, five of them left with a wrong password
// and informing every half second: fifty new CPEs booting there at once are served at once.
TEST_F(CwmpFleet, MisconfiguredCpesBehindANatWithholdNoBootStormThere) {
  const std::string nat = "127.0.16.1";
  const std::string id = db.scalar("SELECT ID FROM t_device_auth_user WHERE USERNAME = 'acsuser'");
  std::string proofs;
  for (int i = 0; i < 500; ++i)
    proofs += std::string(proofs.empty() ? "" : ",") + "('00AABB-BEHIND-" + std::to_string(i) + "', '" + nat +
              "', UNIX_TIMESTAMP(), " + id + ")";
  db.exec("INSERT INTO t_cpe_proof (DEVICEKEY, ADDRESS, PROVEDTIME, USERID) VALUES " + proofs);
  db.exec("COMMIT");
  tree.stop();
  ASSERT_TRUE(tree.start());
  const int port = tree.port;
  Running misconfigured(5, [port, nat](int t, int n) {
    informWith(port, nat, "MISSET-" + std::to_string(t), "acsuser", ("stale-" + std::to_string(n)).c_str());
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  });
  std::this_thread::sleep_for(std::chrono::seconds(3));
  std::atomic<int> servedAtOnce{0};
  std::vector<std::thread> storm;
  for (int i = 0; i < 50; ++i)
    storm.emplace_back([&, i] { servedAtOnce += served(port, nat, "NATSTORM-" + std::to_string(i)); });
  for (std::thread& t : storm) t.join();
  std::printf("[ figures ] boot storm of 50 beside 5 misconfigured behind a NAT of 500: %d at once\n",
              servedAtOnce.load());
  EXPECT_EQ(servedAtOnce, 50);
}

// A carrier NAT's address fronting 1,000 CPEs that proved there, 10 of them (1 %) left with a wrong
// password, for Informs of every size (within one look, 12 KB, 1.4 MB), beside a second CPE
// authentication user: the misconfigured hold only themselves, so fifty new CPEs booting there are
// served at once, and new CPEs there with Informs of that size too; once strangers' keys spent the
// address's places, a new CPE there is withheld and one that proved there is served, whatever its
// Inform's size.
TEST_F(CwmpFleet, ANatsRulesHoldWhateverTheInformsSize) {
  struct Case {
    const char* name;
    const char* nat;
    int parameters;
    const char* behind;  // the serials of the CPEs that proved there
  } const cases[] = {
      {"within one look", "127.0.18.1", 0, "BEHIND-S"},
      {"12 KB", "127.0.18.2", 120, "BEHIND-M"},
      {"1.4 MB", "127.0.18.3", 14000, "BEHIND-L"},
  };
  db.exec("INSERT INTO t_device_auth_user (USERNAME, PASSWORD) VALUES ('other', 'pw2')");
  const std::string id = db.scalar("SELECT ID FROM t_device_auth_user WHERE USERNAME = 'acsuser'");
  for (const Case& k : cases) {
    std::string proofs;
    for (int i = 0; i < 1000; ++i)
      proofs += std::string(proofs.empty() ? "" : ",") + "('00AABB-" + k.behind + "-" + std::to_string(i) + "', '" +
                k.nat + "', UNIX_TIMESTAMP(), " + id + ")";
    db.exec("INSERT INTO t_cpe_proof (DEVICEKEY, ADDRESS, PROVEDTIME, USERID) VALUES " + proofs);
  }
  db.exec("COMMIT");
  tree.stop();
  ASSERT_TRUE(tree.start());
  const int port = tree.port;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const std::string nat = k.nat;
    const int parameters = k.parameters;
    {
      // Ten misconfigured CPEs, each informing every half second for 4 s: 80 failures, 10 keys.
      std::atomic<int> failures{0};
      Running misconfigured(10, [&, port, nat, parameters](int t, int n) {
        if (failures >= 80) return std::this_thread::sleep_for(std::chrono::milliseconds(20));
        failures += informWith(port, nat, "MISSET-" + std::to_string(t), "acsuser",
                               ("stale-" + std::to_string(n)).c_str(), parameters)
                        .status != 200;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
      });
      ASSERT_TRUE(qarv::test::waitFor([&] { return failures.load() >= 80; }, 60000));
    }
    std::atomic<int> servedAtOnce{0};
    std::vector<std::thread> storm;
    for (int i = 0; i < 50; ++i)
      storm.emplace_back([&, i] { servedAtOnce += served(port, nat, "STORM-" + nat + "-" + std::to_string(i)); });
    for (std::thread& t : storm) t.join();
    EXPECT_EQ(servedAtOnce, 50);
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(informWith(port, nat, "SIZED-" + nat + "-" + std::to_string(i), "acsuser", "pw1", parameters).status, 200)
          << "a new CPE there, its Inform of the case's size";
    // Strangers' keys spend the rest of the address's places (5 + 1,050 / 32 of them).
    for (int i = 0; i < 40; ++i) informWith(port, nat, "GUESS-" + std::to_string(i), "acsuser", "wrong");
    const Answer stranger = informWith(port, nat, "NEWCOMER", "acsuser", "pw1", parameters);
    EXPECT_EQ(stranger.status, 503) << "the address is held";
    EXPECT_LE(std::stoi(stranger.retryAfter.empty() ? "0" : stranger.retryAfter), 3600);
    EXPECT_EQ(informWith(port, nat, std::string(k.behind) + "-7", "acsuser", "pw1", parameters).status, 200);
  }
}

// A device its operator gave another user, its CPE still proving the user it had, at an address that
// strangers' keys hold: withheld there as every failure under the hold is, and its rows name the user
// the device is bound to, so that the operator sees why it is not served.
TEST_F(CwmpFleet, ADeviceBoundToAnotherUserSaysSoUnderAnAddressHold) {
  db.exec("INSERT INTO t_device_auth_user (USERNAME, PASSWORD) VALUES ('other', 'pw2')");
  db.exec("COMMIT");
  const std::string at = "127.0.19.1";
  ASSERT_TRUE(served(tree.port, at, "REBOUND-1"));
  db.exec("UPDATE t_device SET AUTHUSERID = (SELECT ID FROM t_device_auth_user WHERE USERNAME = 'other') "
          "WHERE SERIALNUMBER = 'REBOUND-1'");
  db.exec("COMMIT");
  for (int i = 0; i < 5; ++i) informWith(tree.port, at, "STRANGER-R" + std::to_string(i), "acsuser", "wrong");
  ASSERT_EQ(informWith(tree.port, at, "STRANGER-R9", "acsuser", "pw1").status, 503) << "the address is held";
  EXPECT_EQ(informWith(tree.port, at, "REBOUND-1", "acsuser", "pw1").status, 503);
  const auto rows = qarv::modules::test::operLogRowsOf(db, db.created(), "60601;00AABB-REBOUND-1");
  EXPECT_NE(rows.rows.find("65052;other;"), std::string::npos) << rows;
  EXPECT_EQ(rows.rows.find("63479"), std::string::npos) << rows;
}

// Ten fresh keys once each at an address where 32 CPEs of the fleet's user proved: checked while
// the places last (5, and one more for the 32 where the request names the fleet's user), then held.
constexpr const char* kSpentBy6 = "401 401 401 401 401 401 503/hour 503/hour 503/hour 503/hour ";
constexpr const char* kSpentBy5 = "401 401 401 401 401 503/hour 503/hour 503/hour 503/hour 503/hour ";

// A neighbour behind a carrier NAT where 32 CPEs of the fleet's user proved, spending the address's
// places with Informs beyond one look (12 KB, 1.4 MB: their device key read from their first bytes),
// beside a second CPE authentication user: with a wrong pair under fresh keys, 6 checks (5 and one
// more for the 32), then withheld, and new CPEs there with it; with the other user's valid pair under
// keys of the fleet's devices proved elsewhere, 5 (its own user proved none there); a key proved
// there that it names is held there alone, from its third failure, for a minute. The CPEs that proved
// there are served with Informs of every size, new CPEs elsewhere too.
TEST_F(CwmpFleet, ANeighbourWithLargeInformsGetsTheStatedChecksAndHoldsOnlyTheKeyItNames) {
  db.exec("INSERT INTO t_device_auth_user (USERNAME, PASSWORD) VALUES ('other', 'pw2')");
  db.exec("COMMIT");
  const int port = tree.port;
  // Once the users are read again, the other user's pair proves (each probe from an address of its
  // own: a failed one spends a place there).
  int probes = 0;
  ASSERT_TRUE(waitFor([&] {
    ++probes;
    return informWith(port, "127.0.24." + std::to_string(probes % 250 + 1), "OTHER-PROBE-" + std::to_string(probes),
                      "other", "pw2")
               .status == 200;
  }));
  struct Case {
    const char* name;
    const char* prefix;  // of the serials of the case
    int parameters;
    const char* user;  // the neighbour's pair
    const char* password;
    bool fleetKeys;  // its keys are the fleet's devices', proved at another address; else never seen
    const char* spent;       // the answers to its ten keys, once each
    const char* namedKey;    // to a key proved there, named four times (a failure under the address's
                             // hold is answered as held: its Retry-After tells the key's own hold)
    int namedKeyOwnStatus;   // that key's CPE there then, with its right pair
    int newThereStatus;      // a new CPE of the fleet's user there then
  } const cases[] = {
      {"a wrong pair, 12 KB", "NW", 102, "acsuser", "wrong", false, kSpentBy6,
       "503/hour 503/hour 503/hour 503/minute ", 503, 503},
      {"a wrong pair, 1.4 MB", "NX", 14000, "acsuser", "wrong", false, kSpentBy6,
       "503/hour 503/hour 503/hour 503/minute ", 503, 503},
      // Refused once its Inform names a device bound to the fleet's user. The fleet user's 6 places
      // there hold a new CPE of its own after the other user's 5 failures; a key proved there is a
      // stranger's for the other user, not checked once its places are spent, so not held.
      {"another user's valid pair, 12 KB", "NY", 102, "other", "pw2", true, kSpentBy5,
       "503/hour 503/hour 503/hour 503/hour ", 200, 200},
      {"another user's valid pair, 1.4 MB", "NZ", 14000, "other", "pw2", true, kSpentBy5,
       "503/hour 503/hour 503/hour 503/hour ", 200, 200},
  };
  int at = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ++at;
    const std::string nat = "127.0.20." + std::to_string(at);
    const std::string prefix = k.prefix;
    const size_t bytes = qarv::test::heavyInform(informOf(prefix), k.parameters, 100).size();
    ASSERT_GE(bytes, k.parameters < 1000 ? 12000u : 1400000u);
    ASSERT_LT(bytes, k.parameters < 1000 ? 13000u : 1500000u);
    for (int i = 0; i < 32; ++i) ASSERT_TRUE(served(port, nat, prefix + "-BEHIND-" + std::to_string(i))) << i;
    std::vector<std::string> keys;
    for (int i = 0; i < 10; ++i) {
      keys.push_back(prefix + "-KEY-" + std::to_string(i));
      if (k.fleetKeys) ASSERT_TRUE(served(port, "127.0.21." + std::to_string(at), keys.back()));
    }
    // Each answer's status, and the hold its Retry-After tells: the address's (the rest of its day, at
    // most an hour) or a key's first (a minute).
    auto answers = [&](const std::string& serial, int times, const char* user, const char* password) {
      std::string seen;
      for (int i = 0; i < times; ++i) {
        const Answer a = informWith(port, nat, serial.empty() ? keys[static_cast<size_t>(i)] : serial, user, password,
                                    k.parameters);
        seen += std::to_string(a.status);
        if (!a.retryAfter.empty()) {
          const int retry = std::stoi(a.retryAfter);
          seen += retry >= 1 && retry <= 60 ? "/minute" : retry >= 3500 && retry <= 3600 ? "/hour" : "/" + a.retryAfter;
        }
        seen += " ";
      }
      return seen;
    };
    EXPECT_EQ(answers("", 10, k.user, k.password), k.spent) << "its keys, each once";
    EXPECT_EQ(informWith(port, nat, prefix + "-NEW", "acsuser", "pw1", k.parameters).status, k.newThereStatus)
        << "a new CPE there";
    const std::string named = prefix + "-BEHIND-0";
    EXPECT_EQ(answers(named, 4, k.user, k.password), k.namedKey) << "a key proved there";
    const Answer own = informWith(port, nat, named, "acsuser", "pw1", k.parameters);
    EXPECT_EQ(own.status, k.namedKeyOwnStatus) << "the named key's own CPE there";
    if (own.status == 503) EXPECT_LE(std::stoi(own.retryAfter.empty() ? "0" : own.retryAfter), 60) << "a minute";
    // The others that proved there, with Informs of every size; the named key at another address;
    // new CPEs at another address.
    const int sizes[] = {0, 102, 14000};
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(informWith(port, nat, prefix + "-BEHIND-" + std::to_string(1 + i), "acsuser", "pw1", sizes[i]).status, 200)
          << "proved there, parameters " << sizes[i];
    EXPECT_EQ(informWith(port, "127.0.22." + std::to_string(at), named, "acsuser", "pw1", k.parameters).status, 200);
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(informWith(port, "127.0.23." + std::to_string(at), prefix + "-ELSEWHERE-" + std::to_string(i), "acsuser",
                           "pw1", sizes[i]).status,
                200)
          << "new at another address, parameters " << sizes[i];
  }
}

namespace {

constexpr size_t kHeavyBody = 16u << 20;

// One body of 16 MiB from `source` proving `user`'s pair at its head: `first`, then padding at 1.3 MB/s
// until the answer comes (a body refused on its first bytes passes unread) or the attack stops. The
// answer's status (0: none).
int heavyBody(int port, const std::string& source, const char* user, const char* password, const std::string& first,
              const std::string& padding, const std::atomic<bool>& stop) {
  const int fd = qarv::test::connectFrom(port, source);
  if (fd < 0) return 0;
  auto head = [](size_t length, const std::string& auth) {
    return "POST /acs HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/xml\r\nContent-Length: " +
           std::to_string(length) + "\r\n" + (auth.empty() ? "" : "Authorization: " + auth + "\r\n") + "\r\n";
  };
  int status = 0;
  if (qarv::test::sendAll(fd, head(0, ""))) {
    const std::string challenge = qarv::test::receiveAnswer(fd, 20000);
    status = statusOf(challenge);
    const std::string auth = qarv::http::digestAuthorization(headerOf(challenge, "WWW-Authenticate"), "POST", "/acs",
                                                              user, password, 1, "c0ffee");
    if (status == 401 && qarv::test::sendAll(fd, head(kHeavyBody, auth) + first)) {
      const size_t step = 64 * 1024;
      for (size_t at = first.size(); at < kHeavyBody && !stop; at += step) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) > 0) break;
        if (!qarv::test::sendAll(fd, padding.substr(0, std::min(step, kHeavyBody - at)))) break;
      }
      status = statusOf(qarv::test::receiveAnswer(fd, stop ? 100 : 20000));
    }
  }
  close(fd);
  return status;
}

}  // namespace

// Eight addresses holding another user's valid pair send 32 bodies of 16 MiB at once, their first
// 8 KB naming no device (a pair proves no device), or naming a new device each: CPEs that proved at
// their address are served with 1.4 MB Informs beside both (the memory kept for them), and new CPEs
// with a 1.4 MB first Inform beside the first (such bodies take a stranger's bound and memory). Beside
// the second, new CPEs share the memory of proven pairs with the crowd (the README says so).
TEST_F(CwmpFleet, LargeBodiesOfAPairLeaveCpesThatProvedAndNewOnesServed) {
  db.exec("INSERT INTO t_device_auth_user (USERNAME, PASSWORD) VALUES ('other', 'pw2')");
  db.exec("COMMIT");
  const int port = tree.port;
  ASSERT_EQ(informWith(port, "127.0.21.2", "LARGE-HOME", "acsuser", "pw1").status, 200) << "it proves at home";
  struct Case {
    const char* name;
    bool namesDevice;
    bool newServed;  // new CPEs are held to >= 90 % beside it
  } const cases[] = {{"naming no device", false, true}, {"naming a new device each", true, false}};
  const std::string padding(64 * 1024, ' ');
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::atomic<bool> stop{false};
    std::atomic<long> bodies{0};
    std::vector<std::thread> attack;
    for (int a = 0; a < 32; ++a)
      attack.emplace_back([&, a] {
        for (int n = 0; !stop; ++n) {
          const std::string first = k.namesDevice ? informOf("HEAVY-" + std::to_string(a) + "-" + std::to_string(n))
                                                  : "<!--" + std::string(9000, '-') + " ";
          heavyBody(port, "127.0.20." + std::to_string(2 + a / 4), "other", "pw2", first, padding, stop);
          ++bodies;
        }
      });
    std::this_thread::sleep_for(std::chrono::seconds(5));  // the bodies on their way hold what they may
    std::atomic<int> homeOk{0}, newOk{0};
    std::vector<double> seconds;
    std::mutex secondsMu;
    std::vector<std::thread> cpes;
    for (int t = 0; t < 4; ++t)
      cpes.emplace_back([&, t] {
        for (int i = 0; i < 5; ++i) {
          const std::string serial = std::string("LARGE-NEW-") + (k.namesDevice ? "B" : "A") + std::to_string(t * 5 + i);
          const auto began = Clock::now();
          newOk += informWith(port, "127.0.22." + std::to_string(2 + t * 5 + i + (k.namesDevice ? 100 : 0)), serial,
                              "acsuser", "pw1", 14000)
                       .status == 200;
          std::lock_guard lk(secondsMu);
          seconds.push_back(std::chrono::duration<double>(Clock::now() - began).count());
        }
      });
    for (int i = 0; i < 5; ++i) homeOk += informWith(port, "127.0.21.2", "LARGE-HOME", "acsuser", "pw1", 14000).status == 200;
    for (std::thread& t : cpes) t.join();
    stop = true;
    for (std::thread& t : attack) t.join();
    std::sort(seconds.begin(), seconds.end());
    std::printf("[ figures ] beside 32 bodies of 16 MiB %s (%ld sent): proved at home %d of 5, new %d of 20, "
                "their p99 %.2f s\n",
                k.name, bodies.load(), homeOk.load(), newOk.load(), seconds.empty() ? 0.0 : seconds.back());
    EXPECT_EQ(homeOk, 5) << "a CPE that proved at its address, 1.4 MB Informs";
    if (k.newServed) EXPECT_GE(newOk, 18) << "new CPEs, 1.4 MB first Informs";
  }
}
