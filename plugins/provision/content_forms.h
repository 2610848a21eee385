#pragma once
// The forms of the template library and the software library that the deploy dialogs open: the
// template library, the template dialog of one template, the software picker and the software
// library. Each is one call here so the deploy dialogs do not depend on how they are built.
//
// Tests may stand in for the software forms.
#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "plugins/host/plugin_context.h"
#include "plugins/provision/records.h"

namespace qarv::provision {

namespace provision_forms {

// The configuration template library, its deploy buttons hidden (the wizard's library button).
void OpenTemplateLibrary(QWidget* owner, PluginContext* context);

// The template dialog of `current` in modify mode, with `content`; true (and the saved record in
// `saved`) when it closed with OK. `readOnly` shows it as a view without OK.
bool OpenTemplateDialog(QWidget* owner, PluginContext* context, const DevTemplateData& current,
                        const std::string& content, bool readOnly, DevTemplateData& saved);

// The software picker; true and the chosen image when it closed with OK. `readOnly` hides its OK.
bool PickSoftware(QWidget* owner, PluginContext* context, bool readOnly, SoftwareData& chosen);

// The software library with its deploy buttons hidden; afterwards the ids it holds (nothing when
// the library could not be shown).
std::optional<std::vector<int>> OpenSoftwareLibrary(QWidget* owner, PluginContext* context);

// Stand-ins for the two software forms (tests); an empty function restores the forms.
using SoftwarePicker = std::function<bool(bool readOnly, SoftwareData& chosen)>;
SoftwarePicker SetSoftwarePicker(SoftwarePicker picker);

}  // namespace provision_forms

}  // namespace qarv::provision
