// The CWMP endpoint: "cpegate <show window> <report to console> <language id>", run in the program's folder.
#include <QApplication>
#include <QIcon>
#include <QSocketNotifier>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

#include "server/common/processshell.h"
#include "server/cpegate/cwmpFrm.h"

namespace {

int gStopPipe[2] = {-1, -1};

// The console ends the endpoint with SIGTERM: it then stops as its window's Close would, so no
// thread is cut off while it holds a database connection.
void onTerminate(int) {
  const char byte = 1;
  [[maybe_unused]] ssize_t n = write(gStopPipe[1], &byte, 1);
}

void watchTermination(QApplication& app, TCwmpForm& form) {
  if (pipe2(gStopPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  auto* notifier = new QSocketNotifier(gStopPipe[0], QSocketNotifier::Read, &app);
  QObject::connect(notifier, &QSocketNotifier::activated, &app, [&app, &form] {
    form.FormClose();
    app.quit();
  });
  struct sigaction sa = {};
  sa.sa_handler = onTerminate;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
}

// Poll clocks can be shortened for tests of the installation (milliseconds per minute / per step).
EndpointOptions optionsFromEnvironment() {
  EndpointOptions options;
  if (const char* v = std::getenv("QARV_CPEGATE_MINUTE_MS")) options.statusPollMinuteMs = std::atoi(v);
  if (const char* v = std::getenv("QARV_CPEGATE_MONITOR_STEP_MS")) options.monitorPollStepMs = std::atoi(v);
  if (options.statusPollMinuteMs <= 0) options.statusPollMinuteMs = 60000;
  if (options.monitorPollStepMs <= 0) options.monitorPollStepMs = 10000;
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  ServerShellHooks hooks;
  hooks.startResultMessage = WM_CPEGATE_START_RESULT;
  hooks.freeLanguageAtExit = true;
  hooks.run = [&](bool showWindow) {
    QApplication app(argc, argv);
    app.setWindowIcon(QIcon("../images/16X16/default.ico"));
    TCwmpForm form(optionsFromEnvironment());
    watchTermination(app, form);
    if (showWindow) form.show();
    app.exec();
  };
  return runServerProcess(argc, argv, hooks);
}
