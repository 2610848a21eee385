/*
 * Draws the plug-in's windows with made-up data and saves them as PNG files.
 * RenderTelemetryScreens first points the shared context at a dead address and has message boxes
 * answered automatically, then builds each form in a block of its own, shows it and passes it to
 * save, and finally puts the context and the hook back. Chart views need a fixed order: show,
 * waitForCharts, feedCharts, save; otherwise a refresh of their own could still replace the
 * samples fed to them.
 */
#include "plugins/telemetry/telemetry_screens.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QTimer>
#include <cstdio>

#include "plugins/host/langtext.h"
#include "platform/toolbelt/monitorports.h"
#include "platform/vcl/messagebox.h"
#include "plugins/common/Selectdevicefrm.h"
#include "plugins/common/form_export.h"
#include "plugins/telemetry/Addmonitorfrm.h"
#include "plugins/telemetry/Addpromptfrm.h"
#include "plugins/telemetry/Flowchartfrm.h"
#include "plugins/telemetry/Monitorinforfrm.h"
#include "plugins/telemetry/Perfmonitorfrm.h"
#include "plugins/telemetry/Portstatuschartfrm.h"
#include "plugins/telemetry/Setpollintervalfrm.h"
#include "plugins/telemetry/Utilizationchartfrm.h"
#include "plugins/telemetry/time_value.h"

namespace qarv::telemetry {

namespace {

void save(QWidget* w, const std::string& outDir, const std::string& name, bool chinese) {
  // Lets pending layout and paint events run first, so the picture shows the form's latest state.
  QApplication::processEvents();
  const std::string file = outDir + "/" + name + (chinese ? "_zh" : "_en") + ".png";
  // The path is printed only after a successful save, so a missing line in the output means a
  // missing picture.
  if (w->grab().save(QString::fromStdString(file))) std::printf("%s\n", file.c_str());
}

// Five devices are reused in turn, and each fourth row is suspended: i = 7 gives device 103,
// suspended, and i = 8 gives device 104, active.
DataStatDevice sampleMonitor(int i, int itemType) {
  const char* names[] = {"Lobby gateway", "Office router", "Lab gateway", "Store router", "Warehouse gateway"};
  DataStatDevice m;
  m.itemType = itemType;
  m.deviceId = 101 + i % 5;
  m.deviceName = names[i % 5];
  m.productClass = "GW-1000";
  m.oui = "00AABB";
  m.serialNumber = "GW1000-" + std::to_string(2024001 + i % 5);
  m.ipAddress = "198.51.100." + std::to_string(20 + i % 5);
  m.pollInterval = 60;
  m.status = i % 4 == 3 ? 1 : 0;
  return m;
}

// Keeps the event loop turning so that running refreshes can finish; after 10 seconds it goes on
// even if a chart is still busy.
void waitForCharts(TPerfMonitorForm& view) {
  QElapsedTimer t;
  t.start();
  for (;;) {
    bool busy = false;
    for (TChartForm* c : view.subForms()) busy = busy || c->refreshBusy();
    if (!busy || t.elapsed() > 10000) break;
    QApplication::processEvents(QEventLoop::AllEvents, 50);
  }
}

// Samples of the last minutes: utilisation waves, ports up and down, counters that grow.
void feedCharts(TPerfMonitorForm& view) {
  const int now = telemetry::nowAsTimeValue();
  for (TChartForm* c : view.subForms()) {
    // With the timer running, a later tick could start a real refresh and replace the samples
    // below.
    c->Timer->stop();
    ChartRefresh r;
    r.now = now;
    r.result = 1;
    r.queryTime = now;
    const DataStatDevice& m = c->monitor();
    if (telemetry::chartKindOf(m.itemType) == telemetry::kUtilizationChart) {
      // Thirty samples, 10 apart, from now - 300 to now - 10. The values stay within 35..64, and
      // within 55..84 for item type 1; k = 5 gives 35 + 35 % 30 = 40.
      for (int k = 0; k < 30; ++k)
        r.samples.push_back({k, m.itemType, m.deviceId, now - (30 - k) * 10, toolbelt::kPortlessIndex,
                             std::to_string(35 + (k * 7) % 30 + (m.itemType == 1 ? 20 : 0))});
    } else if (telemetry::chartKindOf(m.itemType) == telemetry::kPortStatusChart) {
      // One sample per port at the same time, with port 3 as the odd one out.
      for (int p = 1; p <= 4; ++p) r.samples.push_back({p, m.itemType, m.deviceId, now - 5, p, p == 3 ? "0" : "1"});
    } else {
      // The ids run from 1 to 100 without repeats. The square term makes each step larger than the
      // last: port 1 goes from 1000000 to 1040900 and 1083600, so the rate curve climbs instead of
      // lying flat.
      for (int k = 0; k < 25; ++k)
        for (int p = 1; p <= 4; ++p)
          r.samples.push_back({k * 4 + p, m.itemType, m.deviceId, now - (25 - k) * 10, p,
                               std::to_string(1000000LL * p + k * 40000LL * p + k * k * 900LL)});
    }
    c->applyRefresh(r);
  }
}

}  // namespace

void RenderTelemetryScreens(const std::string& outDir, PluginContext& context, bool chinese) {
  // Nothing is contacted: the requests of the forms fail at once against a closed local port.
  const std::string host = context.hubHost;
  // Host and port are kept because the context belongs to the caller; both are restored at the
  // end, so code added in between must not return early.
  const int port = context.hubPort;
  context.hubHost = "127.0.0.1";
  context.hubPort = 1;
  qarv::plugin::BeginFormExport(GetLangLibrary(), nullptr);
  // A modal box would wait for a click that nobody makes here, so each is answered with OK.
  vcl::MessageBoxHook before = vcl::SetMessageBoxHook([](const vcl::MessageBoxCall&) { return vcl::IDOK; });
  QWidget* owner = context.OwnerWindow();
  {
    TMonitorInforForm list(owner, &context);
    std::vector<DataStatDevice> monitors;
    // The loop below counts to 16, which must stay equal to the length of this array.
    const int types[] = {0, 1, 5, 3, 4, 2, 6, 11, 12, 7, 0, 3, 5, 1, 13, 8};
    for (int i = 0; i < 16; ++i) monitors.push_back(sampleMonitor(i, types[i]));
    list.setMonitors(monitors);
    list.show();
    save(&list, outDir, "monitor_list", chinese);
  }
  {
    TAddMonitorForm add(owner, &context);
    add.itemBoxes[0]->click();
    add.itemBoxes[5]->click();
    add.edtPollInterval->setText("60");
    // The devices come from the picker, as an operator picks them: all of the first page.
    QTimer::singleShot(0, [] {
      // This timer has to be queued before the click on btnSelectDev: the picker is modal, so that
      // click returns only after it closes, and the timer fires in the picker's own event loop. If
      // another dialog or none is active, the cast gives null and nothing is pressed.
      if (auto* picker = dynamic_cast<TSelectDeviceForm*>(QApplication::activeModalWidget())) {
        picker->btnAllClick();
        picker->btnOk->click();
      }
    });
    add.btnSelectDev->click();
    add.show();
    save(&add, outDir, "add_monitor", chinese);
  }
  {
    TAddPromptForm prompt(owner);
    prompt.lblPrompt->setText(QString::fromStdString(
        LoadLangFormat(55135, "%s%s", "Lobby gateway", telemetry::itemTypeText(5).c_str())));
    // The text's length depends on the language, so the size is fitted after it is set.
    prompt.adjustSize();
    prompt.show();
    save(&prompt, outDir, "add_prompt", chinese);
  }
  {
    // The form receives a pointer to this vector; declared first, the vector is destroyed after
    // the form.
    std::vector<DataStatDevice> chosen = {sampleMonitor(0, 0)};
    TSetPollIntervalForm poll(owner, &chosen, &context);
    poll.edtPollInterval->setText("120");
    poll.show();
    save(&poll, outDir, "poll_interval", chinese);
  }
  {
    // Two monitors for each chart kind: item types 0 and 1 for utilisation, 5 and 11 for port
    // status, 6 and 4 for traffic.
    std::vector<DataStatDevice> chosen = {sampleMonitor(0, 0), sampleMonitor(1, 5), sampleMonitor(2, 6),
                                          sampleMonitor(3, 1), sampleMonitor(4, 11), sampleMonitor(0, 4)};
    TPerfMonitorForm view(owner, &chosen, &context);
    view.resize(1280, 800);
    view.show();
    waitForCharts(view);
    feedCharts(view);
    save(&view, outDir, "monitor_view", chinese);
    view.cbStyle->setCurrentIndex(1);
    save(&view, outDir, "monitor_view_rows", chinese);
    // Only the first traffic chart is switched to the other styles, but the whole view is saved
    // each time.
    for (TChartForm* c : view.subForms())
      if (auto* flow = dynamic_cast<TFlowChartForm*>(c)) {
        flow->cbStyle->setCurrentIndex(1);
        save(&view, outDir, "monitor_view_bars", chinese);
        flow->cbStyle->setCurrentIndex(2);
        save(&view, outDir, "monitor_view_list", chinese);
        break;
      }
  }
  {
    // A CPU monitor whose device has sent no sample yet: pie and line say so.
    std::vector<DataStatDevice> chosen = {sampleMonitor(0, 0)};
    TPerfMonitorForm view(owner, &chosen, &context);
    view.resize(800, 520);
    view.show();
    // No feedCharts follows, so the charts keep what they show after their own refresh has ended.
    waitForCharts(view);
    save(&view, outDir, "monitor_view_no_samples", chinese);
    view.cbStyle->setCurrentIndex(1);
    for (TChartForm* c : view.subForms())
      if (auto* u = dynamic_cast<TUtilizationChartForm*>(c)) u->cbStyle->setCurrentIndex(1);
    save(&view, outDir, "monitor_view_no_samples_line", chinese);
  }
  vcl::SetMessageBoxHook(before);
  context.hubHost = host;
  context.hubPort = port;
}

}  // namespace qarv::telemetry
