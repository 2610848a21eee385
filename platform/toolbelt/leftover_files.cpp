#include "platform/toolbelt/leftover_files.h"

#include <filesystem>

namespace toolbelt {

int removeLeftoverFiles(const std::string& folder, bool subfolders, bool (*isLeftover)(const std::string& name)) {
  namespace fs = std::filesystem;
  int removed = 0;
  std::error_code ec;
  // Folder links are not followed: the iterator descends only into real folders.
  for (fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec)) {
    if (!subfolders) it.disable_recursion_pending();
    if (!isLeftover(it->path().filename().string())) continue;
    std::error_code kind;
    if (!it->is_regular_file(kind) || it->is_symlink(kind)) continue;
    if (fs::remove(it->path(), kind)) ++removed;
  }
  return removed;
}

}  // namespace toolbelt
