#include "server/filedepot/partial_uploads.h"

#include "platform/toolbelt/leftover_files.h"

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
  return toolbelt::removeLeftoverFiles(fileDir, true, isPartialUpload);
}

}  // namespace filedepot
