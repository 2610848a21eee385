#pragma once
// Renders the CPE user, system parameter, operation log, online operator, password, mail and SMS
// forms to <outDir>/<form>_<en|zh>.png with invented data; nothing is contacted.
#include <string>

#include "plugins/host/plugin_context.h"

namespace qarv::admin {

void RenderAdminSettingsScreens(const std::string& outDir, const PluginContext& context, bool chinese);

}  // namespace qarv::admin
