// Refused CPEs against the real program at the shipped limits, while a correct CPE proves its pair and
// runs its sessions beside each attack: every refusal is answered 401, slowed per address after a few
// failures, and leaves bounded rows that name the address, the device key and the reason.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/http/digest.h"
#include "server/cpegate/tests/cpegate_tree.h"
#include "server/modules/common/oplog/oplog.h"
#include "tests/cpe/testcpe.h"
#include "tests/support/hostile.h"

using namespace cpegatetest;
using qarv::test::connectFrom;
using qarv::test::headerOf;
using qarv::test::receiveAnswer;
using qarv::test::sendAll;
using qarv::test::statusOf;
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
  // Rows the attack may leave at most, and the reason's text id every one of its rows carries.
  int maxRows;
  std::vector<std::string> reasons;
  int addresses;  // distinct addresses its rows name
};

// Loopback source addresses from 127.0.0.2 on; each attack takes its own, from its `base`.
std::string source(int i) { return "127.0." + std::to_string(i / 250) + "." + std::to_string(2 + i % 250); }

// One thread an address, `addresses` of them from `base` on, each running the attack with its address
// and its number.
void fromEach(int base, int addresses, const std::function<void(const std::string&, int)>& attack) {
  std::vector<std::thread> threads;
  for (int a = 0; a < addresses; ++a) threads.emplace_back([&, a] { attack(source(base + a), a); });
  for (std::thread& t : threads) t.join();
}

// Requests sent one after the other on one connection from `from`, each to be answered 401.
void challengedOnOneConnection(const CpegateTree& tree, const std::string& from, int count,
                               const std::function<std::string(int)>& body) {
  int fd = connectFrom(tree.port, from);
  for (int i = 0; i < count && fd >= 0; ++i) {
    sendAll(fd, post(body(i)));
    if (statusOf(receiveAnswer(fd, 30000)) != 401) ADD_FAILURE() << "not challenged";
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
      challenge = headerOf(receiveAnswer(fd, 30000), "WWW-Authenticate");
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

TEST(CwmpRefusals, AttacksLeaveBoundedRowsNamingTheAddressWhileACorrectCpeIsServed) {
  const Attack attacks[] = {
      // Each address: 3 rows of its key, then one a minute with the count.
      {"wrong Digest answers from 200 addresses", [](const CpegateTree& t) { guess(t, 0, 200, 8); }, 200 * 5, {"65009", "63473"},
       200},
      {"40,000 challenged Informs that never come back, from 8 addresses",
       [](const CpegateTree& t) { challengedInforms(t, 250, 8, 5000); }, 8 * 12, {"63470", "63474"}, 8},
      {"Informs without credentials again and again on one connection, from 8 addresses",
       [](const CpegateTree& t) { repeatedBareInforms(t, 500, 8, 12); }, 8 * 2, {"63470", "63474"}, 8},
      {"GetRPCMethods and 16 AutonomousTransferComplete a request, unproven, from 4 addresses",
       [](const CpegateTree& t) { unprovenRequests(t, 750, 4, 12); }, 4 * 2, {"63472", "63476"}, 4},
  };
  qarv::test::TestDatabase db("cpegate_refusals");
  db.exec("INSERT INTO t_device_auth_user (USERNAME, PASSWORD) VALUES ('acsuser', 'pw1')");
  db.exec("COMMIT");
  CpegateTree tree(db);
  tree.cwmpd = {{"MaxConnection", "10000"}, {"MaxConnectionPerAddress", "500"}, {"DefaultTimeout", "30"}};
  ASSERT_TRUE(tree.start());
  {
    CorrectCpe first(tree);  // its registration's row makes the month's table
    ASSERT_TRUE(waitFor([&] { return first.ok() > 0; }, 10000));
  }
  for (const Attack& attack : attacks) {
    SCOPED_TRACE(attack.name);
    db.exec("DELETE FROM " + noteTable() + " WHERE MODULEID = 7");
    db.exec("COMMIT");
    CorrectCpe beside(tree);
    const auto started = std::chrono::steady_clock::now();
    attack.run(tree);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // Closed challenges come on record after their grace.
    auto refusalRows = [&] {
      return db.rowCount("SELECT * FROM " + noteTable() + " WHERE MODULEID = 7 AND RESULT = 0 AND OPERDESC NOT LIKE '%GOOD-1'");
    };
    EXPECT_TRUE(waitFor([&] { return db.scalar("SELECT COUNT(DISTINCT IPADDRESS) FROM " + noteTable() +
                                               " WHERE MODULEID = 7 AND RESULT = 0") ==
                                     std::to_string(attack.addresses); },
                        30000))
        << db.scalar("SELECT COUNT(DISTINCT IPADDRESS) FROM " + noteTable() + " WHERE MODULEID = 7");
    beside.stopNow();
    const int rows = refusalRows();
    std::printf("[ figures ] %s: %.1f s, %d rows left, correct CPE %d sessions ok, %d failed\n", attack.name, seconds,
                rows, beside.ok(), beside.failed());
    EXPECT_LE(rows, attack.maxRows);
    EXPECT_EQ(beside.failed(), 0) << beside.error();
    EXPECT_GT(beside.ok(), 0);
    std::string reasons;
    for (const std::string& r : attack.reasons) reasons += (reasons.empty() ? "'" : ",'") + r + "'";
    EXPECT_EQ(db.rowCount("SELECT * FROM " + noteTable() + " WHERE MODULEID = 7 AND RESULT = 0 AND (IPADDRESS = '*'"
                          " OR IPADDRESS NOT LIKE '127.0.%' OR SUBSTRING_INDEX(FAILREASON, ';', 1) NOT IN (" +
                          reasons + "))"),
              0);
  }
  // The request's own log lines stay few: none written for the unproven transfer reports.
  EXPECT_EQ(tree.logText().find("AutonomousTransferComplete of device"), std::string::npos);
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
