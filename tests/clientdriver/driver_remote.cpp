#include "tests/clientdriver/driver_remote.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

namespace qarv::test {

namespace {
constexpr int kReplyMs = 20000;
}

ClientDriver::~ClientDriver() {
  if (fd_ >= 0) close(fd_);
}

bool ClientDriver::connect(const std::string& path, int timeoutMs) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof(address.sun_path)) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  do {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      fd_ = fd;
      return true;
    }
    close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

bool ClientDriver::run(const std::vector<std::string>& words) {
  last_ = "not connected";
  if (fd_ < 0) return false;
  std::string line;
  for (size_t i = 0; i < words.size(); ++i) line += (i ? "\t" : "") + words[i];
  line += "\n";
  for (size_t sent = 0; sent < line.size();) {
    const ssize_t n = send(fd_, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return (last_ = "the client is gone", false);
    sent += static_cast<size_t>(n);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReplyMs);
  size_t end;
  while ((end = buffer_.find('\n')) == std::string::npos) {
    const int left = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
    pollfd p{fd_, POLLIN, 0};
    if (left <= 0 || poll(&p, 1, left) <= 0) return (last_ = "no answer from the client", false);
    char chunk[4096];
    const ssize_t n = read(fd_, chunk, sizeof chunk);
    if (n <= 0) return (last_ = "the client is gone", false);
    buffer_.append(chunk, static_cast<size_t>(n));
  }
  const std::string reply = buffer_.substr(0, end);
  buffer_.erase(0, end + 1);
  const size_t tab = reply.find('\t');
  last_ = tab == std::string::npos ? std::string() : reply.substr(tab + 1);
  return reply.compare(0, 3, "ok\t") == 0;
}

std::vector<std::string> ClientDriver::records() const {
  std::vector<std::string> out;
  if (last_.empty()) return out;
  size_t from = 0;
  for (size_t at; (at = last_.find('\x1e', from)) != std::string::npos; from = at + 1)
    out.push_back(last_.substr(from, at - from));
  out.push_back(last_.substr(from));
  return out;
}

bool ClientDriver::waitFor(const std::vector<std::string>& words,
                           const std::function<bool(const std::string&)>& accept, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  do {
    if (run(words) && accept(last_)) return true;
    if (last_ == "the client is gone" || last_ == "not connected") return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

}  // namespace qarv::test
