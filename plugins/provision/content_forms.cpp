#include "plugins/provision/content_forms.h"

#include "client/common/langtext.h"
#include "plugins/common/form_export.h"
#include "plugins/provision/Devsoftwarelibraryfrm.h"
#include "plugins/provision/Selectdevicesoftfrm.h"
#include "plugins/provision/provision_forms.h"

namespace provision_forms {

namespace {
SoftwarePicker& softwarePicker() {
  static SoftwarePicker picker;
  return picker;
}
}  // namespace

void OpenTemplateLibrary(QWidget*, PluginContext* context) {
  CreateConfigTemplateLibraryForm(qarv::plugin::LanguageModule(), nullptr, context);
}

bool OpenTemplateDialog(QWidget*, PluginContext* context, const DevTemplateData&, const std::string&, bool,
                        DevTemplateData&) {
  qarv::plugin::FormNotAvailable(qarv::plugin::LanguageModule(), nullptr, context, "Modify Config Template");
  return false;
}

bool PickSoftware(QWidget*, PluginContext* context, bool readOnly, SoftwareData& chosen) {
  if (softwarePicker()) return softwarePicker()(readOnly, chosen);
  TSelectDeviceSoftForm* form = new TSelectDeviceSoftForm(nullptr, context);
  SelectDeviceSoftForm = form;
  if (readOnly) form->btnOk->hide();
  bool ok = false;
  try {
    ok = form->ShowModal() == vcl::mrOk;
    if (ok) chosen = form->selectedSoftware;
  } catch (...) {
    SelectDeviceSoftForm = nullptr;
    delete form;
    throw;
  }
  SelectDeviceSoftForm = nullptr;
  delete form;
  return ok;
}

std::optional<std::vector<int>> OpenSoftwareLibrary(QWidget*, PluginContext* context) {
  // The deploy dialog that opens it is itself open: no deploying from here.
  TDevSoftwareLibraryForm* before = DevSoftwareLibraryForm;
  TDevSoftwareLibraryForm* form = new TDevSoftwareLibraryForm(nullptr, context);
  DevSoftwareLibraryForm = form;
  form->btnDeploy->hide();
  form->btnViewDeployTask->hide();
  std::vector<int> ids;
  try {
    form->ShowModal();
    ids = form->RecordIds();
  } catch (...) {
    DevSoftwareLibraryForm = before;
    delete form;
    throw;
  }
  DevSoftwareLibraryForm = before;
  delete form;
  return ids;
}

SoftwarePicker SetSoftwarePicker(SoftwarePicker picker) {
  SoftwarePicker before = std::move(softwarePicker());
  softwarePicker() = std::move(picker);
  return before;
}

}  // namespace provision_forms
