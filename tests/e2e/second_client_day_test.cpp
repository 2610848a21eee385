// A second round of the operator's day in the real clients against the real server: a second
// client hears of the groups another operator makes, renames and deletes; a long request URL is
// stored whole and one beyond the column refused with a word; a new operator is stored from the
// rights page; a report says which ticked monitors it leaves out and why; of two operators saving one
// template, the later is refused with who changed it and when; a device deleted under two tasks ends
// their rows of it, and a backup folder another operator takes over is said at the save and in the list.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/toolbelt/base64.h"
#include "platform/toolbelt/monitorports.h"
#include "plugins/admin/admin_requests.h"
#include "plugins/inventory/device_requests.h"
#include "plugins/telemetry/tests/sample_seed.h"
#include "tests/e2e/client_stage.h"
#include "tests/e2e/operator_session.h"

using namespace qarv::admin;
using namespace qarv::inventory;

namespace e2e {
namespace {

using qarv::test::ClientDriver;
using qarv::test::waitFor;

constexpr char kOp2Password[] = "Op2-Second-55";
constexpr char kAllDevices[] = "All Devices";
constexpr char kUngrouped[] = "Devices Without Group";

class SecondClientDay : public ClientStage {
 protected:
  void TearDown() override {
    for (qarv::test::RunningProgram* p : {&first, &second})
      if (p->alive()) p->kill();
    ClientStage::TearDown();
  }

  // A device added over the hub in a session of the test's own; its id.
  int addDevice(const std::string& serial, const std::string& name) {
    std::string password = kAdminPassword;
    int algorithm = 0, session = 0;
    EXPECT_EQ(loginRequest("127.0.0.1", hubPort, "admin", password, algorithm, session, 0), 1);
    DeviceData d;
    d.deviceName = name;
    d.oui = "00AABB";
    d.serialNumber = serial;
    d.manufacturer = "Example Networks";
    d.productClass = "GW-1000";
    d.groupId = -1;
    EXPECT_EQ(addDeviceRequest("127.0.0.1", hubPort, "admin", d), 1);
    EXPECT_EQ(deleteOnlineOperatorRequest("127.0.0.1", hubPort, "admin", session), 1);
    return d.id;
  }

  // The row of the device `serial` in the list of `group`, split in cells; empty when not listed.
  static std::vector<std::string> deviceRow(ClientDriver& remote, const std::string& group, const std::string& serial) {
    for (const std::string& r : listRows(remote, group))
      if (cells(r).size() > 9 && cells(r)[3] == serial) return cells(r);
    return {};
  }
  static bool treeHas(ClientDriver& remote, const std::string& node) {
    for (const std::string& r : rows(remote, "tvControl"))
      if (r == node) return true;
    return false;
  }

  // The group form of the client's tree, opened by `item` on the node `node`, saved as `name`.
  static void groupForm(ClientDriver& remote, const std::string& node, const char* item, const std::string& name) {
    ASSERT_TRUE(remote.run({"choose", "tvControl", node})) << remote.last();
    ASSERT_TRUE(remote.run({"click", item})) << remote.last();
    ASSERT_TRUE(windowIs(remote, "DeviceGroupForm")) << window(remote);
    ASSERT_TRUE(remote.run({"type", "edtGroupName", name})) << remote.last();
    ASSERT_TRUE(remote.run({"click", "bbtnOk"})) << remote.last();
    ASSERT_TRUE(windowIs(remote, "MainForm")) << window(remote) << " " << boxes(remote);
  }

  // Both clients started and logged in: admin's first, then op2's.
  void logInBoth() {
  ASSERT_NO_FATAL_FAILURE(startClient(first, admin, "first.sock"));
  ASSERT_NO_FATAL_FAILURE(logInThroughForm(admin, "admin", kAdminPassword));
  ASSERT_NO_FATAL_FAILURE(startClient(second, op2, "second.sock"));
  ASSERT_NO_FATAL_FAILURE(logInThroughForm(op2, "op2", kOp2Password));
  }

  // op2: a second operator with the default rights of a full group.
  void addSecondOperator() {
    db.exec("INSERT INTO t_opergroup (NAME, AUTHORITYTYPE, DESCRIPTION) VALUES ('e2e-second', 0, 'second desk')");
    db.exec("INSERT INTO t_opergroup_auth (GROUPID, RIGHTID) SELECT g.ID, a.RIGHTID FROM t_opergroup g,"
            " t_default_authority a WHERE g.NAME = 'e2e-second' AND a.AUTHORITYTYPE = 0");
    db.exec("INSERT INTO t_operator (LOGINNAME, FULLNAME, ALGOTYPE, PASSWORD, GROUPID) SELECT 'op2', 'Second Operator',"
            " 1, '" + toolbelt::base64Encode(kOp2Password) + "', ID FROM t_opergroup WHERE NAME = 'e2e-second'");
    db.exec("INSERT INTO t_operator_auth (OPERATORID, RIGHTID) SELECT o.ID, g.RIGHTID FROM t_operator o"
            " JOIN t_opergroup_auth g ON g.GROUPID = o.GROUPID WHERE o.LOGINNAME = 'op2'");
  }
  // The text of the box that an action of the client behind `remote` shows, once it is there.
  static std::string awaitedBox(ClientDriver& remote) {
    std::string text;
    remote.waitFor({"boxes"}, [&](const std::string&) {
      if (remote.records().empty() || remote.records().back().empty()) return false;
      const std::vector<std::string> box = cells(remote.records().back());
      text = box.size() >= 2 ? box[1] : box[0];
      return true;
    }, kClientMs);
    return text;
  }

  qarv::test::RunningProgram first, second;
  ClientDriver admin, op2;
};

TEST_F(SecondClientDay, GroupsOfOneClientReachTheOtherAndALongUrlIsStoredWhole) {
  addSecondOperator();
  const int deviceId = addDevice("NAT1", "behind-nat");

  // Both clients log in before the group exists.
  ASSERT_NO_FATAL_FAILURE(logInBoth());
  boxes(admin);
  boxes(op2);

  // admin makes a group and puts the device into it; op2's tree and list follow without a login.
  ASSERT_NO_FATAL_FAILURE(groupForm(admin, kAllDevices, "pmAddGroupItem", "late-group"));
  EXPECT_TRUE(treeHas(admin, ">late-group"));
  EXPECT_TRUE(waitFor([&] { return treeHas(op2, ">late-group"); }, kPushMs)) << op2.last();
  {
    std::string password = kAdminPassword;
    int algorithm = 0, session = 0;
    ASSERT_EQ(loginRequest("127.0.0.1", hubPort, "admin", password, algorithm, session, 0), 1);
    DeviceData d;
    d.id = deviceId;
    d.deviceName = "behind-nat";
    d.oui = "00AABB";
    d.serialNumber = "NAT1";
    d.manufacturer = "Example Networks";
    d.informInterval = 1800;
    d.pollInterval = 300;
    d.authType = "None";
    d.groupId = std::stoi(db.scalar("SELECT ID FROM t_device_group WHERE NAME = 'late-group'"));
    ASSERT_EQ(modifyDeviceRequest("127.0.0.1", hubPort, "admin", d), 1);
    ASSERT_EQ(deleteOnlineOperatorRequest("127.0.0.1", hubPort, "admin", session), 1);
  }
  std::vector<std::string> row;
  EXPECT_TRUE(waitFor([&] { return (row = deviceRow(op2, "late-group", "NAT1")).size() > 8; }, kPushMs));
  EXPECT_EQ(row.size() > 8 ? row[8] : "unlisted", "late-group") << "the Group column names the new group";

  // Renamed by admin: op2 reads the new name in its tree and in the Group column.
  ASSERT_NO_FATAL_FAILURE(groupForm(admin, "late-group", "pmModifyGroupItem", "renamed-group"));
  EXPECT_TRUE(waitFor([&] { return treeHas(op2, ">renamed-group"); }, kPushMs)) << op2.last();
  EXPECT_FALSE(treeHas(op2, ">late-group"));
  row = deviceRow(op2, kAllDevices, "NAT1");
  EXPECT_EQ(row.size() > 8 ? row[8] : "unlisted", "renamed-group");

  // Deleted by admin: gone from op2's tree, the device without a group there.
  ASSERT_TRUE(admin.run({"choose", "tvControl", "renamed-group"})) << admin.last();
  ASSERT_TRUE(admin.run({"answer", "6"}));
  ASSERT_TRUE(admin.run({"click", "pmDeleteGroupItem"})) << admin.last();
  EXPECT_TRUE(waitFor([&] { return !treeHas(op2, ">renamed-group"); }, kPushMs)) << op2.last();
  EXPECT_TRUE(waitFor([&] { return deviceRow(op2, kUngrouped, "NAT1").size() > 8; }, kPushMs));
  row = deviceRow(op2, kAllDevices, "NAT1");
  EXPECT_EQ(row.size() > 8 ? row[8] : "unlisted", "");
  EXPECT_EQ(boxes(op2), "") << "op2 was told nothing in a box";

  // op2 types a URL of 200 characters into the device detail: stored whole. One of 257 bytes is
  // refused with a word and nothing is stored.
  const std::string base = "http://192.0.2.44:7547/";
  const std::string url200 = base + std::string(200 - base.size(), 'u');
  const std::string url257 = base + std::string(257 - base.size(), 'v');
  struct Case {
    std::string url;
    const char* said;
    std::string stored;
  } cases[] = {{url200, "The device was changed.", url200}, {url257, "The URL may be at most 256 bytes long.", url200}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url.size());
    row = deviceRow(op2, kAllDevices, "NAT1");
    ASSERT_FALSE(row.empty());
    ASSERT_TRUE(op2.run({"choose", "lvInformation", row[0]})) << op2.last();
    ASSERT_TRUE(op2.run({"click", "pmDetailItem"})) << op2.last();
    ASSERT_TRUE(windowIs(op2, "ModifyDeviceDetailForm")) << window(op2);
    ASSERT_TRUE(op2.run({"type", "edtURL", c.url})) << op2.last();
    ASSERT_TRUE(op2.run({"text", "edtURL"}));
    EXPECT_EQ(op2.last(), c.url) << "the edit holds what was typed";
    ASSERT_TRUE(op2.run({"click", "btnModify"})) << op2.last();
    std::string said;
    EXPECT_TRUE(waitFor([&] { return !(said += boxes(op2)).empty(); }, kClientMs));
    EXPECT_NE(said.find(c.said), std::string::npos) << said;
    EXPECT_EQ(db.scalar("SELECT CONNECTIONREQUESTURL FROM t_device WHERE SERIALNUMBER = 'NAT1'"), c.stored);
    if (!windowIs(op2, "MainForm", 2000)) {
      ASSERT_TRUE(op2.run({"close"}));
      ASSERT_TRUE(windowIs(op2, "MainForm")) << window(op2);
    }
  }
  // The change reached admin's client whole, by the device push.
  EXPECT_TRUE(waitFor([&] {
    if (!admin.run({"choose", "tvControl", kAllDevices})) return false;
    const std::vector<std::string> r = deviceRow(admin, kAllDevices, "NAT1");
    if (r.empty() || !admin.run({"choose", "lvInformation", r[0]}) || !admin.run({"click", "pmDetailItem"})) return false;
    if (!windowIs(admin, "ModifyDeviceDetailForm", 10000)) return false;
    const bool whole = admin.run({"text", "edtURL"}) && admin.last() == url200;
    admin.run({"close"});
    windowIs(admin, "MainForm", 10000);
    return whole;
  }, kPushMs));

  for (ClientDriver* remote : {&admin, &op2}) {
    ASSERT_TRUE(remote->run({"answer", "6"}));
    ASSERT_TRUE(remote->run({"close"}));
  }
  EXPECT_EQ(first.waitExit(kClientMs), 0);
  EXPECT_EQ(second.waitExit(kClientMs), 0);
}

TEST_F(SecondClientDay, ANewOperatorIsStoredFromTheRightsPageAndAReportNamesWhatItLeavesOut) {
  ASSERT_NO_FATAL_FAILURE(startClient(first, admin, "first.sock"));
  ASSERT_NO_FATAL_FAILURE(logInThroughForm(admin, "admin", kAdminPassword));
  boxes(admin);

  // Add Operator: the account typed on the first page, the rights page then names the group, shows
  // "All Rights" ticked while every right is, and its OK stores the operator with one right less.
  ASSERT_TRUE(admin.run({"click", "mmOperatorItem"})) << admin.last();
  ASSERT_TRUE(windowIs(admin, "OperatorForm")) << window(admin);
  ASSERT_TRUE(admin.run({"click", "btnAdd"})) << admin.last();
  ASSERT_TRUE(windowIs(admin, "AddOperatorForm")) << window(admin);
  ASSERT_TRUE(admin.run({"type", "edtOperLoginName", "rightsowl"}));
  ASSERT_TRUE(admin.run({"type", "edtLoginPassword", "Rights-owl-7"}));
  ASSERT_TRUE(admin.run({"type", "edtLoginPasswordConfirm", "Rights-owl-7"}));
  ASSERT_TRUE(admin.run({"choose", "cbOperGroup", "admin"})) << admin.last();
  ASSERT_TRUE(admin.run({"choose", "PageControl", "Operator Operate Authority"})) << admin.last();
  ASSERT_TRUE(admin.run({"text", "groupEdit"}));
  EXPECT_EQ(admin.last(), "admin") << "the group chosen on the first page";
  ASSERT_TRUE(admin.run({"enabled", "btnOkAuth"}));
  EXPECT_EQ(admin.last(), "1");
  const std::vector<std::string> nodes = rows(admin, "TreeView1");
  ASSERT_TRUE(admin.run({"checks", "TreeView1"}));
  std::vector<std::string> ticks = admin.records();
  ASSERT_EQ(ticks.size(), nodes.size()) << admin.last();
  ASSERT_GT(nodes.size(), 2u);
  EXPECT_EQ(nodes[0], "All Rights");
  EXPECT_EQ(ticks[0], "1") << "every right is ticked, so All Rights is";
  // A right without rights below it, beside another (its parent stays), of a caption no other
  // node has: the row the driver's tick finds.
  const auto depthOf = [](const std::string& n) { return std::min(n.find_first_not_of('>'), n.size()); };
  const auto depth = [&](size_t i) { return depthOf(nodes[i]); };
  const auto caption = [&](size_t i) { return nodes[i].substr(depth(i)); };
  for (size_t i = 0; i < nodes.size(); ++i) EXPECT_NE(caption(i), "") << "row " << i << " has no caption";
  std::string leaf;
  for (size_t i = nodes.size() - 1; i > 1 && leaf.empty(); --i) {
    const bool childless = i + 1 == nodes.size() || depth(i + 1) <= depth(i);
    const bool besideAnother = depth(i - 1) == depth(i);
    const bool unique = std::count_if(nodes.begin(), nodes.end(), [&](const std::string& n) {
                          return n.substr(depthOf(n)) == caption(i);
                        }) == 1;
    if (childless && besideAnother && unique && !caption(i).empty()) leaf = caption(i);
  }
  ASSERT_FALSE(leaf.empty());
  ASSERT_TRUE(admin.run({"tick", "TreeView1", "0", leaf})) << admin.last();
  ASSERT_TRUE(admin.run({"checks", "TreeView1"}));
  ticks = admin.records();
  EXPECT_EQ(ticks.at(0), "0") << "no longer all";
  boxes(admin);
  ASSERT_TRUE(admin.run({"click", "btnOkAuth"})) << admin.last();
  std::string said;
  EXPECT_TRUE(waitFor([&] { return !(said += boxes(admin)).empty(); }, kClientMs));
  EXPECT_NE(said.find("The rights of the operator were saved."), std::string::npos) << said;
  EXPECT_EQ(db.scalar("SELECT g.NAME FROM t_operator o JOIN t_opergroup g ON g.ID = o.GROUPID"
                      " WHERE o.LOGINNAME = 'rightsowl'"),
            "admin");
  const int groupRights = std::stoi(db.scalar(
      "SELECT COUNT(*) FROM t_opergroup_auth a JOIN t_opergroup g ON g.ID = a.GROUPID WHERE g.NAME = 'admin'"));
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM t_operator_auth a JOIN t_operator o ON o.ID = a.OPERATORID"
                      " WHERE o.LOGINNAME = 'rightsowl'"),
            std::to_string(groupRights - 1));
  // All of it stored: the editor has closed itself.
  ASSERT_TRUE(windowIs(admin, "OperatorForm")) << window(admin);
  ASSERT_TRUE(admin.run({"close"}));
  ASSERT_TRUE(windowIs(admin, "MainForm")) << window(admin);

  // Two monitors of a device: CPU with samples of the last minutes, memory with none (a model
  // without the counter). The report ticked from its root shows the CPU and names the memory.
  const int deviceId = addDevice("RPT1", "report-gw");
  for (int item : {0, 1})
    db.exec("INSERT INTO t_data_stat_devices (ITEMTYPE, DEVICEID, POLLINTERVAL, LASTTIME, STATUS) VALUES (" +
            std::to_string(item) + ", " + std::to_string(deviceId) + ", 300, 0, 0)");
  {
    std::string password = kAdminPassword;
    int algorithm = 0, session = 0;
    ASSERT_EQ(loginRequest("127.0.0.1", hubPort, "admin", password, algorithm, session, 0), 1);
    const int now = static_cast<int>(std::time(nullptr));
    for (int ago : {240, 180, 120})
      ASSERT_EQ(telemetry_test::storeSample(hubPort, 0, deviceId, now - ago, toolbelt::kPortlessIndex,
                                            std::to_string(ago / 6)),
                1);
    ASSERT_EQ(deleteOnlineOperatorRequest("127.0.0.1", hubPort, "admin", session), 1);
  }
  ASSERT_TRUE(admin.run({"click", "mmStatisticalReportItem"})) << admin.last();
  ASSERT_TRUE(windowClassIs(admin, "TReportSettingsForm")) << window(admin);
  const std::vector<std::string> monitors = rows(admin, "tvMonitor");
  ASSERT_EQ(monitors.size(), 3u) << admin.last();
  EXPECT_EQ(monitors[1], ">report-gw (00AABB-RPT1) CPU Utilization Rate");
  EXPECT_EQ(monitors[2], ">report-gw (00AABB-RPT1) Memory Utilization Rate");
  ASSERT_TRUE(admin.run({"tick", "tvMonitor", "1", "Monitors"})) << admin.last();
  ASSERT_TRUE(admin.run({"checks", "tvMonitor"}));
  EXPECT_EQ(admin.records(), (std::vector<std::string>{"1", ">1", ">1"})) << "the root ticks its monitors";
  ASSERT_TRUE(admin.run({"type", "edtReportTitle", "Left out"})) << admin.last();
  boxes(admin);
  ASSERT_TRUE(admin.run({"click", "bbtnOk"})) << admin.last();
  ASSERT_TRUE(windowClassIs(admin, "TStaticsReportForm", 30000)) << window(admin) << " " << boxes(admin);
  said = boxes(admin);
  EXPECT_NE(said.find("These ticked monitors are left out of the report:"), std::string::npos) << said;
  EXPECT_NE(said.find("report-gw (00AABB-RPT1) Memory Utilization Rate: no samples in this period"), std::string::npos)
      << said;
  EXPECT_EQ(said.find("CPU Utilization Rate:"), std::string::npos) << "the CPU is reported: " << said;
  ASSERT_TRUE(admin.run({"text", "CppWebBrowser"})) << admin.last();
  EXPECT_NE(admin.last().find("Left out"), std::string::npos);
  ASSERT_TRUE(admin.run({"close"}));
  ASSERT_TRUE(windowClassIs(admin, "TReportSettingsForm")) << window(admin);
  ASSERT_TRUE(admin.run({"close"}));
  ASSERT_TRUE(windowIs(admin, "MainForm")) << window(admin);

  ASSERT_TRUE(admin.run({"answer", "6"}));
  ASSERT_TRUE(admin.run({"close"}));
  EXPECT_EQ(first.waitExit(kClientMs), 0);
}

// Both operators open Modify Config Template of one template. admin saves Channel 11; op2, whose form
// still shows Channel 6, saves a new description: op2 is told admin changed it and when, the form
// stays open, and the file and the description keep admin's change.
TEST_F(SecondClientDay, TheLaterOfTwoSavesOfOneTemplateIsRefusedNamingWhoAndWhen) {
  addSecondOperator();
  // One line each (the driver types one line): the parameter by its whole path.
  const std::string channel = "SetParameterValues:InternetGatewayDevice.LANDevice.1.WLANConfiguration.1.Channel:"
                              "unsignedInt:";
  tree.writeFile("configtemplate/RACE-CH.cfg", channel + "6;");
  db.exec("INSERT INTO t_device_tempalte (NAME, TYPE, TEMPLATEDIR, CREATETIME, DESCRIPTION) VALUES ('RACE-CH', 0,"
          " '..|configtemplate|RACE-CH.cfg', 1734400000, 'lobby')");
  ASSERT_NO_FATAL_FAILURE(logInBoth());
  for (ClientDriver* remote : {&admin, &op2}) {
    boxes(*remote);
    ASSERT_TRUE(remote->run({"click", "mmConfigurateTemplateLibraryItem"})) << remote->last();
    ASSERT_TRUE(windowIs(*remote, "ConfigTemplateLibraryForm")) << window(*remote);
    ASSERT_TRUE(remote->run({"click", "ListView1", "RACE-CH"})) << remote->last();
    ASSERT_TRUE(remote->run({"click", "btnModify"})) << remote->last();
    ASSERT_TRUE(windowIs(*remote, "AddProvisionTemplateForm")) << window(*remote) << " " << boxes(*remote);
    ASSERT_TRUE(remote->run({"text", "memContent"}));
    EXPECT_EQ(remote->last(), channel + "6;");
  }
  const std::time_t before = std::time(nullptr);
  ASSERT_TRUE(admin.run({"type", "memContent", channel + "11;"})) << admin.last();
  ASSERT_TRUE(admin.run({"type", "memDesc", "admin's channel"})) << admin.last();
  ASSERT_TRUE(admin.run({"click", "btnOk"})) << admin.last();
  EXPECT_EQ(awaitedBox(admin), "The operation succeeded.");
  ASSERT_TRUE(windowIs(admin, "ConfigTemplateLibraryForm")) << window(admin);

  ASSERT_TRUE(op2.run({"type", "memDesc", "op2's copy"})) << op2.last();
  ASSERT_TRUE(op2.run({"click", "btnOk"})) << op2.last();
  const std::string told = awaitedBox(op2);
  EXPECT_EQ(told.rfind("admin changed it at ", 0), 0u) << told;
  EXPECT_NE(told.find("your save was refused"), std::string::npos) << told;
  EXPECT_EQ(told.find("succeeded"), std::string::npos) << told;
  EXPECT_TRUE(windowIs(op2, "AddProvisionTemplateForm")) << window(op2);
  EXPECT_EQ(tree.readFile("configtemplate/RACE-CH.cfg"), channel + "11;");
  EXPECT_EQ(db.scalar("SELECT CONCAT_WS('|', DESCRIPTION, MODIFIER) FROM t_device_tempalte WHERE NAME = 'RACE-CH'"),
            "admin's channel|admin");
  // Closed and opened again, op2's form shows admin's change, and op2's save of it goes through.
  // The library reads the templates again after the refusal, and keeps its rows meanwhile: they are
  // looked at once the Modify that opened the editor has returned with that read.
  ASSERT_TRUE(op2.run({"actions"})) << op2.last();
  const int underWay = std::stoi(op2.last());
  ASSERT_TRUE(op2.run({"click", "btnCancel"})) << op2.last();
  ASSERT_TRUE(op2.waitFor({"actions"}, [&](const std::string& now) { return std::stoi(now) < underWay; }, kClientMs))
      << op2.last();
  ASSERT_TRUE(windowIs(op2, "ConfigTemplateLibraryForm")) << window(op2);
  ASSERT_TRUE(op2.waitFor({"rows", "ListView1"}, [&](const std::string&) {
    for (const std::string& r : op2.records())
      if (cells(r)[0] == "RACE-CH") return true;
    return false;
  }, kClientMs)) << op2.last();
  ASSERT_TRUE(op2.run({"click", "ListView1", "RACE-CH"})) << op2.last();
  ASSERT_TRUE(op2.run({"click", "btnModify"})) << op2.last();
  ASSERT_TRUE(windowIs(op2, "AddProvisionTemplateForm")) << window(op2) << " " << boxes(op2);
  ASSERT_TRUE(op2.run({"text", "memDesc"}));
  EXPECT_EQ(op2.last(), "admin's channel");
  ASSERT_TRUE(op2.run({"type", "memDesc", "lobby, channel 11"})) << op2.last();
  ASSERT_TRUE(op2.run({"click", "btnOk"})) << op2.last();
  EXPECT_EQ(awaitedBox(op2), "The operation succeeded.");
  EXPECT_EQ(db.scalar("SELECT MODIFIER FROM t_device_tempalte WHERE NAME = 'RACE-CH'"), "op2");
  EXPECT_EQ(tree.readFile("configtemplate/RACE-CH.cfg"), channel + "11;");
  EXPECT_GE(std::stoll(db.scalar("SELECT MODIFYTIME FROM t_device_tempalte WHERE NAME = 'RACE-CH'")), before);
}

// Both operators open the detail of one device. admin saves its remarks; op2, whose form was opened
// before, sets the inform interval and remarks of its own: op2 is told admin changed the device and
// when, its form stays open, and the device keeps admin's remarks and every field as admin left it.
TEST_F(SecondClientDay, TheLaterOfTwoSavesOfOneDeviceIsRefusedNamingWhoAndWhen) {
  addSecondOperator();
  addDevice("TWO1", "front-desk");
  ASSERT_NO_FATAL_FAILURE(logInBoth());
  for (ClientDriver* remote : {&admin, &op2}) {
    boxes(*remote);
    std::vector<std::string> row;
    ASSERT_TRUE(waitFor([&] { return !(row = deviceRow(*remote, kAllDevices, "TWO1")).empty(); }, kPushMs));
    ASSERT_TRUE(remote->run({"choose", "lvInformation", row[0]})) << remote->last();
    ASSERT_TRUE(remote->run({"click", "pmDetailItem"})) << remote->last();
    ASSERT_TRUE(windowIs(*remote, "ModifyDeviceDetailForm")) << window(*remote) << " " << boxes(*remote);
  }
  const std::time_t before = std::time(nullptr);
  ASSERT_TRUE(admin.run({"type", "memoRemarks", "The device was changed."})) << admin.last();
  ASSERT_TRUE(admin.run({"click", "btnModify"})) << admin.last();
  EXPECT_EQ(awaitedBox(admin), "The device was changed.");
  const std::string afterAdmin =
      db.scalar("SELECT CONCAT_WS('|', INFORMINTERVAL, REMARKS, MODIFIER) FROM t_device WHERE SERIALNUMBER = 'TWO1'");
  EXPECT_EQ(afterAdmin, "1800|The device was changed.|admin");

  ASSERT_TRUE(op2.run({"type", "edtInformInterval", "600"})) << op2.last();
  ASSERT_TRUE(op2.run({"type", "memoRemarks", "op2's remark"})) << op2.last();
  ASSERT_TRUE(op2.run({"click", "btnModify"})) << op2.last();
  const std::string told = awaitedBox(op2);
  EXPECT_EQ(told.rfind("admin changed it at ", 0), 0u) << told;
  EXPECT_NE(told.find("your save was refused"), std::string::npos) << told;
  EXPECT_TRUE(windowIs(op2, "ModifyDeviceDetailForm")) << window(op2);
  EXPECT_EQ(db.scalar("SELECT CONCAT_WS('|', INFORMINTERVAL, REMARKS, MODIFIER) FROM t_device WHERE SERIALNUMBER = 'TWO1'"),
            afterAdmin);
  EXPECT_GE(std::stoll(db.scalar("SELECT MODIFYTIME FROM t_device WHERE SERIALNUMBER = 'TWO1'")), before);
}

// op2 deletes a device that admin's deploy and backup tasks still wait for: the question names both
// tasks, their rows of it end "the device was deleted" and the deploy task finishes. op2 then gives the
// backup task a folder of its own: the save says that the files come to op2 from now on and no longer
// to admin's client, and admin's task list names op2 as the one who gets them.
TEST_F(SecondClientDay, ADeviceDeletedUnderTasksEndsTheirRowsAndAFolderTakenOverIsSaid) {
  addSecondOperator();
  const int held = addDevice("HELD1", "held-gateway");
  const int kept = addDevice("KEPT1", "kept-gateway");
  db.exec("INSERT INTO t_deploy_task (NAME, TYPE, CREATETIME, STATUS, STARTTIME) VALUES ('e2e-firmware', 1, 1, 1, 1)");
  const std::string deploy = db.scalar("SELECT ID FROM t_deploy_task WHERE NAME = 'e2e-firmware'");
  db.exec("INSERT INTO t_deploy_devices (DEPLOY_TASK_ID, DEVICE_ID, FINISH_STATUS) VALUES (" + deploy + ", " +
          std::to_string(held) + ", -1)");
  db.exec("COMMIT");
  {
    OperatorSession s(hubPort, "admin");
    ASSERT_EQ(s.logIn(kAdminPassword, 0), 1);
    ASSERT_NE(s.backupTask("e2e-backup", "|srv|admin-backups", {held, kept}), 0);
    s.logOut();
  }
  ASSERT_NO_FATAL_FAILURE(logInBoth());
  boxes(admin);
  boxes(op2);

  std::vector<std::string> row;
  ASSERT_TRUE(waitFor([&] { return !(row = deviceRow(op2, kAllDevices, "HELD1")).empty(); }, kPushMs));
  ASSERT_TRUE(op2.run({"choose", "lvInformation", row[0]})) << op2.last();
  ASSERT_TRUE(op2.run({"answer", "6"}));
  ASSERT_TRUE(op2.run({"click", "pmDeleteItem"})) << op2.last();
  const std::string question = awaitedBox(op2);
  EXPECT_NE(question.find("Deploy tasks: e2e-firmware"), std::string::npos) << question;
  EXPECT_NE(question.find("Backup tasks: e2e-backup"), std::string::npos) << question;
  EXPECT_NE(question.find("\"the device was deleted\""), std::string::npos) << question;
  EXPECT_TRUE(waitFor([&] { return db.scalar("SELECT COUNT(*) FROM t_device WHERE ID = " + std::to_string(held)) == "0"; },
                      kClientMs));
  EXPECT_EQ(db.scalar("SELECT CONCAT(FINISH_STATUS, ':', FAULTSTRING) FROM t_backup_devices WHERE DEVICE_ID = " +
                      std::to_string(held)),
            "2:the device was deleted");
  EXPECT_TRUE(waitFor([&] { return db.scalar("SELECT STATUS FROM t_deploy_task WHERE ID = " + deploy) == "4"; }, kPushMs))
      << "the deploy task finishes";
  boxes(op2);

  // op2 gives the backup task a folder of its own computer.
  ASSERT_TRUE(op2.run({"click", "mmBackupDeviceConfigurationItem"})) << op2.last();
  ASSERT_TRUE(windowIs(op2, "BackupProvisionForm")) << window(op2);
  std::vector<std::string> task;
  for (const std::string& r : rows(op2, "lvTask"))
    if (cells(r).size() > 7 && cells(r)[1] == "e2e-backup") task = cells(r);
  ASSERT_FALSE(task.empty());
  EXPECT_EQ(task[7], "admin") << "the list names whose client gets the files";
  ASSERT_TRUE(op2.run({"choose", "lvTask", task[0]})) << op2.last();
  ASSERT_TRUE(op2.run({"click", "btnModify"})) << op2.last();
  ASSERT_TRUE(windowIs(op2, "ModifyDeviceBackupTaskForm")) << window(op2) << " " << boxes(op2);
  const std::string folder = tree.path("tmp/op2-backups");
  std::filesystem::create_directories(folder);
  ASSERT_TRUE(op2.run({"type", "edtBackupDir", folder})) << op2.last();
  ASSERT_TRUE(op2.run({"click", "bbtnModify"})) << op2.last();
  const std::string said = awaitedBox(op2);
  EXPECT_EQ(said, "The backup task was changed. Its backup files go to " + folder +
                      " on this computer from now on, no longer to the client of admin.");
  EXPECT_EQ(db.scalar("SELECT GROUP_CONCAT(OPERATOR) FROM t_backup_operator b JOIN t_backup_task t ON t.ID = "
                      "b.BACKUP_TASK_ID WHERE t.NAME = 'e2e-backup'"),
            "op2");

  // admin's list names op2.
  ASSERT_TRUE(admin.run({"click", "mmBackupDeviceConfigurationItem"})) << admin.last();
  ASSERT_TRUE(windowIs(admin, "BackupProvisionForm")) << window(admin);
  task.clear();
  for (const std::string& r : rows(admin, "lvTask"))
    if (cells(r).size() > 7 && cells(r)[1] == "e2e-backup") task = cells(r);
  ASSERT_FALSE(task.empty());
  EXPECT_EQ(task[7], "op2");
}

}  // namespace
}  // namespace e2e

namespace e2e {
namespace {

// Both operators open Add Config Template before either saves. admin adds the name first; op2's OK
// of the same name is told the name is taken, adds nothing, and op2's form stays as it was, so
// another name saves from it.
TEST_F(SecondClientDay, ATemplateNameTheOtherOperatorTookMeanwhileIsToldAndTheFormStays) {
  addSecondOperator();
  ASSERT_NO_FATAL_FAILURE(logInBoth());
  const std::string line = "SetParameterValues:InternetGatewayDevice.LANDevice.1.WLANConfiguration.1.Channel:"
                           "unsignedInt:6;";
  for (ClientDriver* remote : {&admin, &op2}) {
    boxes(*remote);
    ASSERT_TRUE(remote->run({"click", "mmConfigurateTemplateLibraryItem"})) << remote->last();
    ASSERT_TRUE(windowIs(*remote, "ConfigTemplateLibraryForm")) << window(*remote);
    ASSERT_TRUE(remote->run({"click", "btnAdd"})) << remote->last();
    ASSERT_TRUE(windowIs(*remote, "AddProvisionTemplateForm")) << window(*remote) << " " << boxes(*remote);
    ASSERT_TRUE(remote->run({"type", "edtName", "SHARED-NAME"})) << remote->last();
    ASSERT_TRUE(remote->run({"type", "memContent", line})) << remote->last();
  }
  ASSERT_TRUE(admin.run({"type", "memDesc", "admin's"})) << admin.last();
  ASSERT_TRUE(admin.run({"click", "btnOk"})) << admin.last();
  EXPECT_EQ(awaitedBox(admin), "The operation succeeded.");

  ASSERT_TRUE(op2.run({"type", "memDesc", "op2's"})) << op2.last();
  ASSERT_TRUE(op2.run({"click", "btnOk"})) << op2.last();
  EXPECT_EQ(awaitedBox(op2), "A template of this name already exists.");
  EXPECT_TRUE(windowIs(op2, "AddProvisionTemplateForm")) << window(op2);
  for (const char* control : {"edtName", "combType"}) {
    ASSERT_TRUE(op2.run({"enabled", control})) << op2.last();
    EXPECT_EQ(op2.last(), "1") << control;
  }
  EXPECT_EQ(db.scalar("SELECT CONCAT_WS('|', COUNT(*), MAX(DESCRIPTION)) FROM t_device_tempalte"
                      " WHERE NAME = 'SHARED-NAME'"),
            "1|admin's");
  // A second OK says the same and sends nothing either; another name is saved from the same form.
  ASSERT_TRUE(op2.run({"click", "btnOk"})) << op2.last();
  EXPECT_EQ(awaitedBox(op2), "A template of this name already exists.");
  ASSERT_TRUE(op2.run({"type", "edtName", "OWN-NAME"})) << op2.last();
  ASSERT_TRUE(op2.run({"click", "btnOk"})) << op2.last();
  EXPECT_EQ(awaitedBox(op2), "The operation succeeded.");
  ASSERT_TRUE(windowIs(op2, "ConfigTemplateLibraryForm")) << window(op2);
  EXPECT_EQ(db.scalar("SELECT DESCRIPTION FROM t_device_tempalte WHERE NAME = 'OWN-NAME'"), "op2's");
  EXPECT_EQ(tree.readFile("configtemplate/OWN-NAME.cfg"), line);
}

// op2 lacks the right to kick operators out; a group holding it shows it grey and ticked. op2's save
// of the group with a new description and its rights as they were goes through whole: no question
// of changed rights, the description stored, the rights kept.
TEST_F(SecondClientDay, AGroupHoldingARightTheEditorLacksIsSavedWhole) {
  addSecondOperator();
  db.exec("DELETE a FROM t_operator_auth a JOIN t_operator o ON o.ID = a.OPERATORID"
          " WHERE o.LOGINNAME = 'op2' AND a.RIGHTID = 'SYS_OM_OL_KICK'");
  db.exec("INSERT INTO t_opergroup (NAME, AUTHORITYTYPE, DESCRIPTION) VALUES ('kick-desk', 1, 'before')");
  const std::string group = db.scalar("SELECT ID FROM t_opergroup WHERE NAME = 'kick-desk'");
  for (const char* right : {"SYS", "SYS_OM", "SYS_OM_OL", "SYS_OM_OL_VIEW", "SYS_OM_OL_KICK"})
    db.exec("INSERT INTO t_opergroup_auth (GROUPID, RIGHTID) VALUES (" + group + ", '" + right + "')");
  const auto rights = [&] {
    return db.scalar("SELECT GROUP_CONCAT(RIGHTID ORDER BY RIGHTID) FROM t_opergroup_auth WHERE GROUPID = " + group);
  };
  const std::string before = rights();
  ASSERT_NO_FATAL_FAILURE(startClient(second, op2, "second.sock"));
  ASSERT_NO_FATAL_FAILURE(logInThroughForm(op2, "op2", kOp2Password));
  boxes(op2);
  const auto openGroup = [&] {
    ASSERT_TRUE(op2.run({"click", "mmOperatorGroupItem"})) << op2.last();
    ASSERT_TRUE(windowIs(op2, "OperatorGroupForm")) << window(op2);
    ASSERT_TRUE(op2.run({"click", "ListView1", "kick-desk"})) << op2.last();
    ASSERT_TRUE(op2.run({"click", "btnModify"})) << op2.last();
    ASSERT_TRUE(windowIs(op2, "AddOperatorGroupForm")) << window(op2) << " " << boxes(op2);
  };
  ASSERT_NO_FATAL_FAILURE(openGroup());
  ASSERT_TRUE(op2.run({"type", "memDescribe", "kept whole"})) << op2.last();
  ASSERT_TRUE(op2.run({"click", "btnOk"})) << op2.last();
  EXPECT_EQ(awaitedBox(op2), "The operation succeeded.");
  EXPECT_EQ(db.scalar("SELECT DESCRIPTION FROM t_opergroup WHERE ID = " + group), "kept whole");
  EXPECT_EQ(rights(), before);
}

}  // namespace
}  // namespace e2e
