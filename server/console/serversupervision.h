#pragma once
// Supervision of the server programs: start in order, start reports, watchdog restarts, stop, and the
// file depot's settings-changed message. It knows the window only by SupervisionView: the window
// shows what supervision tells it and owns the pause after Start and Stop.
#include <QString>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/vcl/formmessages.h"
#include "platform/win32/process.h"
#include "server/console/restartbackoff.h"
#include "server/console/serversettings.h"

// One server program under supervision.
struct taskProcessInfo {
  std::string exeName;
  std::string description;
  int state = 2;  // 1 running, 2 stopped
  int processId = 0;  // 0 none, -1 after a failed creation
  qarv::win32::HANDLE processHandle = nullptr;
  // Watchdog restarts of a child that keeps exiting.
  RestartBackoff backoff;
  std::int64_t startedMs = 0;   // when the process was created
  std::int64_t restartDueMs = -1;  // a restart waits until then; -1 none waiting
  bool waitsForDatabase = false;   // it reported that it waits for its database to answer
};

// What supervision asks of the window.
struct SupervisionView {
  std::function<void(bool startEnabled, bool stopEnabled)> setActions;
  std::function<void()> stateChanged;  // running, stopped: the state panel
  std::function<void()> runningBegan;  // the run time counts again from 0
  std::function<void()> runningEnded;
  std::function<void()> openPool;   // cpegate reported its start: the console's own database pool
  std::function<void()> closePool;  // the children are gone: the pool and what holds it
  std::function<void()> childrenChanged;  // pages that show the children show them anew
  std::function<void(unsigned textId)> startFailed;  // the box with the child's message text
  std::function<void(const QString& text, const QString& detail)> restartStatus;
  std::function<void(bool shown)> depotPasswordWarning;
  // The programs that wait for their database, and the longer text of it; empty texts: none waits.
  std::function<void(const QString& text, const QString& detail)> databaseWaits;
  std::function<void()> readFileSettings;  // [FILE] of systemParam.ini into the settings, again
  std::function<void(int delayMs)> tickIn;   // call tick() again after the delay
};

class ServerSupervision {
 public:
  ServerSupervision(const ServerSettings& settings, SupervisionView view);

  // The three programs, none started.
  void init();
  void setRestartPolicy(RestartBackoff::Policy policy);
  // Starts the hub; the rest follows its report.
  void start();
  // Stops every child.
  void stop();
  // Ends every child while the window goes: stops them when they run, else only what is left.
  void shutDown(bool running);
  // A window message of a child (1124..1126) or 1224; false when it is none of them.
  bool dispatch(vcl::TMessage& message);
  // The watchdog: children that exited are restarted when their delay is over.
  void tick();
  void updateRestartStatus();

  static int StartProcess(const std::string& commandLine, qarv::win32::HANDLE& process);
  static int KillProcess(int processId);

  int state = 0;  // 0 never started, 1 running, 2 stopped
  std::vector<taskProcessInfo> table;

 private:
  void OnHubStartResult(vcl::TMessage& message);
  void OnCpegateStartResult(vcl::TMessage& message);
  void OnFiledepotStartResult(vcl::TMessage& message);
  void OnFileServerSettingsChanged();
  // A report of a child that waits for its database (true), or the end of such a wait.
  bool waitingReport(int index, const vcl::TMessage& message);
  void killEntry(int index);
  // After a child's failure report killed every child: the window shows the server stopped.
  void endRunAfterFailure();
  void stopChildren();
  void restartDue(int index);
  void startEntry(int index, int report);
  void showDepotPasswordWarning();

  const ServerSettings& settings_;
  const SupervisionView view_;
  bool depotFactoryPassword_ = false;  // as [FILE] held it when the depot last reported its start
};
