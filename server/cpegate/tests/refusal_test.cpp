// Refused CPEs against the real program at the shipped limits, while a correct CPE proves its pair and
// runs its sessions beside each attack: every refusal is answered at once (401, or 503 where the
// credentials are withheld from their check), guessing learns nothing beyond the budgets of an address
// and a user name, an unproven body is challenged before it is parsed, and the rows stay bounded,
// naming the address, the device key and the reason.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/http/digest.h"
#include "server/cpegate/refusal_book.h"
#include "server/cpegate/tests/cpegate_tree.h"
#include "server/modules/common/oplog/oplog.h"
#include "tests/cpe/testcpe.h"
#include "tests/support/hostile.h"

using namespace cpegatetest;
using qarv::test::connectFrom;
using qarv::test::headerOf;
using qarv::test::heavyInform;
using qarv::test::receiveAnswer;
using qarv::test::sendAll;
using qarv::test::statusOf;
using qarv::test::processCpuSeconds;
using qarv::testcpe::AcsAuth;
using qarv::testcpe::CpeConfig;
using qarv::testcpe::TestCpe;

namespace {

std::string post(const std::string& body, const std::string& authorization = "") {
  return "POST /acs HTTP/1.1\r\nHost: acs\r\nContent-Type: text/xml\r\n" +
         (authorization.empty() ? std::string() : "Authorization: " + authorization + "\r\n") +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The Authorization header of a Digest answer to the challenge with the pair.
std::string digestAnswer(const std::string& challenge, const std::string& user, const std::string& password,
                         int nc) {
  return qarv::http::digestAuthorization(challenge, "POST", "/acs", user, password, static_cast<uint32_t>(nc),
                                         "c0ffee");
}

std::string informOf(const std::string& serial) {
  CpeConfig config;
  config.identity.serialNumber = serial;
  return TestCpe(config).informEnvelope({"2 PERIODIC"});
}

// The correct CPE: proves a user's pair and runs a session again and again until stopped.
class CorrectCpe {
 public:
  explicit CorrectCpe(const CpegateTree& tree) {
    config_.identity.serialNumber = "GOOD-1";
    config_.acsUrl = tree.acsUrl();
    config_.acsUser = "acsuser";
    config_.acsPassword = "pw1";
    thread_ = std::thread([this] {
      TestCpe cpe(config_);
      while (!stop_) {
        auto r = cpe.runSession({"2 PERIODIC"});
        ++(r.ok ? ok_ : failed_);
        if (!r.ok) error_ = r.error;
      }
    });
  }
  ~CorrectCpe() { stopNow(); }
  void stopNow() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  int ok() const { return ok_; }
  int failed() const { return failed_; }
  std::string error() const { return error_; }

 private:
  CpeConfig config_;
  std::atomic<bool> stop_{false};
  std::atomic<int> ok_{0}, failed_{0};
  std::string error_;
  std::thread thread_;
};

std::string noteTable() { return GOperLog::tableNameFor(std::time(nullptr)); }

struct Attack {
  const char* name;
  std::function<void(const CpegateTree&)> run;
  // Rows the attack leaves at least (waited for: closed challenges come on record after their grace)
  // and at most for each minute it spans, and the reasons' text ids its rows carry.
  int minRows, maxRows;
  std::vector<std::string> reasons;
};

// The shipped limits of the CWMP listener.
const std::map<std::string, std::string> kShipped = {
    {"MaxConnection", "10000"}, {"MaxConnectionPerAddress", "500"}, {"HeaderTimeout", "5"}};

// Loopback source addresses from 127.0.0.2 on; each attack takes its own, from its `base`.
std::string source(int i) { return "127.0." + std::to_string(i / 250) + "." + std::to_string(2 + i % 250); }

// One thread an address, `addresses` of them from `base` on, each running the attack with its address
// and its number.
void fromEach(int base, int addresses, const std::function<void(const std::string&, int)>& attack) {
  std::vector<std::thread> threads;
  for (int a = 0; a < addresses; ++a) threads.emplace_back([&, a] { attack(source(base + a), a); });
  for (std::thread& t : threads) t.join();
}

// Requests sent one after the other on one connection from `from`, each to be answered 401: a body
// too large for one look is challenged at its head unread, and its connection closed after the 401
// (the next request then takes a new one).
void challengedOnOneConnection(const CpegateTree& tree, const std::string& from, int count,
                               const std::function<std::string(int)>& body) {
  int fd = connectFrom(tree.port, from);
  for (int i = 0; i < count && fd >= 0; ++i) {
    const std::string request = post(body(i));
    sendAll(fd, request);
    const std::string answer = receiveAnswer(fd, 30000);
    if (statusOf(answer) != 401) ADD_FAILURE() << "not challenged";
    if (headerOf(answer, "Connection") == "close") {
      if (request.size() - request.find("\r\n\r\n") - 4 <= 8192) ADD_FAILURE() << "a small body's connection closed";
      close(fd);
      fd = connectFrom(tree.port, from);
    }
  }
  if (fd >= 0) close(fd);
}

// Wrong Digest answers: from each address, `each` guesses on one connection.
void guess(const CpegateTree& tree, int base, int addresses, int each) {
  fromEach(base, addresses, [&](const std::string& from, int a) {
    int fd = connectFrom(tree.port, from);
    if (fd < 0) return;
    const std::string inform = informOf("GUESS-" + std::to_string(a));
    sendAll(fd, post(inform));
    std::string challenge = headerOf(receiveAnswer(fd, 30000), "WWW-Authenticate");
    for (int i = 0; i < each && !challenge.empty(); ++i) {
      sendAll(fd, post(inform, digestAnswer(challenge, "acsuser", "guess" + std::to_string(i), 1)));
      const std::string answer = receiveAnswer(fd, 30000);
      const int status = statusOf(answer);
      if (status != 401 && status != 503) ADD_FAILURE() << "answered " << status;
      challenge = headerOf(answer, "WWW-Authenticate");
    }
    close(fd);
  });
}

// Informs without credentials, each on a connection of its own that closes on the challenge.
void challengedInforms(const CpegateTree& tree, int base, int addresses, int each) {
  fromEach(base, addresses, [&](const std::string& from, int a) {
    for (int i = 0; i < each; ++i)
      challengedOnOneConnection(tree, from, 1, [&](int) {
        return informOf("BARE-" + std::to_string(a) + "-" + std::to_string(i));
      });
  });
}

// Informs without credentials, `each` on one connection that answers none of its challenges.
void repeatedBareInforms(const CpegateTree& tree, int base, int addresses, int each) {
  fromEach(base, addresses, [&](const std::string& from, int a) {
    const std::string inform = informOf("AGAIN-" + std::to_string(a));
    challengedOnOneConnection(tree, from, each, [&](int) { return inform; });
  });
}

// CPE requests other than an Inform with neither cookie nor credentials.
void unprovenRequests(const CpegateTree& tree, int base, int addresses, int each) {
  CpeConfig config;
  config.identity.serialNumber = "UNPROVEN-1";
  TestCpe cpe(config);
  std::string atc;
  for (int i = 0; i < 16; ++i)
    atc += cpe.autonomousTransferCompleteRequest(true, "1 Firmware Upgrade Image", "http://files.example/fw.bin",
                                                 "fw.bin", 4096)
               .body;
  const std::string bodies[] = {cpe.getRpcMethodsRequest().body, atc};
  fromEach(base, addresses, [&](const std::string& from, int) {
    challengedOnOneConnection(tree, from, each, [&](int i) { return bodies[i % 2]; });
  });
}

// Each attack meets a cpegate of its own (the book starts empty), its correct CPE proving beside it.
// Rows: the first twenty a minute in all (three a device key), then one a minute per reason with counts.
TEST(CwmpRefusals, AttacksLeaveBoundedRowsNamingTheAddressWhileACorrectCpeIsServed) {
  const Attack attacks[] = {
      {"wrong Digest answers from 200 addresses", [](const CpegateTree& t) { guess(t, 0, 200, 8); }, 20, 24,
       {"65009", "63480", "63479", "63485"}},
      {"40,000 challenged Informs that never come back, from 8 addresses",
       [](const CpegateTree& t) { challengedInforms(t, 250, 8, 5000); }, 20, 24, {"63470", "63481"}},
      {"Informs without credentials again and again on one connection, from 8 addresses",
       [](const CpegateTree& t) { repeatedBareInforms(t, 500, 8, 12); }, 8, 8, {"63470"}},
      {"GetRPCMethods and 16 AutonomousTransferComplete a request, unproven, from 4 addresses",
       [](const CpegateTree& t) { unprovenRequests(t, 750, 4, 12); }, 1, 2, {"63472", "63483"}},
  };
  qarv::test::TestDatabase db("cpegate_refusals");
  db.exec("INSERT INTO t_device_auth_user (USERNAME, PASSWORD) VALUES ('acsuser', 'pw1')");
  db.exec("COMMIT");
  for (const Attack& attack : attacks) {
    SCOPED_TRACE(attack.name);
    CpegateTree tree(db);
    tree.cwmpd = kShipped;
    ASSERT_TRUE(tree.start());
    {
      CorrectCpe first(tree);  // its first proof is remembered; its row makes the month's table
      ASSERT_TRUE(waitFor([&] { return first.ok() > 0; }, 10000));
    }
    db.exec("DELETE FROM " + noteTable() + " WHERE MODULEID = 7");
    db.exec("COMMIT");
    CorrectCpe beside(tree);
    const auto started = std::chrono::steady_clock::now();
    attack.run(tree);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    auto refusalRows = [&] {
      return db.rowCount("SELECT * FROM " + noteTable() +
                         " WHERE MODULEID = 7 AND RESULT = 0 AND OPERDESC NOT LIKE '%GOOD-1'");
    };
    EXPECT_TRUE(waitFor([&] { return refusalRows() >= attack.minRows; }, 30000)) << refusalRows();
    beside.stopNow();
    const int rows = refusalRows();
    // The minutes the attack's rows may span: its own, and the grace of the challenges it left.
    const int minutes =
        1 + static_cast<int>(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() / 60);
    std::printf("[ figures ] %s: %.1f s, %d rows left, correct CPE %d sessions ok, %d failed\n", attack.name, seconds,
                rows, beside.ok(), beside.failed());
    EXPECT_LE(rows, attack.maxRows * minutes);
    EXPECT_EQ(beside.failed(), 0) << beside.error();
    EXPECT_GT(beside.ok(), 0);
    std::string reasons;
    for (const std::string& r : attack.reasons) reasons += (reasons.empty() ? "'" : ",'") + r + "'";
    EXPECT_EQ(db.rowCount("SELECT * FROM " + noteTable() + " WHERE MODULEID = 7 AND RESULT = 0 AND (IPADDRESS = '*'"
                          " OR IPADDRESS NOT LIKE '127.0.%' OR SUBSTRING_INDEX(FAILREASON, ';', 1) NOT IN (" +
                          reasons + "))"),
              0);
    // The request's own log lines stay few: none written for the unproven transfer reports.
    EXPECT_EQ(tree.logText().find("AutonomousTransferComplete of device"), std::string::npos);
  }
}

// Slow bodies, as many at once as there are handler threads and more: 20 connections from 20 addresses
// and 40 from one, each sending 300 KB at once and then a trickle (about 1 KB/s). Without credentials
// they are challenged at their heads and closed, their bodies never read; with a Digest answer that
// proves nothing (checked at the head) they are strangers' alike, answered unread and closed. The
// correct CPE beside them is served throughout.
TEST(CwmpRefusals, SlowBodiesHoldNoHandlerThreadWhileACorrectCpeIsServed) {
  struct Case {
    const char* name;
    std::string authorization;
    bool challengedAtTheHead;
  } cases[] = {
      {"without credentials", "", true},
      {"with a Digest answer that proves nothing",
       "Digest username=\"acsuser\", realm=\"QORV\", nonce=\"00\", uri=\"/acs\", response=\"00\"", true},
  };
  qarv::test::TestDatabase db("cpegate_slow_bodies");
  db.exec("INSERT INTO t_device_auth_user (USERNAME, PASSWORD) VALUES ('acsuser', 'pw1')");
  db.exec("COMMIT");
  CpegateTree tree(db);
  tree.cwmpd = kShipped;
  ASSERT_TRUE(tree.start());
  {
    CorrectCpe first(tree);
    ASSERT_TRUE(waitFor([&] { return first.ok() > 0; }, 10000));
  }
  int base = 3000;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::string opening = "POST /acs HTTP/1.1\r\nHost: acs\r\nContent-Type: text/xml\r\nContent-Length: 900000\r\n";
    if (!k.authorization.empty()) opening += "Authorization: " + k.authorization + "\r\n";
    opening += "\r\n<soap:Envelope>" + std::string(300000, ' ');
    CorrectCpe beside(tree);
    std::vector<std::unique_ptr<qarv::test::SlowSenders>> crowd;
    for (int a = 0; a < 20; ++a)
      crowd.push_back(std::make_unique<qarv::test::SlowSenders>(tree.port, source(base + a), 1, opening, 1));
    crowd.push_back(std::make_unique<qarv::test::SlowSenders>(tree.port, source(base + 20), 40, opening, 1));
    base += 21;
    std::this_thread::sleep_for(std::chrono::seconds(5));
    int opened = 0, closed = 0;
    for (auto& c : crowd) {
      if (k.challengedAtTheHead) c->waitAllClosed(3000);
      opened += c->opened();
      closed += c->closedByServer();
    }
    beside.stopNow();
    std::printf("[ figures ] slow bodies %s: %d opened, %d closed by cpegate; correct CPE %d sessions ok, %d failed\n",
                k.name, opened, closed, beside.ok(), beside.failed());
    EXPECT_EQ(closed, k.challengedAtTheHead ? opened : 0);
    EXPECT_EQ(beside.failed(), 0) << beside.error();
    EXPECT_GT(beside.ok(), 10);
  }
}

// What guessing answers: how many credentials were checked (401 to an answer of the challenge), withheld
// (503) or proved (200, the right password recognised), and the answers that were none of these.
struct Guessed {
  std::atomic<int> checked{0}, withheld{0}, found{0}, other{0};
  std::atomic<int> candidate{0};  // the next candidate of the list
  std::atomic<int> retryAfterMissing{0};
};

// The checks an address gets in a day at most, by the README: its 5 places for strangers' keys, each
// key held there from its third failure.
constexpr int kAddressChecks = 5 * 3;

// One guess on a new connection from `from`: the Inform, its challenge, the Inform again answering it
// with `user` and the list's next candidate (the right one at `rightAt`).
// The serial a guess names: one of 50 made up, or of the devices it knows.
using SerialOf = std::function<std::string(int)>;
std::string madeUpSerial(int n) { return "GUESS-" + std::to_string(n % 50); }

void guessOnce(const CpegateTree& tree, const std::string& from, const std::string& user, int rightAt, Guessed& g,
               const SerialOf& serialOf) {
  const int n = g.candidate++;
  const std::string inform = informOf(serialOf(n));
  int fd = connectFrom(tree.port, from);
  if (fd < 0) {
    ++g.other;
    return;
  }
  sendAll(fd, post(inform));
  const std::string challenge = headerOf(receiveAnswer(fd, 30000), "WWW-Authenticate");
  if (challenge.empty()) {
    ++g.other;
    close(fd);
    return;
  }
  const std::string password = n == rightAt ? "right-one" : "wrong-" + std::to_string(n);
  sendAll(fd, post(inform, digestAnswer(challenge, user, password, 1)));
  const std::string answer = receiveAnswer(fd, 30000);
  switch (statusOf(answer)) {
    case 401: ++g.checked; break;
    case 503:
      ++g.withheld;
      if (headerOf(answer, "Retry-After").empty()) ++g.retryAfterMissing;
      break;
    case 200: ++g.found; break;
    default: ++g.other; break;
  }
  close(fd);
}

// `threads` threads guessing `user`'s password from the sources base .. base + addresses - 1 in turn,
// `total` candidates in all.
void guessFrom(const CpegateTree& tree, int base, int addresses, int threads, int total, const std::string& user,
               int rightAt, Guessed& g, const SerialOf& serialOf = madeUpSerial) {
  std::vector<std::thread> all;
  std::atomic<int> next{0};
  for (int t = 0; t < threads; ++t)
    all.emplace_back([&] {
      for (int i = next++; i < total; i = next++)
        guessOnce(tree, source(base + i % addresses), user, rightAt, g, serialOf);
    });
  for (std::thread& t : all) t.join();
}

// The attacks of guessing and heavy bodies at the shipped limits, each with a user name of its own and a
// correct CPE proving its own pair beside it: nobody learns more than the budgets of its addresses allow
// (a few checks each, whatever the connections, names and device keys), the right candidate late in the
// list is not recognised, every answer comes at once, and a body nobody proved is challenged unparsed.
TEST(CwmpRefusals, GuessingLearnsNoMoreThanTheBudgetsAllowWhileACorrectCpeIsServed) {
  qarv::test::TestDatabase db("cpegate_guessing");
  for (const char* user : {"victim1", "victim2", "victim3"})
    db.exec(std::string("INSERT INTO t_device_auth_user (USERNAME, PASSWORD) VALUES ('") + user + "', 'right-one')");
  db.exec("INSERT INTO t_device_auth_user (USERNAME, PASSWORD) VALUES ('acsuser', 'pw1')");
  // 10,000 devices that proved their pair from their own addresses, kept from before the start: the
  // keys an attacker reads off labels.
  std::string proofs;
  for (int i = 0; i < 10000; ++i)
    proofs += std::string(proofs.empty() ? "" : ",") + "('00AABB-KNOWN-" + std::to_string(i) + "', '10.77." +
              std::to_string(i / 250) + "." + std::to_string(i % 250) + "', UNIX_TIMESTAMP())";
  db.exec("INSERT INTO t_cpe_proof (DEVICEKEY, ADDRESS, PROVEDTIME) VALUES " + proofs);
  db.exec("COMMIT");
  CpegateTree tree(db);
  tree.cwmpd = kShipped;
  ASSERT_TRUE(tree.start());
  {
    CorrectCpe first(tree);
    ASSERT_TRUE(waitFor([&] { return first.ok() > 0; }, 10000));
  }
  const SerialOf knownSerial = [](int n) { return "KNOWN-" + std::to_string(n % 10000); };
  struct Case {
    const char* name;
    std::function<void(Guessed&)> run;
    int maxChecked;  // answers that checked the credentials at most
  } cases[] = {
      // An address's few checks, whatever its connections; the 1,000th candidate is never checked.
      {"30 addresses x 20 connections in parallel, the right candidate 1,000th",
       [&](Guessed& g) { guessFrom(tree, 1000, 30, 600, 1200, "victim1", 999, g); }, 30 * kAddressChecks},
      // (450 at once: the address's 500 places hold the correct client's closing connections too.)
      {"one address with 450 connections, the right candidate 400th",
       [&](Guessed& g) { guessFrom(tree, 2000, 1, 450, 500, "victim2", 399, g); }, kAddressChecks},
      // Device keys that proved from elsewhere buy nothing: still an address's few checks.
      {"2,000 addresses naming 10,000 known device keys, six guesses each, the right candidate 11,000th",
       [&](Guessed& g) { guessFrom(tree, 3000, 2000, 200, 12000, "victim3", 10999, g, knownSerial); }, 2000 * kAddressChecks},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CorrectCpe beside(tree);
    Guessed g;
    const auto started = std::chrono::steady_clock::now();
    c.run(g);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    beside.stopNow();
    std::printf("[ figures ] %s: %.1f s, checked %d, withheld %d, found %d, other %d; correct CPE %d ok, %d failed\n",
                c.name, seconds, g.checked.load(), g.withheld.load(), g.found.load(), g.other.load(), beside.ok(),
                beside.failed());
    EXPECT_EQ(g.found, 0);
    EXPECT_LE(g.checked, c.maxChecked);
    EXPECT_GT(g.withheld, 0);
    EXPECT_EQ(g.retryAfterMissing, 0);
    EXPECT_EQ(g.other, 0);
    EXPECT_EQ(beside.failed(), 0) << beside.error();
    EXPECT_GT(beside.ok(), 0);
  }
  // Rows in all: twenty of their own a minute, then one a minute per reason.
  EXPECT_LE(db.rowCount("SELECT * FROM " + noteTable() + " WHERE MODULEID = 7 AND RESULT = 0"), 3 * (20 + 6));

  // Heavy bodies without credentials: challenged at their heads, before any byte of them is read. An 8,000-parameter
  // Inform costs more than 100 ms of CPU to parse and a 1 MB ISO-8859-1 value tens of ms to decode:
  // twenty of each, parsed, would take seconds of the endpoint's CPU.
  const std::string heavy[] = {heavyInform(informOf("HEAVY-P"), 8000, 1),
                               heavyInform(informOf("HEAVY-V"), 1, 1000000)};
  CorrectCpe beside(tree);
  const double cpuBefore = processCpuSeconds(tree.pid());
  std::atomic<int> challenged{0};
  std::mutex firstOtherMutex;
  std::string firstOther;
  fromEach(14000, 4, [&](const std::string& from, int a) {
    for (int i = 0; i < 10; ++i) {
      const std::string& body = heavy[(a + i) % 2];
      int fd = connectFrom(tree.port, from);
      if (fd < 0) continue;
      sendAll(fd, "POST /acs HTTP/1.1\r\nHost: acs\r\nContent-Type: text/xml; charset=ISO-8859-1\r\nContent-Length: " +
                      std::to_string(body.size()) + "\r\n\r\n" + body);
      const std::string answer = receiveAnswer(fd, 30000);
      if (statusOf(answer) == 401) {
        ++challenged;
      } else {
        std::lock_guard lock(firstOtherMutex);
        if (firstOther.empty()) firstOther = answer.substr(0, 300) + " ";
      }
      close(fd);
    }
  });
  const double cpu = processCpuSeconds(tree.pid()) - cpuBefore;
  beside.stopNow();
  std::printf("[ figures ] 40 heavy unproven Informs: %.3f s of cpegate CPU, %d challenged\n", cpu, challenged.load());
  EXPECT_EQ(challenged, 40) << firstOther;
  EXPECT_LT(cpu, 1.0) << "seconds of CPU: the bodies were parsed";
  EXPECT_EQ(beside.failed(), 0) << beside.error();
  // Challenged at their heads, their bodies were never read: nothing of them names a device.
  EXPECT_EQ(db.rowCount("SELECT * FROM " + noteTable() +
                        " WHERE OPERDESC IN ('60601;00AABB-HEAVY-P', '60601;00AABB-HEAVY-V')"),
            0);
}

// An address that spent its day's places stays held however many other addresses fail after it: 140,000
// addresses failing once each, past the 131,072 the book tells apart, leave it held; those beyond share
// one address's 5 places; the correct CPE beside them, proven at its address, is served. A CPE proven
// at its home comes from a new address after them (renumbered): checked under its own key's allowance
// and served, where a new CPE there shares the newcomers' spent budget (the README's exception).
TEST(CwmpRefusals, AnAddressThatSpentItsPlacesStaysHeldWhileAnyNumberOfOthersFail) {
  qarv::test::TestDatabase db("cpegate_spent");
  db.exec("INSERT INTO t_device_auth_user (USERNAME, PASSWORD) VALUES ('victim', 'right-one')");
  db.exec("INSERT INTO t_device_auth_user (USERNAME, PASSWORD) VALUES ('acsuser', 'pw1')");
  db.exec("COMMIT");
  CpegateTree tree(db);
  tree.cwmpd = kShipped;
  ASSERT_TRUE(tree.start());
  const std::string spent = "127.200.0.2";
  Guessed first;
  for (int i = 0; i < 8; ++i) guessOnce(tree, spent, "victim", -1, first, madeUpSerial);
  ASSERT_EQ(first.checked, 5);
  ASSERT_EQ(first.withheld, 3);
  // The CPE proven at its home before the flood (its device registered, its proof noted).
  auto proveFrom = [&](const std::string& from, const std::string& serial) {
    const std::string inform = informOf(serial);
    int fd = connectFrom(tree.port, from);
    if (fd < 0) return 0;
    sendAll(fd, post(inform));
    const std::string challenge = headerOf(receiveAnswer(fd, 30000), "WWW-Authenticate");
    sendAll(fd, post(inform, digestAnswer(challenge, "acsuser", "pw1", 1)));
    const int status = statusOf(receiveAnswer(fd, 30000));
    close(fd);
    return status;
  };
  ASSERT_EQ(proveFrom("127.199.0.2", "MOVER-1"), 200);
  CorrectCpe beside(tree);
  const int others = 140000;
  Guessed flood;
  std::atomic<int> next{0};
  std::vector<std::thread> threads;
  const auto started = std::chrono::steady_clock::now();
  for (int t = 0; t < 32; ++t)
    threads.emplace_back([&] {
      for (int i = next++; i < others; i = next++)
        guessOnce(tree, "127." + std::to_string(201 + i / 62500) + "." + std::to_string(i / 250 % 250) + "." +
                            std::to_string(2 + i % 250),
                  "victim", -1, flood, madeUpSerial);
    });
  for (std::thread& t : threads) t.join();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  beside.stopNow();
  Guessed after;
  guessOnce(tree, spent, "victim", -1, after, madeUpSerial);
  const int moved = proveFrom("127.250.0.2", "MOVER-1");
  const int newcomer = proveFrom("127.250.0.3", "NEWCOMER-1");
  std::printf("[ figures ] %d addresses failing once each: %.1f s, checked %d, withheld %d, other %d; the spent"
              " address then: %s; the proven CPE renumbered: %d, a new CPE at a new address: %d\n",
              others, seconds, flood.checked.load(), flood.withheld.load(), flood.other.load(),
              after.withheld ? "held" : "checked again", moved, newcomer);
  EXPECT_EQ(moved, 200) << "a proven key is checked under its own allowance wherever it comes from";
  EXPECT_EQ(newcomer, 503) << "strangers share the newcomers' budget";
  EXPECT_EQ(after.withheld, 1) << "its spent day forgotten";
  EXPECT_EQ(after.checked, 0);
  EXPECT_LE(flood.checked, 131072 + 5);
  EXPECT_GE(flood.withheld, others - (131072 + 5));
  EXPECT_EQ(flood.other, 0);
  EXPECT_EQ(beside.failed(), 0) << beside.error();
  EXPECT_GT(beside.ok(), 0);
}

// Stored passwords that prove nobody: an empty one (a CPE sending the empty password is refused) and
// values in the protected form's shape that do not decrypt (never taken as clear passwords, not even
// when a CPE sends the value itself). Each user is named once in the log, its value never.
TEST(CwmpRefusals, BlankAndDamagedStoredPasswordsProveNobody) {
  qarv::test::TestDatabase db("cpegate_damaged_passwords");
  struct Case {
    const char* user;
    const char* stored;
    const char* sent;
  } cases[] = {
      {"blank", "", ""},
      {"lowermark", "{p1}QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVo=", "{p1}QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVo="},
      {"spacedmark", " {P1}QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVo=", " {P1}QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVo="},
      {"lostbrace", "P1}QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVo=", "P1}QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVo="},
      {"othermark", "{P9}QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVo=", "{P9}QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVo="},
  };
  for (const Case& c : cases)
    db.exec(std::string("INSERT INTO t_device_auth_user (USERNAME, PASSWORD) VALUES ('") + c.user + "', '" + c.stored +
            "')");
  db.exec("INSERT INTO t_device_auth_user (USERNAME, PASSWORD) VALUES ('acsuser', 'pw1')");
  db.exec("COMMIT");
  CpegateTree tree(db);
  tree.cwmpd = kShipped;
  ASSERT_TRUE(tree.start());
  CorrectCpe beside(tree);
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user);
    // Twice, each from an address of its own (an address's budget is five failures).
    for (int round = 0; round < 2; ++round) {
      const std::string inform = informOf(std::string("DAMAGED-") + c.user);
      int fd = connectFrom(tree.port, source(20000 + n++));
      ASSERT_GE(fd, 0);
      sendAll(fd, post(inform));
      const std::string challenge = headerOf(receiveAnswer(fd, 10000), "WWW-Authenticate");
      ASSERT_FALSE(challenge.empty());
      sendAll(fd, post(inform, digestAnswer(challenge, c.user, c.sent, 1)));
      EXPECT_EQ(statusOf(receiveAnswer(fd, 10000)), 401);
      close(fd);
    }
  }
  ASSERT_TRUE(waitFor([&] { return beside.ok() > 0; }, 10000));
  beside.stopNow();
  EXPECT_EQ(beside.failed(), 0) << beside.error();
  const std::string log = tree.logText();
  auto count = [&](const std::string& text) {
    size_t n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("CPE authentication user blank: its stored password is empty"), 1u) << log;
  for (const char* user : {"lowermark", "spacedmark", "lostbrace", "othermark"})
    EXPECT_EQ(count(std::string("CPE authentication user ") + user + ": its password cannot be read"), 1u) << log;
  EXPECT_EQ(log.find("QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVo"), std::string::npos);
  EXPECT_EQ(db.rowCount("SELECT * FROM t_device WHERE SERIALNUMBER LIKE 'DAMAGED-%'"), 0);
}

// A refused CPE leaves one trace an operator finds, naming its device key and its address: one that
// brings no credentials and never comes back, and one that sends Basic over plain HTTP. A CPE that
// answers its challenge on a new connection leaves none.
TEST(CwmpRefusals, EveryRefusedCpeLeavesOneTrace) {
  qarv::test::TestDatabase db("cpegate_refusal_trace");
  db.exec("INSERT INTO t_device_auth_user (USERNAME, PASSWORD) VALUES ('acsuser', 'pw1')");
  db.exec("COMMIT");
  CpegateTree tree(db);
  ASSERT_TRUE(tree.start());
  struct Case {
    const char* serial;
    AcsAuth auth;     // None and Basic: a CPE of that kind's session; Challenged: raw, on two connections
    std::string row;  // IPADDRESS|FAILREASON ("" none)
  } cases[] = {
      {"RECONNECTS1", AcsAuth::Challenged, ""},  // first: its grace is over once the others' rows are there
      {"NEVERBACK1", AcsAuth::None, "127.0.0.1|63470"},
      {"BASICPLAIN1", AcsAuth::Basic, "127.0.0.1|63471"},
  };
  for (const Case& k : cases) {
    if (k.auth == AcsAuth::Challenged) {
      // Challenged on one connection, it closes and answers the challenge on a new one.
      const std::string inform = informOf(k.serial);
      int fd = connectFrom(tree.port);
      ASSERT_TRUE(sendAll(fd, post(inform)));
      const std::string challenge = headerOf(receiveAnswer(fd, 10000), "WWW-Authenticate");
      close(fd);
      fd = connectFrom(tree.port);
      ASSERT_TRUE(sendAll(fd, post(inform, digestAnswer(challenge, "acsuser", "pw1", 1))));
      EXPECT_EQ(statusOf(receiveAnswer(fd, 10000)), 200);
      close(fd);
      continue;
    }
    CpeConfig config;
    config.identity.serialNumber = k.serial;
    config.acsUrl = tree.acsUrl();
    config.auth = k.auth;
    config.acsUser = "acsuser";
    config.acsPassword = "pw1";
    TestCpe cpe(config);
    EXPECT_EQ(cpe.runSession({"1 BOOT"}).inform.status, 401) << k.serial;
  }
  // The trace of a CPE that never came back waits for its grace, and a correct CPE's session meanwhile
  // is served.
  CorrectCpe beside(tree);
  auto rowsOf = [&](const char* serial) {
    return db.scalar("SELECT IFNULL(GROUP_CONCAT(CONCAT_WS('|', IPADDRESS, FAILREASON)), '') FROM " + noteTable() +
                     " WHERE RESULT = 0 AND OPERDESC = '60601;00AABB-" + serial + "'");
  };
  for (const Case& k : cases) {
    if (!k.row.empty()) EXPECT_TRUE(waitFor([&] { return rowsOf(k.serial) == k.row; }, 30000)) << rowsOf(k.serial);
  }
  for (const Case& k : cases) EXPECT_EQ(rowsOf(k.serial), k.row) << k.serial;
  beside.stopNow();
  EXPECT_EQ(beside.failed(), 0) << beside.error();
  const std::string log = tree.logText();
  EXPECT_NE(log.find("CPE 00AABB-NEVERBACK1 from 127.0.0.1 refused: no credentials"), std::string::npos) << log;
  EXPECT_NE(log.find("CPE 00AABB-BASICPLAIN1 from 127.0.0.1 refused: Basic credentials"), std::string::npos) << log;
  EXPECT_EQ(log.find("RECONNECTS1 from"), std::string::npos);
}

}  // namespace
