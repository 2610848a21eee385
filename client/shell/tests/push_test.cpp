// Pushes to the client's listener: pushes that open with the session's secret and pushes without
// it (another program on the machine, a foreign peer), and pushes whose texts exceed their fields.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>


#include "plugins/common/device_status_image.h"
#include "plugins/host/langtext.h"
#include "client/devices/device_cache.h"
#include "client/shell/pushlistener.h"
#include "client/shell/tests/clientfixture.h"
#include "platform/wirelink/packet_writer.h"
#include "platform/wirelink/session_packet.h"
#include "platform/toolbelt/log.h"
#include "platform/toolbelt/secrets.h"
#include "tests/support/hostile.h"
#include "tests/support/testenv.h"
#include "plugins/common/hub_request.h"

namespace clienttest {
namespace {

// A device status push (module 6) as the CWMP endpoint sends it.
std::vector<unsigned char> statusPush(const std::string& oui, const std::string& serial, int status) {
  qarv::packet::PacketWriter w({}, 200);
  w.setHeader(2, 6, 0, 0, 0);
  w.addString("OUI", oui);
  w.addString("SerialNumber", serial);
  w.addInt("Status", status);
  const unsigned char* p = w.finish();
  return {p, p + w.length()};
}

// Sends the packet from `source` to 127.0.0.1:port on a connection that opens with the session
// packet of `secret` (none when empty), as the server side's pushes do; true when it went out.
bool sendFrom(const char* source, int port, const std::vector<unsigned char>& packet, const std::string& secret) {
  const int fd = qarv::test::connectFrom(port, source);
  bool sent = false;
  if (fd >= 0) {
    std::vector<unsigned char> bytes = qarv::packet::sessionPacket(packet.size() > 1 ? packet[1] : 0, secret);
    bytes.insert(bytes.end(), packet.begin(), packet.end());
    sent = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    close(fd);
  }
  return sent;
}

class ClientPushes : public ::testing::Test {
 protected:
  void SetUp() override {
    f.addDeviceRow("00AABB", "GW1000-1", "lobby gateway", 0);
    f.addDeviceRow("00AABB", std::string(64, 'S'), "long serial", 0);
    TMainForm& form = f.makeWindow();
    ASSERT_NE(form.listenPort, 0);
    ASSERT_EQ(f.logIn(), 1);
    ASSERT_TRUE(f.finishStartup());
    ASSERT_EQ(form.devices.size(), 2u);
  }
  int status(const std::string& key) { return f.form->devices.at(key).status; }

  ClientFixture f;
};

TEST_F(ClientPushes, OnlyPushesWithTheSessionsSecretCountAndOnlyTheStatusOfAKnownDeviceChanges) {
  TMainForm& form = *f.form;
  const std::string key = "00AABB-GW1000-1";
  const std::string sessionSecret = form.SessionSecret();
  ASSERT_EQ(sessionSecret.size(), 32u);
  // Pushes open with the value derived from it, which the server keeps in place of the secret.
  const std::string secret = form.PushSecret();
  ASSERT_EQ(secret, toolbelt::pushSecretOf(sessionSecret));
  const DeviceData before = form.devices.at(key);
  // A device added behind the list's back shows only when the list is rebuilt.
  form.devices["00AABB-GW1000-9"] = DeviceData{};
  const int rowsShown = form.listModel->rowCount();

  struct Case {
    const char* name;
    const char* source;
    std::string secret;
    std::vector<unsigned char> packet;
    int expectedStatus;
  };
  const Case cases[] = {
      {"another program, no secret", "127.0.0.1", "", statusPush("00AABB", "GW1000-1", 1), 0},
      {"a wrong secret", "127.0.0.1", std::string(64, '0'), statusPush("00AABB", "GW1000-1", 1), 0},
      {"a secret one byte short", "127.0.0.1", secret.substr(0, 63), statusPush("00AABB", "GW1000-1", 1), 0},
      {"the session's secret itself", "127.0.0.1", sessionSecret, statusPush("00AABB", "GW1000-1", 1), 0},
      {"the session's secret from another address", "127.0.0.2", secret, statusPush("00AABB", "GW1000-1", 1), 1},
      {"unknown key", "127.0.0.1", secret, statusPush("00AABB", "GW1000-7", 0), 1},
      {"OUI over 6 bytes, cut it would match", "127.0.0.1", secret, statusPush("00AABBC", "GW1000-1", 0), 1},
      {"module 7", "127.0.0.1", secret, [] { auto p = statusPush("00AABB", "GW1000-1", 0); p[1] = 7; return p; }(), 1},
      {"the session's secret", "127.0.0.1", secret, statusPush("00AABB", "GW1000-1", 0), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(sendFrom(c.source, form.listenPort, c.packet, c.secret));
    processFor(300);
    EXPECT_EQ(status(key), c.expectedStatus);
  }
  const DeviceData& after = form.devices.at(key);
  EXPECT_EQ(after.deviceName, before.deviceName);
  EXPECT_EQ(after.id, before.id);
  EXPECT_EQ(after.manufacturer, before.manufacturer);
  EXPECT_EQ(form.devices.count("00AABB-GW1000-7"), 0u);
  // The one change of status rebuilt the list, which now shows the device added behind its back.
  EXPECT_EQ(form.listModel->rowCount(), rowsShown + 1);
}

// The open list follows the pushes both ways: a CPE that went away shows offline at once, and a
// push that changes nothing leaves the list as it is.
TEST_F(ClientPushes, TheOpenListShowsADeviceGoingOnlineAndOffline) {
  TMainForm& form = *f.form;
  // The status column shows its image alone: which of the two.
  auto statusCell = [&] {
    for (int r = 0; r < form.listModel->rowCount(); ++r) {
      if (form.listModel->cellText(r, 3) != "GW1000-1") continue;
      if (!form.listModel->cellText(r, 9).isEmpty()) return QString("text");
      const QPixmap shown = form.listModel->data(form.listModel->index(r, 9), Qt::DecorationRole).value<QPixmap>();
      // By its pixels: the list's libraries draw their own copy of the two images.
      const QImage pixels = shown.toImage();
      return pixels == qarv::plugin::DeviceStatusImage(1).toImage()   ? QString("online")
             : pixels == qarv::plugin::DeviceStatusImage(0).toImage() ? QString("offline")
                                                                      : QString("no image");
    }
    return QString("no row");
  };
  const QString online = "online", offline = "offline";
  ASSERT_EQ(statusCell(), offline);
  sendFrom("127.0.0.1", form.listenPort, statusPush("00AABB", "GW1000-1", 1), form.PushSecret());
  EXPECT_TRUE(processUntil([&] { return statusCell() == online; }, 3000)) << statusCell().toStdString();
  sendFrom("127.0.0.1", form.listenPort, statusPush("00AABB", "GW1000-1", 0), form.PushSecret());
  EXPECT_TRUE(processUntil([&] { return statusCell() == offline; }, 3000)) << statusCell().toStdString();
  processFor(300);  // what that change set going has ended, on a loaded machine too

  // Unchanged status: no rebuild, so a device added behind the list's back stays unlisted.
  form.devices["00AABB-GW1000-9"] = DeviceData{};
  const int rowsShown = form.listModel->rowCount();
  sendFrom("127.0.0.1", form.listenPort, statusPush("00AABB", "GW1000-1", 0), form.PushSecret());
  processFor(300);
  EXPECT_EQ(form.listModel->rowCount(), rowsShown);
}

TEST_F(ClientPushes, ASerialOver64BytesIsRefusedNotCut) {
  const std::string key = "00AABB-" + std::string(64, 'S');
  const std::string secret = f.form->PushSecret();
  sendFrom("127.0.0.1", f.form->listenPort, statusPush("00AABB", std::string(65, 'S'), 1), secret);
  processFor(300);
  EXPECT_EQ(status(key), 0);
  sendFrom("127.0.0.1", f.form->listenPort, statusPush("00AABB", std::string(64, 'S'), 1), secret);
  ASSERT_TRUE(processUntil([&] { return status(key) == 1; }, 3000));
}

// After a new login the servers still try again the pushes they made for the session before (a restart
// ended it): those are taken, another secret never is.
TEST_F(ClientPushes, PushesOfTheSessionBeforeANewLoginAreStillTaken) {
  const std::string key = "00AABB-GW1000-1";
  const std::string earlier = f.form->PushSecret(), session = f.form->SessionSecret();
  f.form->SetSessionSecret("the-next-session-secret-0123456789abcdef");
  ASSERT_NE(f.form->PushSecret(), earlier);
  EXPECT_EQ(f.form->PreviousPushSecret(), earlier);
  sendFrom("127.0.0.1", f.form->listenPort, statusPush("00AABB", "GW1000-1", 1), earlier);
  EXPECT_TRUE(processUntil([&] { return status(key) == 1; }, 3000)) << "a retried push of the session before";
  sendFrom("127.0.0.1", f.form->listenPort, statusPush("00AABB", "GW1000-1", 0), toolbelt::pushSecretOf("a-stranger"));
  processFor(300);
  EXPECT_EQ(status(key), 1) << "another secret is refused";
  sendFrom("127.0.0.1", f.form->listenPort, statusPush("00AABB", "GW1000-1", 0), f.form->PushSecret());
  EXPECT_TRUE(processUntil([&] { return status(key) == 0; }, 3000));
  f.form->SetSessionSecret(session);  // the hub's session, for the requests that close the test
}

TEST_F(ClientPushes, IdleConnectionsNeitherBlockPushesNorStay) {
  const std::string key = "00AABB-GW1000-1";
  std::vector<int> idle;
  for (int i = 0; i < 20; ++i) idle.push_back(qarv::test::connectFrom(f.form->listenPort, "127.0.0.1"));
  processFor(200);
  EXPECT_TRUE(sendFrom("127.0.0.1", f.form->listenPort, statusPush("00AABB", "GW1000-1", 1), f.form->PushSecret()));
  EXPECT_TRUE(processUntil([&] { return status(key) == 1; }, 3000)) << "the push came through beside them";
  // Each idle connection is closed at its read deadline.
  int closedByListener = 0;
  for (int fd : idle) {
    timeval tv{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char byte;
    closedByListener += recv(fd, &byte, 1, 0) == 0;
    close(fd);
  }
  EXPECT_EQ(closedByListener, 20);
}

TEST_F(ClientPushes, DroppedPushesAreLoggedOncePerIntervalNotOncePerConnection) {
  static const std::string logDir = qarv::test::makeTempDir("client_push_log");
  ASSERT_EQ(set_logfile_path(logDir.c_str()), 1);
  for (int i = 0; i < 50; ++i) EXPECT_TRUE(sendFrom("127.0.0.2", f.form->listenPort, statusPush("00AABB", "GW1000-1", 1), ""));
  processFor(500);
  std::ifstream log(get_logfile_name());
  int lines = 0;
  for (std::string line; std::getline(log, line);) lines += line.find("without the session's secret") != std::string::npos;
  EXPECT_LE(lines, 1) << "fifty refusals within the interval";
  EXPECT_EQ(status("00AABB-GW1000-1"), 0);
}

// A crowd from one address holding connections with a made-up secret, as in the attack that kept
// device changes from the operator: each is closed at its session packet, and the real pushes from
// another address come through beside it.
TEST_F(ClientPushes, ACrowdOfMadeUpSecretsNeitherBlocksPushesNorStays) {
  const std::string key = "00AABB-GW1000-1";
  const int port = f.form->listenPort;
  std::mt19937 random(11);
  auto junk = [&](int) {
    std::string secret(32, ' ');
    for (char& c : secret) c = static_cast<char>(random() % 255 + 1);
    const std::vector<unsigned char> p = qarv::packet::sessionPacket(6, secret);
    return std::string(p.begin(), p.end());
  };
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(6);
  qarv::test::PacketCrowd crowd;
  std::thread attacker([&] { crowd = qarv::test::holdPacketCrowd(port, {"127.0.0.2"}, 120, junk, until, 1500); });
  processFor(500);
  int arrived = 0, tries = 0;
  while (std::chrono::steady_clock::now() < until - std::chrono::milliseconds(1200)) {
    const int wanted = ++tries % 2;
    sendFrom("127.0.0.1", port, statusPush("00AABB", "GW1000-1", wanted), f.form->PushSecret());
    arrived += processUntil([&] { return status(key) == wanted; }, 1000) ? 1 : 0;
  }
  attacker.join();
  EXPECT_GE(tries, 3);
  EXPECT_EQ(arrived, tries);
  EXPECT_GT(crowd.opened, 60);
  EXPECT_GE(crowd.cutAtOnce, crowd.opened * 9 / 10) << crowd.opened << " opened";
  EXPECT_LE(crowd.heldMost, 30);
}

// Connections that each bring one packet without a secret, thousands in a few seconds: the listener's
// handlers run on its few workers, never on a thread each, and the pushes go on.
TEST_F(ClientPushes, AFloodOfOnePacketConnectionsKeepsTheListenersThreadsBounded) {
  const int port = f.form->listenPort;
  const std::vector<unsigned char> push = statusPush("00AABB", "GW1000-1", 1);
  const qarv::test::Flood flood = qarv::test::floodOnePacketConnections(
      port, {"127.0.0.30", "127.0.0.31", "127.0.0.32", "127.0.0.33"}, 750, std::string(push.begin(), push.end()),
      getpid());
  EXPECT_GT(flood.sent, 1500);
  // The listener's workers (8), the four flooders and the watcher, and a little room for the rest.
  EXPECT_LE(flood.newThreads, 8u + 5u + 4u);
  EXPECT_EQ(status("00AABB-GW1000-1"), 0) << "not one of them counted";
  sendFrom("127.0.0.1", port, statusPush("00AABB", "GW1000-1", 1), f.form->PushSecret());
  EXPECT_TRUE(processUntil([&] { return status("00AABB-GW1000-1") == 1; }, 3000));
}

}  // namespace
}  // namespace clienttest

namespace clienttest {
namespace {

// A device added push (2/1/1) with the device fields as the inventory module writes them.
std::vector<unsigned char> deviceAddedPush(const std::string& oui, const std::string& serial) {
  qarv::packet::PacketWriter w({}, 4096);
  w.setHeader(2, 2, 1, 1, 0);
  w.addInt("id", 900);
  for (const std::string& text : {std::string("foreign"), oui, std::string("Example Networks"), serial,
                                   std::string("GW-1000"), std::string(), std::string(), std::string(),
                                   std::string(), std::string()})
    w.addString("text", text);
  for (int v : {1800, 300, 0, 0, 0}) w.addInt("int", v);
  for (int i = 0; i < 5; ++i) w.addString("text", "");
  w.addInt("groupId", -1);
  const unsigned char* p = w.finish();
  return {p, p + w.length()};
}

class ClientInventoryPushes : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("QARV_PLUGIN_DIR", QARV_FAKE_PLUGIN_DIR, 1);
    f = std::make_unique<ClientFixture>();
    setenv("QARV_PLUGIN_DIR", QARV_FAKE_PLUGIN_DIR, 1);
    f->makeWindow();
    ASSERT_EQ(f->logIn(), 1);
    ASSERT_TRUE(f->finishStartup());
  }
  std::unique_ptr<ClientFixture> f;
};

TEST_F(ClientInventoryPushes, ADeviceAddedAtTheHubIsListedAndAForgedPushIsNot) {
  TMainForm& form = *f->form;
  // The operator adds a device through the hub; the inventory module pushes it to every client.
  qarv::plugin::HubRequest add("127.0.0.1", f->hub.port(), {2, 1, 1, "AddDevice", 4096, 100, 5000});
  int deviceId = 0;
  ASSERT_EQ(add.exchange(
                [](qarv::plugin::RequestBody& b) {
                  return b.addText("Login operator", "admin") && b.addText("Device Name", "lobby gateway") &&
                         b.addText("Manufacturer", "Example Networks") && b.addText("OUI", "00AABB") &&
                         b.addText("Serial Number", "GW1000-77") && b.addText("Product Class", "GW-1000") &&
                         b.addInt("Group Id", -1);
                },
                [&](qarv::plugin::ReplyFields& r, int& code) { return r.readInt("retcode", code) && r.readInt("id", deviceId); }),
            1);
  ASSERT_TRUE(processUntil([&] { return form.devices.count("00AABB-GW1000-77") == 1; }, 5000));
  EXPECT_EQ(form.devices.at("00AABB-GW1000-77").id, deviceId);
  EXPECT_TRUE(processUntil([&] { return form.listModel->rowCount() == 1; }, 2000));

  // Another program on the machine pushes two devices without the session's secret.
  ASSERT_TRUE(sendFrom("127.0.0.1", form.listenPort, deviceAddedPush("00AABB", "GW1000-88"), ""));
  ASSERT_TRUE(sendFrom("127.0.0.2", form.listenPort, deviceAddedPush("00AABB", "GW1000-89"), std::string(32, 'f')));
  processFor(500);
  EXPECT_EQ(form.devices.count("00AABB-GW1000-88"), 0u);
  EXPECT_EQ(form.devices.count("00AABB-GW1000-89"), 0u);
  EXPECT_EQ(form.listModel->rowCount(), 1);
}

// One silent connection from each of many addresses beside the push port, each opened again 0.1 s
// after the listener closes it, as in the attack that kept every push out: the operator adds devices
// through the hub beside it, and each of the hub's pushes arrives.
TEST_F(ClientInventoryPushes, CrowdsOfOneConnectionAnAddressKeepNoneOfTheHubsPushesOut) {
  TMainForm& form = *f->form;
  qarv::plugin::HubRequest add("127.0.0.1", f->hub.port(), {2, 1, 1, "AddDevice", 4096, 100, 5000});
  int serial = 0;
  for (const int addresses : {100, 250}) {
    SCOPED_TRACE(std::to_string(addresses) + " addresses");
    std::vector<std::string> sources;
    for (int i = 0; i < addresses; ++i) sources.push_back("127.0.0." + std::to_string(2 + i));
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(8);
    qarv::test::PacketCrowd crowd;
    std::thread attacker([&] {
      crowd = qarv::test::holdPacketCrowd(form.listenPort, sources, addresses, [](int) { return std::string(); },
                                          until, 100);
    });
    processFor(1000);  // the crowd in place
    int added = 0, arrived = 0;
    while (std::chrono::steady_clock::now() < until - std::chrono::milliseconds(3000)) {
      const std::string serialNumber = "GW1000-" + std::to_string(100 + ++serial);
      const int result = add.exchange(
          [&](qarv::plugin::RequestBody& b) {
            return b.addText("Login operator", "admin") && b.addText("Device Name", "crowded " + serialNumber) &&
                   b.addText("Manufacturer", "Example Networks") && b.addText("OUI", "00AABB") &&
                   b.addText("Serial Number", serialNumber) && b.addText("Product Class", "GW-1000") &&
                   b.addInt("Group Id", -1);
          },
          [&](qarv::plugin::ReplyFields& r, int& code) { return r.readInt("retcode", code); });
      if (result != 1) continue;
      ++added;
      arrived += processUntil([&] { return form.devices.count("00AABB-" + serialNumber) == 1; }, 5000) ? 1 : 0;
      processFor(250);  // an operator's pace, not a flood of pushes
    }
    attacker.join();
    EXPECT_GE(added, 2);
    EXPECT_EQ(arrived, added);
    EXPECT_GE(crowd.opened, addresses) << "every address held its connection";
  }
}

}  // namespace
}  // namespace clienttest
