#pragma once
// The plug-in's exported form globals: one pointer per dialog class, non-null exactly while a
// dialog of that class exists. Dialogs reach an open dialog of another class through them.
#include "plugins/host/plugin_context.h"
#include "platform/wirelink/tcp.h"

class TSelectDeviceForm;

namespace qarv::provision {

class TConfigTemplateLibraryForm;
class TDevSoftwareLibraryForm;
class TDeployTaskForm;
class TDeployDevSoftwareForm;
class TDeployProvisionForm;
class TBackupProvisionForm;
class TAddProvisionBackupTaskForm;
class TAddProvisionTemplateForm;
class TCfgTemplateContentForm;
class TModifyTaskFrom;
class TModifyDeviceBackupTaskForm;
class TSelectDeviceSoftForm;
class TAddSoftwareForm;
class TUpdownSoftwareProgressForm;
class TSelectDeviceTypeForm;
class TTemplateForm;

extern "C" {
#pragma GCC visibility push(default)
extern TConfigTemplateLibraryForm* ConfigTemplateLibraryForm;
extern TDevSoftwareLibraryForm* DevSoftwareLibraryForm;
extern TDeployTaskForm* DeployTaskForm;
extern TDeployDevSoftwareForm* DeployDevSoftwareForm;
extern TDeployProvisionForm* DeployProvisionForm;
extern TBackupProvisionForm* BackupProvisionForm;
extern TAddProvisionBackupTaskForm* AddProvisionBackupTaskForm;
extern TAddProvisionTemplateForm* AddProvisionTemplateForm;
extern TCfgTemplateContentForm* CfgTemplateContentForm;
extern TSelectDeviceForm* SelectDeviceForm;
extern TModifyTaskFrom* ModifyTaskFrom;
extern TModifyDeviceBackupTaskForm* ModifyDeviceBackupTaskForm;
extern TSelectDeviceSoftForm* SelectDeviceSoftForm;
extern TAddSoftwareForm* AddSoftwareForm;
extern TUpdownSoftwareProgressForm* UpdownSoftwareProgressForm;
extern TSelectDeviceTypeForm* SelectDeviceTypeForm;
extern TTemplateForm* TemplateForm;

// The six form exports: (language library, client application, client context) -> 1 when the
// dialog closed with OK, else 0.
int CreateConfigTemplateLibraryForm(void* languageModule, void* application, void* context);
int CreateDevSoftwareLibraryForm(void* languageModule, void* application, void* context);
int CreateDeployDevSoftwareForm(void* languageModule, void* application, void* context);
int CreateDeployTaskForm(void* languageModule, void* application, void* context);
int CreateDeployProvisionForm(void* languageModule, void* application, void* context);
int CreateBackupProvisionForm(void* languageModule, void* application, void* context);

// The push hook of module 3, on the push listener's thread: the backup file (group 4, command 16)
// goes to the receiver (1 when it was written), every other packet is ignored (0).
int provisionResponseMain(wirelink_server* server, wirelink_conn* connection, const unsigned char* packet, int length,
                          PluginContext* context);
#pragma GCC visibility pop
}

}  // namespace qarv::provision
