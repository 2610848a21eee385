// The C entry points of inventory_gui: the eight form exports. Each runs in the export frame,
// so nothing thrown inside reaches the client: it is shown in a box and the export gives 0.
//
// The device, group, type, data-model, diagnostics and interaction-record forms are not part of
// this library yet; until each arrives its export tells the operator so and gives 0.

#include <QApplication>
#include <QString>

#include "plugins/common/form_export.h"
#include "plugins/inventory/records.h"
#include "platform/vcl/messagebox.h"

namespace {

int formNotAvailable(void* languageModule, void* application, void* argument, const char* formName,
                     bool argumentIsGroupParam) {
  return qarv::plugin::GuardedExport([&] {
    qarv::plugin::BeginFormExport(languageModule, application);
    PluginContext* context = static_cast<PluginContext*>(argument);
    if (argumentIsGroupParam) context = argument ? static_cast<DeviceGroupParam*>(argument)->context : nullptr;
    vcl::MessageBox(qarv::plugin::FormOwner(context),
                    QStringLiteral("The form \"%1\" is not available in this version of the inventory plug-in.")
                        .arg(QString::fromLatin1(formName)),
                    QApplication::applicationName(), vcl::MB_OK | vcl::MB_ICONINFORMATION);
    return 0;
  });
}

}  // namespace

extern "C" {

int CreateAddDeviceForm(void* languageModule, void* application, void* context) {
  return formNotAvailable(languageModule, application, context, "Add Device", false);
}

int CreateAddDeviceGroupForm(void* languageModule, void* application, void* groupParam) {
  return formNotAvailable(languageModule, application, groupParam, "Add Device Group", true);
}

int CreateModifyDeviceGroupForm(void* languageModule, void* application, void* groupParam) {
  return formNotAvailable(languageModule, application, groupParam, "Modify Device Group", true);
}

int CreateQueryInteractionRecordForm(void* languageModule, void* application, void* context) {
  return formNotAvailable(languageModule, application, context, "Interaction Records", false);
}

int CreateDataModelForm(void* languageModule, void* application, void* context) {
  return formNotAvailable(languageModule, application, context, "Data Model", false);
}

int CreateDeviceDiagnoseForm(void* languageModule, void* application, void* context) {
  return formNotAvailable(languageModule, application, context, "Device Diagnostics", false);
}

int CreateDeviceTypeForm(void* languageModule, void* application, void* context) {
  return formNotAvailable(languageModule, application, context, "Device Types", false);
}

int CreateModifyDeviceDetailForm(void* languageModule, void* application, void* context) {
  return formNotAvailable(languageModule, application, context, "Device Details", false);
}

}  // extern "C"
