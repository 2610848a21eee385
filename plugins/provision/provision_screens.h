#pragma once
// The provisioning plug-in's dialogs with sample data, for client_screens: each written as
// <outDir>/<form>_<en|zh>.png in the language library in force.
#include <string>

class PluginContext;

namespace qarv::provision {

void RenderProvisionScreens(const std::string& outDir, PluginContext& context, bool chinese);

}  // namespace qarv::provision
