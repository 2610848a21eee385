// The client's main window over a big inventory, in this process (offscreen) against the real hub
// and modules: from the login's OK to the first page of the device list shown (rights, groups and
// every device loaded by the start-up), a column click on a page of 500, a quick search over every
// row, the choice of each group in the tree, the resident memory the load added, and the longest
// stall of the GUI thread.
//   device_list_bench [devices] [groups]      (default 100,000 devices in 100 groups)
// Targets: first page within 2 s; sort, search and a group within 300 ms; memory growth under 200 MB.
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/client/client_bench_hub.h"
#include "plugins/host/logintime.h"
#include "client/shell/Mainfrm.h"
#include "platform/vcl/messagebox.h"

using namespace qarv::bench;

namespace {

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

double worst(const std::vector<double>& v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }

double msOf(const QElapsedTimer& clock) { return static_cast<double>(clock.nsecsElapsed()) / 1e6; }

// Lets the window draw what changed.
void settle() {
  for (int i = 0; i < 3; ++i) QApplication::processEvents();
}

// The longest gap between the ticks of a 5 ms timer on the GUI thread.
struct StallMeter {
  QTimer timer;
  QElapsedTimer clock;
  qint64 last = 0, longest = 0;
  StallMeter() {
    timer.setInterval(5);
    QObject::connect(&timer, &QTimer::timeout, [this] {
      const qint64 now = clock.elapsed();
      longest = std::max(longest, now - last);
      last = now;
    });
    clock.start();
    timer.start();
  }
};

}  // namespace

int main(int argc, char** argv) {
  setProgramName("device_list_bench");
  const int devices = argc > 1 ? std::atoi(argv[1]) : 100000;
  const int groups = argc > 2 ? std::atoi(argv[2]) : 100;
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  ClientBenchHub hub("bench_devlist", ClientBenchHub::kAllRights);
  seedDevices(hub.db(), devices, groups);
  hub.becomeClient();
  vcl::SetMessageBoxHook([](const vcl::MessageBoxCall& c) {
    std::fprintf(stderr, "device_list_bench: message \"%s\"\n", c.text.toStdString().c_str());
    return vcl::IDOK;
  });
  const long rssBefore = residentKiB();

  {
    TMainForm form;
    form.resize(1280, 720);
    form.show();
    // The login form's part: the session block filled from a real UserLogin.
    const LoginSession session = hub.logIn(form.listenPort);
    StallMeter stalls;
    QElapsedTimer clock;
    clock.start();
    form.hubHost = "127.0.0.1";
    form.hubPort = hub.port();
    form.loginName = hub.login();
    form.loginPassword = session.password;
    form.operatorId = session.operatorId;
    form.passwordAlgorithm = session.passwordAlgorithm;
    form.loginTime = LoginTimeText();
    if (!form.FinishStartup()) die("the start-up failed");
    settle();
    const double firstPageMs = msOf(clock);
    const qint64 loadStall = stalls.longest;
    const long rssLoaded = residentKiB();
    std::printf("devices %d in %d groups, %d listed; first page of %d rows shown %.0f ms after the login's OK "
                "(target < 2000 ms; longest GUI stall %lld ms)\n",
                devices, groups, form.lblTotalValue->text().toInt(), form.listModel->itemCount(), firstPageMs,
                static_cast<long long>(loadStall));

    form.cbEachPage->setCurrentText("500");
    settle();
    std::vector<double> sorts;
    for (int column : {1, 3, 4, 1}) {
      clock.restart();
      form.views->lvInformationColumnClick(column);
      settle();
      sorts.push_back(msOf(clock));
    }
    std::printf("column click (page of %d): median %.1f ms, worst %.1f ms (target < 300 ms)\n",
                form.listModel->itemCount(), median(sorts), worst(sorts));

    form.edtCondition->setText("00AABB-SN000009999*");
    clock.restart();
    form.btnSearch->click();
    settle();
    const double searchMs = msOf(clock);
    // The matches come to the front of the list: the first row shows one.
    const QString first = form.listModel->index(0, 3).data().toString();
    std::printf("quick search over every row (first row now %s): %.1f ms (target < 300 ms)\n",
                first.toStdString().c_str(), searchMs);

    // Every group node in turn, then back to all devices.
    std::vector<double> choices;
    QTreeWidgetItem* root = form.tvControl->topLevelItem(0);
    for (int i = 0; root && i < root->childCount(); ++i) {
      clock.restart();
      form.tvControl->setCurrentItem(root->child(i));
      settle();
      choices.push_back(msOf(clock));
    }
    clock.restart();
    form.tvControl->setCurrentItem(root);
    settle();
    const double allMs = msOf(clock);
    std::printf("group chosen: %zu nodes, median %.1f ms, worst %.1f ms; all %d devices again %.1f ms "
                "(target < 300 ms)\n",
                choices.size(), median(choices), worst(choices), form.lblTotalValue->text().toInt(), allMs);
    const long rssAfter = residentKiB();
    std::printf("resident memory: %ld MiB before the window, %ld MiB loaded (+%ld MiB), %ld MiB at the end; "
                "peak %ld MiB (target growth < 200 MiB); longest GUI stall overall %lld ms\n",
                rssBefore / 1024, rssLoaded / 1024, (rssLoaded - rssBefore) / 1024, rssAfter / 1024,
                peakResidentKiB() / 1024, static_cast<long long>(stalls.longest));
    form.connectionLost = 1;  // no question and no logout on the way out
  }
  cleanUp();
  return 0;
}
