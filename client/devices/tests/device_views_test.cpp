// The device views in the real main window, offscreen, driven through its controls: paging, the
// group tree, the quick search and its history; and, against the real hub and its modules, the
// batch operations, reboot, and the .xlsx export and import (checked with openpyxl).
#include <gtest/gtest.h>

#include <QKeyEvent>

#include <QApplication>
#include <QTimer>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include "plugins/common/device_status_image.h"
#include "plugins/host/langtext.h"
#include "client/devices/Advancesearchfrm.h"
#include "client/devices/Deviceintervalfrm.h"
#include "client/devices/Grouplistfrm.h"
#include "client/devices/Processfrm.h"
#include "client/devices/device_cache.h"
#include "client/devices/device_search.h"
#include "client/devices/device_sheet.h"
#include "client/shell/tests/clientfixture.h"
#include "client/shell/tests/relay.h"
#include "platform/excel/excel.h"
#include "platform/toolbelt/profile.h"
#include "platform/vcl/tests/qtapp.h"
#include "plugins/common/tests/scripted_hub.h"
#include "tests/support/testenv.h"

using namespace clienttest;

namespace {

std::string text(unsigned id) { return LoadLangString(id); }

DeviceData device(int id, const std::string& oui, const std::string& serial, int groupId = -1) {
  DeviceData d;
  d.id = id;
  d.oui = oui;
  d.serialNumber = serial;
  d.deviceName = "Unit " + serial;
  d.manufacturer = "Example Networks";
  d.productClass = "GW-1000";
  d.groupId = groupId;
  return d;
}

void putDevices(TMainForm& w, const std::vector<DeviceData>& devices) {
  std::lock_guard lock(w.DevicesLock());
  GDeviceDeque::instance()->clear();
  w.devices.clear();
  for (const DeviceData& d : devices) w.devices[MakeDeviceKey(d)] = d;
}

void selectRows(TMainForm& w, std::initializer_list<int> rows) {
  w.lvInformation->clearSelection();
  for (int r : rows)
    w.lvInformation->selectionModel()->select(w.listModel->index(r, 0),
                                              QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

using vcltest::whenShown;

std::string buttons(const TMainForm& w) {
  std::string s;
  for (QWidget* b : {w.btnHome, w.btnPrior, w.btnNext, w.btnEnd}) s += b->isEnabled() ? '1' : '0';
  return s;
}

class DeviceList : public ::testing::Test {
 protected:
  ClientFixture f;
};

TEST_F(DeviceList, PagesButtonsAndPageSizeFollowTheRows) {
  TMainForm& w = f.makeWindow();
  struct Case {
    int rows, page;
    const char* pageSize;
    const char* label;
    const char* buttons;
    int items;
  } cases[] = {
      {0, 1, "50", "1/1", "0000", 0},
      {51, 1, "50", "1/2", "0011", 50},
      {51, 2, "50", "2/2", "1100", 1},
      {120, 3, "500", "1/1", "0000", 120},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rows);
    w.cbEachPage->setCurrentText("50");
    std::vector<DeviceData> devices;
    for (int i = 0; i < c.rows; ++i) devices.push_back(device(i + 1, "00AABB", "SN" + std::to_string(1000 + i)));
    putDevices(w, devices);
    w.currentPage = c.page;
    w.views->reloadRows();
    w.cbEachPage->setCurrentText(c.pageSize);
    EXPECT_EQ(w.lblPageValue->text().toStdString(), c.label);
    EXPECT_EQ(w.lblTotalValue->text().toInt(), c.rows);
    EXPECT_EQ(buttons(w), c.buttons);
    EXPECT_EQ(w.listModel->itemCount(), c.items);
  }
}

// Ctrl+A in the list selects every row of the page: the list takes the key before the menu's
// shortcut does (CPE Authenticated Users stays Ctrl+A elsewhere in the window).
TEST_F(DeviceList, CtrlAInTheListSelectsEveryRow) {
  TMainForm& w = f.makeWindow();
  std::vector<DeviceData> devices;
  for (int i = 0; i < 5; ++i) devices.push_back(device(i + 1, "00AABB", "SN" + std::to_string(2000 + i)));
  putDevices(w, devices);
  w.views->reloadRows();
  ASSERT_EQ(w.listModel->itemCount(), 5);
  QKeyEvent override(QEvent::ShortcutOverride, Qt::Key_A, Qt::ControlModifier);
  override.ignore();
  QApplication::sendEvent(w.lvInformation, &override);
  EXPECT_TRUE(override.isAccepted()) << "the list keeps Ctrl+A from the window's shortcuts";
  QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::ControlModifier);
  QApplication::sendEvent(w.lvInformation, &press);
  EXPECT_EQ(w.lvInformation->selectionModel()->selectedRows().size(), 5);
  QKeyEvent other(QEvent::ShortcutOverride, Qt::Key_D, Qt::ControlModifier);
  other.ignore();
  QApplication::sendEvent(w.lvInformation, &other);
  EXPECT_FALSE(other.isAccepted()) << "other shortcuts stay the window's";
  EXPECT_EQ(w.panelText(0), "") << "the whole list is selected: nothing to say";

  // A list of more than a page: Ctrl+A selects the page, and the status bar says the rest is not.
  for (int i = 5; i < 78; ++i) devices.push_back(device(i + 1, "00AABB", "SN" + std::to_string(2000 + i)));
  putDevices(w, devices);
  w.views->reloadRows();
  ASSERT_EQ(w.listModel->itemCount(), 50);
  QApplication::sendEvent(w.lvInformation, &press);
  EXPECT_EQ(w.lvInformation->selectionModel()->selectedRows().size(), 50);
  EXPECT_EQ(w.panelText(0).toStdString(), LoadLangFormat(30153, "%d%lld", 50, 28LL));
}

TEST_F(DeviceList, ColumnClicksSortThePageEachColumnKeepingItsDirection) {
  TMainForm& w = f.makeWindow();
  putDevices(w, {device(3, "00AABB", "B"), device(1, "00AABB", "C"), device(2, "00AABB", "A")});
  w.views->reloadRows();
  auto ids = [&] {
    std::string s;
    for (int r = 0; r < w.listModel->itemCount(); ++r) s += w.listModel->cellText(r, 0).toStdString();
    return s;
  };
  w.views->lvInformationColumnClick(0);
  EXPECT_EQ(ids(), "123");
  w.views->lvInformationColumnClick(3);
  EXPECT_EQ(ids(), "231");  // serial A, B, C
  w.views->lvInformationColumnClick(0);
  EXPECT_EQ(ids(), "321");  // column 0 was ascending: now descending
  EXPECT_EQ(w.sortCode, 256);
}

TEST_F(DeviceList, TheTreePlacesGroupsAfterTheirParentsAndASelectionListsTheFirstChildChain) {
  TMainForm& w = f.makeWindow();
  w.buildGroupTree({{10, -2, "Group A", "", 0}, {11, 10, "Group B", "", 1}, {13, 12, "Group D", "", 2},
                    {12, 10, "Group C", "", 1}});
  QTreeWidgetItem* root = w.tvControl->topLevelItem(0);
  ASSERT_EQ(root->childCount(), 2);
  EXPECT_EQ(root->text(0).toStdString(), text(2));
  EXPECT_EQ(root->child(0)->text(0).toStdString(), text(3));
  QTreeWidgetItem* a = root->child(1);
  ASSERT_EQ(a->childCount(), 2);
  EXPECT_EQ(a->child(0)->text(0), "Group B");
  EXPECT_EQ(a->child(1)->text(0), "Group C");
  EXPECT_EQ(a->child(1)->childCount(), 0);
  EXPECT_EQ(w.nodesByGroup.count(13), 0u);

  putDevices(w, {device(1, "00AABB", "A1", 10), device(2, "00AABB", "B1", 11), device(3, "00AABB", "C1", 12),
                 device(4, "00AABB", "N1", -1), device(5, "00AABB", "X1", 99)});
  struct Case {
    QTreeWidgetItem* node;
    int total;
    int group;
  } cases[] = {{a, 2, 10}, {root->child(0), 1, -1}, {root, 5, -2}, {a->child(1), 1, 12}};
  for (const Case& c : cases) {
    w.tvControl->setCurrentItem(c.node);
    EXPECT_EQ(w.lblTotalValue->text().toInt(), c.total) << c.node->text(0).toStdString();
    EXPECT_EQ(w.selectedGroup, c.group);
  }
  // Group cells: a path from the top, empty for no group, text 3 for a group the tree lacks.
  const std::map<int, std::string> cells = {{1, "Group A"}, {2, "Group A/Group B"}, {4, ""}, {5, text(3)}};
  for (int r = 0; r < w.listModel->itemCount(); ++r) {
    const int id = w.listModel->cellText(r, 0).toInt();
    if (cells.count(id)) {
      EXPECT_EQ(w.listModel->cellText(r, 8).toStdString(), cells.at(id)) << id;
    }
  }
}

TEST_F(DeviceList, QuickSearchMovesMatchesToTheFrontAndKeepsATenTextHistory) {
  TMainForm& w = f.makeWindow();
  const std::string history = "../conf/record.ini";
  std::filesystem::remove(history);
  putDevices(w, {device(1, "AB", "1"), device(2, "XAB", "2"), device(3, "ab", "3")});
  w.views->reloadRows();
  struct Case {
    const char* text;
    const char* firstIds;  // ids of the rows in list order
    unsigned box;          // 0 none
    const char* selected;  // ids of the selected rows; null: as before the search
  } cases[] = {
      {"AB*", "123", 0, "1"},  // map order AB-1, XAB-2, ab-3: only AB-1, already in front
      {"", "123", 30105, nullptr},
      {"zz", "123", 30106, nullptr},
      {"*-2", "213", 0, "2"},
      {"*3", "321", 0, "3"},   // the others keep their order behind the match
      {"2", "231", 0, "2"},    // the serial number alone
      {"*", "231", 0, "231"},  // every row matches: all selected, none moved
  };
  auto selectedIds = [&] {
    std::string ids;
    for (int r = 0; r < 3; ++r)
      if (w.lvInformation->selectionModel()->isRowSelected(r, {})) ids += w.listModel->cellText(r, 0).toStdString();
    return ids;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    f.boxes.clear();
    const std::string selectedBefore = selectedIds();
    w.edtCondition->setText(c.text);
    w.btnSearch->click();
    std::string ids;
    for (int r = 0; r < 3; ++r) ids += w.listModel->cellText(r, 0).toStdString();
    EXPECT_EQ(ids, c.firstIds);
    EXPECT_EQ(selectedIds(), c.selected ? c.selected : selectedBefore);
    EXPECT_EQ(w.lblTotalValue->text().toInt(), 3);
    if (c.box) {
      ASSERT_EQ(f.boxes.size(), 1u);
      EXPECT_EQ(f.boxes[0].text, text(c.box));
    } else {
      EXPECT_TRUE(f.boxes.empty());
    }
  }
  EXPECT_EQ(LoadSearchHistory(history), (std::vector<std::string>{"AB*", "*-2", "*3", "2", "*"}));

  // 21 further texts: the ring of ten starts over at record 1.
  std::filesystem::remove(history);
  std::vector<DeviceData> many;
  for (int i = 0; i < 21; ++i) many.push_back(device(i + 1, "00AABB", "S" + std::to_string(100 + i)));
  putDevices(w, many);
  w.views->reloadRows();
  for (int i = 0; i < 21; ++i) {
    w.edtCondition->setText(QString::fromStdString("00AABB-S" + std::to_string(100 + i)));
    w.btnSearch->click();
  }
  const std::vector<std::string> stored = LoadSearchHistory(history);
  ASSERT_EQ(stored.size(), 10u);
  EXPECT_EQ(stored[0], "00AABB-S120");
  EXPECT_EQ(stored[1], "00AABB-S111");
  EXPECT_EQ(GetPrivateProfileIntA("Recent", "Current", 0, history.c_str()), 1u);
}

// Devices that register, change or go on- and offline while an operator works: the list shows
// them, and what the operator arranged (a search, a sorted column) and selected stays as it was.
TEST_F(DeviceList, PushedDeviceChangesKeepTheListsOrderAndSelection) {
  TMainForm& w = f.makeWindow();
  auto online = [](DeviceData d) {
    d.status = 1;
    return d;
  };
  putDevices(w, {online(device(1, "00AABB", "S1")), online(device(2, "00AABB", "S2")),
                 online(device(3, "00AABB", "S3"))});
  w.selectedGroup = -1;  // the devices without a group
  w.views->reloadRows();
  auto ids = [&] {
    std::string s;
    for (int r = 0; r < w.listModel->itemCount(); ++r) s += w.listModel->cellText(r, 0).toStdString();
    return s;
  };
  auto selectedIds = [&] {
    std::string s;
    for (int r = 0; r < w.listModel->itemCount(); ++r)
      if (w.lvInformation->selectionModel()->isRowSelected(r, {})) s += w.listModel->cellText(r, 0).toStdString();
    return s;
  };
  w.edtCondition->setText("*S3");
  w.btnSearch->click();
  ASSERT_EQ(ids(), "312");
  selectRows(w, {0, 2});
  auto change = [&](const std::string& serial, const std::function<void(DeviceData&)>& how) {
    std::lock_guard lock(w.DevicesLock());
    how(w.devices[MakeDeviceKey("00AABB", serial)]);
  };
  struct Case {
    const char* what;
    std::function<void()> push;
    const char* ids;
    const char* selected;
  } cases[] = {
      {"a device goes offline", [&] { change("S1", [](DeviceData& d) { d.status = 0; }); }, "312", "32"},
      {"a new device registers", [&] { change("S0", [](DeviceData& d) { d = device(4, "00AABB", "S0"); }); }, "3124",
       "32"},
      {"a device moves to a group the list does not show", [&] { change("S1", [](DeviceData& d) { d.groupId = 7; }); },
       "324", "32"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.push();
    w.NotifyDevicesChanged();
    ASSERT_TRUE(processUntil([&] { return ids() == c.ids; }, 5000)) << ids();
    EXPECT_EQ(selectedIds(), c.selected);
    EXPECT_EQ(w.lblTotalValue->text().toStdString(), std::to_string(std::strlen(c.ids)));
    if (c.ids == std::string("312")) {  // the status shows at once
      // The status column is its image alone.
      const auto image = [&](int row) {
        return w.listModel->data(w.listModel->index(row, 9), Qt::DecorationRole).value<QPixmap>().toImage();
      };
      EXPECT_EQ(w.listModel->cellText(1, 9).toStdString(), "");
      EXPECT_EQ(image(1), qarv::plugin::DeviceStatusImage(0).toImage());
      EXPECT_EQ(image(0), qarv::plugin::DeviceStatusImage(1).toImage());
    }
  }
  // Refresh builds the list anew, in the order of the device keys.
  w.views->reloadRows();
  EXPECT_EQ(ids(), "423");
}

TEST(SearchMove, MatchesComeFirstAndEveryRowKeepsItsFormerOrder) {
  std::vector<DeviceData> store;
  for (char c = 'a'; c <= 'f'; ++c) store.push_back(device(c - 'a' + 1, "00AABB", std::string(1, c)));
  struct Case {
    const char* taken;  // serial numbers that match
    const char* order;  // serial numbers afterwards
  } cases[] = {{"bd", "bdacef"}, {"f", "fabcde"}, {"ae", "aebcdf"}, {"", "abcdef"}, {"abcdef", "abcdef"}};
  for (const Case& c : cases) {
    DeviceDeque rows;
    for (DeviceData& d : store) rows.push_back(&d);
    const std::string taken = c.taken;
    const int moved = MoveMatchesToFront(rows, [&](const DeviceData& d) { return taken.find(d.serialNumber) != std::string::npos; });
    std::string order;
    for (const DeviceData* d : rows) order += d->serialNumber;
    EXPECT_EQ(order, c.order) << c.taken;
    EXPECT_EQ(moved, static_cast<int>(taken.size())) << c.taken;
  }
}

TEST(SearchHistory, LongTextsCompareInFull) {
  const std::string file = qarv::test::makeTempDir("history") + "/record.ini";
  const std::string a(60, 'A'), b = std::string(60, 'A') + "B";
  SaveSearchHistory(a, file);
  SaveSearchHistory(b, file);
  SaveSearchHistory(a, file);
  EXPECT_EQ(LoadSearchHistory(file).size(), 2u);
  EXPECT_EQ(LoadSearchHistory(file)[0], std::string(49, 'A'));  // readers see 49 characters
}

TEST(SearchPatternRules, OneStarSplitsThePattern) {
  struct Case {
    const char* pattern;
    const char* key;
    bool match;
  } cases[] = {
      {"AB", "AB-1", true},    {"AB*", "AB-1", true},   {"AB*", "ab-3", false}, {"*", "anything", true},
      {"*-1", "AB-1", true},   {"*-1", "-", false},     {"A*1", "AB-1", true},  {"A*1", "AB-2", false},
      {"A**", "AB-1", false},  {"A**", "A*", true},     {"AB-*-1", "AB-1", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SearchPattern::parse(c.pattern).matches(c.key), c.match) << c.pattern << " " << c.key;
}

// ---- against the real hub ----

// Groups that another operator adds, renames or deletes reach the tree and the Group column as the
// module's pushes tell them; the window's own change, pushed back to it, is not placed twice.
TEST_F(DeviceList, GroupChangesOfOtherOperatorsReachTheTreeAndTheGroupColumn) {
  TMainForm& w = f.makeWindow();
  w.buildGroupTree({{10, -2, "Group A", "", 0}});
  putDevices(w, {device(1, "00AABB", "A1", 10), device(2, "00AABB", "N1", 20), device(3, "00AABB", "N2", 21)});
  QTreeWidgetItem* root = w.tvControl->topLevelItem(0);
  w.tvControl->setCurrentItem(root);
  const auto groupCell = [&](int id) {
    for (int r = 0; r < w.listModel->itemCount(); ++r)
      if (w.listModel->cellText(r, 0).toInt() == id) return w.listModel->cellText(r, 8).toStdString();
    return std::string("<no row>");
  };
  EXPECT_EQ(groupCell(2), text(3)) << "a group the tree lacks";

  w.ApplyGroupChange(kGroupAdded, {20, -2, "North", "made elsewhere", 0});
  w.ApplyGroupChange(kGroupAdded, {21, 20, "North-East", "", 1});
  w.ApplyGroupChange(kGroupAdded, {21, 20, "North-East", "", 1});  // repeated: placed once
  ASSERT_EQ(w.nodesByGroup.count(21), 1u);
  EXPECT_EQ(w.nodesByGroup.at(20)->childCount(), 1);
  EXPECT_EQ(root->childCount(), 3);
  EXPECT_EQ(groupCell(2), "North");
  EXPECT_EQ(groupCell(3), "North/North-East");

  w.ApplyGroupChange(kGroupChanged, {20, -2, "North Wing", "renamed", 0});
  EXPECT_EQ(w.nodesByGroup.at(20)->text(0), "North Wing");
  EXPECT_EQ(w.groupsByNode.at(w.nodesByGroup.at(20)).description, "renamed");
  EXPECT_EQ(groupCell(3), "North Wing/North-East");

  // The list shows the group that goes: it falls back to the root, the devices to no group.
  w.tvControl->setCurrentItem(w.nodesByGroup.at(21));
  EXPECT_EQ(w.selectedGroup, 21);
  w.ApplyGroupChange(kGroupDeleted, {21, 20, "North-East", "", 1});
  EXPECT_EQ(w.nodesByGroup.count(21), 0u);
  EXPECT_EQ(w.selectedGroup, -2);
  EXPECT_EQ(w.tvControl->currentItem(), root);
  EXPECT_EQ(groupCell(3), "");
  {
    std::lock_guard lock(w.DevicesLock());
    EXPECT_EQ(w.devices.at("00AABB-N2").groupId, -1);
  }
  // With "no group" shown, a deleted group's devices join its list.
  w.tvControl->setCurrentItem(root->child(0));
  EXPECT_EQ(w.lblTotalValue->text().toInt(), 1);
  w.ApplyGroupChange(kGroupDeleted, {20, -2, "North Wing", "", 0});
  EXPECT_EQ(w.lblTotalValue->text().toInt(), 2);
  w.ApplyGroupChange(kGroupDeleted, {20, -2, "North Wing", "", 0});  // repeated: nothing left to do
  EXPECT_EQ(root->childCount(), 2);

  // Pushes that overtake each other: a late add neither brings a deleted group back nor undoes a
  // rename that came first.
  w.ApplyGroupChange(kGroupAdded, {20, -2, "North", "", 0});
  w.ApplyGroupChange(kGroupChanged, {21, 20, "North-East", "", 1});
  EXPECT_EQ(w.nodesByGroup.count(20), 0u);
  EXPECT_EQ(w.nodesByGroup.count(21), 0u);
  w.ApplyGroupChange(kGroupChanged, {30, -2, "South Wing", "renamed", 0});
  w.ApplyGroupChange(kGroupAdded, {30, -2, "South", "", 0});
  ASSERT_EQ(w.nodesByGroup.count(30), 1u);
  EXPECT_EQ(w.nodesByGroup.at(30)->text(0), "South Wing");
  EXPECT_EQ(root->childCount(), 3);
}

class DeviceOperations : public ::testing::Test {
 protected:
  void SetUp() override {
    f.hub.db().exec("INSERT INTO t_device_group (ID, NAME, PARENTID, GROUPLEVEL) VALUES (10, 'Group A', -2, 0)");
    for (int i = 1; i <= 3; ++i) f.addDeviceRow("00AABB", "GW1000-" + std::to_string(i), "unit " + std::to_string(i));
    f.hub.db().exec("UPDATE t_device SET GROUPID = 10");
    relay = std::make_unique<RecordingRelay>(f.hub.port());
    ASSERT_TRUE(f.startSession(relay->port(), 30));
    f.boxAnswer = vcl::IDYES;
  }
  TMainForm& w() { return *f.form; }
  std::string boxText(std::size_t i) { return i < f.boxes.size() ? f.boxes[i].text : "<none>"; }

  ClientFixture f;
  std::unique_ptr<RecordingRelay> relay;
};

TEST_F(DeviceOperations, InformIntervalIsCheckedThenSetOnEveryDeviceWithTheGaugeFollowing) {
  ASSERT_EQ(w().listModel->itemCount(), 3);
  selectRows(w(), {0, 1, 2});
  std::vector<int> gauge;
  whenShown<TDeviceInformSettingForm>([&](TDeviceInformSettingForm& dialog) {
    // Below the range, and what is no number at all: the range's own words, not a conversion error.
    for (const char* refused : {"89", "ninety", "99999999999"}) {
      f.boxes.clear();
      dialog.edtInterval->setText(refused);
      dialog.btnOK->click();
      EXPECT_EQ(boxText(0), text(31207)) << refused;
    }
    // The hub holds the first request until the batch form is seen, so a quick batch cannot end unseen.
    relay->hold(true);
    whenShown<TProcessForm>([&](TProcessForm& batch) {
      QObject::connect(&batch, &QDialog::finished, [&] { gauge = batch.gaugeSteps; });
      relay->hold(false);
    });
    dialog.edtInterval->setText("90");
    dialog.btnOK->click();
  });
  w().item("pmSetInformInterval")->trigger();
  EXPECT_EQ(gauge, (std::vector<int>{33, 66, 100}));
  EXPECT_EQ(relay->count({2, 1, 2}), 3);
  EXPECT_EQ(f.hub.db().rowCount("SELECT ID FROM t_device WHERE INFORMINTERVAL = 90"), 3);
  std::lock_guard lock(w().DevicesLock());
  for (const auto& [key, d] : w().devices) EXPECT_EQ(d.informInterval, 90) << key;
}

// Reboot and Factory Reset queue one operation a device; the box says that a device not reached
// within the 10 s is not rebooted (or reset), and those 10 s already run while it is open. The
// timer withdraws every operation, and each one no session took leaves its log record failed.
TEST_F(DeviceOperations, RebootQueuesOneOperationPerDeviceAndTheTimerWithdrawsThem) {
  struct Case {
    const char* item;
    const char* method;
    unsigned box;
  } cases[] = {{"pmReboot", "Reboot", 30151}, {"pmFactoryReset", "FactoryReset", 30152}};
  bool timingAtTheBox = false;
  const auto answer = [this, &timingAtTheBox](bool noteTiming) {
    vcl::SetMessageBoxHook([this, &timingAtTheBox, noteTiming](const vcl::MessageBoxCall& call) {
      f.boxes.push_back({call.text.toStdString(), call.type});
      if (noteTiming && f.boxes.size() == 2) timingAtTheBox = w().tmReboot->isActive();
      return f.boxAnswer;
    });
  };
  answer(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    f.boxes.clear();
    timingAtTheBox = false;
    const int queuedBefore = relay->count({2, 6, 1}), withdrawnBefore = relay->count({2, 6, 3});
    selectRows(w(), {0, 1, 2});
    w().item(c.item)->trigger();
    EXPECT_EQ(relay->count({2, 6, 1}), queuedBefore + 3);
    EXPECT_EQ(f.hub.db().rowCount(std::string("SELECT ID FROM t_rpc_operator WHERE METHOD = '") + c.method +
                                  "' AND PARAMETERLIST = ''"),
              3);
    // Queued, not done: the box says so, and what becomes of a device not reached in time.
    EXPECT_EQ(boxText(1), LoadLangFormat(c.box, "%d", 3));
    EXPECT_NE(boxText(1), text(9));
    EXPECT_TRUE(timingAtTheBox) << "the 10 s run from the queueing";
    EXPECT_FALSE(w().item("pmReboot")->isEnabled());
    EXPECT_FALSE(w().item("pmFactoryReset")->isEnabled());
    EXPECT_TRUE(w().tmReboot->isActive());
    EXPECT_EQ(w().tmReboot->interval(), 10000);
    w().tmReboot->setInterval(20);  // the ten seconds, shortened
    w().tmReboot->start();
    EXPECT_TRUE(processUntil(
        [&] { return relay->count({2, 6, 3}) == withdrawnBefore + 3 && w().item("pmReboot")->isEnabled(); }));
    EXPECT_TRUE(w().pendingRpcOperations.empty());
    EXPECT_TRUE(w().item("pmReboot")->isEnabled());
    EXPECT_FALSE(w().tmReboot->isActive());
    w().tmReboot->setInterval(10000);
    f.hub.db().exec("COMMIT");  // a fresh look: this connection's reads above began a snapshot
    // No device was reached: each operation the module withdrew has its queueing's log record say
    // that it did not run; one still stored (not withdrawn) keeps its "succeeded".
    const std::string log = f.hub.db().scalar(
        "SELECT table_name FROM information_schema.tables WHERE table_schema = DATABASE()"
        " AND table_name LIKE 't\\_operate\\_note%' ORDER BY table_name DESC LIMIT 1");
    ASSERT_FALSE(log.empty());
    const std::string records = " FROM " + log + " WHERE OPERDESC LIKE '60110;" + c.method + ";%'";
    const int left = f.hub.db().rowCount(std::string("SELECT ID FROM t_rpc_operator WHERE METHOD = '") + c.method + "'");
    EXPECT_EQ(f.hub.db().scalar("SELECT COUNT(*)" + records + " AND RESULT = 0 AND FAILREASON LIKE '65060;%'"),
              std::to_string(3 - left));
    EXPECT_EQ(f.hub.db().scalar("SELECT COUNT(*)" + records + " AND RESULT = 1"), std::to_string(left));
    EXPECT_LT(left, 3);
  }
  answer(false);
}

TEST_F(DeviceOperations, ARefusedDeleteStopsTheBatchAndKeepsTheRest) {
  std::atomic<int> deletes{0};
  // Answers DeleteDevice (2/1/3) with 1, 0, 1; anything else (the keep-alive) with 1.
  qarv::plugin::test::ScriptedHub refusing([&](qarv::plugin::test::ScriptedHub::Session& s, const auto& first) {
    const bool isDelete = first.size() > 3 && first[1] == 2 && first[2] == 1 && first[3] == 3;
    auto reply = qarv::plugin::test::replyWriter(100);
    reply.addInt("retcode", isDelete && ++deletes == 2 ? 0 : 1);
    s.send(reply);
  });
  w().hubPort = refusing.port();
  selectRows(w(), {0, 1, 2});
  w().item("pmDeleteItem")->trigger();
  EXPECT_EQ(deletes, 2);
  EXPECT_EQ(boxText(1), text(31108));
  std::lock_guard lock(w().DevicesLock());
  EXPECT_EQ(w().devices.count("00AABB-GW1000-1"), 0u);
  EXPECT_EQ(w().devices.count("00AABB-GW1000-2"), 1u);
  EXPECT_EQ(w().devices.count("00AABB-GW1000-3"), 1u);
  EXPECT_EQ(w().lblTotalValue->text().toInt(), 2);
}

TEST_F(DeviceOperations, ExportWritesTextCellsAndTheImportAddsWhatTheModuleStored) {
  {
    std::lock_guard lock(w().DevicesLock());
    DeviceData& first = w().devices.at("00AABB-GW1000-1");
    first.ipAddress = "198.51.100.7";
    first.status = 1;
  }
  w().tvControl->setCurrentItem(w().nodesByGroup.at(10));
  const std::string dir = f.hub.tree().path("export");
  std::filesystem::create_directories(dir);
  const std::string file = dir + "/Devices.xlsx";
  { std::ofstream old(file); old << "an older file"; }
  f.boxAnswer = vcl::IDOK;  // replace it
  w().views->exportDevices(dir + "/Devices");
  ASSERT_TRUE(std::filesystem::exists(file));
  EXPECT_EQ(boxText(1), text(40211));
  const std::string check = "/usr/bin/python3 -c \"import openpyxl,sys; s=openpyxl.load_workbook(sys.argv[1]).active;"
                            "r=[[c.value for c in row] for row in s.iter_rows()];"
                            "print(len(r), r[0][0], r[0][10], repr(r[1][2]), r[1][3], r[1][5], r[1][8], r[1][9], r[1][10])\" " +
                            file;
  FILE* p = popen(check.c_str(), "r");
  char line[1024] = {};
  ASSERT_TRUE(p && fgets(line, sizeof line, p));
  pclose(p);
  EXPECT_EQ(std::string(line), "4 " + text(40137) + " " + text(30012) + " '00AABB' GW1000-1 198.51.100.7 None Group A " +
                                   text(30079) + "\n");

  // Devices 1 and 3 leave the hub; the import adds them again and the module refuses the 2nd.
  f.hub.db().exec("DELETE FROM t_device WHERE SERIALNUMBER <> 'GW1000-2'");
  const int oldId = w().devices.at("00AABB-GW1000-1").id;
  f.boxes.clear();
  w().views->importDevices(file);
  EXPECT_EQ(relay->count({2, 1, 1}), 3);
  // The refused row is named for what it is: a device that exists already.
  EXPECT_EQ(boxText(0), LoadLangFormat(63302, "%d%d%d%d", 2, 1, 0, 3));
  std::lock_guard lock(w().DevicesLock());
  const DeviceData& back = w().devices.at("00AABB-GW1000-1");
  EXPECT_EQ(std::to_string(back.id), f.hub.db().scalar("SELECT ID FROM t_device WHERE SERIALNUMBER = 'GW1000-1'"));
  EXPECT_NE(back.id, oldId);
  EXPECT_EQ(back.ipAddress, "");
  EXPECT_EQ(back.status, 0);
  EXPECT_EQ(back.groupId, 10);
  EXPECT_EQ(back.informInterval, 1800);
}

TEST_F(DeviceOperations, ImportRefusesASheetOfTenColumnsAndAFileThatIsNoWorkbook) {
  const std::string dir = f.hub.tree().path("import");
  std::filesystem::create_directories(dir);
  {
    excel::Excel sheet;
    ASSERT_TRUE(sheet.open("", excel::Excel::kCreateNew));
    for (int c = 1; c <= 10; ++c) sheet.setCellValue(1, c, excel::CellValue::text("Title " + std::to_string(c)));
    sheet.setCellValue(2, 1, excel::CellValue::text("1"));
    ASSERT_TRUE(sheet.saveAs(dir + "/ten.xlsx"));
  }
  { std::ofstream bad(dir + "/bad.xlsx"); bad << "no workbook"; }
  struct Case {
    std::string file;
    std::string box;
  } cases[] = {{dir + "/ten.xlsx", text(40202)},
               {dir + "/bad.xlsx", LoadLangFormat(40213, "%s", (dir + "/bad.xlsx").c_str())}};
  for (const Case& c : cases) {
    f.boxes.clear();
    w().views->importDevices(c.file);
    EXPECT_EQ(boxText(0), c.box);
  }
  EXPECT_EQ(relay->count({2, 1, 1}), 0);
}

}  // namespace

namespace {

TEST(DeviceSheetRules, ImportGroupCellsAndExportFileNames) {
  const std::map<int, std::string> names = {{-2, "All Devices"}, {-1, "No Group"}, {4, "Site"},
                                            {7, "Floor"},        {9, "Floor"},    {12, "Room"}};
  struct Case {
    const char* cell;
    int id;
  } cells[] = {{"Site/Floor/Room", 12}, {"Floor", 7}, {"", -1},       {"Site/", -1},
               {"Nowhere", -1},         {"No Group", -1}, {"All Devices", -1}, {"room", -1}};
  for (const Case& c : cells) EXPECT_EQ(ImportGroupId(c.cell, names), c.id) << c.cell;

  struct Name {
    const char* chosen;
    const char* file;
  } files[] = {{"/Data/Export", "/Data/Export.xlsx"},
               {"/Data/Devices.XLSX", "/Data/Devices.XLSX"},
               {"/Data/a.xls", "/Data/a.xlsx"},  // a typed extension is replaced, not doubled
               {"/Data/LIST.Xls", "/Data/LIST.xlsx"},
               {"/Data/v1.2", "/Data/v1.2.xlsx"},  // a dot of the name is no extension of ours
               {"/Data/.xls", "/Data/.xls.xlsx"},  // no name before it: it is the name
               {"/Data/a.b/c", "/Data/a.b/c.xlsx"}};
  for (const Name& n : files) EXPECT_EQ(ExportFileName(n.chosen), n.file) << n.chosen;
}

TEST(DeviceSheetRules, TheImportSummaryCountsDevicesAlreadyThereApartFromFailures) {
  struct Case {
    int rows, accepted, existing, refusedHere;
    int failed;           // as the first line counts them
    std::string reasons;  // the lines after it
  } cases[] = {
      {220, 0, 220, 0, 0, ""},  // a sheet of devices already there: nothing failed
      {3, 1, 1, 0, 1, "\n" + LoadLangFormat(40217, "%d", 1)},
      {4, 2, 0, 0, 2, "\n" + LoadLangFormat(40217, "%d", 2)},
      {5, 1, 2, 2, 2, ""},  // the two over-long rows have a box of their own
      {2, 2, 0, 0, 0, ""},
      {0, 0, 0, 0, 0, ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ImportSummary(c.rows, c.accepted, c.existing, c.refusedHere),
              LoadLangFormat(63302, "%d%d%d%d", c.accepted, c.existing, c.failed, c.rows) + c.reasons)
        << c.rows << "/" << c.accepted << "/" << c.existing << "/" << c.refusedHere;
}

TEST_F(DeviceList, ACommandWhoseRightIsMissingDoesNothingAlsoByItsShortcut) {
  TMainForm& w = f.makeWindow();
  putDevices(w, {device(1, "00AABB", "A1")});
  w.views->reloadRows();
  selectRows(w, {0});
  w.rightIds = {"DEV_INFORM"};
  for (const char* name : {"pmDeleteItem", "pmExportItem", "pmImportItem", "pmAddToGroupItem", "pmReboot"}) {
    f.boxes.clear();
    w.item(name)->trigger();
    EXPECT_TRUE(f.boxes.empty()) << name;
  }
  EXPECT_EQ(w.devices.size(), 1u);
  EXPECT_FALSE(w.tmReboot->isActive());
}

}  // namespace

namespace {

TEST_F(DeviceList, AdvancedSearchTakesARecentTextANameOrAGroupWithItsFirstSubGroupChain) {
  TMainForm& w = f.makeWindow();
  const std::string history = "../conf/record.ini";
  std::filesystem::remove(history);
  SaveSearchHistory("AB*", history);
  w.buildGroupTree({{10, -2, "G", "", 0}, {11, 10, "G1", "", 1}, {12, 10, "G2", "", 1}, {13, 11, "G11", "", 2},
                    {14, 11, "G12", "", 2}});
  auto named = [](DeviceData d, const std::string& name) {
    d.deviceName = name;
    return d;
  };
  putDevices(w, {named(device(1, "AB", "1", 13), "Gate"), named(device(2, "XAB", "2", 12), "A*x"),
                 named(device(3, "ab", "3", 10), "Alpha"), named(device(4, "CD", "4", 14), "Gamma"),
                 named(device(5, "EF", "5", 11), "Beta")});
  w.selectedGroup = -2;
  struct Case {
    const char* name;
    std::function<void(TAdvanceSearchForm&)> fill;
    int taken;           // rows moved to the front
    const char* front;   // their ids in order
  } cases[] = {
      {"recent record", [](TAdvanceSearchForm& s) { s.cbRecord->setChecked(true); s.cbSearchRecord->setCurrentIndex(0); }, 1, "1"},
      {"name, star is plain", [](TAdvanceSearchForm& s) { s.cbName->setChecked(true); s.edtName->setText("A*"); }, 1, "2"},
      {"group with lower domain", [](TAdvanceSearchForm& s) {
         s.cbOther->setChecked(true);
         s.combContain->setCurrentIndex(0);
         s.combDomain->setCurrentText("G");
         s.edtIdentifier->setText("*");
       }, 3, "153"},  // in list order: AB-1, EF-5, ab-3
      {"group alone", [](TAdvanceSearchForm& s) {
         s.cbOther->setChecked(true);
         s.combContain->setCurrentIndex(1);
         s.combDomain->setCurrentText("G");
         s.edtIdentifier->setText("*");
       }, 1, "3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    w.views->reloadRows();
    f.boxes.clear();
    whenShown<TAdvanceSearchForm>([&](TAdvanceSearchForm& s) {
      c.fill(s);
      s.btnOK->click();
      if (s.isVisible()) s.SetModalResult(vcl::mrCancel);
    });
    w.btnAdvanceSearch->click();
    EXPECT_TRUE(f.boxes.empty()) << (f.boxes.empty() ? "" : f.boxes[0].text);
    std::string front;
    for (int r = 0; r < c.taken; ++r) front += w.listModel->cellText(r, 0).toStdString();
    EXPECT_EQ(front, c.front);
    EXPECT_EQ(w.currentPage, 1);
    EXPECT_EQ(w.lblTotalValue->text().toInt(), 5);
  }
}

TEST_F(DeviceOperations, AddToGroupSendsNoRootAndARefusalLeavesTheRecord) {
  f.hub.db().exec("INSERT INTO t_device_group (ID, NAME, PARENTID, GROUPLEVEL) VALUES (11, 'Group B', -2, 0)");
  w().views->pmRefreshGroupItemClick();
  ASSERT_EQ(w().nodesByGroup.count(11), 1u);
  std::atomic<int> modifies{0};
  qarv::plugin::test::ScriptedHub refusing([&](qarv::plugin::test::ScriptedHub::Session& s, const auto& first) {
    const bool isModify = first.size() > 3 && first[1] == 2 && first[2] == 1 && first[3] == 2;
    auto reply = qarv::plugin::test::replyWriter(100);
    reply.addInt("retcode", isModify && ++modifies == 2 ? 0 : 1);
    s.send(reply);
  });
  w().hubPort = refusing.port();
  struct Case {
    const char* tick;  // caption of the node ticked; null: none
    int modifies;
  } cases[] = {{nullptr, 0}, {"root", 0}, {"Group B", 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tick ? c.tick : "none");
    w().tvControl->setCurrentItem(w().nodesByGroup.at(-2));
    selectRows(w(), {0, 1, 2});
    f.boxes.clear();
    bool stayed = false;
    whenShown<TGroupListForm>([&](TGroupListForm& picker) {
      for (auto& [node, id] : picker.nodeGroupIds)
        if (c.tick && (std::string(c.tick) == "root" ? id == -2 : node->text(0) == c.tick)) picker.setNodeTicked(node, true);
      picker.btnOK->click();
      // No group of the module's: the picker says so and stays for a tick or Cancel.
      stayed = picker.ModalResult() == 0;
      if (stayed) picker.btnCancel->click();
    });
    w().item("pmAddToGroupItem")->trigger();
    EXPECT_EQ(modifies.load(), c.modifies);
    EXPECT_EQ(stayed, c.modifies == 0);
    if (c.modifies == 0) {
      ASSERT_EQ(f.boxes.size(), 1u);
      EXPECT_EQ(f.boxes[0].text, LoadLangString(31506));
    }
  }
  std::lock_guard lock(w().DevicesLock());
  EXPECT_EQ(w().devices.at("00AABB-GW1000-1").groupId, 11);
  EXPECT_EQ(w().devices.at("00AABB-GW1000-2").groupId, 10);  // refused: as the module still has it
  EXPECT_EQ(w().devices.at("00AABB-GW1000-3").groupId, 11);
}

TEST_F(DeviceOperations, ADeletedGroupsDevicesShowNoGroup) {
  QTreeWidgetItem* group = w().nodesByGroup.at(10);
  w().tvControl->setCurrentItem(group);
  w().item("pmDeleteGroupItem")->trigger();
  EXPECT_EQ(w().nodesByGroup.count(10), 0u);
  EXPECT_EQ(f.hub.db().rowCount("SELECT ID FROM t_device_group WHERE ID = 10"), 0);
  EXPECT_EQ(f.hub.db().rowCount("SELECT ID FROM t_device WHERE GROUPID = -1"), 3);
  std::lock_guard lock(w().DevicesLock());
  for (const auto& [key, d] : w().devices) EXPECT_EQ(d.groupId, -1) << key;
  EXPECT_EQ(w().lblTotalValue->text().toInt(), 3);  // the root's list
  EXPECT_EQ(w().listModel->cellText(0, 8), "");
}

}  // namespace

namespace {

TEST_F(DeviceOperations, AnExportThatCannotBeSavedSaysSoAndLeavesWhatStoodThere) {
  const std::string dir = f.hub.tree().path("export-fail");
  // A folder stands where the workbook should go: the save fails and the folder stays.
  std::filesystem::create_directories(dir + "/Devices.xlsx/inside");
  f.boxAnswer = vcl::IDOK;
  w().views->exportDevices(dir + "/Devices.xlsx");
  ASSERT_EQ(f.boxes.size(), 2u);  // replace? and the failure
  EXPECT_EQ(f.boxes[1].text, LoadLangFormat(40212, "%s", (dir + "/Devices.xlsx").c_str()));
  EXPECT_TRUE(std::filesystem::is_directory(dir + "/Devices.xlsx/inside"));
}

}  // namespace

namespace {

TEST_F(DeviceOperations, DeleteNeverSendsARecordWithoutAnId) {
  {
    std::lock_guard lock(w().DevicesLock());
    w().devices["00AABB-AAA-0"] = device(0, "00AABB", "AAA-0", 10);
  }
  w().views->reloadRows();
  ASSERT_EQ(w().listModel->cellText(0, 0), "0");
  selectRows(w(), {0, 1});
  w().item("pmDeleteItem")->trigger();
  EXPECT_EQ(relay->count({2, 1, 3}), 1);
  EXPECT_EQ(f.hub.db().rowCount("SELECT ID FROM t_device"), 2);
  std::lock_guard lock(w().DevicesLock());
  EXPECT_EQ(w().devices.count("00AABB-GW1000-1"), 0u);
}

// A device that tasks still wait for: the question names those tasks; after Yes their rows of it end
// failed, "the device was deleted", and a task whose other devices are done finishes. A device no task
// waits for gets the plain question.
TEST_F(DeviceOperations, TheDeleteQuestionNamesTheTasksThatHoldTheDeviceAndTheirRowsEnd) {
  auto& db = f.hub.db();
  auto idOf = [&](const std::string& serial) {
    return db.scalar("SELECT ID FROM t_device WHERE SERIALNUMBER = '" + serial + "'");
  };
  const std::string held = idOf("GW1000-1"), done = idOf("GW1000-2");
  db.exec("INSERT INTO t_deploy_task (NAME, TYPE, CREATETIME, STATUS, STARTTIME) VALUES ('Firmware for unit 1', 1, 1, 1, 1)");
  const std::string deploy = db.scalar("SELECT ID FROM t_deploy_task WHERE NAME = 'Firmware for unit 1'");
  db.exec("INSERT INTO t_deploy_devices (DEPLOY_TASK_ID, DEVICE_ID, FINISH_STATUS, WAKE_FAILED) VALUES (" + deploy + ", " +
          held + ", -1, 1), (" + deploy + ", " + done + ", 3, 0)");
  db.exec("INSERT INTO t_backup_task (NAME, CREATETIME, STATUS, BACKUPDIR) VALUES ('Backup of unit 1', 1, 1, '/tmp')");
  const std::string backup = db.scalar("SELECT ID FROM t_backup_task WHERE NAME = 'Backup of unit 1'");
  db.exec("INSERT INTO t_backup_devices (BACKUP_TASK_ID, DEVICE_ID, FINISH_STATUS) VALUES (" + backup + ", " + held + ", -1)");
  db.exec("COMMIT");
  auto rowOf = [&](const std::string& serial) {
    for (int r = 0; r < w().listModel->rowCount(); ++r)
      if (w().listModel->cellText(r, 3).toStdString() == serial) return r;
    return -1;
  };

  selectRows(w(), {rowOf("GW1000-1")});
  w().item("pmDeleteItem")->trigger();
  const std::string tasks = LoadLangFormat(30191, "%s", "Firmware for unit 1") + "\n" +
                            LoadLangFormat(30192, "%s", "Backup of unit 1");
  EXPECT_EQ(boxText(0), LoadLangFormat(30190, "%s", tasks.c_str()));
  EXPECT_EQ(relay->count({3, 2, 8}), 1);
  EXPECT_EQ(db.rowCount("SELECT ID FROM t_device WHERE ID = " + held), 0);
  for (const std::string table : {"t_deploy_devices", "t_backup_devices"})
    EXPECT_EQ(db.scalar("SELECT CONCAT(FINISH_STATUS, ' ', WAKE_FAILED, ' ', FAULTSTRING) FROM " + table +
                        " WHERE DEVICE_ID = " + held),
              "2 0 the device was deleted")
        << table;
  // The hub's task poll finds every device of the deploy task answered.
  EXPECT_TRUE(processUntil([&] { return db.scalar("SELECT STATUS FROM t_deploy_task WHERE ID = " + deploy) == "4"; }, 30000))
      << db.scalar("SELECT STATUS FROM t_deploy_task WHERE ID = " + deploy);

  f.boxes.clear();
  selectRows(w(), {rowOf("GW1000-3")});
  w().item("pmDeleteItem")->trigger();
  EXPECT_EQ(boxText(0), text(30107)) << "no task waits for it";
  EXPECT_EQ(db.rowCount("SELECT ID FROM t_device"), 1);
}

// The batches find their devices by the records behind the selected rows: a serial that is not
// UTF-8 does not survive a cell's text.
TEST_F(DeviceOperations, ABatchTakesTheKeysOfTheSelectedRecordsNotOfTheirCells) {
  const std::string serial = "GW1000-\xff\xfe";
  {
    std::lock_guard lock(w().DevicesLock());
    DeviceData d = w().devices.at("00AABB-GW1000-2");
    w().devices.erase("00AABB-GW1000-2");
    d.serialNumber = serial;
    w().devices[MakeDeviceKey(d)] = d;
  }
  w().views->reloadRows();
  int row = -1;
  for (int r = 0; r < w().listModel->itemCount(); ++r)
    if (w().listModel->cellText(r, 3).startsWith("GW1000-\uFFFD")) row = r;
  ASSERT_GE(row, 0);
  selectRows(w(), {row});
  EXPECT_EQ(w().SelectedListDeviceKeys(), std::vector<std::string>{"00AABB-" + serial});
  w().item("pmDeleteItem")->trigger();
  EXPECT_EQ(relay->count({2, 1, 3}), 1);
  EXPECT_EQ(f.hub.db().rowCount("SELECT ID FROM t_device WHERE SERIALNUMBER = 'GW1000-2'"), 0);
  std::lock_guard lock(w().DevicesLock());
  EXPECT_EQ(w().devices.count("00AABB-" + serial), 0u);
}

// The module keeps 64 bytes of an OUI or serial: a longer one is refused before sending, and said.
TEST_F(DeviceOperations, ImportRefusesOverLongKeysWithAMessage) {
  const std::string dir = f.hub.tree().path("import");
  std::filesystem::create_directories(dir);
  const std::string at64(64, 's'), at65(65, 's');
  struct Row {
    std::string oui, serial;
    bool sent;
  } rows[] = {{"0A0B0C", at65, false}, {"0A0B0C", at64, true}, {std::string(65, 'o'), "LONG-OUI-1", false}};
  {
    excel::Excel sheet;
    ASSERT_TRUE(sheet.open("", excel::Excel::kCreateNew));
    for (int c = 1; c <= kSheetColumns; ++c)
      sheet.setCellValue(1, c, excel::CellValue::text("Title " + std::to_string(c)));
    int r = 2;
    for (const Row& row : rows) {
      sheet.setCellValue(r, 1, excel::CellValue::text(std::to_string(r - 1)));
      sheet.setCellValue(r, 2, excel::CellValue::text("Imported"));
      sheet.setCellValue(r, 3, excel::CellValue::text(row.oui));
      sheet.setCellValue(r, 4, excel::CellValue::text(row.serial));
      sheet.setCellValue(r, 5, excel::CellValue::text("GW-1000"));
      ++r;
    }
    ASSERT_TRUE(sheet.saveAs(dir + "/long.xlsx"));
  }
  f.boxes.clear();
  w().views->importDevices(dir + "/long.xlsx");
  EXPECT_EQ(relay->count({2, 1, 1}), 1);
  EXPECT_EQ(boxText(0), LoadLangFormat(63302, "%d%d%d%d", 1, 0, 2, 3));
  EXPECT_EQ(boxText(1), LoadLangFormat(40214, "%d%d%d", 2, 2, 64));
  std::lock_guard lock(w().DevicesLock());
  for (const Row& row : rows) {
    SCOPED_TRACE(row.serial);
    EXPECT_EQ(w().devices.count(MakeDeviceKey(row.oui, row.serial)), row.sent ? 1u : 0u);
    EXPECT_EQ(f.hub.db().rowCount("SELECT ID FROM t_device WHERE SERIALNUMBER = '" + row.serial + "'"),
              row.sent ? 1 : 0);
  }
}

// A hub that hangs holds none of the device views' waits in the window: while a request waits,
// the window's own events still run (the batch form shows, timers fire), and what the request
// guards stays disabled until it is done.
// A Refresh while the hub is stopped keeps the rows, in the order a search gave them and with their
// selection, and says why in one box; with the hub back, the next Refresh reads the list anew.
TEST_F(DeviceOperations, ARefreshThatCannotReadTheDevicesKeepsTheRowsAndSaysWhy) {
  auto serials = [&] {
    std::string s;
    for (int r = 0; r < w().listModel->itemCount(); ++r) s += w().listModel->cellText(r, 3).toStdString() + " ";
    return s;
  };
  w().edtCondition->setText("*GW1000-3");
  w().btnSearch->click();
  const std::string searched = serials();
  ASSERT_EQ(searched.substr(0, 9), "GW1000-3 ");
  selectRows(w(), {1});
  const int hubPort = w().hubPort;
  {
    qarv::test::ClosedTcpPort stopped;
    w().hubPort = stopped.port();
    f.boxes.clear();
    w().btnRefresh->click();
  }
  ASSERT_EQ(f.boxes.size(), 1u);
  EXPECT_EQ(boxText(0), text(63560));
  EXPECT_EQ(serials(), searched);
  EXPECT_EQ(w().lblTotalValue->text().toStdString(), "3");
  EXPECT_TRUE(w().lvInformation->selectionModel()->isRowSelected(1, {}));
  EXPECT_EQ(w().nodesByGroup.count(10), 1u) << "the tree keeps its groups";

  w().hubPort = hubPort;
  f.addDeviceRow("00AABB", "GW1000-4", "unit 4");
  f.boxes.clear();
  w().btnRefresh->click();
  EXPECT_TRUE(f.boxes.empty()) << boxText(0);
  EXPECT_EQ(w().lblTotalValue->text().toStdString(), "4");
}

TEST_F(DeviceOperations, RebootWithdrawalAndGroupRequestsWaitOffTheWindow) {
  selectRows(w(), {0, 1, 2});
  relay->hold(true);
  bool batchShown = false;
  whenShown<TProcessForm>([&](TProcessForm&) {
    batchShown = true;
    EXPECT_TRUE(processUntil([&] { return relay->count({2, 6, 1}) == 1; }, 5000));
    relay->hold(false);
  });
  w().item("pmReboot")->trigger();
  ASSERT_TRUE(batchShown);
  EXPECT_EQ(w().pendingRpcOperations.size(), 3u);
  EXPECT_EQ(boxText(1), LoadLangFormat(30151, "%d", 3)) << "queued, not done";

  relay->hold(true);
  w().views->tmRebootTimer();  // back at once, the first withdrawal held at the hub
  EXPECT_FALSE(w().item("pmReboot")->isEnabled());
  EXPECT_TRUE(processUntil([&] { return relay->count({2, 6, 3}) == 1; }, 5000));
  EXPECT_FALSE(w().item("pmFactoryReset")->isEnabled());
  relay->hold(false);
  EXPECT_TRUE(processUntil([&] { return relay->count({2, 6, 3}) == 3 && w().item("pmReboot")->isEnabled(); }));

  struct Case {
    const char* item;
  } cases[] = {{"pmRefreshGroupItem"}, {"pmDeleteGroupItem"}};
  std::size_t before = 0;
  bool firedWhileHeld = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item);
    w().tvControl->setCurrentItem(w().nodesByGroup.at(10));
    before = relay->messages().size();
    firedWhileHeld = false;
    relay->hold(true);
    QTimer::singleShot(100, [&] {
      firedWhileHeld = processUntil([&] { return relay->messages().size() > before; }, 5000);
      relay->hold(false);
    });
    w().item(c.item)->trigger();
    EXPECT_TRUE(firedWhileHeld);
  }
  EXPECT_EQ(w().nodesByGroup.count(10), 0u);
  EXPECT_EQ(f.hub.db().rowCount("SELECT ID FROM t_device_group WHERE ID = 10"), 0);
}

}  // namespace
