#pragma once
// The task-status polls: once a second each goes through every deploy task (backup task) and
// writes the status and result that the provisioning module derives from the task's devices.
#include <functional>
#include <memory>

#include "platform/datavault/datavault.h"
#include "server/hub/pollthread.h"

// Whether a pass should go on with its next task.
using PassGoOn = std::function<bool()>;

// One pass over t_deploy_task at `passTime`: returns the number of tasks written, -1 when the
// tasks could not be read.
int deployTaskPass(DbConnection* conn, long long passTime, const PassGoOn& goOn);
// One pass over t_backup_task; the same results.
int backupTaskPass(DbConnection* conn, const PassGoOn& goOn);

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
