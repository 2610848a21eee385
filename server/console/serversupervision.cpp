#include "server/console/serversupervision.h"

#include <cstdio>

#include "platform/toolbelt/log.h"
#include "platform/toolbelt/steadyclock.h"
#include "platform/win32/dynlib.h"
#include "server/common/processshell.h"
#include "server/console/consoleglobals.h"
#include "server/filedepot/factorypassword.h"

using namespace qarv::win32;

namespace {

// Longest wait for a child that has been told to end (it is killed after the grace time of
// TerminateProcess); the console never waits longer on one child.
constexpr unsigned kKillWaitMs = 1000;

std::string commandLine(const std::string& exe, int show, int report) {
  char line[256];
  std::snprintf(line, sizeof line, "%s %d %d %d", exe.c_str(), show, report, GLanguageID);
  return line;
}

}  // namespace

ServerSupervision::ServerSupervision(const ServerSettings& settings, SupervisionView view)
    : settings_(settings), view_(std::move(view)) {}

void ServerSupervision::init() {
  table.clear();
  const std::pair<const char*, const char*> programs[] = {
      {"hub", "server CORE module"}, {"cpegate", "server TR069 module"}, {"filedepot", "server HTTP module"}};
  for (auto& [exe, description] : programs) {
    taskProcessInfo info;
    info.exeName = exe;
    info.description = description;
    table.push_back(std::move(info));
  }
}

void ServerSupervision::setRestartPolicy(RestartBackoff::Policy policy) {
  for (auto& entry : table) entry.backoff.setPolicy(policy);
}

int ServerSupervision::StartProcess(const std::string& line, HANDLE& process) {
  PROCESS_INFORMATION pi;
  if (!CreateProcessA(line, "", &pi)) {
    qarv_log(3, 7, "MAIN", "cannot start \"%s\": error %d", line.c_str(), GetLastError());
    return -1;
  }
  process = pi.hProcess;
  qarv_log(6, 7, "MAIN", "started \"%s\" as process %d", line.c_str(), pi.dwProcessId);
  return pi.dwProcessId;
}

int ServerSupervision::KillProcess(int processId) {
  HANDLE h = OpenProcess(processId);
  if (!h) return 0;
  // TerminateProcess asks the child to end and kills it after a grace time; the wait that
  // follows is bounded too, so a child that will not die never holds the window.
  bool terminated = TerminateProcess(h, 0);
  WaitForSingleObject(h, kKillWaitMs);
  CloseHandle(h);
  return terminated ? 1 : 0;
}

void ServerSupervision::startEntry(int i, int report) {
  taskProcessInfo& e = table[i];
  e.processId = StartProcess(commandLine(e.exeName, 0, report), e.processHandle);
  e.startedMs = toolbelt::steadyMs();
}

void ServerSupervision::killEntry(int i) {
  taskProcessInfo& e = table[i];
  if (e.processHandle) {
    KillProcess(e.processId);
    CloseHandle(e.processHandle);
    e.processHandle = nullptr;
  }
  e.processId = 0;
  e.restartDueMs = -1;
  e.waitsForDatabase = false;
}

void ServerSupervision::start() {
  for (auto& entry : table) {
    entry.backoff.reset();
    entry.restartDueMs = -1;
  }
  startEntry(0, 1);
  updateRestartStatus();
}

void ServerSupervision::stop() {
  qarv_log(6, 7, "MAIN", "Stop: the operator stops the server programs");
  stopChildren();
}

void ServerSupervision::shutDown(bool running) {
  if (running) {
    stopChildren();
  } else {
    for (std::size_t i = 0; i < table.size(); ++i) killEntry(static_cast<int>(i));
  }
}

void ServerSupervision::stopChildren() {
  view_.setActions(false, false);
  for (auto& entry : table) {
    if (entry.processHandle) {
      const int processId = entry.processId;
      KillProcess(entry.processId);
      CloseHandle(entry.processHandle);
      entry.processHandle = nullptr;
      entry.state = 2;
      qarv_log(6, 7, "MAIN", "stopped \"%s\" (process %d)", entry.exeName.c_str(), processId);
    }
    entry.restartDueMs = -1;
    entry.waitsForDatabase = false;
  }
  state = 2;
  view_.stateChanged();
  view_.runningEnded();
  view_.closePool();
  updateRestartStatus();
}

bool ServerSupervision::dispatch(vcl::TMessage& message) {
  // A start report of a program that is no longer being run (stopped, or killed after another's
  // failure) is stale: it must not bring back the running state or a second failure box.
  int reporter = -1;
  if (message.Msg == WM_HUB_START_RESULT) reporter = 0;
  if (message.Msg == WM_CPEGATE_START_RESULT) reporter = 1;
  if (message.Msg == WM_FILEDEPOT_START_RESULT) reporter = 2;
  if (reporter >= 0 && !table[reporter].processHandle) {
    qarv_log(6, 7, "MAIN", "a start report of %s came after it was stopped; ignored", table[reporter].exeName.c_str());
    return true;
  }
  switch (message.Msg) {
    case WM_HUB_START_RESULT: OnHubStartResult(message); return true;
    case WM_CPEGATE_START_RESULT: OnCpegateStartResult(message); return true;
    case WM_FILEDEPOT_START_RESULT: OnFiledepotStartResult(message); return true;
    case WM_FILESERVER_SETTINGS_CHANGED: OnFileServerSettingsChanged(); return true;
    default: return false;
  }
}

bool ServerSupervision::waitingReport(int i, const vcl::TMessage& message) {
  taskProcessInfo& e = table[i];
  if (message.LParam != kStartWaitsForDatabase) {
    if (!e.waitsForDatabase) return false;
    e.waitsForDatabase = false;
    qarv_log(5, 7, "MAIN", "%s no longer waits for its database", e.exeName.c_str());
    updateRestartStatus();
    return false;
  }
  // Not a failure: the child goes on trying and reports its start once the database answers.
  qarv_log(3, 7, "MAIN", "%s waits for its database (text %d); it starts once the database answers",
           e.exeName.c_str(), static_cast<int>(message.WParam));
  e.waitsForDatabase = true;
  view_.setActions(false, true);
  updateRestartStatus();
  return true;
}

void ServerSupervision::OnHubStartResult(vcl::TMessage& message) {
  if (waitingReport(0, message)) return;
  if (message.LParam != 0) {
    qarv_log(6, 7, "MAIN", "the hub has started");
    startEntry(1, 1);
    if (settings_.FileServerStatus == 1) startEntry(2, 1);
    return;
  }
  qarv_log(3, 7, "MAIN", "the hub failed to start (text %d)", static_cast<int>(message.WParam));
  killEntry(0);
  view_.setActions(true, false);
  view_.startFailed(static_cast<unsigned>(message.WParam));
}

void ServerSupervision::OnCpegateStartResult(vcl::TMessage& message) {
  if (waitingReport(1, message)) return;
  if (message.LParam != 0) {
    qarv_log(6, 7, "MAIN", "cpegate has started");
    // The run time is the server's: it starts again only when the server was not running.
    const bool began = state != 1;
    state = 1;
    view_.stateChanged();
    table[1].state = 1;
    table[0].state = 1;
    if (began) view_.runningBegan();
    view_.setActions(false, true);
    view_.openPool();
    view_.childrenChanged();
    return;
  }
  qarv_log(3, 7, "MAIN", "cpegate failed to start (text %d)", static_cast<int>(message.WParam));
  killEntry(1);
  killEntry(0);
  killEntry(2);
  endRunAfterFailure();
  view_.startFailed(static_cast<unsigned>(message.WParam));
}

void ServerSupervision::OnFiledepotStartResult(vcl::TMessage& message) {
  if (waitingReport(2, message)) return;
  if (message.LParam != 0) {
    qarv_log(6, 7, "MAIN", "filedepot has started");
    depotFactoryPassword_ = filedepot::usesFactoryPassword(SystemParamIniPath());
    if (depotFactoryPassword_) qarv_log(4, 7, "MAIN", "filedepot: %s", filedepot::kFactoryPasswordWarning);
    showDepotPasswordWarning();
    // A depot started again for its new settings leaves the server's run time running.
    const bool began = state != 1;
    state = 1;
    view_.stateChanged();
    table[2].state = 1;
    table[0].state = 1;
    if (began) view_.runningBegan();
    view_.childrenChanged();
    return;
  }
  qarv_log(3, 7, "MAIN", "filedepot failed to start (text %d)", static_cast<int>(message.WParam));
  killEntry(2);
  killEntry(0);
  killEntry(1);
  endRunAfterFailure();
  view_.startFailed(static_cast<unsigned>(message.WParam));
}

void ServerSupervision::endRunAfterFailure() {
  for (auto& entry : table) entry.state = 2;
  view_.setActions(true, false);
  // A depot started again for its new settings reports while the server runs: with its children gone
  // the server is stopped, its run time and pool with it.
  if (state == 1) {
    state = 2;
    view_.stateChanged();
    view_.runningEnded();
    view_.closePool();
  }
  updateRestartStatus();
}

void ServerSupervision::OnFileServerSettingsChanged() {
  view_.readFileSettings();
  taskProcessInfo& depot = table[2];
  const int status = settings_.FileServerStatus;
  auto start = [&] {
    depot.restartDueMs = -1;
    depot.backoff.reset();
    startEntry(2, 1);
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

void ServerSupervision::tick() {
  if (state != 1) return;
  const std::int64_t now = toolbelt::steadyMs();
  for (std::size_t i = 0; i < table.size(); ++i) {
    taskProcessInfo& e = table[i];
    if (e.processHandle) {
      unsigned code = 0;
      if (!GetExitCodeProcess(e.processHandle, &code) || code == STILL_ACTIVE) continue;
      CloseHandle(e.processHandle);
      e.processHandle = nullptr;
      std::int64_t delay = e.backoff.delayAfterExit(e.startedMs, now);
      qarv_log(4, 7, "MAIN", "%s has exited with code %u; restart in %lld ms", e.exeName.c_str(), code,
               static_cast<long long>(delay));
      e.restartDueMs = now + delay;
      // Started when its delay is over, not only at the next tick.
      if (delay > 0) view_.tickIn(static_cast<int>(delay));
    }
    if (!e.processHandle && e.restartDueMs >= 0 && now >= e.restartDueMs) restartDue(static_cast<int>(i));
  }
  updateRestartStatus();
}

void ServerSupervision::restartDue(int i) {
  table[i].restartDueMs = -1;
  // A failed restart leaves the entry without a process until the next Start.
  startEntry(i, 0);
}

void ServerSupervision::updateRestartStatus() {
  QString text, detail;
  const std::int64_t now = toolbelt::steadyMs();
  QString waiting, waitingDetail;
  for (const auto& e : table) {
    if (!e.waitsForDatabase) continue;
    const QString name = QString::fromStdString(e.exeName);
    if (!waiting.isEmpty()) waiting += "; ";
    if (!waitingDetail.isEmpty()) waitingDetail += "\n";
    waiting += QString("%1: waiting for the database").arg(name);
    waitingDetail += QString("%1 cannot reach its database; it tries again every second and starts once the "
                             "database answers (its log names the error)")
                         .arg(name);
  }
  view_.databaseWaits(waiting, waitingDetail);
  for (const auto& e : table) {
    if (e.restartDueMs < 0 || e.backoff.quickExits() < 2) continue;
    long long seconds = (e.restartDueMs - now + 999) / 1000;
    if (seconds < 0) seconds = 0;
    QString name = QString::fromStdString(e.exeName);
    if (!text.isEmpty()) text += "; ";
    if (!detail.isEmpty()) detail += "\n";
    text += QString("%1: restart in %2 s").arg(name).arg(seconds);
    detail += QString("%1 exited %2 times in a row; restart in %3 s").arg(name).arg(e.backoff.quickExits()).arg(seconds);
  }
  view_.restartStatus(text, detail);
  showDepotPasswordWarning();  // called on every change of the children's state
}

void ServerSupervision::showDepotPasswordWarning() {
  view_.depotPasswordWarning(depotFactoryPassword_ && table.size() > 2 && table[2].processHandle);
}
