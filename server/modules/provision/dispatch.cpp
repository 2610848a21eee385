#include "server/modules/provision/dispatch.h"

#include <iterator>

#include "server/modules/provision/backup_task_messages.h"
#include "server/modules/provision/deploy_creation_messages.h"
#include "server/modules/provision/deploy_task_messages.h"
#include "server/modules/provision/provision.h"
#include "server/modules/provision/software_messages.h"
#include "server/modules/provision/template_messages.h"

namespace provision {
namespace {

constexpr Route kRoutes[] = {
    {1, 1, AddConfigTemplate},
    {1, 2, ModifyConfigTemplate},
    {1, 3, DeleteConfigTemplate},
    {1, 4, ConfigTemplateList},
    {1, 5, ConfigTemplateContent},
    {1, 6, AddTemplateContent},
    {1, 7, GetTaskConfigTemplate},

    {2, 1, AddTask},
    {2, 2, AddTaskDevices},
    {2, 3, TaskList},
    {2, 4, ModifyTask},
    {2, 5, DeleteTask},
    {2, 6, QueryDeployTaskDevices},
    {2, 7, DeleteDeployTaskDevices},

    {3, 1, AddConfigTask},

    {4, 1, AddBackupDeviceTask},
    {4, 2, QueryBackupDeviceTask},
    {4, 3, QueryAllBackupDeviceTask},
    {4, 4, DeleteBackupDeviceTask},
    {4, 6, AddBackupTaskDevices},
    {4, 7, ModifyBackupDeviceTask},
    {4, 8, QueryBackupTaskDevices},
    {4, 9, DeleteBackupTaskDevices},

    {5, 1, AddSoftware},
    {5, 2, AddSoftwareContent},
    {5, 3, ModifySoftware},
    {5, 4, DeleteSoftware},
    {5, 5, SoftwareList},
    {5, 6, SoftwareExport},
    {5, 7, GetTaskSoftware},

    {6, 1, AddDeploySoftTask},
    {6, 2, AddDeployTaskSoftware},
    {6, 3, ModifyDeployTaskSoftware},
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
  if (!packet || length < 8) return;
  provision::Handler handler = provision::findHandler(packet[2], packet[3]);
  if (!handler) return;
  handler(provision::Request{server, conn, pool, packet, length});
}
