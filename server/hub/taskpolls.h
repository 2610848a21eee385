#pragma once
// The task-status polls: once a second each goes through every deploy task (backup task) and
// writes the status and result that the provisioning module derives from the task's devices.
#include <functional>
#include <memory>
#include <set>
#include <utility>

#include "platform/datavault/datavault.h"
#include "server/hub/pollthread.h"
#include "server/modules/provision/wake_devices.h"

// Whether a pass should go on with its next task.
using PassGoOn = std::function<bool()>;

// Delayed tasks (DISPATCHWAY 1) whose devices were woken at their due time, CREATETIME + DISPATCHTIME
// minutes: each (task, due time) once in the poll's life. A changed DISPATCHTIME gives a new due time.
// The wakes run on a worker of their own (the poll never waits for CPEs); it stops with this object.
class DueWakes {
 public:
  explicit DueWakes(int parallel = provision::kWakeWorkerParallel) : worker_(parallel) {}
  // Whether the task is due at `passTime` and not yet woken for this due time; marks it woken.
  bool take(int taskId, int status, int dispatchWay, long long dispatchMinutes, long long createTime,
            long long passTime);
  provision::WakeWorker& worker() { return worker_; }

 private:
  std::set<std::pair<int, long long>> woken_;
  provision::WakeWorker worker_;
};

// One pass over t_deploy_task at `passTime`: returns the number of tasks written, -1 when the
// tasks could not be read. With `wakes`, the pending devices of delayed tasks that became due are
// handed to its worker to be woken by connection request, and what its requests found since the last
// pass is written first.
int deployTaskPass(DbConnection* conn, long long passTime, const PassGoOn& goOn, DueWakes* wakes = nullptr);
// One pass over t_backup_task; the same results.
int backupTaskPass(DbConnection* conn, const PassGoOn& goOn, long long passTime = 0, DueWakes* wakes = nullptr);

// A poll of one task kind: get-or-create (creating does not start it), start, stop.
class TaskStatusPoll {
 public:
  // The pass run about once a second with a connection of the pool, and its time in seconds.
  using Pass = std::function<void(DbConnection* conn, long long passTime, const PassGoOn& goOn)>;
  TaskStatusPoll(Pass pass, int intervalSeconds) : pass_(std::move(pass)), interval_(intervalSeconds) {}
  ~TaskStatusPoll() { stop(); }

  void start(DbPool* pool);
  void stop() { thread_.stop(); }
  bool running() const { return thread_.running(); }

 private:
  void loop(PollThread& self);

  Pass pass_;
  int interval_;
  DbPool* pool_ = nullptr;
  PollThread thread_;
};

struct GDevDeployTaskPoll {
  static TaskStatusPoll* getInstance();
  static TaskStatusPoll* instance();
  static void stopInstance();
};

struct GDevBackupConfigTaskPoll {
  static TaskStatusPoll* getInstance();
  static TaskStatusPoll* instance();
  static void stopInstance();
};
