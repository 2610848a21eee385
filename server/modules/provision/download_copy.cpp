#include "server/modules/provision/download_copy.h"

#include <atomic>
#include <filesystem>
#include <system_error>
#include <unistd.h>

#include "server/modules/provision/paths.h"
#include "server/modules/provision/software_store.h"

namespace fs = std::filesystem;

namespace provision {
namespace {

std::string taskPrefix(int taskId) { return "task" + std::to_string(taskId) + "-"; }

void removeCopiesExcept(int taskId, const std::string& keep) {
  const std::string prefix = taskPrefix(taskId);
  std::error_code ec;
  fs::directory_iterator it(taskCopyFolder(), ec);
  if (ec) return;
  for (const fs::directory_entry& e : it) {
    const std::string name = e.path().filename().string();
    if (name.compare(0, prefix.size(), prefix) == 0 && name != keep) fs::remove(e.path(), ec);
  }
}

}  // namespace

std::string downloadFolder() { return installRoot() + "//httproot//download//"; }

std::string taskCopyFolder() { return downloadFolder() + kTaskCopySubfolder + "//"; }

std::string softwareCopyName(int taskId, const std::string& softwareName) {
  if (!isSafeFileName(softwareName)) return "";
  return taskPrefix(taskId) + softwareName;
}

std::string softwareCopyUrlName(int taskId, const std::string& softwareName) {
  const std::string name = softwareCopyName(taskId, softwareName);
  return name.empty() ? "" : std::string(kTaskCopySubfolder) + "/" + name;
}

bool copyFileReplacing(const std::string& from, const std::string& to) {
  static std::atomic<unsigned> counter{0};
  // The temporary name starts with "." so that no task's copy prefix matches it.
  const fs::path target(to);
  const std::string temp =
      (target.parent_path() / ("." + std::to_string(getpid()) + "-" + std::to_string(counter++) + ".part")).string();
  std::error_code ec;
  if (!fs::copy_file(from, temp, fs::copy_options::overwrite_existing, ec)) {
    fs::remove(temp, ec);
    return false;
  }
  fs::rename(temp, to, ec);
  if (ec) {
    fs::remove(temp, ec);
    return false;
  }
  return true;
}

bool placeSoftwareCopy(int taskId, const TSoftwareLibrary& software) {
  const std::string name = softwareCopyName(taskId, software.name);
  std::string source;
  if (name.empty() || !software.filePath(source)) {
    removeCopiesExcept(taskId, "");
    return false;
  }
  removeCopiesExcept(taskId, name);
  std::error_code ec;
  fs::create_directories(taskCopyFolder(), ec);
  return copyFileReplacing(source, taskCopyFolder() + name);
}

std::string ensureSoftwareCopy(int taskId, const TSoftwareLibrary& software) {
  const std::string name = softwareCopyName(taskId, software.name);
  if (name.empty()) return "";
  std::error_code ec;
  if (fs::is_regular_file(taskCopyFolder() + name, ec)) return name;
  return placeSoftwareCopy(taskId, software) ? name : "";
}

void removeSoftwareCopies(int taskId) { removeCopiesExcept(taskId, ""); }

}  // namespace provision
