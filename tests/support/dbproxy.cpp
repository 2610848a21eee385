/*
 * Relays TCP connections between a loopback port and a target server until told to cut them. One
 * accepting thread starts a thread for each client, which connects to the target and copies bytes
 * both ways. The flags `cut_` and `stopping_` end the copying loops, and `open_`, guarded by
 * `mutex_`, lists the sockets that cut() has to wake.
 */
#include "tests/support/dbproxy.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace qarv::test {

namespace {

int connectTo(const std::string& host, int port) {
  addrinfo hints{}, *found = nullptr;
  hints.ai_socktype = SOCK_STREAM;
  if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return -1;
  int fd = -1;
  for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
    fd = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
    if (fd >= 0 && connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
      close(fd);
      fd = -1;
    }
  }
  freeaddrinfo(found);
  return fd;
}

}  // namespace

DbProxy::DbProxy(const std::string& host, int port, int outerNetwork)
    : host_(host), targetPort_(port), outerNetwork_(outerNetwork) {
  listener_ = socket(AF_INET, SOCK_STREAM, 0);
  int on = 1;
  setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener_, 64) != 0 ||
      getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    return;
  // The bind left the port at 0, so the kernel chose a free one and getsockname wrote it back into
  // `a`. When any step fails, port() stays 0 and no thread starts.
  port_ = ntohs(a.sin_port);
  acceptor_ = std::thread([this] { acceptLoop(); });
}

DbProxy::~DbProxy() {
  stopping_ = true;
  cut();
  shutdown(listener_, SHUT_RDWR);
  // The acceptor is joined before the relays because it alone adds to `relays_`; afterwards the
  // vector can be walked without the lock.
  if (acceptor_.joinable()) acceptor_.join();
  close(listener_);
  for (std::thread& t : relays_) t.join();
}

void DbProxy::cut() {
  // Set before the sweep: a relay that registers its sockets after it finds the flag in its loop
  // condition and ends by itself.
  cut_ = true;
  std::lock_guard lock(mutex_);
  for (int fd : open_) shutdown(fd, SHUT_RDWR);
}

void DbProxy::restore() { cut_ = false; }

void DbProxy::acceptLoop() {
  while (!stopping_) {
    pollfd p{listener_, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    const int client = accept(listener_, nullptr, nullptr);
    if (client < 0) continue;
    if (cut_) {
      close(client);  // as a port where nothing listens any more
      continue;
    }
    std::lock_guard lock(mutex_);
    relays_.emplace_back([this, client] { relay(client); });
  }
}

void DbProxy::relay(int client) {
  if (outerNetwork_ >= 0) setns(outerNetwork_, CLONE_NEWNET);  // this thread only
  const int server = connectTo(host_, targetPort_);
  if (server < 0) {
    close(client);
    return;
  }
  {
    std::lock_guard lock(mutex_);
    open_.push_back(client);
    open_.push_back(server);
  }
  char buf[16384];
  pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
  while (!stopping_ && !cut_) {
    if (poll(p, 2, 100) <= 0) continue;
    bool ended = false;
    for (int i = 0; i < 2 && !ended; ++i) {
      if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t n = read(p[i].fd, buf, sizeof buf);
      // 1 - i is the other end: what is read from the client (0) goes to the server (1) and back.
      ended = n <= 0 || write(p[1 - i].fd, buf, static_cast<size_t>(n)) != n;
    }
    if (ended) break;
  }
  {
    // Both leave the list before they are closed, or cut() could shut down an unrelated socket
    // that had been given the same number.
    std::lock_guard lock(mutex_);
    std::erase(open_, client);
    std::erase(open_, server);
  }
  close(client);
  close(server);
}

}  // namespace qarv::test
