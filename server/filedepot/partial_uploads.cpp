#include "server/filedepot/partial_uploads.h"

#include <filesystem>

namespace filedepot {
namespace {

constexpr char kPrefix[] = ".upload-";
constexpr std::size_t kUnique = 6;  // the characters mkstemp puts for its X's

bool isPartialUpload(const std::string& name) {
  return name.size() == sizeof kPrefix - 1 + kUnique && name.compare(0, sizeof kPrefix - 1, kPrefix) == 0;
}

}  // namespace

std::string partialUploadPattern(const std::string& folder) {
  return folder + "/" + kPrefix + std::string(kUnique, 'X');
}

int removePartialUploads(const std::string& fileDir) {
  namespace fs = std::filesystem;
  int removed = 0;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(fileDir, fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec)) {
    std::error_code statusError;
    if (!it->is_regular_file(statusError) || it->is_symlink(statusError)) continue;
    if (!isPartialUpload(it->path().filename().string())) continue;
    std::error_code removeError;
    if (fs::remove(it->path(), removeError)) ++removed;
  }
  return removed;
}

}  // namespace filedepot
