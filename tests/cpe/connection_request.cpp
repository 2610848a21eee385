#include "tests/cpe/connection_request.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <random>

#include "platform/http/digest.h"
#include "platform/toolbelt/base64.h"

namespace qarv::testcpe {
namespace {

constexpr const char* kRealm = "cpe";

// The value of a request header, "" when absent.
std::string headerValue(const std::string& head, const std::string& name) {
  size_t at = head.find("\r\n" + name + ": ");
  if (at == std::string::npos) return {};
  size_t start = at + 4 + name.size(), end = head.find("\r\n", start);
  return head.substr(start, end - start);
}

bool basicMatches(const std::string& given, const std::string& user, const std::string& password) {
  std::string plain = user + ":" + password;
  std::string expected(base64_encoded_length(plain.size()) + 1, '\0');
  int n = base64_encode_bounded(plain.data(), plain.size(), expected.data(), expected.size());
  expected.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return given == "Basic " + expected;
}

bool digestMatches(const std::string& given, const std::string& path, const std::string& nonce,
                   const std::string& user, const std::string& password) {
  http::DigestCredentials c;
  if (!http::readDigestCredentials(given, &c) || c.username != user || c.realm != kRealm || c.nonce != nonce ||
      c.uri != path || (!c.algorithm.empty() && c.algorithm != "MD5"))
    return false;
  return c.response == http::digestResponse(http::DigestAlgorithm::Md5, user, kRealm, password, "GET", c.uri,
                                            c.nonce, c.nc, c.cnonce, c.qop);
}

}  // namespace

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

void ConnectionRequestListener::setCredentials(const std::string& user, const std::string& password, CrAuth scheme) {
  std::lock_guard<std::mutex> lock(mutex_);
  user_ = user;
  password_ = password;
  scheme_ = scheme;
  if (nonce_.empty()) {
    std::random_device random;
    nonce_ = std::to_string(random()) + std::to_string(random());
  }
}

void ConnectionRequestListener::answerWith(int status) {
  std::lock_guard<std::mutex> lock(mutex_);
  status_ = status;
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

int ConnectionRequestListener::requests(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = requests_.find(path);
  return it == requests_.end() ? 0 : it->second;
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
  std::string user, password, nonce;
  CrAuth scheme;
  int status = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    user = user_;
    password = password_;
    scheme = scheme_;
    nonce = nonce_;
    status = status_;
    ++requests_[path];
  }
  if (status != 0) {
    const std::string fixed = "HTTP/1.1 " + std::to_string(status) + " Busy\r\nRetry-After: 60\r\nContent-Length: 0\r\n"
                              "Connection: close\r\n\r\n";
    [[maybe_unused]] ssize_t sent = send(fd, fixed.data(), fixed.size(), MSG_NOSIGNAL);
    return;
  }
  const std::string given = headerValue(head, "Authorization");
  if (given.rfind("Basic ", 0) == 0) ++basicSeen_;
  bool ok = user.empty() || (scheme == CrAuth::Basic ? basicMatches(given, user, password)
                                                     : digestMatches(given, path, nonce, user, password));
  const std::string challenge =
      scheme == CrAuth::Basic ? std::string("Basic realm=\"") + kRealm + "\""
                              : http::digestChallenge(kRealm, http::DigestAlgorithm::Md5, nonce, "", false);
  const std::string answer = ok ? "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"
                                : "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: " + challenge +
                                      "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  if (ok) {
    std::function<void(const std::string&)> onRequest;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++accepted_[path];
      onRequest = onRequest_;
    }
    if (onRequest) onRequest(path);
  } else if (!given.empty()) {
    ++refused_;  // a request without credentials is only asked for them
  }
  [[maybe_unused]] ssize_t sent = send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
}

}  // namespace qarv::testcpe
