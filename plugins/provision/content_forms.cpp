#include "plugins/provision/content_forms.h"

#include <QSignalBlocker>

#include "plugins/host/langtext.h"
#include "plugins/common/form_export.h"
#include "plugins/provision/Addprovisiontempaltefrm.h"
#include "plugins/provision/Configtemplatelibraryfrm.h"
#include "plugins/provision/Devsoftwarelibraryfrm.h"
#include "plugins/provision/Selectdevicesoftfrm.h"
#include "plugins/provision/provision_forms.h"
#include "plugins/provision/show_child.h"

namespace qarv::provision {

namespace provision_forms {

namespace {
SoftwarePicker& softwarePicker() {
  static SoftwarePicker picker;
  return picker;
}
}  // namespace

void OpenTemplateLibrary(QWidget*, PluginContext* context) {
  auto* form = new TConfigTemplateLibraryForm(nullptr, context);
  form->btnDeploy->hide();
  form->btnViewDeployTask->hide();
  ShowChild(ConfigTemplateLibraryForm, form);
}

bool OpenTemplateDialog(QWidget* owner, PluginContext* context, const DevTemplateData& current,
                        const std::string& content, bool readOnly, DevTemplateData& saved) {
  TAddProvisionTemplateForm form(owner, context, 0);
  AddProvisionTemplateForm = &form;
  form.templateId = current.id;
  form.templateRecord = current;
  form.edtName->setText(QString::fromStdString(current.name));
  form.edtName->setEnabled(false);
  {
    QSignalBlocker block(form.combType);
    form.combType->setCurrentIndex(current.type);
  }
  form.setContentText(content);
  form.memDesc->setPlainText(QString::fromStdString(current.description));
  form.btnEdit->setEnabled(!readOnly && current.type == 0);
  form.btnImport->setEnabled(!readOnly && current.type == 1);
  if (readOnly) {
    // A view: nothing in it can be changed, so nothing seems to be waiting for a save.
    form.btnOk->hide();
    form.edtName->setReadOnly(true);
    form.memContent->setReadOnly(true);
    form.memDesc->setReadOnly(true);
    form.combType->setEnabled(false);
    form.btnConfig->setEnabled(false);
  }
  const bool ok = form.ShowModal() == vcl::mrOk;
  AddProvisionTemplateForm = nullptr;
  if (ok) saved = form.templateRecord;
  return ok;
}

bool PickSoftware(QWidget*, PluginContext* context, bool readOnly, SoftwareData& chosen) {
  if (softwarePicker()) return softwarePicker()(readOnly, chosen);
  bool ok = false;
  ShowingErrors([&] {
    TSelectDeviceSoftForm* form = new TSelectDeviceSoftForm(nullptr, context);
    if (readOnly) form->btnOk->hide();
    return ShowChild(SelectDeviceSoftForm, form, [&](TSelectDeviceSoftForm& f, int result) {
      ok = result == vcl::mrOk;
      if (ok) chosen = f.selectedSoftware;
    });
  });
  return ok;
}

std::optional<std::vector<int>> OpenSoftwareLibrary(QWidget*, PluginContext* context) {
  // The deploy dialog that opens it is itself open: no deploying from here.
  TDevSoftwareLibraryForm* before = DevSoftwareLibraryForm;
  std::optional<std::vector<int>> ids;
  ShowingErrors([&] {
    TDevSoftwareLibraryForm* form = new TDevSoftwareLibraryForm(nullptr, context);
    form->btnDeploy->hide();
    form->btnViewDeployTask->hide();
    return ShowChild(DevSoftwareLibraryForm, form, [&](TDevSoftwareLibraryForm& f, int) { ids = f.RecordIds(); });
  });
  DevSoftwareLibraryForm = before;
  return ids;
}

SoftwarePicker SetSoftwarePicker(SoftwarePicker picker) {
  SoftwarePicker before = std::move(softwarePicker());
  softwarePicker() = std::move(picker);
  return before;
}

}  // namespace provision_forms

}  // namespace qarv::provision
