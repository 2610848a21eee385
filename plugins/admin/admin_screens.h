#pragma once
// Renders the admin plug-in's forms to <outDir>/<form>_<en|zh>.png for the screens tool, with the
// language library in force; run from the installation's bin/ (the forms read ../conf, ../images).
#include <string>

#include "plugins/host/plugin_context.h"

namespace qarv::admin {

void RenderAdminScreens(const std::string& outDir, PluginContext& context, bool chinese);

}  // namespace qarv::admin
