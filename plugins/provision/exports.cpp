// The C entry points of provision_gui: the form exports, the form globals and the push hook.
// Nothing thrown inside leaves the library.
//
// The template, software, deploy and backup dialogs are not part of this library yet; until each
// arrives its export tells the operator so and gives 0.
#include "plugins/common/form_export.h"
#include "plugins/provision/backup_receiver.h"
#include "plugins/provision/provision_forms.h"

extern "C" {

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
  return qarv::plugin::FormNotAvailable(languageModule, application, context, "Config Template Library");
}

int CreateDevSoftwareLibraryForm(void* languageModule, void* application, void* context) {
  return qarv::plugin::FormNotAvailable(languageModule, application, context, "Device Software Library");
}

int CreateDeployDevSoftwareForm(void* languageModule, void* application, void* context) {
  return qarv::plugin::FormNotAvailable(languageModule, application, context, "Deploy Device Software");
}

int CreateDeployTaskForm(void* languageModule, void* application, void* context) {
  return qarv::plugin::FormNotAvailable(languageModule, application, context, "Deploy Task");
}

int CreateDeployProvisionForm(void* languageModule, void* application, void* context) {
  return qarv::plugin::FormNotAvailable(languageModule, application, context, "Deploy Device Config");
}

int CreateBackupProvisionForm(void* languageModule, void* application, void* context) {
  return qarv::plugin::FormNotAvailable(languageModule, application, context, "Backup Device Configure");
}

// The listener does not use the result: 1 when a pushed backup file was written, else 0.
int provisionResponseMain(wirelink_server* server, wirelink_conn* connection, const unsigned char* packet, int length,
                          PluginContext* context) {
  try {
    if (!packet || length < WIRELINK_HEADER_SIZE || packet[2] != 4 || packet[3] != 16) return 0;
    // The hub host does not change after the login; the listener's thread may read it.
    return ReceivePushedFile(server, connection, packet, length, context ? context->hubHost : std::string());
  } catch (...) {
    // Nothing may unwind into the listener; the receiver logs its own outcomes.
    return 0;
  }
}

}  // extern "C"
