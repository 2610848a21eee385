#pragma once
// Renders the operator and operator-group forms (each editor page) to <outDir>/<form>_<en|zh>.png
// with invented data; nothing is contacted.
#include <string>

namespace qarv::admin {

void RenderOperatorScreens(const std::string& outDir, bool chinese);

}  // namespace qarv::admin
