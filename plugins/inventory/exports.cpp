// The C entry points of inventory_gui: the eight form exports. Each runs in the export frame,
// so nothing thrown inside reaches the client: it is shown in a box and the export gives 0.

#include <QApplication>
#include <QString>

#include "platform/vcl/messagebox.h"
#include "plugins/common/form_export.h"
#include "plugins/inventory/Adddevicefrm.h"
#include "plugins/inventory/Adddevicegroupfrm.h"
#include "plugins/inventory/Datamodelfrm.h"
#include "plugins/inventory/Devicediagnosefrm.h"
#include "plugins/inventory/Devicetypefrm.h"
#include "plugins/inventory/Modifydevicedetailfrm.h"
#include "plugins/inventory/Queryinteractionrecordfrm.h"
#include "plugins/inventory/form_parts.h"

namespace qarv::inventory {

namespace {

// The data-model form while the export shows it (the push router reaches it as _DataModelForm).
TDataModelForm* gDataModelForm = nullptr;

// The export frame for the two group forms, which take the caller's DeviceGroupParam.
template <class Form>
int RunGroupFormExport(void* languageModule, void* application, void* argument, Form*& pointer) {
  return qarv::plugin::GuardedExport([&] {
    try {
      qarv::plugin::BeginFormExport(languageModule, application);
      auto* param = static_cast<DeviceGroupParam*>(argument);
      pointer = new Form(qarv::plugin::FormOwner(param ? param->context : nullptr), param);
      const int modal = pointer->ShowModal();
      Form* done = pointer;
      pointer = nullptr;
      delete done;
      return modal == vcl::mrOk ? 1 : 0;
    } catch (...) {
      Form* failed = pointer;
      pointer = nullptr;
      delete failed;
      throw;
    }
  });
}

}  // namespace

extern "C" {
#pragma GCC visibility push(default)

int CreateAddDeviceForm(void* languageModule, void* application, void* context) {
  return qarv::plugin::RunFormExport(languageModule, application, context, _AddDeviceForm);
}

int CreateAddDeviceGroupForm(void* languageModule, void* application, void* groupParam) {
  return RunGroupFormExport(languageModule, application, groupParam, _AddDeviceGroupForm);
}

int CreateModifyDeviceGroupForm(void* languageModule, void* application, void* groupParam) {
  return RunGroupFormExport(languageModule, application, groupParam, _ModifyDeviceGroupForm);
}

int CreateQueryInteractionRecordForm(void* languageModule, void* application, void* context) {
  return qarv::plugin::RunFormExport(languageModule, application, context, _QueryInteractionRecordForm);
}

int CreateDataModelForm(void* languageModule, void* application, void* context) {
  return qarv::plugin::RunFormExport(languageModule, application, context, gDataModelForm);
}

int CreateDeviceDiagnoseForm(void* languageModule, void* application, void* context) {
  return qarv::plugin::RunFormExport(languageModule, application, context, _DeviceDiagnoseForm);
}

int CreateDeviceTypeForm(void* languageModule, void* application, void* context) {
  return qarv::plugin::RunFormExport(languageModule, application, context, _DeviceTypeForm);
}

// The detail form opens only on a device: without a selected row, or when the row's device has
// left the client's map, the operator is told so and nothing opens.
int CreateModifyDeviceDetailForm(void* languageModule, void* application, void* context) {
  return qarv::plugin::GuardedExport([&] {
    try {
      qarv::plugin::BeginFormExport(languageModule, application);
      auto* ctx = static_cast<PluginContext*>(context);
      _ModifyDeviceDetailForm = new TModifyDeviceDetailForm(qarv::plugin::FormOwner(ctx), ctx);
      int modal = vcl::mrCancel;
      if (_ModifyDeviceDetailForm->HasDevice())
        modal = _ModifyDeviceDetailForm->ShowModal();
      else
        inventory_forms::Warn(qarv::plugin::FormOwner(ctx), _ModifyDeviceDetailForm->DeviceKeyText().empty() ? 5 : 40150);
      auto* done = _ModifyDeviceDetailForm;
      _ModifyDeviceDetailForm = nullptr;
      delete done;
      return modal == vcl::mrOk ? 1 : 0;
    } catch (...) {
      auto* failed = _ModifyDeviceDetailForm;
      _ModifyDeviceDetailForm = nullptr;
      delete failed;
      throw;
    }
  });
}

#pragma GCC visibility pop
}  // extern "C"

}  // namespace qarv::inventory
