// The device views at scale: the real hub and modules with 100,000 devices in 20 groups, the real
// main window offscreen. Times the login's loading (request to the whole list shown), a column
// click on a page of 500, a quick search over every row and a group selection; the growth of the
// resident memory; and the longest stall of the GUI thread while the list loads.
// Needs the private test database:
//   scripts/db.sh test-start <build>/testdb &&
//   QARV_KEY_FILE=<build>/testkey/machine.key <build>/bench/client/device_views_bench [devices]
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "client/common/langtext.h"
#include "client/common/logintime.h"
#include "client/shell/Mainfrm.h"
#include "platform/vcl/messagebox.h"
#include "plugins/admin/admin_requests.h"
#include "tests/support/runninghub.h"
#include "tests/support/testenv.h"

namespace {

// Skips the six characters of "VmRSS:"; stol passes over the blanks and stops before the unit. 0
// stands for a missing line.
long residentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

double msSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The longest gap between the ticks of a 5 ms timer on the GUI thread.
struct StallMeter {
  QTimer timer;
  QElapsedTimer clock;
  qint64 last = 0, longest = 0;
  StallMeter() {
    timer.setInterval(5);
    QObject::connect(&timer, &QTimer::timeout, [this] {
      // Ticks arrive only while events are processed: a step that blocks from 105 ms to 405 ms
      // shows as a gap of 300. A stall counts once the next tick is delivered, and the normal 5 ms
      // spacing is part of the figure.
      const qint64 now = clock.elapsed();
      longest = std::max(longest, now - last);
      last = now;
    });
    // Started before the timer so that the first gap runs from 0, the initial value of last.
    clock.start();
    timer.start();
  }
};

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::stoi(argv[1]) : 100000;
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  vcl::SetMessageBoxHook([](const vcl::MessageBoxCall&) { return vcl::IDOK; });

  const std::string password = "Bench-pass-64";
  qarv::test::RunningHub hub("devbench", password);
  // seq_1_to_20 is a MariaDB sequence table, which gives group ids 1 to 20 in one statement. They
  // all hang under parent -2, the key used further down to select the root.
  hub.db().exec("INSERT INTO t_device_group (ID, NAME, PARENTID, GROUPLEVEL) SELECT seq, CONCAT('Site ', seq), -2, 0"
                " FROM seq_1_to_20");
  hub.db().exec("INSERT INTO t_device (NAME, OUI, MANUFACTURER, SERIALNUMBER, PRODUCTCLASS, IPADDRESS, HARDWAREVERSION,"
                " SOFTWAREVERSION, SPECIFICVERSION, PROVISIONINGCODE, INFORMINTERVAL, POLLINTERVAL, FIRSTONLINETIME,"
                " LASTUPDATETIME, STATUS, CONNECTIONREQUESTURL, AUTHTYPE, USERNAME, PASSWORD, REMARKS, GROUPID)"
                " SELECT CONCAT('Unit SN', seq), '00AABB', 'Example Networks', CONCAT('SN', seq), 'GW-1000',"
                " CONCAT('10.', seq DIV 65536, '.', (seq DIV 256) % 256, '.', seq % 256), 'HW-1.0', 'V2.1.7',"
                " '1.0', 'PROV-01', 1800, 300, 1700000000 + seq, 1700003600, seq % 2,"
                " CONCAT('http://10.', seq DIV 65536, '.', (seq DIV 256) % 256, '.', seq % 256, ':7547/cwmp'), 'MD5',"
                " 'cpe', 'secret', 'lobby', 1 + seq % 20 FROM seq_1_to_" + std::to_string(count));

  setenv("QARV_PLUGIN_DIR", (qarv::test::root() + "/bin").c_str(), 1);
  setenv("QARV_LANGUAGE_DIR", (qarv::test::root() + "/language").c_str(), 1);
  SetLanguageId(1033);
  LoadLangLibrary(1033);
  std::filesystem::current_path(hub.tree().binDir());
  const int listen = qarv::test::freeTcpPort();
  // Written before the main window is built, whose listenPort the login then passes to the hub.
  // The range spans 21 ports, of which only the first was picked as free.
  hub.tree().writeIni("conf/client.ini", {{"MAIN/LanguageID", "1033"},
                                          {"LISTEN/ListenAF", "TCPIPv4"},
                                          {"LISTEN/ListenAddr", "0.0.0.0"},
                                          {"LISTEN/ListenMinPort", std::to_string(listen)},
                                          {"LISTEN/ListenMaxPort", std::to_string(listen + 20)},
                                          {"LISTEN/MaxConnection", "10"}});

  // Taken after the hub, the seeded rows and the language library are in place, so the growth
  // covers the window, the login and the list.
  const long rssBefore = residentKiB();
  TMainForm form;
  form.resize(1280, 720);
  form.show();
  // The form is given pass, algorithm and operatorId as the call leaves them, so the constant
  // password is copied into a writable string first.
  std::string pass = password;
  int algorithm = -1, operatorId = 0;
  if (loginRequest("127.0.0.1", hub.port(), "admin", pass, algorithm, operatorId, form.listenPort) != 1) {
    std::fprintf(stderr, "login refused\n");
    return 1;
  }
  form.hubHost = "127.0.0.1";
  form.hubPort = hub.port();
  form.loginName = "admin";
  form.loginPassword = pass;
  form.operatorId = operatorId;
  form.passwordAlgorithm = algorithm;
  form.loginTime = LoginTimeText();

  // Created after the login, so the wait for its answer does not count as a stall.
  StallMeter stalls;
  auto start = std::chrono::steady_clock::now();
  form.FinishStartup();
  // Delivers pending events, so that the time read next includes drawing and the meter can get the
  // tick that closes the gap.
  QApplication::processEvents();
  const double loadMs = msSince(start);
  // Copied now because the meter runs on through the later steps, and the last line prints its
  // overall maximum.
  const qint64 loadStall = stalls.longest;
  std::printf("devices %d, listed %d: request to whole list shown %.0f ms (longest GUI stall %lld ms)\n", count,
              form.lblTotalValue->text().toInt(), loadMs, static_cast<long long>(loadStall));

  form.cbEachPage->setCurrentText("500");
  start = std::chrono::steady_clock::now();
  form.views->lvInformationColumnClick(1);
  QApplication::processEvents();
  std::printf("column click (page of %d): %.1f ms\n", form.listModel->itemCount(), msSince(start));

  // Of 100,000 seeded serial numbers eleven begin with SN9999: SN9999 itself and SN99990 to
  // SN99999.
  form.edtCondition->setText("00AABB-SN9999*");
  start = std::chrono::steady_clock::now();
  form.btnSearch->click();
  QApplication::processEvents();
  std::printf("quick search over %d rows: %.1f ms\n", form.lblTotalValue->text().toInt(), msSince(start));

  start = std::chrono::steady_clock::now();
  form.tvControl->setCurrentItem(form.nodesByGroup.at(7));
  QApplication::processEvents();
  std::printf("group selection (%d rows): %.1f ms\n", form.lblTotalValue->text().toInt(), msSince(start));

  start = std::chrono::steady_clock::now();
  form.tvControl->setCurrentItem(form.nodesByGroup.at(-2));
  QApplication::processEvents();
  std::printf("root selection (%d rows): %.1f ms\n", form.lblTotalValue->text().toInt(), msSince(start));

  std::printf("resident memory growth: %ld MiB; longest GUI stall overall %lld ms\n",
              (residentKiB() - rssBefore) / 1024, static_cast<long long>(stalls.longest));
  // Must be set before the return, which destroys the locals in reverse order: the meter, the
  // window, then the hub and QApplication, which have to outlive the window.
  form.connectionLost = 1;
  return 0;
}
