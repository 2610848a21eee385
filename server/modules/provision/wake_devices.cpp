/*
 * Sends connection requests to the devices of a task and marks the rows of those that did not
 * accept or have no URL. wakeTaskDevices does it in one blocking call with short-lived helper
 * threads, while WakeWorker queues jobs for threads that stay. In both, the helper threads only do
 * HTTP: rows are read and written on the calling thread, so a connection is never shared with a
 * helper. On a WakeWorker a job passes from wake() through queue_ to run(), then through ended_ to
 * settle(), which must be called for refusals to reach the database. The containers and held_ are
 * guarded by mu_.
 */
#include "server/modules/provision/wake_devices.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>

#include "platform/http/http_client.h"
#include "server/modules/provision/request.h"
#include "server/modules/provision/task_device_rows.h"
#include "server/modules/inventory/device.h"
#include "server/modules/inventory/wake.h"

namespace provision {
namespace {

// The starter lives in a function-local static, built on first use, and is handed out by reference
// so that setWakeThreadStarter can replace it. No lock guards it: replace it only while no wake is
// starting threads.
WakeThreadStarter& threadStarter() {
  static WakeThreadStarter starter = [](std::function<void()> body) { return std::thread(std::move(body)); };
  return starter;
}

TaskDeviceTable deviceRowsOf(WakeKind kind) { return kind == WakeKind::Deploy ? kDeployDeviceRows : kBackupDeviceRows; }

// The device did not accept its connection request: it waits for its next Inform.
void noteRefusedWake(DbConnection* conn, WakeKind kind, int taskId, int deviceId, const char* why) {
  inventory::noteFailedWake(conn, deviceId, why);
  markDeviceRowWakeFailed(conn, deviceRowsOf(kind), taskId, deviceId);
}

// The devices of the task whose rows are still pending or waiting; false when the rows cannot be read.
bool devicesToWake(DbConnection* conn, int taskId, WakeKind kind, std::vector<int>& ids) {
  std::vector<DeployTaskDeviceData> rows;
  if (queryDeviceRows(conn, deviceRowsOf(kind), taskId, rows) != 1) return false;
  // A device not woken before is tried again.
  for (const DeployTaskDeviceData& d : rows)
    if (d.finishStatus == kDevicePending || d.stateForClients() == kDeviceAwaitingInform) ids.push_back(d.deviceId);
  return true;
}

// Polled by the HTTP client during a request: 1 lets it go on, 0 gives it up. `stopping` must
// point to the std::atomic<bool> itself, since the cast cannot check it.
int stillWanted(void* stopping) { return static_cast<const std::atomic<bool>*>(stopping)->load() ? 0 : 1; }

}  // namespace

void setWakeThreadStarter(WakeThreadStarter starter) {
  threadStarter() = starter ? std::move(starter)
                            : [](std::function<void()> body) { return std::thread(std::move(body)); };
}

// A target without a URL is filled in but still yields 0, so callers must go by the result and not
// by the fields.
int queryWakeTarget(DbConnection* conn, int deviceId, WakeTarget& target) {
  ConnectionData data;
  if (TDevice::queryDeviceRequestURLForID(conn, deviceId, data) == 0) return 0;
  target.url = data.connectionRequestURL;
  target.user = data.userName;
  target.password = data.password;
  return target.url.empty() ? 0 : 1;
}

void wakeTaskDevices(DbConnection* conn, int taskId, const std::vector<int>& deviceIds, WakeKind kind) {
  struct Job {
    int deviceId;
    WakeTarget target;
    std::atomic<int> accepted{0};
    char why[160] = {};
  };
  // Sized once and never grown, because the atomic in Job makes it neither copyable nor movable.
  // Only the first `count` slots get used: for ids 5, 6, 7 where 6 has no URL, slot 0 holds 5 and
  // slot 1 is reused for 7.
  std::vector<Job> jobs(deviceIds.size());
  std::vector<int> notWoken;  // no connection-request URL: they wait for their next Inform
  size_t count = 0;
  for (int id : deviceIds) {
    Job& job = jobs[count];
    if (queryWakeTarget(conn, id, job.target) != 1) {
      notWoken.push_back(id);
      continue;
    }
    job.deviceId = id;
    ++count;
  }
  // Marked before the requests go out, so these rows need not wait for slow devices.
  for (int id : notWoken) markDeviceRowWakeFailed(conn, deviceRowsOf(kind), taskId, id);
  if (count == 0) return;

  // fetch_add gives each index to exactly one thread, so a job's plain `why` buffer needs no lock.
  // A thread ends when the index it draws reaches `count`.
  std::atomic<size_t> next{0};
  auto worker = [&] {
    for (size_t i; (i = next.fetch_add(1)) < count;) {
      const WakeTarget& t = jobs[i].target;
      jobs[i].accepted =
          http_empty_get_why(t.url.c_str(), t.user.c_str(), t.password.c_str(), jobs[i].why, sizeof jobs[i].why);
    }
  };
  const size_t threads = std::min<size_t>(count, kWakeParallel);
  std::vector<std::thread> pool;
  // Starts at 1 because the calling thread works too: 3 jobs need 2 helpers, 20 jobs get 7.
  for (size_t i = 1; i < threads; ++i) {
    // Without another thread (the process is at its limit) the requests take turns on this one.
    try {
      pool.push_back(threadStarter()(worker));
    } catch (const std::system_error& e) {
      logFor("wakeTaskDevices").note("cannot start a thread for connection requests (%s); %zu at once.", e.what(),
                                     pool.size() + 1);
      break;
    }
  }
  worker();
  // The workers refer to locals of this function, and the results below are read without a lock,
  // so every helper must have ended first.
  for (std::thread& t : pool) t.join();

  for (size_t i = 0; i < count; ++i)
    if (jobs[i].accepted == 0) noteRefusedWake(conn, kind, taskId, jobs[i].deviceId, jobs[i].why);
}

// At least one thread must be allowed, or queued jobs would never be taken.
WakeWorker::WakeWorker(int parallel) : parallel_(std::max(parallel, 1)) {}

int WakeWorker::wake(DbConnection* conn, int taskId, WakeKind kind) {
  std::vector<int> ids;
  if (!conn || !devicesToWake(conn, taskId, kind, ids)) return 0;
  std::vector<Job> jobs;
  for (int id : ids) {
    {
      // Locked only for the lookup, so that the database calls of this loop do not hold up the
      // running threads.
      std::lock_guard<std::mutex> g(mu_);
      if (held_.count({static_cast<int>(kind), taskId, id})) continue;
    }
    Job job;
    job.kind = kind;
    job.taskId = taskId;
    job.deviceId = id;
    if (queryWakeTarget(conn, id, job.target) != 1) {
      markDeviceRowWakeFailed(conn, deviceRowsOf(kind), taskId, id);
      continue;
    }
    jobs.push_back(std::move(job));
  }
  std::lock_guard<std::mutex> g(mu_);
  // A stopped worker takes no more jobs, though devices without a URL have been marked by then.
  if (stopping_) return 0;
  for (Job& job : jobs) {
    // The key stays in held_ until the request has ended, which keeps a later wake from queuing
    // the same device twice for this task.
    held_.insert({static_cast<int>(job.kind), job.taskId, job.deviceId});
    queue_.push_back(std::move(job));
  }
  // Threads as the queue needs them, up to the bound; they stay for later wakes.
  while (threads_.size() < static_cast<size_t>(parallel_) && threads_.size() < held_.size()) {
    try {
      // The new thread first waits in run() for mu_, which is held here until the function
      // returns. With 3 keys held and one thread present, two more are started; with 100 held, the
      // count stops at parallel_.
      threads_.push_back(threadStarter()([this] { run(); }));
    } catch (const std::system_error& e) {
      logFor("WakeWorker").note("cannot start a thread for connection requests (%s); %zu at once.", e.what(),
                                threads_.size());
      // Threads already running work off the queue, and the next wake that gets this far tries
      // again to start the others.
      break;
    }
  }
  cv_.notify_all();
  // The jobs were moved from, but the vector kept its length, so this is still the number queued.
  return static_cast<int>(jobs.size());
}

// The finished jobs are swapped out under the lock and written without it, so threads can deliver
// more meanwhile. Accepted requests count as well: 5 ended with 2 refused marks two rows and
// returns 5.
int WakeWorker::settle(DbConnection* conn) {
  std::vector<Job> ended;
  {
    std::lock_guard<std::mutex> g(mu_);
    ended.swap(ended_);
  }
  for (const Job& job : ended)
    if (!job.accepted) noteRefusedWake(conn, job.kind, job.taskId, job.deviceId, job.why.c_str());
  return static_cast<int>(ended.size());
}

size_t WakeWorker::inFlight() {
  std::lock_guard<std::mutex> g(mu_);
  return held_.size();
}

// The threads are joined without mu_, since run() must take it again after a request and would
// otherwise never end. A second call finds no threads left to join. Results already in ended_ are
// kept, so settle() can still write them.
void WakeWorker::stop() {
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> g(mu_);
    stopping_ = true;
    queue_.clear();
    threads.swap(threads_);
  }
  cv_.notify_all();
  for (std::thread& t : threads) t.join();
  std::lock_guard<std::mutex> g(mu_);
  // Running jobs removed their own keys; what is left belongs to the dropped queue.
  held_.clear();
}

void WakeWorker::run() {
  std::unique_lock<std::mutex> g(mu_);
  for (;;) {
    cv_.wait(g, [this] { return stopping_ || !queue_.empty(); });
    if (stopping_) return;
    Job job = std::move(queue_.front());
    queue_.pop_front();
    // The lock is released for the whole request, so that other threads, wake() and settle() can
    // go on while a device is slow to answer.
    g.unlock();
    char why[160] = {};
    job.accepted = http_empty_get_while(job.target.url.c_str(), job.target.user.c_str(), job.target.password.c_str(),
                                        stillWanted, &stopping_, why, sizeof why) != 0;
    job.why = why;
    g.lock();
    // Erased before the job is moved on, under the same lock, so inFlight() no longer counts a
    // request that merely awaits settle().
    held_.erase({static_cast<int>(job.kind), job.taskId, job.deviceId});
    // A request given up because of the stop tells nothing of the device.
    if (!stopping_) ended_.push_back(std::move(job));
  }
}

}  // namespace provision
