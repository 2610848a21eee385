// Supervision of the server programs by the main window: start in order, start reports,
// watchdog restarts, stop, and the file depot's settings-changed message.
#include <algorithm>
#include <cstdio>

#include "platform/toolbelt/log.h"
#include "platform/vcl/messagebox.h"
#include "server/common/langlib.h"
#include "server/common/processshell.h"
#include "server/console/Mainfrm.h"
#include "server/console/Onlineusersfrm.h"
#include "server/console/Taskprocessfrm.h"
#include "server/console/consoleglobals.h"
#include "server/console/onlineoperstore.h"
#include "server/filedepot/factorypassword.h"

using namespace qarv::win32;

namespace {

// Longest wait for a child that has been told to end (it is killed after the grace time of
// TerminateProcess); the console never waits longer on one child.
constexpr unsigned kKillWaitMs = 1000;
constexpr unsigned kTextStopWithOperators = 1014;

std::string commandLine(const std::string& exe, int show, int report) {
  char line[256];
  std::snprintf(line, sizeof line, "%s %d %d %d", exe.c_str(), show, report, GLanguageID);
  return line;
}

}  // namespace

void TMainForm::InitProcessTable() {
  ProcessTable.clear();
  const std::pair<const char*, const char*> programs[] = {
      {"hub", "server CORE module"}, {"cpegate", "server TR069 module"}, {"filedepot", "server HTTP module"}};
  for (auto& [exe, description] : programs) {
    taskProcessInfo info;
    info.exeName = exe;
    info.description = description;
    ProcessTable.push_back(std::move(info));
  }
}

void TMainForm::SetRestartPolicy(RestartBackoff::Policy policy) {
  for (auto& entry : ProcessTable) entry.backoff.setPolicy(policy);
}

int TMainForm::StartProcess(const std::string& line, HANDLE& process) {
  PROCESS_INFORMATION pi;
  if (!CreateProcessA(line, "", &pi)) {
    qarv_log(3, 7, "MAIN", "cannot start \"%s\": error %d", line.c_str(), GetLastError());
    return -1;
  }
  process = pi.hProcess;
  qarv_log(6, 7, "MAIN", "started \"%s\" as process %d", line.c_str(), pi.dwProcessId);
  return pi.dwProcessId;
}

int TMainForm::KillProcess(int processId) {
  HANDLE h = OpenProcess(processId);
  if (!h) return 0;
  // TerminateProcess asks the child to end and kills it after a grace time; the wait that
  // follows is bounded too, so a child that will not die never holds the window.
  bool terminated = TerminateProcess(h, 0);
  WaitForSingleObject(h, kKillWaitMs);
  CloseHandle(h);
  return terminated ? 1 : 0;
}

void TMainForm::killEntry(int i) {
  taskProcessInfo& e = ProcessTable[i];
  if (e.processHandle) {
    KillProcess(e.processId);
    CloseHandle(e.processHandle);
    e.processHandle = nullptr;
  }
  e.processId = 0;
  e.restartDueMs = -1;
}

void TMainForm::pauseThen(std::function<void()> step) {
  afterPause_ = std::move(step);
  pauseTimer_.start();
}

void TMainForm::finishPause() {
  pauseTimer_.stop();
  auto step = std::move(afterPause_);
  afterPause_ = nullptr;
  if (step) step();
}

void TMainForm::StartActionExecute() {
  finishPause();
  StartAction->setEnabled(false);
  for (auto& entry : ProcessTable) {
    entry.backoff.reset();
    entry.restartDueMs = -1;
  }
  taskProcessInfo& hub = ProcessTable[0];
  hub.processId = StartProcess(commandLine(hub.exeName, 0, 1), hub.processHandle);
  hub.startedMs = nowMs();
  pauseThen([this] { StopAction->setEnabled(true); });
  updateRestartStatus();
}

void TMainForm::StopActionExecute() {
  // Operators still logged in lose the hub that serves them: asked first, with how many.
  const int online = onlineOperatorCount();
  if (online > 0 &&
      ShowLangMessage(this, QString::fromStdString(FormatLangString(kTextStopWithOperators, "%d", online)),
                      vcl::MB_YESNO | vcl::MB_ICONQUESTION) != vcl::IDYES)
    return;
  finishPause();
  qarv_log(6, 7, "MAIN", "Stop: the operator stops the server programs");
  stopChildren(true);
}

void TMainForm::stopChildren(bool pause) {
  StopAction->setEnabled(false);
  for (auto& entry : ProcessTable) {
    if (entry.processHandle) {
      const int processId = entry.processId;
      KillProcess(entry.processId);
      CloseHandle(entry.processHandle);
      entry.processHandle = nullptr;
      entry.state = 2;
      qarv_log(6, 7, "MAIN", "stopped \"%s\" (process %d)", entry.exeName.c_str(), processId);
    }
    entry.restartDueMs = -1;
  }
  ServerState = 2;
  setStatePanel();
  runTimer->stop();
  closeConsolePool();
  // No hub serves an operator now: the Online users page shows none rather than the sessions it read.
  if (_OnlineUsersForm) _OnlineUsersForm->bbtnRefreshClick();
  updateRestartStatus();
  if (pause) {
    pauseThen([this] {
      StartAction->setEnabled(true);
      refreshTaskPageIfShown();
    });
  } else {
    StartAction->setEnabled(true);
  }
}

int TMainForm::onlineOperatorCount() {
  if (!GDbPool) return 0;
  // The pool holds one connection: the Online users page may hold it.
  const bool pages = _OnlineUsersForm && _OnlineUsersForm->HasConnection();
  DbConnection* conn = pages ? _OnlineUsersForm->DbConnection : db_get_connection(GDbPool);
  if (!conn) return 0;
  std::vector<OnlineOperData> rows;
  const bool read = onlineoper::readAll(conn, rows);
  if (!pages) db_free_connection(GDbPool, conn);
  return read ? static_cast<int>(rows.size()) : 0;
}

void TMainForm::openConsolePool() {
  closeConsolePool();
  const ServerSettings& s = Settings;
  GDbPool = db_open(2, 1, 1, s.DataBaseName.c_str(), s.DataBaseHost.c_str(), s.DataBasePort, s.DataBaseUser.c_str(),
                    s.DataBasePWD.c_str());
  if (!GDbPool) qarv_log(3, 7, "MAIN", "the console's database pool could not be opened");
}

void TMainForm::closeConsolePool() {
  // The Online users page gives its connection back before the pool goes.
  if (_OnlineUsersForm) _OnlineUsersForm->ReleaseConnection();
  if (GDbPool) {
    db_close(GDbPool);
    GDbPool = nullptr;
  }
}

void TMainForm::refreshTaskPageIfShown() {
  if (_TaskProcessForm && lvGuide->currentRow() == 3) _TaskProcessForm->bbtnRefreshClick();
}

void TMainForm::Dispatch(vcl::TMessage& message) {
  // A report that comes during the pause after Start or Stop is handled after it, as if the
  // window had slept through the pause.
  if (message.Msg == WM_HUB_START_RESULT || message.Msg == WM_CPEGATE_START_RESULT ||
      message.Msg == WM_FILEDEPOT_START_RESULT || message.Msg == WM_FILESERVER_SETTINGS_CHANGED)
    finishPause();
  // A start report of a program that is no longer being run (stopped, or killed after another's
  // failure) is stale: it must not bring back the running state or a second failure box.
  int reporter = -1;
  if (message.Msg == WM_HUB_START_RESULT) reporter = 0;
  if (message.Msg == WM_CPEGATE_START_RESULT) reporter = 1;
  if (message.Msg == WM_FILEDEPOT_START_RESULT) reporter = 2;
  if (reporter >= 0 && !ProcessTable[reporter].processHandle) {
    qarv_log(6, 7, "MAIN", "a start report of %s came after it was stopped; ignored",
             ProcessTable[reporter].exeName.c_str());
    return;
  }
  switch (message.Msg) {
    case WM_HUB_START_RESULT: OnHubStartResult(message); break;
    case WM_CPEGATE_START_RESULT: OnCpegateStartResult(message); break;
    case WM_FILEDEPOT_START_RESULT: OnFiledepotStartResult(message); break;
    case WM_FILESERVER_SETTINGS_CHANGED: OnFileServerSettingsChanged(message); break;
    default: break;
  }
}

void TMainForm::OnHubStartResult(vcl::TMessage& message) {
  if (message.LParam != 0) {
    qarv_log(6, 7, "MAIN", "the hub has started");
    taskProcessInfo& cpegate = ProcessTable[1];
    cpegate.processId = StartProcess(commandLine(cpegate.exeName, 0, 1), cpegate.processHandle);
    cpegate.startedMs = nowMs();
    if (Settings.FileServerStatus == 1) {
      taskProcessInfo& depot = ProcessTable[2];
      depot.processId = StartProcess(commandLine(depot.exeName, 0, 1), depot.processHandle);
      depot.startedMs = nowMs();
    }
    return;
  }
  qarv_log(3, 7, "MAIN", "the hub failed to start (text %d)", static_cast<int>(message.WParam));
  killEntry(0);
  StartAction->setEnabled(true);
  StopAction->setEnabled(false);
  ShowLangMessage(this, LangText(static_cast<unsigned>(message.WParam)), vcl::MB_OK | vcl::MB_ICONINFORMATION);
}

void TMainForm::OnCpegateStartResult(vcl::TMessage& message) {
  if (message.LParam != 0) {
    qarv_log(6, 7, "MAIN", "cpegate has started");
    ServerState = 1;
    setStatePanel();
    ProcessTable[1].state = 1;
    ProcessTable[0].state = 1;
    RunSeconds = 0;
    runTimer->start();
    StartAction->setEnabled(false);
    StopAction->setEnabled(true);
    openConsolePool();
    refreshTaskPageIfShown();
    // The Online users page reads the sessions over the new pool at once, not at the next Refresh.
    if (_OnlineUsersForm) _OnlineUsersForm->bbtnRefreshClick();
    return;
  }
  qarv_log(3, 7, "MAIN", "cpegate failed to start (text %d)", static_cast<int>(message.WParam));
  killEntry(1);
  killEntry(0);
  killEntry(2);
  StartAction->setEnabled(true);
  StopAction->setEnabled(false);
  updateRestartStatus();
  ShowLangMessage(this, LangText(static_cast<unsigned>(message.WParam)), vcl::MB_OK | vcl::MB_ICONINFORMATION);
}

void TMainForm::OnFiledepotStartResult(vcl::TMessage& message) {
  if (message.LParam != 0) {
    qarv_log(6, 7, "MAIN", "filedepot has started");
    depotFactoryPassword_ = filedepot::usesFactoryPassword(SystemParamIniPath());
    if (depotFactoryPassword_) qarv_log(4, 7, "MAIN", "filedepot: %s", filedepot::kFactoryPasswordWarning);
    showDepotPasswordWarning();
    ServerState = 1;
    setStatePanel();
    ProcessTable[2].state = 1;
    ProcessTable[0].state = 1;
    RunSeconds = 0;
    runTimer->start();
    refreshTaskPageIfShown();
    return;
  }
  qarv_log(3, 7, "MAIN", "filedepot failed to start (text %d)", static_cast<int>(message.WParam));
  killEntry(2);
  killEntry(0);
  killEntry(1);
  StartAction->setEnabled(true);
  StopAction->setEnabled(false);
  updateRestartStatus();
  ShowLangMessage(this, LangText(static_cast<unsigned>(message.WParam)), vcl::MB_OK | vcl::MB_ICONINFORMATION);
}

void TMainForm::OnFileServerSettingsChanged(vcl::TMessage&) {
  ReadFileSettings();
  taskProcessInfo& depot = ProcessTable[2];
  int status = Settings.FileServerStatus;
  auto start = [&] {
    depot.restartDueMs = -1;
    depot.backoff.reset();
    depot.processId = StartProcess(commandLine(depot.exeName, 0, 1), depot.processHandle);
    depot.startedMs = nowMs();
  };
  auto stop = [&] {
    if (depot.processHandle) {
      KillProcess(depot.processId);
      CloseHandle(depot.processHandle);
      depot.processHandle = nullptr;
    }
    depot.restartDueMs = -1;
    depot.state = 2;
  };
  if (status == 1 && depot.state != 1) {
    // A file depot still alive from an earlier start is replaced, never left running unwatched.
    if (depot.processHandle) stop();
    start();
  } else if (status == 1) {
    stop();
    start();
  } else if (status == 0 && depot.state == 1) {
    stop();
  }
  updateRestartStatus();
}

void TMainForm::DaemonTimerTimer() {
  if (ServerState != 1) return;
  std::int64_t now = nowMs();
  for (std::size_t i = 0; i < ProcessTable.size(); ++i) {
    taskProcessInfo& e = ProcessTable[i];
    if (e.processHandle) {
      unsigned code = 0;
      if (!GetExitCodeProcess(e.processHandle, &code) || code == STILL_ACTIVE) continue;
      CloseHandle(e.processHandle);
      e.processHandle = nullptr;
      std::int64_t delay = e.backoff.delayAfterExit(e.startedMs, now);
      qarv_log(4, 7, "MAIN", "%s has exited with code %u; restart in %lld ms", e.exeName.c_str(), code,
               static_cast<long long>(delay));
      e.restartDueMs = now + delay;
      if (delay > 0) {
        // Started when its delay is over, not only at the next tick.
        QTimer::singleShot(static_cast<int>(delay), this, [this] { DaemonTimerTimer(); });
      }
    }
    if (!e.processHandle && e.restartDueMs >= 0 && now >= e.restartDueMs) restartDue(static_cast<int>(i));
  }
  updateRestartStatus();
}

void TMainForm::restartDue(int i) {
  taskProcessInfo& e = ProcessTable[i];
  e.restartDueMs = -1;
  // A failed restart leaves the entry without a process until the next Start.
  e.processId = StartProcess(commandLine(e.exeName, 0, 0), e.processHandle);
  e.startedMs = nowMs();
}

void TMainForm::updateRestartStatus() {
  QString text, detail;
  std::int64_t now = nowMs();
  for (const auto& e : ProcessTable) {
    if (e.restartDueMs < 0 || e.backoff.quickExits() < 2) continue;
    long long seconds = (e.restartDueMs - now + 999) / 1000;
    if (seconds < 0) seconds = 0;
    QString name = QString::fromStdString(e.exeName);
    if (!text.isEmpty()) text += "; ";
    if (!detail.isEmpty()) detail += "\n";
    text += QString("%1: restart in %2 s").arg(name).arg(seconds);
    detail += QString("%1 exited %2 times in a row; restart in %3 s").arg(name).arg(e.backoff.quickExits()).arg(seconds);
  }
  StatusPanels[3]->setText(text);
  StatusPanels[3]->setToolTip(detail);
  showDepotPasswordWarning();  // called on every change of the children's state
}

void TMainForm::showDepotPasswordWarning() {
  const bool shown = depotFactoryPassword_ && ProcessTable[2].processHandle;
  StatusPanels[0]->setText(shown ? "filedepot: shipped factory password in use" : "");
  StatusPanels[0]->setToolTip(shown ? filedepot::kFactoryPasswordWarning : "");
  StatusPanels[0]->setStyleSheet(shown ? "color: #b00000;" : "");
}

namespace {
QString RunTimeText(int seconds) {
  return QString::fromStdString(
      FormatLangString(14, "%d%d%d%d", seconds / 86400, seconds / 3600 % 24, seconds / 60 % 60, seconds % 60));
}
}  // namespace

void TMainForm::runTimerTimer() {
  ++RunSeconds;
  StatusPanels[2]->setText(RunTimeText(RunSeconds));
}

void TMainForm::fitRunTimePanel() {
  // Wide enough for the longest run time of the language shown (999 days and two-digit counts),
  // never narrower than the design width.
  constexpr int kLongest = 999 * 86400 + 23 * 3600 + 59 * 60 + 59, kDesignWidth = 200;
  QLabel* panel = StatusPanels[2];
  const int margins = panel->contentsMargins().left() + panel->contentsMargins().right() + 2 * panel->frameWidth();
  panel->setFixedWidth(std::max(kDesignWidth, panel->fontMetrics().horizontalAdvance(RunTimeText(kLongest)) + margins + 8));
}
