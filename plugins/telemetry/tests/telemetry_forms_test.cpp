// The telemetry plug-in's forms against the real hub, telemetry module and a private database,
// driven through their controls: the monitor list with its query and paging, the dialogs, and the
// charts fed with samples through the module.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QRegularExpression>
#include <QThreadPool>
#include <QTimer>
#include <chrono>
#include <cmath>
#include <ctime>
#include <fstream>
#include <functional>
#include <memory>
#include <mysql.h>
#include <cstring>

#include "plugins/host/langtext.h"
#include "plugins/host/standalone_context.h"
#include "platform/htmlhelp/helpwindow.h"
#include "platform/toolbelt/timetext.h"
#include "platform/toolbelt/monitorports.h"
#include "platform/vcl/messagebox.h"
#include "platform/vcl/tests/qtapp.h"
#include "plugins/admin/admin_requests.h"
#include "plugins/common/Selectdevicefrm.h"
#include "plugins/telemetry/Addmonitorfrm.h"
#include "plugins/telemetry/Addpromptfrm.h"
#include "plugins/telemetry/Flowchartfrm.h"
#include "plugins/telemetry/Monitorinforfrm.h"
#include "plugins/telemetry/Perfmonitorfrm.h"
#include "plugins/telemetry/Portstatuschartfrm.h"
#include "plugins/telemetry/Setpollintervalfrm.h"
#include "plugins/telemetry/Utilizationchartfrm.h"
#include "plugins/telemetry/chart_parts.h"
#include "plugins/telemetry/request_thread.h"
#include "plugins/telemetry/telemetry_requests.h"
#include "plugins/telemetry/tests/sample_seed.h"
#include "plugins/telemetry/time_value.h"
#include "tests/support/runninghub.h"
#include "tests/support/pluginhub.h"
#include "tests/support/testenv.h"

using namespace qarv::admin;
using namespace qarv::telemetry;

extern "C" int CreateMonitorInforForm(void* languageModule, void* application, void* context);

// Message texts readable in failure reports.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

using vcltest::whenShown;

const char kAdminPassword[] = "Hub-Admin-5005";
const char kProductClass[] = "GW-1000";

QString text(int id) { return QString::fromStdString(LoadLangString(static_cast<unsigned>(id))); }

class TelemetryFormsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    vcltest::app();
    hub_ = new qarv::test::PluginHub("telemetryforms", kAdminPassword);
    ASSERT_EQ(hub_->logIn("admin", kAdminPassword, 4400), kAdminOk);
    itemFile_ = qarv::test::makeTempDir("telemetryitems") + "/new_stat_item.xml";
    std::ofstream(itemFile_) << R"(<?xml version="1.0"?>
<STAT_ITEM>
  <STAT_ITEMS>
    <ITEM itemName="Cpu" rpcName="GetParameterValues" objName="Device.DeviceInfo.ProcessStatus.CPUUsage" valueType="unsignedInt"/>
    <ITEM itemName="Wan" rpcName="GetParameterValues" objName="Device.IP.Interface.1.Status" valueType="string"/>
    <ITEM itemName="LanIn" rpcName="GetParameterValues" objName="Device.Ethernet.Interface.{i}.Stats.BytesReceived" valueType="unsignedInt"/>
    <ITEM itemName="Lan" rpcName="GetParameterValues" objName="Device.Ethernet.Interface.{i}.Status" valueType="string"/>
  </STAT_ITEMS>
  <STAT_DEVICETYPE Type="GW-1000">
    <ITEM itemId="0" itemName="Cpu" portNum="1"/>
    <ITEM itemId="2" itemName="Wan" portNum="1"/>
    <ITEM itemId="3" itemName="LanIn" portNum="2"/>
    <ITEM itemId="5" itemName="Lan" portNum="4"/>
  </STAT_DEVICETYPE>
  <STAT_DEVICETYPE Type="GW-HUGE"><ITEM itemId="5" itemName="Lan" portNum="100000"/><ITEM itemId="3" itemName="LanIn" portNum="100000"/></STAT_DEVICETYPE>
  <STAT_DEVICETYPE Type="GW-NEG"><ITEM itemId="5" itemName="Lan" portNum="-1"/></STAT_DEVICETYPE>
  <STAT_DEVICETYPE Type="GW-ZERO"><ITEM itemId="0" itemName="Cpu" portNum="0"/></STAT_DEVICETYPE>
  <STAT_DEVICETYPE Type="GW-NOPORT"><ITEM itemId="0" itemName="Cpu"/></STAT_DEVICETYPE>
  <STAT_DEVICETYPE Type="GW-65"><ITEM itemId="0" itemName="Cpu" portNum="65"/></STAT_DEVICETYPE>
</STAT_ITEM>
)";
    TPortStatusChartForm::itemFilePath = itemFile_;
    TFlowChartForm::itemFilePath = itemFile_;
  }
  static void TearDownTestSuite() {
    delete hub_;
    hub_ = nullptr;
  }

  void SetUp() override {
    ASSERT_NE(hub_->port(), 0);
    db().exec("DROP TRIGGER IF EXISTS refuse_device");
    db().exec("DELETE FROM t_data_stat_devices");
    db().exec("DELETE FROM t_data_statitemobject");
    db().exec("DELETE FROM t_device");
    ctx.hubHost = "127.0.0.1";
    ctx.hubPort = hub_->port();
    ctx.loginName = "admin";
    previous_ = vcl::SetMessageBoxHook([this](const vcl::MessageBoxCall& c) {
      boxes.push_back(c.text);
      return (c.type & 0xF) == vcl::MB_YESNO ? vcl::IDYES : vcl::IDOK;
    });
  }
  void TearDown() override { vcl::SetMessageBoxHook(previous_); }

  qarv::test::TestDatabase& db() { return hub_->db(); }

  // A device in the inventory and in the client's device map; its id.
  int addDevice(const std::string& name, const std::string& productClass = kProductClass) {
    const std::string serial = "SN" + std::to_string(++serials_);
    DeviceData d;
    d.id = hub_->addDevice("00AABB", serial, name, productClass, "192.0.2." + std::to_string(serials_));
    d.deviceName = name;
    d.oui = "00AABB";
    d.serialNumber = serial;
    d.productClass = productClass;
    d.ipAddress = "192.0.2." + std::to_string(serials_);
    ctx.devices[MakeDeviceKey(d)] = d;
    return d.id;
  }
  void addMonitor(int itemType, int deviceId, int status = 0, int pollInterval = 300, long lastTime = 0) {
    db().execBound(
        "INSERT INTO t_data_stat_devices (ITEMTYPE, DEVICEID, POLLINTERVAL, LASTTIME, STATUS) VALUES (?, ?, ?, ?, ?)",
        {std::to_string(itemType), std::to_string(deviceId), std::to_string(pollInterval),
         std::to_string(lastTime), std::to_string(status)});
  }
  DataStatDevice monitorRecord(int itemType, int deviceId, const std::string& productClass = kProductClass) {
    DataStatDevice m;
    m.itemType = itemType;
    m.deviceId = deviceId;
    m.productClass = productClass;
    m.oui = "00AABB";
    m.ipAddress = "192.0.2.1";
    return m;
  }
  void addSample(int itemType, int deviceId, int time, int port, const std::string& data) {
    ASSERT_EQ(telemetry_test::storeSample(hub_->port(), itemType, deviceId, time, port, data), 1);
  }
  void setLastTime(int itemType, int deviceId, long lastTime) {
    db().execBound("UPDATE t_data_stat_devices SET LASTTIME = ? WHERE ITEMTYPE = ? AND DEVICEID = ?",
              {std::to_string(lastTime), std::to_string(itemType), std::to_string(deviceId)});
  }
  // Updates of this device's monitors fail in the database, as a refusing module answers.
  void refuseUpdatesOf(int deviceId) {
    db().exec("CREATE TRIGGER refuse_device BEFORE UPDATE ON t_data_stat_devices FOR EACH ROW BEGIN IF NEW.DEVICEID = " +
              std::to_string(deviceId) + " THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'refused'; END IF; END");
  }
  std::string column(const char* name, int itemType, int deviceId) {
    return db().scalar(std::string("SELECT ") + name + " FROM t_data_stat_devices WHERE ITEMTYPE = " +
                       std::to_string(itemType) + " AND DEVICEID = " + std::to_string(deviceId));
  }
  // Every device of the picker's first page into the dialog, as an operator picks them.
  static void pickAll(TAddMonitorForm& form) {
    whenShown<TSelectDeviceForm>([](TSelectDeviceForm& picker) {
      picker.btnAllClick();
      picker.btnOk->click();
    });
    form.btnSelectDev->click();
  }
  static bool settle(TChartForm& chart) {
    return vcltest::processUntil([&] { return !chart.refreshBusy(); }, 15000);
  }
  static QString label(int total, int first, int last, int page, int pages) {
    return QString::fromStdString(LoadLangFormat(48011, "%d%d%d%d%d", total, first, last, page, pages));
  }

  static qarv::test::PluginHub* hub_;
  static std::string itemFile_;
  StandaloneContext ctx;
  std::vector<QString> boxes;
  vcl::MessageBoxHook previous_;
  int serials_ = 0;
};

qarv::test::PluginHub* TelemetryFormsTest::hub_ = nullptr;
std::string TelemetryFormsTest::itemFile_;

// F1 opens the page of the monitor list and of the add-monitor dialog.
TEST_F(TelemetryFormsTest, F1OpensTheMonitorFormsHelpPages) {
  ctx.helpIndex = {{"IDH_MONITOR", "monitor.html"}, {"IDH_ADD_MONITOR", "monitor_add.html"}};
  struct Case {
    const char* page;
    std::function<QWidget*()> make;
  } cases[] = {
      {"../help/client_help_enu/monitor.html", [&] { return new TMonitorInforForm(nullptr, &ctx); }},
      {"../help/client_help_enu/monitor_add.html", [&] { return new TAddMonitorForm(nullptr, &ctx); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    std::unique_ptr<QWidget> form(c.make());
    form->show();
    QKeyEvent f1(QEvent::KeyPress, Qt::Key_F1, Qt::NoModifier);
    QApplication::sendEvent(form.get(), &f1);
    EXPECT_EQ(ShownHelpPage(), c.page);
  }
}

TEST_F(TelemetryFormsTest, MonitorListPagesWhatTheModuleHolds) {
  struct Case {
    int monitors;
    QString labelAtStart;
    bool nextEnabled;
    QString labelAfterEnd;  // after End (unchanged with one page)
  } cases[] = {
      {0, label(0, 0, 0, 0, 0), false, label(0, 0, 0, 0, 0)},
      {12, label(12, 1, 12, 1, 1), false, label(12, 1, 12, 1, 1)},
      {16, label(16, 1, 15, 1, 2), true, label(16, 16, 16, 2, 2)},
  };
  int made = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.monitors);
    for (; made < c.monitors; ++made) addMonitor(made % 14, addDevice("Gateway " + std::to_string(made)));
    TMonitorInforForm form(nullptr, &ctx);
    EXPECT_EQ(form.lblTotal->text(), c.labelAtStart);
    EXPECT_EQ(form.btnNext->isEnabled(), c.nextEnabled);
    EXPECT_FALSE(form.btnHome->isEnabled());
    ASSERT_EQ(static_cast<int>(form.monitors().size()), c.monitors);
    form.btnEnd->click();
    EXPECT_EQ(form.lblTotal->text(), c.labelAfterEnd);
  }
  EXPECT_TRUE(boxes.empty());
}

TEST_F(TelemetryFormsTest, TheExportShowsTheListModallyAndGivesZeroWhenClosed) {
  addMonitor(1, addDevice("Lobby gateway"));
  size_t shown = 0;
  whenShown<TMonitorInforForm>([&](TMonitorInforForm& form) {
    shown = form.monitors().size();
    EXPECT_EQ(&form, MonitorInforForm);
    form.close();
  });
  EXPECT_EQ(CreateMonitorInforForm(nullptr, nullptr, static_cast<PluginContext*>(&ctx)), 0);
  EXPECT_EQ(shown, 1u);
  EXPECT_EQ(MonitorInforForm, nullptr);
}

TEST_F(TelemetryFormsTest, ThePageSizeKeepsThePageWhileItExists) {
  for (int i = 0; i < 40; ++i) addMonitor(i % 14, addDevice("Gateway " + std::to_string(i)));
  TMonitorInforForm form(nullptr, &ctx);
  form.comboPage->setCurrentIndex(0);  // 5 a page
  form.btnNext->click();
  form.btnNext->click();
  struct Step {
    int comboIndex;
    int page;
    QString label;
  } steps[] = {
      {1, 3, label(40, 31, 40, 3, 3)},  // 15 a page: page 3 holds rows 31 to 40
      {0, 3, label(40, 11, 15, 3, 8)},  // back to 5: still page 3
      {2, 1, label(40, 1, 40, 1, 1)},   // 50: one page
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.comboIndex);
    form.comboPage->setCurrentIndex(s.comboIndex);
    EXPECT_EQ(form.page(), s.page);
    EXPECT_EQ(form.lblTotal->text(), s.label);
    EXPECT_EQ(form.listModel->itemCount(), form.rowsShown());
  }
  EXPECT_EQ(form.listModel->cellText(0, 0), "1");
}

TEST_F(TelemetryFormsTest, DeletingTheLastRowOfAPageGoesBackOnePage) {
  for (int i = 0; i < 16; ++i) addMonitor(0, addDevice("Router " + std::to_string(i)));
  TMonitorInforForm form(nullptr, &ctx);
  form.btnNext->click();
  form.selectRows({0});
  const DataStatDevice gone = form.monitors()[15];
  form.btnDeleteClick();
  EXPECT_EQ(boxes, std::vector<QString>{text(55060)});
  EXPECT_EQ(form.page(), 1);
  EXPECT_EQ(form.lblTotal->text(), label(15, 1, 15, 1, 1));
  EXPECT_EQ(column("STATUS", 0, gone.deviceId), "");
  EXPECT_EQ(db().rowCount("SELECT DEVICEID FROM t_data_stat_devices"), 15);
}

TEST_F(TelemetryFormsTest, QueryByConditionMatchesLiterallyAndRefusesWhatDoesNotFit) {
  addMonitor(3, addDevice("50%x"));
  addMonitor(3, addDevice("500"));
  addMonitor(4, addDevice("a_b'c"), 1);
  addMonitor(3, addDevice("axb'c"), 1);
  struct Case {
    const char* name;
    int object, status;
    std::string deviceName;
    std::vector<std::string> listed;  // empty: the refusal below
    bool refused;
  } cases[] = {
      {"percent sign matches itself", 0, 0, "50%", {"50%x"}, false},
      {"underscore and quote with both filters", 5, 2, "a_b'", {"a_b'c"}, false},
      {"blanks around the name are trimmed", 4, 0, "  500 ", {"500"}, false},
      {"80 characters are sent", 0, 0, std::string(80, 'n'), {}, false},
      {"81 characters", 0, 0, std::string(81, 'n'), {}, true},
      {"80 percent signs with both filters exceed the module's buffer", 1, 1, std::string(80, '%'), {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TMonitorInforForm form(nullptr, &ctx);
    boxes.clear();
    form.cbObjects->setCurrentIndex(c.object);
    form.cbRunStatus->setCurrentIndex(c.status);
    form.edtDeviceName->setText(QString::fromStdString(c.deviceName));
    form.btnQuery->click();
    if (c.refused) {
      EXPECT_EQ(boxes, std::vector<QString>{text(40019)});
      EXPECT_EQ(form.monitors().size(), 4u);  // nothing sent: the full list stays
      continue;
    }
    std::vector<std::string> names;
    for (const DataStatDevice& m : form.monitors()) names.push_back(m.deviceName);
    EXPECT_EQ(names, c.listed);
    EXPECT_EQ(boxes, std::vector<QString>{QString::fromStdString(
                         LoadLangFormat(48025, "%d", static_cast<int>(c.listed.size())))});
  }
}

TEST_F(TelemetryFormsTest, EnableChangesARowOnlyAfterTheModuleTookIt) {
  const int first = addDevice("Lobby gateway");
  const int second = addDevice("Office router");
  addMonitor(0, first, 1);
  addMonitor(0, second, 1);
  refuseUpdatesOf(second);
  TMonitorInforForm form(nullptr, &ctx);
  form.selectRows({0, 1});
  form.btnEnabled->click();
  EXPECT_EQ(boxes, std::vector<QString>{text(55030)});
  EXPECT_EQ(form.monitors()[0].status, 0);
  EXPECT_EQ(form.monitors()[1].status, 1);
  EXPECT_EQ(form.listModel->cellText(1, 6), text(55013));
  EXPECT_EQ(column("STATUS", 0, first), "0");
  EXPECT_EQ(column("STATUS", 0, second), "1");
}

TEST_F(TelemetryFormsTest, RowsOfAnUnknownTypeOrStatusShowAQuestionMark) {
  // A name longer than the list reply carries arrives cut to 80 bytes, not as a broken reply.
  const int d = addDevice("Lab gateway " + std::string(88, 'x'));
  addMonitor(14, d, 2);
  addMonitor(13, d, 1);
  TMonitorInforForm form(nullptr, &ctx);
  ASSERT_EQ(form.monitors().size(), 2u);
  EXPECT_EQ(form.monitors()[0].deviceName, "Lab gateway " + std::string(68, 'x'));
  for (int row = 0; row < 2; ++row) {
    const DataStatDevice& m = form.monitors()[static_cast<size_t>(row)];
    SCOPED_TRACE(m.itemType);
    EXPECT_EQ(form.listModel->cellText(row, 5), m.itemType == 14 ? "?" : text(55117));
    EXPECT_EQ(form.listModel->cellText(row, 6), m.itemType == 14 ? "?" : text(55013));
  }
}

TEST_F(TelemetryFormsTest, ChangesOfAnOperatorWithoutTheRightAreRefusals) {
  // "viewer" holds no right: its changes are refused (0), its queries answered.
  db().exec("DELETE FROM t_operator WHERE LOGINNAME = 'viewer'");
  hub_->addOperatorHolding("viewer", "view-pw", {});
  ASSERT_EQ(hub_->logIn("viewer", "view-pw", 4401), kAdminOk);
  ctx.loginName = "viewer";
  const int d = addDevice("Office router");
  addMonitor(0, d);
  TMonitorInforForm form(nullptr, &ctx);
  ASSERT_EQ(form.monitors().size(), 1u);
  form.selectRows({0});
  form.btnSuspend->click();
  form.selectRows({0});
  form.btnDelete->click();
  std::vector<DataStatDevice> chosen = {form.monitors()[0]};
  TSetPollIntervalForm poll(nullptr, &chosen, &ctx);
  poll.edtPollInterval->setText("20");
  poll.bbtnOk->click();
  EXPECT_EQ(boxes, (std::vector<QString>{text(55031), text(55060), text(55022), text(55035)}));
  EXPECT_EQ(form.monitors().size(), 1u);
  EXPECT_EQ(column("STATUS", 0, d), "0");
  EXPECT_EQ(column("POLLINTERVAL", 0, d), "300");
}

TEST_F(TelemetryFormsTest, AFailedLoadIsReportedNotShownAsAnEmptyList) {
  ctx.hubPort = qarv::test::freeTcpPort();
  TMonitorInforForm form(nullptr, &ctx);
  EXPECT_EQ(boxes, std::vector<QString>{text(63560)}) << "the server cannot be reached";
  EXPECT_EQ(form.lblTotal->text(), label(0, 0, 0, 0, 0));
}

TEST_F(TelemetryFormsTest, PollIntervalIsCheckedThenSentMonitorByMonitor) {
  const int a = addDevice("Lobby gateway"), b = addDevice("Office router"), c = addDevice("Lab gateway");
  for (int id : {a, b, c}) addMonitor(0, id);
  std::vector<DataStatDevice> chosen = {monitorRecord(0, a), monitorRecord(0, b), monitorRecord(0, c)};
  struct Case {
    const char* typed;
    int message;
    bool closed;
    const char* intervalOfA;
  } cases[] = {{"", 55132, false, "300"}, {"9", 55134, false, "300"}, {"10", 55034, true, "10"}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.typed);
    boxes.clear();
    TSetPollIntervalForm form(nullptr, &chosen, &ctx);
    form.edtPollInterval->setText(k.typed);
    form.bbtnOk->click();
    EXPECT_EQ(boxes, std::vector<QString>{text(k.message)});
    EXPECT_EQ(form.ModalResult() == vcl::mrOk, k.closed);
    EXPECT_EQ(column("POLLINTERVAL", 0, a), k.intervalOfA);
  }
  // A refusal stops at that monitor: the third is not sent and the dialog stays open.
  refuseUpdatesOf(b);
  boxes.clear();
  TSetPollIntervalForm form(nullptr, &chosen, &ctx);
  form.edtPollInterval->setText("45");
  form.bbtnOk->click();
  EXPECT_EQ(boxes, std::vector<QString>{text(55035)});
  EXPECT_EQ(form.ModalResult(), vcl::mrNone);
  EXPECT_EQ(column("POLLINTERVAL", 0, a), "45");
  EXPECT_EQ(column("POLLINTERVAL", 0, b), "10");
  EXPECT_EQ(column("POLLINTERVAL", 0, c), "10");
}

TEST_F(TelemetryFormsTest, AddMonitorSendsItemObjectsThenMonitorsAndAsksBeforeOverwriting) {
  const int d = addDevice("Lobby gateway");
  addMonitor(2, d, 1, 300);
  TAddMonitorForm form(nullptr, &ctx);
  form.itemFilePath = itemFile_;
  // The checks come first, in this order.
  struct Check {
    std::function<void()> step;
    int message;
  } checks[] = {
      {[] {}, 55131},
      {[&] { form.itemBoxes[0]->click(); form.itemBoxes[2]->click(); }, 55132},
      {[&] { form.edtPollInterval->setText("9"); }, 55134},
      {[&] { form.edtPollInterval->setText("60"); }, 55133},
  };
  for (const Check& c : checks) {
    boxes.clear();
    c.step();
    form.bbtnOk->click();
    EXPECT_EQ(boxes, std::vector<QString>{text(c.message)});
  }
  pickAll(form);
  ASSERT_EQ(form.selectedDevices().size(), 1u);
  EXPECT_TRUE(form.btnSelectDev->isEnabled());

  QString prompt;
  whenShown<TAddPromptForm>([&](TAddPromptForm& p) {
    prompt = p.lblPrompt->text();
    p.btnYes->click();
  });
  boxes.clear();
  const long before = static_cast<long>(std::time(nullptr));
  form.bbtnOk->click();
  EXPECT_EQ(prompt, QString::fromStdString(LoadLangFormat(55135, "%s%s", "Lobby gateway",
                                                          telemetry::itemTypeText(2).c_str())));
  EXPECT_EQ(boxes, std::vector<QString>{text(55127)});
  EXPECT_EQ(form.ModalResult(), vcl::mrOk);
  EXPECT_EQ(db().rowCount("SELECT ITEMTYPE FROM t_data_statitemobject WHERE DEVICETYPE = 'GW-1000' AND "
                          "ITEMTYPE IN (0, 2) AND RPCNAME = 'GetParameterValues'"),
            2);
  EXPECT_EQ(column("POLLINTERVAL", 0, d), "60");
  EXPECT_GE(std::stol(column("LASTTIME", 0, d)), before - 1);
  // Overwritten: the interval and status sent (code 2), not only the status.
  EXPECT_EQ(column("POLLINTERVAL", 2, d), "60");
  EXPECT_EQ(column("STATUS", 2, d), "0");
}

TEST_F(TelemetryFormsTest, OverwritePromptAnswersActOnTheRestOfTheRun) {
  struct Case {
    const char* name;
    int answer;  // the prompt's button, every time it is asked
    int prompts;
    const char* intervals;  // of the two existing monitors afterwards
    std::vector<int> messages;
    int modalResult;
  } cases[] = {
      {"Yes To All overwrites the second without asking", mrYesToAll, 1, "60", {55127}, vcl::mrOk},
      {"No skips each device only", vcl::mrNo, 2, "300", {55127}, vcl::mrOk},
      {"Cancel stops the run and keeps the dialog", vcl::mrCancel, 1, "300", {}, vcl::mrNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    db().exec("DELETE FROM t_data_stat_devices");
    ctx.devices.clear();
    const int d = addDevice("Store router");
    addMonitor(0, d, 1, 300);
    addMonitor(2, d, 1, 300);
    TAddMonitorForm form(nullptr, &ctx);
    form.itemFilePath = itemFile_;
    form.itemBoxes[0]->click();
    form.itemBoxes[2]->click();
    form.edtPollInterval->setText("60");
    pickAll(form);
    int prompts = 0;
    QTimer answering;
    answering.setInterval(10);
    QObject::connect(&answering, &QTimer::timeout, [&] {
      if (auto* p = dynamic_cast<TAddPromptForm*>(QApplication::activeModalWidget())) {
        ++prompts;
        p->SetModalResult(c.answer);
      }
    });
    answering.start();
    boxes.clear();
    form.bbtnOk->click();
    answering.stop();
    EXPECT_EQ(prompts, c.prompts);
    EXPECT_EQ(column("POLLINTERVAL", 0, d), c.intervals);
    EXPECT_EQ(column("POLLINTERVAL", 2, d), c.intervals);
    std::vector<QString> expected;
    for (int id : c.messages) expected.push_back(text(id));
    EXPECT_EQ(boxes, expected);
    EXPECT_EQ(form.ModalResult(), c.modalResult);
  }
}

// Select stays usable and adds what the picker ticked to the devices listed: a device listed already
// stays once, a cancelled pick changes nothing, and Remove All empties the list.
TEST_F(TelemetryFormsTest, AddMonitorSelectAddsToTheDevicesListed) {
  for (const char* name : {"Gateway A", "Gateway B", "Gateway C"}) addDevice(name);
  TAddMonitorForm form(nullptr, &ctx);
  auto pick = [&](std::vector<int> rows, bool ok) {
    whenShown<TSelectDeviceForm>([rows, ok](TSelectDeviceForm& picker) {
      for (int r : rows) picker.ListView1MouseDown(r);
      (ok ? picker.btnOk : picker.btnCancel)->click();
    });
    form.btnSelectDev->click();
  };
  auto names = [&] {
    std::vector<std::string> listed;
    for (const DeviceData& d : form.selectedDevices()) listed.push_back(d.deviceName);
    return listed;
  };
  struct Step {
    std::vector<int> rows;
    bool ok;
    std::vector<std::string> listed;
  } steps[] = {
      {{0}, true, {"Gateway A"}},
      {{0, 1}, true, {"Gateway A", "Gateway B"}},
      {{2}, false, {"Gateway A", "Gateway B"}},
      {{2}, true, {"Gateway A", "Gateway B", "Gateway C"}},
  };
  for (const Step& s : steps) {
    pick(s.rows, s.ok);
    EXPECT_EQ(names(), s.listed);
    EXPECT_TRUE(form.btnSelectDev->isEnabled());
    EXPECT_EQ(form.lblTotal->text(), QString::fromStdString(LoadLangFormat(55130, "%d", static_cast<int>(s.listed.size()))));
  }
  form.btnRemoveAll->click();
  EXPECT_TRUE(form.selectedDevices().empty());
  EXPECT_TRUE(form.btnSelectDev->isEnabled());
}

TEST_F(TelemetryFormsTest, AddMonitorStopsWhereTheItemFileHasNothing) {
  addDevice("Lab gateway", "GW-UNLISTED");
  struct Case {
    const char* name;
    std::string file;
    QString message;
  } cases[] = {
      {"no element and no default", itemFile_,
       QString::fromStdString(LoadLangFormat(55140, "%s%s", "GW-UNLISTED", telemetry::itemTypeText(0).c_str()))},
      {"file missing", itemFile_ + ".absent", text(55141)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TAddMonitorForm form(nullptr, &ctx);
    form.itemFilePath = c.file;
    form.itemBoxes[0]->click();
    form.edtPollInterval->setText("30");
    pickAll(form);
    boxes.clear();
    form.bbtnOk->click();
    EXPECT_EQ(boxes, std::vector<QString>{c.message});
    EXPECT_EQ(form.ModalResult(), vcl::mrNone);
  }
  EXPECT_EQ(db().rowCount("SELECT DEVICEID FROM t_data_stat_devices"), 0);
}

TEST_F(TelemetryFormsTest, ARefusedOverwriteIsReportedWithItsDeviceEvenWhenALaterAddSucceeds) {
  const int refused = addDevice("Store router");
  const int added = addDevice("Lobby gateway");
  addMonitor(0, refused, 1, 300);
  refuseUpdatesOf(refused);
  TAddMonitorForm form(nullptr, &ctx);
  form.itemFilePath = itemFile_;
  form.itemBoxes[0]->click();
  form.edtPollInterval->setText("60");
  pickAll(form);
  ASSERT_EQ(form.selectedDevices().size(), 2u);
  ASSERT_EQ(form.selectedDevices()[0].id, refused);
  whenShown<TAddPromptForm>([](TAddPromptForm& p) { p.btnYes->click(); });
  boxes.clear();
  form.bbtnOk->click();
  const DeviceData& d = form.selectedDevices()[0];
  const QString listed = QString::fromStdString("Store router (00AABB-" + d.serialNumber + "): " +
                                                telemetry::itemTypeText(0));
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], text(55128) + "\n\n" + listed);
  EXPECT_EQ(form.ModalResult(), vcl::mrNone);  // the dialog stays open
  EXPECT_EQ(column("POLLINTERVAL", 0, refused), "300");
  EXPECT_EQ(column("POLLINTERVAL", 0, added), "60");
}

TEST_F(TelemetryFormsTest, AnItemFileEntryWithoutAUsablePortCountIsTheFilesFault) {
  struct Case {
    const char* productClass;
    bool refused;  // by the dialog, naming the item file
    const char* stored;
  } cases[] = {{"GW-ZERO", true, ""}, {"GW-NOPORT", true, ""}, {"GW-65", false, "64"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.productClass);
    ctx.devices.clear();
    const int d = addDevice("Lab gateway", c.productClass);
    TAddMonitorForm form(nullptr, &ctx);
    form.itemFilePath = itemFile_;
    form.itemBoxes[0]->click();
    form.edtPollInterval->setText("30");
    pickAll(form);
    boxes.clear();
    form.bbtnOk->click();
    const std::string ports =
        db().scalar(std::string("SELECT PORTNUM FROM t_data_statitemobject WHERE DEVICETYPE = '") + c.productClass + "'");
    EXPECT_EQ(ports, c.stored);
    if (c.refused) {
      EXPECT_EQ(boxes, std::vector<QString>{QString::fromStdString(LoadLangFormat(
                           55142, "%s%s%d", c.productClass, telemetry::itemTypeText(0).c_str(), 64))});
      EXPECT_EQ(form.ModalResult(), vcl::mrNone);
      EXPECT_EQ(db().rowCount("SELECT DEVICEID FROM t_data_stat_devices WHERE DEVICEID = " + std::to_string(d)), 0);
    } else {
      EXPECT_EQ(boxes, std::vector<QString>{text(55127)});
      EXPECT_EQ(form.ModalResult(), vcl::mrOk);
    }
  }
}

TEST_F(TelemetryFormsTest, TrafficRateFromTwoCountersOfAPort) {
  const int d = addDevice("Lobby gateway");
  const int now = static_cast<int>(std::time(nullptr));
  addMonitor(3, d, 0, 60, now);
  // The other port's first sample is only its baseline; samples of ports 0 and 3 are ignored.
  addSample(3, d, now - 30, 2, "5000");
  addSample(3, d, now - 20, 1, "1000");
  addSample(3, d, now - 15, 0, "9999999");
  addSample(3, d, now - 12, 3, "9999999");
  addSample(3, d, now - 10, 1, "3500");
  DataStatDevice m = monitorRecord(3, d);
  TFlowChartForm chart(nullptr, &m, 0, &ctx);
  ASSERT_TRUE(vcltest::processUntil([&] { return chart.rows()[0].data != "0.00" && !chart.refreshBusy(); }, 15000));
  ASSERT_EQ(chart.portCount(), 2);
  EXPECT_EQ(chart.rows()[0].data, "1.95Kbps");
  EXPECT_EQ(chart.line(1).lastValue(), 2000);
  EXPECT_EQ(chart.barValue(1), 2000);
  EXPECT_EQ(chart.rows()[1].data, "0.00");
  EXPECT_EQ(chart.line(2).lastValue(), 0);
  // A counter that went back repeats the port's last rate.
  addSample(3, d, now + 1, 1, "100");
  setLastTime(3, d, now + 1);
  chart.btnRefresh->click();
  ASSERT_TRUE(settle(chart));
  EXPECT_EQ(chart.line(1).lastValue(), 2000);
  EXPECT_EQ(chart.line(1).points().size(), 50u);
}

TEST_F(TelemetryFormsTest, PortBoxesFollowTheLatestStateOfEachPort) {
  const int d = addDevice("Lobby gateway");
  const int now = static_cast<int>(std::time(nullptr));
  addMonitor(5, d, 0, 60, now);
  addSample(5, d, now - 5, 3, "1");
  DataStatDevice m = monitorRecord(5, d);
  TPortStatusChartForm chart(nullptr, &m, 0, &ctx);
  chart.resize(400, 300);
  ASSERT_TRUE(vcltest::processUntil([&] { return chart.portStates().size() == 4 && chart.portStates()[2] != 0; }, 15000));
  EXPECT_EQ(chart.portStates(), (std::vector<int>{0, 0, 1, 0}));
  struct Step {
    int port;
    const char* data;
    std::vector<int> states;
  } steps[] = {
      {3, "0", {0, 0, 0, 0}},
      {0, "1", {0, 0, 0, 0}},
      {5, "1", {0, 0, 0, 0}},
      {2, "up", {0, 0, 0, 0}},
      {4, "1", {0, 0, 0, 1}},
  };
  int t = now;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.port);
    ++t;
    addSample(5, d, t, s.port, s.data);
    setLastTime(5, d, t);
    chart.btnRefresh->click();
    ASSERT_TRUE(settle(chart));
    EXPECT_EQ(chart.portStates(), s.states);
  }
  EXPECT_FALSE(chart.grab().isNull());
}

TEST_F(TelemetryFormsTest, UtilisationSamplesMoveTheLineAndThePieShowsTheLast) {
  const int d = addDevice("Lobby gateway");
  const int now = static_cast<int>(std::time(nullptr));
  addMonitor(1, d, 0, 60, now);
  // Stored under the index of an item without ports; a row under another index is no sample of it.
  addSample(1, d, now - 30, toolbelt::kPortlessIndex, "20");
  addSample(1, d, now - 20, toolbelt::kPortlessIndex, "55");
  addSample(1, d, now - 15, toolbelt::kPortlessIndex + 1, "7");
  addSample(1, d, now - 10, toolbelt::kPortlessIndex, "100");
  DataStatDevice m = monitorRecord(1, d);
  TUtilizationChartForm chart(nullptr, &m, 0, &ctx);
  ASSERT_TRUE(vcltest::processUntil([&] { return chart.usedShare() == 100 && !chart.refreshBusy(); }, 15000));
  EXPECT_EQ(chart.TopTitle->text(), text(55040));
  EXPECT_EQ(chart.PieSeries->slices().at(1)->value(), 0);
  const auto& points = chart.line().points();
  ASSERT_EQ(points.size(), 50u);
  std::vector<double> last;
  for (size_t i = 47; i < 50; ++i) last.push_back(points[i].value.value_or(-1));
  EXPECT_EQ(last, (std::vector<double>{20, 55, 100}));
  EXPECT_FALSE(points[46].value.has_value());
  EXPECT_EQ(points[49].x, points[48].x + 1);
  chart.cbStyle->setCurrentIndex(1);
  EXPECT_EQ(chart.ChartNoteBook->currentWidget(), chart.Chart2);
}

TEST_F(TelemetryFormsTest, ChartsWithoutAPollTimeStartFromNowAndSkipWhatIsNoNumber) {
  const int d = addDevice("Lobby gateway");  // no monitor row: the module answers 0
  DataStatDevice m = monitorRecord(0, d);
  const int now = static_cast<int>(std::time(nullptr));
  TUtilizationChartForm chart(nullptr, &m, 0, &ctx);
  ASSERT_TRUE(vcltest::processUntil([&] { return chart.queryTime() != 0 && !chart.refreshBusy(); }, 15000));
  EXPECT_NEAR(chart.queryTime(), now - 4000, 5);
  // Nothing sampled yet, also after a sample that is no number: no share is made up.
  const auto saysNoSamples = [&] {
    return !chart.hasSamples() && !chart.PieSeries->isVisible() &&
           chart.Chart1->chart()->title() == text(63202) && chart.Chart2->chart()->title() == text(63202);
  };
  EXPECT_TRUE(saysNoSamples());
  ChartRefresh reply;
  reply.queryTime = now;
  const int port = toolbelt::kPortlessIndex;
  reply.samples = {{1, 0, d, now - 3, port, "abc"}};
  chart.applyRefresh(reply);
  EXPECT_TRUE(saysNoSamples());
  reply.samples = {{1, 0, d, now - 2, port, "abc"}, {2, 0, d, now - 1, port, "40"}, {3, 0, d, now, port, ""}};
  chart.applyRefresh(reply);
  EXPECT_TRUE(chart.hasSamples());
  EXPECT_TRUE(chart.PieSeries->isVisible());
  EXPECT_EQ(chart.Chart1->chart()->title(), "");
  EXPECT_EQ(chart.usedShare(), 40);
  EXPECT_EQ(chart.line().lastValue(), 40);
  EXPECT_TRUE(boxes.empty());
}

TEST_F(TelemetryFormsTest, CounterTextsThatAreNoFiniteNumberLeaveTheTrafficChartAlone) {
  ctx.hubPort = qarv::test::freeTcpPort();
  const int d = addDevice("Lobby gateway");
  DataStatDevice m = monitorRecord(3, d);
  TFlowChartForm chart(nullptr, &m, 0, &ctx);
  ASSERT_TRUE(settle(chart));
  ASSERT_EQ(chart.portCount(), 2);
  const int t0 = telemetry::nowAsTimeValue() - 100;
  ChartRefresh reply;
  const char* counters[] = {"1000", "inf", "nan", "0x10", "1e999", " 3500 "};
  for (int i = 0; i < 6; ++i) reply.samples.push_back({i + 1, 3, d, t0 + 10 * i, 1, counters[i]});
  chart.applyRefresh(reply);
  // Only 1000 and 3500 count: 2500 bytes in 50 s.
  EXPECT_EQ(chart.line(1).lastValue(), 400);
  EXPECT_EQ(chart.barValue(1), 400);
  for (const auto& p : chart.line(1).points()) {
    if (p.value) {
      EXPECT_TRUE(std::isfinite(*p.value));
    }
  }
}

TEST_F(TelemetryFormsTest, TimeLabelsReadTheSamplesTimesFromTheNewestPoint) {
  ctx.hubPort = qarv::test::freeTcpPort();
  const int d = addDevice("Lobby gateway");
  DataStatDevice m = monitorRecord(1, d);
  TUtilizationChartForm chart(nullptr, &m, 0, &ctx);
  chart.resize(300, 200);  // a label every 25 points
  ASSERT_TRUE(settle(chart));
  const int t0 = static_cast<int>(gmt_string_to_datetime("2024-03-14 08:15:30"));
  ChartRefresh reply;
  for (int i = 0; i < 30; ++i)
    reply.samples.push_back({i + 1, 1, d, t0 + 7 * i, toolbelt::kPortlessIndex, std::to_string(10 + i)});
  chart.applyRefresh(reply);
  const QStringList labels = chart.bottomAxis->categoriesLabels();
  // The newest sample's time and the one 25 points before it; no label for points without a sample.
  EXPECT_EQ(labels, (QStringList{QString::fromStdString(telemetry::timeOfDay(t0 + 7 * 4)),
                                 QString::fromStdString(telemetry::timeOfDay(t0 + 7 * 29))}));
  EXPECT_EQ(labels.last(), "08:18:53");
  // Placed wider, it labels every tenth point at once.
  chart.show();
  chart.resize(600, 300);
  QApplication::processEvents();
  EXPECT_EQ(chart.bottomAxis->categoriesLabels(),
            (QStringList{QString::fromStdString(telemetry::timeOfDay(t0 + 7 * 9)),
                         QString::fromStdString(telemetry::timeOfDay(t0 + 7 * 19)), "08:18:53"}));
}

TEST_F(TelemetryFormsTest, ValueAxesKeepTheDecimalsTheirStepsNeed) {
  struct Case {
    double top;
    double step;
    const char* format;
    double max;
  } cases[] = {
      {10, 2, "%.0f", 10}, {0.5, 0.1, "%.1f", 0.5}, {0.043, 0.01, "%.2f", 0.05}, {2.2e6, 5e5, "%.0f", 2.5e6},
      {0, 0.2, "%.1f", 1},  // nothing drawn yet: an axis of one
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.top);
    QValueAxis axis;
    telemetry::roundTicks(&axis, c.top);
    EXPECT_DOUBLE_EQ(axis.tickInterval(), c.step);
    EXPECT_EQ(axis.labelFormat(), c.format);
    EXPECT_DOUBLE_EQ(axis.max(), c.max);
    EXPECT_EQ(axis.tickType(), QValueAxis::TicksDynamic);
  }
  // A chart's axis grown from steps of 2 to millions draws the new ticks only, not one per old step.
  auto* chart = new QChart;
  auto* axis = new QValueAxis;
  auto* line = new QLineSeries;
  chart->addSeries(line);
  chart->addAxis(axis, Qt::AlignLeft);
  line->attachAxis(axis);
  QChartView view(chart);  // owns the chart
  view.resize(400, 300);
  telemetry::roundTicks(axis, 10);
  view.grab();
  telemetry::roundTicks(axis, 4e7);
  view.grab();
  EXPECT_DOUBLE_EQ(axis->tickInterval(), 1e7);
}

TEST_F(TelemetryFormsTest, TheMonitorViewIsAFramedWindowWithItsCaption) {
  ctx.hubPort = qarv::test::freeTcpPort();
  std::vector<DataStatDevice> chosen = {monitorRecord(0, 1)};
  TPerfMonitorForm view(nullptr, &chosen, &ctx);
  EXPECT_FALSE(view.windowFlags() & Qt::FramelessWindowHint);
  EXPECT_TRUE(view.windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_EQ(view.windowTitle(), text(55038));
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_LT(view.width(), area.width());
  EXPECT_LT(view.height(), area.height());
  for (TChartForm* chart : view.subForms()) ASSERT_TRUE(settle(*chart));
}

TEST_F(TelemetryFormsTest, AChartWaitingForASilentHubHoldsNoSharedThreadAndGoesAtOnce) {
  auto silent = std::make_unique<qarv::test::SilentTcpPort>();
  ctx.hubPort = silent->port();
  const int before = telemetry::runningRequestThreads();
  {
    std::vector<DataStatDevice> chosen = {monitorRecord(0, 1), monitorRecord(3, 2), monitorRecord(5, 3)};
    TPerfMonitorForm view(nullptr, &chosen, &ctx);
    for (TChartForm* chart : view.subForms()) EXPECT_TRUE(chart->refreshBusy());
    EXPECT_EQ(telemetry::runningRequestThreads(), before + 3);
    EXPECT_EQ(QThreadPool::globalInstance()->activeThreadCount(), 0);
    const auto start = std::chrono::steady_clock::now();
    view.close();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  }
  // What the client waits for when it exits is free at once.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(QThreadPool::globalInstance()->waitForDone(0));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  silent.reset();  // the queued connections are reset: the request threads end
  EXPECT_TRUE(vcltest::processUntil([&] { return telemetry::runningRequestThreads() == before; }, 8000));
}

TEST_F(TelemetryFormsTest, PortCountsOutsideTheRangeAreClamped) {
  struct Case {
    const char* productClass;
    int itemType;
    int ports;
  } cases[] = {{"GW-NEG", 5, 0}, {"GW-HUGE", 5, 64}, {"GW-HUGE", 3, 64}};
  ctx.hubPort = qarv::test::freeTcpPort();  // no samples needed
  for (const Case& c : cases) {
    SCOPED_TRACE(c.productClass);
    DataStatDevice m = monitorRecord(c.itemType, 1, c.productClass);
    std::unique_ptr<TChartForm> chart;
    if (c.itemType == 5) {
      auto* p = new TPortStatusChartForm(nullptr, &m, 0, &ctx);
      chart.reset(p);
      EXPECT_EQ(p->portCount(), c.ports);
    } else {
      auto* f = new TFlowChartForm(nullptr, &m, 0, &ctx);
      chart.reset(f);
      EXPECT_EQ(f->portCount(), c.ports);
      EXPECT_EQ(f->rows().size(), static_cast<size_t>(c.ports));
    }
    chart->resize(600, 400);
    ASSERT_TRUE(settle(*chart));
    EXPECT_FALSE(chart->grab().isNull());
  }
}

TEST_F(TelemetryFormsTest, MonitorViewScrollsOnlyWhenTheChartsDoNotFit) {
  ctx.hubPort = qarv::test::freeTcpPort();  // the charts find no hub; only the places matter
  struct Case {
    int charts;
    int style;
    bool scrollBar;
  } cases[] = {{1, 0, false}, {2, 1, false}, {6, 0, false}, {7, 0, true}, {4, 1, false}, {5, 1, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.charts) + " in style " + std::to_string(c.style));
    std::vector<DataStatDevice> chosen;
    for (int i = 0; i < c.charts; ++i) {
      chosen.push_back(monitorRecord(i % 3 == 0 ? 0 : (i % 3 == 1 ? 3 : 5), 100 + i));
      chosen.back().ipAddress = "198.51.100." + std::to_string(i);
    }
    TPerfMonitorForm view(nullptr, &chosen, &ctx);
    view.resize(1200, 800);
    view.cbStyle->setCurrentIndex(c.style);
    view.layoutCharts(c.style);
    EXPECT_EQ(!view.ScrollBar->isHidden(), c.scrollBar);
    ASSERT_EQ(static_cast<int>(view.subForms().size()), c.charts);
    EXPECT_EQ(view.kinds()[0], 1);
    if (c.charts >= 3 && c.style == 0) {
      EXPECT_EQ(view.subForms()[2]->TopPanel->text().toStdString(), "198.51.100.2");
      EXPECT_TRUE(view.subForms()[2]->SwitchToMain1->isVisible());
    }
    for (TChartForm* chart : view.subForms()) ASSERT_TRUE(settle(*chart));
  }
}

TEST_F(TelemetryFormsTest, CollectTimeAndScrollingActOnEveryChart) {
  ctx.hubPort = qarv::test::freeTcpPort();
  std::vector<DataStatDevice> chosen;
  for (int i = 0; i < 8; ++i) chosen.push_back(monitorRecord(i % 2 == 0 ? 0 : 5, 200 + i));
  TPerfMonitorForm view(nullptr, &chosen, &ctx);
  view.resize(1200, 800);
  view.layoutCharts(0);
  for (TChartForm* chart : view.subForms()) EXPECT_EQ(chart->Timer->interval(), 10000);
  view.UpDown->stepUp();
  for (TChartForm* chart : view.subForms()) EXPECT_EQ(chart->Timer->interval(), 15000);
  view.UpDown->setValue(5);
  EXPECT_EQ(view.UpDown->value(), 10);
  for (TChartForm* chart : view.subForms()) EXPECT_EQ(chart->Timer->interval(), 10000);
  // A position past 100 less the page comes back to it; the charts move up by that share.
  ASSERT_FALSE(view.ScrollBar->isHidden());
  const int page = view.ScrollBar->pageStep();
  const int top = view.subForms()[0]->y();
  view.ScrollBar->setValue(99);
  EXPECT_EQ(view.ScrollBar->value(), 100 - page);
  EXPECT_EQ(view.subForms()[0]->y(), static_cast<int>(top - view.contentHeight() * ((100 - page) * 0.01)));
  for (TChartForm* chart : view.subForms()) ASSERT_TRUE(settle(*chart));
}

TEST_F(TelemetryFormsTest, SwitchingASmallChartWithAMainOneExchangesPlacesAndKinds) {
  ctx.hubPort = qarv::test::freeTcpPort();
  std::vector<DataStatDevice> chosen = {monitorRecord(3, 1), monitorRecord(5, 2), monitorRecord(0, 3)};
  chosen[2].ipAddress = "198.51.100.9";
  TPerfMonitorForm view(nullptr, &chosen, &ctx);
  view.resize(1200, 800);
  view.layoutCharts(0);
  TChartForm* small = view.subForms()[2];
  TChartForm* main = view.subForms()[0];
  const QRect smallPlace = small->geometry(), mainPlace = main->geometry();
  small->SwitchToMain1->trigger();
  EXPECT_EQ(view.subForms()[0], small);
  EXPECT_EQ(view.subForms()[2], main);
  EXPECT_EQ(view.kinds(), (std::vector<int>{1, 0, 2}));
  EXPECT_EQ(small->geometry(), mainPlace);
  EXPECT_EQ(main->geometry(), smallPlace);
  EXPECT_EQ(small->slot(), 0);
  EXPECT_EQ(main->slot(), 2);
  EXPECT_EQ(main->TopPanel->text(), "192.0.2.1");
  EXPECT_FALSE(small->SwitchToMain1->isVisible());
  for (TChartForm* chart : view.subForms()) ASSERT_TRUE(settle(*chart));
}

// A chart's title names the device in the language's own words and punctuation, no text glued on
// ("Device Type :GW-1000").
TEST(ChartTitle, NamesTheDeviceInEachLanguage) {
  setenv("QARV_LANGUAGE_DIR", (qarv::test::root() + "/language").c_str(), 1);
  DataStatDevice m;
  m.oui = "00AABB";
  m.serialNumber = "SN1";
  m.ipAddress = "192.0.2.1";
  m.productClass = "GW-1000";
  const std::pair<int, const char*> cases[] = {
      {1033, "00AABB-SN1 (IP Address: 192.0.2.1, Device Type: GW-1000)"},
      {2052, "00AABB-SN1（IP 地址：192.0.2.1，设备类型：GW-1000）"},
  };
  for (const auto& [language, title] : cases) {
    ASSERT_EQ(LoadLangLibrary(language), 0);
    EXPECT_EQ(telemetry::deviceTitle(m), title) << language;
  }
  LoadLangLibrary(1033);
}

}  // namespace
