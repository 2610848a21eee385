#pragma once
// Group 4: backup tasks (command 16, the pushed file, is in backup_return.h).

#include "server/modules/provision/request.h"

namespace provision {

void AddBackupDeviceTask(const Request& req);       // 4/1
void QueryBackupDeviceTask(const Request& req);     // 4/2, list by filter text
void QueryAllBackupDeviceTask(const Request& req);  // 4/3, list
void DeleteBackupDeviceTask(const Request& req);    // 4/4
void AddBackupTaskDevices(const Request& req);      // 4/6, several packets
void ModifyBackupDeviceTask(const Request& req);    // 4/7
void QueryBackupTaskDevices(const Request& req);    // 4/8, list
void DeleteBackupTaskDevices(const Request& req);   // 4/9
void QueryBackupReceiverFolders(const Request& req);  // 4/10, list: the folders the session's operator receives into

}  // namespace provision
