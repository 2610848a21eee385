// The file depot: an HTTP file server from which CPEs download software and configuration files
// and to which they upload backups and logs. Command line: filedepot <show> <report> <language>.
#include <QApplication>
#include <QIcon>
#include <QMessageBox>
#include <csignal>
#include <cstdio>

#include "platform/toolbelt/log.h"
#include "server/common/processshell.h"
#include "server/filedepot/Httpfilefrm.h"
#include "server/filedepot/requestlog.h"

int main(int argc, char** argv) {
  // A CPE that hangs up during a transfer must not end the server.
  std::signal(SIGPIPE, SIG_IGN);
  ServerShellHooks hooks;
  hooks.startResultMessage = WM_FILEDEPOT_START_RESULT;
  hooks.freeLanguageAtExit = false;
  hooks.run = [&](bool show) {
    // Beside the settings the depot reads, which lie under its working folder's parent.
    filedepot::setUpDepotLog("../conf/server.ini", "..");
    // Kept to the end of the process, so that an escaped exception can still be shown.
    static QApplication* app = new QApplication(argc, argv);
    app->setWindowIcon(QIcon("../images/16X16/default.ico"));
    {
      TfiledepotForm form;
      if (show) form.show();
      app->exec();
    }
    shutdown_logging();
  };
  hooks.showException = [](const std::string& message) {
    std::fprintf(stderr, "filedepot: %s\n", message.c_str());
    if (QApplication::instance() && QGuiApplication::platformName() != "offscreen")
      QMessageBox::critical(nullptr, "filedepot", QString::fromStdString(message));
  };
  return runServerProcess(argc, argv, hooks);
}
