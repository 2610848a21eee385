#pragma once
// What the deploy and backup task messages do alike with a task's devices.

#include <string>
#include <vector>

#include "server/modules/provision/deploy_task_store.h"
#include "server/modules/provision/request.h"
#include "server/modules/provision/task_device_rows.h"
#include "server/modules/provision/wake_devices.h"

namespace provision {

// Answers a "taskid" request with the task's rows (taskid, deviceid, finishstatus, faultcode, and
// faultstring, NULL when empty), five a packet; an empty list is answered "0 of 0" and `emptyNote`
// logged.
void replyTaskDevices(const Request& req, const char* command, TaskDeviceTable rows, const char* emptyNote);

// Removes the device rows of the request's task ("Login operator", "id"); a failure is logged as
// `failDesc` with the task's name, which `nameOf` reads.
void deleteTaskDevices(const Request& req, const char* command, TaskDeviceTable rows,
                       std::string (*nameOf)(DbConnection* conn, int taskId), int failDesc);

// Wakes the devices of a task that may be served now; a suspended or not yet due task is left to
// the devices' own sessions. `Task` is a task record as stored (ID 0: no such task).
template <class Task>
void wakeIfServable(DbConnection* conn, const Task& task, const std::vector<int>& ids, WakeKind kind) {
  if (task.ID == 0 || !isTaskServable(task.STATUS, task.DISPATCHWAY, task.DISPATCHTIME, task.CREATETIME, now())) return;
  wakeTaskDevices(conn, task.ID, ids, kind);
}

}  // namespace provision
