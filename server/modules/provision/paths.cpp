#include "server/modules/provision/paths.h"

#include <sys/stat.h>

#include <mutex>

#include "platform/toolbelt/leftover_files.h"

namespace provision {
namespace {
std::mutex rootMutex;
std::string rootValue = "..";

// StagedFile's temporary name: "<name>.part-" and six characters of mkstemp.
bool isStagedTempName(const std::string& name) {
  const size_t mark = name.rfind(".part-");
  return mark != std::string::npos && mark != 0 && name.size() == mark + 12;
}
}  // namespace

void setInstallRoot(const std::string& root) {
  std::lock_guard<std::mutex> lock(rootMutex);
  rootValue = root.empty() ? ".." : root;
}

std::string installRoot() {
  std::lock_guard<std::mutex> lock(rootMutex);
  return rootValue;
}

bool isSafeFileName(std::string_view name) {
  if (name.empty() || name == ".") return false;
  if (name.find("..") != std::string_view::npos) return false;
  for (unsigned char c : name) {
    if (c == '/' || c == '\\' || c == '|' || c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

std::string storedPathOf(const char* folder, std::string_view fileName) {
  std::string s = "..|";
  s += folder;
  s += '|';
  s += fileName;
  return s;
}

bool libraryFilePath(const std::string& storedDir, const char* folder, std::string& path) {
  const std::string prefix = storedPathOf(folder, "");
  if (storedDir.compare(0, prefix.size(), prefix) != 0) return false;
  const std::string_view fileName = std::string_view(storedDir).substr(prefix.size());
  if (!isSafeFileName(fileName)) return false;
  // Same text as parseDir gives for the stored form, with the root in place of "..".
  path = installRoot() + "//" + folder + "//" + std::string(fileName);
  return true;
}

int removeUnfinishedUploads() {
  int removed = 0;
  for (const char* folder : {kTemplateFolder, kSoftwareFolder})
    removed += toolbelt::removeLeftoverFiles(installRoot() + "/" + folder, false, isStagedTempName);
  return removed;
}

bool libraryFileExists(const std::string& storedDir, const char* folder) {
  std::string path;
  struct stat st{};
  return libraryFilePath(storedDir, folder, path) && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace provision

void parseDir(const std::string& storedDir, std::string& result) {
  if (storedDir.empty()) return;
  if (storedDir.find('|') == std::string::npos) {
    result = storedDir;
    return;
  }
  size_t start = 0;
  for (;;) {
    size_t bar = storedDir.find('|', start);
    result.append(storedDir, start, bar == std::string::npos ? std::string::npos : bar - start);
    if (bar == std::string::npos) break;
    result += "//";
    start = bar + 1;
  }
}
