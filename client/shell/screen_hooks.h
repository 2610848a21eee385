#pragma once
// The plug-ins' own renderings (login form, server list) for client_screens.
#include <string>

class PluginContext;

void renderPluginScreens(const std::string& outDir, PluginContext& context, bool chinese);
