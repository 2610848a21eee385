#pragma once
// Deploy tasks at the provisioning module: the task list, changes, deletion, the devices of a task,
// configuration deploy tasks and software deploy tasks. Each call opens its own connection to the
// hub, returns the module's result (1 success, 0 failure, -1 a name in use or a step refused) or 0
// for any local failure, lists 1 when read to their end.
//
// Easy to get wrong: these run on worker threads, so they never touch the task cache; the form
// applies what they bring on the GUI thread.
#include <string>
#include <vector>

#include "plugins/common/changed_meanwhile.h"
#include "plugins/host/device_records.h"
#include "plugins/provision/records.h"

namespace qarv::provision {

// TaskList: every task, appended to `tasks` in the module's order.
int queryTaskListRequest(const std::string& hubHost, int hubPort, std::vector<TaskData>& tasks);
// ModifyTask: opercode 0 execute, 1 hang up, 2 resume, 3 modify. The module keeps the task's status
// and result and refuses (-1) a hang-up or resume that the status it holds does not allow. A modify
// carries the change counter the task was read with: kChangedMeanwhile, who and when in `who`, when
// another operator changed the task since (nothing is stored).
int modifyTaskRequest(const std::string& hubHost, int hubPort, const std::string& login, const TaskData& task,
                      int opercode, qarv::plugin::ChangedMeanwhile* who = nullptr);
// ModifyTask, then (unless it failed) the task as the module holds it afterwards, read with
// TaskList into `stored`; `stored.id` stays 0 when the task could not be read.
int modifyTaskReadBackRequest(const std::string& hubHost, int hubPort, const std::string& login, const TaskData& task,
                              int opercode, TaskData& stored, qarv::plugin::ChangedMeanwhile* who = nullptr);
// DeleteTask, 300 ids a packet; an empty list is 0 at once.
int deleteTaskRequest(const std::string& hubHost, int hubPort, const std::string& login, const std::vector<int>& ids);
// AddTaskDevices, 50 devices a packet (opercode 0 from the modify form, 1 for a new software task). From
// the modify form the devices are the rest of the task's change: they carry `modifySeq`, the counter
// the step before returned, and it takes the one after; kChangedMeanwhile, who and when in `who`.
int addTaskDevicesRequest(const std::string& hubHost, int hubPort, const std::string& login, int taskId,
                          const std::vector<DeviceData>& devices, int opercode, int* modifySeq = nullptr,
                          qarv::plugin::ChangedMeanwhile* who = nullptr);
// QueryDeployTaskDevices: appended to `devices`, which is not emptied first.
int queryDeployTaskDevicesRequest(const std::string& hubHost, int hubPort, int taskId,
                                  std::vector<DeployTaskDeviceData>& devices);
// DeleteDeployTaskDevices, with `modifySeq` as AddTaskDevices.
int deleteDeployTaskDevicesRequest(const std::string& hubHost, int hubPort, const std::string& login, int taskId,
                                   int* modifySeq = nullptr, qarv::plugin::ChangedMeanwhile* who = nullptr);
// AddConfigTask: every device id in the one packet; too many ids fail before connecting. The module
// refuses a template that no longer exists by its id and name with kTemplateGone, storing nothing.
inline constexpr int kTemplateGone = -2;
int addConfigTaskRequest(const std::string& hubHost, int hubPort, const std::string& login, const DeployTemp& task);

// AddDeploySoftTask: the module's id goes to task.id (a refused task gets back the id it sent).
int addDeploySoftTaskRequest(const std::string& hubHost, int hubPort, const std::string& login, TaskData& task,
                             const std::string& softwareName);
// AddDeployTaskSoftware / ModifyDeployTaskSoftware: link an image to a task, or replace it.
int addDeployTaskSoftwareRequest(const std::string& hubHost, int hubPort, const std::string& login, int taskId,
                                 int softwareId);
int modifyDeployTaskSoftwareRequest(const std::string& hubHost, int hubPort, const std::string& login, int taskId,
                                    int softwareId);
// GetTaskSoftware: 1 and the image of the task (all but size), or 0 with the record unchanged.
int queryTaskSoftwareRequest(const std::string& hubHost, int hubPort, int taskId, SoftwareData& software);

}  // namespace qarv::provision
