#include "server/common/serverentry.h"

#include <QApplication>
#include <QIcon>
#include <QSocketNotifier>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

#include "server/common/processshell.h"
#include "server/common/servicewindow.h"

namespace {

int gStopPipe[2] = {-1, -1};

// The console ends a server with SIGTERM: it then stops as its window's Close would, so no thread
// is cut off while it holds a database connection or a client.
void onTerminate(int) {
  const char byte = 1;
  [[maybe_unused]] ssize_t n = write(gStopPipe[1], &byte, 1);
}

// Installed before the form is made: the form starts the service and reports to the console, which
// may end it at once; a SIGTERM that comes before the loop runs waits in the pipe.
bool catchTermination() {
  if (pipe2(gStopPipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  struct sigaction sa = {};
  sa.sa_handler = onTerminate;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  return true;
}

void watchTermination(QApplication& app, ServiceWindow& form) {
  auto* notifier = new QSocketNotifier(gStopPipe[0], QSocketNotifier::Read, &app);
  QObject::connect(notifier, &QSocketNotifier::activated, &app, [&app, &form] {
    form.FormClose();
    app.quit();
  });
}

}  // namespace

int runServiceWindowProgram(int argc, char** argv, unsigned startResultMessage,
                            const std::function<std::unique_ptr<ServiceWindow>()>& makeForm) {
  ServerShellHooks hooks;
  hooks.startResultMessage = startResultMessage;
  hooks.freeLanguageAtExit = true;
  hooks.run = [&](bool showWindow) {
    const bool caught = catchTermination();
    QApplication app(argc, argv);
    app.setWindowIcon(QIcon("../images/16X16/default.ico"));
    std::unique_ptr<ServiceWindow> form = makeForm();
    if (caught) watchTermination(app, *form);
    if (showWindow) form->show();
    app.exec();
  };
  return runServerProcess(argc, argv, hooks);
}
