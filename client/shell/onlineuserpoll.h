#pragma once
// The keep-alive session with the hub: a thread that sends KeepAlive every interval, logs in
// again in the background when the session is gone, and closes the client when the exchange
// breaks after a good cycle.
//
// Easy to get wrong: the thread is stopped cooperatively (flag, bounded request time-outs,
// join), and every change of the window or the context goes through the main window's
// hand-over, which drops it once the window is going.
#include <atomic>
#include <string>
#include <thread>

class TMainForm;

class GOnlineUserPoll {
 public:
  // The first call creates the singleton and starts its thread; later calls return it.
  static GOnlineUserPoll* getInstance(TMainForm& form);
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
  explicit GOnlineUserPoll(TMainForm& form);
  ~GOnlineUserPoll();
  void heartbeatThreadProc();
  void onConnectionLost();
  void onSessionEnded();

  TMainForm& form_;
  std::atomic<bool> running_{true};
  int lastKeepAliveResult_ = 1;
  // The thread's own session id: a re-login's result counts at once for its next cycles.
  int operatorId_;
  std::thread thread_;
};
