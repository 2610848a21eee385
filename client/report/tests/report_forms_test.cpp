// The report settings dialog against the real hub, telemetry module and a private database with
// samples stored through the module, driven through its controls: checks of the settings, the
// monitor tree, a whole run to the report window, Cancel during the queries.
#include <gtest/gtest.h>

#include <QApplication>
#include <QProgressDialog>
#include <QTimer>
#include <QValidator>
#include <chrono>
#include <cstring>
#include <fstream>
#include <set>
#include <mysql.h>

#include "plugins/host/langtext.h"
#include "plugins/host/standalone_context.h"
#include "client/report/Reportsettingsfrm.h"
#include "client/report/Statisticsreportfrm.h"
#include "client/report/port_sample_query.h"
#include "platform/toolbelt/monitorports.h"
#include "platform/toolbelt/timetext.h"
#include "platform/vcl/messagebox.h"
#include "platform/vcl/tests/qtapp.h"
#include "plugins/admin/admin_requests.h"
#include "plugins/telemetry/tests/sample_seed.h"
#include "tests/support/pluginhub.h"
#include "tests/support/testenv.h"

using namespace qarv::admin;
using namespace qarv::telemetry;

// Lets a failed check print the text itself. It stands in the global namespace, that of QString,
// because GoogleTest finds a PrintTo through the namespace of the argument.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

const char kAdminPassword[] = "Hub-Admin-3434";

// Expected texts are loaded by id, so the checks do not depend on the wording.
QString text(int id) { return QString::fromStdString(LoadLangString(static_cast<unsigned>(id))); }
int localTime(const char* t) { return static_cast<int>(gmt_string_to_datetime(t)); }

// One hub serves the whole suite, while the context, the recorded boxes and the form's static
// hooks are set anew for each test. A test adds its devices, monitors and samples first and builds
// the form afterwards, because the form reads the monitor list while it is built. runOk then
// drives a run, and the test reads boxes, reports and the form's result tables.
class ReportFormsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Comes first, since no widget can be made without the application object.
    vcltest::app();
    hub_ = new qarv::test::PluginHub("reportforms", kAdminPassword);
    ASSERT_EQ(hub_->logIn("admin", kAdminPassword, 4401), kAdminOk);
    itemFile_ = qarv::test::makeTempDir("reportitems") + "/new_stat_item.xml";
    // GW-1000 has four ports for item 5 and two for item 6, which sets the port nodes the tests
    // count on. GW-HUGE claims far more ports than the tree accepts.
    std::ofstream(itemFile_) << R"(<?xml version="1.0"?>
<STAT_ITEM>
  <STAT_ITEMS><ITEM itemName="Lan" rpcName="GetParameterValues" objName="Device.Ethernet.Interface.{i}.Status" valueType="string"/></STAT_ITEMS>
  <STAT_DEVICETYPE Type="GW-1000"><ITEM itemId="5" itemName="Lan" portNum="4"/><ITEM itemId="6" itemName="LanIn" portNum="2"/></STAT_DEVICETYPE>
  <STAT_DEVICETYPE Type="GW-HUGE"><ITEM itemId="5" itemName="Lan" portNum="100000"/></STAT_DEVICETYPE>
</STAT_ITEM>
)";
  }
  static void TearDownTestSuite() {
    delete hub_;
    hub_ = nullptr;
  }

  void SetUp() override {
    // A fatal failure in SetUp skips the test body, so a hub that did not start is reported here
    // and not as a string of later errors.
    ASSERT_NE(hub_->port(), 0);
    // The tests share one database, so monitors and devices of the previous test would otherwise
    // show up in the next tree.
    db().exec("DELETE FROM t_data_stat_devices");
    db().exec("DELETE FROM t_device");
    ctx.hubHost = "127.0.0.1";
    ctx.hubPort = hub_->port();
    ctx.loginName = "admin";
    TReportSettingsForm::itemFilePath = itemFile_;
    // A fixed clock makes the default period predictable; samples have to lie before this moment,
    // as the tests place them on the 13th and 14th.
    TReportSettingsForm::clock = [] { return static_cast<std::time_t>(localTime("2024-03-15 14:20:05")); };
    TReportSettingsForm::reportShown = nullptr;
    TReportSettingsForm::runProgress = nullptr;
    // Each message box is answered with OK at once and its text kept, so a test can check which
    // messages came and how many.
    previous_ = vcl::SetMessageBoxHook([this](const vcl::MessageBoxCall& c) {
      boxes.push_back(c.text);
      return vcl::IDOK;
    });
  }
  void TearDown() override {
    // The hook captures this test object, so it must not outlive the test.
    vcl::SetMessageBoxHook(previous_);
    TReportSettingsForm::reportShown = nullptr;
    TReportSettingsForm::runProgress = nullptr;
  }

  qarv::test::TestDatabase& db() { return hub_->db(); }

  // The device goes both into the hub's database and into the context under its key, with the same
  // id. The address is the same for each device, so only the serial tells them apart.
  int addDevice(const std::string& serial, const std::string& productClass = "GW-1000") {
    DeviceData d;
    d.id = hub_->addDevice("00AABB", serial, "Lab gateway", productClass, "192.0.2.9");
    d.oui = "00AABB";
    d.serialNumber = serial;
    d.productClass = productClass;
    d.ipAddress = "192.0.2.9";
    ctx.devices[MakeDeviceKey(d)] = d;
    return d.id;
  }
  // Written straight to the table, so it must happen before a form is built.
  void addMonitor(int itemType, int deviceId) {
    db().execBound(
        "INSERT INTO t_data_stat_devices (ITEMTYPE, DEVICEID, POLLINTERVAL, LASTTIME, STATUS) VALUES (?, ?, 300, 0, 0)",
        {std::to_string(itemType), std::to_string(deviceId)});
  }
  void addSample(int itemType, int deviceId, int time, int port, const std::string& data) {
    // An ASSERT in a helper leaves only the helper: the test goes on, though it is marked as
    // failed.
    ASSERT_EQ(telemetry_test::storeSample(hub_->port(), itemType, deviceId, time, port, data), 1);
  }
  // Sets the check state on the item itself, so the form's own handling of ticks is what marks
  // parents and children.
  static void tick(TReportSettingsForm&, QTreeWidgetItem* node) { node->setCheckState(0, Qt::Checked); }
  static QTreeWidgetItem* monitorNode(TReportSettingsForm& f, int i) { return f.tvMonitor->topLevelItem(0)->child(i); }
  // Runs OK; the report window, when one opens, is handed to `look` and closed.
  void runOk(TReportSettingsForm& f, const std::function<void(TStaticsReportForm&)>& look = nullptr) {
    // Counted afresh for each run, so a test may call runOk several times.
    reports = 0;
    TReportSettingsForm::reportShown = [this, look](TStaticsReportForm& w) {
      ++reports;
      if (look) look(w);
      // A zero timer closes the window from its event loop, after `look` has seen it. With the
      // window as its context the call falls away if the window is gone first.
      QTimer::singleShot(0, &w, [&w] { w.SetModalResult(vcl::mrOk); });
    };
    // The click comes back when the run and its report window are over, so callers can check the
    // outcome on the next line.
    f.bbtnOk->click();
  }

  static qarv::test::PluginHub* hub_;
  static std::string itemFile_;
  StandaloneContext ctx;
  // Grows over a whole test; a test with several runs clears it before each one it checks.
  std::vector<QString> boxes;
  vcl::MessageBoxHook previous_;
  int reports = 0;
};

qarv::test::PluginHub* ReportFormsTest::hub_ = nullptr;
std::string ReportFormsTest::itemFile_;

TEST_F(ReportFormsTest, OpensWithTheMonthSoFarAndTheFirstInterval) {
  TReportSettingsForm f(nullptr, &ctx);
  // The fixed clock stands at 2024-03-15 14:20:05, so the period runs from midnight on the 1st to
  // that very second.
  EXPECT_EQ(f.dtpStartDate->date(), QDate(2024, 3, 1));
  EXPECT_EQ(f.dtpStartTime->time(), QTime(0, 0, 0));
  EXPECT_EQ(f.dtpEndDate->date(), QDate(2024, 3, 15));
  EXPECT_EQ(f.dtpEndTime->time(), QTime(14, 20, 5));
  EXPECT_EQ(f.cbReportType->currentIndex(), 0);
  EXPECT_EQ(f.cbIndicator->currentText(), QString("1 ") + text(56033));
  EXPECT_TRUE(boxes.empty());
  // Type 3 brings the date fields and the typed interval in place of the interval list; type 1
  // goes back to the list and hides the dates.
  f.cbReportType->setCurrentIndex(3);
  f.cbReportTypeChange();
  EXPECT_FALSE(f.dtpStartDate->isHidden());
  EXPECT_FALSE(f.edtTime->isHidden());
  EXPECT_TRUE(f.cbIndicator->isHidden());
  f.cbReportType->setCurrentIndex(1);
  f.cbReportTypeChange();
  EXPECT_TRUE(f.dtpStartDate->isHidden());
  EXPECT_EQ(f.cbIndicator->currentText(), QString("15  ") + text(56033));
}

// Each case breaks one rule and expects exactly one box and no report, which also shows that the
// checking stops at the first failure.
TEST_F(ReportFormsTest, ChecksOfTheSettingsShowTheirMessagesAndSendNothing) {
  int devices[6];
  for (int i = 0; i < 6; ++i) {
    devices[i] = addDevice("SN-CHECK-" + std::to_string(i));
    addMonitor(0, devices[i]);
  }
  struct Case {
    const char* name;
    QString title;
    int ticked;
    QString expected;
  };
  const QString ten = QString::fromUtf8("报表报表报表报表报表");
  // The title cases fit a limit of 20 bytes with a Chinese character counted as two: ten make 20
  // and pass, eleven make 22. The passing title is run without a ticked monitor, so the message
  // about the monitors proves that the title check let it through.
  const Case cases[] = {
      {"empty title", "", 1, text(56019)},
      {"title of 21 bytes", QString(21, 'r'), 1, text(56018)},
      {"ten Chinese characters pass", ten, 0, text(56117)},
      {"eleven Chinese characters", ten + QString::fromUtf8("表"), 1, text(56018)},
      {"six monitors", "Load", 6, text(56026)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TReportSettingsForm f(nullptr, &ctx);
    ASSERT_EQ(f.tvMonitor->topLevelItem(0)->childCount(), 6);
    f.edtReportTitle->setText(c.title);
    // Ticking the monitors one by one can go past five, which leaves the refusal to OK.
    for (int i = 0; i < c.ticked; ++i) tick(f, monitorNode(f, i));
    boxes.clear();
    runOk(f);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], c.expected);
    EXPECT_EQ(reports, 0);
  }
}

TEST_F(ReportFormsTest, TreeCollectsUtilisationAndTickedPortsAndCustomIntervals) {
  const int gw = addDevice("SN-TREE");
  addMonitor(0, gw);
  addMonitor(5, gw);
  TReportSettingsForm f(nullptr, &ctx);
  QTreeWidgetItem* cpu = monitorNode(f, 0);
  QTreeWidgetItem* lan = monitorNode(f, 1);
  ASSERT_EQ(lan->childCount(), 4);
  EXPECT_EQ(lan->child(2)->text(0), "Port3");
  tick(f, cpu);
  tick(f, lan->child(0));  // a port ticks its monitor and the root
  EXPECT_TRUE(f.isNodeChecked(lan));
  EXPECT_TRUE(f.isNodeChecked(f.tvMonitor->topLevelItem(0)));
  tick(f, lan->child(2));
  // Counts monitors, not ports: the two ticked ports belong to one monitor.
  EXPECT_EQ(f.countCheckedMonitors(), 2);
  f.collectCheckedMonitors();
  std::vector<std::pair<int, int>> got;
  for (const DataStatDevice& m : f.selectedMonitors) got.emplace_back(m.itemType, m.portIndex);
  // A monitor with ports gives one entry for each ticked port, numbered from 1, so children 0 and
  // 2 become ports 1 and 3. A utilisation monitor gives a single entry with the portless index.
  EXPECT_EQ(got, (std::vector<std::pair<int, int>>{{0, toolbelt::kPortlessIndex}, {5, 1}, {5, 3}}));

  // A custom day and one second: at least five minutes.
  const int start = localTime("2024-03-13 10:00:00");
  // One sample a minute from 10:00 to 10:29, at the start of the period chosen below.
  for (int i = 0; i < 30; ++i) addSample(0, gw, start + 60 * i, toolbelt::kPortlessIndex, std::to_string(10 + i));
  f.edtReportTitle->setText("Load");
  f.cbReportType->setCurrentIndex(3);
  f.cbReportTypeChange();
  f.dtpStartDate->setDate(QDate(2024, 3, 13));
  f.dtpStartTime->setTime(QTime(10, 0, 0));
  f.dtpEndDate->setDate(QDate(2024, 3, 14));
  // One second more than a full day, which is enough to raise the smallest interval to five
  // minutes; 4 is then refused and 5 accepted.
  f.dtpEndTime->setTime(QTime(10, 0, 1));
  f.edtTime->setText("4");
  boxes.clear();
  runOk(f);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], QString::fromStdString(LoadLangFormat(56036, "%d%s", 5, LoadLangString(56033).c_str())));
  EXPECT_EQ(reports, 0);
  f.edtTime->setText("5");
  boxes.clear();
  size_t rows = 0;
  // The rows are read while the report window is open, when the run's results are already in the
  // form.
  runOk(f, [&](TStaticsReportForm&) { rows = f.utilizationStats.empty() ? 0 : f.utilizationStats[0].size(); });
  EXPECT_EQ(reports, 1);
  EXPECT_EQ(rows, 6u);  // 30 one-minute samples thinned to one per five minutes
}

// Monitors of several CPEs behind one address are told apart by their devices, the whole text
// shows as the tip, and the root's tick reaches every monitor and port.
TEST_F(ReportFormsTest, TheTreeNamesEachMonitorsDeviceAndTheRootTicksEverything) {
  const int first = addDevice("SN-NAT-1");
  const int second = addDevice("SN-NAT-2");
  addMonitor(0, first);
  addMonitor(0, second);
  addMonitor(5, first);
  TReportSettingsForm f(nullptr, &ctx);
  QTreeWidgetItem* root = f.tvMonitor->topLevelItem(0);
  ASSERT_EQ(root->childCount(), 3);
  // A set, so the check does not depend on the order of the nodes.
  std::set<QString> captions;
  for (int i = 0; i < 3; ++i) {
    captions.insert(root->child(i)->text(0));
    // The tip is compared with the escaped caption, since tool tips can be read as HTML.
    EXPECT_TRUE(root->child(i)->toolTip(0).contains(root->child(i)->text(0).toHtmlEscaped()));
    EXPECT_TRUE(root->child(i)->toolTip(0).contains("192.0.2.9"));
  }
  EXPECT_EQ(captions, (std::set<QString>{"Lab gateway (00AABB-SN-NAT-1) " + text(55104),
                                         "Lab gateway (00AABB-SN-NAT-2) " + text(55104),
                                         "Lab gateway (00AABB-SN-NAT-1) " + text(55109)}));

  tick(f, root);
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(f.isNodeChecked(root->child(i))) << i;
    for (int k = 0; k < root->child(i)->childCount(); ++k) EXPECT_TRUE(f.isNodeChecked(root->child(i)->child(k)));
  }
  EXPECT_EQ(f.countCheckedMonitors(), 3);
  f.collectCheckedMonitors();
  // Three monitors are counted, yet six entries collected: the port monitor gives one for each of
  // its four ports.
  EXPECT_EQ(f.selectedMonitors.size(), 2u + 4u) << "two utilisations and four ports";
  root->setCheckState(0, Qt::Unchecked);
  EXPECT_EQ(f.countCheckedMonitors(), 0);
  // Taking the root's tick away must reach the ports as well. Child 2 is the port monitor, which
  // was added last.
  for (int k = 0; k < 4; ++k) EXPECT_FALSE(f.isNodeChecked(root->child(2)->child(k)));
}

// The root shows whether none, some or all monitors are ticked, and its tick never goes beyond the
// five a report takes (which OK refuses): it ticks up to five, and at five it unticks them all.
TEST_F(ReportFormsTest, TheRootShowsSomeTickedAndTicksNoMoreThanAReportTakes) {
  const int gw = addDevice("SN-ROOT");
  // Seven monitors on devices of their own, with types 0 and 1 in turn; the port monitor below
  // makes eight, more than a report takes.
  for (int i = 0; i < 7; ++i) addMonitor(i % 2 == 0 ? 0 : 1, addDevice("SN-ROOT-" + std::to_string(i)));
  addMonitor(5, gw);
  TReportSettingsForm f(nullptr, &ctx);
  QTreeWidgetItem* root = f.tvMonitor->topLevelItem(0);
  ASSERT_EQ(root->childCount(), 8);
  EXPECT_EQ(root->checkState(0), Qt::Unchecked);
  tick(f, monitorNode(f, 1));
  tick(f, monitorNode(f, 3));
  EXPECT_EQ(root->checkState(0), Qt::PartiallyChecked) << "two of eight";
  // Two are ticked already, so the root may add only three to reach five. With five of eight
  // ticked it stays partially checked.
  tick(f, root);
  EXPECT_EQ(f.countCheckedMonitors(), 5);
  EXPECT_TRUE(f.isNodeChecked(monitorNode(f, 1)) && f.isNodeChecked(monitorNode(f, 3))) << "the ticked ones stay";
  EXPECT_EQ(root->checkState(0), Qt::PartiallyChecked);
  // At the limit the root's tick takes them all away.
  tick(f, root);
  EXPECT_EQ(f.countCheckedMonitors(), 0);
  EXPECT_EQ(root->checkState(0), Qt::Unchecked);
  // A port's monitor counts as ticked.
  QTreeWidgetItem* lan = nullptr;
  // The port monitor is the one node with children, so it is found that way and not by its
  // position.
  for (int i = 0; i < root->childCount(); ++i)
    if (root->child(i)->childCount() > 0) lan = root->child(i);
  ASSERT_NE(lan, nullptr);
  tick(f, lan->child(1));
  EXPECT_TRUE(f.isNodeChecked(lan));
  EXPECT_EQ(root->checkState(0), Qt::PartiallyChecked);
}

// A ticked monitor or port that gives the report nothing is named, with why; the report shows
// the rest, and with nothing left the message names them all.
TEST_F(ReportFormsTest, MonitorsLeftOutOfTheReportAreNamedWithWhy) {
  const int gw = addDevice("SN-LEFT-1");
  const int bare = addDevice("SN-LEFT-2");
  addMonitor(0, gw);
  addMonitor(1, bare);  // a model without memory counters: never a sample
  addMonitor(6, gw);    // traffic of one reading on port 1 only: no rate
  const int t0 = localTime("2024-03-14 08:00:00");
  // Only this monitor can reach the report. Port 1 of the traffic monitor gets a single reading
  // and port 2 none, so the two ports are left out for different reasons.
  for (int i = 0; i < 4; ++i) addSample(0, gw, t0 + 3600 * i, toolbelt::kPortlessIndex, std::to_string(40 + i));
  addSample(6, gw, t0, 1, "1000");
  // Builds the expected line as device, item text, port and reason. Reason 56047 goes with no
  // samples at all, 56049 with readings that make no rate.
  const auto line = [&](const std::string& serial, int item, const QString& port, int reason) {
    return "Lab gateway (00AABB-" + QString::fromStdString(serial) + ") " + text(item) + port + ": " + text(reason);
  };
  {
    TReportSettingsForm f(nullptr, &ctx);
    f.edtReportTitle->setText("Left out");
    f.cbReportType->setCurrentIndex(1);
    f.cbReportTypeChange();
    // Three monitors are under the limit of five, so the root's tick takes them all.
    tick(f, f.tvMonitor->topLevelItem(0));
    runOk(f);
    EXPECT_EQ(reports, 1) << "the utilisation is reported";
    ASSERT_EQ(boxes.size(), 1u);
    // The heading and an empty line come first, then each monitor or port on a line of its own.
    EXPECT_TRUE(boxes[0].startsWith(text(56046) + "\n\n")) << boxes[0].toStdString();
    for (const QString& l : {line("SN-LEFT-2", 55105, "", 56047), line("SN-LEFT-1", 55110, " Port1", 56049),
                             line("SN-LEFT-1", 55110, " Port2", 56047)})
      EXPECT_TRUE(boxes[0].contains("\n" + l)) << l.toStdString() << " in " << boxes[0].toStdString();
    EXPECT_FALSE(boxes[0].contains(text(55104))) << "the reported monitor is not named";
  }
  boxes.clear();
  TReportSettingsForm f(nullptr, &ctx);
  f.edtReportTitle->setText("Nothing");
  f.cbReportType->setCurrentIndex(1);
  f.cbReportTypeChange();
  // The monitor is looked up by its serial, so its place in the tree does not matter.
  for (int i = 0; i < 3; ++i)
    if (monitorNode(f, i)->text(0).contains("SN-LEFT-2")) tick(f, monitorNode(f, i));
  runOk(f);
  EXPECT_EQ(reports, 0);
  // Compared as a whole: with nothing left to report there is another heading, a single line and
  // no report window.
  EXPECT_EQ(boxes, std::vector<QString>{text(56028) + "\n\n" + line("SN-LEFT-2", 55105, "", 56047)});
}

TEST_F(ReportFormsTest, ARunShowsAllThreeTablesAndCancelOpensNoReport) {
  // The serial contains markup and the title an ampersand. Both must come back unchanged from the
  // document's plain text, which happens only if they were escaped on the way into the HTML.
  const int gw = addDevice("SN-<b>x</b>");
  addMonitor(0, gw);
  addMonitor(5, gw);
  addMonitor(6, gw);
  const int t0 = localTime("2024-03-14 08:00:00");
  for (int i = 0; i < 4; ++i) {
    addSample(0, gw, t0 + 3600 * i, toolbelt::kPortlessIndex, std::to_string(40 + 10 * i));
    addSample(5, gw, t0 + 3600 * i, 1, i % 2 ? "0" : "1");
    // The counter rises by the same amount each hour: four readings make three rates of 2222.22
    // bit/s.
    addSample(6, gw, t0 + 3600 * i, 2, std::to_string(1000000 * i));
  }
  TReportSettingsForm f(nullptr, &ctx);
  f.edtReportTitle->setText("Week a&b");
  f.cbReportType->setCurrentIndex(1);
  f.cbReportTypeChange();
  tick(f, monitorNode(f, 0));
  tick(f, monitorNode(f, 1)->child(0));
  tick(f, monitorNode(f, 2)->child(1));
  std::string shown;
  // The text is copied while the window is open, because runOk closes it before returning.
  runOk(f, [&](TStaticsReportForm& w) { shown = w.CppWebBrowser->document()->toPlainText().toStdString(); });
  ASSERT_EQ(reports, 1);
  EXPECT_TRUE(boxes.empty());
  EXPECT_EQ(f.utilizationStats.size(), 1u);
  EXPECT_EQ(f.portStatusStats.size(), 1u);
  ASSERT_EQ(f.flowStats.size(), 1u);
  EXPECT_EQ(f.flowStats[0].size(), 3u);
  EXPECT_NE(shown.find("Week a&b"), std::string::npos);
  EXPECT_NE(shown.find("(00AABB-SN-<b>x</b>)"), std::string::npos);
  EXPECT_NE(shown.find("2.17K"), std::string::npos);  // 1,000,000 bytes an hour

  // Cancels at the first progress call. The form still holds the results of the run above, so
  // noResult also shows that a cancelled run leaves none of them behind.
  TReportSettingsForm::runProgress = [](QProgressDialog& p) { p.cancel(); };
  runOk(f);
  EXPECT_EQ(reports, 0);
  EXPECT_TRUE(f.noResult());
  EXPECT_TRUE(boxes.empty());
}

TEST_F(ReportFormsTest, TheCustomIntervalTakesDigitsInItsRangeOnly) {
  const int gw = addDevice("SN-INTERVAL");
  addMonitor(0, gw);
  TReportSettingsForm f(nullptr, &ctx);
  f.edtReportTitle->setText("Load");
  tick(f, monitorNode(f, 0));
  f.cbReportType->setCurrentIndex(3);
  f.cbReportTypeChange();
  // The validator must answer Invalid and not Intermediate, as a line edit lets intermediate text
  // stand while typing.
  for (const char* typed : {"-5", "+5", "5h", " 5"}) {
    QString t = typed;
    int at = 0;
    EXPECT_EQ(f.edtTime->validator()->validate(t, at), QValidator::Invalid) << typed;
  }
  // The message names the lowest and the highest value allowed; the highest depends on the unit.
  auto range = [](const char* high) { return QString::fromStdString(LoadLangFormat(17, "%s%s", "0", high)); };
  struct Case {
    const char* typed;  // as pasted past the validator
    int unit;
    QString message;
  } cases[] = {
      {"-5", 0, range("527040")},     {"", 0, range("527040")},        {"527041", 0, range("527040")},
      {"596524", 1, range("8784")},  {"8785", 1, range("8784")},      {"12x", 1, range("8784")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    f.edtTime->setText(c.typed);
    f.cbTimeUnit->setCurrentIndex(c.unit);
    boxes.clear();
    runOk(f);
    EXPECT_EQ(boxes, std::vector<QString>{c.message});
    EXPECT_EQ(reports, 0);
  }
}

TEST_F(ReportFormsTest, ASettingsFormThatFailsToBuildShowsTheError) {
  // The form asks the clock while it is built, so the exception leaves its constructor.
  // OpenReportSettings has to turn it into a message and leave the global form pointer null. SetUp
  // puts a working clock back for the next test.
  TReportSettingsForm::clock = []() -> std::time_t { throw std::runtime_error("the clock stopped"); };
  OpenReportSettings(ctx, nullptr);
  EXPECT_EQ(boxes, std::vector<QString>{QString::fromStdString(LoadLangFormat(56045, "%s", "the clock stopped"))});
  EXPECT_EQ(ReportSettingsForm, nullptr);
}

TEST_F(ReportFormsTest, CancelAnswersAtOnceWhileTheHubDoesNotAnswer) {
  const int gw = addDevice("SN-SILENT");
  DataStatDevice m;
  m.itemType = 0;
  m.deviceId = gw;
  m.oui = "00AABB";
  m.serialNumber = "SN-SILENT";
  const std::vector<DataStatDevice> monitors = {m};
  qarv::test::SilentTcpPort silent;
  // Changed after addDevice, which still needed the real hub.
  ctx.hubPort = silent.port();
  // The monitors are handed in, so the form need not ask the silent port for its list and the wait
  // falls in the run itself.
  TReportSettingsForm f(nullptr, &ctx, &monitors);
  f.edtReportTitle->setText("Silent");
  tick(f, monitorNode(f, 0));
  // Cancel once the query has been waiting for a while (it would wait 10 s for its answer).
  std::chrono::steady_clock::time_point first{}, cancelled{};
  TReportSettingsForm::runProgress = [&](QProgressDialog& p) {
    const auto now = std::chrono::steady_clock::now();
    // The hook is called again and again during the wait. The first call notes the time, and a
    // value of zero in `cancelled` makes sure that cancel is called once.
    if (first == std::chrono::steady_clock::time_point{}) first = now;
    if (now - first > std::chrono::milliseconds(300) && cancelled == std::chrono::steady_clock::time_point{}) {
      cancelled = now;
      p.cancel();
    }
  };
  runOk(f);
  const auto back = std::chrono::steady_clock::now();
  // Without this check a run that ended by itself would leave `cancelled` at zero and make the
  // time below meaningless.
  ASSERT_NE(cancelled, std::chrono::steady_clock::time_point{});
  // One second is far below the wait for the answer, so a cancel that only took effect after that
  // wait would fail here.
  EXPECT_LT(back - cancelled, std::chrono::seconds(1));
  EXPECT_EQ(reports, 0);
  // Cancel is the user's own choice and is not reported as an error.
  EXPECT_TRUE(boxes.empty());
  EXPECT_TRUE(f.noResult());
}

TEST_F(ReportFormsTest, FailuresOfTheListAndTheItemFileAreShownOnce) {
  const int gw = addDevice("SN-FILE");
  addMonitor(5, gw);
  addMonitor(6, gw);
  addMonitor(1, gw);
  TReportSettingsForm::itemFilePath = itemFile_ + ".missing";
  {
    TReportSettingsForm f(nullptr, &ctx);
    EXPECT_EQ(f.tvMonitor->topLevelItem(0)->childCount(), 3);
    // Two of the three monitors have ports and need the item file, yet the message comes once and
    // the three stay in the tree.
    EXPECT_EQ(boxes, std::vector<QString>{text(55141)});
  }
  boxes.clear();
  TReportSettingsForm::itemFilePath = itemFile_;
  const int huge = addDevice("SN-HUGE", "GW-HUGE");
  addMonitor(5, huge);
  {
    TReportSettingsForm f(nullptr, &ctx);
    QTreeWidgetItem* root = f.tvMonitor->topLevelItem(0);
    ASSERT_EQ(root->childCount(), 4);
    // Starts at -1 so that a missing node fails the check instead of passing for one without
    // ports.
    int hugePorts = -1;
    for (int i = 0; i < root->childCount(); ++i)
      if (root->child(i)->text(0).contains("SN-HUGE")) hugePorts = root->child(i)->childCount();
    EXPECT_EQ(hugePorts, 64);  // the item file's 100000 ports are clamped
    EXPECT_TRUE(boxes.empty());
  }
  StandaloneContext nowhere;
  nowhere.hubHost = "127.0.0.1";
  // Nothing listens on this port, so the monitor list cannot be fetched: the tree keeps its empty
  // root and one message is shown.
  nowhere.hubPort = qarv::test::freeTcpPort();
  TReportSettingsForm f(nullptr, &nowhere);
  EXPECT_EQ(f.tvMonitor->topLevelItem(0)->childCount(), 0);
  EXPECT_EQ(boxes, std::vector<QString>{text(55029)});
}

}  // namespace
