// The inventory forms against the real hub and modules, driven through their controls with the
// context of a real login: what the operator is told, what reaches the module's tables and what
// the client's device map holds afterwards.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTextCursor>
#include <QTimer>
#include <QTreeWidgetItem>
#include <ctime>
#include <memory>

#include "plugins/common/changed_meanwhile.h"
#include "plugins/host/formhelp.h"
#include "plugins/host/langtext.h"
#include "platform/vcl/tests/qtapp.h"
#include "plugins/common/Selectdevicefrm.h"
#include "plugins/inventory/Adddevicefrm.h"
#include "plugins/inventory/Adddevicegroupfrm.h"
#include "plugins/inventory/Datamodelfrm.h"
#include "plugins/inventory/Devicediagnosefrm.h"
#include "plugins/inventory/Devicetypefrm.h"
#include "plugins/inventory/Ippingresultfrm.h"
#include "plugins/inventory/Modifydevicedetailfrm.h"
#include "plugins/inventory/Queryinteractionrecordfrm.h"
#include "plugins/common/value_rules.h"
#include "plugins/inventory/tests/form_session.h"
#include "plugins/inventory/rpc_requests.h"
#include "plugins/inventory/type_requests.h"
#include "platform/toolbelt/timetext.h"
#include "tests/support/testenv.h"

using namespace qarv::inventory;

extern "C" int CreateModifyDeviceDetailForm(void*, void*, void*);

namespace inventory_test {
namespace {

constexpr const char* kCleo = "cleo.example";
constexpr const char* kCleoPass = "Cleo-pass-3";

class InventoryForms : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    vcltest::app();
    hub = new InventoryHub;
    hub->addOperator(kCleo, kCleoPass);
    // The forms find the model files in ../datamodel, as the client in bin/ does.
    ASSERT_EQ(chdir((qarv::test::root() + "/bin").c_str()), 0);
    // and the value rules in the staged tree's configtemplate folder.
    setenv("QARV_INSTALL_ROOT", qarv::test::root().c_str(), 1);
  }
  static void TearDownTestSuite() {
    delete hub;
    hub = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(LogInContext(*hub, context, kCleo, kCleoPass)); }

  std::string scalar(const std::string& sql) { return hub->db().scalar(sql); }
  // What the group forms are handed for a new group at the top of the tree.
  DeviceGroupParam topGroupParam() {
    DeviceGroupParam param;
    param.context = &context;
    param.group.parentId = -2;
    param.group.level = 1;
    return param;
  }

  static InventoryHub* hub;
  StandaloneContext context;
};
InventoryHub* InventoryForms::hub = nullptr;

TEST_F(InventoryForms, AddDeviceChecksSendsAndKeepsTheModulesId) {
  DeviceTypeData type;
  type.name = "GW-1000";
  type.oui = "00AABB";
  type.manufacturer = "Example Networks";
  ASSERT_EQ(addDeviceTypeRequest(kHubHost, hub->port(), kCleo, type), 1);
  struct Case {
    std::string name;
    unsigned box;
    bool added;
  } cases[] = {
      {std::string(81, 'n'), 40019, false},
      {"  Lobby gateway  ", 40011, true},
      {"Lobby gateway", 40013, false},  // the same OUI and serial number again
  };
  for (const auto& c : cases) {
    Boxes boxes;
    TAddDeviceForm form(nullptr, &context);
    ASSERT_EQ(form.cbDeviceType->currentText().toStdString(), "GW-1000");
    form.edtDeviceName->setText(QString::fromStdString(c.name));
    form.edtOUI->setText(" 00AABB ");
    form.edtSerialNum->setText("ADD-0001");
    form.bbtnOk->click();
    EXPECT_TRUE(boxes.shown(c.box)) << c.name.substr(0, 12) << ": " << boxes.last();
    EXPECT_EQ(form.ModalResult() == vcl::mrOk, c.added) << c.name.substr(0, 12);
  }
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM t_device WHERE SERIALNUMBER='ADD-0001'"), "1");
  EXPECT_EQ(scalar("SELECT GROUPID FROM t_device WHERE SERIALNUMBER='ADD-0001'"), "-1");
  ASSERT_TRUE(context.devices.count("00AABB-ADD-0001"));
  const DeviceData& d = context.devices["00AABB-ADD-0001"];
  EXPECT_EQ(std::to_string(d.id), scalar("SELECT ID FROM t_device WHERE SERIALNUMBER='ADD-0001'"));
  EXPECT_EQ(d.deviceName, "Lobby gateway");
  EXPECT_EQ(d.informInterval, 1800);
  EXPECT_EQ(d.pollInterval, 300);
  EXPECT_EQ(d.groupId, -1);
}

TEST_F(InventoryForms, AddDeviceFillsItsListsWithoutALanguageLibrary) {
  UseLangLibrary(nullptr);
  QTreeWidgetItem root({"All Devices"}), none({"Devices Without Group"}), lab({"Lab"});
  root.addChild(&none);
  root.addChild(&lab);
  context.nodesByGroup = {{-2, &root}, {-1, &none}, {7, &lab}};
  Boxes boxes;
  TAddDeviceForm form(nullptr, &context);
  EXPECT_EQ(form.cbDeviceGroup->count(), 1);
  EXPECT_EQ(form.cbDeviceGroup->itemText(0).toStdString(), "Lab");
  EXPECT_EQ(form.groups["Lab"], 7);
  root.takeChildren();
}

TEST_F(InventoryForms, GroupNamesAreUniqueOverTheWholeTree) {
  QTreeWidgetItem a({"A"}), other({"Other"}), sub({"A"});
  context.groupsByNode = {{&other, {50, -2, "Other", "", 1}}, {&sub, {51, 50, "A", "", 2}}};
  const std::string before = scalar("SELECT COUNT(*) FROM t_device_group");
  {
    Boxes boxes;
    DeviceGroupParam param = topGroupParam();
    TAddDeviceGroupForm form(nullptr, &param);
    form.edtGroupName->setText(" A ");
    form.bbtnOk->click();
    EXPECT_TRUE(boxes.shown(41011));
    EXPECT_EQ(param.accepted, 0);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM t_device_group"), before) << "nothing sent";
  }
  Boxes boxes;
  DeviceGroupParam param = topGroupParam();
  TAddDeviceGroupForm form(nullptr, &param);
  form.edtGroupName->setText(" a ");
  form.memDesc->setPlainText("Second floor ");
  form.bbtnOk->click();
  EXPECT_TRUE(boxes.texts.empty()) << boxes.last();
  EXPECT_EQ(param.accepted, 1);
  EXPECT_EQ(param.group.name, "a");
  EXPECT_EQ(std::to_string(param.group.id), scalar("SELECT ID FROM t_device_group WHERE NAME='a'"));
  EXPECT_EQ(scalar("SELECT DESCRIPTION FROM t_device_group WHERE NAME='a'"), "Second floor ");

  // Keeping the own name passes; taking another group's name does not.
  context.groupsByNode[&a] = param.group;
  DeviceGroupParam change;
  change.context = &context;
  change.group = param.group;
  TModifyDeviceGroupForm modify(nullptr, &change);
  EXPECT_EQ(modify.edtGroupName->text().toStdString(), "a");
  modify.memDesc->setPlainText("Third floor");
  modify.bbtnOk->click();
  EXPECT_EQ(change.accepted, 1);
  EXPECT_EQ(scalar("SELECT DESCRIPTION FROM t_device_group WHERE NAME='a'"), "Third floor");
  DeviceGroupParam rename;
  rename.context = &context;
  rename.group = change.group;
  Boxes again;
  TModifyDeviceGroupForm clash(nullptr, &rename);
  clash.edtGroupName->setText("Other");
  clash.bbtnOk->click();
  EXPECT_TRUE(again.shown(41011));
  EXPECT_EQ(rename.accepted, 0);
}

// The hub takes a group name of 100 bytes: wide characters reach that before the edit's 100
// characters, and such a name is refused with its own message, neither sent nor cut.
TEST_F(InventoryForms, AGroupNameOverOneHundredBytesIsRefusedNotCut) {
  const QString wide = QString::fromUtf8("\u5206");  // three bytes in UTF-8
  struct Case {
    QString name;
    bool stored;
  } cases[] = {{wide.repeated(33) + "a", true}, {wide.repeated(33) + "ab", false}, {wide.repeated(40), false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.toStdString().size());
    const std::string before = scalar("SELECT COUNT(*) FROM t_device_group");
    Boxes boxes;
    DeviceGroupParam param = topGroupParam();
    TAddDeviceGroupForm form(nullptr, &param);
    form.edtGroupName->setText(c.name);
    form.bbtnOk->click();
    EXPECT_EQ(param.accepted, c.stored ? 1 : 0);
    EXPECT_EQ(boxes.shown(41013), !c.stored);
    if (c.stored)
      EXPECT_EQ(scalar("SELECT NAME FROM t_device_group WHERE ID=" + std::to_string(param.group.id)),
                c.name.toStdString());
    else
      EXPECT_EQ(scalar("SELECT COUNT(*) FROM t_device_group"), before);
  }
}

TEST_F(InventoryForms, DetailLocksTheRequestFieldsChecksAndSavesAsShown) {
  const std::string key = AddKnownDevice(*hub, context, "00AABB", "DET-0001", "Hall gateway");
  DeviceData& d = context.devices[key];
  d.connectionRequestURL = "http://198.51.100.7:7547/cr";
  d.authType = "MD5";
  d.userName = "cr-user";
  d.password = "Cr-Secret-2";
  d.remarks = "first line\nsecond line";
  context.listSelection = {key};
  TModifyDeviceDetailForm form(nullptr, &context);
  ASSERT_TRUE(form.HasDevice());
  EXPECT_EQ(form.cbAuthType->currentText().toStdString(), "MD5");
  EXPECT_TRUE(form.edtUserName->isEnabled());
  form.edtURL->clear();
  EXPECT_EQ(form.cbAuthType->currentText().toStdString(), "None");
  EXPECT_TRUE(form.edtUserName->text().isEmpty() && form.edtPassword->text().isEmpty());
  EXPECT_FALSE(form.edtUserName->isEnabled() || form.edtPassword->isEnabled() || form.cbAuthType->isEnabled());

  // A range is said by the form; a text that is no whole number (empty, past any int) by the
  // conversion error.
  const auto notANumber = [](const char* text) { return LoadLangFormat(38037, "%s", text); };
  struct Case {
    const char* inform;
    const char* poll;
    std::string box;
  } cases[] = {{"65536", "300", LoadLangString(31207)},  {"89", "300", LoadLangString(31207)},
               {"", "300", notANumber("")},               {"99999999999", "300", LoadLangString(31207)},
               {"90", "", notANumber("")},                {"90", "29", LoadLangString(31307)},
               {"90", "30", LoadLangString(40131)}};
  for (const auto& c : cases) {
    Boxes boxes;
    form.edtInformInterval->setText(c.inform);
    form.edtPollInterval->setText(c.poll);
    form.btnModify->click();
    EXPECT_EQ(boxes.last(), c.box) << c.inform << "/" << c.poll;
  }
  EXPECT_EQ(form.ModalResult(), vcl::mrOk);
  EXPECT_EQ(scalar("SELECT CONCAT(INFORMINTERVAL, '/', POLLINTERVAL) FROM t_device WHERE SERIALNUMBER='DET-0001'"),
            "90/30");
  EXPECT_EQ(context.devices[key].informInterval, 90);
  EXPECT_EQ(context.devices[key].authType, "None");
  EXPECT_EQ(context.devices[key].remarks, "first line\nsecond line") << "saved as shown";

  // Opened again and saved again, the remarks do not grow.
  TModifyDeviceDetailForm second(nullptr, &context);
  second.btnModify->click();
  EXPECT_EQ(context.devices[key].remarks, "first line\nsecond line");
}

// A Modify that leaves the authentication list alone writes back the type it found: the empty type
// (the device's stored pair is sent) shows as "Default" with the pair open to edit, and is kept;
// "NONE" of the add-device form is None; a type the list does not offer stays as stored. A type the
// operator picks is stored as picked.
TEST_F(InventoryForms, DetailKeepsTheAuthenticationTypeItDidNotChange) {
  struct Case {
    const char* stored;
    QString shown;
    bool pairOpen;
    int pick;  // -1: the list is left alone
    const char* written;
  } cases[] = {
      {"", QString::fromStdString(LoadLangString(40145)), true, -1, ""},
      {"NONE", "None", false, -1, "None"},
      {"MD5", "MD5", true, -1, "MD5"},
      {"Digest", "Digest", true, -1, "Digest"},
      {"", QString::fromStdString(LoadLangString(40145)), true, 0, "None"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.stored) + " pick " + std::to_string(c.pick));
    const std::string serial = "DET-AUTH-" + std::to_string(++n);
    const std::string key = AddKnownDevice(*hub, context, "00AABB", serial, "Auth gateway");
    DeviceData& d = context.devices[key];
    d.connectionRequestURL = "http://198.51.100.9:7547/cr";
    d.authType = c.stored;
    d.userName = "cr-user";
    d.password = "Cr-Secret-9";
    context.listSelection = {key};
    TModifyDeviceDetailForm form(nullptr, &context);
    ASSERT_TRUE(form.HasDevice());
    EXPECT_EQ(form.cbAuthType->currentText(), c.shown);
    EXPECT_EQ(form.edtUserName->isEnabled(), c.pairOpen);
    EXPECT_EQ(form.edtUserName->text().toStdString(), "cr-user") << "the stored pair is shown";
    if (c.pick >= 0) form.cbAuthType->setCurrentIndex(c.pick);
    form.memoRemarks->setPlainText("only the remark changed");
    Boxes boxes;
    form.btnModify->click();
    EXPECT_TRUE(boxes.shown(40131)) << boxes.last();
    EXPECT_EQ(scalar("SELECT CONCAT_WS('|', AUTHTYPE, USERNAME, REMARKS) FROM t_device WHERE SERIALNUMBER='" + serial +
                     "'"),
              std::string(c.written) + "|" + (c.pick == 0 ? "" : "cr-user") + "|only the remark changed");
    EXPECT_EQ(context.devices[key].authType, c.written);
  }
  // Default asks for no pair of its own: a device registered without one is saved as it is.
  const std::string key = AddKnownDevice(*hub, context, "00AABB", "DET-AUTH-BARE", "Bare gateway");
  context.devices[key].connectionRequestURL = "http://198.51.100.10:7547/cr";
  context.listSelection = {key};
  TModifyDeviceDetailForm bare(nullptr, &context);
  Boxes boxes;
  bare.btnModify->click();
  EXPECT_TRUE(boxes.shown(40131)) << boxes.last();
  EXPECT_EQ(scalar("SELECT CONCAT('[', AUTHTYPE, ']') FROM t_device WHERE SERIALNUMBER='DET-AUTH-BARE'"), "[]");
}

// The CPE's visits move the stored times while the client hears only of changed facts: the detail
// shows the times as stored when it opens, and the client's record takes them; a device the module
// no longer holds keeps what the client knew.
TEST_F(InventoryForms, DetailShowsTheTimesAsStoredNotAsTheClientLastHeard) {
  const auto gmt = [](int seconds) {
    char buf[32] = {0};
    gmt_datetime_to_string(seconds, buf);
    return std::string(buf);
  };
  struct Case {
    const char* name;
    bool stored;  // the module still holds the device
  };
  int serial = 0;
  for (const Case& c : {Case{"stored", true}, Case{"gone from the module", false}}) {
    SCOPED_TRACE(c.name);
    const std::string number = "DET-TIME-" + std::to_string(++serial);
    const std::string key = AddKnownDevice(*hub, context, "00AABB", number, "Time gateway");
    context.devices[key].firstOnlineTime = 1700000000;
    context.devices[key].lastUpdateTime = 1700000100;  // the client's first visit
    const std::string where = " WHERE SERIALNUMBER='" + number + "'";
    hub->db().exec("UPDATE t_device SET FIRSTONLINETIME = 1700000000, LASTUPDATETIME = 1700003700" + where);
    // The CPE authentication user its CPE proved comes with them.
    hub->db().exec("INSERT IGNORE INTO t_device_auth_user (ID, USERNAME, PASSWORD) VALUES (41, 'cpe-time', 'x')");
    hub->db().exec("UPDATE t_device SET AUTHUSERID = 41" + where);
    if (!c.stored) hub->db().exec("DELETE FROM t_device" + where);
    context.listSelection = {key};
    TModifyDeviceDetailForm form(nullptr, &context);
    ASSERT_TRUE(form.HasDevice());
    const int shown = c.stored ? 1700003700 : 1700000100;
    EXPECT_EQ(form.edtLastUpdateTime->text().toStdString(), gmt(shown));
    EXPECT_EQ(form.edtFirstOnlineTime->text().toStdString(), gmt(1700000000));
    EXPECT_EQ(context.devices[key].lastUpdateTime, shown);
    EXPECT_EQ(form.edtAuthUser->text().toStdString(), c.stored ? "cpe-time" : "");
  }
}

// A stored value longer than the edit's typing limit is shown whole and saved whole; the limits
// are checked when sending.
TEST_F(InventoryForms, DetailShowsStoredValuesWholeAndChecksLengthsWhenSending) {
  const std::string key = AddKnownDevice(*hub, context, "0A0B0C", "DET-LONG-1", "Long URL gateway");
  const std::string longUrl = "http://cr.example.net:7547/" + std::string(200, 'u');
  const std::string longName(100, 'n');  // stored by an older client; over the 80 bytes sent
  context.devices[key].connectionRequestURL = longUrl;
  context.devices[key].deviceName = longName;
  context.listSelection = {key};
  TModifyDeviceDetailForm form(nullptr, &context);
  ASSERT_TRUE(form.HasDevice());
  EXPECT_EQ(form.edtURL->text().toStdString(), longUrl);
  EXPECT_EQ(form.edtDeviceName->text().toStdString(), longName);

  struct Case {
    std::string url;
    std::string name;
    unsigned box;
  } cases[] = {
      {longUrl + std::string(257 - longUrl.size(), 'v'), std::string(80, 'n'), 40133},  // 257 bytes
      {longUrl, longName, 40019},
      {longUrl, std::string(80, 'n'), 40131},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.box);
    Boxes boxes;
    form.edtURL->setMaxLength(1000);
    form.edtDeviceName->setMaxLength(1000);
    form.edtURL->setText(QString::fromStdString(c.url));
    form.edtDeviceName->setText(QString::fromStdString(c.name));
    form.edtInformInterval->setText("300");
    form.edtPollInterval->setText("300");
    form.btnModify->click();
    EXPECT_TRUE(boxes.shown(c.box)) << boxes.last();
  }
  EXPECT_EQ(scalar("SELECT CONNECTIONREQUESTURL FROM t_device WHERE SERIALNUMBER='DET-LONG-1'"), longUrl);
  EXPECT_EQ(context.devices[key].connectionRequestURL, longUrl);
}

// A typed URL is taken up to what the column holds, counted in UTF-8 bytes as the module counts
// them; one byte more is refused with a word, never cut.
TEST_F(InventoryForms, DetailTakesATypedUrlUpToTheColumnAndRefusesOneByteMore) {
  const std::string key = AddKnownDevice(*hub, context, "0A0B0C", "DET-URL-1", "Typed URL gateway");
  const std::string base = "http://cr.example.net:7547/";
  const QString twoBytes = QString::fromUtf8("\xc3\xbc");  // one character, two bytes
  struct Case {
    QString typed;
    unsigned box;
  } cases[] = {
      {QString::fromStdString(base + std::string(200 - base.size(), 'a')), 40131},     // 200 characters
      {QString::fromStdString(base + std::string(256 - base.size(), 'b')), 40131},     // 256 bytes
      {QString::fromStdString(base + std::string(257 - base.size(), 'c')), 40133},     // 257 bytes
      {QString::fromStdString(base + std::string(1, 'd')) + twoBytes.repeated(114), 40131},  // 256 bytes
      {QString::fromStdString(base + std::string(1, 'e')) + twoBytes.repeated(115), 40133},  // 258 bytes
  };
  std::string stored;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed.toStdString());
    context.listSelection = {key};
    TModifyDeviceDetailForm form(nullptr, &context);
    ASSERT_TRUE(form.HasDevice());
    form.edtURL->clear();
    form.edtURL->insert(c.typed);  // as typed or pasted
    EXPECT_EQ(form.edtURL->text(), c.typed) << "the edit keeps what was typed";
    Boxes boxes;
    form.btnModify->click();
    EXPECT_TRUE(boxes.shown(c.box)) << boxes.last();
    if (c.box == 40131) stored = c.typed.toStdString();
    EXPECT_EQ(scalar("SELECT CONNECTIONREQUESTURL FROM t_device WHERE SERIALNUMBER='DET-URL-1'"), stored);
    EXPECT_EQ(context.devices[key].connectionRequestURL, stored);
  }
}

// The name and the user are counted in characters, as the device's columns hold them: thirty
// Chinese characters (90 bytes) are a name, 81 characters are not; a user of 64 is taken.
TEST_F(InventoryForms, DetailCountsTheNameAndUserInCharactersAsTheColumnsDo) {
  const std::string key = AddKnownDevice(*hub, context, "0A0B0C", "DET-CHARS-1", "Chars gateway");
  const QString wide = QString::fromUtf8("\u5206");  // one character, three bytes
  struct Case {
    QString name;
    QString user;
    unsigned box;
  } cases[] = {
      {wide.repeated(30), "cr-user", 40131},
      {wide.repeated(80), "cr-user", 40131},
      {wide.repeated(81), "cr-user", 40019},
      {"gateway", wide.repeated(64), 40131},
      {"gateway", wide.repeated(65), 40134},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name.size());
    context.listSelection = {key};
    TModifyDeviceDetailForm form(nullptr, &context);
    ASSERT_TRUE(form.HasDevice());
    form.edtDeviceName->setMaxLength(1000);
    form.edtUserName->setMaxLength(1000);
    form.edtDeviceName->setText(c.name);
    form.cbAuthType->setCurrentIndex(form.cbAuthType->findData("MD5"));
    form.edtUserName->setText(c.user);
    form.edtPassword->setText("cr-pass-1");
    form.edtInformInterval->setText("300");
    form.edtPollInterval->setText("300");
    Boxes boxes;
    form.btnModify->click();
    EXPECT_TRUE(boxes.shown(c.box)) << boxes.last();
    if (c.box == 40131)
      EXPECT_EQ(scalar("SELECT CONCAT(NAME, '/', USERNAME) FROM t_device WHERE SERIALNUMBER='DET-CHARS-1'"),
                c.name.toStdString() + "/" + c.user.toStdString());
  }
}

TEST_F(InventoryForms, DetailWithoutADeviceSaysSoAndOpensNothing) {
  struct Case {
    std::vector<std::string> selection;
    unsigned box;
  } cases[] = {{{}, 5}, {{"00AABB-GONE-1"}, 40150}};
  for (const auto& c : cases) {
    context.listSelection = c.selection;
    Boxes boxes;
    EXPECT_EQ(CreateModifyDeviceDetailForm(nullptr, nullptr, &context), 0);
    EXPECT_TRUE(boxes.shown(c.box)) << boxes.last();
  }
}

TEST_F(InventoryForms, DeviceTypeListFollowsRightsAndRefusesATakenName) {
  for (const char* n : {"Type-A", "Type-B"}) {
    DeviceTypeData t;
    t.name = n;
    t.oui = "00AABB";
    t.manufacturer = "Example Networks";
    ASSERT_EQ(addDeviceTypeRequest(kHubHost, hub->port(), kCleo, t), 1);
  }
  context.rightIds.erase(std::remove(context.rightIds.begin(), context.rightIds.end(), "DEV_TYPE_DEL"),
                         context.rightIds.end());
  TDeviceTypeForm list(nullptr, &context);
  _DeviceTypeForm = &list;
  EXPECT_TRUE(list.btnDelete->isHidden());
  EXPECT_FALSE(list.btnModify->isHidden());
  int row = -1;
  for (const auto& [pos, t] : list.types)
    if (t.name == "Type-A") row = pos - 1;
  ASSERT_GE(row, 0);
  DeviceTypeParam param{&list, "Type-A", list.types[row + 1].id};
  {
    Boxes boxes;
    TModifyDeviceTypeForm modify(nullptr, &param);
    modify.edtDeviceType->setText("Type-B");
    modify.edtOUI->setText("00AABB");
    modify.edtManufacture->setText("Example Networks");
    modify.btnModify->click();
    EXPECT_TRUE(boxes.shown(42205));
  }
  Boxes boxes;
  TAddDeviceTypeForm add(nullptr, &context);
  add.edtDeviceType->setText("Type-A");
  add.edtOUI->setText("00AABB");
  add.edtManufacture->setText("Example Networks");
  add.bbtnOkClick();
  EXPECT_TRUE(boxes.shown(42106)) << "the module answers -1 for a name in use: " << boxes.last();
  _DeviceTypeForm = nullptr;
}

// The description memo holds 256 bytes itself: typing, pasting or setting more keeps what fits of
// what came in, in whole characters, and never cuts what was there.
TEST_F(InventoryForms, TheTypeDescriptionHoldsAtMost256Bytes) {
  const QString han = QString::fromUtf8("\xe8\xae\xbe");  // three bytes
  const QString wide = QString::fromUtf8("\xf0\x9f\x93\xa1");  // four bytes, two UTF-16 units
  struct Case {
    const char* what;
    QString before;
    QString inserted;
    int bytesAfter;
  };
  const Case cases[] = {
      {"256 ASCII typed whole", "", QString(256, 'a'), 256},
      {"one byte more cut", QString(256, 'a'), "b", 256},
      {"a paste cut at its end", QString(200, 'a'), QString(100, 'b'), 256},
      {"a three-byte character that does not fit", QString(254, 'a'), han, 254},
      {"a four-byte character that does not fit", QString(253, 'a'), wide, 253},
      {"85 three-byte characters and one more", "", han.repeated(86), 255},
      {"a line break counts one", QString(255, 'a'), "\nx", 256},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TAddDeviceTypeForm add(nullptr, &context);
    add.memoDescription->setPlainText(c.before);
    add.memoDescription->moveCursor(QTextCursor::End);
    add.memoDescription->insertPlainText(c.inserted);
    const QString now = add.memoDescription->toPlainText();
    EXPECT_EQ(now.toUtf8().size(), c.bytesAfter);
    EXPECT_TRUE(now.startsWith(c.before));
    EXPECT_TRUE(now.isValidUtf16());
  }
  // Set from code (as the list's Modify does), the same holds.
  TAddDeviceTypeForm add(nullptr, &context);
  add.memoDescription->setPlainText(QString(300, 'c'));
  EXPECT_EQ(add.memoDescription->toPlainText(), QString(256, 'c'));
}

TEST_F(InventoryForms, PickerFlipsTheClickedRowsDeviceOnItsPage) {
  for (int i = 0; i < 99; ++i) {
    DeviceData d;
    d.id = i + 1;
    d.oui = "00AABB";
    char serial[16];
    std::snprintf(serial, sizeof serial, "P%03d", i);
    d.serialNumber = serial;
    d.groupId = -1;
    context.devices[MakeDeviceKey(d)] = d;
  }
  TSelectDeviceForm picker(nullptr, &context);
  picker.resize(900, 1800);  // every row of a page in view
  picker.show();
  EXPECT_EQ(picker.lblSumPage->text().toStdString(), "/2");
  EXPECT_EQ(picker.edtPage->text().toStdString(), "1") << "the page shown after the load";
  picker.btnNext->click();
  EXPECT_EQ(picker.rowsInView, 49);
  EXPECT_EQ(picker.edtPage->text().toStdString(), "2");
  // The third row of page 2 is the 53rd device.
  const QRect cell = picker.ListView1->visualRect(picker.ListView1->model()->index(2, 3));
  ASSERT_TRUE(cell.isValid());
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(cell.center()), QPointF(picker.ListView1->viewport()->mapToGlobal(cell.center())),
                    Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(picker.ListView1->viewport(), &press);
  ASSERT_EQ(picker.checkMarks.size(), 99u);
  for (int i = 0; i < 99; ++i) EXPECT_EQ(picker.checkMarks[i], i == 52 ? 1 : 0) << i;
  EXPECT_EQ(picker.devices[52].serialNumber, "P052");
  picker.btnAll->click();
  EXPECT_EQ(picker.checkMarks[0], 0) << "marks of page 1 stay";
  EXPECT_EQ(picker.checkMarks[98], 1);
  // Check All ticks the page shown: what is ticked of the whole list is said beside it.
  EXPECT_EQ(picker.lblTicked->text().toStdString(), LoadLangFormat(46040, "%d%d", 49, 99));
  picker.btnNo->click();
  EXPECT_EQ(picker.lblTicked->text().toStdString(), LoadLangFormat(46040, "%d%d", 0, 99));
}

// The picker by keyboard alone: what is typed goes to the search, Enter searches and the picker
// stays; Tab goes on to the list, whose first row shows current, neither selected nor ticked; Space
// flips that row's mark, Down moves on; Enter is OK.
TEST_F(InventoryForms, PickerIsFilledByKeyboardAlone) {
  for (const char* serial : {"K001", "K002", "K003", "Z001", "Z002"}) {
    DeviceData d;
    d.id = static_cast<int>(context.devices.size()) + 1000;
    d.oui = "00AABB";
    d.serialNumber = serial;
    d.groupId = -1;
    context.devices[MakeDeviceKey(d)] = d;
  }
  TSelectDeviceForm picker(nullptr, &context);
  picker.show();
  picker.activateWindow();
  ASSERT_TRUE(vcltest::processUntil([&] { return picker.isActiveWindow(); }));
  auto press = [](int key, const QString& text = {}) {
    QWidget* to = QApplication::focusWidget();
    ASSERT_NE(to, nullptr);
    QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier, text), up(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QApplication::sendEvent(to, &down);
    QApplication::sendEvent(to, &up);
  };
  EXPECT_EQ(QApplication::focusWidget(), picker.edtCondition);
  for (QChar c : QStringLiteral("-K0")) press(c.toUpper().unicode(), QString(c));
  EXPECT_EQ(picker.edtCondition->text(), "-K0");
  press(Qt::Key_Return);
  EXPECT_EQ(picker.total, 3);
  EXPECT_EQ(picker.ModalResult(), vcl::mrNone) << "Enter in the search searches";
  press(Qt::Key_Tab);
  ASSERT_EQ(QApplication::focusWidget(), picker.ListView1) << "from the search to what it found";
  ASSERT_EQ(picker.ListView1->currentIndex().row(), 0);
  EXPECT_FALSE(picker.ListView1->selectionModel()->hasSelection()) << "shown current, not selected";
  EXPECT_EQ(picker.checkMarks, (std::vector<int>{0, 0, 0}));
  press(Qt::Key_Space, " ");
  press(Qt::Key_Down);
  EXPECT_EQ(picker.ListView1->currentIndex().row(), 1);
  EXPECT_TRUE(picker.ListView1->selectionModel()->isRowSelected(1));
  press(Qt::Key_Space, " ");
  press(Qt::Key_Down);
  press(Qt::Key_Space, " ");
  press(Qt::Key_Space, " ");  // flipped back
  EXPECT_EQ(picker.checkMarks, (std::vector<int>{1, 1, 0}));
  // Search and Refresh come after the list. Refresh replaces the rows: the row that was current is
  // gone, and back in the list the current row is the first of what is shown now.
  press(Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), picker.btnSearch);
  press(Qt::Key_Tab);
  ASSERT_EQ(QApplication::focusWidget(), picker.btnRefresh);
  press(Qt::Key_Space, " ");
  ASSERT_GT(picker.total, 3);
  EXPECT_FALSE(picker.ListView1->currentIndex().isValid());
  for (int i = 0; i < 2; ++i) {
    QKeyEvent back(QEvent::KeyPress, Qt::Key_Backtab, Qt::ShiftModifier);
    QApplication::sendEvent(QApplication::focusWidget(), &back);
  }
  ASSERT_EQ(QApplication::focusWidget(), picker.ListView1);
  EXPECT_EQ(picker.ListView1->currentIndex().row(), 0);
  EXPECT_FALSE(picker.ListView1->selectionModel()->hasSelection());
  EXPECT_EQ(std::count(picker.checkMarks.begin(), picker.checkMarks.end(), 1), 0) << "a reload ticks nothing";
  // The search again, for the OK below.
  picker.edtCondition->setFocus();
  press(Qt::Key_Return);
  ASSERT_EQ(picker.total, 3);
  picker.ListView1->setFocus();
  for (int row : {0, 1}) {
    picker.ListView1->setCurrentIndex(picker.ListView1->model()->index(row, 0));
    press(Qt::Key_Space, " ");
  }
  EXPECT_EQ(picker.checkMarks, (std::vector<int>{1, 1, 0}));
  press(Qt::Key_Return);
  EXPECT_EQ(picker.ModalResult(), vcl::mrOk);
  const std::vector<DeviceData> ticked = picker.TickedDevices();
  ASSERT_EQ(ticked.size(), 2u);
  EXPECT_EQ(ticked[0].serialNumber, "K001");
  EXPECT_EQ(ticked[1].serialNumber, "K002");
}

// Selects the tree node of `path` (objects end in ".", a parameter follows its object's path).
QTreeWidgetItem* selectNode(TDataModelForm& form, const std::string& path) {
  for (const auto& [node, data] : form.nodes) {
    std::string full;
    for (QTreeWidgetItem* n = node; n; n = n->parent()) full = n->text(0).toStdString() + full;
    if (full != path) continue;
    form.tvNode->setCurrentItem(node);
    return node;
  }
  return nullptr;
}

TEST_F(InventoryForms, DataModelFillsThePlaceholdersOfTheQueuedRpc) {
  const std::string key = AddKnownDevice(*hub, context, "00AABB", "DM-0001");
  context.listSelection = {key};
  const std::string id = std::to_string(context.devices[key].id);
  const std::string wlan = "InternetGatewayDevice.LANDevice.{i}.WLANConfiguration.{i}.";
  const std::string sent = "InternetGatewayDevice.LANDevice.1.WLANConfiguration.3.\r\nGetParameterValues:Enable;";
  struct Case {
    const char* instances;
    unsigned box;  // 0: queued
  } cases[] = {{"1.3", 0}, {"1", 42418}, {"1.3.7", 0}};
  for (const auto& c : cases) {
    Boxes boxes;
    TDataModelForm form(nullptr, &context);
    ASSERT_GE(form.cbChoice->findText("TR-181"), 0);
    form.cbChoice->setCurrentText("TR-098");
    ASSERT_NE(selectNode(form, wlan + "Enable"), nullptr);
    form.cbOperator->setCurrentText("GetParameterValues");
    form.edtInstanceValue->setText(c.instances);
    const std::string before = scalar("SELECT COUNT(*) FROM t_rpc_operator WHERE DEVICEID=" + id);
    form.btnOk->click();
    if (c.box) {
      EXPECT_TRUE(boxes.shown(c.box)) << c.instances;
      EXPECT_EQ(scalar("SELECT COUNT(*) FROM t_rpc_operator WHERE DEVICEID=" + id), before) << "nothing sent";
      continue;
    }
    ASSERT_EQ(form.pending.size(), 1u) << c.instances << ": " << boxes.last();
    EXPECT_EQ(scalar("SELECT PARAMETERLIST FROM t_rpc_operator WHERE ID=" + std::to_string(form.pending[0].id)),
              sent)
        << c.instances;
    EXPECT_TRUE(form.Timer1->isActive());
    EXPECT_EQ(form.Timer1->interval(), 20000);
  }
}

// The window is for the devices selected in the list: it names them, opens on the model their CPE
// informed with, and says so when there is nothing to send.
TEST_F(InventoryForms, DataModelOpensOnTheDevicesOwnModelAndNamesThem) {
  const std::string tr098 = AddKnownDevice(*hub, context, "00AABB", "OWNM-098", "Hall gateway");
  const std::string tr181 = AddKnownDevice(*hub, context, "00AABB", "OWNM-181", "Roof gateway");
  const std::string fresh = AddKnownDevice(*hub, context, "00AABB", "OWNM-NEW", "Spare gateway");
  hub->db().exec("UPDATE t_device SET DATAMODELROOT = 'InternetGatewayDevice.' WHERE SERIALNUMBER = 'OWNM-098'");
  hub->db().exec("UPDATE t_device SET DATAMODELROOT = 'Device.' WHERE SERIALNUMBER = 'OWNM-181'");
  struct Case {
    std::vector<std::string> selected;
    const char* model;
    std::string caption;
    const char* topNode;
  } cases[] = {
      {{tr181}, "TR-181", LoadLangFormat(42432, "%s", "Roof gateway (00AABB-OWNM-181)"), "Device."},
      {{tr098, tr181}, "TR-098", LoadLangFormat(42433, "%s%d", "Hall gateway (00AABB-OWNM-098)", 1),
       "InternetGatewayDevice."},
      {{fresh}, "TR-098", LoadLangFormat(42432, "%s", "Spare gateway (00AABB-OWNM-NEW)"), "InternetGatewayDevice."},
      {{}, "TR-098", LoadLangString(42434), "InternetGatewayDevice."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.caption);
    context.listSelection = c.selected;
    TDataModelForm form(nullptr, &context);
    EXPECT_EQ(form.cbChoice->currentText().toStdString(), c.model);
    EXPECT_EQ(form.windowTitle().toStdString(), c.caption);
    ASSERT_GT(form.tvNode->topLevelItemCount(), 0);
    EXPECT_EQ(form.tvNode->topLevelItem(0)->text(0).toStdString(), c.topNode);
  }
}

TEST_F(InventoryForms, DataModelSaysWhyNothingIsSent) {
  const std::string key = AddKnownDevice(*hub, context, "00AABB", "NONE-001");
  const std::string id = std::to_string(context.devices[key].id);
  struct Case {
    const char* name;
    std::vector<std::string> selected;
    const char* node;  // empty: none chosen
    const char* rpc;   // empty: none chosen
    unsigned box;
  } cases[] = {
      {"no device", {}, "InternetGatewayDevice.Time.NTPServer1", "GetParameterValues", 42435},
      {"the device left the list", {"00AABB-GONE-001"}, "InternetGatewayDevice.Time.NTPServer1", "GetParameterValues",
       42435},
      {"a node with no operation", {key}, "InternetGatewayDevice.Time.", "", 42436},
      {"no operation chosen", {key}, "InternetGatewayDevice.Time.NTPServer1", "", 42420},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    context.listSelection = c.selected;
    Boxes boxes;
    TDataModelForm form(nullptr, &context);
    form.cbChoice->setCurrentText("TR-098");
    ASSERT_NE(selectNode(form, c.node), nullptr);
    if (*c.rpc) form.cbOperator->setCurrentText(c.rpc);
    form.btnOk->click();
    EXPECT_EQ(boxes.texts, std::vector<std::string>{LoadLangString(c.box)});
    EXPECT_TRUE(form.pending.empty());
  }
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM t_rpc_operator WHERE DEVICEID=" + id), "0");
}

// The value typed before the operation is chosen is the value sent; one typed for another node is not.
TEST_F(InventoryForms, DataModelKeepsAValueTypedBeforeTheOperation) {
  const std::string key = AddKnownDevice(*hub, context, "00AABB", "KEEP-001");
  context.listSelection = {key};
  Boxes boxes;
  TDataModelForm form(nullptr, &context);
  form.cbChoice->setCurrentText("TR-098");
  ASSERT_NE(selectNode(form, "InternetGatewayDevice.Time.NTPServer2"), nullptr);
  form.edtSetValue->setText("stale.example");
  ASSERT_NE(selectNode(form, "InternetGatewayDevice.Time.NTPServer1"), nullptr);
  EXPECT_EQ(form.edtSetValue->text(), "");
  form.edtSetValue->setText("ntp.example");
  form.cbOperator->setCurrentText("SetParameterValues");
  EXPECT_EQ(form.edtSetValue->text(), "ntp.example");
  EXPECT_TRUE(form.edtSetValue->isEnabled());
  form.btnOk->click();
  ASSERT_EQ(form.pending.size(), 1u) << boxes.last();
  EXPECT_EQ(scalar("SELECT PARAMETERLIST FROM t_rpc_operator WHERE ID=" + std::to_string(form.pending[0].id)),
            "InternetGatewayDevice.Time.\r\nSetParameterValues:NTPServer1:string:ntp.example;");
}

// Path, name and type are display fields out of the tab order, yet a click puts the cursor in them
// and OK sends what they then hold.
TEST_F(InventoryForms, DataModelSendsThePathNameAndTypeAsTheOperatorMendedThem) {
  const std::string key = AddKnownDevice(*hub, context, "00AABB", "MEND-001");
  context.listSelection = {key};
  Boxes boxes;
  TDataModelForm form(nullptr, &context);
  form.show();
  form.cbChoice->setCurrentText("TR-098");
  ASSERT_NE(selectNode(form, "InternetGatewayDevice.Time.NTPServer1"), nullptr);
  form.cbOperator->setCurrentText("SetParameterValues");
  // Qt gives a click the focus by the focus policy (a click not from the window system does not);
  // then the typed text key by key.
  auto clickAndType = [](QWidget* w, const QString& text) {
    if (!(w->focusPolicy() & Qt::ClickFocus) || (w->focusPolicy() & Qt::TabFocus)) return false;
    w->setFocus(Qt::MouseFocusReason);
    QWidget* focus = w->window()->focusWidget();
    if (focus != w) return false;
    QKeyEvent all(QEvent::KeyPress, Qt::Key_A, Qt::ControlModifier);
    QApplication::sendEvent(focus, &all);
    for (const QChar c : text) {
      QKeyEvent key(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
      QApplication::sendEvent(focus, &key);
    }
    return true;
  };
  ASSERT_TRUE(clickAndType(form.memPath, "InternetGatewayDevice.Time."));
  ASSERT_TRUE(clickAndType(form.edtName, "NTPServer3"));
  ASSERT_TRUE(clickAndType(form.edtStyle, "string"));
  form.edtSetValue->setText("ntp3.example");
  form.btnOk->click();
  ASSERT_EQ(form.pending.size(), 1u) << boxes.last();
  EXPECT_EQ(scalar("SELECT PARAMETERLIST FROM t_rpc_operator WHERE ID=" + std::to_string(form.pending[0].id)),
            "InternetGatewayDevice.Time.\r\nSetParameterValues:NTPServer3:string:ntp3.example;");
}

// A value outside the limits the form shows beside it is refused with the rule and queues nothing;
// one inside them goes out. The template editor refuses with the same check.
TEST_F(InventoryForms, DataModelRefusesAValueOutsideTheRulesItShows) {
  const std::string key = AddKnownDevice(*hub, context, "00AABB", "RULE-001");
  context.listSelection = {key};
  const std::string channel = "InternetGatewayDevice.LANDevice.{i}.WLANConfiguration.{i}.Channel";
  struct Case {
    const char* value;
    std::string told;  // empty: queued
  } cases[] = {
      // The data model's 0-255 narrowed by the value rules' 0-13: the template forms' one rule.
      {"300", qarv::plugin::OutOfRangeText("Channel", false, 0, 13)},
      {"12x", qarv::plugin::OutOfRangeText("Channel", false, 0, 13)},
      {"14", qarv::plugin::OutOfRangeText("Channel", false, 0, 13)},
      {"13", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    Boxes boxes;
    TDataModelForm form(nullptr, &context);
    form.cbChoice->setCurrentText("TR-098");
    ASSERT_NE(selectNode(form, channel), nullptr);
    EXPECT_EQ(form.edtmaximumValue->text(), "13");
    form.cbOperator->setCurrentText("SetParameterValues");
    form.edtInstanceValue->setText("1.1");
    form.edtSetValue->setText(c.value);
    form.btnOk->click();
    EXPECT_EQ(boxes.last(), c.told);
    EXPECT_EQ(form.pending.size(), c.told.empty() ? 1u : 0u);
  }
}

// The inform interval has the device's range here too (the detail's and the endpoint's), not the
// data model's 1-4294967295: a value outside it would be replaced at the CPE's next session.
TEST_F(InventoryForms, DataModelGivesTheInformIntervalTheDevicesRange) {
  const std::string key = AddKnownDevice(*hub, context, "00AABB", "RANGE-001");
  context.listSelection = {key};
  Boxes boxes;
  TDataModelForm form(nullptr, &context);
  form.cbChoice->setCurrentText("TR-098");
  ASSERT_NE(selectNode(form, "InternetGatewayDevice.ManagementServer.PeriodicInformInterval"), nullptr);
  EXPECT_EQ(form.edtMinimumValue->text(), "90");
  EXPECT_EQ(form.edtmaximumValue->text(), "65535");
  form.cbOperator->setCurrentText("SetParameterValues");
  form.edtSetValue->setText("60");
  form.btnOk->click();
  EXPECT_EQ(boxes.last(), qarv::plugin::OutOfRangeText("PeriodicInformInterval", false, 90, 65535));
  EXPECT_TRUE(form.pending.empty());
}

// A Data Model operation the hub refuses for a right (the operator holds Reboot only) queues
// nothing; the form says so in a box and closes, since no operation of it can pass.
TEST_F(InventoryForms, DataModelRefusedForARightClosesAfterItsBox) {
  hub->addOperatorHolding("rebootonly.example", "Reboot-pass-31", {"DEV_REBOOT"});
  ASSERT_TRUE(LogInContext(*hub, context, "rebootonly.example", "Reboot-pass-31"));
  const std::string key = AddKnownDevice(*hub, context, "00AABB", "REFUSED-DM");
  context.listSelection = {key};
  Boxes boxes;
  TDataModelForm form(nullptr, &context);
  form.cbChoice->setCurrentText("TR-098");
  ASSERT_NE(selectNode(form, "InternetGatewayDevice.LANDevice.{i}.WLANConfiguration.{i}.Channel"), nullptr);
  form.cbOperator->setCurrentText("GetParameterValues");
  form.edtInstanceValue->setText("1.1");
  form.btnOk->click();
  EXPECT_EQ(boxes.texts, std::vector<std::string>{LoadLangString(8)});
  EXPECT_TRUE(form.pending.empty());
  EXPECT_EQ(form.ModalResult(), vcl::mrCancel);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM t_rpc_operator r JOIN t_device d ON d.ID = r.DEVICEID"
                   " WHERE d.SERIALNUMBER = 'REFUSED-DM'"),
            "0");
}

// The right taken away after the menu was built: the form's first look-up is refused, and it says
// so and closes as soon as it shows, before any operation is chosen.
TEST_F(InventoryForms, DataModelWhoseRightWasRemovedClosesAtOnce) {
  const std::string key = AddKnownDevice(*hub, context, "00AABB", "LOST-RIGHT");
  hub->addOperatorHolding("lostright.example", "Lost-pass-31", {"DEV_REBOOT"});
  ASSERT_TRUE(LogInContext(*hub, context, "lostright.example", "Lost-pass-31"));
  context.listSelection = {key};
  Boxes boxes;
  TDataModelForm form(nullptr, &context);
  form.show();
  ASSERT_TRUE(vcltest::processUntil([&] { return form.ModalResult() == vcl::mrCancel; }, 3000));
  EXPECT_EQ(boxes.texts, std::vector<std::string>{LoadLangString(8)});
}

// A result is shown as the module reports it: the CPE's fault code and text, and a failure that
// brought no text is never shown as a success.
TEST_F(InventoryForms, DataModelShowsFailuresAsFailures) {
  struct Case {
    int status;
    const char* text;
    const char* shown;
  } cases[] = {
      {kRpcOperationDone, "", "Operation success!"},
      {kRpcOperationDone, "Success!", "Success!"},
      {kRpcOperationFailed, "", "Operation fail!"},
      {kRpcOperationFailed, "Fault 9005: Invalid parameter name", "Fault 9005: Invalid parameter name"},
  };
  for (const Case& c : cases) {
    TDataModelForm form(nullptr, &context);
    RpcOperatorData result;
    result.id = 999999;  // no operation of this form
    result.method = "GetParameterValues";
    result.status = c.status;
    result.resultText = c.text;
    form.ShowRpcResult(result);
    EXPECT_EQ(form.memResult->toPlainText().split('\n').value(0).toStdString(), c.shown) << c.status << " " << c.text;
  }
}

// In Chinese the form's own words and the module's "Success!" are Chinese; a CPE's fault stays as
// it came.
TEST_F(InventoryForms, DataModelShowsItsResultWordsInTheLanguageInForce) {
  setenv("QARV_LANGUAGE_DIR", (qarv::test::root() + "/language").c_str(), 1);
  ASSERT_EQ(LoadLangLibrary(2052), 0);
  SetLanguageId(2052);
  struct Case {
    int status;
    const char* text;
    std::string shown;
  } cases[] = {
      {kRpcOperationDone, "", LoadLangString(42438)},
      {kRpcOperationDone, "Success!", LoadLangString(42440)},
      {kRpcOperationFailed, "", LoadLangString(42439)},
      {kRpcOperationFailed, "Fault 9005: Invalid parameter name", "Fault 9005: Invalid parameter name"},
  };
  for (const Case& c : cases) {
    TDataModelForm form(nullptr, &context);
    RpcOperatorData result;
    result.id = 999999;  // no operation of this form
    result.status = c.status;
    result.resultText = c.text;
    form.ShowRpcResult(result);
    const std::string shown = form.memResult->toPlainText().split('\n').value(0).toStdString();
    EXPECT_EQ(shown, c.shown) << c.status << " " << c.text;
    EXPECT_EQ(QString::fromStdString(shown).contains("Operation"), false) << shown;
  }
  FreeLangLibrary();
  SetLanguageId(1033);
}

TEST_F(InventoryForms, DataModelDeletesOnlyItsOwnOperationsAtTheModule) {
  const std::string key = AddKnownDevice(*hub, context, "00AABB", "OWN-0001");
  context.listSelection = {key};
  RpcOperatorData foreign;
  foreign.deviceId = context.devices[key].id;
  foreign.method = "Reboot";
  ASSERT_EQ(addRpcOperatorRquest(kHubHost, hub->port(), kCleo, &foreign), 1);
  TDataModelForm form(nullptr, &context);
  form.cbChoice->setCurrentText("TR-098");
  ASSERT_NE(selectNode(form, "InternetGatewayDevice.Time.NTPServer1"), nullptr);
  form.cbOperator->setCurrentText("GetParameterValues");
  form.btnOk->click();
  ASSERT_EQ(form.pending.size(), 1u);
  RpcOperatorData own = form.pending[0];
  const auto rows = [&](int id) { return scalar("SELECT COUNT(*) FROM t_rpc_operator WHERE ID=" + std::to_string(id)); };

  // Word that its CPE could not be woken is no result: shown with the device and why, and the
  // operation stays the form's, waiting at the module for the CPE's session.
  RpcOperatorData word = own;
  word.status = kRpcOperationNotWoken;
  word.resultText = "HTTP 503";
  form.ShowRpcResult(word);
  EXPECT_TRUE(form.memResult->toPlainText().contains(
      "Device GW-1000 (00AABB-OWN-0001) could not be woken (HTTP 503); the operation waits for its next session."))
      << form.memResult->toPlainText().toStdString();
  EXPECT_EQ(form.pending.size(), 1u);
  EXPECT_EQ(rows(own.id), "1");

  RpcOperatorData result = foreign;
  result.resultText = "Success!";
  form.ShowRpcResult(result);
  EXPECT_TRUE(form.memResult->toPlainText().contains("Success!"));
  EXPECT_EQ(rows(foreign.id), "1") << "another form's operation stays at the module";
  EXPECT_EQ(form.pending.size(), 1u);
  own.resultText = "";
  form.ShowRpcResult(own);
  form.ShowRpcResult(own);
  EXPECT_EQ(form.memResult->toPlainText().count("Operation success!"), 2) << "both results are shown";
  EXPECT_TRUE(form.pending.empty());
  EXPECT_EQ(rows(own.id), "0");
}

// A result pushed while the reply with its id is still on the way is the form's own: shown once,
// deleted at the module, and never reported failed later.
TEST_F(InventoryForms, DataModelTakesAResultPushedBeforeItsReply) {
  const std::string key = AddKnownDevice(*hub, context, "0A0B0C", "EARLY-0001");
  context.listSelection = {key};
  RpcOperatorData probe;
  probe.deviceId = context.devices[key].id;
  probe.method = "Reboot";
  ASSERT_EQ(addRpcOperatorRquest(kHubHost, hub->port(), kCleo, &probe), 1);
  ASSERT_EQ(deleteRpcOperatorRequest(kHubHost, hub->port(), kCleo, probe.id), 1);
  TDataModelForm form(nullptr, &context);
  form.cbChoice->setCurrentText("TR-098");
  ASSERT_NE(selectNode(form, "InternetGatewayDevice.Time.NTPServer1"), nullptr);
  form.cbOperator->setCurrentText("GetParameterValues");
  RpcOperatorData early;
  early.id = probe.id + 1;  // the id the module gives next
  early.deviceId = probe.deviceId;
  early.method = "GetParameterValues";
  // Runs while the form waits for AddRpcOperator's reply, as a hand-over of the push would.
  QTimer::singleShot(0, &form, [&] { form.ShowRpcResult(early); });
  form.btnOk->click();
  EXPECT_TRUE(form.pending.empty());
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM t_rpc_operator WHERE ID=" + std::to_string(early.id)), "0");
  form.Timer1Timer();
  EXPECT_EQ(form.memResult->toPlainText().count("Operation success!"), 1);
  EXPECT_FALSE(form.memResult->toPlainText().contains("Operation fail!"));
}

// Pushes that arrive while the detail's Modify is out stay; the edited fields are stored.
TEST_F(InventoryForms, DetailModifyKeepsWhatPushesDeliveredMeanwhile) {
  const std::string key = AddKnownDevice(*hub, context, "0A0B0C", "PUSHED-0001", "Before");
  context.devices[key].ipAddress = "192.0.2.1";
  context.devices[key].status = 0;
  context.listSelection = {key};
  TModifyDeviceDetailForm form(nullptr, &context);
  form.edtDeviceName->setText("After");
  form.edtInformInterval->setText("600");
  form.edtPollInterval->setText("300");
  QTimer::singleShot(0, &form, [&] {
    DeviceData& held = context.devices[key];
    held.ipAddress = "192.0.2.99";
    held.status = 1;
    held.softwareVersion = "2.0.1";
  });
  Boxes boxes;
  form.btnModify->click();
  ASSERT_TRUE(boxes.shown(40131)) << boxes.last();
  const DeviceData& held = context.devices.at(key);
  EXPECT_EQ(held.deviceName, "After");
  EXPECT_EQ(held.informInterval, 600);
  EXPECT_EQ(held.ipAddress, "192.0.2.99");
  EXPECT_EQ(held.status, 1);
  EXPECT_EQ(held.softwareVersion, "2.0.1");
}

// Cleo opened a device's detail; admin opened it too and saved its remarks. Cleo's save from the form
// she opened before is refused naming admin and when, and admin's remarks and intervals stay; her
// form stays open.
TEST_F(InventoryForms, DetailSaveFromBeforeAnotherOperatorsSaveIsRefusedNamingWhoAndWhen) {
  const std::string key = AddKnownDevice(*hub, context, "0A0B0C", "TWO-0001", "Shared");
  context.listSelection = {key};
  TModifyDeviceDetailForm stale(nullptr, &context);
  {
    StandaloneContext admin;
    ASSERT_TRUE(LogInContext(*hub, admin, "admin", hub->adminPassword()));
    admin.devices[key] = context.devices[key];
    admin.listSelection = {key};
    TModifyDeviceDetailForm first(nullptr, &admin);
    first.memoRemarks->setPlainText("The device was changed.");
    Boxes boxes;
    first.btnModify->click();
    ASSERT_TRUE(boxes.shown(40131)) << boxes.last();
  }
  ASSERT_TRUE(LogInContext(*hub, context, kCleo, kCleoPass));
  const std::string where = " FROM t_device WHERE SERIALNUMBER = 'TWO-0001'";
  const std::string afterAdmin = scalar("SELECT CONCAT_WS('|', INFORMINTERVAL, REMARKS, MODIFIER)" + where);
  EXPECT_EQ(afterAdmin, "1800|The device was changed.|admin");
  stale.edtInformInterval->setText("600");
  stale.memoRemarks->setPlainText("cleo's remark");
  Boxes boxes;
  stale.btnModify->click();
  const int when = std::stoi(scalar("SELECT MODIFYTIME" + where));
  EXPECT_EQ(boxes.last(), qarv::plugin::ChangedMeanwhileText({"admin", when}));
  EXPECT_FALSE(boxes.shown(40131));
  EXPECT_NE(stale.ModalResult(), vcl::mrOk);
  EXPECT_EQ(scalar("SELECT CONCAT_WS('|', INFORMINTERVAL, REMARKS, MODIFIER)" + where), afterAdmin);
  EXPECT_EQ(context.devices[key].remarks, "") << "the held record is not made what was refused";
}

// Twenty-character serials that differ only at their end, and a long name, show whole (as wide as
// the rows hold them and on hover); the list says that a new pick replaces it.
TEST_F(InventoryForms, DiagnoseShowsLongSerialsAndNamesWhole) {
  std::vector<DeviceData> picked;
  for (const char* serial : {"SN00000000000000LW01", "SN00000000000000LW02"})
    picked.push_back(context.devices[AddKnownDevice(*hub, context, "00AABB", serial,
                                                    "Gateway on the third floor of the south wing, room 301")]);
  TDeviceDiagnoseForm form(nullptr, &context);
  form.resize(760, 520);
  form.show();
  QApplication::processEvents();
  EXPECT_EQ(form.lblReplaces->text().toStdString(), LoadLangString(46038));
  EXPECT_TRUE(form.lblReplaces->isVisible());
  form.TakePickedDevices(picked, {1, 1});
  const QFontMetrics metrics(form.lvDeviceList->font());
  for (int column : {0, 2}) {
    SCOPED_TRACE(column);
    const QTreeWidgetItem* row = form.lvDeviceList->topLevelItem(1);
    EXPECT_GE(form.lvDeviceList->columnWidth(column), metrics.horizontalAdvance(row->text(column)))
        << "the whole text fits";
    EXPECT_NE(row->toolTip(column).indexOf(row->text(column).toHtmlEscaped()), -1);
  }
  // A pick of short ones narrows the columns back to the form's widths.
  std::vector<DeviceData> shortOnes{context.devices[AddKnownDevice(*hub, context, "00AABB", "S1", "a")]};
  form.TakePickedDevices(shortOnes, {1});
  EXPECT_EQ(form.lvDeviceList->columnWidth(0), 150);
  EXPECT_EQ(form.lvDeviceList->columnWidth(2), 150);
}

TEST_F(InventoryForms, DiagnoseEditsTheInterfaceInPlaceAndStartsTheRowsDevices) {
  std::vector<DeviceData> picked;
  for (const char* serial : {"DIAG-01", "DIAG-02", "DIAG-03"})
    picked.push_back(context.devices[AddKnownDevice(*hub, context, "00AABB", serial)]);
  TDeviceDiagnoseForm form(nullptr, &context);
  form.resize(760, 520);
  form.show();
  QApplication::processEvents();
  form.TakePickedDevices(picked, {1, 1, 1});
  form.cellEditor.Init(form.lvDeviceList, &form);
  form.cellEditor.AddEditor(form.combInterface, 4);
  auto cellCentre = [&](int row, int column) {
    QRect r = form.lvDeviceList->visualItemRect(form.lvDeviceList->topLevelItem(row));
    const int x = form.lvDeviceList->header()->sectionViewportPosition(column) +
                  form.lvDeviceList->header()->sectionSize(column) / 2;
    return QPoint(x, r.center().y());
  };
  struct Case {
    QPoint at;
    bool editor;
  } cases[] = {
      {cellCentre(1, 4), true},
      {cellCentre(1, 0), false},  // a column without an editor
      {QPoint(form.lvDeviceList->header()->length() + 5, cellCentre(1, 0).y()), false},  // right of the last column
      {QPoint(cellCentre(0, 4).x(), cellCentre(2, 4).y() + 200), false},                  // below the last row
  };
  for (const auto& c : cases) {
    form.combInterface->hide();
    form.lvDeviceListClick(c.at);
    EXPECT_EQ(form.combInterface->isVisible(), c.editor) << c.at.x() << "," << c.at.y();
  }
  form.lvDeviceListClick(cellCentre(1, 4));
  form.combInterface->setCurrentText("LAN interface");
  form.combInterfaceExit();
  EXPECT_FALSE(form.combInterface->isVisible());
  EXPECT_EQ(form.lvDeviceList->topLevelItem(1)->text(4).toStdString(), "LAN interface");

  // Without the first row, the tests carry the devices of the other two with their interfaces.
  form.lvDeviceList->setCurrentItem(form.lvDeviceList->topLevelItem(0));
  form.btnRemoveDevice->click();
  bool opened = false;
  form.openResultForm = [&] { opened = true; };
  form.edtHost->setText("192.0.2.30");
  form.edtTimes->setText("0");
  form.bbtnOk->click();
  ASSERT_TRUE(opened);
  ASSERT_EQ(form.tests.size(), 2u);
  EXPECT_EQ(form.tests[0].deviceId, picked[1].id);
  EXPECT_EQ(form.tests[1].deviceId, picked[2].id);
  EXPECT_EQ(scalar("SELECT CONCAT(INTERFACENAME, '/', REPETITIONS) FROM t_device_diagnose WHERE ID=" +
                   std::to_string(form.tests[0].id)),
            "LAN interface/0")
      << "sent as typed";

  // Closing the result form before any result stops every test once.
  _DeviceDiagnoseForm = &form;
  {
    TIPPingResultForm results(&form, &context);
    results.show();
    EXPECT_FALSE(results.pbWaiting->isHidden()) << "two results are awaited";
    EXPECT_FALSE(results.lblWaiting->isHidden());
    results.Timer1Timer();  // what 30 s without a result bring
    EXPECT_TRUE(results.pbWaiting->isHidden());
    // Not a bare "timeout": what did not come within how long.
    EXPECT_TRUE(results.memResult->toPlainText().contains("did not report the result within 30 s"));
    // Both tests ping the same host: each time-out block names its own device.
    const QStringList lines = results.memResult->toPlainText().split('\n');
    ASSERT_GE(lines.size(), 6);
    EXPECT_EQ(lines[0].toStdString(), "Device: GW-1000 (00AABB-DIAG-02)");
    EXPECT_EQ(lines[1].toStdString(), "Ping statistics for 192.0.2.30 with 32 bytes of data:");
    EXPECT_EQ(lines[2].toStdString(), "The device did not report the result within 30 s.");
    EXPECT_EQ(results.memResult->toPlainText().count("Device: GW-1000 (00AABB-DIAG-03)"), 1);
    results.close();
  }
  EXPECT_TRUE(form.tests.empty());
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM t_device_diagnose WHERE DEVICEID IN (" + std::to_string(picked[1].id) +
                   "," + std::to_string(picked[2].id) + ")"),
            "0");
}

// The ping result's lines are the language's: none of them stays English in Chinese.
TEST_F(InventoryForms, ThePingResultIsWrittenInTheLanguageInForce) {
  setenv("QARV_LANGUAGE_DIR", (qarv::test::root() + "/language").c_str(), 1);
  ASSERT_EQ(LoadLangLibrary(2052), 0);
  SetLanguageId(2052);
  TDeviceDiagnoseForm diagnose(nullptr, &context);
  _DeviceDiagnoseForm = &diagnose;
  DeviceDiagnoseData t;
  t.host = "192.0.2.44";
  t.dataBlockSize = 32;
  t.numberOfRepetitions = 3;
  t.successCount = 2;
  t.failureCount = 1;
  diagnose.tests = {t};
  {
    TIPPingResultForm result(nullptr, nullptr);
    result.ShowPingResult(t);
    result.Timer1Timer();
    const QString text = result.memResult->toPlainText();
    for (const char* english : {"Ping statistics", "Packet Sent", "Approximate", "Minimum=", "timeout", "did not report"})
      EXPECT_FALSE(text.contains(english)) << english << " in " << text.toStdString();
    EXPECT_TRUE(text.contains(QString::fromStdString(LoadLangFormat(44105, "%s%d", "192.0.2.44", 32))));
    EXPECT_TRUE(text.contains(QString::fromStdString(LoadLangFormat(44106, "%d%d%d%d", 3, 2, 1, 33))));
    // Not a bare "timeout": the device did not report the result within the form's 30 s.
    EXPECT_TRUE(text.contains(QString::fromStdString(LoadLangFormat(44190, "%d", 30)))) << text.toStdString();
    result.Timer1->stop();
  }
  diagnose.tests.clear();
  _DeviceDiagnoseForm = nullptr;
  FreeLangLibrary();
  SetLanguageId(1033);
}

// In Chinese the Interface cells and their choices are Chinese; the endpoint still gets the
// interface by the name it matches.
TEST_F(InventoryForms, DiagnoseShowsTheInterfaceInTheLanguageAndSendsItsName) {
  setenv("QARV_LANGUAGE_DIR", (qarv::test::root() + "/language").c_str(), 1);
  ASSERT_EQ(LoadLangLibrary(2052), 0);
  SetLanguageId(2052);
  std::vector<DeviceData> picked;
  for (const char* serial : {"DIAG-ZH-1", "DIAG-ZH-2"})
    picked.push_back(context.devices[AddKnownDevice(*hub, context, "00AABB", serial)]);
  {
    TDeviceDiagnoseForm form(nullptr, &context);
    form.TakePickedDevices(picked, {1, 1});
    const QString wan = QString::fromStdString(LoadLangString(44023));
    const QString lan = QString::fromStdString(LoadLangString(44024));
    EXPECT_NE(wan, "WAN interface");
    EXPECT_EQ(form.lvDeviceList->topLevelItem(0)->text(4), wan);
    ASSERT_EQ(form.combInterface->count(), 2);
    EXPECT_EQ(form.combInterface->itemText(0), wan);
    EXPECT_EQ(form.combInterface->itemText(1), lan);
    form.lvDeviceList->topLevelItem(1)->setText(4, form.combInterface->itemText(1));  // what the cell editor writes
    form.edtHost->setText("192.0.2.32");
    form.openResultForm = [] {};
    {
      // A time-out that is no number is refused in the language, not by a conversion error in English.
      Boxes boxes;
      form.edtTimeout->setText("5s");
      form.bbtnOk->click();
      EXPECT_EQ(boxes.last(), LoadLangFormat(38037, "%s", "5s"));
      EXPECT_TRUE(form.tests.empty());
      form.edtTimeout->setText("5000");
    }
    form.bbtnOk->click();
    ASSERT_EQ(form.tests.size(), 2u);
    for (size_t i = 0; i < 2; ++i)
      EXPECT_EQ(scalar("SELECT INTERFACENAME FROM t_device_diagnose WHERE ID=" + std::to_string(form.tests[i].id)),
                i == 0 ? "WAN interface" : "LAN interface");
    form.tests.clear();
  }
  FreeLangLibrary();
  SetLanguageId(1033);
}

TEST_F(InventoryForms, DiagnoseTakesADataBlockOfOneTo65535Bytes) {
  std::vector<DeviceData> picked{context.devices[AddKnownDevice(*hub, context, "00AABB", "DIAG-SIZE")]};
  TDeviceDiagnoseForm form(nullptr, &context);
  form.TakePickedDevices(picked, {1});
  form.edtHost->setText("192.0.2.31");
  bool opened = false;
  form.openResultForm = [&] { opened = true; };
  struct Case {
    const char* size;
    bool started;
  } cases[] = {{"0", false}, {"-1", false}, {"65536", false}, {"1", true}, {"65535", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    Boxes boxes;
    opened = false;
    form.edtDataPacket->setText(c.size);
    form.bbtnOk->click();
    EXPECT_EQ(opened, c.started);
    EXPECT_EQ(boxes.shown(63301), !c.started) << boxes.last();
    if (c.started) {
      ASSERT_EQ(form.tests.size(), 1u);
      EXPECT_EQ(scalar("SELECT BLOCKSIZE FROM t_device_diagnose WHERE ID=" + std::to_string(form.tests[0].id)), c.size);
    }
  }
}

TEST_F(InventoryForms, DataModelOffersTheRpcsOfTheNode) {
  TDataModelForm form(nullptr, &context);
  form.cbChoice->setCurrentText("TR-098");
  struct Case {
    std::string path;
    std::vector<std::string> rpcs;
  } cases[] = {
      {"InternetGatewayDevice.", {}},
      {"InternetGatewayDevice.LANDevice.{i}.", {}},  // a read-only table
      {"InternetGatewayDevice.LANDevice.{i}.WLANConfiguration.{i}.", {"AddObject", "DeleteObject"}},
      {"InternetGatewayDevice.DeviceInfo.SerialNumber", {"GetParameterValues"}},
      {"InternetGatewayDevice.Time.NTPServer1", {"GetParameterValues", "SetParameterValues"}},
  };
  for (const auto& c : cases) {
    ASSERT_NE(selectNode(form, c.path), nullptr) << c.path;
    std::vector<std::string> got;
    for (int i = 0; i < form.cbOperator->count(); ++i) got.push_back(form.cbOperator->itemText(i).toStdString());
    EXPECT_EQ(got, c.rpcs) << c.path;
  }
  selectNode(form, "InternetGatewayDevice.LANDevice.{i}.WLANConfiguration.{i}.");
  form.cbOperator->setCurrentText("AddObject");
  EXPECT_EQ(form.memPath->toPlainText().toStdString(), "InternetGatewayDevice.LANDevice.{i}.WLANConfiguration.");
  EXPECT_EQ(TDataModelForm::FillInstances(form.memPath->toPlainText().toStdString(), "2", true),
            "InternetGatewayDevice.LANDevice.2.WLANConfiguration.");
}

TEST_F(InventoryForms, InteractionRecordsPageLocallyAndRefuseTwoMonths) {
  const int device = hub->addDeviceRow("00AABB", "IR-0001", "Records gateway");
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  local.tm_hour = 12;
  local.tm_min = 0;
  local.tm_sec = 0;
  const long long noon = std::mktime(&local);
  std::string sql = "INSERT INTO t_interaction_notes (DEVICEID, OPERTYPE, OPERTIME) VALUES ";
  for (int i = 0; i < 122; ++i)
    sql += std::string(i ? "," : "") + "(" + std::to_string(device) + ", " + std::to_string(i % 8) + ", " +
           std::to_string(noon + i) + ")";
  hub->db().exec(sql);
  Boxes boxes;
  TQueryInteractionRecordForm form(nullptr, &context);
  EXPECT_TRUE(boxes.texts.empty()) << boxes.last();
  EXPECT_EQ(form.total, 122);
  form.btnEnd->click();
  EXPECT_EQ(form.lblListPrompt->text().toStdString(),
            LoadLangFormat(43012, "%d%d%d%d%d", 122, 101, 122, 3, 3));
  EXPECT_EQ(form.lvInteractionRecordData(0, 0).toStdString(), "101");
  EXPECT_EQ(form.lvInteractionRecordData(3, 5).toStdString(), "") << "operation type 7 has no text";
  EXPECT_FALSE(form.btnNext->isEnabled());

  form.dtpStartDate->setDate(QDate(2014, 3, 31));
  form.dtpStartTime->setTime(QTime(23, 0, 0));
  form.dtpEndDate->setDate(QDate(2014, 4, 1));
  form.dtpEndTime->setTime(QTime(1, 0, 0));
  form.btnQuery->click();
  EXPECT_TRUE(boxes.shown(43104));
  EXPECT_EQ(form.total, 0);
  EXPECT_FALSE(form.btnHome->isEnabled() || form.btnEnd->isEnabled());

  // A name typed after the last query and left: Reset brings back that query's conditions.
  form.edtDeviceName->setText("Records gateway");
  form.ControlExit();
  form.edtDeviceName->setText("Another name");
  form.btnReset->click();
  EXPECT_EQ(form.edtDeviceName->text().toStdString(), "");
  EXPECT_EQ(form.dtpStartDate->date(), QDate::currentDate());
  EXPECT_EQ(form.dtpStartTime->time(), QTime(0, 0, 0));

  // A range of one second, and a query by name: the records of that device, all of them.
  form.edtDeviceName->setText("Records gateway");
  form.btnQuery->click();
  EXPECT_EQ(form.total, 122) << boxes.last();
  EXPECT_EQ(boxes.last(), LoadLangFormat(43020, "%d", 122));
  form.dtpStartTime->setTime(QTime(12, 0, 5));
  form.dtpEndTime->setTime(QTime(12, 0, 5));
  form.btnQuery->click();
  EXPECT_EQ(form.total, 1);
}

// A query while the server is stopped keeps the records the form showed and says why in one box.
TEST_F(InventoryForms, AnInteractionQueryTheServerCannotAnswerKeepsTheRowsAndSaysWhy) {
  const int device = hub->addDeviceRow("00AABB", "IR-0002", "Kept gateway");
  const long long now = std::time(nullptr);
  hub->db().exec("INSERT INTO t_interaction_notes (DEVICEID, OPERTYPE, OPERTIME) VALUES (" + std::to_string(device) +
                 ", 1, " + std::to_string(now) + "), (" + std::to_string(device) + ", 2, " + std::to_string(now) + ")");
  TQueryInteractionRecordForm form(nullptr, &context);
  ASSERT_EQ(form.total, 2);
  const std::string firstRow = form.lvInteractionRecordData(0, 0).toStdString();
  const int hubPort = context.hubPort;
  qarv::test::ClosedTcpPort stopped;
  context.hubPort = stopped.port();
  Boxes boxes;
  form.edtDeviceName->setText("Kept gateway");
  form.btnQuery->click();
  context.hubPort = hubPort;
  EXPECT_EQ(boxes.texts, std::vector<std::string>{LoadLangString(63560)});
  EXPECT_EQ(form.total, 2);
  EXPECT_EQ(form.lvInteractionRecordData(0, 0).toStdString(), firstRow);
}

}  // namespace
}  // namespace inventory_test

namespace inventory_test {
namespace {

// F1 in each inventory form opens its page of the book of the client's language.
TEST_F(InventoryForms, F1OpensEachFormsHelpPage) {
  LoadHelpIndex(context.helpIndex, ClientHelpIndexFile(1033));
  ASSERT_FALSE(context.helpIndex.empty());
  TDeviceTypeForm typeList(nullptr, &context);
  DeviceTypeParam typeParam{&typeList, "", 0};
  struct Case {
    const char* topic;
    std::function<QWidget*()> make;
  } cases[] = {
      {"device_add.html", [&] { return new TAddDeviceForm(nullptr, &context); }},
      {"device_types.html", [&] { return new TDeviceTypeForm(nullptr, &context); }},
      {"device_type_add.html", [&] { return new TAddDeviceTypeForm(nullptr, &context); }},
      {"device_type_modify.html", [&] { return new TModifyDeviceTypeForm(nullptr, &typeParam); }},
      {"interaction_records.html", [&] { return new TQueryInteractionRecordForm(nullptr, &context); }},
      {"data_model.html", [&] { return new TDataModelForm(nullptr, &context); }},
      {"diagnostics.html", [&] { return new TDeviceDiagnoseForm(nullptr, &context); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.topic);
    Boxes boxes;
    std::unique_ptr<QWidget> form(c.make());
    form->show();
    QKeyEvent f1(QEvent::KeyPress, Qt::Key_F1, Qt::NoModifier);
    QApplication::sendEvent(form.get(), &f1);
    EXPECT_EQ(ShownHelpPage(), "../help/client_help_enu/" + std::string(c.topic));
    EXPECT_TRUE(form->windowFlags() & Qt::WindowContextHelpButtonHint);
  }
}

}  // namespace
}  // namespace inventory_test
