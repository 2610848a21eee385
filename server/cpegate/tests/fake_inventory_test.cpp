// The session engine in this process with a stand-in inventory: what the endpoint does with operator
// RPCs that cannot be encoded, and with a database-less moment, without depending on the module; and
// an operator RPC's outcome written in steps, each once, across a failure between them.
#include <gtest/gtest.h>

#include <map>

#include "server/cpegate/endpoint.h"
#include "server/cpegate/kept_writes.h"
#include "server/cpegate/tests/cpegate_tree.h"
#include "tests/cpe/testcpe.h"
#include "tests/support/testenv.h"

using namespace cpegatetest;

namespace {

class FakeInventory : public DeviceInventory {
 public:
  std::vector<TRpcOperatorData> pending;
  std::map<int, std::string> results;
  std::vector<int> completed;
  std::vector<std::pair<int, std::string>> notes;
  int resultWrites = 0, statusWrites = 0;
  std::map<std::string, int> failures;  // a write by name, and how many times it fails before it holds

  void addDeviceType(DbConnection*, const std::string&, const std::string&, const std::string&) override {}
  int queryDevice(DbConnection*, TDevice& d, const std::string& oui, const std::string& serial) override {
    d.ID = 5;
    d.OUI = oui;
    d.serialNumber = serial;
    d.informInterval = 120;
    d.status = 1;
    return 1;
  }
  int addDevice(DbConnection*, TDevice&) override { return 0; }
  int updateDevice(DbConnection*, TDevice&, const TDevice&) override { return 1; }
  void addDeviceNotify(DbConnection*, const std::string&, const std::string&) override {}
  void updateDeviceNotify(DbConnection*, const std::string&, const std::string&) override {}
  int queryAllDevicePoll(DbConnection*, std::vector<DevicePollData>&) override { return 1; }
  int updateDeviceStatusForID(DbConnection*, int, int) override {
    if (fails("status")) return 0;
    ++statusWrites;
    return 1;
  }
  int queryDeviceStatus(DbConnection*, int, DeviceStatusData&) override { return 0; }
  int queryDeviceRequestURLForID(DbConnection*, int, ConnectionData&) override { return 0; }
  int getInitialRpcOperator(DbConnection*, const std::string&, const std::string&,
                            std::vector<TRpcOperatorData>& list) override {
    list = pending;
    return 1;
  }
  int queryRpcOperatorMethod(DbConnection*, int id, std::string& method) override {
    for (const auto& op : pending)
      if (op.id == id) {
        method = op.method;
        return 1;
      }
    return 0;
  }
  int updateRpcOperatorResult(DbConnection*, int id, const std::string& text) override {
    if (fails("result")) return 0;
    ++resultWrites;
    results[id] = text;
    return 1;
  }
  int rpcOperatorComplete(DbConnection*, int id, bool) override {
    if (fails("complete")) return 0;
    completed.push_back(id);
    return 1;
  }
  int getDaignoseParam(DbConnection*, const std::string&, const std::string&, std::vector<TDiagnoseParam>&) override {
    return 1;
  }
  void daignoseComplete(DbConnection*, const TDiagnoseResult&, int) override {}
  void diagnoseTaken(DbConnection*, int, int) override {}
  void diagnoseFailed(DbConnection*, int, int, int, const std::string&) override {}
  int addInteractionNote(DbConnection*, int, int type, const std::string& text) override {
    if (fails("note")) return 0;
    notes.emplace_back(type, text);
    return 1;
  }

 private:
  bool fails(const std::string& write) {
    auto at = failures.find(write);
    if (at == failures.end() || at->second == 0) return false;
    --at->second;
    return true;
  }
};

// A Reboot's outcome whose write fails at one of its steps is tried again until it holds: each step
// (the result, the device's status, the note, the completion) is written exactly once in all.
TEST(CwmpEngine, AnOperatorOutcomeTriedAgainWritesEachStepOnce) {
  auto work = makeModuleWorkSource();
  for (const char* failing : {"result", "status", "note", "complete"}) {
    SCOPED_TRACE(failing);
    FakeInventory inv;
    TRpcOperatorData reboot;
    reboot.id = 42;
    reboot.method = "Reboot";
    inv.pending = {reboot};
    inv.failures[failing] = 2;
    KeptOutcome k;
    k.kind = KeptOutcome::kOperatorResult;
    k.deviceId = 5;
    k.ownerId = 42;
    k.ok = true;
    k.text = "Success!";
    int tries = 0;
    while (!write_kept_outcome(inv, *work, nullptr, k) && tries < 10) ++tries;
    EXPECT_EQ(tries, 2);
    EXPECT_EQ(inv.resultWrites, 1);
    EXPECT_EQ(inv.statusWrites, 1);
    EXPECT_EQ(inv.notes, (std::vector<std::pair<int, std::string>>{{5, "Success!"}}));
    EXPECT_EQ(inv.completed, std::vector<int>{42});
  }
}

TEST(CwmpEngine, OperatorRpcThatCannotBeEncodedIsCompletedAsFailedAndTheSessionGoesOn) {
  qarv::test::TestDatabase db("cpegate_engine");
  CwmpSettings s;
  s.listenFamily = 1;
  s.listenAddr = "127.0.0.1";
  s.listenPort = qarv::test::freeTcpPort();
  s.maxConnection = 20;
  s.defaultTimeout = 10;
  s.authMode = "None";
  s.registerDir = "/acs";
  s.maxEnvelopes = 1;
  s.poolSize = 2;
  s.dataBaseName = db.name();
  s.dataBaseHost = db.host();
  s.dataBasePort = db.port();
  s.dataBaseUser = db.user();
  s.dataBasePassword = db.password();
  auto fake = std::make_unique<FakeInventory>();
  FakeInventory& inv = *fake;
  TRpcOperatorData names;
  names.id = 41;
  names.method = "GetParameterNames";
  names.parameters = {"InternetGatewayDevice."};  // no next-level value
  TRpcOperatorData reboot;
  reboot.id = 42;
  reboot.method = "Reboot";
  inv.pending = {names, reboot};
  CwmpEndpoint ep(s, std::move(fake), makeModuleWorkSource());
  std::string failure;
  ASSERT_EQ(ep.run(failure), CwmpEndpoint::RunResult::Started) << failure;

  qarv::testcpe::CpeConfig config;
  config.acsUrl = "http://127.0.0.1:" + std::to_string(s.listenPort) + "/acs";
  qarv::testcpe::TestCpe cpe(config);
  auto r = cpe.runSession({"6 CONNECTION REQUEST"});
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_EQ(r.rpcs.size(), 1u);
  EXPECT_EQ(r.rpcs[0].method, "Reboot");
  EXPECT_EQ(inv.results[41], "Not sent to the CPE: the operation lacks parameters that its method needs.");
  EXPECT_EQ(inv.results[42], "Success!");
  EXPECT_EQ(inv.completed, (std::vector<int>{41, 42}));
  EXPECT_EQ(inv.notes, (std::vector<std::pair<int, std::string>>{{4, "Fail!"}, {5, "Success!"}}));
  ep.stop();
  EXPECT_FALSE(portOpen(s.listenPort));
}

}  // namespace
