#pragma once
// Creating deploy tasks: a configuration task in one request (3/1); a software task as a task row
// (6/1), its image (6/2, changed by 6/3) and its devices (2/2, which also adds devices to any task).

#include "server/modules/provision/request.h"

namespace provision {

void AddConfigTask(const Request& req);             // 3/1
void AddTaskDevices(const Request& req);            // 2/2, several packets
void AddDeploySoftTask(const Request& req);         // 6/1
void AddDeployTaskSoftware(const Request& req);     // 6/2
void ModifyDeployTaskSoftware(const Request& req);  // 6/3

}  // namespace provision
