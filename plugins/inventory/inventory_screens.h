#pragma once
// Renders every form of the inventory plug-in to <outDir>/<form>_<en|zh>.png with invented data,
// in the language library in force; the hub is never contacted.
#include <string>

#include "plugins/host/plugin_context.h"

namespace qarv::inventory {

void RenderInventoryScreens(const std::string& outDir, PluginContext& context, bool chinese);

}  // namespace qarv::inventory
