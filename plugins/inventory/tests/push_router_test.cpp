// Pushes of the inventory module through the client's real push listener into the plug-in's
// hook: device pushes from the real module after real requests, and pushes the module sends
// rarely or never (cut records, unknown keys, the client's own RPC results) from a scripted peer.
#include <gtest/gtest.h>

#include "tests/support/sessionsecret.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "plugins/host/standalone_context.h"
#include "platform/vcl/messagebox.h"
#include "platform/vcl/tests/qtapp.h"
#include "client/shell/pushlistener.h"
#include "platform/wirelink/packet_writer.h"
#include "plugins/inventory/device_requests.h"
#include "plugins/inventory/group_requests.h"
#include "plugins/inventory/messages.h"
#include "plugins/inventory/result_forms.h"
#include "plugins/inventory/tests/inventory_hub.h"
#include "tests/support/hubclient.h"
#include "tests/support/testenv.h"
#include "plugins/inventory/tests/library_pointers.h"

using namespace qarv::inventory;

namespace inventory_test {
namespace {

using qarv::packet::PacketWriter;

const qarv::packet::LogContext kQuiet{};
constexpr const char* kAnn = "ann.example";
constexpr const char* kSecret = "Cr-Secret-41x";

struct Ping : PingResultReceiver {
  std::vector<DeviceDiagnoseData> got;
  void ShowPingResult(const DeviceDiagnoseData& r) override { got.push_back(r); }
};
struct Rpc : RpcResultReceiver {
  std::vector<RpcOperatorData> got;
  void ShowRpcResult(const RpcOperatorData& r) override { got.push_back(r); }
};

class PushRouter : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { vcltest::app(); }

  void SetUp() override {
    setenv("QARV_PLUGIN_DIR", (qarv::test::root() + "/bin").c_str(), 1);
    context.listenFamily = 1;
    context.listenAddress = "127.0.0.1";
    context.listenMinPort = qarv::test::freeTcpPort();
    context.listenMaxPort = context.listenMinPort + 40;
    context.maxConnection = 10;
    openListenServer(context);
    ASSERT_NE(context.listenPort, 0);
    hub.addOperator(kAnn, "Ann-pass-1");
    ASSERT_EQ(hub.logIn(kAnn, "Ann-pass-1", context.listenPort), 1);
    context.SetSessionSecret(qarv::test::sessionSecret());  // as the login form keeps it
    LibraryFormPointer<PingResultReceiver>("_IPPingResultForm") = &ping;
    LibraryFormPointer<RpcResultReceiver>("_DataModelForm") = &rpc;
  }
  void TearDown() override {
    LibraryFormPointer<PingResultReceiver>("_IPPingResultForm") = nullptr;
    LibraryFormPointer<RpcResultReceiver>("_DataModelForm") = nullptr;
    closeListenServer();
  }

  // Sends packets to the listener on one connection, then a ping result with id `marker` and
  // waits until the marker reached the form: every push before it has been applied then.
  void pushThenMark(const std::vector<std::vector<unsigned char>>& packets, int marker) {
    // The peer opens with what the server's pushes open with: the value derived for pushes.
    struct PushOpening {
      std::string session = qarv::test::sessionSecret();
      explicit PushOpening(const std::string& push) { qarv::test::setSessionSecret(push); }
      ~PushOpening() { qarv::test::setSessionSecret(session); }
    } opening(context.PushSecret());
    qarv::test::HubClient peer(context.listenPort);
    ASSERT_TRUE(peer.connected());
    for (const auto& p : packets) ASSERT_TRUE(peer.send(p));
    ASSERT_TRUE(peer.send(pingResult(marker)));
    ASSERT_TRUE(vcltest::processUntil([&] { return !ping.got.empty() && ping.got.back().id == marker; }));
  }

  static std::vector<unsigned char> finish(PacketWriter& w) {
    const unsigned char* p = w.finish();
    return {p, p + w.length()};
  }

  static std::vector<unsigned char> devicePush(int command, const DeviceData& d, bool cutAfterRemarks = false) {
    PacketWriter w(kQuiet);
    w.setHeader(2, 2, 1, static_cast<uint8_t>(command), 0);
    w.addInt("id", d.id);
    for (const std::string* s : {&d.deviceName, &d.oui, &d.manufacturer, &d.serialNumber, &d.productClass,
                                 &d.ipAddress, &d.hardwareVersion, &d.softwareVersion, &d.specificVersion,
                                 &d.provisioningCode})
      w.addString("t", *s);
    for (int v : {d.informInterval, d.pollInterval, d.firstOnlineTime, d.lastUpdateTime, d.status}) w.addInt("i", v);
    for (const std::string* s : {&d.connectionRequestURL, &d.authType, &d.userName, &d.password, &d.remarks})
      w.addString("t", *s);
    if (!cutAfterRemarks) w.addInt("group", d.groupId);
    return finish(w);
  }

  static std::vector<unsigned char> pingResult(int id) {
    PacketWriter w(kQuiet);
    w.setHeader(2, 2, 5, 6, 0);
    w.addInt("id", id);
    w.addString("if", "WAN interface");
    w.addString("host", "192.0.2.1");
    for (int v : {3, 5000, 32, 0, 7, 2, 1, 10, 8, 12}) w.addInt("i", v);
    return finish(w);
  }

  static std::vector<unsigned char> rpcResult(int id, const std::string& method, int status = 1,
                                              const std::string& result = "") {
    PacketWriter w(kQuiet);
    w.setHeader(2, 2, 6, 6, 0);
    w.addInt("id", id);
    w.addInt("device", 5);
    w.addString("method", method);
    w.addString("list", "");
    w.addInt("status", status);
    w.addString("result", result);
    return finish(w);
  }

  StandaloneContext context;
  InventoryHub hub;
  Ping ping;
  Rpc rpc;
};

TEST_F(PushRouter, TheModulesDevicePushesReachTheMapAndRefreshTheList) {
  DeviceData d;
  d.deviceName = "Example Gateway";
  d.oui = "00AABB";
  d.serialNumber = "X1";
  d.productClass = "GW-1000";
  d.groupId = -1;
  ASSERT_EQ(addDeviceRequest(kHubHost, hub.port(), kAnn, d), 1);
  ASSERT_TRUE(vcltest::processUntil([&] { return context.devices.count("00AABB-X1") == 1; })) << "push 1/1";
  EXPECT_EQ(context.devices["00AABB-X1"].id, d.id);
  EXPECT_EQ(context.devices["00AABB-X1"].informInterval, 1800);
  EXPECT_GE(context.devicesChangedCount.load(), 1);

  context.devices["00AABB-X1"].reserved = 3;
  const int refreshed = context.devicesChangedCount.load();
  d.remarks = "rack 4";
  d.authType = "Basic";
  d.userName = "cr-user";
  d.password = kSecret;
  ASSERT_EQ(modifyDeviceRequest(kHubHost, hub.port(), kAnn, d), 1);
  ASSERT_TRUE(vcltest::processUntil([&] { return context.devices["00AABB-X1"].remarks == "rack 4"; })) << "push 1/2";
  EXPECT_EQ(context.devices["00AABB-X1"].password, kSecret);
  EXPECT_EQ(context.devices["00AABB-X1"].reserved, 3) << "the push does not carry it";
  EXPECT_GT(context.devicesChangedCount.load(), refreshed);

  // The connection-request credentials travel, but no log of the installation holds them.
  for (const auto& e : std::filesystem::recursive_directory_iterator(hub.tree().dir())) {
    if (!e.is_regular_file()) continue;
    std::ifstream in(e.path(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    EXPECT_EQ(s.str().find(kSecret), std::string::npos) << e.path();
  }
}

// A group that any operator adds, renames or deletes reaches this client's tree; a group record
// that is cut or of an unknown command changes nothing.
TEST_F(PushRouter, GroupChangesOfTheModuleReachTheGroupTree) {
  int north = 0;
  ASSERT_EQ(addDeviceGroupRequest(kHubHost, hub.port(), kAnn, "North", "first floor", north, -2, 0), 1);
  ASSERT_EQ(modifyDeviceGroupRequest(kHubHost, hub.port(), kAnn, "North Wing", "second floor", north), 1);
  qarv::plugin::HubRequest remove(kHubHost, hub.port(), {2, 2, 3, "DeleteDeviceGroup", 512, 100, 5000});
  ASSERT_EQ(remove.exchange([&](qarv::plugin::RequestBody& b) { return b.addText("Login operator", kAnn) && b.addInt("Group Id", north); },
                            [](qarv::plugin::ReplyFields& r, int& code) { return r.readInt("retcode", code); }),
            1);
  // The three pushes to this listener keep their order: each goes once the one before it was taken,
  // which on a loaded machine takes longer than a single push may.
  ASSERT_TRUE(vcltest::processUntil([&] { return context.groupChanges.size() >= 3; }, 30000))
      << context.groupChanges.size() << " of 3";
  // Each push comes on a connection of its own: handed on to this thread, they may come in any order.
  std::sort(context.groupChanges.begin(), context.groupChanges.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  struct Want {
    int change;
    const char* name;
    const char* description;
  } wants[] = {{kGroupAdded, "North", "first floor"},
               {kGroupChanged, "North Wing", "second floor"},
               {kGroupDeleted, "North Wing", "second floor"}};
  ASSERT_EQ(context.groupChanges.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    const auto& [change, g] = context.groupChanges[i];
    EXPECT_EQ(change, wants[i].change) << i;
    EXPECT_EQ(g.id, north) << i;
    EXPECT_EQ(g.parentId, -2) << i;
    EXPECT_EQ(g.name, wants[i].name) << i;
    EXPECT_EQ(g.description, wants[i].description) << i;
  }

  const auto groupPush = [](int command, const std::string& name, bool cut) {
    PacketWriter w(kQuiet);
    w.setHeader(2, 2, 2, static_cast<uint8_t>(command), 0);
    w.addInt("id", 77);
    w.addInt("parent", -2);
    w.addString("name", name);
    if (!cut) {
      w.addInt("level", 0);
      w.addString("description", "");
    }
    return finish(w);
  };
  context.groupChanges.clear();
  pushThenMark({groupPush(1, "cut", true), groupPush(4, "unknown command", false),
                groupPush(1, std::string(inventory_msg::kGroupNameBytes + 1, 'n'), false)},
               300);
  EXPECT_TRUE(context.groupChanges.empty());
  pushThenMark({groupPush(1, std::string(inventory_msg::kGroupNameBytes, 'n'), false)}, 301);
  ASSERT_EQ(context.groupChanges.size(), 1u);
  EXPECT_EQ(context.groupChanges[0].second.id, 77);
}

TEST_F(PushRouter, BrokenOrStrangePushesChangeNothing) {
  DeviceData known;
  known.oui = "00AABB";
  known.serialNumber = "K1";
  known.remarks = "as stored";
  known.reserved = 2;
  context.devices["00AABB-K1"] = known;

  DeviceData fresh = known;
  fresh.serialNumber = "X9";
  DeviceData unknown = known;
  unknown.serialNumber = "X8";
  unknown.remarks = "changed";
  DeviceData knownChanged = known;
  knownChanged.remarks = "changed";
  knownChanged.id = 41;

  struct Case {
    const char* name;
    std::vector<unsigned char> push;
    int refreshes;  // list refreshes it causes
  } cases[] = {
      {"1/1 cut after remarks", devicePush(1, fresh, true), 0},
      {"1/2 cut after remarks", devicePush(2, knownChanged, true), 0},
      {"1/2 of an unknown key", devicePush(2, unknown), 1},
      {"1/1 of a key already held", devicePush(1, knownChanged), 1},
      {"1/3 is no push of the client's", devicePush(3, fresh), 0},
  };
  int marker = 100;
  for (const auto& c : cases) {
    const int before = context.devicesChangedCount.load();
    pushThenMark({c.push}, ++marker);
    EXPECT_EQ(context.devices.size(), 1u) << c.name;
    EXPECT_EQ(context.devices["00AABB-K1"].remarks, "as stored") << c.name;
    EXPECT_EQ(context.devices["00AABB-K1"].id, 0) << c.name;
    EXPECT_EQ(context.devicesChangedCount.load() - before, c.refreshes) << c.name;
  }
}

TEST_F(PushRouter, ResultsGoToTheOpenFormsButNotTheClientsOwnOperations) {
  struct Case {
    const char* method;
    bool shown;
  } cases[] = {
      {"Reboot", false}, {"FactoryReset", false}, {"reboot", true}, {"Reboot ", true}, {"GetParameterValues", true},
  };
  int marker = 200, id = 0;
  for (const auto& c : cases) {
    rpc.got.clear();
    pushThenMark({rpcResult(++id, c.method)}, ++marker);
    EXPECT_EQ(rpc.got.size(), c.shown ? 1u : 0u) << c.method;
    if (c.shown && !rpc.got.empty()) {
      EXPECT_EQ(rpc.got[0].method, c.method);
    }
  }
  const DeviceDiagnoseData& last = ping.got.back();
  EXPECT_EQ(last.host, "192.0.2.1");
  EXPECT_EQ(last.successCount, 2);
  EXPECT_EQ(last.maximumResponseTime, 12);

  // With no form open a result is dropped.
  LibraryFormPointer<RpcResultReceiver>("_DataModelForm") = nullptr;
  rpc.got.clear();
  pushThenMark({rpcResult(9, "GetParameterValues")}, ++marker);
  EXPECT_TRUE(rpc.got.empty());
}

// A refusal that a CPE in session sends while the box saying "queued" is open waits for that box:
// one box per outcome, in the order the operator must read them, refusals of a batch gathered.
TEST_F(PushRouter, ARefusedRebootIsToldAfterTheQueuedBoxNotOverIt) {
  std::vector<std::string> shown;
  std::size_t shownDuringQueued = 0;
  int marker = 300;
  vcl::SetMessageBoxHook([&](const vcl::MessageBoxCall& call) {
    shown.push_back(call.text.toStdString());
    if (call.text == "queued") {
      pushThenMark({rpcResult(31, "Reboot", kRpcOperationFailed, "9001 Request denied"),
                    rpcResult(32, "FactoryReset", kRpcOperationFailed, "9002 Internal error")},
                   ++marker);
      shownDuringQueued = shown.size();
    }
    return vcl::IDOK;
  });
  context.ShowInTurn([&] { vcl::MessageBox(nullptr, "queued", "", vcl::MB_OK); });
  vcl::SetMessageBoxHook({});
  EXPECT_EQ(shownDuringQueued, 1u) << "nothing opened over the queued box";
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0], "queued");
  EXPECT_NE(shown[1].find("9001 Request denied"), std::string::npos) << shown[1];
  EXPECT_NE(shown[1].find("9002 Internal error"), std::string::npos) << shown[1];
}

}  // namespace
}  // namespace inventory_test
