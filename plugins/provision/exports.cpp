// The C entry points of provision_gui: the form exports, the form globals and the push hook.
// Nothing thrown inside leaves the library.
//
#include "plugins/common/form_export.h"
#include "plugins/provision/Backupprovisionfrm.h"
#include "plugins/provision/Configtemplatelibraryfrm.h"
#include "plugins/provision/Devsoftwarelibraryfrm.h"
#include "plugins/provision/Deploydevsoftwarefrm.h"
#include "plugins/provision/Deployprovisionfrm.h"
#include "plugins/provision/Deploytaskfrm.h"
#include "plugins/provision/Modifytaskfrm.h"
#include "plugins/provision/backup_receiver.h"
#include "plugins/provision/backup_task_folders.h"
#include "plugins/provision/provision_forms.h"

namespace qarv::provision {

extern "C" {
#pragma GCC visibility push(default)

TConfigTemplateLibraryForm* ConfigTemplateLibraryForm = nullptr;
TDevSoftwareLibraryForm* DevSoftwareLibraryForm = nullptr;
TDeployTaskForm* DeployTaskForm = nullptr;
TDeployDevSoftwareForm* DeployDevSoftwareForm = nullptr;
TDeployProvisionForm* DeployProvisionForm = nullptr;
TBackupProvisionForm* BackupProvisionForm = nullptr;
TAddProvisionBackupTaskForm* AddProvisionBackupTaskForm = nullptr;
TAddProvisionTemplateForm* AddProvisionTemplateForm = nullptr;
TCfgTemplateContentForm* CfgTemplateContentForm = nullptr;
TSelectDeviceForm* SelectDeviceForm = nullptr;
TModifyTaskFrom* ModifyTaskFrom = nullptr;
TModifyDeviceBackupTaskForm* ModifyDeviceBackupTaskForm = nullptr;
TSelectDeviceSoftForm* SelectDeviceSoftForm = nullptr;
TAddSoftwareForm* AddSoftwareForm = nullptr;
TUpdownSoftwareProgressForm* UpdownSoftwareProgressForm = nullptr;
TSelectDeviceTypeForm* SelectDeviceTypeForm = nullptr;
TTemplateForm* TemplateForm = nullptr;

int CreateConfigTemplateLibraryForm(void* languageModule, void* application, void* context) {
  return qarv::plugin::RunFormExport(languageModule, application, context, ConfigTemplateLibraryForm);
}

int CreateDevSoftwareLibraryForm(void* languageModule, void* application, void* context) {
  return qarv::plugin::RunFormExport(languageModule, application, context, DevSoftwareLibraryForm);
}

int CreateDeployDevSoftwareForm(void* languageModule, void* application, void* context) {
  return qarv::plugin::RunFormExport(languageModule, application, context, DeployDevSoftwareForm);
}

int CreateDeployTaskForm(void* languageModule, void* application, void* context) {
  return qarv::plugin::RunFormExport(languageModule, application, context, DeployTaskForm);
}

int CreateDeployProvisionForm(void* languageModule, void* application, void* context) {
  return qarv::plugin::RunFormExport(languageModule, application, context, DeployProvisionForm);
}

int CreateBackupProvisionForm(void* languageModule, void* application, void* context) {
  return qarv::plugin::RunFormExport(languageModule, application, context, BackupProvisionForm);
}

// The listener does not use the result: 1 when a pushed backup file was written, else 0.
int provisionResponseMain(wirelink_server* server, wirelink_conn* connection, const unsigned char* packet, int length,
                          PluginContext* context) {
  try {
    if (!packet || length < WIRELINK_HEADER_SIZE || packet[2] != 4 || packet[3] != 16) return 0;
    // The hub host does not change after the login; the listener's thread may read it.
    if (!context) return 0;
    return ReceivePushedFile(server, connection, packet, length, context->hubHost,
                             provision_gui::OperatorTaskFolders(*context));
  } catch (...) {
    // Nothing may unwind into the listener; the receiver logs its own outcomes.
    return 0;
  }
}

#pragma GCC visibility pop
}  // extern "C"

}  // namespace qarv::provision
