#pragma once
// Renders the server-list editor with a few invented servers to <outDir>/serverlist_<en|zh>.png.
#include <string>

void RenderServerListScreens(const std::string& outDir, bool chinese);
