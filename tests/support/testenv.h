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
// A fresh, empty folder under the build's temporary area, removed by the caller if wanted.
std::string makeTempDir(const std::string& prefix);
// Checks `condition` every 20 ms until it holds or `timeoutMs` passed; the last check's answer.
bool waitFor(const std::function<bool()>& condition, int timeoutMs = 10000);
// Whether a TCP connection to 127.0.0.1:port opens.
bool portOpen(int port);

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
