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

fs::path programRoot() {
  fs::path folder = programFolder();
  return folder.has_parent_path() && folder != folder.root_path() ? folder.parent_path() : folder;
}

std::string beside(const char* name, const char* override) {
  const char* env = std::getenv(override);
  if (env && *env) return env;
  return (programRoot() / name).string();
}

}  // namespace

std::string runFolder() { return beside("run", "QARV_RUN_DIR"); }
std::string languageFolder() { return beside("language", "QARV_LANGUAGE_DIR"); }
std::string installFolder(const std::string& name) {
  const char* env = std::getenv("QARV_INSTALL_ROOT");
  return ((env && *env ? fs::path(env) : programRoot()) / name).string();
}

}  // namespace qarv::win32
