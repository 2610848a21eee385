/*
 * Moves the calling thread into a fresh network namespace, raises its loopback and adds a local
 * route per block, stopping at the first step that fails. unshare and setns act on the calling
 * thread alone, so the object must be destroyed on the thread that made it.
 */
#include "tests/support/own_network.h"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qarv::test {
namespace {

bool loopbackUp() {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  bool up = ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  // SIOCSIFFLAGS replaces the whole flag word, so IFF_UP is added to the flags just read.
  request.ifr_flags |= IFF_UP;
  up = up && ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  close(fd);
  return up;
}

// `ip -6 route add local BLOCK dev lo`, run from this thread (so in its network).
bool routeLocal(const std::string& block) {
  const pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
      dup2(null, STDOUT_FILENO);
      dup2(null, STDERR_FILENO);
    }
    execlp("ip", "ip", "-6", "route", "add", "local", block.c_str(), "dev", "lo", static_cast<char*>(nullptr));
    // Reached only when execlp fails; 127 makes the parent return false, and _exit leaves the
    // output buffers copied by fork unflushed.
    _exit(127);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

OwnNetwork::OwnNetwork(const std::vector<std::string>& localBlocks) {
  // Opened before unshare, since afterwards this path names the new namespace.
  outer_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  if (outer_ < 0) {
    why_ = std::string("this thread's network cannot be named: ") + std::strerror(errno);
    return;
  }
  if (unshare(CLONE_NEWNET) != 0) {
    why_ = std::string("no network namespace of its own (needs root's CAP_SYS_ADMIN): ") + std::strerror(errno);
    return;
  }
  // Kept apart from ready_: the destructor must go back even when a later step fails.
  entered_ = true;
  if (!loopbackUp()) {
    why_ = "the loopback of the new network does not come up";
    return;
  }
  for (const std::string& block : localBlocks)
    if (!routeLocal(block)) {
      why_ = "`ip -6 route add local " + block + " dev lo` failed (is iproute2 installed?)";
      return;
    }
  ready_ = true;
}

OwnNetwork::~OwnNetwork() {
  if (entered_) setns(outer_, CLONE_NEWNET);
  if (outer_ >= 0) close(outer_);
}

}  // namespace qarv::test
