#pragma once
// The provisioning work pending for one device, as the CWMP endpoint asks for it in a session:
// configuration items and software images of its deploy tasks, uploads of its backup tasks.
//
// A device's row of a task is pending while its FINISH_STATUS is -1, or 2 set only because its
// connection request failed (the device reached us on its own after all). Only tasks that may be
// served now count: not suspended (STATUS 2, 3), and a delayed task (DISPATCHWAY 1) only once
// DISPATCHTIME minutes have passed since its CREATETIME. Functions that take a connection return 0 at once without one.

#include <string>
#include <vector>

#include "platform/datavault/datavault.h"

// One configuration item of a pending deploy task.
struct TConfigContent {
  int DEPLOY_TASK_ID = 0;
  std::string NAME;  // the template's
  int TYPE = 0;      // 1: a whole configuration file, sent as a Download of "<NAME>.cfg"
  int fileSize = 0;  // TYPE 1: bytes of the file
  std::string DESCRIPTION;
  std::string rpcName;
  std::string paramName;  // object-path prefix, then the line's first argument
  std::string paramType;
  std::string paramValue;
  // Why the task's template could not be read (deleted after the task was made, or its file
  // unreadable); then the item carries nothing to send and the device's row fails with this reason.
  std::string unreadable;
};

// One software image of a pending deploy task.
struct TConfigSoftware {
  int DEPLOY_TASK_ID = 0;
  std::string NAME;  // the image's name: the CPE's target file name
  int TYPE = 0;
  int SIZE = 0;
  // The task's own copy below the download folder, as the download URL names it ("tasks/task<ID>-<NAME>").
  // Empty when the image name cannot be a file name.
  std::string DOWNLOADNAME;
  // As TConfigContent's: why the task's image is gone (deleted after the task was made); then the
  // item carries nothing to send and the device's row fails with this reason.
  std::string unreadable;
};

// One pending upload of a backup task.
struct TBackupDevice {
  int BACKUP_TASK_ID = 0;
  std::string NAME;  // the task's
  int TYPE = 0;      // 0 configuration file (".cfg"), 1 log file (".log")
  std::string BACKUPDIR;
};

// By OUI and serial number: 0 without connection, on a failed query or for an unknown device;
// -1 when the device row cannot be read; else the result of the device-id form.
int getProvisionContent(DbConnection* conn, const std::string& oui, const std::string& serialNumber,
                        std::vector<TConfigContent>& items);
// 1 when the query ran (items appended in task order), 0 on failure.
int getProvisionContent(DbConnection* conn, int deviceId, std::vector<TConfigContent>& items);

int getProvisionSoftware(DbConnection* conn, const std::string& oui, const std::string& serialNumber,
                         std::vector<TConfigSoftware>& items);
// Makes the task's download copy when it is missing.
int getProvisionSoftware(DbConnection* conn, int deviceId, std::vector<TConfigSoftware>& items);

// The OUI-and-serial form also gives 0 for a device whose upload file name would not be a plain file
// name (see backupFileName).
int getBackupDevice(DbConnection* conn, const std::string& oui, const std::string& serialNumber,
                    std::vector<TBackupDevice>& items);
int getBackupDevice(DbConnection* conn, int deviceId, std::vector<TBackupDevice>& items);

// The three lists above for one device in one statement: configuration and software when `deploy`,
// backups when `backup`; each list as its own function gives it. 1 when the query ran, 0 on failure.
int getProvisionWork(DbConnection* conn, int deviceId, bool deploy, bool backup, std::vector<TConfigContent>& content,
                     std::vector<TConfigSoftware>& software, std::vector<TBackupDevice>& backups);

// The task of the device's first backup row, whatever its state; 0 when there is none.
int getBackupTaskID(DbConnection* conn, const std::string& oui, const std::string& serialNumber, int& taskId);

// The reasons a device's row of a task fails with when the task's template or software cannot be read.
std::string templateGoneReason();
std::string templateUnreadableReason(const std::string& name);
std::string softwareGoneReason();

// Appends the items of one template (its file TEMPLATEDIR). TYPE 1 is copied to the download folder as
// "<NAME>.cfg" and gives one item; other types give one item per RPC line. 0 when the file cannot be
// opened or sized, or its stored path or name is not one of the library's.
int analyseProvisionContent(int taskId, const std::string& name, int type, const std::string& description,
                            const std::string& templateDir, std::vector<TConfigContent>& items);
// Fills rpcName, paramName, paramType, paramValue of `item` from one RPC line.
void parseProvisionContent(TConfigContent& item, std::string line);

// The name of a device's uploaded backup: OUI, "-", serial number, then ".cfg" (type 0), ".log"
// (type 1) or nothing. Empty when that is not a plain file name. The operator's client keeps the file
// under this name.
std::string backupFileName(const std::string& oui, const std::string& serialNumber, int type);
// Where one task's upload of the device waits in the depot's upload folder until an operator's client
// took it: "task<ID>-" and backupFileName, so that two tasks of one device never share a file. Empty
// when backupFileName is.
std::string backupUploadName(int taskId, const std::string& oui, const std::string& serialNumber, int type);

// The finish status of a device in a task after a session, folding in the outcome of one more of the
// task's RPCs: `soFar` -1 before the first; a failed RPC (2) stays failed whatever follows.
int foldFinishStatus(int soFar, bool rpcSucceeded);
