#pragma once
// Waking the devices of a task by TR-069 connection request, so that they fetch their work in a
// session at once rather than at their next periodic inform. Runs after the request's reply went out.
//
// The requests go out several at a time, each bounded by the HTTP client's time-outs. A device whose
// request fails, or that has no connection-request URL, is marked as waiting for its next Inform: its
// row stays pending, so the task is not finished, and it gets its work when it opens a session on its
// own (see pending_work.h).

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/datavault/datavault.h"

namespace provision {

enum class WakeKind { Deploy, Backup };

// Where and how a device is woken.
struct WakeTarget {
  std::string url;
  std::string user;
  std::string password;  // never logged
};

// The device's connection-request URL and credentials from the inventory: 1 found with a URL, 0 otherwise.
int queryWakeTarget(DbConnection* conn, int deviceId, WakeTarget& target);

// Wakes the devices in list order on the handler's connection; returns when every request has ended.
// Devices without a URL are not asked and are marked as waiting. (The task polls use a WakeWorker.)
void wakeTaskDevices(DbConnection* conn, int taskId, const std::vector<int>& deviceIds, WakeKind kind);

// The most connection requests in flight at once for one request handler.
inline constexpr int kWakeParallel = 8;
// The most in flight at once on a WakeWorker: 1,000 CPEs that a wake cannot reach (behind NAT) take
// it 1000 / 64 * 10 s, under three minutes.
inline constexpr int kWakeWorkerParallel = 64;

// The wakes of delayed tasks that became due, on threads of their own: the hub's task poll hands a
// due task over and goes on deriving the states of every task while CPEs keep its requests waiting.
// Each request is bounded by the HTTP client's time-outs, and a stop gives those in flight up within
// about a second. No database connection is held while CPEs are waited for: the requests that failed
// are written by the poll's next settle(), on its connection; those a stop gave up are not written (the
// device did nothing; its row stays pending for its next Inform).
class WakeWorker {
 public:
  explicit WakeWorker(int parallel = kWakeWorkerParallel);
  ~WakeWorker() { stop(); }
  WakeWorker(const WakeWorker&) = delete;
  WakeWorker& operator=(const WakeWorker&) = delete;

  // Queues the wake of the task's devices whose rows are still pending or waiting (none already queued
  // or in a request), read on the caller's connection; devices without a URL are marked waiting at
  // once. The number queued.
  int wake(DbConnection* conn, int taskId, WakeKind kind);
  // Writes what the requests that ended since the last call found: the devices that did not accept
  // wait for their next Inform. The number of requests settled.
  int settle(DbConnection* conn);
  // Requests queued or running.
  size_t inFlight();
  // Ends the threads: requests in flight are given up, queued ones dropped. Safe to call more than once.
  void stop();

 private:
  struct Job {
    WakeKind kind = WakeKind::Deploy;
    int taskId = 0, deviceId = 0;
    WakeTarget target;
    bool accepted = false;
    std::string why;
  };
  void run();

  const int parallel_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Job> queue_;
  std::vector<Job> ended_;
  std::set<std::tuple<int, int, int>> held_;  // (kind, task, device) queued or in a request
  std::vector<std::thread> threads_;
  // Set under mu_; atomic since the requests in flight read it without it.
  std::atomic<bool> stopping_{false};
};

// How a helper thread for connection requests is started; it throws std::system_error when no thread
// can be had. Tests put in one that fails; an empty function restores the plain one.
using WakeThreadStarter = std::function<std::thread(std::function<void()>)>;
void setWakeThreadStarter(WakeThreadStarter starter);

}  // namespace provision
