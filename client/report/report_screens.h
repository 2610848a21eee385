#pragma once
// The statistics report for client_screens: the settings dialog for each report type and a report
// with traffic, port-status and utilisation tables, <outDir>/<name>_<en|zh>.png; nothing is contacted.
#include <string>

class PluginContext;

void RenderReportScreens(const std::string& outDir, PluginContext& context, bool chinese);
