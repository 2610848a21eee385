// The statistics report over one month of five-minute samples of 100 ports (five monitors of 20
// ports each, three traffic and two port-status items), reported at one sample an hour: the time
// from OK to the report window shown with its first page laid out and painted (target: under
// 5 s), and its parts: the queries, the aggregation, the document, a page shown, the whole report
// read for print.
// On the one client harness (own MariaDB, the real hub and modules):
//   <build>/bench/client/report_bench [runs] [print] [--days D]
// (print: also the whole report to PDF, slow; --days: samples of the month's first D days only)
#include <QApplication>
#include <QAbstractTextDocumentLayout>
#include <QPrinter>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "bench/client/client_bench_hub.h"
#include "plugins/host/standalone_context.h"
#include "client/report/Reportsettingsfrm.h"
#include "client/report/Statisticsreportfrm.h"
#include "client/report/port_sample_query.h"
#include "client/report/report_run_data.h"
#include "platform/toolbelt/timetext.h"
#include "platform/vcl/messagebox.h"

using namespace qarv::bench;

namespace {

// Index m ties an item type to the device with id first + m, both when the samples are seeded and
// when they are queried, so the order must stay the same for both. Types 5 and 11 are tested for
// by value below as port status; the other three count as traffic.
const int kItemTypes[5] = {6, 7, 12, 5, 11};

double msSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Takes its own copy, since sorting would disturb the caller's order. With an even count it
// returns the upper of the two middle values: of four, the third smallest. An empty vector has no
// element to return, so callers must have at least one run recorded.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 3, days = 31;
  bool printToo = false;
  // An argument that is neither print nor --days with a value is parsed as the number of runs,
  // raised to at least 1 so that the medians have a value. Days stay within 1 to 31, which keeps
  // the samples inside March.
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "print") printToo = true;
    else if (a == "--days" && i + 1 < argc) days = std::clamp(std::stoi(argv[++i]), 1, 31);
    else runs = std::max(1, std::stoi(a));
  }
  setProgramName("report_bench");
  // The last argument 0 keeps a platform already set in the environment. It must come before
  // QApplication, which picks its platform plugin when constructed.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  ClientBenchHub hub("bench_report", ClientBenchHub::kAllRights);
  const long start = gmt_string_to_datetime("2024-03-01 00:00:00");
  const long end = gmt_string_to_datetime("2024-03-31 23:59:59");
  // The product class must equal the Type in the stat item file written below. The seq_ tables
  // come from MariaDB's sequence engine.
  sql(hub.db(), "INSERT INTO t_device (NAME, OUI, SERIALNUMBER, PRODUCTCLASS, IPADDRESS)"
                " SELECT CONCAT('Gateway ', seq), '00AABB', CONCAT('GW1000-', seq), 'GW-1000',"
                " CONCAT('10.0.0.', seq) FROM seq_1_to_5");
  sql(hub.db(), "CREATE TABLE IF NOT EXISTS t_data_stat202403 (ID int(11) NOT NULL auto_increment,"
                " ITEMTYPE int(11) NOT NULL, DEVICEID int(11) NOT NULL, TIME bigint(20) NOT NULL,"
                " PORTINDEX int(11) NOT NULL, DATA varchar(256) NOT NULL, PRIMARY KEY (ID),"
                " KEY ITEM_TIME (ITEMTYPE, DEVICEID, TIME), KEY ITEM_PORT_TIME (ITEMTYPE, DEVICEID, PORTINDEX, TIME))");
  const auto fill = std::chrono::steady_clock::now();
  // A literal id: the queued-work trigger writes t_device, which the insert may then not read.
  const int firstDevice = std::stoi(sqlValue(hub.db(), "SELECT MIN(ID) FROM t_device"));
  for (int m = 0; m < 5; ++m) {
    const std::string type = std::to_string(kItemTypes[m]);
    const std::string device = std::to_string(firstDevice + m);
    sql(hub.db(), "INSERT INTO t_data_stat_devices (ITEMTYPE, DEVICEID, POLLINTERVAL, LASTTIME, STATUS) VALUES (" +
                  type + ", " + device + ", 300, 0, 0)");
    // Counters that grow by a varying amount, or states that flap now and then.
    const std::string data = kItemTypes[m] == 5 || kItemTypes[m] == 11
                                 ? "IF((s.seq DIV 7 + p.seq) % 5 = 0, '0', '1')"
                                 : "CAST(s.seq * (1000 + p.seq * 37) + (s.seq % 13) * 500 AS CHAR)";
    // One day is 288 samples of 300 s. With 31 days seq runs 0 to 8927, so the last sample falls
    // at 23:55 on 31 March, and each monitor gets 8928 * 20 = 178,560 rows. A status port reads 0
    // for seven samples in every 35: port 1 does so for seq 28 to 34, where 28 DIV 7 + 1 = 5.
    sql(hub.db(), "INSERT INTO t_data_stat202403 (ITEMTYPE, DEVICEID, TIME, PORTINDEX, DATA) SELECT " + type + ", " +
                  device + ", " + std::to_string(start) + " + s.seq * 300, p.seq, " + data +
                  " FROM seq_0_to_" + std::to_string(days * 288 - 1) + " s CROSS JOIN seq_1_to_20 p");
  }
  std::printf("samples stored: %s rows in %.0f ms\n", sqlValue(hub.db(), "SELECT COUNT(*) FROM t_data_stat202403").c_str(),
              msSince(fill));
  hub.becomeClient();
  hub.logIn(4502);
  const std::string items = (hub.work() / "new_stat_item.xml").string();
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before a form can read it. The item ids are those of kItemTypes, and portNum matches the 20
  // ports seeded.
  std::ofstream(items) << "<STAT_ITEM><STAT_ITEMS/><STAT_DEVICETYPE Type=\"GW-1000\">"
                          "<ITEM itemId=\"5\" portNum=\"20\"/><ITEM itemId=\"6\" portNum=\"20\"/>"
                          "<ITEM itemId=\"7\" portNum=\"20\"/><ITEM itemId=\"11\" portNum=\"20\"/>"
                          "<ITEM itemId=\"12\" portNum=\"20\"/></STAT_DEVICETYPE></STAT_ITEM>\n";
  TReportSettingsForm::itemFilePath = items;
  // Pins the form's idea of now to the end of March 2024, so that "this month" below means the
  // month that was seeded, whatever day the bench runs.
  TReportSettingsForm::clock = [end] { return static_cast<std::time_t>(end); };
  StandaloneContext ctx;
  ctx.hubHost = "127.0.0.1";
  ctx.hubPort = hub.port();
  ctx.loginName = hub.login();
  // Message boxes are printed and answered with OK, as nobody is there to press a button.
  vcl::SetMessageBoxHook([](const vcl::MessageBoxCall& c) {
    std::fprintf(stderr, "report_bench: message %s\n", c.text.toStdString().c_str());
    return vcl::IDOK;
  });

  // The parts alone: the 100 queries, then the aggregation of what they brought, then the window.
  {
    auto t = std::chrono::steady_clock::now();
    std::vector<DataStatDevice> monitors;
    ReportRunData data;
    size_t samples = 0;
    const int first = std::stoi(sqlValue(hub.db(), "SELECT MIN(ID) FROM t_device"));
    for (int m = 0; m < 5; ++m)
      for (int port = 1; port <= 20; ++port) {
        // A fresh list for each port, added even when it is empty: 3 * 20 = 60 traffic lists and 2
        // * 20 = 40 status lists. The copy into data is part of the time printed for the queries.
        std::vector<DataStatResult> got;
        queryPortDataResultRequest(ctx.hubHost, ctx.hubPort, kItemTypes[m], first + m, port, static_cast<int>(start),
                                   static_cast<int>(end), 3600, got);
        samples += got.size();
        (kItemTypes[m] == 5 || kItemTypes[m] == 11 ? data.portStatusSamples : data.flowSamples).push_back(got);
      }
    std::printf("100 queries: %zu samples in %.0f ms\n", samples, msSince(t));
    t = std::chrono::steady_clock::now();
    // Needs the sample lists filled by the loop above, and must run before the window is built
    // from data.
    data.aggregateSamples();
    std::printf("aggregation: %.0f ms\n", msSince(t));
    data.startTime = static_cast<int>(start);
    data.endTime = static_cast<int>(end);
    t = std::chrono::steady_clock::now();
    TStaticsReportForm w(nullptr, data, "March ports", "", &ctx);
    std::printf("report window built (document, first page read): %.0f ms, %d pages of %d rows\n", msSince(t),
                w.pageCount(), TStaticsReportForm::kRowsPerPage);
    t = std::chrono::steady_clock::now();
    w.show();
    QApplication::processEvents();
    // Grabbing renders the widget into a pixmap at once, so painting falls inside the measured
    // time even without a screen.
    w.grab();
    std::printf("window shown and painted: %.0f ms\n", msSince(t));
    // The order matters: starting from the first page, each press leads to a different page, so
    // none of them measures a button that has nowhere to go.
    for (auto [name, press] : {std::pair<const char*, QPushButton*>{"next page", w.btnNext}, {"last page", w.btnEnd},
                               {"first page", w.btnHome}}) {
      t = std::chrono::steady_clock::now();
      press->click();
      w.grab();
      std::printf("%s shown and painted: %.0f ms\n", name, msSince(t));
    }
    if (printToo) {
      t = std::chrono::steady_clock::now();
      QPrinter printer(QPrinter::HighResolution);
      printer.setOutputFormat(QPrinter::PdfFormat);
      printer.setOutputFileName(QString::fromStdString((hub.work() / "report.pdf").string()));
      w.printTo(printer);
      std::printf("whole report printed to PDF (not timed against the target): %.0f ms, %d sheets\n", msSince(t),
                  w.printedSheets());
    }
  }
  std::vector<double> toWindow, toPainted, toShown;
  // Overwritten in each run, so the figures printed at the end are those of the last one.
  size_t rows = 0, bytes = 0;
  for (int run = 0; run < runs; ++run) {
    TReportSettingsForm form(nullptr, &ctx);
    form.edtReportTitle->setText("March ports");
    form.cbReportType->setCurrentIndex(2);  // this month, one sample an hour
    // The change handler is called explicitly, after the index is set, so the form's state follows
    // the chosen type.
    form.cbReportTypeChange();
    QTreeWidgetItem* root = form.tvMonitor->topLevelItem(0);
    for (int i = 0; i < root->childCount(); ++i) root->child(i)->setCheckState(0, Qt::Checked);
    auto clicked = std::chrono::steady_clock::now();
    // Set anew for each run, because it holds references to this run's form and start time and
    // must not be called once they are gone. The three times are cumulative, all counted from just
    // before the click on OK.
    TReportSettingsForm::reportShown = [&](TStaticsReportForm& w) {
      toWindow.push_back(msSince(clicked));
      w.show();
      QApplication::processEvents();
      w.grab();
      toPainted.push_back(msSince(clicked));
      // Asking for the document's size makes Qt finish the layout, including what lies below the
      // visible part, which painting alone may leave undone.
      w.CppWebBrowser->document()->documentLayout()->documentSize();  // the whole page laid out
      toShown.push_back(msSince(clicked));
      rows = 0;
      for (const auto& l : form.flowStats) rows += l.size();
      for (const auto& l : form.portStatusStats) rows += l.size();
      bytes = w.documentText().size();
      // The zero timer closes the window from the event loop, after this handler has returned.
      // With w as its context, Qt drops the call if the window is destroyed first.
      QTimer::singleShot(0, &w, [&w] { w.SetModalResult(vcl::mrOk); });
    };
    form.bbtnOk->click();
  }
  // Each run must have reached the end of the handler once. As runs is at least 1, this also
  // ensures that none of the three vectors given to median is empty.
  if (toShown.size() != static_cast<size_t>(runs)) die("the report did not open");
  std::printf("result records %zu, document %zu bytes\n", rows, bytes);
  std::printf("OK to report window built (queries, aggregation, document): median %.0f ms\n", median(toWindow));
  std::printf("OK to report window shown and painted:                     median %.0f ms (target 5000 ms)\n",
              median(toPainted));
  std::printf("OK to report shown with the whole first page laid out:      median %.0f ms\n", median(toShown));
  cleanUp();
  return 0;
}
