#pragma once
// Renders the configuration template forms of the provisioning plug-in to
// <outDir>/<form>_<en|zh>.png with invented data, in the language library in force; the hub is
// never contacted.
#include <string>

#include "client/common/plugin_context.h"

void RenderProvisionScreens(const std::string& outDir, PluginContext& context, bool chinese);
