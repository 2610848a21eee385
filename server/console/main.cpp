// The server console. Without a display it runs on Qt's offscreen platform; with [MAIN]
// AutoStart set it then starts the server programs by itself. SIGTERM and SIGINT stop the
// server programs and end the console.
#include <QApplication>
#include <QIcon>
#include <QSocketNotifier>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/vcl/messagebox.h"
#include "server/console/Mainfrm.h"

namespace {

int signalPipe[2] = {-1, -1};

void onStopSignal(int) {
  char c = 1;
  [[maybe_unused]] auto n = ::write(signalPipe[1], &c, 1);
}

void chooseQtPlatform() {
  if (std::getenv("QT_QPA_PLATFORM")) return;
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
}

}  // namespace

int main(int argc, char** argv) {
  chooseQtPlatform();
  QApplication app(argc, argv);
  app.setWindowIcon(QIcon("../images/16X16/server.ico"));
  try {
    TMainForm form;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) == 0) {
      auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &form);
      QObject::connect(notifier, &QSocketNotifier::activated, &form, [&form] {
        char c;
        [[maybe_unused]] auto n = ::read(signalPipe[0], &c, 1);
        form.CloseWithoutQuery();
      });
      std::signal(SIGTERM, onStopSignal);
      std::signal(SIGINT, onStopSignal);
    }
    form.show();
    app.exec();
  } catch (const std::exception& e) {
    vcl::MessageBox(nullptr, QString::fromUtf8(e.what()), "console", vcl::MB_OK | vcl::MB_ICONERROR);
  }
  return 0;
}
