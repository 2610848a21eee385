#include "server/filedepot/depotpaths.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace filedepot {
namespace {

bool realPath(const std::string& path, std::string* out, int* error) {
  char buffer[PATH_MAX];
  if (!::realpath(path.c_str(), buffer)) {
    *error = errno;
    return false;
  }
  *out = buffer;
  return true;
}

bool inside(const std::string& root, const std::string& real) {
  if (real == root) return true;
  if (root == "/") return true;
  return real.size() > root.size() && real.compare(0, root.size(), root) == 0 && real[root.size()] == '/';
}

bool realRoot(const std::string& fileDir, std::string* root) {
  int error = 0;
  return realPath(fileDir, root, &error);
}

}  // namespace

bool localPathFor(const std::string& fileDir, const std::string& requestPath, std::string* local) {
  if (requestPath.empty() || requestPath[0] != '/') return false;
  if (requestPath.find_first_of("\\:") != std::string::npos) return false;
  std::size_t start = 0;
  while (start <= requestPath.size()) {
    std::size_t end = requestPath.find('/', start);
    if (end == std::string::npos) end = requestPath.size();
    if (requestPath.compare(start, end - start, "..") == 0 && end - start == 2) return false;
    start = end + 1;
  }
  std::string result = fileDir + requestPath;
  if (result.size() > kMaxLocalPath) return false;
  *local = std::move(result);
  return true;
}

PathResult resolveExisting(const std::string& fileDir, const std::string& local, std::string* real) {
  std::string root;
  if (!realRoot(fileDir, &root)) return PathResult::Missing;
  std::string resolved;
  int error = 0;
  if (!realPath(local, &resolved, &error))
    return error == ENOENT || error == ENOTDIR ? PathResult::Missing : PathResult::Refused;
  if (!inside(root, resolved)) return PathResult::Refused;
  *real = std::move(resolved);
  return PathResult::Ok;
}

PathResult resolveForWrite(const std::string& fileDir, const std::string& local, std::string* realFolder,
                           std::string* name) {
  std::size_t slash = local.rfind('/');
  if (slash == std::string::npos) return PathResult::Refused;
  std::string base = local.substr(slash + 1);
  if (base.empty() || base == "." || base == "..") return PathResult::Refused;
  std::string root;
  if (!realRoot(fileDir, &root)) return PathResult::Missing;
  std::string folder;
  int error = 0;
  if (!realPath(local.substr(0, slash), &folder, &error))
    return error == ENOENT || error == ENOTDIR ? PathResult::Missing : PathResult::Refused;
  if (!inside(root, folder)) return PathResult::Refused;
  struct stat st {};
  if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return PathResult::Missing;
  std::string target = folder + "/" + base;
  if (stat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return PathResult::Refused;
  *realFolder = std::move(folder);
  *name = std::move(base);
  return PathResult::Ok;
}

}  // namespace filedepot
