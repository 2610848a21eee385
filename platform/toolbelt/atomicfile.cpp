#include "platform/toolbelt/atomicfile.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace toolbelt {
namespace {

std::string folderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The folder's entry is made durable too, or a crash could lose the rename.
void syncFolder(const std::string& folder) {
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    fsync(fd);
    close(fd);
  }
}

}  // namespace

bool writeAll(int fd, std::string_view data) {
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = ENOSPC;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

bool writeFileAtomically(const std::string& path, std::string_view data, mode_t newFileMode,
                         AtomicMode mode) {
  if (path.empty()) {
    errno = EINVAL;
    return false;
  }
  std::string target = path;
  struct stat st;
  bool exists = false;
  if (lstat(path.c_str(), &st) == 0) {
    if (S_ISLNK(st.st_mode)) {
      char resolved[PATH_MAX];
      if (!realpath(path.c_str(), resolved)) {
        if (errno != ENOENT) return false;
      } else {
        target = resolved;
      }
    }
    exists = stat(target.c_str(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode)) {
      errno = EISDIR;
      return false;
    }
  }
  if (exists && mode == AtomicMode::CreateNew) {
    errno = EEXIST;
    return false;
  }

  std::string tmp = target + ".tmp.XXXXXX";
  int fd = mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = true;
  if (exists) {
    if (fchown(fd, st.st_uid, st.st_gid) != 0) { /* keeping the owner needs privileges; the mode still holds */ }
    ok = fchmod(fd, st.st_mode & 07777) == 0;
  } else {
    ok = fchmod(fd, newFileMode & 07777) == 0;
  }
  ok = ok && writeAll(fd, data) && fsync(fd) == 0;
  int saved = errno;
  if (close(fd) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  if (ok) {
    if (mode == AtomicMode::Replace) {
      ok = rename(tmp.c_str(), target.c_str()) == 0;
    } else {
      // link() refuses an existing name, so of two first writers exactly one wins.
      ok = link(tmp.c_str(), target.c_str()) == 0;
    }
    saved = errno;
  }
  if (!ok || mode == AtomicMode::CreateNew) unlink(tmp.c_str());
  if (ok) syncFolder(folderOf(target));
  errno = saved;
  return ok;
}

}  // namespace toolbelt
