#pragma once
// Group 2: deploy tasks (AddTaskDevices, command 2, is with the creation messages).

#include "server/modules/provision/request.h"

namespace provision {

void AddTask(const Request& req);                  // 2/1
void TaskList(const Request& req);                 // 2/3, list
void ModifyTask(const Request& req);               // 2/4: start, suspend, resume, change
void DeleteTask(const Request& req);               // 2/5, several packets
void QueryDeployTaskDevices(const Request& req);   // 2/6, list
void DeleteDeployTaskDevices(const Request& req);  // 2/7

}  // namespace provision
