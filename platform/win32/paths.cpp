#include "platform/win32/paths.h"

#include <cstdlib>
#include <filesystem>

namespace qarv::win32 {

namespace fs = std::filesystem;

std::string programFolder() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return ".";
  fs::path folder = exe.parent_path();
  return folder.empty() ? "/" : folder.string();
}

namespace {

std::string beside(const char* name, const char* override) {
  const char* env = std::getenv(override);
  if (env && *env) return env;
  fs::path folder = programFolder();
  fs::path root = folder.has_parent_path() && folder != folder.root_path() ? folder.parent_path() : folder;
  return (root / name).string();
}

}  // namespace

std::string runFolder() { return beside("run", "QARV_RUN_DIR"); }
std::string languageFolder() { return beside("language", "QARV_LANGUAGE_DIR"); }

}  // namespace qarv::win32
