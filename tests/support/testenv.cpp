#include "testenv.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {
// GUI code under test never needs a display.
struct OffscreenDefault {
  OffscreenDefault() { setenv("QT_QPA_PLATFORM", "offscreen", 0); }
} offscreenDefault;
}  // namespace

namespace qarv::test {

std::string root() { return QARV_TEST_ROOT; }
std::string sourceDir() { return QARV_TEST_SOURCE_DIR; }

int freeTcpPort() {
  // Ports below the kernel's ephemeral range: a port handed out here is not taken meanwhile by
  // some test's outgoing connection. Free on both the IPv4 and the IPv6 any-address.
  static std::atomic<unsigned> seed{static_cast<unsigned>(getpid()) * 7919u};
  for (int attempt = 0; attempt < 2000; ++attempt) {
    const int port = 10000 + static_cast<int>((seed.fetch_add(7u) * 2654435761u) % 22000u);
    int v4 = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int v6 = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    sockaddr_in6 b{};
    b.sin6_family = AF_INET6;
    b.sin6_port = htons(static_cast<uint16_t>(port));
    int one = 1;
    if (v6 >= 0) setsockopt(v6, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    const bool free4 = v4 >= 0 && bind(v4, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    const bool free6 = v6 < 0 || bind(v6, reinterpret_cast<sockaddr*>(&b), sizeof b) == 0;
    if (v4 >= 0) close(v4);
    if (v6 >= 0) close(v6);
    if (free4 && free6) return port;
  }
  throw std::runtime_error("no free TCP port");
}

ClosedTcpPort::ClosedTcpPort() {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof a;
  if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length) != 0)
    throw std::runtime_error("no closed TCP port");
  port_ = ntohs(a.sin_port);
}

ClosedTcpPort::~ClosedTcpPort() {
  if (fd_ >= 0) close(fd_);
}

SilentTcpPort::SilentTcpPort() {
  if (listen(fd_, 64) != 0) throw std::runtime_error("no silent TCP port");
}

namespace {

// Removes a folder and everything in it, also where a test took the rights away.
void removeTree(const std::filesystem::path& dir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (fs::remove_all(dir, ec) != static_cast<std::uintmax_t>(-1) && !ec) return;
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ec);
  for (fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec)) {
    std::error_code ignored;
    if (it->is_directory(ignored) && !it->is_symlink(ignored))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  }
  fs::remove_all(dir, ec);
}

// The folders makeTempDir made in this process: removed when the process ends, whether its tests
// passed or failed, so that a run leaves nothing in the temporary area.
class MadeFolders {
 public:
  void add(const std::string& dir) {
    std::lock_guard lock(mutex_);
    dirs_.push_back(dir);
  }
  ~MadeFolders() {
    if (getpid() != owner_) return;  // a forked child that exits leaves its parent's folders alone
    for (const std::string& dir : dirs_) removeTree(dir);
  }

 private:
  const pid_t owner_ = getpid();
  std::mutex mutex_;
  std::vector<std::string> dirs_;
};

MadeFolders& madeFolders() {
  static MadeFolders folders;
  return folders;
}

}  // namespace

std::string makeTempDir(const std::string& prefix) {
  std::string tmpl = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  madeFolders().add(tmpl);
  return tmpl;
}

double processCpuSeconds(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(in, text);
  // The fields after the command name, which is in parentheses and may hold blanks.
  const auto close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  unsigned long long user = 0, system = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) user = std::stoull(field);
    if (i == 15) system = std::stoull(field);
  }
  if (!fields) return -1;
  return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

bool waitFor(const std::function<bool()>& condition, int timeoutMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return condition();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

bool portOpen(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool open = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return open;
}

FileSizeLimit::FileSizeLimit(rlim_t bytes) {
  oldHandler_ = signal(SIGXFSZ, SIG_IGN);
  getrlimit(RLIMIT_FSIZE, &old_);
  rlimit lim = old_;
  lim.rlim_cur = bytes;
  setrlimit(RLIMIT_FSIZE, &lim);
}

FileSizeLimit::~FileSizeLimit() {
  setrlimit(RLIMIT_FSIZE, &old_);
  signal(SIGXFSZ, oldHandler_);
}

bool closedByPeer(int fd, int timeoutMs) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
    pollfd p{fd, POLLIN, 0};
    int r = poll(&p, 1, static_cast<int>(left > 0 ? left : 0));  // one look even when the time is up
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    char buf[4096];
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) return true;
  }
}

}  // namespace qarv::test
