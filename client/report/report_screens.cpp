/*
 * Draws the report's settings dialog and report windows with made-up samples and saves them as
 * pictures, plus one report as a PDF. The settings form is shown once for each of four report
 * types; then three runs of different length and width are filled, aggregated and each given to a
 * report window. Message boxes are answered with OK by a hook for the whole time, so none waits
 * for a user. The paths written go to standard output.
 */
#include "client/report/report_screens.h"

#include <QApplication>
#include <QPrinter>
#include <cstdio>

#include "plugins/host/plugin_context.h"
#include "client/report/Reportsettingsfrm.h"
#include "client/report/Statisticsreportfrm.h"
#include "platform/toolbelt/monitorports.h"
#include "platform/vcl/messagebox.h"

namespace {

// Pending events are handled first so that the layout of a window just shown reaches the picture.
// The path is printed only when saving worked.
void save(QWidget* w, const std::string& outDir, const std::string& name, bool chinese) {
  QApplication::processEvents();
  const std::string file = outDir + "/" + name + (chinese ? "_zh" : "_en") + ".png";
  if (w->grab().save(QString::fromStdString(file))) std::printf("%s\n", file.c_str());
}

// The i-th device gets the i-th item type, so the limit of five also keeps the index inside types.
// Fewer devices give fewer monitors.
std::vector<DataStatDevice> sampleMonitors(PluginContext& context) {
  std::vector<DataStatDevice> out;
  const int types[] = {0, 1, 5, 6, 2};
  int i = 0;
  for (const auto& [key, d] : context.devices) {
    if (i >= 5) break;
    DataStatDevice m;
    m.itemType = types[i];
    m.deviceId = d.id;
    m.deviceName = d.deviceName;
    m.productClass = d.productClass;
    m.oui = d.oui;
    m.serialNumber = d.serialNumber;
    m.ipAddress = d.ipAddress;
    out.push_back(m);
    ++i;
  }
  return out;
}

// Hourly samples over `hours` for a CPU monitor, two LAN ports' status and `ports` LAN ports' traffic.
void fillRun(ReportRunData& run, const std::vector<DataStatDevice>& monitors, int hours, int ports = 2) {
  const int start = 1717200000;
  run.startTime = start;
  run.endTime = start + hours * 3600;
  auto list = [&](int itemType, int device, int port, auto value) {
    std::vector<DataStatResult> samples;
    // Both ends are included: 6 hours make 7 samples, and so 6 traffic rates.
    for (int h = 0; h <= hours; ++h) {
      DataStatResult s;
      s.itemType = itemType;
      s.deviceId = device;
      s.portIndex = port;
      s.time = start + h * 3600;
      s.data = value(h);
      samples.push_back(s);
    }
    return samples;
  };
  const int dev = monitors.empty() ? 0 : monitors[0].deviceId;
  // The third monitor carries the port samples; with fewer than three they fall to the first, and
  // with none to device 0.
  const int dev2 = monitors.size() > 2 ? monitors[2].deviceId : dev;
  // Values stay between 20 and 79: hours 0, 1 and 2 give 20, 57 and 34.
  run.utilizationSamples.push_back(list(0, dev, toolbelt::kPortlessIndex, [](int h) { return std::to_string(20 + (h * 37) % 60); }));
  // The status is 0 in one hour of three, shifted by the port: hours 2 and 5 for port 1, hours 1
  // and 4 for port 2.
  for (int port = 1; port <= 2; ++port)
    run.portStatusSamples.push_back(list(5, dev2, port, [port](int h) { return (h + port) % 3 ? "1" : "0"; }));
  for (int port = 1; port <= ports; ++port)
    run.flowSamples.push_back(list(6, dev2, port, [port](int h) {
      // The counter must keep rising, or the pair gives no rate. Its steps grow, 5,734,567 in the
      // first hour and 14,734,567 in the second, so the rates differ from row to row.
      return std::to_string(1000000LL * port + h * h * 4500000LL + h * 1234567LL);
    }));
  run.aggregateSamples();
}

}  // namespace

void RenderReportScreens(const std::string& outDir, PluginContext& context, bool chinese) {
  auto previous = vcl::SetMessageBoxHook([](const vcl::MessageBoxCall&) { return vcl::IDOK; });
  const std::vector<DataStatDevice> monitors = sampleMonitors(context);
  for (int type = 0; type < 4; ++type) {
    TReportSettingsForm form(nullptr, &context, &monitors);
    form.cbReportType->setCurrentIndex(type);
    form.cbReportTypeChange();
    form.edtReportTitle->setText(chinese ? "月度流量报告" : "Monthly traffic");
    form.memoDesc->setPlainText(chinese ? "二楼网关" : "Gateways of floor 2");
    if (type == 3) form.edtTime->setText("30");
    QTreeWidgetItem* root = form.tvMonitor->topLevelItem(0);
    // The third monitor is expanded and ticked; with fewer than three the dialog is pictured
    // without a tick.
    if (root && root->childCount() > 2) {
      root->child(2)->setExpanded(true);
      form.setNodeChecked(root->child(2), true);
      form.tvMonitorMouseDown(root->child(2));
    }
    form.show();
    save(&form, outDir, "reportsettings" + std::to_string(type), chinese);
  }
  ReportRunData run;
  fillRun(run, monitors, 6);
  TStaticsReportForm report(nullptr, run, chinese ? "月度流量报告" : "Monthly traffic",
                            chinese ? "二楼网关" : "Gateways of floor 2", &context, 1180);
  // A window state such as maximised would override the size set next.
  report.setWindowState(Qt::WindowNoState);
  report.resize(1200, 900);
  report.show();
  save(&report, outDir, "statisticsreport", chinese);
  // Eight days of hours: several pages; the second shows the end of one table and the start of the next.
  ReportRunData week;
  // 192 hours give 193 samples a list, enough to need the page buttons.
  fillRun(week, monitors, 8 * 24);
  TStaticsReportForm paged(nullptr, week, chinese ? "月度流量报告" : "Monthly traffic",
                           chinese ? "二楼网关" : "Gateways of floor 2", &context, 1180);
  paged.setWindowState(Qt::WindowNoState);
  paged.resize(1200, 900);
  paged.show();
  paged.btnNext->click();
  save(&paged, outDir, "statisticsreport_pages", chinese);
  // A report of many ports on a window narrower than its widest table, and on paper (PDF).
  ReportRunData wide;
  // Ten traffic ports side by side make the wide table.
  fillRun(wide, monitors, 30, 10);
  TStaticsReportForm narrow(nullptr, wide, chinese ? "月度流量报告" : "Monthly traffic",
                            chinese ? "二楼网关" : "Gateways of floor 2", &context);
  narrow.setWindowState(Qt::WindowNoState);
  narrow.resize(900, 700);
  narrow.show();
  save(&narrow, outDir, "statisticsreport_wide", chinese);
  QPrinter printer(QPrinter::HighResolution);
  // Format and file name must be set before printTo starts painting.
  printer.setOutputFormat(QPrinter::PdfFormat);
  const std::string pdf = outDir + "/statisticsreport_print" + (chinese ? "_zh" : "_en") + ".pdf";
  printer.setOutputFileName(QString::fromStdString(pdf));
  narrow.printTo(printer);
  std::printf("%s\n", pdf.c_str());
  // The hook is global, so the earlier one has to come back before returning.
  vcl::SetMessageBoxHook(previous);
}
