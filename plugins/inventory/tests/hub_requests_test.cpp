// The inventory requests against the real hub and modules: what each sends is what the module
// reads, and what it answers reaches the caller.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "plugins/inventory/device_requests.h"
#include "plugins/inventory/group_requests.h"
#include "plugins/inventory/notes_requests.h"
#include "plugins/inventory/ping_requests.h"
#include "plugins/inventory/rpc_requests.h"
#include "plugins/inventory/tests/inventory_hub.h"
#include "plugins/inventory/type_requests.h"

using namespace qarv::inventory;

namespace inventory_test {
namespace {

constexpr const char* kAnn = "ann.example";
constexpr const char* kBob = "bob.example";  // everything but deleting devices

// gtest builds a new fixture for each test, so both operators are added and logged in again every
// time. A failed ASSERT in SetUp keeps the test body from running.
class HubRequests : public ::testing::Test {
 protected:
  void SetUp() override {
    hub.addOperator(kAnn, "Ann-pass-1");
    hub.addOperator(kBob, "Bob-pass-1", {"DEV_DEL"});
    ASSERT_EQ(hub.logIn(kAnn, "Ann-pass-1", 4000), 1);
    ASSERT_EQ(hub.logIn(kBob, "Bob-pass-1", 4001), 1);
    // Ann stays the acting operator, so a test that needs Bob has to switch to him itself.
    hub.actAs(kAnn);
  }

  // Serial numbers are the prefix plus a counter, so addRows(3, "DEL") makes DEL0, DEL1 and DEL2,
  // with ids returned in that order. Two calls in one test need different prefixes, because the
  // counter restarts at 0 and the OUI is fixed.
  std::vector<int> addRows(int count, const std::string& prefix) {
    std::vector<int> ids;
    for (int i = 0; i < count; ++i)
      ids.push_back(hub.addDeviceRow("00AABB", prefix + std::to_string(i), "GW-1000 " + std::to_string(i)));
    return ids;
  }

  InventoryHub hub;
};

// 301 ids are one more than a delete packet holds, so the request has to send two packets and
// still return a single result. Bob's refusal comes first because it must find all 301 rows in
// place; after Ann's turn there is nothing left to delete.
TEST_F(HubRequests, DeleteDeviceNeedsItsRightAndTakesEveryPacket) {
  std::vector<int> ids = addRows(301, "DEL");
  ASSERT_EQ(ids.size(), 301u);
  struct Case {
    const char* login;
    int result;
    long rowsLeft;
  } cases[] = {
      {kBob, 0, 301},  // refused: nothing deleted
      {kAnn, 1, 0},    // two packets, one reply
  };
  for (const auto& c : cases) {
    // The acting operator and the login sent in the request change together, so the result depends
    // on that one operator's rights.
    hub.actAs(c.login);
    EXPECT_EQ(deleteDeviceRequest(kHubHost, hub.port(), c.login, ids), c.result) << c.login;
    EXPECT_EQ(hub.db().rowCount("SELECT ID FROM t_device"), c.rowsLeft) << c.login;
  }
  EXPECT_EQ(deleteDeviceRequest(kHubHost, hub.port(), kAnn, {}), 0) << "an empty list is not sent";
}

// One device goes through add, a refused second add, modify and list, each step building on the
// row the one before left.
TEST_F(HubRequests, DevicesTravelFieldForField) {
  DeviceData d;
  d.deviceName = "Example Gateway";
  d.manufacturer = "Example Networks";
  d.oui = "00AABB";
  d.serialNumber = "X1";
  d.productClass = "GW-1000";
  d.groupId = -1;
  // A preset id shows that the request overwrites it: afterwards d.id has to match the row's own
  // ID.
  d.id = 77;
  ASSERT_EQ(addDeviceRequest(kHubHost, hub.port(), kAnn, d), 1);
  EXPECT_EQ(std::to_string(d.id), hub.db().scalar("SELECT ID FROM t_device WHERE SERIALNUMBER='X1'"));

  // The copy keeps OUI 00AABB and serial number X1, the pair that makes the module refuse it. Its
  // id is set to 77 again so that the 0 from the reply can be told from a value left alone.
  DeviceData again = d;
  again.id = 77;
  EXPECT_EQ(addDeviceRequest(kHubHost, hub.port(), kAnn, again), -1) << "OUI and serial number exist";
  EXPECT_EQ(again.id, 0) << "the module answers id 0 with a refusal";

  d.informInterval = 900;
  d.pollInterval = 120;
  d.connectionRequestURL = "http://192.0.2.10:7547/cr";
  d.authType = "Basic";
  d.userName = "cr-user";
  d.password = "cr-Pass-9";
  d.remarks = "rack 4";
  // The query below joins the columns with '|'. Its sixth piece is the first four characters of
  // the stored password, and the seventh is 0 because LOCATE does not find the typed text in the
  // column. CONCAT_WS skips NULL values, so a column left NULL would shorten the string and fail
  // the comparison.
  ASSERT_EQ(modifyDeviceRequest(kHubHost, hub.port(), kAnn, d), 1);
  // The password is kept protected (the list below gives it back as typed).
  EXPECT_EQ(hub.db().scalar("SELECT CONCAT_WS('|', INFORMINTERVAL, POLLINTERVAL, CONNECTIONREQUESTURL, AUTHTYPE, "
                            "USERNAME, LEFT(PASSWORD, 4), LOCATE('cr-Pass-9', PASSWORD), REMARKS) FROM t_device"
                            " WHERE SERIALNUMBER='X1'"),
            "900|120|http://192.0.2.10:7547/cr|Basic|cr-user|{P1}|0|rack 4");

  std::map<std::string, DeviceData> devices;
  ASSERT_EQ(queryAllDeviceRequest(kHubHost, hub.port(), devices), 1);
  // The key is OUI, a dash and the serial number. It is counted before the lookup because
  // operator[] would insert an empty record for a missing key and hide the real failure.
  ASSERT_EQ(devices.count("00AABB-X1"), 1u);
  const DeviceData& got = devices["00AABB-X1"];
  EXPECT_EQ(got.id, d.id);
  EXPECT_EQ(got.deviceName, "Example Gateway");
  EXPECT_EQ(got.productClass, "GW-1000");
  EXPECT_EQ(got.remarks, "rack 4");
  EXPECT_EQ(got.password, "cr-Pass-9");
  EXPECT_EQ(got.groupId, -1);
  EXPECT_EQ(got.reserved, 0);
}

TEST_F(HubRequests, WholeInventoryComesInFullPackets) {
  ASSERT_EQ(addRows(1500, "BULK").size(), 1500u);
  std::map<std::string, DeviceData> devices;
  // This key belongs to the row with serial number BULK7, so the map still ends at 1500 entries,
  // not 1501, and the remark shows which record won.
  devices["00AABB-BULK7"].remarks = "held before";
  std::vector<std::pair<int, int>> progress;
  ASSERT_EQ(queryAllDeviceRequest(kHubHost, hub.port(), devices,
                                  [&](int count, int number) { progress.emplace_back(count, number); }),
            1);
  EXPECT_EQ(devices.size(), 1500u);
  EXPECT_EQ(devices["00AABB-BULK7"].remarks, "held before") << "a key already held keeps its record";
  ASSERT_GT(progress.size(), 1u) << "1500 devices do not fit one packet";
  // Each call repeats the total and counts packets from 1; three packets would give (3,1), (3,2),
  // (3,3). As the total must equal the number of calls, a packet lost or reported twice fails
  // here.
  for (size_t i = 0; i < progress.size(); ++i) {
    EXPECT_EQ(progress[i].first, static_cast<int>(progress.size()));
    EXPECT_EQ(progress[i].second, static_cast<int>(i + 1));
  }
}

TEST_F(HubRequests, DeviceTypesAndGroups) {
  DeviceTypeData t{0, "GW-1000", "00AABB", "Example Networks", "GW", "home gateway"};
  EXPECT_EQ(addDeviceTypeRequest(kHubHost, hub.port(), kAnn, t), 1);
  EXPECT_EQ(addDeviceTypeRequest(kHubHost, hub.port(), kAnn, t), -1) << "name in use";
  DeviceTypeData second{0, "GW-2000", "00AABB", "Example Networks", "GW", ""};
  EXPECT_EQ(addDeviceTypeRequest(kHubHost, hub.port(), kAnn, second), 1);

  // Entries are keyed by position, starting at 1. Position 1 is taken beforehand, so only position
  // 2 is filled from the module, and its empty description has to arrive as an empty text.
  DeviceTypeMap types;
  types[1].name = "kept";  // the caller empties the map; the request never replaces an entry
  ASSERT_EQ(queryDeviceTypeRequest(kHubHost, hub.port(), types), 1);
  ASSERT_EQ(types.size(), 2u);
  EXPECT_EQ(types[1].name, "kept");
  EXPECT_EQ(types[2].description, "") << types[2].name;

  // Without the clear, position 1 would still hold "kept" instead of the module's own record.
  types.clear();
  ASSERT_EQ(queryDeviceTypeRequest(kHubHost, hub.port(), types), 1);
  DeviceTypeData renamed;
  // The type is found by name, not by position, and the whole record is copied so that the modify
  // requests below send what the module listed.
  for (auto& [pos, type] : types)
    if (type.name == "GW-2000") renamed = type;
  renamed.name = "GW-1000";
  EXPECT_EQ(modifyDeviceTypeRequest(kHubHost, hub.port(), kAnn, renamed), -1) << "name in use by the other type";
  renamed.name = "GW-3000";
  EXPECT_EQ(modifyDeviceTypeRequest(kHubHost, hub.port(), kAnn, renamed), 1);
  EXPECT_EQ(deleteDeviceTypeRequest(kHubHost, hub.port(), kAnn, "GW-3000"), 1);
  EXPECT_EQ(hub.db().scalar("SELECT GROUP_CONCAT(NAME) FROM t_device_type"), "GW-1000");
  EXPECT_EQ(deleteDeviceTypeRequest(kHubHost, hub.port(), kAnn, std::string(70, 'n')), 0) << "does not fit";

  // A value the database would not assign, so the comparison with the row's ID proves that the
  // reply filled it in.
  int groupId = -7;
  ASSERT_EQ(addDeviceGroupRequest(kHubHost, hub.port(), kAnn, "Lab", "bench devices", groupId, -2, 1), 1);
  EXPECT_EQ(std::to_string(groupId), hub.db().scalar("SELECT ID FROM t_device_group WHERE NAME='Lab'"));
  EXPECT_EQ(modifyDeviceGroupRequest(kHubHost, hub.port(), kAnn, "Lab 2", "moved", groupId), 1);
  EXPECT_EQ(hub.db().scalar("SELECT CONCAT(NAME, '|', DESCRIPTION) FROM t_device_group"), "Lab 2|moved");
}

TEST_F(HubRequests, InteractionNotesByNameAndType) {
  // The range is wide enough for notes stamped with the current time, and its end lies before
  // January 2038, where 32-bit Unix time runs out.
  const std::string from = "2000-01-01 00:00:00", to = "2037-12-31 23:59:59";
  std::vector<InteractionNotesData> notes;
  // An empty table gives 2, apart from the 1 returned once there are notes to read.
  EXPECT_EQ(queryInteractionNotesRequest(kHubHost, hub.port(), "", from, to, notes), 2) << "empty table";
  EXPECT_TRUE(notes.empty());

  int quoted = hub.addDeviceRow("00AABB", "Q1", "O'B\\x");
  int other = hub.addDeviceRow("00AABB", "Q2", "Other");
  // Confirms that the quote and the single backslash were stored as meant, since the condition
  // below has to match exactly this name.
  ASSERT_EQ(hub.db().scalar("SELECT NAME FROM t_device WHERE ID=" + std::to_string(quoted)), "O'B\\x");
  // Four notes: two of type 1 and one of type 2 for the quoted device, one of type 1 for the
  // other. Filtering by name alone would give three, as would filtering by type alone; only both
  // together give two.
  for (auto [device, type] : {std::pair{quoted, 1}, {quoted, 1}, {quoted, 2}, {other, 1}})
    hub.db().exec("INSERT INTO t_interaction_notes (DEVICEID, OPERTYPE, OPERTIME) VALUES (" + std::to_string(device) +
                  ", " + std::to_string(type) + ", UNIX_TIMESTAMP())");

  // The name is trimmed, and its quote and backslash are doubled, so O'B\x becomes O''B\\x inside
  // the literal. The second argument is one higher than the type it selects: 2 gives opertype=1.
  // The trailing "and" lets a further condition follow.
  const std::string condition = interactionNotesCondition("  O'B\\x ", 2);
  EXPECT_EQ(condition, "name='O''B\\\\x' and opertype=1 and ");
  ASSERT_EQ(queryInteractionNotesRequest(kHubHost, hub.port(), condition, from, to, notes), 1);
  ASSERT_EQ(notes.size(), 2u);
  for (const auto& n : notes) {
    EXPECT_EQ(n.deviceName, "O'B\\x");
    EXPECT_EQ(n.serialNumber, "Q1");
    EXPECT_EQ(n.operationType, 1);
    // 19 characters is the length of "2000-01-01 00:00:00", the form in which the range is given
    // too.
    EXPECT_EQ(n.operateTime.size(), 19u) << n.operateTime;
  }
  notes.clear();
  EXPECT_EQ(queryInteractionNotesRequest(kHubHost, hub.port(), "", from, to, notes), 1);
  EXPECT_EQ(notes.size(), 4u);
}

TEST_F(HubRequests, OperationsAndPingsAreQueuedAndWithdrawn) {
  int device = hub.addDeviceRow("00AABB", "R1", "GW-1000");
  struct Case {
    const char* method;
    const char* parameters;
    int result;
  } cases[] = {
      {"Reboot", "", 1},
      {"FactoryReset", "", 1},
      {"GetParameterValues", "InternetGatewayDevice.DeviceInfo.\r\nGetParameterValues:SoftwareVersion;", 1},
      {"GetParameterValues", "no shape the module knows", 0},
  };
  for (const auto& c : cases) {
    RpcOperatorData op;
    op.deviceId = device;
    op.method = c.method;
    op.parameterList = c.parameters;
    EXPECT_EQ(addRpcOperatorRquest(kHubHost, hub.port(), kAnn, &op), c.result) << c.method << " " << c.parameters;
    // A refused operation has no id to withdraw.
    if (c.result != 1) continue;
    EXPECT_GT(op.id, 0);
    EXPECT_EQ(deleteRpcOperatorRequest(kHubHost, hub.port(), kAnn, op.id), 1);
  }
  // Zero rows covers both outcomes: the accepted operations were withdrawn and the refused one was
  // never queued.
  EXPECT_EQ(hub.db().rowCount("SELECT ID FROM t_rpc_operator"), 0);

  DeviceDiagnoseData ping;
  ping.interfaceName = "WAN interface";
  ping.host = "192.0.2.1";
  ping.numberOfRepetitions = 3;
  ping.timeout = 5000;
  ping.dataBlockSize = 32;
  ping.deviceId = device;
  ASSERT_EQ(startIPPingRequest(kHubHost, hub.port(), kAnn, ping), 1);
  EXPECT_GT(ping.id, 0);
  // Stopping takes the id the start request filled in, and no login.
  EXPECT_EQ(stopIPPingRequest(kHubHost, hub.port(), ping.id), 1);
}

}  // namespace
}  // namespace inventory_test
