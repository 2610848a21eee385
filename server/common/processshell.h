#pragma once
// The process shell of the server programs that the console starts (hub, cpegate, filedepot):
// the command line "<program> <show window> <report> <language id>", the language library,
// the start report to the console and the installation root. The window and its message loop
// belong to the program and come in through ServerShellHooks.
#include <functional>
#include <string>

// Window messages of the console's main window.
constexpr unsigned WM_USER = 1024;
constexpr unsigned WM_HUB_START_RESULT = WM_USER + 100;        // 1124, from the hub
constexpr unsigned WM_CPEGATE_START_RESULT = WM_USER + 101;    // 1125, from cpegate
constexpr unsigned WM_FILEDEPOT_START_RESULT = WM_USER + 102;  // 1126, from filedepot
constexpr unsigned WM_FILESERVER_SETTINGS_CHANGED = WM_USER + 200;  // 1224

// Class name and caption text id of the console's main window, which reports go to.
constexpr const char* kConsoleWindowClass = "TMainForm";
constexpr unsigned kConsoleCaptionTextId = 502;

struct ServerShellHooks {
  // The program's start report message (WM_HUB_START_RESULT and the like).
  unsigned startResultMessage = 0;
  // Creates the application and the main form (whose constructor starts the service and
  // reports), shows the form when `showWindow` is true, and runs the message loop to its end.
  // The application icon is ../images/16X16/default.ico.
  std::function<void(bool showWindow)> run;
  // Shows an exception that escaped `run` the way the application shows exceptions; the
  // message is empty for an exception of no known type. Without it the text goes to stderr.
  std::function<void(const std::string& message)> showException;
  // The hub and cpegate free the language library before returning; the file depot leaves
  // it to the end of the process.
  bool freeLanguageAtExit = true;
};

// The program entry: with fewer than three arguments returns 0 at once (no window, no report).
// Otherwise reads the arguments like atol, loads the language library (language id 1033 and no
// library when that fails), and runs hooks.run. A program that shows no window, or that has
// no display, is given Qt's offscreen platform unless QT_QPA_PLATFORM says otherwise. Returns
// 0 in every case.
int runServerProcess(int argc, char** argv, const ServerShellHooks& hooks);

// Process-wide values, fixed before the main form exists.
bool ShellShowWindow();
int ShellReportFlag();
int ShellLanguageId();

// Sends the start result to the console when the report flag is set: finds the window of class
// "TMainForm" captioned with language text 502 and sends this program's message with
// wParam = textId (the text the console shows on failure) and lParam = ok (1 or 0); returns
// once the console has handled it. Nothing happens without a console window (or without a
// language library, which leaves the caption empty). True when the console took the report.
bool reportStartResult(int textId, int ok);
// The `ok` of a report that the program has not started yet and waits for its database (textId the
// database's text): a report of 1 follows once the database answers and the service starts.
constexpr int kStartWaitsForDatabase = 2;

// The installation root: the parent of the program's folder (/srv/qarv for /srv/qarv/bin/hub).
std::string installationRoot();
// The same rule for a given program file path.
std::string installationRootOf(const std::string& programFile);
