// The client's main window over a big inventory, in this process (offscreen) against the real hub:
// from the login's OK to the first page of the device list shown (rights, groups and every device
// loaded by the start-up), the choice of a group in the tree, and the resident memory the load added.
//   device_list_bench [devices] [groups]      (default 100,000 devices in 100 groups)
// Targets: first page within 2 s, a group within 300 ms, memory growth under 200 MB.
#include <QApplication>
#include <QElapsedTimer>
#include <QTreeWidget>
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/client/client_bench_hub.h"
#include "client/common/logintime.h"
#include "client/shell/Mainfrm.h"
#include "platform/vcl/messagebox.h"

using namespace qarv::bench;

namespace {

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Lets the window draw what changed.
void settle() {
  for (int i = 0; i < 3; ++i) QApplication::processEvents();
}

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

  double firstPageMs = 0;
  {
    TMainForm form;
    // The login form's part: the session block filled from a real UserLogin.
    const LoginSession session = hub.logIn(form.listenPort);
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
    form.showMaximized();
    settle();
    firstPageMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    const long rssLoaded = residentKiB();
    const int rows = form.lvInformation->model()->rowCount();
    std::printf("devices %d in %d groups; first page of %d rows shown %.0f ms after the login's OK (target < 2000 ms)\n",
                static_cast<int>(form.devices.size()), groups, rows, firstPageMs);

    // Every group node in turn, then back to all devices.
    std::vector<double> choices;
    QTreeWidgetItem* root = form.tvControl->topLevelItem(0);
    for (int i = 0; root && i < root->childCount(); ++i) {
      clock.restart();
      form.tvControl->setCurrentItem(root->child(i));
      settle();
      choices.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
    }
    clock.restart();
    form.tvControl->setCurrentItem(root);
    settle();
    const double allMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    std::printf("group chosen: %zu groups, median %.1f ms, worst %.1f ms; all devices again %.1f ms (target < 300 ms)\n",
                choices.size(), median(choices), choices.empty() ? 0 : *std::max_element(choices.begin(), choices.end()),
                allMs);
    std::printf("column sort, quick search: not in this client yet\n");
    const long rssAfter = residentKiB();
    std::printf("resident memory: %ld MiB before the window, %ld MiB loaded (+%ld MiB), %ld MiB after the choices; "
                "peak %ld MiB (target growth < 200 MiB)\n",
                rssBefore / 1024, rssLoaded / 1024, (rssLoaded - rssBefore) / 1024, rssAfter / 1024,
                peakResidentKiB() / 1024);
    form.connectionLost = 1;  // no question and no logout on the way out
  }
  cleanUp();
  return 0;
}
