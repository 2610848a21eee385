#pragma once
// The software library and backup task dialogs with sample data, for client_screens: each written
// as <outDir>/<form>_<en|zh>.png in the language library in force.
#include <string>

class PluginContext;

namespace qarv::provision {

void RenderLibraryBackupScreens(const std::string& outDir, PluginContext& context, bool chinese);

}  // namespace qarv::provision
