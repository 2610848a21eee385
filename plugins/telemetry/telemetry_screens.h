#pragma once
// The telemetry plug-in's forms for client_screens: <outDir>/<form>_<en|zh>.png, with invented
// monitors and samples; nothing is contacted.
#include <string>

class PluginContext;

namespace qarv::telemetry {

void RenderTelemetryScreens(const std::string& outDir, PluginContext& context, bool chinese);

}  // namespace qarv::telemetry
