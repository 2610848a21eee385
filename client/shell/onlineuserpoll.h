#pragma once
// The keep-alive session with the hub: a thread that sends KeepAlive every interval, logs in
// again in the background when the session is gone, and closes the client when the exchange
// breaks after a good cycle.
//
// Easy to get wrong: the thread is stopped cooperatively (flag, bounded request time-outs,
// join), and every change of the window or the context goes through the context's hand-over,
// which drops it once the window is going. The poll knows the window only by KeepAliveWindow.
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "plugins/admin/admin_requests.h"
#include "plugins/host/plugin_context.h"

// What the keep-alive asks of the main window. `timerEnabled` is read on the keep-alive thread; the
// others are handed over and run on the GUI thread.
struct KeepAliveWindow {
  std::function<bool()> timerEnabled;  // the online timer runs: the interval is waited out
  // A background login succeeded: the new session, and the operator's rights when they were read.
  std::function<void(const qarv::admin::LoginSession& session, bool rightsRead, const std::vector<std::string>& ids)>
      loggedInAgain;
  std::function<void(const std::string& text)> status;  // the message panel's text (empty: none)
  std::function<void()> sessionEnded;    // an administrator ended the session
  std::function<void()> connectionLost;  // the hub went away after a good cycle
};

class GOnlineUserPoll {
 public:
  // The first call creates the singleton and starts its thread; later calls return it.
  static GOnlineUserPoll* getInstance(PluginContext& context, KeepAliveWindow window);
  static GOnlineUserPoll* instance();
  // Clears the running flag and waits for the thread; deletes the singleton. Nothing without one.
  static void stop();
  // Clears the running flag only (the confirmed close): no keep-alive or re-login follows.
  static void clearRunning();

  // KeepAlive's answer for a session that an administrator ended: no re-login follows.
  static constexpr int kSessionEnded = 7;

  // One cycle (on the keep-alive thread).
  void heartbeatStep();
  int lastKeepAliveResult() const { return lastKeepAliveResult_; }

 private:
  GOnlineUserPoll(PluginContext& context, KeepAliveWindow window);
  ~GOnlineUserPoll();
  void heartbeatThreadProc();
  void onConnectionLost();
  void onSessionEnded();
  void handStatus(std::string text);

  PluginContext& context_;
  const KeepAliveWindow window_;
  std::atomic<bool> running_{true};
  int lastKeepAliveResult_ = 1;
  // The thread's own session id: a re-login's result counts at once for its next cycles.
  int operatorId_;
  std::thread thread_;
};
