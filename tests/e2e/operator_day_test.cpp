// An operator's day in the real client: the client program of the installation, offscreen, worked
// through the driver preloaded into it, against the real hub, CWMP endpoint and database; test CPEs
// boot and the client hears of them through pushes.
#include <gtest/gtest.h>

#include <QColor>
#include <QDateTime>
#include <QImage>
#include <QRegularExpression>
#include <QTime>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/toolbelt/base64.h"
#include "plugins/admin/admin_requests.h"
#include "plugins/inventory/device_requests.h"
#include "plugins/inventory/group_requests.h"
#include "tests/clientdriver/driver_remote.h"
#include "tests/cpe/testcpe.h"
#include "server/modules/common/tests/oplog_rows.h"
#include "tests/e2e/client_stage.h"
#include "tests/e2e/operator_session.h"

using namespace qarv::admin;
using namespace qarv::inventory;

namespace e2e {
namespace {

using qarv::test::ClientDriver;
using qarv::test::waitFor;

constexpr int kCpes = 5;
constexpr char kGroup[] = "e2e";
constexpr char kOp2Password[] = "Op2-Second-55";

class OperatorDay : public ClientStage {
 protected:
  void SetUp() override { ClientStage::SetUp(); }

  void TearDown() override {
    if (client.alive()) client.kill();
    ClientStage::TearDown();
  }

  using ClientStage::startClient;
  void startClient() { startClient(client, driver, "clientdriver.sock"); }

  // The stage's window and list helpers on this test's own client. A row of the device list: id, name,
  // OUI, serial, address, manufacturer, version, first online, group, status.
  using ClientStage::window;
  using ClientStage::windowIs;
  using ClientStage::windowClassIs;
  using ClientStage::listRows;
  std::string window() { return window(driver); }
  bool windowIs(const std::string& objectName, int ms = kClientMs) { return windowIs(driver, objectName, ms); }
  bool windowClassIs(const std::string& className, int ms = kClientMs) { return windowClassIs(driver, className, ms); }
  std::vector<std::string> listRows(const std::string& group) { return listRows(driver, group); }

  // Opens the form of a menu item and closes it again. Empty when it opened and closed with no
  // message box; "waits: ..." when the plug-in does not have the form yet; else what went wrong.
  std::string openAndClose(const std::string& item, std::string& form, int openMs = 10000) {
    return openAndCloseBy({"click", item}, form, openMs);
  }
  // The same, by the driver's action `action` (a click, or keys pressed).
  std::string openAndCloseBy(const std::vector<std::string>& action, std::string& form, int openMs = 10000) {
    driver.run({"boxes"});
    if (!driver.run(action)) return action[0] + ": " + driver.last();
    std::string boxes;
    const bool opened = waitFor([&] {
      if (!driver.run({"window"})) return false;
      form = driver.last();
      if (cells(form).at(1) != "MainForm") return true;
      if (driver.run({"boxes"}) && !driver.last().empty()) boxes += driver.last();
      return !boxes.empty();
    }, openMs);
    if (!boxes.empty()) {
      // The launcher names a missing export or library in its box; a plug-in names the forms it
      // does not have yet.
      if (boxes.find(".so") != std::string::npos || boxes.find("not available in this version") != std::string::npos)
        return "waits: " + boxes;
      return "box: " + boxes;
    }
    if (!opened) return "opens nothing";
    if (!driver.run({"close"})) return "close: " + driver.last();
    if (!windowIs("MainForm", 10000)) return "did not close: " + window();
    driver.run({"boxes"});
    return driver.last().empty() ? std::string() : "box: " + driver.last();
  }

  // Edit of a new template in the template library opens the editor on the data model's node tree;
  // the editor closes with the client still there (its node records were once freed twice).
  void editNewTemplate() {
    ASSERT_TRUE(driver.run({"click", "mmConfigurateTemplateLibraryItem"})) << driver.last();
    ASSERT_TRUE(windowIs("ConfigTemplateLibraryForm", 10000)) << window();
    ASSERT_TRUE(driver.run({"click", "btnAdd"})) << driver.last();
    ASSERT_TRUE(windowIs("AddProvisionTemplateForm", 10000)) << window();
    driver.run({"boxes"});
    ASSERT_TRUE(driver.run({"click", "btnEdit"})) << driver.last();
    ASSERT_TRUE(windowIs("CfgTemplateContentForm", 10000)) << window() << " " << (driver.run({"boxes"}), driver.last());
    ASSERT_TRUE(driver.run({"text", "cbChoice"}));
    EXPECT_NE(driver.last(), "") << "no data model chosen";
    ASSERT_TRUE(driver.run({"rows", "tvNode"})) << driver.last();
    const std::vector<std::string> nodes = driver.records();
    ASSERT_GE(nodes.size(), 2u) << driver.last();
    EXPECT_EQ(nodes[0].find('>'), std::string::npos) << "an object at the top first: " << nodes[0];
    EXPECT_TRUE(std::any_of(nodes.begin(), nodes.end(), [](const std::string& n) { return n.rfind(">", 0) == 0; }))
        << "nothing under the objects: " << driver.last();
    ASSERT_TRUE(driver.run({"click", "btnCancel"})) << driver.last();
    ASSERT_TRUE(windowIs("AddProvisionTemplateForm", 10000)) << window();
    EXPECT_TRUE(client.alive()) << "the client ended when the editor closed";
    ASSERT_TRUE(driver.run({"click", "btnCancel"})) << driver.last();
    ASSERT_TRUE(windowIs("ConfigTemplateLibraryForm", 10000)) << window();
    closeToMainWindow("around the template editor");
  }

  // Closes the current window, back to the main window, where no message box showed `when`.
  void closeToMainWindow(const char* when) {
    ASSERT_TRUE(driver.run({"close"}));
    ASSERT_TRUE(windowIs("MainForm", 10000)) << window();
    ASSERT_TRUE(driver.run({"boxes"}));
    EXPECT_EQ(driver.last(), "") << "boxes " << when;
  }

  // Monitors of LAN port status and LAN input flows on the CPE, set up in the add-monitor dialog with
  // interval 10, then watched in the monitor view while the test raises port 1's received bytes.
  void monitorLanPorts(CpeDriver& cpe, const std::string& deviceName) {
    ASSERT_TRUE(driver.run({"click", "mmMonitorInformationItem"})) << driver.last();
    ASSERT_TRUE(windowIs("MonitorInforForm", 10000)) << window();
    ASSERT_TRUE(driver.run({"click", "btnAdd"})) << driver.last();
    ASSERT_TRUE(windowIs("AddMonitorForm", 10000)) << window();
    ASSERT_TRUE(driver.run({"tick", "cbLANStatus", "1"})) << driver.last();
    ASSERT_TRUE(driver.run({"tick", "cbLANInputFlows", "1"})) << driver.last();
    ASSERT_TRUE(driver.run({"type", "edtPollInterval", "10"})) << driver.last();
    ASSERT_TRUE(driver.run({"click", "btnSelectDev"})) << driver.last();
    ASSERT_TRUE(windowIs("SelectDeviceForm", 10000)) << window();
    ASSERT_TRUE(driver.run({"type", "edtCondition", "00AABB-" + cpe.serial()})) << driver.last();
    ASSERT_TRUE(driver.run({"click", "btnSearch"})) << driver.last();
    ASSERT_TRUE(driver.run({"click", "btnAll"})) << driver.last();
    ASSERT_TRUE(driver.run({"click", "btnOk"})) << driver.last();
    ASSERT_TRUE(windowIs("AddMonitorForm", 10000)) << window();
    ASSERT_TRUE(driver.run({"rows", "lvDevice"}));
    ASSERT_EQ(driver.records().size(), 1u) << driver.last();
    EXPECT_EQ(cells(driver.records()[0]).at(0), deviceName);
    driver.run({"boxes"});
    ASSERT_TRUE(driver.run({"click", "bbtnOk"})) << driver.last();
    ASSERT_TRUE(windowIs("MonitorInforForm", 10000)) << window() << " " << (driver.run({"boxes"}), driver.last());
    ASSERT_TRUE(driver.run({"boxes"}));
    EXPECT_EQ(driver.records().size(), 1u) << "one word that the monitors were added: " << driver.last();

    // The list shows both monitors; the view opens on them.
    std::vector<std::string> monitors;
    EXPECT_TRUE(driver.waitFor({"rows", "lvDataStatDevice"}, [&](const std::string&) {
      monitors = driver.records();
      return monitors.size() == 2;
    }, 5000)) << driver.last();
    for (const std::string& m : monitors) EXPECT_EQ(cells(m).at(1), deviceName) << m;
    ASSERT_TRUE(driver.run({"choose", "lvDataStatDevice", "1", "2"})) << driver.last();
    ASSERT_TRUE(driver.run({"click", "pmViewDetail"})) << driver.last();
    ASSERT_TRUE(windowIs("PerfMonitorForm", 10000)) << window();

    // Port 1 is up and the others have no link (the test CPE's model); port 1's counter grows.
    const std::string counter = "InternetGatewayDevice.LANDevice.1.LANEthernetInterfaceConfig.1.Stats.BytesReceived";
    long long bytes = std::stoll(cpe.parameter(counter));
    const std::string picture = tree.path("tmp/port-status.png");
    std::string ports, rate;
    const bool seen = waitFor([&] {
      // Twice a second: the client draws a picture each time.
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      bytes += 125000;
      cpe.setParameter(counter, std::to_string(bytes));
      if (driver.run({"image", "PortStatusChartForm", picture})) ports = portColours(QImage(QString::fromStdString(picture)));
      if (driver.run({"rows", "lvRealTime"}))
        for (const std::string& r : driver.records())
          if (cells(r).size() == 4 && cells(r)[1] == "1") rate = cells(r)[3];
      return ports == "g..." && std::atof(rate.c_str()) > 0;
    }, 90000);
    EXPECT_TRUE(seen) << "ports (g green, . gray) " << ports << ", port 1's rate " << rate << "; the picture is "
                      << picture;
    EXPECT_EQ(ports, "g...");
    EXPECT_GT(std::atof(rate.c_str()), 0) << rate;

    // The flow chart's times read hh:mm:ss, the newest (last) that of a sample just taken; its value
    // labels keep the decimals that tell them apart.
    std::vector<std::string> times;
    EXPECT_TRUE(driver.waitFor({"axis", "LineSeriesChart", "x"}, [&](const std::string& labels) {
      times = driver.records();
      return !labels.empty();
    }, 10000)) << driver.last();
    const QRegularExpression timeOfDay("^\\d\\d:\\d\\d:\\d\\d *$");
    for (const std::string& t : times) EXPECT_TRUE(timeOfDay.match(QString::fromStdString(t)).hasMatch()) << t;
    if (!times.empty()) {
      const int age = QTime::fromString(QString::fromStdString(times.back()).trimmed(), "hh:mm:ss")
                          .secsTo(QTime::currentTime());
      EXPECT_LT(std::min((age + 86400) % 86400, (86400 - age) % 86400), 120) << times.back() << " is not now";
    }
    ASSERT_TRUE(driver.run({"axis", "LineSeriesChart", "y"})) << driver.last();
    const std::vector<std::string> values = driver.records();
    EXPECT_GE(values.size(), 2u) << driver.last();
    EXPECT_EQ(std::set<std::string>(values.begin(), values.end()).size(), values.size()) << driver.last();
    ASSERT_TRUE(driver.run({"close"}));
    ASSERT_TRUE(windowIs("MonitorInforForm", 10000)) << window();
    closeToMainWindow("while the monitors were watched");
  }

  // The port boxes of a port-status chart, left to right and row by row: "g" green, "." gray.
  static std::string portColours(const QImage& image) {
    const QColor green(0, 128, 0), gray(128, 128, 128);
    std::vector<std::pair<QPoint, char>> boxes;
    std::vector<bool> done(static_cast<size_t>(image.width() * image.height()), false);
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) {
        const QColor c = image.pixelColor(x, y);
        if (done[static_cast<size_t>(y * image.width() + x)] || (c != green && c != gray)) continue;
        // The pixels of one colour joined to this one; a box is a sizeable patch.
        std::vector<QPoint> todo{{x, y}};
        done[static_cast<size_t>(y * image.width() + x)] = true;
        int count = 0;
        while (!todo.empty()) {
          const QPoint p = todo.back();
          todo.pop_back();
          ++count;
          for (const QPoint& n : {QPoint(p.x() + 1, p.y()), QPoint(p.x() - 1, p.y()), QPoint(p.x(), p.y() + 1),
                                  QPoint(p.x(), p.y() - 1)}) {
            if (!image.rect().contains(n) || done[static_cast<size_t>(n.y() * image.width() + n.x())]) continue;
            if (image.pixelColor(n) != c) continue;
            done[static_cast<size_t>(n.y() * image.width() + n.x())] = true;
            todo.push_back(n);
          }
        }
        if (count >= 100) boxes.push_back({QPoint(x, y), c == green ? 'g' : '.'});
      }
    // Found top to bottom: boxes of one row start within a few pixels of each other.
    std::stable_sort(boxes.begin(), boxes.end(), [](const auto& a, const auto& b) {
      if (std::abs(a.first.y() - b.first.y()) > 3) return a.first.y() < b.first.y();
      return a.first.x() < b.first.x();
    });
    std::string out;
    for (const auto& b : boxes) out += b.second;
    return out;
  }

  // A statistics report over the monitors of the device since `since`: the report window shows the
  // traffic and port-status tables, and its print preview prints a PDF holding the title.
  void reportAndPrint(const std::string& serial, const QDateTime& since) {
    const std::string title = "E2E Day Report";
    ASSERT_TRUE(driver.run({"click", "mmStatisticalReportItem"})) << driver.last();
    ASSERT_TRUE(windowClassIs("TReportSettingsForm", 10000)) << window();
    const std::string monitorTree = "tvMonitor";
    ASSERT_TRUE(driver.run({"rows", monitorTree})) << driver.last();
    std::vector<std::string> monitors;
    for (const std::string& r : driver.records())
      if (r.rfind(">", 0) == 0 && r.rfind(">>", 0) != 0 && r.find("(00AABB-" + serial + ")") != std::string::npos)
        monitors.push_back(r.substr(1));
    ASSERT_EQ(monitors.size(), 2u) << driver.last();
    for (const std::string& m : monitors)
      ASSERT_TRUE(driver.run({"tick", monitorTree, "1", m})) << m << ": " << driver.last();
    ASSERT_TRUE(driver.run({"checks", monitorTree}));
    EXPECT_EQ(std::count(driver.last().begin(), driver.last().end(), '1'), 1 + 2 * (1 + 4)) << driver.last();
    ASSERT_TRUE(driver.run({"type", "edtReportTitle", title})) << driver.last();
    ASSERT_TRUE(driver.run({"choose", "cbReportType", "Custom Report"})) << driver.last();
    ASSERT_TRUE(driver.run({"type", "dtpStartDate", since.toString("yyyy-MM-dd").toStdString()})) << driver.last();
    ASSERT_TRUE(driver.run({"type", "dtpStartTime", since.toString("HH:mm:ss").toStdString()})) << driver.last();
    ASSERT_TRUE(driver.run({"type", "edtTime", "1"})) << driver.last();
    driver.run({"boxes"});
    ASSERT_TRUE(driver.run({"click", "bbtnOk"})) << driver.last();
    ASSERT_TRUE(windowClassIs("TStaticsReportForm", 30000)) << window() << " " << (driver.run({"boxes"}), driver.last());
    ASSERT_TRUE(driver.run({"boxes"}));
    EXPECT_EQ(driver.last(), "") << "boxes while the report ran";

    // Both tables, of the device: traffic per port with its maximum, minimum and average; port
    // status with its down and up counts.
    ASSERT_TRUE(driver.run({"text", "CppWebBrowser"})) << driver.last();
    const std::string report = driver.last();
    for (const char* words : {"Period: ", "Maximum", "Minimum", "Average", "Port1", "Port4", "Down Count", "Up Count"})
      EXPECT_NE(report.find(words), std::string::npos) << words << " in " << report;
    EXPECT_NE(report.find(title), std::string::npos) << report;
    EXPECT_NE(report.find("(00AABB-" + serial + ")"), std::string::npos) << report;
    // Wider than its window: the bar across shows and reaches the right edge of the widest table.
    ASSERT_TRUE(driver.run({"scroll", "CppWebBrowser", "h"})) << driver.last();
    const std::vector<std::string> across = cells(driver.last());  // shown, maximum, page step, extent
    ASSERT_EQ(across.size(), 4u) << driver.last();
    EXPECT_EQ(across[0], "1") << driver.last();
    EXPECT_GT(std::stoi(across[1]), 0) << driver.last();
    EXPECT_GE(std::stoi(across[1]) + std::stoi(across[2]), std::stoi(across[3])) << driver.last();

    // Print: the preview's printer writes a PDF.
    const std::string pdf = tree.path("tmp/day-report.pdf");
    ASSERT_TRUE(driver.run({"click", "btnPrint"})) << driver.last();
    ASSERT_TRUE(windowClassIs("QPrintPreviewDialog", 10000)) << window();
    ASSERT_TRUE(driver.run({"print", pdf})) << driver.last();
    ASSERT_TRUE(windowClassIs("TStaticsReportForm", 10000)) << window();
    const std::string bytes = tree.readFile("tmp/day-report.pdf");
    ASSERT_EQ(bytes.rfind("%PDF-", 0), 0u) << bytes.size() << " bytes";
    const std::string printed = pdfText(pdf);
    EXPECT_NE(printed.find(title), std::string::npos) << printed;
    // Every port's columns are on paper, the last one too, under the time column and the title of
    // every sheet, each sheet numbered.
    for (const char* text : {"Port1", "Port2", "Port3", "Port4", "Time", "Value", "Minimum", "Maximum", "Average",
                             "Status", "Down Count", "Up Count", "Period: ", "Page 1 of "})
      EXPECT_NE(printed.find(text), std::string::npos) << text;
    int sheets = 0;
    for (size_t at = printed.find(title); at != std::string::npos; at = printed.find(title, at + 1)) ++sheets;
    EXPECT_NE(printed.find("Page " + std::to_string(sheets) + " of " + std::to_string(sheets)), std::string::npos)
        << sheets << " sheets: " << printed;

    ASSERT_TRUE(driver.run({"close"}));
    ASSERT_TRUE(windowClassIs("TReportSettingsForm", 10000)) << window();
    closeToMainWindow("after the report");
  }

  // A configuration template that sets the NTP server, stored over the hub in a session of its own.
  void storeNtpTemplate(const std::string& name, const std::string& server) {
    OperatorSession op(hubPort, "admin");
    ASSERT_EQ(op.logIn(kAdminPassword, 0), 1);
    auto tpl = request(3, 1, 1);
    tpl->addString("login", op.login());
    tpl->addString("name", name);
    tpl->addInt("type", 0);
    tpl->addString("description", "time server of the day");
    const auto added = op.ask(*tpl, 3);
    ASSERT_EQ(added.size(), 3u);
    ASSERT_EQ(added[0], 1);
    const std::string lines = "InternetGatewayDevice.Time.\r\nSetParameterValues:NTPServer1:string:" + server + ";\r\n";
    ASSERT_EQ(op.upload(3, 1, 6, {0, added[1]}, lines, 2), (std::vector<int>{1, added[1]}));
    EXPECT_EQ(op.logOut(), 1);
  }

  // The devices whose OUI-serial starts with `condition`, all picked in the open device picker.
  void pickDevices(const std::string& condition) {
    ASSERT_TRUE(windowIs("SelectDeviceForm", 10000)) << window();
    ASSERT_TRUE(driver.run({"type", "edtCondition", condition})) << driver.last();
    ASSERT_TRUE(driver.run({"click", "btnSearch"})) << driver.last();
    ASSERT_TRUE(driver.run({"click", "btnAll"})) << driver.last();
    ASSERT_TRUE(driver.run({"click", "btnOk"})) << driver.last();
  }

  // A configuration deploy task of the template for the devices `condition` finds, made in the wizard.
  void deployTemplate(const std::string& task, const std::string& condition, size_t devices) {
    ASSERT_TRUE(driver.run({"click", "mmDeployDeviceConfigurationItem"})) << driver.last();
    ASSERT_TRUE(windowIs("DeployProvisionForm", 10000)) << window();
    ASSERT_TRUE(driver.run({"click", "btnSelectDevice"}));
    ASSERT_NO_FATAL_FAILURE(pickDevices(condition));
    ASSERT_TRUE(windowIs("DeployProvisionForm", 10000)) << window();
    ASSERT_TRUE(driver.run({"rows", "ListView1"}));
    ASSERT_EQ(driver.records().size(), devices) << driver.last();
    ASSERT_TRUE(driver.run({"click", "btnNext"}));
    ASSERT_TRUE(driver.run({"type", "edtTaskName", task}));
    driver.run({"boxes"});
    ASSERT_TRUE(driver.run({"click", "btnFinish"}));
    ASSERT_TRUE(windowIs("MainForm", 10000)) << window();
    driver.run({"boxes"});
  }

  // In the open deploy task list, the task `name` alone listed (queried by its name) and chosen; its
  // status text as the list shows it.
  std::string chooseTask(const std::string& name) {
    // The reload first: the query looks through what it loaded.
    // The list keeps its rows while it is read again: the read is waited out, not the rows.
    if (!driver.run({"actions"})) return "actions: " + driver.last();
    const std::string before = driver.last();
    if (!driver.run({"click", "btnRefresh"})) return "refresh: " + driver.last();
    if (!driver.waitFor({"actions"}, [&](const std::string& now) { return now == before; }, 10000))
      return "refresh not over: " + driver.last();
    if (!driver.waitFor({"rows", "ListView1"}, [&](const std::string& rows) { return rows.find(name) != std::string::npos; },
                        5000))
      return "not reloaded: " + driver.last();
    driver.run({"boxes"});
    if (!driver.run({"type", "edtTaskName", name}) || !driver.run({"click", "btnQuery"})) return "query: " + driver.last();
    driver.waitFor({"boxes"}, [](const std::string& b) { return !b.empty(); }, 5000);
    if (!driver.run({"rows", "ListView1"})) return "rows: " + driver.last();
    std::vector<std::string> listed;
    for (const std::string& r : driver.records())
      if (!cells(r).at(0).empty()) listed.push_back(r);
    if (listed.size() != 1 || cells(listed[0]).at(1) != name) return "listed: " + driver.last();
    const std::string status = cells(listed[0]).at(0);
    return driver.run({"choose", "ListView1", status}) ? status : "choose: " + driver.last();
  }

  // The boxes shown since the last look, once at least one came.
  std::string nextBoxes() {
    driver.waitFor({"boxes"}, [](const std::string& b) { return !b.empty(); }, 10000);
    return driver.last();
  }

  // F1 in the form of object name `form` (pressed in its control `control`) opens the help window
  // on the page whose heading is `heading`.
  void pressF1(const std::string& form, const std::string& control, const std::string& heading) {
    ASSERT_TRUE(windowIs(form, 10000)) << window();
    ASSERT_TRUE(driver.run({"press", control, "F1"})) << driver.last();
    std::string shown;
    EXPECT_TRUE(driver.waitFor({"text", "HelpWindow"}, [&](const std::string& text) {
      shown = text;
      return text.rfind(heading, 0) == 0;
    }, 10000)) << form << ": " << shown;
    EXPECT_TRUE(windowIs(form, 1000)) << "the form stays in front: " << window();
    ASSERT_TRUE(driver.run({"boxes"}));
    EXPECT_EQ(driver.last(), "") << "boxes after F1 in " << form;
  }

  // The text of a PDF file (poppler's pdftotext).
  static std::string pdfText(const std::string& path) {
    std::string text;
    if (FILE* pipe = popen(("pdftotext -layout '" + path + "' - 2>&1").c_str(), "r")) {
      char buffer[4096];
      for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
      pclose(pipe);
    }
    return text;
  }

  qarv::test::RunningProgram client;
  ClientDriver driver;
};

TEST_F(OperatorDay, LoginFormsDevicesDeployLockRightsAndCloseWithOneLogout) {
  // The day's group exists before the client starts (made over the hub in a session of its own).
  int groupId = 0;
  {
    std::string password = kAdminPassword;
    int algorithm = 0, operatorId = 0;
    ASSERT_EQ(loginRequest("127.0.0.1", hubPort, "admin", password, algorithm, operatorId, 0), 1);
    ASSERT_EQ(addDeviceGroupRequest("127.0.0.1", hubPort, "admin", kGroup, "devices of the day", groupId, -2, 1), 1);
    ASSERT_EQ(deleteOnlineOperatorRequest("127.0.0.1", hubPort, "admin", operatorId), 1);
  }

  // Log in: the login form, the loading form, then the main window; no box on the way.
  ASSERT_NO_FATAL_FAILURE(startClient());
  ASSERT_TRUE(windowIs("UserLoginForm")) << window();
  ASSERT_TRUE(driver.run({"text", "cbLoginName"}));
  EXPECT_EQ(driver.last(), "admin") << "the remembered login name";
  ASSERT_NO_FATAL_FAILURE(logInThroughForm(driver, "admin", kAdminPassword));
  ASSERT_TRUE(driver.run({"boxes"}));
  EXPECT_EQ(driver.last(), "") << "message boxes during the login";
  // The hub knows where the client listens.
  const std::string session =
      db.scalar("SELECT CONCAT(LOGINIP, ' ', LISTENPORT) FROM t_onlineoperator WHERE LOGINNAME='admin'");
  ASSERT_EQ(session.rfind("127.0.0.1 ", 0), 0u) << session;
  const int port = std::stoi(session.substr(10));
  EXPECT_GE(port, listenPort);
  EXPECT_LE(port, listenPort + 40);
  EXPECT_TRUE(qarv::test::portOpen(port));
  // The group came with the start-up, beside the node of the devices without a group.
  ASSERT_TRUE(driver.run({"rows", "tvControl"}));
  const std::vector<std::string> nodes = driver.records();
  ASSERT_EQ(nodes.size(), 3u) << driver.last();
  const std::string allDevices = nodes[0], ungrouped = nodes[1].substr(1);
  EXPECT_EQ(nodes[2], std::string(">") + kGroup);

  // Devices added into the group (over the hub, in a session of the test's own: the client's session
  // cannot be borrowed): each reaches the client's list by the hub's push, with no refresh.
  std::string addPassword = kAdminPassword;
  int addAlgorithm = 0, addSession = 0;
  ASSERT_EQ(loginRequest("127.0.0.1", hubPort, "admin", addPassword, addAlgorithm, addSession, 0), 1);
  for (int i = 1; i <= kCpes; ++i) {
    DeviceData d;
    d.deviceName = "day-" + std::to_string(i);
    d.oui = "00AABB";
    d.serialNumber = "DAY" + std::to_string(i);
    d.manufacturer = "Example Networks";
    d.productClass = "GW-1000";
    d.groupId = groupId;
    d.informInterval = 60;
    ASSERT_EQ(addDeviceRequest("127.0.0.1", hubPort, "admin", d), 1) << d.serialNumber;
  }
  ASSERT_EQ(deleteOnlineOperatorRequest("127.0.0.1", hubPort, "admin", addSession), 1);
  std::vector<std::string> rows;
  EXPECT_TRUE(waitFor([&] { return (rows = listRows(kGroup)).size() == kCpes; }, kPushMs))
      << rows.size() << " rows in " << kGroup;
  for (const std::string& r : rows) {
    const auto c = cells(r);
    ASSERT_GE(c.size(), 10u) << r;
    EXPECT_EQ(c[2], "00AABB");
    EXPECT_EQ(c[1], "day-" + c[3].substr(3));
    EXPECT_EQ(c[8], kGroup);
    EXPECT_EQ(c[9], "Offline");
  }

  // A configuration template, so that the configuration deploy form has one to offer.
  ASSERT_NO_FATAL_FAILURE(storeNtpTemplate("NTP-E2E", "e2e.example"));

  // Every menu's form opens and closes with no message box (a device chosen for the forms that act
  // on one). The alarm menu is hidden in this client: its items run the alarm plug-in's exports all
  // the same. Mail server and SMS centre are hidden and disabled, so they are not asked for.
  // Forms whose plug-in part is not built yet are only listed.
  ASSERT_TRUE(driver.run({"choose", "tvControl", kGroup})) << driver.last();
  ASSERT_TRUE(driver.run({"choose", "lvInformation", cells(rows.at(0)).at(0)})) << driver.last();
  const char* menuItems[] = {
      "mmOperatorItem", "mmOperatorGroupItem", "mmOnlineOperatorItem", "mmModifyPasswordItem",
      "mmOperationLogItem", "mmSystemParameterItem", "mmCPEAuthenticatedUserItem", "mmAddDeviceItem",
      "mmDeviceTypeItem", "mmInteractionRecordItem", "mmDeviceDiagnosisItem", "mmConfigurateTemplateLibraryItem",
      "mmDeviceSoftwareLibraryItem", "mmDeployTasksItem", "mmDeployDeviceSoftwareItem",
      "mmDeployDeviceConfigurationItem", "mmBackupDeviceConfigurationItem", "mmRealtimeAlertItem",
      "mmCurrentAlertsItem", "mmAllAlertsItem", "mmAlertDefinitonItem", "mmAlertNotificationItem",
      "mmMonitorInformationItem", "mmStatisticalReportItem", "mmAboutItem"};
  for (const char* item : menuItems) {
    std::string form;
    const std::string outcome = openAndClose(item, form);
    if (outcome.rfind("waits", 0) == 0)
      std::cout << item << ": " << outcome << "\n";
    else
      EXPECT_EQ(outcome, "") << item << " (" << form << ")";
  }

  ASSERT_NO_FATAL_FAILURE(editNewTemplate());

  // Keys as the operator presses them: a shortcut opens its form; those of the hidden Alert menu
  // open nothing.
  struct Press {
    const char* keys;
    const char* outcome;
  } presses[] = {{"Ctrl+D", ""}, {"Ctrl+T", ""}, {"Ctrl+W", "opens nothing"}, {"Ctrl+N", "opens nothing"}};
  for (const Press& p : presses) {
    std::string form;
    EXPECT_EQ(openAndCloseBy({"press", "MainForm", p.keys}, form, 3000), p.outcome) << p.keys << " (" << form << ")";
  }

  // Lock: a wrong password leaves the client locked, the right one unlocks it.
  ASSERT_TRUE(driver.run({"click", "mmSysLock"})) << driver.last();
  ASSERT_TRUE(windowIs("LockForm", 10000)) << window();
  driver.run({"boxes"});
  ASSERT_TRUE(driver.run({"type", "edtPassWord", "Wrong-pass-1"}));
  ASSERT_TRUE(driver.run({"click", "btnUnLock"}));
  EXPECT_TRUE(driver.waitFor({"boxes"}, [](const std::string& b) { return !b.empty(); }, 10000))
      << "no word on the wrong password";
  EXPECT_TRUE(windowIs("LockForm", 1000)) << window();
  ASSERT_TRUE(driver.run({"type", "edtPassWord", kAdminPassword}));
  ASSERT_TRUE(driver.run({"click", "btnUnLock"}));
  EXPECT_TRUE(windowIs("MainForm", 10000)) << window();
  driver.run({"boxes"});
  EXPECT_EQ(driver.last(), "") << "a box after the right password";

  // The five boot and stay, answering the server's connection requests.
  const std::string acs = "http://127.0.0.1:" + std::to_string(acsPort) + "/acs";
  // Devices added by an operator are woken without credentials (AddDevice carries none and sets the
  // authentication "NONE"), so this listener asks for none.
  qarv::testcpe::ConnectionRequestListener wake;
  ASSERT_NE(wake.start(), 0);
  std::vector<std::unique_ptr<CpeDriver>> cpes;
  for (int i = 1; i <= kCpes; ++i) {
    cpes.push_back(std::make_unique<CpeDriver>("DAY" + std::to_string(i), acs, wake));
    auto boot = cpes.back()->boot();
    ASSERT_TRUE(boot.ok) << cpes.back()->serial() << ": " << boot.error;
    cpes.back()->startAnswering();
  }
  // The status pushes turn the five online in the list as it stands.
  auto onlineIn = [&](const std::string& group) {
    int online = 0;
    for (const std::string& r : listRows(group)) online += cells(r).size() > 9 && cells(r)[9] == "Online";
    return online;
  };
  EXPECT_TRUE(waitFor([&] { return onlineIn(kGroup) == kCpes; }, kPushMs)) << onlineIn(kGroup) << " online";

  // The configuration deploy wizard: the template, every device of the picker, a task name; the
  // CPEs get the value, and the task list shows the task finished.
  ASSERT_TRUE(driver.run({"click", "mmDeployDeviceConfigurationItem"})) << driver.last();
  ASSERT_TRUE(windowIs("DeployProvisionForm", 10000)) << window();
  ASSERT_TRUE(driver.run({"text", "combName"}));
  EXPECT_EQ(driver.last(), "NTP-E2E");
  ASSERT_TRUE(driver.run({"click", "btnSelectDevice"}));
  ASSERT_TRUE(windowIs("SelectDeviceForm", 10000)) << window();
  EXPECT_TRUE(driver.waitFor({"rows", "ListView1"}, [](const std::string&) { return true; }, 5000));
  ASSERT_TRUE(driver.run({"click", "btnAll"})) << driver.last();
  ASSERT_TRUE(driver.run({"click", "btnOk"})) << driver.last();
  ASSERT_TRUE(windowIs("DeployProvisionForm", 10000)) << window();
  ASSERT_TRUE(driver.run({"rows", "ListView1"}));
  EXPECT_EQ(driver.records().size(), static_cast<size_t>(kCpes)) << driver.last();
  ASSERT_TRUE(driver.run({"click", "btnNext"}));
  ASSERT_TRUE(driver.run({"type", "edtTaskName", "e2e-ntp"}));
  driver.run({"boxes"});
  ASSERT_TRUE(driver.run({"click", "btnFinish"}));
  ASSERT_TRUE(windowIs("MainForm", 10000)) << window();
  ASSERT_TRUE(driver.run({"boxes"}));
  EXPECT_EQ(driver.records().size(), 1u) << "one word that the task was made: " << driver.last();
  for (auto& cpe : cpes)
    EXPECT_TRUE(waitFor([&] { return cpe->parameter(kNtpParam) == "e2e.example"; }, kPushMs))
        << cpe->serial() << " " << wake.accepted("/" + cpe->serial()) << " wakes; device "
        << db.scalar("SELECT CONCAT(CONNECTIONREQUESTURL, ' ', USERNAME, ' ', STATUS) FROM t_device WHERE SERIALNUMBER='" +
                     cpe->serial() + "'")
        << "; task rows " << db.scalar("SELECT GROUP_CONCAT(FINISH_STATUS) FROM t_deploy_devices");
  ASSERT_TRUE(driver.run({"click", "mmDeployTasksItem"}));
  ASSERT_TRUE(windowIs("DeployTaskForm", 10000)) << window();
  const std::vector<std::string> taskRow = taskRowWhen(driver, "e2e-ntp", "Finished");
  EXPECT_TRUE(!taskRow.empty() && taskRow[0] == "Finished") << (taskRow.empty() ? "no row of the task" : taskRow[0]);
  EXPECT_EQ(db.scalar("SELECT GROUP_CONCAT(d.FINISH_STATUS) FROM t_deploy_devices d JOIN t_deploy_task t"
                      " ON t.ID = d.DEPLOY_TASK_ID WHERE t.NAME = 'e2e-ntp'"),
            "3,3,3,3,3");
  ASSERT_TRUE(driver.run({"close"}));
  ASSERT_TRUE(windowIs("MainForm", 10000)) << window();

  // The first CPE's LAN ports watched, then a report over that time printed. The report keeps one
  // sample a minute at the least, and a traffic rate needs two of them: the samples of the flows
  // must span a minute first.
  const QDateTime watchStart = QDateTime::currentDateTime().addSecs(-60);
  ASSERT_NO_FATAL_FAILURE(monitorLanPorts(*cpes.at(0), "day-1"));
  const std::string samples = db.scalar(
      "SELECT MAX(TABLE_NAME) FROM information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE()"
      " AND TABLE_NAME LIKE 't\\_data\\_stat2%'");
  std::string span;
  EXPECT_TRUE(waitFor([&] {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    span = db.scalar("SELECT MAX(TIME) - MIN(TIME) FROM " + samples + " WHERE ITEMTYPE = 6 AND DEVICEID = " +
                     deviceIdOf(cpes.at(0)->serial()));
    return std::atoi(span.c_str()) >= 62;
  }, 120000)) << "the flow samples in " << samples << " span " << span << " s";
  ASSERT_NO_FATAL_FAILURE(reportAndPrint(cpes.at(0)->serial(), watchStart));

  for (auto& cpe : cpes) {
    cpe->stop();
    EXPECT_EQ(cpe->errors(), "");
  }

  // A sixth CPE that nobody added registers itself and appears ungrouped.
  {
    qarv::testcpe::CpeConfig config;
    config.identity.serialNumber = "STRAY6";
    config.acsUrl = acs;
    qarv::testcpe::TestCpe cpe(config);
    auto boot = cpe.runSession({"0 BOOTSTRAP", "1 BOOT"});
    ASSERT_TRUE(boot.ok) << boot.error;
  }
  auto strayRow = [&] {
    for (const std::string& r : listRows(ungrouped))
      if (cells(r).size() > 3 && cells(r)[3] == "STRAY6") return r;
    return std::string();
  };
  std::string stray;
  EXPECT_TRUE(waitFor([&] { return !(stray = strayRow()).empty(); }, kPushMs)) << "the sixth CPE never appeared";
  if (!stray.empty()) {
    EXPECT_EQ(cells(stray).at(8), "") << stray;
  }
  EXPECT_EQ(listRows(kGroup).size(), static_cast<size_t>(kCpes));
  EXPECT_EQ(listRows(allDevices).size(), static_cast<size_t>(kCpes + 1));
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM t_device WHERE STATUS=1 AND SERIALNUMBER LIKE 'DAY%'"),
            std::to_string(kCpes));

  // A second operator, in a group without device deletion and the statistical report, logs in with
  // a second client: those commands are hidden there (and shown to admin), and the deletion sent
  // raw in that operator's session is refused.
  db.exec("INSERT INTO t_opergroup (NAME, AUTHORITYTYPE, DESCRIPTION) VALUES ('e2e-limited', 1, 'no deleting')");
  db.exec("INSERT INTO t_opergroup_auth (GROUPID, RIGHTID) SELECT g.ID, a.RIGHTID FROM t_opergroup g,"
          " t_default_authority a WHERE g.NAME = 'e2e-limited' AND a.AUTHORITYTYPE = 0"
          " AND a.RIGHTID NOT IN ('DEV_DEL', 'PERF_RPT')");
  db.exec("INSERT INTO t_operator (LOGINNAME, FULLNAME, ALGOTYPE, PASSWORD, GROUPID) SELECT 'op2', 'Second Operator', 1,"
          " '" + toolbelt::base64Encode(kOp2Password) + "', ID FROM t_opergroup WHERE NAME = 'e2e-limited'");
  db.exec("INSERT INTO t_operator_auth (OPERATORID, RIGHTID) SELECT o.ID, g.RIGHTID FROM t_operator o"
          " JOIN t_opergroup_auth g ON g.GROUPID = o.GROUPID WHERE o.LOGINNAME = 'op2'");
  {
    qarv::test::RunningProgram second;
    ClientDriver secondDriver;
    ASSERT_NO_FATAL_FAILURE(startClient(second, secondDriver, "clientdriver2.sock"));
    ASSERT_NO_FATAL_FAILURE(logInThroughForm(secondDriver, "op2", kOp2Password));
    for (const char* item : {"pmDeleteItem", "mmStatisticalReportItem", "tbtnStatics"}) {
      SCOPED_TRACE(item);
      ASSERT_TRUE(secondDriver.run({"visible", item})) << secondDriver.last();
      EXPECT_EQ(secondDriver.last(), "0");
      ASSERT_TRUE(driver.run({"visible", item})) << driver.last();
      EXPECT_EQ(driver.last(), "1");
    }
    // The refused report's shortcut opens nothing there.
    secondDriver.run({"boxes"});
    ASSERT_TRUE(secondDriver.run({"press", "MainForm", "Ctrl+R"})) << secondDriver.last();
    EXPECT_FALSE(secondDriver.waitFor({"window"}, [](const std::string& w) { return cells(w).at(1) != "MainForm"; },
                                      3000))
        << secondDriver.last();
    ASSERT_TRUE(secondDriver.run({"boxes"}));
    EXPECT_EQ(secondDriver.last(), "");
    const std::string victim = cells(rows.at(0)).at(0);
    EXPECT_NE(deleteDeviceRequest("127.0.0.1", hubPort, "op2", {std::stoi(victim)}), 1);
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM t_device WHERE ID = " + victim), "1");
    ASSERT_TRUE(secondDriver.run({"answer", "6"}));
    ASSERT_TRUE(secondDriver.run({"close"}));
    EXPECT_EQ(second.waitExit(kClientMs), 0);
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM t_onlineoperator WHERE LOGINNAME='op2'"), "0");
  }

  // Close, Yes: one logout, the session row gone, exit code 0.
  ASSERT_TRUE(driver.run({"boxes"}));
  ASSERT_TRUE(driver.run({"answer", "6"}));
  ASSERT_TRUE(driver.run({"close"})) << driver.last();
  EXPECT_EQ(client.waitExit(kClientMs), 0);
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM t_onlineoperator WHERE LOGINNAME='admin'"), "0");
  EXPECT_FALSE(qarv::test::portOpen(port));
}

// The rest of the day, on a CPE that registered itself: its detail saved as registered, a reboot it
// refuses reported with the CPE's fault code and text, an operator added with rights by one OK, the
// CPE gone and shown offline in the open list, and every one of these in the operation log.
TEST_F(OperatorDay, RefusedRebootRegisteredDeviceRightsOfflineAndTheLogOfTheDay) {
  ASSERT_NO_FATAL_FAILURE(startClient());
  ASSERT_NO_FATAL_FAILURE(logInThroughForm(driver, "admin", kAdminPassword));
  driver.run({"boxes"});
  ASSERT_TRUE(driver.run({"rows", "tvControl"}));
  ASSERT_GE(driver.records().size(), 2u) << driver.last();
  const std::string ungrouped = driver.records()[1].substr(1);

  // The CPE, with a connection-request listener of its own that goes when the CPE goes.
  const std::string acs = "http://127.0.0.1:" + std::to_string(acsPort) + "/acs";
  auto wake = std::make_unique<qarv::testcpe::ConnectionRequestListener>();
  ASSERT_NE(wake->start(), 0);
  CpeDriver cpe("SELF7", acs, *wake);
  cpe.setFault("Reboot", 9001, "Request denied");
  auto boot = cpe.boot();
  ASSERT_TRUE(boot.ok) << boot.error;
  cpe.startAnswering();
  std::vector<std::string> row;
  auto rowOf = [&] {
    for (const std::string& r : listRows(ungrouped))
      if (cells(r).size() > 9 && cells(r)[3] == "SELF7") return cells(r);
    return std::vector<std::string>();
  };
  ASSERT_TRUE(waitFor([&] { return (row = rowOf()).size() > 9 && row[9] == "Online"; }, kPushMs))
      << "the registered CPE is not listed online";

  // Its detail is saved as registered, with the inform interval the server gave it.
  ASSERT_TRUE(driver.run({"choose", "lvInformation", row[0]})) << driver.last();
  ASSERT_TRUE(driver.run({"click", "pmDetailItem"})) << driver.last();
  ASSERT_TRUE(windowIs("ModifyDeviceDetailForm", 10000)) << window();
  ASSERT_TRUE(driver.run({"text", "edtInformInterval"}));
  EXPECT_EQ(driver.last(), "90") << "60 s in the settings, raised to what the form takes";
  ASSERT_TRUE(driver.run({"type", "memoRemarks", "rack 7"})) << driver.last();
  ASSERT_TRUE(driver.run({"click", "btnModify"})) << driver.last();
  ASSERT_TRUE(windowIs("MainForm", 10000)) << window() << " " << (driver.run({"boxes"}), driver.last());
  ASSERT_TRUE(driver.run({"boxes"}));
  EXPECT_EQ(driver.records().size(), 1u) << "one word that it was saved: " << driver.last();
  EXPECT_EQ(db.scalar("SELECT REMARKS FROM t_device WHERE SERIALNUMBER = 'SELF7'"), "rack 7");

  // The reboot is queued, the CPE refuses it, and the operator reads its fault code and text.
  ASSERT_TRUE(driver.run({"choose", "lvInformation", row[0]})) << driver.last();
  ASSERT_TRUE(driver.run({"answer", "6"}));
  ASSERT_TRUE(driver.run({"click", "pmReboot"})) << driver.last();
  std::string said;
  EXPECT_TRUE(waitFor([&] {
    if (driver.run({"boxes"})) said += driver.last() + "\n";
    return said.find("Fault 9001: Request denied") != std::string::npos;
  }, kPushMs)) << said;
  EXPECT_NE(said.find("00AABB-SELF7"), std::string::npos) << said;
  EXPECT_EQ(said.find("The operation succeeded"), std::string::npos) << said;

  // An operator added by one OK holds the rights of the group ticked for them.
  ASSERT_TRUE(driver.run({"click", "mmOperatorItem"})) << driver.last();
  ASSERT_TRUE(windowIs("OperatorForm", 10000)) << window();
  ASSERT_TRUE(driver.run({"click", "btnAdd"})) << driver.last();
  ASSERT_TRUE(windowIs("AddOperatorForm", 10000)) << window();
  ASSERT_TRUE(driver.run({"type", "edtOperLoginName", "dayowl"}));
  ASSERT_TRUE(driver.run({"type", "edtLoginPassword", "Day-owl-77"}));
  ASSERT_TRUE(driver.run({"type", "edtLoginPasswordConfirm", "Day-owl-77"}));
  ASSERT_TRUE(driver.run({"choose", "cbOperGroup", "admin"})) << driver.last();
  driver.run({"boxes"});
  ASSERT_TRUE(driver.run({"click", "btnOK"})) << driver.last();
  EXPECT_TRUE(driver.waitFor({"boxes"}, [](const std::string& b) { return !b.empty(); }, 10000));
  EXPECT_NE(driver.last().find("rights of the operator were saved"), std::string::npos) << driver.last();
  const std::string groupRights = db.scalar(
      "SELECT COUNT(*) FROM t_opergroup_auth a JOIN t_opergroup g ON g.ID = a.GROUPID WHERE g.NAME = 'admin'");
  EXPECT_NE(groupRights, "0");
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM t_operator_auth a JOIN t_operator o ON o.ID = a.OPERATORID"
                      " WHERE o.LOGINNAME = 'dayowl'"),
            groupRights);
  // All of it stored: the editor has closed itself.
  ASSERT_TRUE(windowIs("OperatorForm", 10000)) << window();
  closeToMainWindow("after the operator was added");

  // The CPE goes away: the open list shows it offline without a refresh.
  cpe.stop();
  wake.reset();
  EXPECT_TRUE(waitFor([&] { return (row = rowOf()).size() > 9 && row[9] == "Offline"; }, kPushMs))
      << "still " << (row.size() > 9 ? row[9] : "unlisted") << "; stored status "
      << db.scalar("SELECT STATUS FROM t_device WHERE SERIALNUMBER = 'SELF7'");

  // The day in the operation log: the login and every change, each under the acting operator.
  // Every month table from the test's start on: a day that crosses a month's end finds its rows.
  for (const auto& [operDesc, result] : std::vector<std::pair<std::string, std::string>>{
           {"60001;admin;", "1"}, {"60102;00AABB-SELF7;", "1"}, {"60110;Reboot;00AABB-SELF7;", "0"},
           {"60002;dayowl;", "1"}, {"60007;dayowl;", "1"}}) {
    SCOPED_TRACE(operDesc);
    const auto logged = qarv::modules::test::operLogRowsOf(db, db.created(), operDesc);
    ASSERT_EQ(logged.count, 1u) << logged;
    EXPECT_EQ(logged.rows.substr(0, logged.rows.find('|')), "admin") << logged;  // OPERATOR|IPADDRESS|MODULEID|RESULT|...
    const size_t reason = logged.rows.rfind('|');
    const size_t stored = logged.rows.rfind('|', reason - 1);
    EXPECT_EQ(logged.rows.substr(stored + 1, reason - stored - 1), result) << logged;
  }
}

// Deploy tasks worked from the task list: a task still running (one of its devices sleeps) is
// modified, hung up and resumed; a finished one opens as a view and refuses Hang Up and Resume with
// their own words. A backup ordered into a folder of the operator's arrives there, and F1 in the
// data-model and diagnostics forms opens their help pages.
TEST_F(OperatorDay, DeployTasksHeldAndResumedBackupIntoTheOperatorsFolderAndFormHelp) {
  ASSERT_NO_FATAL_FAILURE(storeNtpTemplate("NTP-HOLD", "hold.example"));
  {
    // A device that never comes: the task that names it keeps running.
    std::string password = kAdminPassword;
    int algorithm = 0, session = 0;
    ASSERT_EQ(loginRequest("127.0.0.1", hubPort, "admin", password, algorithm, session, 0), 1);
    DeviceData d;
    d.deviceName = "asleep";
    d.oui = "00AABB";
    d.serialNumber = "ASLEEP2";
    d.groupId = -1;
    d.informInterval = 60;
    ASSERT_EQ(addDeviceRequest("127.0.0.1", hubPort, "admin", d), 1);
    ASSERT_EQ(deleteOnlineOperatorRequest("127.0.0.1", hubPort, "admin", session), 1);
  }
  ASSERT_NO_FATAL_FAILURE(startClient());
  ASSERT_NO_FATAL_FAILURE(logInThroughForm(driver, "admin", kAdminPassword));
  driver.run({"boxes"});
  const std::string acs = "http://127.0.0.1:" + std::to_string(acsPort) + "/acs";
  qarv::testcpe::ConnectionRequestListener wake;
  ASSERT_NE(wake.start(), 0);
  CpeDriver cpe("AWAKE1", acs, wake);
  auto boot = cpe.boot();
  ASSERT_TRUE(boot.ok) << boot.error;
  cpe.startAnswering();
  ASSERT_TRUE(driver.run({"rows", "tvControl"}));
  ASSERT_GE(driver.records().size(), 2u) << driver.last();
  const std::string ungrouped = driver.records()[1].substr(1);
  std::string awakeId;
  ASSERT_TRUE(waitFor([&] {
    for (const std::string& r : listRows(ungrouped))
      if (cells(r).size() > 9 && cells(r)[3] == "AWAKE1" && cells(r)[9] == "Online") awakeId = cells(r)[0];
    return !awakeId.empty();
  }, kPushMs)) << "the CPE is not listed online";

  // One task for both devices (it stays running), one for the awake CPE only (it finishes).
  ASSERT_NO_FATAL_FAILURE(deployTemplate("held-task", "00AABB-A", 2));
  ASSERT_NO_FATAL_FAILURE(deployTemplate("done-task", "00AABB-AWAKE1", 1));
  EXPECT_TRUE(waitFor([&] { return cpe.parameter(kNtpParam) == "hold.example"; }, kPushMs));
  auto stored = [&](const std::string& task) {
    return db.scalar("SELECT CONCAT(STATUS, ' ', RESULT, ' ', DESCRIPTION) FROM t_deploy_task WHERE NAME = '" + task +
                     "'");
  };
  EXPECT_TRUE(waitFor([&] { return stored("done-task").rfind("4 2", 0) == 0; }, kPushMs)) << stored("done-task");
  ASSERT_TRUE(driver.run({"click", "mmDeployTasksItem"}));
  ASSERT_TRUE(windowIs("DeployTaskForm", 10000)) << window();

  // The running task: Modify stores a new description and leaves it running.
  ASSERT_EQ(chooseTask("held-task"), "Executing");
  ASSERT_TRUE(driver.run({"click", "btnModify"})) << driver.last();
  ASSERT_TRUE(windowIs("ModifyTaskForm", 10000)) << window() << " " << (driver.run({"boxes"}), driver.last());
  ASSERT_TRUE(driver.run({"text", "lblStatus"}));
  EXPECT_EQ(driver.last(), "Executing");
  ASSERT_TRUE(driver.run({"visible", "btnOk"}));
  EXPECT_EQ(driver.last(), "1") << "a running task is editable";
  ASSERT_TRUE(driver.run({"type", "memDesc", "held at noon"}));
  ASSERT_TRUE(driver.run({"click", "btnOk"})) << driver.last();
  ASSERT_TRUE(windowIs("DeployTaskForm", 10000)) << window();
  EXPECT_EQ(nextBoxes(), "Prompt\tThe operation succeeded.");
  const std::string held = stored("held-task");
  EXPECT_TRUE(held.rfind("1 ", 0) == 0 && held.find(" held at noon") != std::string::npos) << held;

  // Hang Up holds it (hanging up while a device is in work, else hung up); Resume runs it again.
  struct Step {
    const char* button;
    std::set<std::string> shown;
    std::set<std::string> status;
  } steps[] = {{"btnHangUp", {"Hanging up", "Hung up"}, {"2", "3"}}, {"btnResume", {"Executing", "Waiting"}, {"1", "0"}}};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.button);
    ASSERT_TRUE(driver.run({"click", step.button})) << driver.last();
    EXPECT_EQ(nextBoxes(), "Prompt\tThe operation succeeded.");
    EXPECT_TRUE(step.status.count(stored("held-task").substr(0, 1))) << stored("held-task");
    ASSERT_TRUE(driver.run({"rows", "ListView1"}));
    EXPECT_TRUE(step.shown.count(cells(driver.records().at(0)).at(0))) << driver.last();
  }
  EXPECT_EQ(db.scalar("SELECT GROUP_CONCAT(v.SERIALNUMBER, ' ', d.FINISH_STATUS ORDER BY v.SERIALNUMBER) FROM"
                      " t_deploy_devices d JOIN t_deploy_task t ON t.ID = d.DEPLOY_TASK_ID JOIN t_device v ON"
                      " v.ID = d.DEVICE_ID WHERE t.NAME = 'held-task'"),
            "ASLEEP2 -1,AWAKE1 3")
      << "the awake CPE done, the sleeping one pending";

  // The finished task: Modify is a view without OK; Hang Up and Resume are refused in their words.
  ASSERT_EQ(chooseTask("done-task"), "Finished");
  ASSERT_TRUE(driver.run({"click", "btnModify"})) << driver.last();
  ASSERT_TRUE(windowIs("ModifyTaskForm", 10000)) << window();
  ASSERT_TRUE(driver.run({"visible", "btnOk"}));
  EXPECT_EQ(driver.last(), "0") << "a task finished with success is only shown";
  ASSERT_TRUE(driver.run({"click", "btnCancel"})) << driver.last();
  ASSERT_TRUE(windowIs("DeployTaskForm", 10000)) << window();
  struct Refusal {
    const char* button;
    const char* text;
  } refusals[] = {{"btnHangUp", "Only a waiting or running task can be hung up."},
                  {"btnResume", "Only a task hung up or hanging up can be resumed."}};
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.button);
    driver.run({"boxes"});
    ASSERT_TRUE(driver.run({"click", r.button})) << driver.last();
    EXPECT_EQ(nextBoxes(), std::string("Prompt\t") + r.text);
    EXPECT_EQ(stored("done-task").substr(0, 3), "4 2");
  }
  closeToMainWindow("around the deploy tasks");

  // A backup of the awake CPE's configuration, ordered into a folder of the operator's.
  const std::string folder = tree.path("tmp/operator-backups");
  std::filesystem::create_directories(folder);
  ASSERT_TRUE(driver.run({"click", "mmBackupDeviceConfigurationItem"})) << driver.last();
  ASSERT_TRUE(windowIs("BackupProvisionForm", 10000)) << window();
  ASSERT_TRUE(driver.run({"click", "btnAdd"})) << driver.last();
  ASSERT_TRUE(windowIs("AddProvisionBackupTaskForm", 10000)) << window();
  ASSERT_TRUE(driver.run({"type", "edtTaskName", "day-backup"}));
  ASSERT_TRUE(driver.run({"click", "btnSelect"}));
  ASSERT_TRUE(windowClassIs("QFileDialog", 10000)) << window();
  ASSERT_TRUE(driver.run({"file", folder})) << driver.last();
  ASSERT_TRUE(windowIs("AddProvisionBackupTaskForm", 10000)) << window();
  ASSERT_TRUE(driver.run({"text", "edtBackupDir"}));
  EXPECT_EQ(driver.last(), folder);
  ASSERT_TRUE(driver.run({"click", "btnSelectDev"})) << driver.last();
  ASSERT_NO_FATAL_FAILURE(pickDevices("00AABB-AWAKE1"));
  ASSERT_TRUE(windowIs("AddProvisionBackupTaskForm", 10000)) << window();
  driver.run({"boxes"});
  ASSERT_TRUE(driver.run({"click", "bbtnAdd"})) << driver.last();
  ASSERT_TRUE(windowIs("BackupProvisionForm", 10000)) << window() << " " << (driver.run({"boxes"}), driver.last());
  EXPECT_EQ(nextBoxes(), "Prompt\tThe backup task was created.");
  const std::string file = folder + "/00AABB-AWAKE1.cfg";
  EXPECT_TRUE(waitFor([&] { return std::filesystem::exists(file) && tree.readFile("tmp/operator-backups/00AABB-AWAKE1.cfg") == cpe.configText(); },
                      kPushMs))
      << (std::filesystem::exists(file) ? tree.readFile("tmp/operator-backups/00AABB-AWAKE1.cfg") : "no file") << "\n"
      << cpe.errors();
  // The client's log names the file as it lies in the folder.
  EXPECT_TRUE(waitFor([&] { return tree.readFile("log/client.log").find("Backup file " + file + " received") != std::string::npos; },
                      5000))
      << tree.readFile("log/client.log");
  closeToMainWindow("around the backup");

  // F1, in the form and in a control of it, opens the form's own help page.
  ASSERT_TRUE(driver.run({"choose", "lvInformation", awakeId})) << driver.last();
  ASSERT_TRUE(driver.run({"click", "pmDataModel"})) << driver.last();
  ASSERT_NO_FATAL_FAILURE(pressF1("DataModelForm", "DataModelForm", "Data model"));
  ASSERT_TRUE(driver.run({"close"}));
  ASSERT_TRUE(windowIs("MainForm", 10000)) << window();
  ASSERT_TRUE(driver.run({"click", "mmDeviceDiagnosisItem"})) << driver.last();
  ASSERT_NO_FATAL_FAILURE(pressF1("DeviceDiagnoseForm", "edtTimeout", "Device diagnostics"));
  closeToMainWindow("after the help");
  cpe.stop();
  EXPECT_EQ(cpe.errors(), "");
}

// An operator whose account holds no right at all still leaves, locks, changes the own password and
// reads help in the real client; everything else stays hidden. The password change goes through.
// A finished, failed task whose device list is edited: the dialog asks first (the list goes as "delete
// every device, add the list again", which runs the task again for every listed device); No sends
// nothing, Yes runs it again for the devices left, and the removed one's result goes with it.
TEST_F(OperatorDay, AFinishedTasksEditedDeviceListAsksFirstAndRunsAgainOnlyOnYes) {
  ASSERT_NO_FATAL_FAILURE(storeNtpTemplate("NTP-AGAIN", "again.example"));
  ASSERT_NO_FATAL_FAILURE(startClient());
  ASSERT_NO_FATAL_FAILURE(logInThroughForm(driver, "admin", kAdminPassword));
  driver.run({"boxes"});
  const std::string acs = "http://127.0.0.1:" + std::to_string(acsPort) + "/acs";
  qarv::testcpe::ConnectionRequestListener wake;
  ASSERT_NE(wake.start(), 0);
  CpeDriver kept("AGAIN1", acs, wake), removed("AGAIN2", acs, wake);
  for (CpeDriver* cpe : {&kept, &removed}) {
    cpe->setFault("SetParameterValues", 9002, "Internal error");
    auto boot = cpe->boot();
    ASSERT_TRUE(boot.ok) << boot.error;
    cpe->startAnswering();
  }
  ASSERT_TRUE(driver.run({"rows", "tvControl"}));
  ASSERT_GE(driver.records().size(), 2u) << driver.last();
  const std::string ungrouped = driver.records()[1].substr(1);
  ASSERT_TRUE(waitFor([&] {
    int online = 0;
    for (const std::string& r : listRows(ungrouped))
      if (cells(r).size() > 9 && cells(r)[3].rfind("AGAIN", 0) == 0 && cells(r)[9] == "Online") ++online;
    return online == 2;
  }, kPushMs)) << "the CPEs are not listed online";

  ASSERT_NO_FATAL_FAILURE(deployTemplate("again-task", "00AABB-AGAIN", 2));
  auto stored = [&] {
    return db.scalar("SELECT CONCAT(STATUS, ' ', RESULT) FROM t_deploy_task WHERE NAME = 'again-task'");
  };
  const std::string rows =
      "SELECT GROUP_CONCAT(v.SERIALNUMBER, ' ', d.FINISH_STATUS ORDER BY v.SERIALNUMBER) FROM t_deploy_devices d"
      " JOIN t_deploy_task t ON t.ID = d.DEPLOY_TASK_ID JOIN t_device v ON v.ID = d.DEVICE_ID"
      " WHERE t.NAME = 'again-task'";
  ASSERT_TRUE(waitFor([&] { return stored() == "4 0"; }, kPushMs)) << stored() << " " << db.scalar(rows);
  ASSERT_EQ(db.scalar(rows), "AGAIN1 2,AGAIN2 2");
  for (CpeDriver* cpe : {&kept, &removed}) cpe->setFault("SetParameterValues", 0, "");
  auto setsOf = [](CpeDriver& cpe) {
    int n = 0;
    for (const auto& rpc : cpe.rpcs()) n += rpc.method == "SetParameterValues" ? 1 : 0;
    return n;
  };
  const int keptSets = setsOf(kept), removedSets = setsOf(removed);

  ASSERT_TRUE(driver.run({"click", "mmDeployTasksItem"}));
  ASSERT_TRUE(windowIs("DeployTaskForm", 10000)) << window();
  const std::string question =
      "Prompt\tThis task has already run. Changing its devices runs it again for every device of the list (1), and "
      "their earlier results are replaced. Run it again?";
  struct Answer {
    const char* button;  // 7 No, 6 Yes
    bool rerun;
  } answers[] = {{"7", false}, {"6", true}};
  for (const Answer& a : answers) {
    SCOPED_TRACE(a.button);
    ASSERT_EQ(chooseTask("again-task"), "Finished");
    ASSERT_TRUE(driver.run({"click", "btnModify"})) << driver.last();
    ASSERT_TRUE(windowIs("ModifyTaskForm", 10000)) << window() << " " << (driver.run({"boxes"}), driver.last());
    ASSERT_TRUE(driver.run({"visible", "btnOk"}));
    ASSERT_EQ(driver.last(), "1") << "a failed task is editable";
    ASSERT_TRUE(driver.run({"choose", "lvDevice", "AGAIN2"})) << driver.last();
    ASSERT_TRUE(driver.run({"click", "btnRemove"})) << driver.last();
    driver.run({"boxes"});
    ASSERT_TRUE(driver.run({"answer", a.button}));
    ASSERT_TRUE(driver.run({"click", "btnOk"})) << driver.last();
    if (!a.rerun) {
      EXPECT_EQ(nextBoxes(), question);
      ASSERT_TRUE(windowIs("ModifyTaskForm", 2000)) << "No keeps the dialog open: " << window();
      EXPECT_EQ(db.scalar(rows), "AGAIN1 2,AGAIN2 2") << "nothing sent on No";
      EXPECT_EQ(stored(), "4 0");
      ASSERT_TRUE(driver.run({"click", "btnCancel"})) << driver.last();
      ASSERT_TRUE(windowIs("DeployTaskForm", 10000)) << window();
    } else {
      ASSERT_TRUE(windowIs("DeployTaskForm", 10000)) << window();
      std::string boxes;
      driver.waitFor({"boxes"}, [&](const std::string& b) { return (boxes += b).find("succeeded") != std::string::npos; },
                     10000);
      EXPECT_EQ(boxes.rfind(question, 0), 0u) << boxes;
      EXPECT_NE(boxes.find("Prompt\tThe operation succeeded."), std::string::npos) << boxes;
    }
  }
  // Run again for the device left; the removed one's row and result are gone, and it is not asked again.
  EXPECT_TRUE(waitFor([&] { return db.scalar(rows) == "AGAIN1 3"; }, kPushMs)) << db.scalar(rows);
  EXPECT_TRUE(waitFor([&] { return kept.parameter(kNtpParam) == "again.example"; }, kPushMs));
  // The CPE files a session's RPCs once the session ended, after the endpoint stored its outcome.
  EXPECT_TRUE(waitFor([&] { return setsOf(kept) > keptSets; }, kPushMs)) << setsOf(kept) << " of " << keptSets;
  EXPECT_EQ(setsOf(removed), removedSets);
  EXPECT_NE(removed.parameter(kNtpParam), "again.example");
  ASSERT_TRUE(driver.run({"close"}));
  for (CpeDriver* cpe : {&kept, &removed}) cpe->stop();
}

TEST_F(OperatorDay, ANoRightsOperatorKeepsExitLockOwnPasswordAndHelp) {
  constexpr char kBarePassword[] = "Bare-Pass-77";
  db.exec("INSERT INTO t_opergroup (NAME, AUTHORITYTYPE, DESCRIPTION) VALUES ('e2e-bare', 1, 'no rights')");
  db.exec("INSERT INTO t_operator (LOGINNAME, FULLNAME, ALGOTYPE, PASSWORD, GROUPID) SELECT 'bare', 'No Rights', 1,"
          " '" + toolbelt::base64Encode(kBarePassword) + "', ID FROM t_opergroup WHERE NAME = 'e2e-bare'");
  ASSERT_EQ(db.scalar("SELECT COUNT(*) FROM t_operator_auth a JOIN t_operator o ON o.ID = a.OPERATORID"
                      " WHERE o.LOGINNAME = 'bare'"),
            "0");
  ASSERT_NO_FATAL_FAILURE(startClient());
  ASSERT_NO_FATAL_FAILURE(logInThroughForm(driver, "bare", kBarePassword));
  struct Case {
    const char* item;
    const char* visible;
  } cases[] = {
      {"mmSystem", "1"},          {"mmOperatorManagement", "1"}, {"mmModifyPasswordItem", "1"}, {"tbtnModifyPwd", "1"},
      {"mmSysLock", "1"},         {"tbtnLock", "1"},             {"mmExitSystem", "1"},         {"tbtnExit", "1"},
      {"HelpH1", "1"},            {"mmContextHelpItem", "1"},    {"mmAboutItem", "1"},          {"tbtnAbout", "1"},
      {"mmOperatorItem", "0"},    {"mmSystemConfigure", "0"},    {"mmDevice", "0"},             {"mmConfigure", "0"},
      {"mmPerformance", "0"},     {"tbtnOperator", "0"},         {"tbtnDevice", "0"},           {"pmDeleteItem", "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item);
    ASSERT_TRUE(driver.run({"visible", c.item})) << driver.last();
    EXPECT_EQ(driver.last(), c.visible);
  }
  // The own password, changed through the form.
  const std::string storedBefore = db.scalar("SELECT PASSWORD FROM t_operator WHERE LOGINNAME = 'bare'");
  ASSERT_TRUE(driver.run({"click", "mmModifyPasswordItem"})) << driver.last();
  ASSERT_TRUE(windowIs("ModifyPasswordForm")) << window();
  ASSERT_TRUE(driver.run({"type", "edtOldPasswd", kBarePassword})) << driver.last();
  ASSERT_TRUE(driver.run({"type", "edtNewPasswd", "Bare-Pass-88"})) << driver.last();
  ASSERT_TRUE(driver.run({"type", "edtNewPasswdConfirm", "Bare-Pass-88"})) << driver.last();
  ASSERT_TRUE(driver.run({"answer", "1"}));
  ASSERT_TRUE(driver.run({"click", "btnOK"})) << driver.last();
  EXPECT_TRUE(waitFor([&] {
    return db.scalar("SELECT PASSWORD FROM t_operator WHERE LOGINNAME = 'bare'") != storedBefore;
  }, kClientMs)) << "the password change did not reach the hub";
  ASSERT_TRUE(windowIs("MainForm")) << window();
  ASSERT_TRUE(driver.run({"answer", "6"}));
  ASSERT_TRUE(driver.run({"close"})) << driver.last();
  EXPECT_EQ(client.waitExit(kClientMs), 0);
  // The new password logs in, the old one is refused as wrong.
  OperatorSession renewed(hubPort, "bare");
  EXPECT_EQ(renewed.logIn("Bare-Pass-88", 0), 1);
  EXPECT_EQ(renewed.logOut(), 1);
  EXPECT_EQ(OperatorSession(hubPort, "bare").logIn(kBarePassword, 0), 3);
}

}  // namespace
}  // namespace e2e
