// The requests against a scripted module behind a real wirelink server: replies the real module
// never gives (a cut packet, a result without its id, duplicate keys) and the exact packets sent.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/wirelink/packet_reader.h"
#include "platform/wirelink/packet_writer.h"
#include "plugins/inventory/device_requests.h"
#include "plugins/inventory/group_requests.h"
#include "plugins/inventory/ping_requests.h"
#include "plugins/inventory/rpc_requests.h"
#include "tests/support/moduleserver.h"
#include "tests/support/testenv.h"

using namespace qarv::inventory;

namespace {

using qarv::packet::FieldReader;
using qarv::packet::PacketWriter;
using Packet = std::vector<unsigned char>;

const qarv::packet::LogContext kQuiet{};

// What the scripted module received, and how it answers each packet.
std::mutex gMutex;
// These are globals because the module handler is a plain function with no parameter for test
// state. The handler and the tests both reach them, so each access takes gMutex.
std::vector<Packet> gReceived;
std::function<void(wirelink_conn*, const Packet&)> gAnswer;

// Records the packet before answering it, so once a request has its reply, received() already
// contains what was sent. With no answer set, the packet is recorded and the caller gets no reply.
void scriptedModule(wirelink_server*, wirelink_conn* conn, DbPool*, const unsigned char* packet, int length) {
  // A copy of its own, because the recorded packet is read long after this call has returned.
  Packet p(packet, packet + length);
  std::function<void(wirelink_conn*, const Packet&)> answer;
  {
    std::lock_guard lock(gMutex);
    gReceived.push_back(p);
    answer = gAnswer;
  }
  // Called on a copy and outside the lock: an answer that used received() or answer() while gMutex
  // was held would deadlock, and a slow one would block the test.
  if (answer) answer(conn, p);
}

class ScriptedModule : public ::testing::Test {
 protected:
  void SetUp() override {
    std::lock_guard lock(gMutex);
    gReceived.clear();
    gAnswer = nullptr;
  }
  // The server is a member and outlives TearDown, so a packet that still arrives after this is
  // recorded but not answered.
  void TearDown() override {
    std::lock_guard lock(gMutex);
    gAnswer = nullptr;
  }
  void answer(std::function<void(wirelink_conn*, const Packet&)> a) {
    std::lock_guard lock(gMutex);
    gAnswer = std::move(a);
  }
  // Returns a copy, so the caller can go through it without the lock while further packets come
  // in.
  std::vector<Packet> received() {
    std::lock_guard lock(gMutex);
    return gReceived;
  }

  qarv::test::ModuleServer module{scriptedModule, nullptr};
};

// Answers with bare integers in the order given: {1} is a result code alone, {1, 9} a result code
// followed by an id. The header is built from the request so that the reply belongs to it.
void replyInts(wirelink_conn* conn, const Packet& request, std::vector<int> ints) {
  PacketWriter w(kQuiet, 100);
  w.setReplyHeaderFor(request.data());
  for (int v : ints) w.addInt("v", v);
  w.sendTo(conn);
}

// The id is derived from the serial number: "X1" gives 2 * 100 + 49 = 249 and "X2" gives 250.
// Equal serial numbers therefore share key and id, and only the name and the remark made from it
// tell such records apart.
DeviceData device(const std::string& serial, const std::string& name) {
  DeviceData d;
  d.id = static_cast<int>(serial.size()) * 100 + serial.back();
  d.oui = "00AABB";
  d.serialNumber = serial;
  d.deviceName = name;
  d.remarks = "remark of " + name;
  d.groupId = -1;
  return d;
}

// A device as the module writes it; `cut` leaves out the last field.
bool addDevice(PacketWriter& w, const DeviceData& d, bool cut = false) {
  // The order of the calls is the order on the wire, and the chain stops at the first field that
  // cannot be added.
  bool ok = w.addSequence("Device", 1) && w.addInt("id", d.id) && w.addString("name", d.deviceName) &&
            w.addString("oui", d.oui) && w.addString("manufacturer", d.manufacturer) &&
            w.addString("serial", d.serialNumber) && w.addString("class", d.productClass) &&
            w.addString("ip", d.ipAddress) && w.addString("hw", d.hardwareVersion) &&
            w.addString("sw", d.softwareVersion) && w.addString("spec", d.specificVersion) &&
            w.addString("code", d.provisioningCode) && w.addInt("inform", d.informInterval) &&
            w.addInt("poll", d.pollInterval) && w.addInt("first", d.firstOnlineTime) &&
            w.addInt("last", d.lastUpdateTime) && w.addInt("status", d.status) &&
            w.addString("url", d.connectionRequestURL) && w.addString("auth", d.authType) &&
            w.addString("user", d.userName) && w.addString("password", d.password) &&
            w.addString("remarks", d.remarks);
  // The group id is the last field, so a cut record looks complete up to its remarks.
  return cut ? ok : ok && w.addInt("group", d.groupId);
}

// One list packet: count, number, then the devices; the last one cut when `cutLast`.
void sendListPacket(wirelink_conn* conn, const Packet& request, int count, int number,
                    const std::vector<DeviceData>& devices, bool cutLast = false) {
  // Each call sends a whole reply packet of its own, so several calls for one request make up a
  // list in parts.
  PacketWriter w(kQuiet);
  w.setReplyHeaderFor(request.data());
  w.addInt("count", count);
  w.addInt("number", number);
  // The cut applies to the final device only; the ones before it in the same packet stay complete.
  for (size_t i = 0; i < devices.size(); ++i) addDevice(w, devices[i], cutLast && i + 1 == devices.size());
  w.sendTo(conn);
}

TEST_F(ScriptedModule, DeleteDeviceSplitsIdsIntoPacketsOf300) {
  // Replies only to the packet whose number equals the count. For 301 ids the first packet, 1 of
  // 2, stays unanswered, so a request that waited for a reply after each packet would not succeed.
  answer([](wirelink_conn* conn, const Packet& p) {
    FieldReader r(kQuiet, p.data(), static_cast<int>(p.size()));
    int count = 0, number = 0;
    if (r.readInt("count", count) && r.readInt("number", number) && number == count) replyInts(conn, p, {1});
  });
  std::vector<int> ids;
  for (int i = 0; i < 301; ++i) ids.push_back(5000 + i);
  ASSERT_EQ(deleteDeviceRequest("127.0.0.1", module.port(), "ann.example", ids), 1);

  auto packets = received();
  ASSERT_EQ(packets.size(), 2u);
  std::vector<int> sent;
  for (size_t k = 0; k < packets.size(); ++k) {
    const Packet& p = packets[k];
    // The first six header bytes are the same in both packets; what tells the packets apart
    // follows in the fields.
    EXPECT_EQ(Packet(p.begin(), p.begin() + 6), (Packet{1, 2, 1, 3, 0, 1}));
    // Bytes 6 and 7 hold the length of the whole packet, header included, high byte first: a
    // packet of 300 bytes would carry 1 and 44.
    EXPECT_EQ(p[6] << 8 | p[7], static_cast<int>(p.size()));
    FieldReader r(kQuiet, p.data(), static_cast<int>(p.size()));
    int count = 0, number = 0;
    std::string login;
    ASSERT_TRUE(r.readInt("count", count) && r.readInt("number", number) && r.readText("login", login, 100));
    EXPECT_EQ(count, 2);
    EXPECT_EQ(number, static_cast<int>(k + 1));
    EXPECT_EQ(login, "ann.example") << "the login travels in every packet";
    int inPacket = 0;
    // Reads ids until no further sequence follows, which gives 300 in the first packet and 1 in
    // the second.
    while (r.nextSequence("Delete Device")) {
      int id = 0;
      ASSERT_TRUE(r.readInt("id", id));
      sent.push_back(id);
      ++inPacket;
    }
    EXPECT_EQ(inPacket, k == 0 ? 300 : 1);
  }
  // Comparing the whole lists catches an id that is lost, repeated or moved at the packet
  // boundary.
  EXPECT_EQ(sent, ids) << "every id once, in list order";
}

TEST_F(ScriptedModule, DeviceListKeepsFirstOfEqualKeysAndWhatCameBeforeABreak) {
  // a and aAgain share the key 00AABB-X1 and differ in name and remark, so the map shows which of
  // them was kept.
  const DeviceData a = device("X1", "first"), aAgain = device("X1", "second"), b = device("X2", "b"),
                   c = device("X3", "c"), d = device("X4", "d"), e = device("X5", "e");
  struct Case {
    const char* name;
    bool cutSecond;
    int result;
    std::vector<std::string> keys;
  } cases[] = {
      {"three whole packets", false, 1, {"00AABB-X1", "00AABB-X2", "00AABB-X3", "00AABB-X4", "00AABB-X5"}},
      {"second of three cut", true, 0, {"00AABB-X1", "00AABB-X2", "00AABB-X3"}},
  };
  for (const auto& cs : cases) {
    // All three packets answer the one list request. When the second is cut, X3 is whole and
    // stays, X4 lacks its group id and is dropped, and X5 from the third packet does not reach the
    // map; the result is then 0 although three devices are held.
    answer([&](wirelink_conn* conn, const Packet& p) {
      sendListPacket(conn, p, 3, 1, {a, aAgain, b});
      sendListPacket(conn, p, 3, 2, {c, d}, cs.cutSecond);
      sendListPacket(conn, p, 3, 3, {e});
    });
    std::map<std::string, DeviceData> devices;
    std::vector<int> numbers;
    EXPECT_EQ(queryAllDeviceRequest("127.0.0.1", module.port(), devices,
                                    [&](int, int number) { numbers.push_back(number); }),
              cs.result)
        << cs.name;
    // A map iterates in key order, so the keys can be compared with the sorted list in the case.
    std::vector<std::string> keys;
    for (const auto& [key, dev] : devices) keys.push_back(key);
    EXPECT_EQ(keys, cs.keys) << cs.name;
    EXPECT_EQ(devices["00AABB-X1"].deviceName, "first") << cs.name;
    EXPECT_EQ(devices["00AABB-X1"].remarks, "remark of first") << cs.name;
    // The progress calls are checked only for the complete list; the cut case leaves them open.
    if (!cs.cutSecond) {
      EXPECT_EQ(numbers, (std::vector<int>{1, 2, 3}));
    }
    auto packets = received();
    ASSERT_FALSE(packets.empty());
    // Packets of both cases pile up in the record, so the last one is the current request. Its
    // closing bytes 0 and 8 give a length of eight, which leaves no room for fields.
    EXPECT_EQ(packets.back(), (Packet{1, 2, 1, 5, 0, 1, 0, 8})) << "the header alone";
  }
}

// The module reports success with 1 but sends no id, and a caller could neither withdraw nor
// change what it cannot name. Each request has to turn this into 0 and leave the caller's id
// alone, unlike a refusal that does carry an id.
TEST_F(ScriptedModule, AResultWithoutItsIdIsAFailure) {
  answer([](wirelink_conn* conn, const Packet& p) { replyInts(conn, p, {1}); });
  const int port = module.port();
  // Each call presets the id to 77, runs its request and hands back the id found afterwards, so
  // four requests with different parameters share one check.
  struct Case {
    const char* name;
    std::function<int(int& id)> call;
  } cases[] = {
      {"AddDevice",
       [port](int& id) {
         DeviceData d = device("X1", "n");
         d.id = 77;
         int r = addDeviceRequest("127.0.0.1", port, "ann.example", d);
         id = d.id;
         return r;
       }},
      {"AddDeviceGroup",
       [port](int& id) {
         id = 77;
         return addDeviceGroupRequest("127.0.0.1", port, "ann.example", "Lab", "", id, -2, 1);
       }},
      {"StartIPPing",
       [port](int& id) {
         DeviceDiagnoseData t;
         t.id = 77;
         t.host = "192.0.2.1";
         int r = startIPPingRequest("127.0.0.1", port, "ann.example", t);
         id = t.id;
         return r;
       }},
      {"AddRpcOperator",
       [port](int& id) {
         RpcOperatorData op;
         op.id = 77;
         op.method = "Reboot";
         int r = addRpcOperatorRquest("127.0.0.1", port, "ann.example", &op);
         id = op.id;
         return r;
       }},
  };
  for (const auto& c : cases) {
    // Starts at 0, so the 77 expected below can only have come through the call.
    int id = 0;
    EXPECT_EQ(c.call(id), 0) << c.name;
    EXPECT_EQ(id, 77) << c.name << ": the id stays as it was";
  }
}

TEST_F(ScriptedModule, OperationsSendNullForAnEmptyParameterList) {
  answer([](wirelink_conn* conn, const Packet& p) { replyInts(conn, p, {1, 9}); });
  for (const char* parameters : {"", "InternetGatewayDevice.\r\nAddObject:;"}) {
    RpcOperatorData op;
    op.deviceId = 12;
    op.method = "AddObject";
    op.parameterList = parameters;
    ASSERT_EQ(addRpcOperatorRquest("127.0.0.1", module.port(), "ann.example", &op), 1);
    EXPECT_EQ(op.id, 9);
    // received() returns a temporary, so the packet is copied out of it; a reference to its last
    // element would dangle.
    const Packet p = received().back();
    FieldReader r(kQuiet, p.data(), static_cast<int>(p.size()));
    std::string login, method, list = "not read";
    int deviceId = 0;
    ASSERT_TRUE(r.readText("login", login, 100) && r.readInt("device", deviceId) && r.readText("method", method, 64));
    // Tests the first character, which is the terminating zero for the empty list.
    if (*parameters) {
      ASSERT_TRUE(r.readText("list", list, 4095));
      EXPECT_EQ(list, parameters);
    } else {
      ASSERT_TRUE(r.readNullOrString("list", list, 4096));
      // The tag is the last byte but one, so the NULL takes up the final two bytes of the packet.
      EXPECT_EQ(p[p.size() - 2], 0x05) << "a NULL closes the packet";
    }
    EXPECT_EQ(deviceId, 12);
    // Nothing may follow the parameter list in either form.
    EXPECT_EQ(r.remaining(), 0);
  }
}

TEST_F(ScriptedModule, TextsTheModuleWouldRefuseAreNotSent) {
  // The module would accept anything here, so the 0 for the 257-character name can only come from
  // the request itself.
  answer([](wirelink_conn* conn, const Packet& p) { replyInts(conn, p, {1, 1}); });
  DeviceData d = device("X1", std::string(257, 'n'));
  EXPECT_EQ(addDeviceRequest("127.0.0.1", module.port(), "ann.example", d), 0);
  // This second request shows that the module was reachable, so the missing first packet was
  // really not sent.
  EXPECT_EQ(stopIPPingRequest("127.0.0.1", module.port(), 4), 1);
  auto packets = received();
  ASSERT_EQ(packets.size(), 1u) << "only the stop reached the module";
  FieldReader r(kQuiet, packets[0].data(), static_cast<int>(packets[0].size()));
  int id = 0;
  EXPECT_TRUE(r.readInt("id", id));
  EXPECT_EQ(id, 4);
  EXPECT_EQ(r.remaining(), 0) << "StopIPPing carries the test id alone";
}

}  // namespace
