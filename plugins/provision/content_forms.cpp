#include "plugins/provision/content_forms.h"

#include "client/common/langtext.h"
#include "plugins/common/form_export.h"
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
  qarv::plugin::FormNotAvailable(qarv::plugin::LanguageModule(), nullptr, context, "Select Device Software");
  return false;
}

std::optional<std::vector<int>> OpenSoftwareLibrary(QWidget*, PluginContext* context) {
  CreateDevSoftwareLibraryForm(qarv::plugin::LanguageModule(), nullptr, context);
  return std::nullopt;
}

SoftwarePicker SetSoftwarePicker(SoftwarePicker picker) {
  SoftwarePicker before = std::move(softwarePicker());
  softwarePicker() = std::move(picker);
  return before;
}

}  // namespace provision_forms
