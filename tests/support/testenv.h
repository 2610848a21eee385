#pragma once
#include <sys/resource.h>

#include <functional>
#include <string>

namespace qarv::test {

// The staged installation tree of this build (build/root).
std::string root();
// The source tree.
std::string sourceDir();
// A TCP port on 127.0.0.1 that was free a moment ago.
int freeTcpPort();
// A TCP port on 127.0.0.1 that stays closed while the object lives: bound but never listening, so a
// connection to it is refused at once and no other program of the machine can take it meanwhile.
class ClosedTcpPort {
 public:
  ClosedTcpPort();
  ~ClosedTcpPort();
  ClosedTcpPort(const ClosedTcpPort&) = delete;
  ClosedTcpPort& operator=(const ClosedTcpPort&) = delete;
  int port() const { return port_; }

 protected:
  int fd_ = -1;
  int port_ = 0;
};
// A TCP port on 127.0.0.1 that takes connections into its queue and never answers them, as a hub
// that hangs; the queued connections are reset when the object goes. A test that plays the peer
// itself accepts them from fd().
class SilentTcpPort : public ClosedTcpPort {
 public:
  SilentTcpPort();
  int fd() const { return fd_; }
};
// A fresh, empty folder in the temporary area; removed with all it holds when the process ends
// (passed or failed), or earlier by the caller.
std::string makeTempDir(const std::string& prefix);
// CPU time (user and system, all threads) that process `pid` has used so far, in seconds; -1 when
// it cannot be read. Unlike wall-clock time, load on the machine does not stretch it.
double processCpuSeconds(int pid);
// Checks `condition` every 20 ms until it holds or `timeoutMs` passed; the last check's answer.
bool waitFor(const std::function<bool()>& condition, int timeoutMs = 10000);
// Whether a TCP connection to 127.0.0.1:port opens.
bool portOpen(int port);
// Whether the peer ends the connection within `timeoutMs`: a read gives end of stream or a reset.
// Bytes that arrive before are read and dropped.
bool closedByPeer(int fd, int timeoutMs);

// Makes every file write beyond `bytes` fail with EFBIG while it lives, as a full disk would (for
// root as well, whom file modes do not stop).
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes);
  ~FileSizeLimit();
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit old_{};
  void (*oldHandler_)(int) = nullptr;
};

}  // namespace qarv::test
