#include "server/hub/taskpolls.h"

#include <chrono>
#include <ctime>
#include <vector>

#include "platform/toolbelt/steadyclock.h"
#include "server/modules/provision/deploy_task_store.h"
#include "server/modules/provision/resend_counts.h"
#include "server/modules/provision/backup_pusher.h"
#include "server/modules/provision/backup_task_store.h"

bool DueWakes::take(int taskId, int status, int dispatchWay, long long dispatchMinutes, long long createTime,
                    long long passTime) {
  if (dispatchWay != 1 || !isTaskServable(status, dispatchWay, dispatchMinutes, createTime, passTime)) return false;
  return woken_.insert({taskId, createTime + dispatchMinutes * 60}).second;
}

int deployTaskPass(DbConnection* conn, long long passTime, const PassGoOn& goOn, DueWakes* wakes) {
  // A task whose creation failed half-way (its last request never came, or found no database) goes.
  TDeployTask::removeUnfinished(conn);
  // The endpoint's send counts of work deleted since (it is never answered) go with it.
  provision::forgetSendCountsOfGoneWork(conn);
  std::vector<TDeployTask> tasks;
  if (wakes) wakes->worker().settle(conn);
  if (TDeployTask::queryAllTask(conn, tasks) != 1) return -1;
  int written = 0;
  for (const TDeployTask& task : tasks) {
    if (!goOn()) break;
    if (wakes && wakes->take(task.ID, task.STATUS, task.DISPATCHWAY, task.DISPATCHTIME, task.CREATETIME, passTime))
      wakes->worker().wake(conn, task.ID, provision::WakeKind::Deploy);
    TDeployTask work = task;
    int status = -1, result = -1;
    // The module keeps a suspended task's stored status.
    if (work.queryDeviceDeployStatus(conn, status, result) != 1) continue;
    work.STATUS = status;
    work.RESULT = result;
    if (status == kTaskFinished) work.ENDTIME = static_cast<int>(passTime);
    // Only what the devices decide is written, and not over an operator's step made meanwhile.
    if ((work.STATUS != task.STATUS || work.RESULT != task.RESULT) && work.storeDerivedState(conn, task.STATUS) == 1)
      ++written;
  }
  return written;
}

int backupTaskPass(DbConnection* conn, const PassGoOn& goOn, long long passTime, DueWakes* wakes) {
  TBackupDeviceTask::removeUnfinished(conn);
  std::vector<TBackupDeviceTask> tasks;
  if (wakes) wakes->worker().settle(conn);
  if (TBackupDeviceTask::queryAllBackupDeviceTask(conn, tasks) != 1) return -1;
  int written = 0;
  for (const TBackupDeviceTask& task : tasks) {
    if (!goOn()) break;
    if (wakes && wakes->take(task.ID, task.STATUS, task.DISPATCHWAY, task.DISPATCHTIME, task.CREATETIME, passTime))
      wakes->worker().wake(conn, task.ID, provision::WakeKind::Backup);
    TBackupDeviceTask work = task;
    int status = -1, outcome = -1;
    if (work.queryDeviceBackupStatus(conn, status, outcome) != 1) continue;
    work.STATUS = status;
    switch (outcome) {
      case kBackupAllFailed:
        // A timed task goes back to waiting (a suspended one stays suspended); like every other
        // change it is written once, when it differs from the row.
        if (work.DISPATCHWAY == 1 && status == kTaskFinished) work.STATUS = kTaskWaiting;
        work.RESULT = 0;
        break;
      case kBackupPartly:
        work.RESULT = 1;
        break;
      case kBackupAllDone:
        work.RESULT = 2;
        break;
      case kBackupUnwritten:
        work.RESULT = 3;
        break;
      default:  // nothing decided yet: RESULT stays
        break;
    }
    if ((work.STATUS != task.STATUS || work.RESULT != task.RESULT) && work.storeDerivedState(conn, task.STATUS) == 1)
      ++written;
  }
  return written;
}

void TaskStatusPoll::start(DbPool* pool) {
  if (thread_.running()) return;
  pool_ = pool;
  thread_.start([this](PollThread& self) { loop(self); });
}

void TaskStatusPoll::loop(PollThread& self) {
  using namespace std::chrono;
  // Passes follow the steady clock: a step of the wall clock back would hold them for as long.
  const long long t0 = toolbelt::steadyMs() / 1000;
  long long last = 0;
  const PassGoOn goOn = [&self] { return self.running(); };
  while (self.running()) {
    const long long elapsed = toolbelt::steadyMs() / 1000 - t0;
    if (elapsed > last && (interval_ <= 1 || elapsed % interval_ == 0)) {
      if (DbConnection* conn = db_get_connection(pool_)) {
        pass_(conn, static_cast<long long>(std::time(nullptr)), goOn);
        db_free_connection(pool_, conn);
      }
      last = elapsed;
    }
    self.sleepFor(milliseconds(100));
  }
}

namespace {

std::unique_ptr<TaskStatusPoll> gDeployPoll;
std::unique_ptr<TaskStatusPoll> gBackupPoll;

void stopPoll(std::unique_ptr<TaskStatusPoll>& poll) {
  if (poll) poll->stop();
  poll.reset();
}

}  // namespace

TaskStatusPoll* GDevDeployTaskPoll::getInstance() {
  if (!gDeployPoll)
    gDeployPoll = std::make_unique<TaskStatusPoll>(
        [wakes = std::make_shared<DueWakes>()](DbConnection* conn, long long passTime, const PassGoOn& goOn) {
          deployTaskPass(conn, passTime, goOn, wakes.get());
        },
        1);
  return gDeployPoll.get();
}
TaskStatusPoll* GDevDeployTaskPoll::instance() { return gDeployPoll.get(); }
void GDevDeployTaskPoll::stopInstance() { stopPoll(gDeployPoll); }

TaskStatusPoll* GDevBackupConfigTaskPoll::getInstance() {
  if (!gBackupPoll)
    gBackupPoll = std::make_unique<TaskStatusPoll>(
        [wakes = std::make_shared<DueWakes>(), pusher = std::make_shared<provision::BackupPusher>()](
            DbConnection* conn, long long passTime, const PassGoOn& goOn) {
          backupTaskPass(conn, goOn, passTime, wakes.get());
          // Uploaded backup files go to their operators' clients on the pusher's own workers.
          if (goOn()) pusher->offer(conn);
        },
        1);
  return gBackupPoll.get();
}
TaskStatusPoll* GDevBackupConfigTaskPoll::instance() { return gBackupPoll.get(); }
void GDevBackupConfigTaskPoll::stopInstance() { stopPoll(gBackupPoll); }
