#pragma once
// Renders the nine alarm forms (each notification page) to <outDir>/<form>_<en|zh>.png.
#include <string>

namespace qarv::alarm {

void RenderAlarmScreens(const std::string& outDir, bool chinese);

}  // namespace qarv::alarm
