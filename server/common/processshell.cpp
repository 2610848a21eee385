/*
 * Frames the run of a server program: it reads three numeric arguments, loads the language
 * library, picks the Qt platform, calls the run hook with exceptions caught and frees the library
 * if asked. reportStartResult() relies on the values and texts set up there, so it has to be
 * called from within the run, before the library is freed.
 */
#include "server/common/processshell.h"

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "platform/win32/paths.h"
#include "platform/win32/winmsg.h"
#include "server/common/langlib.h"

namespace {

// Written by initServerShell before any other thread exists; read-only afterwards.
bool showWindow = false;
int reportFlag = 0;
int languageId = 1033;
unsigned startMessage = 0;

void chooseQtPlatform(bool show) {
  // A platform already set in the environment wins over both the argument and the display check.
  if (std::getenv("QT_QPA_PLATFORM")) return;
  bool display = std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY");
  if (!show || !display) setenv("QT_QPA_PLATFORM", "offscreen", 1);
}

// Steps before the window: false for fewer than three arguments; otherwise the process-wide
// values are set and the language library is loaded.
bool initServerShell(int argc, char** argv, unsigned startResultMessage) {
  if (argc < 4) return false;  // the program name and three arguments
  showWindow = std::atol(argv[1]) != 0;
  reportFlag = static_cast<int>(std::atol(argv[2]));
  languageId = static_cast<int>(std::atol(argv[3]));
  startMessage = startResultMessage;
  // After a failed load the language id must not name a language whose texts are absent, so it
  // falls back to 1033.
  if (LoadLangLibrary(languageId) != 0) languageId = 1033;
  return true;
}

}  // namespace

int runServerProcess(int argc, char** argv, const ServerShellHooks& hooks) {
  if (!initServerShell(argc, argv, hooks.startResultMessage)) return 0;
  // Has to come before the run hook, because Qt reads this variable when its application object is
  // created.
  chooseQtPlatform(showWindow);
  auto show = [&](const std::string& message) {
    if (hooks.showException) hooks.showException(message);
    else std::fprintf(stderr, "%s\n", message.c_str());
  };
  try {
    if (hooks.run) hooks.run(showWindow);
  } catch (const std::exception& e) {
    show(e.what());
  } catch (...) {
    show("");
  }
  if (hooks.freeLanguageAtExit) FreeLangLibrary();
  return 0;
}

bool ShellShowWindow() { return showWindow; }
int ShellReportFlag() { return reportFlag; }
int ShellLanguageId() { return languageId; }

// False when reporting is off, the caption text is missing or no console window is found.
// Otherwise the return value tells whether the send succeeded; the window's own answer in `result`
// is not used.
bool reportStartResult(int textId, int ok) {
  if (reportFlag == 0) return false;
  std::string title = LoadLangString(kConsoleCaptionTextId);
  if (title.empty()) return false;
  qarv::win32::HWND console = qarv::win32::FindWindowA(kConsoleWindowClass, title.c_str());
  if (!console) return false;
  qarv::win32::LRESULT result = 0;
  return qarv::win32::SendMessageTimeoutA(console, startMessage, static_cast<qarv::win32::WPARAM>(textId),
                                          ok, qarv::win32::INFINITE, &result);
}

// "/opt/app/bin/server" gives "/opt/app", "bin/server" gives ".", a bare "server" gives "..", and
// "/server" gives "/".
std::string installationRootOf(const std::string& programFile) {
  // The program's folder without its trailing "/", then that folder's parent.
  auto slash = programFile.rfind('/');
  if (slash == std::string::npos) return "..";
  std::string folder = slash == 0 ? "/" : programFile.substr(0, slash);
  if (folder == "/") return "/";
  auto parent = folder.rfind('/');
  if (parent == std::string::npos) return ".";
  return parent == 0 ? "/" : folder.substr(0, parent);
}

std::string installationRoot() {
  // The added name stands in for the program file, which installationRootOf() strips first;
  // without it the result would be one folder too high.
  return installationRootOf(qarv::win32::programFolder() + "/program");
}
