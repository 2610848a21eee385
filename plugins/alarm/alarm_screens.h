#pragma once
// Renders the nine alarm forms (each notification page) to <outDir>/<form>_<en|zh>.png.
#include <string>

void RenderAlarmScreens(const std::string& outDir, bool chinese);
