#include "tests/cpe/connection_request.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/toolbelt/base64.h"

namespace qarv::testcpe {

int ConnectionRequestListener::start(int port) {
  listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) return 0;
  int one = 1;
  setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listenFd_, 64) != 0 ||
      getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    close(listenFd_);
    listenFd_ = -1;
    return 0;
  }
  port_ = ntohs(a.sin_port);
  running_ = true;
  thread_ = std::thread([this] { serve(); });
  return port_;
}

void ConnectionRequestListener::stop() {
  running_ = false;
  if (thread_.joinable()) thread_.join();
  if (listenFd_ >= 0) close(listenFd_);
  listenFd_ = -1;
}

void ConnectionRequestListener::setCredentials(const std::string& user, const std::string& password) {
  std::lock_guard<std::mutex> lock(mutex_);
  user_ = user;
  password_ = password;
}

void ConnectionRequestListener::setOnRequest(std::function<void(const std::string& path)> onRequest) {
  std::lock_guard<std::mutex> lock(mutex_);
  onRequest_ = std::move(onRequest);
}

std::string ConnectionRequestListener::urlFor(const std::string& serial) const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/" + serial;
}

int ConnectionRequestListener::accepted(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = accepted_.find(path);
  return it == accepted_.end() ? 0 : it->second;
}

void ConnectionRequestListener::serve() {
  while (running_) {
    pollfd p{listenFd_, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    handle(fd);
    close(fd);
  }
}

void ConnectionRequestListener::handle(int fd) {
  std::string head;
  char buf[2048];
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 16384) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 2000) <= 0) return;  // a probe that only connects sends nothing
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return;
    head.append(buf, static_cast<size_t>(n));
  }
  size_t sp1 = head.find(' '), sp2 = head.find(' ', sp1 + 1);
  std::string path = sp1 == std::string::npos || sp2 == std::string::npos ? "/" : head.substr(sp1 + 1, sp2 - sp1 - 1);
  std::string user, password;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    user = user_;
    password = password_;
  }
  bool ok = true;
  if (!user.empty()) {
    ok = false;
    size_t at = head.find("\r\nAuthorization: Basic ");
    if (at != std::string::npos) {
      size_t start = at + 23, end = head.find("\r\n", start);
      std::string given = head.substr(start, end - start);
      std::string plain = user + ":" + password;
      std::string expected(base64_encoded_length(plain.size()) + 1, '\0');
      int n = base64_encode_bounded(plain.data(), plain.size(), expected.data(), expected.size());
      expected.resize(n > 0 ? static_cast<size_t>(n) : 0);
      ok = given == expected;
    }
  }
  const char* answer = ok ? "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"
                          : "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"cpe\"\r\n"
                            "Content-Length: 0\r\nConnection: close\r\n\r\n";
  if (ok) {
    std::function<void(const std::string&)> onRequest;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++accepted_[path];
      onRequest = onRequest_;
    }
    if (onRequest) onRequest(path);
  } else {
    ++refused_;
  }
  [[maybe_unused]] ssize_t sent = send(fd, answer, std::char_traits<char>::length(answer), MSG_NOSIGNAL);
}

}  // namespace qarv::testcpe
