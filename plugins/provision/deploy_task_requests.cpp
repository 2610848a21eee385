#include "plugins/provision/deploy_task_requests.h"

#include "plugins/provision/provision_messages.h"

namespace qarv::provision {

using namespace provision_gui;

namespace {

const auto kTaskList = message(2, 3, "TaskList", 100, 4096);
const auto kModifyTask = message(2, 4, "ModifyTask", 1024, 100);
// A task's device rows go with it: 300 tasks of 1,000 devices took the module over 4 s.
const auto kDeleteTask = message(2, 5, "DeleteTask", 4096, 100, kDeviceListWaitMs);
const auto kAddTaskDevices = message(2, 2, "AddTaskDevices", 4096, 100, kDeviceListWaitMs);
const auto kQueryDeployTaskDevices = message(2, 6, "QueryDeployTaskDevices", 100, 4096, kListWaitMs);
const auto kDeleteDeployTaskDevices = message(2, 7, "DeleteDeployTaskDevices", 100, 100);
const auto kAddConfigTask = message(3, 1, "AddConfigTask", 4096, 100);
const auto kAddDeploySoftTask = message(6, 1, "AddDeploySoftTask", 1024, 100);
const auto kAddDeployTaskSoftware = message(6, 2, "AddDeployTaskSoftware", 100, 100);
const auto kModifyDeployTaskSoftware = message(6, 3, "ModifyDeployTaskSoftware", 100, 100);
// The image record with the longest texts exceeds 512 bytes.
const auto kGetTaskSoftware = message(5, 7, "GetTaskSoftware", 100, 4096);

bool readTask(ReplyFields& r, TaskData& t) {
  return r.readInt("id", t.id) && r.readString("name", t.name, kReplyTextCapacity) && r.readInt("type", t.type) &&
         r.readInt("createTime", t.createTime) && r.readInt("dispatchWay", t.dispatchWay) &&
         r.readInt("dispatchTime", t.dispatchTime) && r.readString("creator", t.creator, kReplyTextCapacity) &&
         r.readInt("status", t.status) && r.readInt("startTime", t.startTime) && r.readInt("endTime", t.endTime) &&
         r.readString("description", t.description, kReplyTextCapacity) && r.readInt("result", t.result) &&
         r.readInt("ModifySeq", t.modifySeq);
}

int softwareLink(const qarv::plugin::HubMessage& m, const std::string& hubHost, int hubPort, const std::string& login,
                 int taskId, int softwareId) {
  HubRequest req(hubHost, hubPort, m);
  return req.exchange(
      [&](RequestBody& b) {
        return b.addText("Login operator", login, kLoginBytes) && b.addInt("deploy_task_id", taskId) &&
               b.addInt("device_software_id", softwareId);
      },
      readResult);
}

}  // namespace

int queryTaskListRequest(const std::string& hubHost, int hubPort, std::vector<TaskData>& tasks) {
  HubRequest req(hubHost, hubPort, kTaskList);
  ListOptions options;
  options.label = "Parse Task";
  // No pause between packets: the stream holds them, and a pause per packet would make a list of
  // 10,000 tasks (1,000 packets) take seconds.
  return req.list(nullptr,
                  [&](ReplyFields& r) {
                    TaskData t;
                    if (!readTask(r, t)) return false;
                    tasks.push_back(std::move(t));
                    return true;
                  },
                  options);
}

int modifyTaskRequest(const std::string& hubHost, int hubPort, const std::string& login, const TaskData& task,
                      int opercode, qarv::plugin::ChangedMeanwhile* who) {
  HubRequest req(hubHost, hubPort, kModifyTask);
  return req.exchange(
      [&](RequestBody& b) {
        return b.addText("Login operator", login, kLoginBytes) && b.addInt("opercode", opercode) &&
               b.addInt("id", task.id) && b.addInt("dispatchWay", task.dispatchWay) &&
               b.addInt("dispatchTime", task.dispatchTime) && b.addInt("status", task.status) &&
               b.addText("description", task.description, kTextBytes) && b.addInt("result", task.result) &&
               qarv::plugin::AddChangeSeq(b, task.modifySeq);
      },
      [&](ReplyFields& r, int& result) { return qarv::plugin::ReadSaveResult(r, result, who); });
}

int modifyTaskReadBackRequest(const std::string& hubHost, int hubPort, const std::string& login, const TaskData& task,
                              int opercode, TaskData& stored, qarv::plugin::ChangedMeanwhile* who) {
  const int result = modifyTaskRequest(hubHost, hubPort, login, task, opercode, who);
  if (result == 0) return result;
  std::vector<TaskData> tasks;
  queryTaskListRequest(hubHost, hubPort, tasks);
  for (TaskData& t : tasks)
    if (t.id == task.id) stored = std::move(t);
  return result;
}

int deleteTaskRequest(const std::string& hubHost, int hubPort, const std::string& login, const std::vector<int>& ids) {
  return deleteIdsRequest(kDeleteTask, hubHost, hubPort, login, ids);
}

int addTaskDevicesRequest(const std::string& hubHost, int hubPort, const std::string& login, int taskId,
                          const std::vector<DeviceData>& devices, int opercode, int* modifySeq,
                          qarv::plugin::ChangedMeanwhile* who) {
  return addDeviceIdsRequest(kAddTaskDevices, hubHost, hubPort, login, "opercode", opercode, taskId, devices,
                             modifySeq, who);
}

int queryDeployTaskDevicesRequest(const std::string& hubHost, int hubPort, int taskId,
                                  std::vector<DeployTaskDeviceData>& devices) {
  return taskDevicesRequest(kQueryDeployTaskDevices, hubHost, hubPort, taskId, "Parse Task", devices);
}

int deleteDeployTaskDevicesRequest(const std::string& hubHost, int hubPort, const std::string& login, int taskId,
                                   int* modifySeq, qarv::plugin::ChangedMeanwhile* who) {
  HubRequest req(hubHost, hubPort, kDeleteDeployTaskDevices);
  return req.exchange(
      [&](RequestBody& b) {
        return b.addText("Login operator", login, kLoginBytes) && b.addInt("id", taskId) &&
               (!modifySeq || qarv::plugin::AddChangeSeq(b, *modifySeq));
      },
      [&](ReplyFields& r, int& result) { return readCountedResult(r, result, modifySeq, who); });
}

int addConfigTaskRequest(const std::string& hubHost, int hubPort, const std::string& login, const DeployTemp& task) {
  HubRequest req(hubHost, hubPort, kAddConfigTask);
  return req.exchange(
      [&](RequestBody& b) {
        bool ok = b.addText("Login operator", login, kLoginBytes) &&
                  b.addText("template name", task.templateName, kTemplateNameBytes) &&
                  b.addText("Name", task.name, kTemplateNameBytes) && b.addInt("Type", task.type) &&
                  b.addInt("DISPATCHWAY", task.dispatchWay) && b.addInt("DISPATCHTIME", task.dispatchTime) &&
                  b.addText("CREATOR", task.creator, kCreatorBytes) &&
                  b.addText("DESCRIPTION", task.description, kTextBytes) && b.addInt("templateId", task.templateId) &&
                  b.addInt("count", static_cast<int>(task.deviceIds.size()));
        for (std::size_t i = 0; ok && i < task.deviceIds.size(); ++i) ok = b.addInt("id", task.deviceIds[i]);
        return ok;
      },
      readResult);
}

int addDeploySoftTaskRequest(const std::string& hubHost, int hubPort, const std::string& login, TaskData& task,
                             const std::string& softwareName) {
  HubRequest req(hubHost, hubPort, kAddDeploySoftTask);
  return req.exchange(
      [&](RequestBody& b) {
        return b.addText("Login operator", login, kLoginBytes) &&
               b.addText("SoftName", softwareName, kSoftwareNameBytes) && b.addInt("id", task.id) &&
               b.addText("name", task.name, kSoftTaskTextBytes) && b.addInt("type", task.type) &&
               b.addInt("createTime", task.createTime) && b.addInt("dispatchWay", task.dispatchWay) &&
               b.addInt("dispatchTime", task.dispatchTime) &&
               b.addText("creator", task.creator, kSoftTaskTextBytes) && b.addInt("status", task.status) &&
               b.addInt("startTime", task.startTime) && b.addInt("endTime", task.endTime) &&
               b.addText("description", task.description, kTextBytes);
      },
      [&](ReplyFields& r, int& result) {
        int id = 0;
        if (!r.readInt("retcode", result) || !r.readInt("id", id)) return false;
        task.id = id;
        return true;
      });
}

int addDeployTaskSoftwareRequest(const std::string& hubHost, int hubPort, const std::string& login, int taskId,
                                 int softwareId) {
  return softwareLink(kAddDeployTaskSoftware, hubHost, hubPort, login, taskId, softwareId);
}

int modifyDeployTaskSoftwareRequest(const std::string& hubHost, int hubPort, const std::string& login, int taskId,
                                    int softwareId) {
  return softwareLink(kModifyDeployTaskSoftware, hubHost, hubPort, login, taskId, softwareId);
}

int queryTaskSoftwareRequest(const std::string& hubHost, int hubPort, int taskId, SoftwareData& software) {
  HubRequest req(hubHost, hubPort, kGetTaskSoftware);
  return req.exchange([&](RequestBody& b) { return b.addInt("TaskId", taskId); },
                      [&](ReplyFields& r, int& result) {
                        if (!r.readInt("retCode", result)) return false;
                        if (result == 0) return true;
                        // The record changes only as a whole: a cut reply leaves it as it was.
                        SoftwareData s = software;
                        if (!r.readInt("id", s.id) || !r.readString("name", s.name, kReplyTextCapacity) ||
                            !r.readInt("type", s.type) || !r.readString("version", s.version, kReplyTextCapacity) ||
                            !r.readString("suitableDeviceType", s.suitableDeviceType, kReplyTextCapacity) ||
                            !r.readInt("storageTime", s.storageTime) || !r.readInt("modifyTime", s.modifyTime) ||
                            !r.readString("description", s.description, kReplyTextCapacity))
                          return false;
                        software = std::move(s);
                        return true;
                      });
}

}  // namespace qarv::provision
