#pragma once
// The configuration template dialogs with invented data, for client_screens: each written as
// <outDir>/<form>_<en|zh>.png in the language library in force; the hub is never contacted.
#include <string>

class PluginContext;

namespace qarv::provision {

void RenderTemplateScreens(const std::string& outDir, PluginContext& context, bool chinese);

}  // namespace qarv::provision
