#pragma once
// What transfers cut off by the end of a process left beside their targets (a StagedFile's
// temporary file, an upload's partial file): removed at the next start, before any transfer runs.
#include <string>

namespace toolbelt {

// Removes the regular files in `folder` whose names `isLeftover` accepts, with `subfolders` in the
// folders below it too; never through a symbolic link, and what cannot be read is passed over. How
// many were removed.
int removeLeftoverFiles(const std::string& folder, bool subfolders, bool (*isLeftover)(const std::string& name));

}  // namespace toolbelt
