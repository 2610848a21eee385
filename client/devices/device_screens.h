#pragma once
// Renders the device-view forms to <outDir>/<form>_<en|zh>.png with the language library in force,
// over a context whose group tree and devices are filled (the client_screens sample).
#include <string>

class PluginContext;

void RenderDeviceScreens(const std::string& outDir, PluginContext& context, bool chinese);
