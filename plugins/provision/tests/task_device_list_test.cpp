// The task device list of the task dialogs: loading a task's rows against the client's map, the
// pages, removals that empty a page, and the prompt.
#include <gtest/gtest.h>

#include <algorithm>

#include <QCoreApplication>
#include <QHeaderView>
#include <QRegularExpression>
#include <QTextDocumentFragment>

#include "plugins/host/langtext.h"
#include "plugins/host/standalone_context.h"
#include "platform/vcl/messagebox.h"
#include "platform/vcl/tests/qtapp.h"
#include "plugins/provision/Taskdevicelist.h"
#include "tests/support/testenv.h"

using namespace qarv::provision;

namespace {

class TaskDeviceListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vcltest::app();
    UseLangLibrary(nullptr);
    hook = vcl::SetMessageBoxHook([this](const vcl::MessageBoxCall& c) {
      boxes.push_back(c.text.toStdString());
      return vcl::IDOK;
    });
  }
  void TearDown() override { vcl::SetMessageBoxHook(hook); }

  // `known` devices in the client's map, ids 1..known; the task holds ids 1..rows.
  std::unique_ptr<TTaskDeviceList> listOf(int rows, int known) {
    for (int i = 1; i <= known; ++i) {
      DeviceData d;
      d.id = i;
      d.oui = "00AABB";
      d.serialNumber = "TDL-" + std::to_string(i);
      d.deviceName = "GW-" + std::to_string(i);
      context.devices[MakeDeviceKey(d)] = d;
    }
    auto list = std::make_unique<TTaskDeviceList>(nullptr, &context);
    EXPECT_TRUE(list->LoadTaskDevices([rows](std::vector<TaskDeviceData>& out) {
      for (int i = 1; i <= rows; ++i) out.push_back({9, i, i == 1 ? 3 : (i == 2 ? 2 : -1)});
      return 1;
    }));
    return list;
  }
  // Devices 1..n of everyday texts in the client's map.
  void addShortDevices(int n) {
    for (int i = 1; i <= n; ++i) {
      DeviceData d;
      d.id = i;
      d.oui = "00AABB";
      d.serialNumber = "SN000000000" + std::to_string(i);
      d.deviceName = "Branch gateway " + std::to_string(i);
      d.productClass = "GW-1000";
      d.manufacturer = "Example Networks";
      d.ipAddress = "10.0.0." + std::to_string(i);
      context.devices[MakeDeviceKey(d)] = d;
    }
  }
  std::string prompt(int total, int from, int to, int page, int pages) {
    return LoadLangFormat(48011, "%d%d%d%d%d", total, from, to, page, pages);
  }
  static std::vector<bool> buttons(TTaskDeviceList& l) {
    return {l.btnHome->isEnabled(), l.btnPrior->isEnabled(), l.btnNext->isEnabled(), l.btnEnd->isEnabled()};
  }

  StandaloneContext context;
  std::vector<std::string> boxes;
  vcl::MessageBoxHook hook;
};

// Whether the Result of row `row` shows whole: the row is as high as its text needs, wrapped between
// words at the column's width less the cell's margins, and the column lies within the list unless a
// word of it is wider than the list has room for.
bool resultShownWhole(TTaskDeviceList& list, int row) {
  QHeaderView* header = list.lvDevice->horizontalHeader();
  const int width = header->sectionSize(6);
  // As the list shows it: a break allowed after each dot of a parameter path.
  const QString text = list.lvDevice->model()->index(row, 6).data().toString();
  int longestWord = 0;
  for (const QString& word : text.split(QRegularExpression(QStringLiteral("[ \u200B]")), Qt::SkipEmptyParts))
    longestWord = std::max(longestWord, list.lvDevice->fontMetrics().horizontalAdvance(word));
  if (width < longestWord) return false;
  if (header->sectionPosition(6) + width > list.lvDevice->viewport()->width() &&
      header->sectionPosition(6) + longestWord + 12 <= list.lvDevice->viewport()->width())
    return false;
  const QRect needed =
      list.lvDevice->fontMetrics().boundingRect(QRect(0, 0, width - 8, 100000), Qt::TextWordWrap, text);
  if (list.lvDevice->rowHeight(row) < needed.height())
    ADD_FAILURE() << "row " << row << " height " << list.lvDevice->rowHeight(row) << " needs " << needed.height()
                  << " at width " << width;
  return list.lvDevice->rowHeight(row) >= needed.height();
}

TEST_F(TaskDeviceListTest, PagesOfFiveAndTheStepBackFromAnEmptiedPage) {
  auto l = listOf(6, 6);
  EXPECT_FALSE(l->btnSelectDev->isEnabled());
  EXPECT_EQ(l->lblTotal->text().toStdString(), prompt(6, 1, 5, 1, 2));
  EXPECT_EQ(buttons(*l), (std::vector<bool>{false, false, true, true}));
  l->btnNext->click();
  EXPECT_EQ(l->rowsOnPage, 1);
  EXPECT_EQ(l->lblTotal->text().toStdString(), prompt(6, 6, 6, 2, 2));
  EXPECT_EQ(buttons(*l), (std::vector<bool>{true, true, false, false}));
  l->lvDevice->selectRow(0);
  l->btnRemove->click();
  EXPECT_EQ(l->currentPage, 1);
  EXPECT_EQ(l->rowsOnPage, 5);
  EXPECT_EQ(l->pageCount, 1);
  EXPECT_EQ(buttons(*l), (std::vector<bool>{false, false, false, false}));
  EXPECT_EQ(l->devicesChanged, 1);
}

// Select Device is off while devices are listed, and the list says why; emptied, it is on again
// and the note gone. A read-only list has it off with no note.
TEST_F(TaskDeviceListTest, SelectDeviceSaysWhyItIsOff) {
  auto l = listOf(3, 3);
  l->show();
  const QString note = QString::fromStdString(LoadLangString(49060));
  EXPECT_FALSE(l->btnSelectDev->isEnabled());
  EXPECT_TRUE(l->lblSelectNote->isVisible());
  EXPECT_EQ(l->lblSelectNote->text(), note);
  EXPECT_EQ(l->btnSelectDev->toolTip(), note);
  l->btnRemoveAll->click();
  EXPECT_TRUE(l->btnSelectDev->isEnabled());
  EXPECT_FALSE(l->lblSelectNote->isVisible());
  EXPECT_TRUE(l->btnSelectDev->toolTip().isEmpty());
  l->SetReadOnly(true);
  EXPECT_FALSE(l->btnSelectDev->isEnabled());
  EXPECT_FALSE(l->lblSelectNote->isVisible());
}

TEST_F(TaskDeviceListTest, RemovingTwoRowsRemovesExactlyThoseDevicesAndKeepsTheirResults) {
  auto l = listOf(5, 5);
  EXPECT_EQ(l->lvDeviceData(0, 6).toStdString(), LoadLangString(35));
  EXPECT_EQ(l->lvDeviceData(1, 6).toStdString(), LoadLangString(36));
  l->lvDevice->selectRow(2);
  l->lvDevice->selectionModel()->select(l->lvDevice->model()->index(4, 0),
                                        QItemSelectionModel::Select | QItemSelectionModel::Rows);
  l->btnRemove->click();
  std::vector<int> ids;
  for (const auto& d : l->devices) ids.push_back(d.id);
  EXPECT_EQ(ids, (std::vector<int>{1, 2, 4}));
  EXPECT_EQ(l->lvDeviceData(1, 6).toStdString(), LoadLangString(36)) << "results follow their devices";
}

// A failed device's Result names the CPE's fault when it gave one; the whole text is the cell's
// tooltip, since the column is narrower than a fault text.
TEST_F(TaskDeviceListTest, TheResultOfAFailedDeviceNamesTheCpesFault) {
  struct Case {
    TaskDeviceData row;
    std::string shown;
  };
  const std::string longText(200, 'z');
  const Case cases[] = {
      // A CPE's text is shown as it stands, in the cell and in the tooltip: never as markup.
      {{9, 1, 2, 9010, "Download failure: <b>no room</b>"}, "Failed, Fault 9010: Download failure: <b>no room</b>"},
      {{9, 2, 2, 0, ""}, LoadLangString(36)},
      {{9, 3, 3, 0, ""}, LoadLangString(35)},
      {{9, 4, -1, 0, ""}, LoadLangString(63569)},
      {{9, 5, 2, 9016, longText}, "Failed, Fault 9016: " + longText},
  };
  TTaskDeviceList list(nullptr, &context);
  ASSERT_TRUE(list.LoadTaskDevices([&](std::vector<TaskDeviceData>& out) {
    for (const Case& c : cases) out.push_back(c.row);
    return 1;
  }));
  for (int r = 0; r < static_cast<int>(std::size(cases)); ++r) {
    SCOPED_TRACE(r);
    EXPECT_EQ(list.lvDeviceData(r, 6).toStdString(), cases[r].shown);
    const QString tip = list.lvDevice->model()->index(r, 6).data(Qt::ToolTipRole).toString();
    EXPECT_EQ(QTextDocumentFragment::fromHtml(tip).toPlainText().toStdString(), cases[r].shown);
    EXPECT_FALSE(tip.contains("<b>")) << tip.toStdString();
  }
  // Shown, even the longest Result is whole: in its column, within the list, over as many lines as
  // it needs.
  list.resize(800, 400);
  list.show();
  QCoreApplication::processEvents();
  EXPECT_TRUE(resultShownWhole(list, 4));
}

// At the size the task dialogs give the list, a page of everyday devices shows every Result whole,
// the CPE's fault, a device that waits for its next Inform and one that took some of its lines,
// without scrolling across.
TEST_F(TaskDeviceListTest, EveryResultShowsWholeAtTheDialogsSize) {
  for (int i = 1; i <= 5; ++i) {
    DeviceData d;
    d.id = i;
    d.oui = "00AABB";
    d.serialNumber = "SN00000000" + std::to_string(10 + i);
    d.deviceName = "Branch gateway " + std::to_string(10 + i);
    d.productClass = "GW-1000";
    d.manufacturer = "Example Networks";
    d.ipAddress = "10.10.20." + std::to_string(100 + i);
    context.devices[MakeDeviceKey(d)] = d;
  }
  const std::string refused = "Invalid arguments";
  setenv("QARV_LANGUAGE_DIR", (qarv::test::root() + "/language").c_str(), 1);
  for (int language : {1033, 2052}) {
    SCOPED_TRACE(language);
    ASSERT_EQ(LoadLangLibrary(language), 0);
    TTaskDeviceList list(nullptr, &context);
    ASSERT_TRUE(list.LoadTaskDevices([&](std::vector<TaskDeviceData>& out) {
      out.push_back({9, 1, 2, 9003, "Invalid arguments"});
      out.push_back({9, 2, kDeviceAwaitingInform});
      out.push_back({9, 3, 3, 0, ""});
      out.push_back({9, 4, 2, 9010, "Download failure: no room on flash"});
      out.push_back({9, 5, 2, 9003, refused, 1, 4});
      out.push_back({9, 6, 2, 9003, refused + "; X.Channel: Fault 9007; 1 more", 1, 4});
      return 1;
    }));
    list.resize(836, 300);
    list.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(list.lvDeviceData(0, 6).toStdString(), LoadLangFormat(49050, "%d%s", 9003, "Invalid arguments"));
    EXPECT_EQ(list.lvDeviceData(1, 6).toStdString(), LoadLangString(47110));
    EXPECT_EQ(list.lvDeviceData(4, 6).toStdString(), LoadLangFormat(47111, "%d%d%d%s", 1, 4, 9003, refused.c_str()));
    // The count of the faults the endpoint left out is said in the list's language.
    const std::string cut = refused + "; X.Channel: Fault 9007; " + (language == 2052 ? "另有 1 项" : "1 more");
    EXPECT_EQ(list.lvDeviceData(5, 6).toStdString(), LoadLangFormat(47111, "%d%d%d%s", 1, 4, 9003, cut.c_str()));
    for (int r = 0; r < 5; ++r) {
      SCOPED_TRACE(list.lvDeviceData(r, 6).toStdString());
      EXPECT_TRUE(resultShownWhole(list, r));
    }
    QHeaderView* header = list.lvDevice->horizontalHeader();
    EXPECT_EQ(header->sectionPosition(6) + header->sectionSize(6), list.lvDevice->viewport()->width()) << "no scrolling";
  }
  LoadLangLibrary(1033);
}

// Each state of a task's device as its Result reads: a device the server failed without asking the
// CPE (a template line it cannot send) shows the server's reason; a failed device whose work went as
// several lines says how many of them it took.
TEST_F(TaskDeviceListTest, TheResultNamesTheDevicesStateInTheTask) {
  struct Case {
    TaskDeviceData row;
    const char* shown;
  } cases[] = {
      {{9, 1, -1}, "Waiting for the CPE's session"},  // woken, not come yet: no blank cell
      {{9, 1, 0}, ""},
      {{9, 1, 3}, "Success"},
      {{9, 1, kDeviceAwaitingInform}, "Waiting for its next Inform (it could not be woken)"},
      {{9, 1, kDeviceUploaded}, "Uploaded, waiting for the operator's client"},
      {{9, 1, kDeviceUploaded, 0, "no operator's client took the file yet: it is offered again later"},
       "Uploaded, waiting for the operator's client: no operator's client took the file yet: it is offered again later"},
      {{9, 1, 2}, "Failed"},
      {{9, 1, 2, 0, "Template \"T\" has a line without an operation"},
       "Failed: Template \"T\" has a line without an operation"},
      {{9, 1, 2, 9003, "Invalid arguments"}, "Failed, Fault 9003: Invalid arguments"},
      {{9, 1, 2, 9003, "Invalid arguments", 1, 4}, "1 of 4 lines applied; failed: Fault 9003: Invalid arguments"},
      {{9, 1, 2, 0, "answer not readable", 0, 2}, "0 of 2 lines applied; failed: answer not readable"},
      {{9, 1, 2, 0, kDeviceDeletedFault}, "Failed: the device was deleted"},  // in the operator's language
  };
  for (const Case& c : cases) {
    TTaskDeviceList list(nullptr, &context);
    ASSERT_TRUE(list.LoadTaskDevices([&](std::vector<TaskDeviceData>& out) {
      out.push_back(c.row);
      return 1;
    }));
    EXPECT_EQ(list.lvDeviceData(0, 6).toStdString(), c.shown);
  }
}

// A page of devices with short names and a CPE's fault of everyday length shows its Result whole,
// under its title, in a list as wide as the task dialogs give it.
TEST_F(TaskDeviceListTest, AnEverydayFaultFitsBesideTheOtherColumnsUnderItsTitle) {
  addShortDevices(5);
  TTaskDeviceList list(nullptr, &context);
  ASSERT_TRUE(list.LoadTaskDevices([](std::vector<TaskDeviceData>& out) {
    for (int i = 1; i <= 5; ++i) out.push_back({9, i, i == 2 ? 2 : 3, i == 2 ? 9010 : 0, i == 2 ? "Download failure" : ""});
    return 1;
  }));
  list.resize(836, 300);
  list.show();
  QCoreApplication::processEvents();
  QHeaderView* header = list.lvDevice->horizontalHeader();
  const QString fault = list.lvDeviceData(1, 6);
  ASSERT_TRUE(fault.startsWith("Failed, Fault 9010")) << fault.toStdString();
  EXPECT_EQ(header->sectionPosition(6) + header->sectionSize(6), list.lvDevice->viewport()->width()) << "no scrolling";
  EXPECT_GE(header->sectionSize(6), list.lvDevice->fontMetrics().horizontalAdvance(fault));
  EXPECT_EQ(list.lvDevice->model()->headerData(6, Qt::Horizontal).toString().toStdString(), LoadLangString(37));
  EXPECT_TRUE(header->defaultAlignment() & Qt::AlignLeft);
  for (int c = 1; c < 6; ++c) {  // the other columns still show their texts whole
    SCOPED_TRACE(c);
    EXPECT_GE(header->sectionSize(c), list.lvDevice->fontMetrics().horizontalAdvance(list.lvDeviceData(0, c)));
  }
}

// The parameter paths a CPE's fault names are longer than the Result column: they go on over more
// lines of their row, broken after their dots, and the list does not scroll across.
TEST_F(TaskDeviceListTest, AFaultsParameterPathsGoOnOverLinesInsteadOfWideningTheColumn) {
  addShortDevices(5);
  const std::string path = "InternetGatewayDevice.LANDevice.1.WLANConfiguration.2.";
  const std::string refused = "Invalid arguments; " + path + "SSID: Fault 9005: Invalid parameter name; " + path +
                              "BeaconType: Fault 9005: Invalid parameter name";
  TTaskDeviceList list(nullptr, &context);
  ASSERT_TRUE(list.LoadTaskDevices([&](std::vector<TaskDeviceData>& out) {
    for (int i = 1; i <= 5; ++i) out.push_back({9, i, i == 2 ? 2 : 3, i == 2 ? 9003 : 0, i == 2 ? refused : "", 1, 4});
    return 1;
  }));
  list.resize(836, 300);
  list.show();
  QCoreApplication::processEvents();
  EXPECT_EQ(list.lvDeviceData(1, 6).toStdString(), "1 of 4 lines applied; failed: Fault 9003: " + refused);
  QHeaderView* header = list.lvDevice->horizontalHeader();
  EXPECT_EQ(header->sectionPosition(6) + header->sectionSize(6), list.lvDevice->viewport()->width()) << "no scrolling";
  EXPECT_TRUE(resultShownWhole(list, 1));
  // The tooltip holds the whole text, which breaks at the same places.
  const QString tip = list.lvDevice->model()->index(1, 6).data(Qt::ToolTipRole).toString();
  EXPECT_EQ(QTextDocumentFragment::fromHtml(tip).toPlainText().remove(QChar(0x200B)), list.lvDeviceData(1, 6));
}

TEST_F(TaskDeviceListTest, DevicesUnknownToTheClientAreKeptByTheirId) {
  auto l = listOf(3, 1);
  ASSERT_EQ(l->total, 3);
  EXPECT_EQ(l->lvDeviceData(0, 1).toStdString(), "GW-1");
  EXPECT_EQ(l->lvDeviceData(2, 1).toStdString(), "3");
  EXPECT_EQ(l->devices[2].id, 3);
  l->btnRemoveAll->click();
  EXPECT_TRUE(l->btnSelectDev->isEnabled());
  EXPECT_EQ(l->lblTotal->text().toStdString(), prompt(0, 0, 0, 0, 0));
}

TEST_F(TaskDeviceListTest, PageSizeKeepsThePageWhereItStillExists) {
  struct Case {
    int devices, expectedPage, firstRow, rows;
  } cases[] = {{120, 3, 100, 20}, {60, 2, 50, 10}};
  for (const auto& c : cases) {
    auto l = listOf(c.devices, c.devices);
    l->comboPage->setCurrentIndex(1);  // 15 a page
    l->btnHomeClick();
    l->btnNextClick();
    l->btnNextClick();
    ASSERT_EQ(l->currentPage, 3);
    l->comboPage->setCurrentIndex(2);  // 50 a page
    EXPECT_EQ(l->currentPage, c.expectedPage) << c.devices;
    EXPECT_EQ(l->firstRow, c.firstRow) << c.devices;
    EXPECT_EQ(l->rowsOnPage, c.rows) << c.devices;
  }
}

TEST_F(TaskDeviceListTest, AFailedLoadSaysSoAndLeavesTheListEmpty) {
  TTaskDeviceList l(nullptr, &context);
  EXPECT_FALSE(l.LoadTaskDevices([](std::vector<TaskDeviceData>&) { return 0; }));
  EXPECT_EQ(boxes, (std::vector<std::string>{LoadLangString(47053)}));
  EXPECT_TRUE(l.devices.empty());
  EXPECT_TRUE(l.btnSelectDev->isEnabled());
}

}  // namespace
