// The inventory forms against the real hub and modules, driven through their controls with the
// context of a real login: what the operator is told, what reaches the module's tables and what
// the client's device map holds afterwards.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QHeaderView>
#include <QMouseEvent>
#include <QTreeWidgetItem>
#include <ctime>
#include <memory>

#include "client/common/langtext.h"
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
#include "plugins/inventory/tests/form_session.h"
#include "plugins/inventory/rpc_requests.h"
#include "plugins/inventory/type_requests.h"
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
  }
  static void TearDownTestSuite() {
    delete hub;
    hub = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(LogInContext(*hub, context, kCleo, kCleoPass)); }

  std::string scalar(const std::string& sql) { return hub->db().scalar(sql); }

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
    DeviceGroupParam param;
    param.context = &context;
    param.group.parentId = -2;
    param.group.level = 1;
    TAddDeviceGroupForm form(nullptr, &param);
    form.edtGroupName->setText(" A ");
    form.bbtnOk->click();
    EXPECT_TRUE(boxes.shown(41011));
    EXPECT_EQ(param.accepted, 0);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM t_device_group"), before) << "nothing sent";
  }
  Boxes boxes;
  DeviceGroupParam param;
  param.context = &context;
  param.group.parentId = -2;
  param.group.level = 1;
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

  struct Case {
    const char* inform;
    const char* poll;
    unsigned box;
  } cases[] = {{"65536", "300", 31207}, {"89", "300", 31207}, {"90", "29", 31307}, {"90", "30", 40131}};
  for (const auto& c : cases) {
    Boxes boxes;
    form.edtInformInterval->setText(c.inform);
    form.edtPollInterval->setText(c.poll);
    form.btnModify->click();
    EXPECT_TRUE(boxes.shown(c.box)) << c.inform << "/" << c.poll << ": " << boxes.last();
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
    EXPECT_TRUE(results.memResult->toPlainText().contains("timeout"));
    results.close();
  }
  EXPECT_TRUE(form.tests.empty());
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM t_device_diagnose WHERE DEVICEID IN (" + std::to_string(picked[1].id) +
                   "," + std::to_string(picked[2].id) + ")"),
            "0");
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

}  // namespace
}  // namespace inventory_test
