// The statistics report over one month of five-minute samples of 100 ports (five monitors of 20
// ports each, three traffic and two port-status items), reported at one sample an hour: the time
// from OK to the report window shown with its document laid out, split into the queries and the
// aggregation (until the window is built) and the layout and first paint. Target: under 5 s.
// Needs the private test database: scripts/db.sh test-start <build>/testdb, then run from anywhere:
//   <build>/bench/client/report_bench [runs]
#include <QApplication>
#include <QAbstractTextDocumentLayout>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "client/common/standalone_context.h"
#include "client/report/Reportsettingsfrm.h"
#include "client/report/Statisticsreportfrm.h"
#include "client/report/port_sample_query.h"
#include "client/report/report_run_data.h"
#include "platform/toolbelt/timetext.h"
#include "platform/vcl/messagebox.h"
#include "plugins/admin/admin_requests.h"
#include "tests/support/runninghub.h"
#include "tests/support/testenv.h"

namespace {

const char kPassword[] = "Bench-Admin-2020";
const int kItemTypes[5] = {6, 7, 12, 5, 11};

double msSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::stoi(argv[1]) : 3;
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  setenv("QARV_KEY_FILE", QARV_BENCH_KEY_FILE, 0);
  QApplication app(argc, argv);
  qarv::test::RunningHub hub("reportbench", kPassword);
  if (hub.port() == 0) return 1;
  const long start = gmt_string_to_datetime("2024-03-01 00:00:00");
  const long end = gmt_string_to_datetime("2024-03-31 23:59:59");
  hub.db().exec("INSERT INTO t_device (NAME, OUI, SERIALNUMBER, PRODUCTCLASS, IPADDRESS)"
                " SELECT CONCAT('Gateway ', seq), '00AABB', CONCAT('GW1000-', seq), 'GW-1000',"
                " CONCAT('10.0.0.', seq) FROM seq_1_to_5");
  hub.db().exec("CREATE TABLE IF NOT EXISTS t_data_stat202403 (ID int(11) NOT NULL auto_increment,"
                " ITEMTYPE int(11) NOT NULL, DEVICEID int(11) NOT NULL, TIME bigint(20) NOT NULL,"
                " PORTINDEX int(11) NOT NULL, DATA varchar(256) NOT NULL, PRIMARY KEY (ID),"
                " KEY ITEM_TIME (ITEMTYPE, DEVICEID, TIME), KEY ITEM_PORT_TIME (ITEMTYPE, DEVICEID, PORTINDEX, TIME))");
  const auto fill = std::chrono::steady_clock::now();
  for (int m = 0; m < 5; ++m) {
    const std::string type = std::to_string(kItemTypes[m]);
    const std::string device = "(SELECT MIN(ID) + " + std::to_string(m) + " FROM t_device)";
    hub.db().exec("INSERT INTO t_data_stat_devices (ITEMTYPE, DEVICEID, POLLINTERVAL, LASTTIME, STATUS) VALUES (" +
                  type + ", " + device + ", 300, 0, 0)");
    // Counters that grow by a varying amount, or states that flap now and then.
    const std::string data = kItemTypes[m] == 5 || kItemTypes[m] == 11
                                 ? "IF((s.seq DIV 7 + p.seq) % 5 = 0, '0', '1')"
                                 : "CAST(s.seq * (1000 + p.seq * 37) + (s.seq % 13) * 500 AS CHAR)";
    hub.db().exec("INSERT INTO t_data_stat202403 (ITEMTYPE, DEVICEID, TIME, PORTINDEX, DATA) SELECT " + type + ", " +
                  device + ", " + std::to_string(start) + " + s.seq * 300, p.seq, " + data +
                  " FROM seq_0_to_8927 s CROSS JOIN seq_1_to_20 p");
  }
  std::printf("samples stored: %s rows in %.0f ms\n", hub.db().scalar("SELECT COUNT(*) FROM t_data_stat202403").c_str(),
              msSince(fill));
  LoginSession session;
  if (loginRequest("127.0.0.1", hub.port(), "admin", kPassword, 4502, session) != kAdminOk) {
    std::fprintf(stderr, "report_bench: the login was refused\n");
    return 1;
  }
  const std::string items = qarv::test::makeTempDir("reportbench") + "/new_stat_item.xml";
  std::ofstream(items) << "<STAT_ITEM><STAT_ITEMS/><STAT_DEVICETYPE Type=\"GW-1000\">"
                          "<ITEM itemId=\"5\" portNum=\"20\"/><ITEM itemId=\"6\" portNum=\"20\"/>"
                          "<ITEM itemId=\"7\" portNum=\"20\"/><ITEM itemId=\"11\" portNum=\"20\"/>"
                          "<ITEM itemId=\"12\" portNum=\"20\"/></STAT_DEVICETYPE></STAT_ITEM>\n";
  TReportSettingsForm::itemFilePath = items;
  TReportSettingsForm::clock = [end] { return static_cast<std::time_t>(end); };
  StandaloneContext ctx;
  ctx.hubHost = "127.0.0.1";
  ctx.hubPort = hub.port();
  ctx.loginName = "admin";
  vcl::SetMessageBoxHook([](const vcl::MessageBoxCall& c) {
    std::fprintf(stderr, "report_bench: message %s\n", c.text.toStdString().c_str());
    return vcl::IDOK;
  });

  // The parts alone: the 100 queries, then the aggregation of what they brought.
  {
    auto t = std::chrono::steady_clock::now();
    std::vector<DataStatDevice> monitors;
    ReportRunData data;
    size_t samples = 0;
    const int first = std::stoi(hub.db().scalar("SELECT MIN(ID) FROM t_device"));
    for (int m = 0; m < 5; ++m)
      for (int port = 1; port <= 20; ++port) {
        std::vector<DataStatResult> got;
        queryPortDataResultRequest(ctx.hubHost, ctx.hubPort, kItemTypes[m], first + m, port, static_cast<int>(start),
                                   static_cast<int>(end), 3600, got);
        samples += got.size();
        (kItemTypes[m] == 5 || kItemTypes[m] == 11 ? data.portStatusSamples : data.flowSamples).push_back(got);
      }
    std::printf("100 queries: %zu samples in %.0f ms\n", samples, msSince(t));
    t = std::chrono::steady_clock::now();
    data.aggregateSamples();
    std::printf("aggregation: %.0f ms\n", msSince(t));
  }
  std::vector<double> toWindow, toPainted, toShown;
  size_t rows = 0, bytes = 0;
  for (int run = 0; run < runs; ++run) {
    TReportSettingsForm form(nullptr, &ctx);
    form.edtReportTitle->setText("March ports");
    form.cbReportType->setCurrentIndex(2);  // this month, one sample an hour
    form.cbReportTypeChange();
    QTreeWidgetItem* root = form.tvMonitor->topLevelItem(0);
    for (int i = 0; i < root->childCount(); ++i) root->child(i)->setCheckState(0, Qt::Checked);
    auto clicked = std::chrono::steady_clock::now();
    TReportSettingsForm::reportShown = [&](TStaticsReportForm& w) {
      toWindow.push_back(msSince(clicked));
      w.show();
      QApplication::processEvents();
      w.grab();
      toPainted.push_back(msSince(clicked));
      w.CppWebBrowser->document()->documentLayout()->documentSize();  // the whole document laid out
      toShown.push_back(msSince(clicked));
      rows = 0;
      for (const auto& l : form.flowStats) rows += l.size();
      for (const auto& l : form.portStatusStats) rows += l.size();
      bytes = w.documentText().size();
      QTimer::singleShot(0, &w, [&w] { w.SetModalResult(vcl::mrOk); });
    };
    form.bbtnOk->click();
  }
  if (toShown.size() != static_cast<size_t>(runs)) {
    std::fprintf(stderr, "report_bench: the report did not open\n");
    return 1;
  }
  std::printf("result records %zu, document %zu bytes\n", rows, bytes);
  std::printf("OK to report window built (queries, aggregation, document): median %.0f ms\n", median(toWindow));
  std::printf("OK to report window shown and painted:                     median %.0f ms\n", median(toPainted));
  std::printf("OK to report shown with the whole document laid out:        median %.0f ms (target 5000 ms)\n",
              median(toShown));
  return 0;
}
