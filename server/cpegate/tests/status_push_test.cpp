// The device status poll: a device whose connection-request port starts answering is marked online at
// its minute mark, one whose port went away offline, and every logged-in operator's client gets the push
// of each.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/toolbelt/passwordstore.h"
#include "platform/toolbelt/secrets.h"
#include "server/cpegate/tests/cpegate_tree.h"
#include "tests/cpe/connection_request.h"
#include "tests/support/testenv.h"

using namespace cpegatetest;

namespace {

TEST(StatusPoll, DevicesGoOnlineAndOfflineAtTheirMinuteAndArePushed) {
  qarv::test::TestDatabase db("cpegate_status");
  qarv::testcpe::ConnectionRequestListener cpePort;
  ASSERT_NE(cpePort.start(), 0);
  qarv::test::ClosedTcpPort gone;
  PushListener client;
  struct Case {
    const char* serial;
    int pollInterval;
    int status;
    std::string url;
  } devices[] = {
      {"UP1", 60, 0, cpePort.urlFor("UP1")},                      // reachable, was offline: pushed
      {"SAME1", 60, 1, cpePort.urlFor("SAME1")},                  // reachable and online: unchanged
      {"NOPORT1", 60, 0, "http://127.0.0.1/UP1"},                 // no port: port 80, where nothing listens
      {"NEVER1", 0, 0, cpePort.urlFor("NEVER1")},                 // poll interval 0: never probed
      {"DOWN1", 60, 1, "http://127.0.0.1:" + std::to_string(gone.port()) + "/DOWN1"},  // gone: pushed offline
  };
  for (const Case& d : devices)
    db.exec(std::string("INSERT INTO t_device (NAME, OUI, SERIALNUMBER, POLLINTERVAL, STATUS, CONNECTIONREQUESTURL)"
                        " VALUES ('00AABB-") + d.serial + "', '00AABB', '" + d.serial + "', " +
            std::to_string(d.pollInterval) + ", " + std::to_string(d.status) + ", '" + d.url + "')");
  // The client's session: the value that opens its pushes, as the login keeps it.
  const std::string pushSecret = toolbelt::pushSecretOf("00112233445566778899aabbccddeeff");
  db.exec("INSERT INTO t_onlineoperator (LOGINNAME, LOGINIP, LISTENPORT, PUSHSECRET) VALUES ('admin', '127.0.0.1', " +
          std::to_string(client.port) + ", '" + pushSecret + "')");
  db.exec("COMMIT");
  CpegateTree tree(db);
  tree.minuteMs = 200;
  ASSERT_TRUE(tree.start());
  std::string push = client.next(15000);
  // The session packet with the value that opens the client's pushes comes first.
  const std::string opening = std::string("\x08\x06\x00\x00\x00\x00\x00", 7) + char(8 + 2 + 64) + "\x04\x40" + pushSecret;
  ASSERT_EQ(push.substr(0, opening.size()), opening);
  push = push.substr(opening.size());
  ASSERT_GE(push.size(), 8u);
  const unsigned char* p = reinterpret_cast<const unsigned char*>(push.data());
  EXPECT_EQ(std::vector<int>(p, p + 6), (std::vector<int>{2, 6, 0, 0, 0, 0}));
  EXPECT_EQ(p[6] * 256 + p[7], static_cast<int>(push.size()));
  // OUI, serial number and status 1 as BER fields.
  EXPECT_EQ(push.substr(8), std::string("\x04\x06" "00AABB" "\x04\x03" "UP1" "\x02\x01\x01", 16));
  // Going offline is pushed the same way, with status 0.
  std::string down = client.next(15000);
  ASSERT_EQ(down.substr(0, opening.size()), opening);
  down = down.substr(opening.size());
  ASSERT_GE(down.size(), 8u);
  EXPECT_EQ(down.substr(8), std::string("\x04\x06" "00AABB" "\x04\x05" "DOWN1" "\x02\x01\x00", 18));
  EXPECT_EQ(db.scalar("SELECT GROUP_CONCAT(CONCAT(SERIALNUMBER, ':', STATUS) ORDER BY ID) FROM t_device"),
            "UP1:1,SAME1:1,NOPORT1:0,NEVER1:0,DOWN1:0");
  EXPECT_EQ(client.next(1500), "");  // nothing else changed
}

}  // namespace

namespace {

// The poll reads a connection-request URL as the wake does: an IPv6 literal, or no port (80).
TEST(StatusPoll, UrlsWithIpv6LiteralsOrWithoutPortAreProbed) {
  if (portOpen(80)) GTEST_SKIP() << "something listens on port 80 here";
  qarv::test::TestDatabase db("cpegate_status_urls");
  qarv::testcpe::ConnectionRequestListener cpePort;
  ASSERT_NE(cpePort.start(), 0);
  qarv::test::ClosedTcpPort gone;
  const std::string v6 = "http://[::ffff:127.0.0.1]:";
  struct Case {
    const char* serial;
    int status;
    std::string url;
  } devices[] = {
      {"V6UP1", 0, v6 + std::to_string(cpePort.port()) + "/V6UP1"},
      {"V6DOWN1", 1, v6 + std::to_string(gone.port()) + "/V6DOWN1"},
      {"NOPORT2", 1, "http://127.0.0.1/NOPORT2"},
  };
  for (const Case& d : devices)
    db.exec(std::string("INSERT INTO t_device (NAME, OUI, SERIALNUMBER, POLLINTERVAL, STATUS, CONNECTIONREQUESTURL)"
                        " VALUES ('00AABB-") + d.serial + "', '00AABB', '" + d.serial + "', 60, " +
            std::to_string(d.status) + ", '" + d.url + "')");
  db.exec("COMMIT");
  CpegateTree tree(db);
  tree.minuteMs = 200;
  ASSERT_TRUE(tree.start());
  EXPECT_TRUE(waitFor([&] {
    return db.scalar("SELECT GROUP_CONCAT(CONCAT(SERIALNUMBER, ':', STATUS) ORDER BY ID) FROM t_device") ==
           "V6UP1:1,V6DOWN1:0,NOPORT2:0";
  }, 15000)) << db.scalar("SELECT GROUP_CONCAT(CONCAT(SERIALNUMBER, ':', STATUS) ORDER BY ID) FROM t_device");
}

// A port accepting TCP connections on 127.0.0.1 that counts them.
class CountingPort {
 public:
  CountingPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(fd_, 512) != 0) return;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] {
      while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        const int c = ::accept(fd_, nullptr, nullptr);
        if (c >= 0) ++accepted_, ::close(c);
      }
    });
  }
  ~CountingPort() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
  }
  int port() const { return port_; }
  int accepted() const { return accepted_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::thread thread_;
};

// Devices made up in crowds that all name one port, however they spell its host, cost it one connect a
// pass: the answer is every one's.
TEST(StatusPoll, OneHostAndPortIsProbedOnceAPassWhateverNumberOfDevicesNameIt) {
  qarv::test::TestDatabase db("cpegate_status_crowd");
  CountingPort target;
  ASSERT_NE(target.port(), 0);
  const std::string port = std::to_string(target.port());
  const std::string spellings[] = {"127.0.0.1", "[::ffff:127.0.0.1]", "[::FFFF:7f00:1]"};
  constexpr int kDevices = 300;
  std::string values;
  for (int i = 0; i < kDevices; ++i)
    values += std::string(i ? "," : "") + "('00AABB-CROWD" + std::to_string(i) + "', '00AABB', 'CROWD" + std::to_string(i) +
              "', 60, 0, 'http://" + spellings[i % 3] + ":" + port + "/x" + std::to_string(i) + "')";
  db.exec("INSERT INTO t_device (NAME, OUI, SERIALNUMBER, POLLINTERVAL, STATUS, CONNECTIONREQUESTURL) VALUES " + values);
  db.exec("COMMIT");
  CpegateTree tree(db);
  tree.minuteMs = 1000;
  ASSERT_TRUE(tree.start());
  EXPECT_TRUE(waitFor([&] {
    return db.scalar("SELECT COUNT(*) FROM t_device WHERE STATUS = 1") == std::to_string(kDevices);
  }, 20000)) << db.scalar("SELECT COUNT(*) FROM t_device WHERE STATUS = 1");
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  tree.stop();
  // One connect a pass (a minute mark a second here), never one a device.
  EXPECT_GE(target.accepted(), 1);
  EXPECT_LE(target.accepted(), 30) << "connects for " << kDevices << " devices";
}

TEST(MonitorPoll, DueItemsWakeTheirDeviceOnceAndMoveOn) {
  qarv::test::TestDatabase db("cpegate_monitor");
  qarv::testcpe::ConnectionRequestListener cpePort;
  ASSERT_NE(cpePort.start(), 0);
  cpePort.setCredentials("cr-user", "cr-secret");
  db.exec("INSERT INTO t_device (NAME, OUI, SERIALNUMBER, STATUS, CONNECTIONREQUESTURL, AUTHTYPE, USERNAME, PASSWORD)"
          " VALUES ('00AABB-MON1', '00AABB', 'MON1', 1, '" + cpePort.urlFor("MON1") + "', 'Basic', 'cr-user', 'cr-secret')");
  db.exec("INSERT INTO t_device (NAME, OUI, SERIALNUMBER, STATUS, CONNECTIONREQUESTURL) VALUES ('00AABB-IDLE1', "
          "'00AABB', 'IDLE1', 1, '" + cpePort.urlFor("IDLE1") + "')");
  std::string due = db.scalar("SELECT ID FROM t_device WHERE SERIALNUMBER='MON1'");
  std::string idle = db.scalar("SELECT ID FROM t_device WHERE SERIALNUMBER='IDLE1'");
  long long now = static_cast<long long>(time(nullptr));
  db.exec("INSERT INTO t_data_stat_devices (ITEMTYPE, DEVICEID, POLLINTERVAL, LASTTIME, STATUS) VALUES (2, " + due +
          ", 3600, 0, 0), (5, " + due + ", 3600, 0, 0), (2, " + idle + ", 3600, " + std::to_string(now) + ", 0)");
  db.exec("COMMIT");
  CpegateTree tree(db);
  tree.monitorStepMs = 200;
  ASSERT_TRUE(tree.start());
  ASSERT_TRUE(waitFor([&] { return cpePort.accepted("/MON1") >= 1; }, 15000));
  ASSERT_TRUE(waitFor([&] {
    return db.scalar("SELECT COUNT(*) FROM t_data_stat_devices WHERE DEVICEID=" + due + " AND LASTTIME>0") == "2";
  }));
  // Further passes find nothing due (the items wait their hour): still one request, none to the idle device.
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  EXPECT_EQ(cpePort.accepted("/MON1"), 1);
  EXPECT_EQ(cpePort.accepted("/IDLE1"), 0);
  EXPECT_EQ(tree.logText().find("cr-secret"), std::string::npos);
}

}  // namespace

namespace {

// The right password, protected under another machine's key.
std::string protectedElsewhere(const std::string& plain) {
  const char* ours = getenv("QARV_KEY_FILE");
  const std::string kept = ours ? ours : "";
  setenv("QARV_KEY_FILE", (qarv::test::makeTempDir("otherkey") + "/machine.key").c_str(), 1);
  std::string stored;
  EXPECT_TRUE(toolbelt::secretToStored(plain, stored));
  setenv("QARV_KEY_FILE", kept.c_str(), 1);
  return stored;
}

// A wake authenticates with the device's connection-request password, whether the row keeps it
// protected or, written by an older version, in the clear; a wrong one is refused by the CPE, which the
// log tells with the device. A protected one that does not decrypt (another machine's key, a damaged
// value) is no password: the CPE is not asked with it, nor with none, and the device is named once in
// the log.
TEST(MonitorPoll, AWakeSendsTheStoredPasswordWhateverFormTheRowKeeps) {
  qarv::test::TestDatabase db("cpegate_wake_password");
  qarv::testcpe::ConnectionRequestListener cpePort;
  ASSERT_NE(cpePort.start(), 0);
  cpePort.setCredentials("cr-user", "cr-secret-17");
  std::string protectedRight, protectedWrong;
  ASSERT_TRUE(toolbelt::secretToStored("cr-secret-17", protectedRight));
  ASSERT_TRUE(toolbelt::secretToStored("cr-other-pw", protectedWrong));
  struct Case {
    const char* serial;
    std::string stored;
    int accepted;
    bool sent = true;  // false: no request at all, and the device named in the log
  } cases[] = {
      // First: a pass wakes its due devices one after the other, so these were tried once the others were.
      {"WRONG1", protectedWrong, 0},
      {"FOREIGN1", protectedElsewhere("cr-secret-17"), 0, false},
      {"GARBLED1", "{P1}bm90IGEgc2VjcmV0", 0, false},
      {"PROT1", protectedRight, 1},
      {"CLEAR1", "cr-secret-17", 1},
  };
  for (const Case& c : cases) {
    db.exec(std::string("INSERT INTO t_device (NAME, OUI, SERIALNUMBER, STATUS, CONNECTIONREQUESTURL, AUTHTYPE,"
                        " USERNAME, PASSWORD) VALUES ('00AABB-") + c.serial + "', '00AABB', '" + c.serial + "', 1, '" +
            cpePort.urlFor(c.serial) + "', 'Basic', 'cr-user', '" + c.stored + "')");
    db.exec("INSERT INTO t_data_stat_devices (ITEMTYPE, DEVICEID, POLLINTERVAL, LASTTIME, STATUS) VALUES (2, " +
            db.scalar(std::string("SELECT ID FROM t_device WHERE SERIALNUMBER='") + c.serial + "'") + ", 3600, 0, 0)");
  }
  db.exec("COMMIT");
  CpegateTree tree(db);
  tree.monitorStepMs = 200;
  ASSERT_TRUE(tree.start());
  ASSERT_TRUE(waitFor([&] { return cpePort.accepted("/PROT1") >= 1 && cpePort.accepted("/CLEAR1") >= 1; }, 15000));
  EXPECT_GE(cpePort.refused(), 1);
  const std::string log = tree.logText();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.serial);
    EXPECT_EQ(cpePort.accepted(std::string("/") + c.serial), c.accepted);
    EXPECT_EQ(cpePort.requests(std::string("/") + c.serial) > 0, c.sent);
    const std::string id = db.scalar(std::string("SELECT ID FROM t_device WHERE SERIALNUMBER='") + c.serial + "'");
    const std::string named = "device " + id + ": its connection-request password does not decrypt";
    const size_t at = log.find(named);
    EXPECT_EQ(at == std::string::npos, c.sent);
    if (at != std::string::npos) {
      EXPECT_EQ(log.find(named, at + 1), std::string::npos) << "named once";
    }
    // A wake the CPE refused leaves its line with the device and the reason.
    const std::string refused = std::string("connection request to device 00AABB-") + c.serial +
                                " not accepted: the CPE refused the credentials (401)";
    EXPECT_EQ(log.find(refused) != std::string::npos, c.sent && c.accepted == 0) << log;
  }
  EXPECT_EQ(cpePort.basicCredentialsSeen(), 0);
  for (const char* secret : {"cr-secret-17", "cr-other-pw"}) EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

}  // namespace

namespace {

// The CPE's listener asks Basic over plain HTTP: the credentials are never sent in the clear and the
// wake fails; asked Digest, the same device is woken.
TEST(MonitorPoll, AWakeAnswersDigestOnlyOverPlainHttp) {
  qarv::test::TestDatabase db("cpegate_wake_digest");
  qarv::testcpe::ConnectionRequestListener cpePort;
  ASSERT_NE(cpePort.start(), 0);
  cpePort.setCredentials("cr-user", "cr-secret-19", qarv::testcpe::CrAuth::Basic);
  std::string right;
  ASSERT_TRUE(toolbelt::secretToStored("cr-secret-19", right));
  db.exec("INSERT INTO t_device (NAME, OUI, SERIALNUMBER, STATUS, CONNECTIONREQUESTURL, AUTHTYPE, USERNAME, PASSWORD)"
          " VALUES ('00AABB-CR1', '00AABB', 'CR1', 1, '" + cpePort.urlFor("CR1") + "', 'MD5', 'cr-user', '" + right + "')");
  const std::string id = db.scalar("SELECT ID FROM t_device WHERE SERIALNUMBER='CR1'");
  auto due = [&](int itemType) {
    db.exec("INSERT INTO t_data_stat_devices (ITEMTYPE, DEVICEID, POLLINTERVAL, LASTTIME, STATUS) VALUES (" +
            std::to_string(itemType) + ", " + id + ", 3600, 0, 0)");
    db.exec("COMMIT");
  };
  due(2);
  CpegateTree tree(db);
  tree.monitorStepMs = 200;
  ASSERT_TRUE(tree.start());
  ASSERT_TRUE(waitFor([&] { return cpePort.requests("/CR1") >= 1; }, 15000));
  ASSERT_TRUE(waitFor([&] {
    return db.scalar("SELECT COUNT(*) FROM t_data_stat_devices WHERE DEVICEID=" + id + " AND LASTTIME>0") == "1";
  }));
  EXPECT_EQ(cpePort.accepted("/CR1"), 0);
  EXPECT_EQ(cpePort.basicCredentialsSeen(), 0);

  cpePort.setCredentials("cr-user", "cr-secret-19", qarv::testcpe::CrAuth::Digest);
  due(5);
  ASSERT_TRUE(waitFor([&] { return cpePort.accepted("/CR1") >= 1; }, 15000));
  EXPECT_EQ(cpePort.basicCredentialsSeen(), 0);
}

}  // namespace

namespace {

// A port whose connects never complete: its listen queue is full, so further SYNs are dropped and a
// probe waits out its whole time, as for a device behind a firewall that drops them.
class SilentPort {
 public:
  SilentPort() {
    fd_ = listenOnLoopback(port_);
    ::listen(fd_, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port_));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int i = 0; i < 4; ++i) {
      int f = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      ::connect(f, reinterpret_cast<sockaddr*>(&to), sizeof to);
      fillers_.push_back(f);
      sockaddr_in own{};
      socklen_t length = sizeof own;
      getsockname(f, reinterpret_cast<sockaddr*>(&own), &length);
      char local[16];
      std::snprintf(local, sizeof local, ":%04X", ntohs(own.sin_port));
      fillerEnds_.push_back(local);
    }
  }
  ~SilentPort() {
    for (int f : fillers_) close(f);
    close(fd_);
  }
  int port() const { return port_; }
  // Whether a connect to the port waits unanswered now (a socket in SYN_SENT towards it, not one of
  // the fillers').
  bool awaited() const { return !waitingFrom().empty(); }
  // The local end of the connect that waits unanswered now; empty when none does.
  std::string waitingFrom() const {
    std::ifstream tcp("/proc/net/tcp");
    char hex[8];
    std::snprintf(hex, sizeof hex, ":%04X", port_);
    std::string line;
    std::getline(tcp, line);
    while (std::getline(tcp, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state;
      fields >> slot >> local >> remote >> state;
      if (state != "02" || remote.size() <= 5 || remote.compare(remote.size() - 5, 5, hex) != 0) continue;
      if (std::none_of(fillerEnds_.begin(), fillerEnds_.end(), [&](const std::string& end) {
            return local.size() > 5 && local.compare(local.size() - 5, 5, end) == 0;
          }))
        return local;
    }
    return {};
  }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::vector<int> fillers_;
  std::vector<std::string> fillerEnds_;  // their local ports as /proc/net/tcp writes them
};

// Every device's probe, or wake, would wait its whole time, one after another: a stop must not wait for
// them all, nor for the one under way (a probe's 3 s, a wake's 5 s connect and 10 s in all).
TEST(StatusPoll, TheEndpointStopsWithinSecondsWhileProbesWaitUnanswered) {
  struct Case {
    const char* name;
    bool monitor;  // the monitor poll's wakes, else the status poll's probes
  } cases[] = {{"status probes", false}, {"monitor wakes", true}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    qarv::test::TestDatabase db(k.monitor ? "cpegate_monitor_stop" : "cpegate_status_stop");
    SilentPort silent;
    const std::string url = "http://127.0.0.1:" + std::to_string(silent.port()) + "/";
    for (int i = 0; i < 40; ++i) {
      db.exec("INSERT INTO t_device (NAME, OUI, SERIALNUMBER, POLLINTERVAL, STATUS, CONNECTIONREQUESTURL) VALUES ("
              "'00AABB-MUTE" + std::to_string(i) + "', '00AABB', 'MUTE" + std::to_string(i) + "', " +
              (k.monitor ? "0" : "60") + ", 1, '" + url + "MUTE" + std::to_string(i) + "')");
      if (k.monitor)
        db.exec("INSERT INTO t_data_stat_devices (ITEMTYPE, DEVICEID, POLLINTERVAL, LASTTIME, STATUS) VALUES (2, " +
                db.scalar("SELECT MAX(ID) FROM t_device") + ", 3600, 0, 0)");
    }
    db.exec("COMMIT");
    CpegateTree tree(db);
    tree.minuteMs = 200;
    tree.monitorStepMs = 200;
    ASSERT_TRUE(tree.start());
    ASSERT_TRUE(waitFor([&] { return silent.awaited(); }, 15000)) << "the poll never began its connects";
    if (!k.monitor) {
      // The stop comes just as a probe begins, so that waiting it out would take its whole time.
      const std::string first = silent.waitingFrom();
      ASSERT_TRUE(waitFor([&] {
        const std::string now = silent.waitingFrom();
        return !now.empty() && now != first;
      }, 15000));
    }
    const std::string offline = db.scalar("SELECT COUNT(*) FROM t_device WHERE STATUS = 0");
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_TRUE(tree.stopWithin(10000)) << "still running 10 s after its stop was asked";
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
    EXPECT_LT(took.count(), 2000) << "the connect under way is given up, not waited out";
    // A probe given up tells nothing: no device was marked offline for it.
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM t_device WHERE STATUS = 0"), offline);
  }
}

}  // namespace
