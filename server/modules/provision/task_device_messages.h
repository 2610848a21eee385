#pragma once
// What the deploy and backup task messages do alike with a task's devices.

#include <string>
#include <vector>

#include "server/modules/common/change_mark.h"
#include "server/modules/provision/deploy_task_store.h"
#include "server/modules/provision/request.h"
#include "server/modules/provision/task_device_rows.h"
#include "server/modules/provision/wake_devices.h"

namespace provision {

// Answers a "taskid" request with the task's rows (taskid, deviceid, finishstatus, faultcode, and
// faultstring, NULL when empty), five a packet; an empty list is answered "0 of 0" and `emptyNote`
// logged.
void replyTaskDevices(const Request& req, const char* command, TaskDeviceTable rows, const char* emptyNote);

// Removes the device rows of the request's task ("Login operator", "id", the optional "ModifySeq"); a
// failure is logged as `failDesc` with the task's name, which `nameOf` reads. With a counter the
// removal is the rest of the task's change: refused when another operator changed the task since, and
// answered with the counter it moved on to.
void deleteTaskDevices(const Request& req, const char* command, TaskDeviceTable rows,
                       std::string (*nameOf)(DbConnection* conn, int taskId), int failDesc);

// 2/8 QueryTasksHoldingDevices: the "device" SEQUENCE of "deviceid"s of one packet (at most
// kHoldingQueryIds) is answered with the deploy and backup tasks that hold one of them (a row still
// pending): "kind" (1 deploy, 2 backup) and "name", at most kHoldingTasksNamed of each kind, then a
// record of kind 0 and no name where a kind had more. The question before a device's deletion.
inline constexpr size_t kHoldingQueryIds = 300;
inline constexpr size_t kHoldingTasksNamed = 20;
void QueryTasksHoldingDevices(const Request& req);

// Stores a change of a task's device rows (`store`, without committing): with the counter the task's
// change returned, as execHeldChange; without one (kNoChangeCheck), committed as it is.
template <class Store>
int changeTaskDevices(DbConnection* conn, const Request& req, TaskDeviceTable rows, int taskId, int seq,
                      qarv::modules::ChangeMark& mark, Store&& store) {
  if (seq == qarv::modules::kNoChangeCheck) {
    if (!store()) return 0;
    if (db_commit(conn) == 0) return 1;
    db_rollback(conn);
    return 0;
  }
  return qarv::modules::execHeldChange(conn, {rows.taskTable, taskId, seq, req.actor.loginName, now()}, mark, store);
}

// Wakes the devices of a task that may be served now; a suspended or not yet due task is left to
// the devices' own sessions. `Task` is a task record as stored (ID 0: no such task).
template <class Task>
void wakeIfServable(DbConnection* conn, const Task& task, const std::vector<int>& ids, WakeKind kind) {
  if (task.ID == 0 || !isTaskServable(task.STATUS, task.DISPATCHWAY, task.DISPATCHTIME, task.CREATETIME, now())) return;
  wakeTaskDevices(conn, task.ID, ids, kind);
}

}  // namespace provision
