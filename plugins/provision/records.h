#pragma once
// The provisioning plug-in's records: deploy tasks and their devices, configuration templates,
// software images and backup tasks. Plain values: every integer starts at 0, every text empty,
// and a copy carries every member. The member order is the order the module's messages carry them.
#include <string>
#include <vector>

namespace qarv::provision {

// One deploy task.
struct TaskData {
  int id = 0;  // 0 while the module has not stored it
  std::string name;
  int type = 0;  // 0 configuration deploy, 1 software deploy
  int createTime = 0;
  int dispatchWay = 0;
  int dispatchTime = 0;
  std::string creator;
  int status = 0;  // 0 waiting .. 4 finished (TaskStatusNames)
  int startTime = 0;
  int endTime = 0;
  std::string description;
  int result = 0;  // 0 failed, 1 partly, 2 all succeeded; -1 none yet while some are pending
  int modifySeq = 0;  // the module's change counter as read: a save carries it back (changed_meanwhile.h)
};

// One device of a deploy or backup task.
struct TaskDeviceData {
  int taskId = 0;
  int deviceId = 0;
  // -1 pending, kDeviceAwaitingInform, 2 failed, 3 done, kDeviceUploaded
  int finishStatus = 0;
  int faultCode = 0;        // the CPE's fault of a failed device; 0 none
  std::string faultString{};  // its text
  int linesApplied = 0;     // of a failed device whose work went as several lines: how many it took,
  int lineCount = 0;        // of how many; 0 and 0 otherwise
};
// A device that could not be woken: the task waits for its next Inform.
inline constexpr int kDeviceAwaitingInform = 1;
// A backup device whose file was uploaded: done once the operator's client took the whole file.
inline constexpr int kDeviceUploaded = 4;
// The module's text of a failed row whose device was deleted while the task held it.
inline constexpr char kDeviceDeletedFault[] = "the device was deleted";
using DeployTaskDeviceData = TaskDeviceData;
using BackupTaskDeviceData = TaskDeviceData;

// A new configuration deploy task as the deploy wizard describes it.
struct DeployTemp {
  std::string name;
  std::string templateName;
  int type = 0;
  int dispatchWay = 0;
  int dispatchTime = 0;
  std::string creator;
  std::string description;
  int templateId = 0;
  std::vector<int> deviceIds;
};

// One configuration template.
struct DevTemplateData {
  int id = 0;
  std::string name;  // never changed after the add: the module names the template's file by it
  int type = 0;
  std::string templateDir;  // no message carries it: always empty here
  int createTime = 0;
  std::string description;
  int modifySeq = 0;  // the module's change counter as read: a save carries it back (changed_meanwhile.h)
};

// One software image.
struct SoftwareData {
  int id = 0;
  std::string name;
  int type = 0;  // 0 ".txt", 1 ".exe", 2 ".bin", -1 any other
  std::string version;
  int size = 0;  // bytes of the image file; lists do not carry it
  std::string suitableDeviceType;
  int storageTime = 0;
  int modifyTime = 0;
  std::string description;  // empty travels as NULL
};

// One configuration backup task.
struct BackupDeviceTaskData {
  int id = 0;
  std::string name;
  int type = 0;  // 0 configuration file, 1 log file
  int createTime = 0;
  int dispatchWay = 0;
  int dispatchTime = 0;
  std::string creator;
  int status = 0;
  std::string backupDir;  // folder on the operator's computer, pieces joined by "|"
  int startTime = 0;
  int endTime = 0;
  std::string description;
  int result = 0;  // kept by the module, never sent
  int modifySeq = 0;  // the module's change counter as read: a change carries it back (changed_meanwhile.h)
  // The operators whose clients receive the files, ", " between (read, never sent): a change of the
  // folder makes the operator who changes it the only one.
  std::string receivers;
};

}  // namespace qarv::provision
