// A server program for the shell tests. Its "main form" writes what the shell gave it into the
// file $SHELL_STATUS and reports $SHELL_REPORT ("<text id> <ok>") to the console.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "server/common/langlib.h"
#include "server/common/processshell.h"

int main(int argc, char** argv) {
  const char* status = std::getenv("SHELL_STATUS");
  const char* message = std::getenv("SHELL_MESSAGE");
  ServerShellHooks hooks;
  hooks.startResultMessage = message ? static_cast<unsigned>(std::atoi(message)) : WM_HUB_START_RESULT;
  hooks.run = [&](bool show) {
    std::ofstream out(status);
    const char* qpa = std::getenv("QT_QPA_PLATFORM");
    out << "show=" << show << " report=" << ShellReportFlag() << " lang=" << ShellLanguageId()
        << " loaded=" << LangLibraryLoaded() << " qpa=" << (qpa ? qpa : "-") << "\n";
    if (const char* mode = std::getenv("SHELL_THROW")) {
      if (std::string(mode) == "std") throw std::runtime_error("form failed");
      throw 42;
    }
    int textId = 0, ok = 0;
    if (const char* report = std::getenv("SHELL_REPORT")) std::sscanf(report, "%d %d", &textId, &ok);
    out << "delivered=" << reportStartResult(textId, ok) << "\n";
  };
  hooks.showException = [&](const std::string& text) {
    std::ofstream(status, std::ios::app) << "exception=[" << text << "]\n";
  };
  return runServerProcess(argc, argv, hooks);
}
