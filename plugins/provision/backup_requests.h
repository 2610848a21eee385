#pragma once
// Configuration-backup tasks at the provisioning module: add, change, delete and list tasks, add,
// list and remove their devices. Results as the module gives them (AddBackupDeviceTask: 1 added,
// -1 the name is in use, 0 failed), 0 for any local failure; lists 1 when read to their end and
// appended to the caller's vector, which is not emptied first.
#include <string>
#include <vector>

#include "plugins/host/device_records.h"
#include "plugins/provision/records.h"
#include "plugins/common/changed_meanwhile.h"

namespace qarv::provision {

// The module's id goes to task.id (0 for a refused add).
int addBackupDeviceTaskRequest(const std::string& hubHost, int hubPort, const std::string& login,
                               BackupDeviceTaskData& task);
// `condition`: NAME='<name>' AND TYPE=<n> (BackupQueryCondition) or TYPE=<n>, at most 199 bytes.
int queryBackupDeviceTaskRequest(const std::string& hubHost, int hubPort, const std::string& condition,
                                 std::vector<BackupDeviceTaskData>& tasks);
int queryAllBackupDeviceTaskRequest(const std::string& hubHost, int hubPort, std::vector<BackupDeviceTaskData>& tasks);
int deleteBackupDeviceTaskRequest(const std::string& hubHost, int hubPort, const std::string& login, int taskId);
// 50 devices a packet; operCode 0 from the add form, 1 from the modify form. An empty list is 0 at once.
int addBackupTaskDevicesRequest(const std::string& hubHost, int hubPort, const std::string& login, int operCode,
                                int taskId, const std::vector<DeviceData>& devices);
// ModifyBackupDeviceTask with the change counter the task was read with: kChangedMeanwhile, who and
// when in `who`, when another operator changed the task since (nothing is stored).
int modifyBackupDeviceTaskRequest(const std::string& hubHost, int hubPort, const std::string& login,
                                  BackupDeviceTaskData& task, qarv::plugin::ChangedMeanwhile* who = nullptr);
int queryBackupTaskDevicesRequest(const std::string& hubHost, int hubPort, int taskId,
                                  std::vector<BackupTaskDeviceData>& devices);
int deleteBackupTaskDevicesRequest(const std::string& hubHost, int hubPort, const std::string& login, int taskId);
// The folders of the tasks whose files the module pushes to this session's operator (its receiver).
int queryBackupReceiverFoldersRequest(const std::string& hubHost, int hubPort, std::vector<std::string>& folders);

}  // namespace qarv::provision
