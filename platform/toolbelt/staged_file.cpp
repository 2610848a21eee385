#include "platform/toolbelt/staged_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace toolbelt {
namespace {

// The process's file-creation mask, read without changing it (umask() would, for every thread).
mode_t processUmask() {
  mode_t mask = 022;
  if (std::FILE* f = std::fopen("/proc/self/status", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, f)) {
      unsigned value = 0;
      if (std::sscanf(line, "Umask: %o", &value) == 1) {
        mask = static_cast<mode_t>(value);
        break;
      }
    }
    std::fclose(f);
  }
  return mask;
}

}  // namespace

StagedFile::~StagedFile() { discard(); }

bool StagedFile::open(const std::string& target, mode_t mode) {
  discard();
  std::string tmpl = target + ".part-XXXXXX";
  int fd = mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) return false;
  // mkstemp makes the file 0600; give it the permissions of a file created for writing.
  fchmod(fd, mode & ~processUmask());
  fd_ = fd;
  tempPath_ = tmpl;
  size_ = 0;
  return true;
}

bool StagedFile::openAt(int folderFd, const std::string& name) {
  discard();
  if (folderFd < 0 || name.empty() || name.find('/') != std::string::npos) return false;
  const int folder = fcntl(folderFd, F_DUPFD_CLOEXEC, 0);
  if (folder < 0) return false;
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned char random[6];
    if (getentropy(random, sizeof random) != 0) break;
    std::string temp = name + ".part-";
    for (unsigned char r : random) temp += kLetters[r % (sizeof kLetters - 1)];
    const int fd = openat(folder, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      fd_ = fd;
      folderFd_ = folder;
      tempPath_ = temp;
      size_ = 0;
      return true;
    }
    if (errno != EEXIST) break;
  }
  ::close(folder);
  return false;
}

bool StagedFile::write(const void* data, size_t length) {
  if (fd_ < 0) return false;
  const char* p = static_cast<const char*>(data);
  size_t left = length;
  while (left > 0) {
    ssize_t n = ::write(fd_, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    left -= static_cast<size_t>(n);
    size_ += static_cast<uint64_t>(n);
  }
  return true;
}

bool StagedFile::commit(const std::string& target) {
  if (fd_ < 0) return false;
  const bool flushed = fsync(fd_) == 0;
  const bool closed = ::close(fd_) == 0;
  fd_ = -1;
  const bool renamed = flushed && closed &&
                       (folderFd_ >= 0 ? renameat(folderFd_, tempPath_.c_str(), folderFd_, target.c_str())
                                       : std::rename(tempPath_.c_str(), target.c_str())) == 0;
  if (!renamed) removeTemp();
  tempPath_.clear();
  closeFolder();
  return renamed;
}

void StagedFile::removeTemp() {
  if (tempPath_.empty()) return;
  if (folderFd_ >= 0)
    unlinkat(folderFd_, tempPath_.c_str(), 0);
  else
    unlink(tempPath_.c_str());
}

void StagedFile::closeFolder() {
  if (folderFd_ >= 0) ::close(folderFd_);
  folderFd_ = -1;
}

void StagedFile::discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  removeTemp();
  tempPath_.clear();
  closeFolder();
  size_ = 0;
}

}  // namespace toolbelt
