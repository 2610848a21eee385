#include "plugins/provision/backup_requests.h"

#include "plugins/provision/provision_messages.h"

namespace qarv::provision {

using namespace provision_gui;

namespace {

const auto kAddBackupDeviceTask = message(4, 1, "AddBackupDeviceTask", 512, 100);
const auto kQueryBackupDeviceTask = message(4, 2, "QueryBackupDeviceTask", 512, 4096, kListWaitMs);
const auto kQueryAllBackupDeviceTask = message(4, 3, "QueryAllBackupDeviceTask", 100, 4096, kListWaitMs);
const auto kDeleteBackupDeviceTask = message(4, 4, "DeleteBackupDeviceTask", 100, 100);
const auto kAddBackupTaskDevices = message(4, 6, "AddBackupTaskDevices", 4096, 100, kDeviceListWaitMs);
const auto kModifyBackupDeviceTask = message(4, 7, "ModifyBackupDeviceTask", 512, 100);
const auto kQueryBackupTaskDevices = message(4, 8, "QueryBackupTaskDevices", 100, 4096, kListWaitMs);
const auto kDeleteBackupTaskDevices = message(4, 9, "DeleteBackupTaskDevices", 100, 100);
const auto kQueryBackupReceiverFolders = message(4, 10, "QueryBackupReceiverFolders", 100, 4096, kListWaitMs);

// Capacities of the list's texts as read (terminating zero included).
constexpr int kNameCapacity = kBackupNameBytes + 1;
constexpr int kCreatorCapacity = kBackupCreatorBytes + 1;

// Fields name .. description, as the add and the change carry them.
bool addTaskFields(RequestBody& b, const BackupDeviceTaskData& t) {
  return b.addText("name", t.name, kBackupNameBytes) && b.addInt("type", t.type) &&
         b.addInt("createtime", t.createTime) && b.addInt("dispatchway", t.dispatchWay) &&
         b.addInt("dispatchtime", t.dispatchTime) && b.addText("creator", t.creator, kBackupCreatorBytes) &&
         b.addInt("status", t.status) && b.addText("backupdir", t.backupDir, kTextBytes) &&
         b.addInt("starttime", t.startTime) && b.addInt("endtime", t.endTime) &&
         b.addText("description", t.description, kTextBytes);
}

// Result and the task's id; the id is taken only when both came.
qarv::plugin::SingleReplyFn idReply(BackupDeviceTaskData& task) {
  return [&task](ReplyFields& r, int& result) {
    int id = 0;
    if (!r.readInt("retcode", result) || !r.readInt("id", id)) return false;
    task.id = id;
    return true;
  };
}

int listTasks(const qarv::plugin::HubMessage& m, const std::string& hubHost, int hubPort,
              const qarv::plugin::BodyFn& body, std::vector<BackupDeviceTaskData>& tasks) {
  HubRequest req(hubHost, hubPort, m);
  ListOptions options;
  options.label = "Parse Device Type";
  return req.list(body,
                  [&](ReplyFields& r) {
                    BackupDeviceTaskData t;
                    if (!r.readInt("id", t.id) || !r.readString("name", t.name, kNameCapacity) ||
                        !r.readInt("type", t.type) || !r.readInt("createtime", t.createTime) ||
                        !r.readInt("dispatchway", t.dispatchWay) || !r.readInt("dispatchtime", t.dispatchTime) ||
                        !r.readString("creator", t.creator, kCreatorCapacity) || !r.readInt("status", t.status) ||
                        !r.readString("backupdir", t.backupDir, kReplyTextCapacity) ||
                        !r.readInt("starttime", t.startTime) || !r.readInt("endtime", t.endTime) ||
                        !r.readString("description", t.description, kReplyTextCapacity) ||
                        !r.readInt("result", t.result) || !r.readInt("ModifySeq", t.modifySeq) ||
                        !r.readString("receivers", t.receivers, kReplyTextCapacity))
                      return false;
                    tasks.push_back(std::move(t));
                    return true;
                  },
                  options);
}

int loginAndTask(const qarv::plugin::HubMessage& m, const std::string& hubHost, int hubPort, const std::string& login,
                 int taskId) {
  HubRequest req(hubHost, hubPort, m);
  return req.exchange(
      [&](RequestBody& b) { return b.addText("Login operator", login, kLoginBytes) && b.addInt("id", taskId); },
      readResult);
}

}  // namespace

int addBackupDeviceTaskRequest(const std::string& hubHost, int hubPort, const std::string& login,
                               BackupDeviceTaskData& task) {
  HubRequest req(hubHost, hubPort, kAddBackupDeviceTask);
  return req.exchange(
      [&](RequestBody& b) { return b.addText("Login operator", login, kLoginBytes) && addTaskFields(b, task); },
      idReply(task));
}

int queryBackupDeviceTaskRequest(const std::string& hubHost, int hubPort, const std::string& condition,
                                 std::vector<BackupDeviceTaskData>& tasks) {
  return listTasks(
      kQueryBackupDeviceTask, hubHost, hubPort,
      [&](RequestBody& b) { return b.addText("Content", condition, kConditionBytes); }, tasks);
}

int queryAllBackupDeviceTaskRequest(const std::string& hubHost, int hubPort, std::vector<BackupDeviceTaskData>& tasks) {
  return listTasks(kQueryAllBackupDeviceTask, hubHost, hubPort, nullptr, tasks);
}

int deleteBackupDeviceTaskRequest(const std::string& hubHost, int hubPort, const std::string& login, int taskId) {
  return loginAndTask(kDeleteBackupDeviceTask, hubHost, hubPort, login, taskId);
}

int addBackupTaskDevicesRequest(const std::string& hubHost, int hubPort, const std::string& login, int operCode,
                                int taskId, const std::vector<DeviceData>& devices) {
  return addDeviceIdsRequest(kAddBackupTaskDevices, hubHost, hubPort, login, "operCode", operCode, taskId, devices);
}

int modifyBackupDeviceTaskRequest(const std::string& hubHost, int hubPort, const std::string& login,
                                  BackupDeviceTaskData& task, qarv::plugin::ChangedMeanwhile* who) {
  HubRequest req(hubHost, hubPort, kModifyBackupDeviceTask);
  return req.exchange(
      [&](RequestBody& b) {
        return b.addText("Login operator", login, kLoginBytes) && b.addInt("taskid", task.id) &&
               addTaskFields(b, task) && qarv::plugin::AddChangeSeq(b, task.modifySeq);
      },
      [&](ReplyFields& r, int& result) {
        if (!qarv::plugin::ReadSaveResult(r, result, who)) return false;
        int id = 0;
        if (result == qarv::plugin::kChangedMeanwhile) return true;
        if (!r.readInt("id", id)) return false;
        task.id = id;
        return true;
      });
}

int queryBackupTaskDevicesRequest(const std::string& hubHost, int hubPort, int taskId,
                                  std::vector<BackupTaskDeviceData>& devices) {
  return taskDevicesRequest(kQueryBackupTaskDevices, hubHost, hubPort, taskId, "Parse Device Type", devices);
}

int deleteBackupTaskDevicesRequest(const std::string& hubHost, int hubPort, const std::string& login, int taskId) {
  return loginAndTask(kDeleteBackupTaskDevices, hubHost, hubPort, login, taskId);
}

int queryBackupReceiverFoldersRequest(const std::string& hubHost, int hubPort, std::vector<std::string>& folders) {
  HubRequest req(hubHost, hubPort, kQueryBackupReceiverFolders);
  ListOptions options;
  options.label = "Parse Backup Folder";
  return req.list(nullptr,
                  [&](ReplyFields& r) {
                    std::string folder;
                    if (!r.readString("backupdir", folder, kReplyTextCapacity)) return false;
                    folders.push_back(std::move(folder));
                    return true;
                  },
                  options);
}

}  // namespace qarv::provision
