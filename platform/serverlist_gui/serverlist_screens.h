#pragma once
// Renders the server-list editor with a few invented servers to <outDir>/serverlist_<en|zh>.png.
#include <string>

namespace qarv::serverlist {

void RenderServerListScreens(const std::string& outDir, bool chinese);

}  // namespace qarv::serverlist
