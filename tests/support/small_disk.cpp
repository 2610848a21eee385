/*
 * Mounts a tmpfs of limited size and fills it through a single file, so that deleting this file
 * gives the space back.
 */
#include "small_disk.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

namespace qarv::test {

SmallDisk::SmallDisk(const std::string& folder, size_t bytes) : folder_(folder) {
  // An error here is not checked: without the folder the mount fails too, and its reason goes into
  // why_.
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
  if (mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
    why_ = std::string("a tmpfs cannot be mounted here (") + std::strerror(errno) + "): the test needs the root's right to mount";
    return;
  }
  ready_ = true;
}

SmallDisk::~SmallDisk() {
  // MNT_DETACH takes the mount out of the tree even while files on it are still open.
  if (ready_ && umount2(folder_.c_str(), MNT_DETACH) != 0) { /* the test's folder goes all the same */ }
}

void SmallDisk::fill() {
  const std::string filler = folder_ + "/.filler";
  const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  std::vector<char> block(4096, 'f');
  // A partly written block counts as progress; the loop ends once a write fails.
  while (::write(fd, block.data(), block.size()) > 0) {
  }
  // The last pages' rest, byte by byte.
  while (::write(fd, block.data(), 1) > 0) {
  }
  ::close(fd);
}

void SmallDisk::free() { ::unlink((folder_ + "/.filler").c_str()); }

}  // namespace qarv::test
