#pragma once
// The keep-alive session with the hub: a thread that sends KeepAlive every interval, logs in
// again in the background when the session is gone, and closes the client when the exchange
// breaks after a cycle the hub answered. A hub whose database is away answers, marked so: the client
// stays, says so once in the status bar and goes on when the database is back; the hub itself gone
// meanwhile is said as at any other time. The thread's requests
// show no boxes of their own: nobody asked for them.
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
  // An administrator ended the session, or removed the operator's account (`accountRemoved`).
  std::function<void(bool accountRemoved)> sessionEnded;
  std::function<void()> connectionLost;  // the hub went away after a good cycle
  // Back after the hub could not be reached or the session was gone (with or without a new login):
  // pushes of that time never came, so what the lists show is read anew.
  std::function<void()> reloadLists;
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

  // KeepAlive's answers for a session that an administrator ended, and for one whose operator's
  // account was removed: no re-login follows.
  static constexpr int kSessionEnded = 7;
  static constexpr int kAccountRemoved = 8;
  // A cycle's result when the hub's reply said that its database failed (no answer of the hub's own).
  static constexpr int kDatabaseAway = -2;

  // What a cycle shows, from the last cycle's result and this one's (the re-login's, when one ran).
  enum class Effect {
    None,
    ConnectionLost,  // the box, then the client closes
    SessionGone,     // panel 0: the connection is lost, logging in again
    DatabaseAway,    // panel 0: the server's database is away
    Cleared,         // panel 0 empty
  };
  static Effect effectOf(int last, int result);
  // Whether the cycle logs in again after KeepAlive gave `result`.
  static bool reloginDue(int last, int result) { return result != 1 && last == 4; }

  // One cycle (on the keep-alive thread).
  void heartbeatStep();
  int lastKeepAliveResult() const { return lastKeepAliveResult_; }

 private:
  GOnlineUserPoll(PluginContext& context, KeepAliveWindow window);
  ~GOnlineUserPoll();
  void heartbeatThreadProc();
  void onConnectionLost();
  void onSessionEnded(bool accountRemoved);
  void handStatus(std::string text);

  PluginContext& context_;
  const KeepAliveWindow window_;
  std::atomic<bool> running_{true};
  int lastKeepAliveResult_ = 1;
  // The thread's own session id: a re-login's result counts at once for its next cycles.
  int operatorId_;
  std::thread thread_;
};
