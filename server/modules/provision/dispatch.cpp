#include "server/modules/provision/dispatch.h"

#include "server/modules/common/module_frame.h"
#include "server/modules/common/oplog/oplog.h"
#include "server/modules/provision/backup_task_messages.h"
#include "server/modules/provision/deploy_creation_messages.h"
#include "server/modules/provision/deploy_task_messages.h"
#include "server/modules/provision/provision.h"
#include "server/modules/provision/software_messages.h"
#include "server/modules/provision/task_device_messages.h"
#include "server/modules/provision/template_messages.h"

namespace provision {
namespace {

using qarv::modules::Route;

constexpr qarv::modules::ModuleInfo kModule{3, "PROVISION", OPERLOG_MODULE_PROVISION};

constexpr Route kRoutes[] = {
    {1, 1, "AddConfigTemplate", AddConfigTemplate},
    {1, 2, "ModifyConfigTemplate", ModifyConfigTemplate},
    {1, 3, "DeleteConfigTemplate", DeleteConfigTemplate},
    {1, 4, "ConfigTemplateList", ConfigTemplateList},
    {1, 5, "ConfigTemplateContent", ConfigTemplateContent},
    {1, 6, "AddTemplateContent", AddTemplateContent},
    {1, 7, "GetTaskConfigTemplate", GetTaskConfigTemplate},

    {2, 1, "AddTask", AddTask},
    {2, 2, "AddTaskDevices", AddTaskDevices},
    {2, 3, "TaskList", TaskList},
    {2, 4, "ModifyTask", ModifyTask},
    {2, 5, "DeleteTask", DeleteTask},
    {2, 6, "QueryDeployTaskDevices", QueryDeployTaskDevices},
    {2, 7, "DeleteDeployTaskDevices", DeleteDeployTaskDevices},
    {2, 8, "QueryTasksHoldingDevices", QueryTasksHoldingDevices},

    {3, 1, "AddConfigTask", AddConfigTask},

    {4, 1, "AddBackupDeviceTask", AddBackupDeviceTask},
    {4, 2, "QueryBackupDeviceTask", QueryBackupDeviceTask},
    {4, 3, "QueryAllBackupDeviceTask", QueryAllBackupDeviceTask},
    {4, 4, "DeleteBackupDeviceTask", DeleteBackupDeviceTask},
    {4, 6, "AddBackupTaskDevices", AddBackupTaskDevices},
    {4, 7, "ModifyBackupDeviceTask", ModifyBackupDeviceTask},
    {4, 8, "QueryBackupTaskDevices", QueryBackupTaskDevices},
    {4, 9, "DeleteBackupTaskDevices", DeleteBackupTaskDevices},
    {4, 10, "QueryBackupReceiverFolders", QueryBackupReceiverFolders},

    {5, 1, "AddSoftware", AddSoftware},
    {5, 2, "AddSoftwareContent", AddSoftwareContent},
    {5, 3, "ModifySoftware", ModifySoftware},
    {5, 4, "DeleteSoftware", DeleteSoftware},
    {5, 5, "SoftwareList", SoftwareList},
    {5, 6, "SoftwareExport", SoftwareExport},
    {5, 7, "GetTaskSoftware", GetTaskSoftware},

    {6, 1, "AddDeploySoftTask", AddDeploySoftTask},
    {6, 2, "AddDeployTaskSoftware", AddDeployTaskSoftware},
    {6, 3, "ModifyDeployTaskSoftware", ModifyDeployTaskSoftware},
};

}  // namespace

Handler findHandler(int group, int command) {
  for (const Route& r : kRoutes) {
    if (r.group == group && r.command == command) return r.handler;
  }
  return nullptr;
}

}  // namespace provision

extern "C" void provisionRequestMain(wirelink_server* server, wirelink_conn* conn, DbPool* pool,
                                     const unsigned char* packet, int length) {
  qarv::modules::runModuleRequest(provision::kModule, provision::kRoutes, server, conn, pool, packet, length);
}
