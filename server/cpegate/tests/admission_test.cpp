// Admission of CPE connections at the shipped limits, with a CPE authentication user, against the real
// program on loopback, a correct CPE proving a session beside every case: a CPE on a slow uplink and one
// slow to answer its challenge are served, while a crowd presses; a pair does not buy new devices
// without end from one address.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "server/cpegate/tests/cpegate_tree.h"
#include "server/cpegate/tests/raw_cpe.h"
#include "server/modules/common/tests/oplog_rows.h"
#include "tests/cpe/testcpe.h"
#include "tests/support/hostile.h"

using namespace cpegatetest;
using qarv::test::statusOf;
using qarv::testcpe::CpeConfig;
using qarv::testcpe::TestCpe;

namespace {

std::string informOf(const std::string& serial, size_t padTo = 0) {
  CpeConfig config;
  config.identity.serialNumber = serial;
  std::string inform = TestCpe(config).informEnvelope({"2 PERIODIC"});
  // Whitespace between the elements, as a CPE that indents its XML sends it: the size of a large Inform.
  if (inform.size() < padTo) inform.insert(inform.rfind("</"), std::string(padTo - inform.size(), ' '));
  return inform;
}

// A correct CPE from 127.0.0.1, proving a session after another until stopped.
class CorrectCpe {
 public:
  explicit CorrectCpe(const CpegateTree& tree) {
    thread_ = std::thread([this, url = tree.acsUrl()] {
      CpeConfig config;
      config.acsUrl = url;
      config.identity.serialNumber = "GOOD1";
      config.acsUser = "acsuser";
      config.acsPassword = "pw1";
      TestCpe cpe(config);
      while (!stop_) {
        auto r = cpe.runSession({"2 PERIODIC"});
        if (r.ok) {
          ++sessions_;
        } else {
          ++failures_;
          std::lock_guard lk(m_);
          lastError_ = r.error;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    });
  }
  ~CorrectCpe() { stop(); }
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  int sessions() const { return sessions_; }
  int failures() const { return failures_; }
  std::string lastError() {
    std::lock_guard lk(m_);
    return lastError_;
  }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<int> sessions_{0}, failures_{0};
  std::mutex m_;
  std::string lastError_;
  std::thread thread_;
};

class CwmpAdmission : public ::testing::Test {
 protected:
  qarv::test::TestDatabase db{"cpegate_admission"};
  CpegateTree tree{db};

  void SetUp() override {
    db.exec("INSERT INTO t_device_auth_user (USERNAME, PASSWORD) VALUES ('acsuser', 'pw1')");
    db.exec("COMMIT");
    tree.cwmpd = kShippedLimits;
  }
  void TearDown() override {
    if (HasFailure()) std::cerr << "cpegate log:\n" << tree.logText().substr(0, 20000);
  }
};

}  // namespace

// An 80 KB Inform at about 10 KB/s takes 8 s, longer than HeaderTimeout, with its credentials; its
// body keeps coming, so it follows BodyTimeout. Its challenge may come at its head, the connection
// closed after it (once the users were read): the CPE answers on a new connection, as CPEs do.
TEST_F(CwmpAdmission, ASlowLargeInformIsServed) {
  ASSERT_TRUE(tree.start());
  CorrectCpe beside(tree);
  RawCpe first(tree.port, "127.0.0.60");
  first.pace(1024, 100);
  const std::string inform = informOf("SLOWLINK1", 80 * 1024);
  std::string answer = first.post(inform);
  ASSERT_EQ(statusOf(answer), 401) << answer.substr(0, 300);
  RawCpe slow(tree.port, "127.0.0.60");
  slow.pace(1024, 100);
  slow.challenge = first.challenge;
  answer = slow.post(inform, slow.digest("acsuser", "pw1", 1));
  EXPECT_EQ(statusOf(answer), 200) << answer.substr(0, 300);
  EXPECT_NE(answer.find("InformResponse"), std::string::npos);
  EXPECT_NE(db.scalar("SELECT ID FROM t_device WHERE SERIALNUMBER = 'SLOWLINK1'"), "");
  beside.stop();
  EXPECT_GT(beside.sessions(), 0);
  EXPECT_EQ(beside.failures(), 0) << beside.lastError();
}

// Between its 401 and its answer a CPE takes 2-3 s (a slow link, a slow agent) while a crowd of challenged
// connections fills every place and comes back as fast as it is pushed out: the challenged connection
// keeps its place for the answer.
TEST_F(CwmpAdmission, ASlowChallengeAnswerIsServedWhileACrowdPresses) {
  ASSERT_TRUE(tree.start());
  const std::string crowdInform = "POST /acs HTTP/1.1\r\nHost: acs\r\nContent-Type: text/xml\r\nContent-Length: " +
                                  std::to_string(informOf("CROWD-0").size()) + "\r\n\r\n" + informOf("CROWD-0");
  qarv::test::HeldCrowd crowd(tree.port, crowdSources(30), 15000, [&](int) { return crowdInform; }, 20000);
  ASSERT_TRUE(waitFor([&] { return tree.logText().find("connection limit of 10000 reached") != std::string::npos; },
                      60000))
      << crowd.opened() << " opened, " << crowd.open() << " open";
  CorrectCpe beside(tree);
  struct Case {
    const char* serial;
    int pauseMs;
  };
  for (const Case& c : {Case{"PONDER1", 2000}, Case{"PONDER2", 2500}, Case{"PONDER3", 3000}}) {
    SCOPED_TRACE(c.serial);
    RawCpe cpe(tree.port, "127.0.0.61");
    const std::string inform = informOf(c.serial);
    ASSERT_EQ(statusOf(cpe.post(inform)), 401);
    std::this_thread::sleep_for(std::chrono::milliseconds(c.pauseMs));  // the CPE's own delay
    const std::string answer = cpe.post(inform, cpe.digest("acsuser", "pw1", 1));
    EXPECT_EQ(statusOf(answer), 200) << answer.substr(0, 300);
  }
  EXPECT_GE(crowd.open(), 5000) << "the crowd still holds the places";
  beside.stop();
  EXPECT_GT(beside.sessions(), 0);
  EXPECT_EQ(beside.failures(), 0) << beside.lastError();
  crowd.stop();
}

// A crowd holds the whole share of an address (500 challenged connections held idle, opened again as
// fast as they close): a CPE behind that address, one that proved before from there and a new one, is
// challenged and closed, and served once it proves on its next connection, as a CPE retries; one of
// the crowd's connections gives way to it and the crowd keeps the rest.
TEST_F(CwmpAdmission, ACpeBehindAnAddressACrowdFillsIsServedOnceItProves) {
  ASSERT_TRUE(tree.start());
  const std::string nat = "127.0.0.71";
  // One Inform, challenged, then proved with the challenge's nonce, and the session's next request
  // with its cookie, each on a new connection where the last answer closed its own, as a CPE does:
  // "served", or what went wrong.
  auto session = [&](const std::string& serial) {
    const std::string inform = informOf(serial);
    auto cpe = std::make_unique<RawCpe>(tree.port, nat);
    const std::string challenge = cpe->post(inform);
    if (statusOf(challenge) != 401) return "challenge " + std::to_string(statusOf(challenge));
    auto again = [&](const std::string& last) {
      if (qarv::test::headerOf(last, "Connection") != "close") return;
      auto next = std::make_unique<RawCpe>(tree.port, nat);
      next->challenge = cpe->challenge;
      cpe = std::move(next);
    };
    again(challenge);
    const std::string answer = cpe->post(inform, cpe->digest("acsuser", "pw1", 1));
    if (answer.find("InformResponse") == std::string::npos) return "answer " + answer.substr(0, 200);
    const std::string cookie = cpe->cookie();
    again(answer);
    // The session goes on (a new device is given its connection-request pair first).
    const std::string next = cpe->post("", "", cookie);
    return statusOf(next) == 204 || next.find("SetParameterValues") != std::string::npos ? std::string("served")
                                                                                        : "next " + next.substr(0, 200);
  };
  ASSERT_EQ(session("NATPROVED"), "served");
  const std::string crowdInform = "POST /acs HTTP/1.1\r\nHost: acs\r\nContent-Type: text/xml\r\nContent-Length: " +
                                  std::to_string(informOf("CROWD-0").size()) + "\r\n\r\n" + informOf("CROWD-0");
  qarv::test::HeldCrowd crowd(tree.port, {nat}, 600, [&](int) { return crowdInform; }, 20000);
  ASSERT_TRUE(waitFor([&] { return tree.logText().find("address " + nat + " holds its share of 500") != std::string::npos; },
                      30000))
      << crowd.opened() << " opened, " << crowd.open() << " open";
  CorrectCpe beside(tree);
  struct Case {
    const char* kind;
    std::string serial;
  };
  for (const Case& c : {Case{"proved before from the address", "NATPROVED"}, Case{"new at the address", "NATNEW-1"},
                        Case{"proved before, again", "NATPROVED"}, Case{"another new one", "NATNEW-2"}}) {
    SCOPED_TRACE(c.kind);
    std::string first = session(c.serial);
    if (first != "served") first = session(c.serial);  // its second try
    EXPECT_EQ(first, "served");
  }
  EXPECT_GE(crowd.open(), 480) << "the crowd keeps its places but those given up";
  EXPECT_NE(tree.logText().find("proved itself beyond its address's share or the limit"), std::string::npos)
      << "a proof took a place of the crowd's";
  beside.stop();
  EXPECT_GT(beside.sessions(), 0);
  EXPECT_EQ(beside.failures(), 0) << beside.lastError();
  crowd.stop();
}

// One address proves the pair under fresh device keys on 500 connections (its whole share): it
// registers a minute's bound of new devices; the rest are asked to retry (Fault 8005 in a 200) and
// leave one row for the minute; the correct CPE from another address keeps every session.
TEST_F(CwmpAdmission, FreshDeviceKeysFromOneAddressAreBoundedWhileACorrectCpeIsServed) {
  tree.cwmpd["NewDevicesPerMinute"] = "100";
  ASSERT_TRUE(tree.start());
  CorrectCpe beside(tree);
  const int64_t since = db.created();
  std::atomic<int> registered{0}, retry{0}, other{0};
  std::vector<std::thread> threads;
  constexpr int kThreads = 10, kEach = 50;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::vector<std::unique_ptr<RawCpe>> held;  // proven connections stay open
      for (int i = 0; i < kEach; ++i) {
        auto cpe = std::make_unique<RawCpe>(tree.port, "127.0.0.70");
        const std::string answer =
            cpe->proveAnswer(informOf("FRESH-" + std::to_string(t) + "-" + std::to_string(i)), "acsuser", "pw1");
        if (answer.empty()) {
          ++other;
          continue;
        }
        if (answer.find("InformResponse") != std::string::npos)
          ++registered;
        else if (answer.find("8005") != std::string::npos && statusOf(answer) == 200)
          ++retry;
        else
          ++other;
        held.push_back(std::move(cpe));
      }
    });
  }
  const auto began = std::chrono::steady_clock::now();
  for (std::thread& t : threads) t.join();
  const double minutes =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count() / 60.0;
  const int stored = std::stoi(db.scalar("SELECT COUNT(*) FROM t_device WHERE SERIALNUMBER LIKE 'FRESH-%'"));
  EXPECT_EQ(stored, registered.load());
  // A minute's bound at once, and what refilled meanwhile (100 a minute).
  EXPECT_GE(registered, 100);
  EXPECT_LE(registered, 100 + static_cast<int>(minutes * 100) + 2) << "registrations from one address are bounded";
  EXPECT_EQ(registered + retry, kThreads * kEach) << other << " got something else";
  auto rows = qarv::modules::test::operLogRowsOf(db, since, "63488;127.0.0.70");
  EXPECT_EQ(rows.count, 1u + static_cast<size_t>(minutes)) << rows;
  EXPECT_NE(rows.rows.find("|7|0|65054;100;"), std::string::npos) << rows;
  beside.stop();
  EXPECT_GT(beside.sessions(), 0);
  EXPECT_EQ(beside.failures(), 0) << beside.lastError();
}

namespace {

// An Inform of `serial` naming `url` as its connection-request URL.
std::string informNaming(const std::string& serial, const std::string& url) {
  CpeConfig config;
  config.identity.serialNumber = serial;
  TestCpe cpe(config);
  cpe.model().set("InternetGatewayDevice.ManagementServer.ConnectionRequestURL", url, 1, false);
  return cpe.informEnvelope({"2 PERIODIC"});
}

}  // namespace

// A valid pair from many addresses, each within its own bound: the bound in all holds (four times an
// address's), the rows stay one a minute, and the correct CPE from its own address keeps its sessions.
TEST_F(CwmpAdmission, AFloodOfNewDevicesFromManyAddressesMeetsTheBoundInAll) {
  tree.cwmpd["NewDevicesPerMinute"] = "10";
  ASSERT_TRUE(tree.start());
  CorrectCpe beside(tree);
  const int64_t since = db.created();
  std::atomic<int> registered{0}, retry{0}, other{0};
  constexpr int kAddresses = 20, kEach = 10;  // each address within its own bound of 10
  std::vector<std::thread> threads;
  const auto began = std::chrono::steady_clock::now();
  for (int a = 0; a < kAddresses; ++a) {
    threads.emplace_back([&, a] {
      const std::string source = "127.0.1." + std::to_string(10 + a);
      for (int i = 0; i < kEach; ++i) {
        RawCpe cpe(tree.port, source);
        const std::string answer =
            cpe.proveAnswer(informOf("FLOOD-" + std::to_string(a) + "-" + std::to_string(i)), "acsuser", "pw1");
        if (answer.empty()) {
          ++other;
          continue;
        }
        if (answer.find("InformResponse") != std::string::npos)
          ++registered;
        else if (answer.find("8005") != std::string::npos && statusOf(answer) == 200)
          ++retry;
        else
          ++other;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  const double minutes = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count() / 60.0;
  const int stored = std::stoi(db.scalar("SELECT COUNT(*) FROM t_device WHERE SERIALNUMBER LIKE 'FLOOD-%'"));
  EXPECT_EQ(stored, registered.load());
  // A minute's bound in all at once (the correct CPE's own registration among it), and what refilled.
  EXPECT_GE(registered, 39);
  EXPECT_LE(registered, 40 + static_cast<int>(minutes * 40) + 2) << "the bound in all holds";
  EXPECT_EQ(registered + retry, kAddresses * kEach) << other << " got something else";
  std::string bounds;
  size_t boundRows = 0;
  for (const std::string& row : qarv::modules::test::operLogRowsSince(db, since))
    if (row.find("|63488;127.0.1.") != std::string::npos) ++boundRows, bounds += row + "\n";
  EXPECT_EQ(boundRows, 1u + static_cast<size_t>(minutes)) << bounds;
  EXPECT_NE(bounds.find("|0|65070;40;"), std::string::npos) << bounds;
  // The text log as bounded: one line for each row of a bound, and none a refused device.
  const std::string log = tree.logText();
  size_t lines = 0;
  for (size_t at = log.find("new devices beyond"); at != std::string::npos; at = log.find("new devices beyond", at + 1))
    ++lines;
  EXPECT_EQ(lines, boundRows) << log.substr(0, 4000);
  EXPECT_EQ(log.find("FLOOD-19-9"), std::string::npos) << "no line a refused device";
  beside.stop();
  EXPECT_GT(beside.sessions(), 0);
  EXPECT_EQ(beside.failures(), 0) << beside.lastError();
}

// The fleet's pair, taken from one CPE, registering devices from many addresses as fast as they are
// taken: new correct CPEs, each at an address of its own, are still served at their first try, and the
// bound in all holds for everyone together.
TEST_F(CwmpAdmission, NewCpesAtQuietAddressesAreServedBesideARegistrationFlood) {
  tree.cwmpd["NewDevicesPerMinute"] = "10";  // 40 a minute in all
  ASSERT_TRUE(tree.start());
  std::atomic<bool> stop{false};
  std::atomic<int> flooded{0}, floodOther{0};
  std::vector<std::thread> flood;
  for (int a = 0; a < 20; ++a) {
    flood.emplace_back([&, a] {
      const std::string source = "127.0.3." + std::to_string(10 + a);
      for (int i = 0; !stop; ++i) {
        RawCpe cpe(tree.port, source);
        const std::string answer =
            cpe.proveAnswer(informOf("SWARM-" + std::to_string(a) + "-" + std::to_string(i)), "acsuser", "pw1");
        if (answer.empty())
          ++floodOther;
        else if (answer.find("InformResponse") != std::string::npos)
          ++flooded;
      }
    });
  }
  const auto began = std::chrono::steady_clock::now();
  // The flood has taken the minute's places at once by now and asks for every one that comes back.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  int served = 0;
  constexpr int kNewCpes = 6;
  for (int n = 0; n < kNewCpes; ++n) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));  // a place comes back every 1.5 s
    SCOPED_TRACE(n);
    RawCpe cpe(tree.port, "127.0.4." + std::to_string(10 + n));
    const std::string inform = informOf("NEWCPE-" + std::to_string(n));
    ASSERT_EQ(statusOf(cpe.post(inform)), 401);
    const std::string answer = cpe.post(inform, cpe.digest("acsuser", "pw1", 1));
    EXPECT_NE(answer.find("InformResponse"), std::string::npos) << answer.substr(0, 600);
    if (answer.find("InformResponse") != std::string::npos) ++served;
  }
  stop = true;
  for (std::thread& t : flood) t.join();
  const double minutes = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count() / 60.0;
  EXPECT_EQ(served, kNewCpes);
  EXPECT_GE(flooded, 30) << "the flood took the minute's places";
  EXPECT_LE(flooded + served, 40 + static_cast<int>(minutes * 40) + 2) << "the bound in all holds";
  EXPECT_EQ(floodOther, 0);
}

// A known device's wake address moves only on an Inform from its own place: the address its URL names,
// the address it informed from last, or an address the new URL names itself. The shared pair from
// elsewhere, or another user's pair, does not move it to a third party.
TEST_F(CwmpAdmission, AnInformFromElsewhereDoesNotMoveADevicesWakeAddress) {
  db.exec("INSERT INTO t_device_auth_user (USERNAME, PASSWORD) VALUES ('otheruser', 'pw2')");
  db.exec("COMMIT");
  ASSERT_TRUE(tree.start());
  const std::string home = "http://127.0.0.72:7547/wake";
  auto urlOf = [&] { return db.scalar("SELECT CONNECTIONREQUESTURL FROM t_device WHERE SERIALNUMBER = 'WAKE1'"); };
  auto informFrom = [&](const std::string& source, const char* user, const char* password, const std::string& url) {
    RawCpe cpe(tree.port, source);
    const std::string inform = informNaming("WAKE1", url);
    EXPECT_EQ(statusOf(cpe.post(inform)), 401);
    return cpe.post(inform, cpe.digest(user, password, 1));
  };
  ASSERT_NE(informFrom("127.0.0.72", "acsuser", "pw1", home).find("InformResponse"), std::string::npos);
  ASSERT_EQ(urlOf(), home);
  struct Case {
    const char* name;
    const char* source;
    const char* user;
    const char* password;
    std::string url;
    bool served;
    std::string stored;
  } cases[] = {
      {"the shared pair from elsewhere, naming a third party", "127.0.0.73", "acsuser", "pw1",
       "http://198.51.100.7:7547/x", true, home},
      {"another user's valid pair from elsewhere", "127.0.0.74", "otheruser", "pw2", "http://198.51.100.7:7547/x", false,
       home},
      {"the shared pair from elsewhere, naming nothing new", "127.0.0.75", "acsuser", "pw1", home, true, home},
      {"then naming a third party from there", "127.0.0.75", "acsuser", "pw1", "http://198.51.100.7:7547/x", true, home},
      {"its own address, moving the port", "127.0.0.72", "acsuser", "pw1", "http://127.0.0.72:30005/wake", true,
       "http://127.0.0.72:30005/wake"},
      {"a new lease naming itself", "127.0.0.76", "acsuser", "pw1", "http://127.0.0.76:7547/wake", true,
       "http://127.0.0.76:7547/wake"},
      {"from the last address, behind a NAT", "127.0.0.76", "acsuser", "pw1", "http://10.1.2.3:7547/wake", true,
       "http://10.1.2.3:7547/wake"},
      {"the shared pair from elsewhere again", "127.0.0.77", "acsuser", "pw1", "http://198.51.100.7:7547/x", true,
       "http://10.1.2.3:7547/wake"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string answer = informFrom(c.source, c.user, c.password, c.url);
    EXPECT_EQ(answer.find("InformResponse") != std::string::npos, c.served) << answer.substr(0, 300);
    EXPECT_EQ(urlOf(), c.stored);
  }
}

// A CPE that writes ISO-8859-1, its serial with a letter beyond ASCII, proves its pair: the gate names its
// device as the parse does, so its proof holds for its Inform and it is served, once registered as often
// as it comes, each time from its own declared encoding.
TEST_F(CwmpAdmission, AnIso88591CpeWithANonAsciiSerialIsServed) {
  ASSERT_TRUE(tree.start());
  int n = 0;
  for (bool inContentType : {true, false}) {
    SCOPED_TRACE(inContentType ? "charset in Content-Type" : "encoding in the XML declaration");
    CpeConfig config;
    config.acsUrl = tree.acsUrl();
    config.identity.serialNumber = "LATIN\xC3\xA9" + std::to_string(++n);  // "LATINé1": é one byte on the wire
    config.acsUser = "acsuser";
    config.acsPassword = "pw1";
    config.charset = "ISO-8859-1";
    config.charsetInContentType = inContentType;
    config.xmlDeclaration = !inContentType;
    TestCpe cpe(config);
    for (const char* event : {"1 BOOT", "2 PERIODIC"}) {
      auto r = cpe.runSession({event});
      EXPECT_TRUE(r.ok) << event << ": " << r.error;
    }
    EXPECT_EQ(db.scalar("SELECT HEX(SERIALNUMBER) FROM t_device WHERE SERIALNUMBER LIKE 'LATIN%" + std::to_string(n) + "'"),
              "4C4154494EC3A9" + std::string(n == 1 ? "31" : "32"));
  }
}

// Serials that differ only in letter case or accents are as many devices, in the database as in the
// endpoint's memory: each CPE registers its own record, proves its own pair and updates only its own.
TEST_F(CwmpAdmission, SerialsDifferingInCaseOrAccentAreDevicesOfTheirOwn) {
  ASSERT_TRUE(tree.start());
  const std::string serials[] = {"CASEab1", "CASEAb1", "CASEAB1", "CASEe", "CASE\xC3\xA9", "CASE\xC3\x89"};
  for (int round = 0; round < 2; ++round) {
    for (const std::string& serial : serials) {
      SCOPED_TRACE(serial);
      CpeConfig config;
      config.acsUrl = tree.acsUrl();
      config.identity.serialNumber = serial;
      config.acsUser = "acsuser";
      config.acsPassword = "pw1";
      TestCpe cpe(config);
      cpe.model().set("InternetGatewayDevice.DeviceInfo.SoftwareVersion", "V" + std::to_string(round) + "-" + serial);
      auto r = cpe.runSession({round == 0 ? "1 BOOT" : "2 PERIODIC"});
      EXPECT_TRUE(r.ok) << r.error;
    }
  }
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM t_device WHERE SERIALNUMBER LIKE 'CASE%'"), "6");
  for (const std::string& serial : serials)
    EXPECT_EQ(db.scalar("SELECT SOFTWAREVERSION FROM t_device WHERE SERIALNUMBER = '" + serial + "'"), "V1-" + serial)
        << serial;
}
