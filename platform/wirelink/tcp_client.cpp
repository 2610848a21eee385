#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "platform/wirelink/packet_stream.h"
#include "platform/wirelink/tcp.h"

struct wirelink_client {
  explicit wirelink_client(int f) : fd(f), stream(f) {}
  int fd;
  wirelink::PacketStream stream;
};

namespace {

// How long a connect waits between two looks at its caller's keep_going.
constexpr int kKeepGoingStepMs = 100;

// Connects one address within the time-out, while keep_going (may be null) says so; the socket is left
// blocking. -1 with errno set on failure (ECANCELED when keep_going said stop).
int connectWithin(const addrinfo* ai, int timeoutMs, int (*keepGoing)(void*), void* arg) {
  int fd = socket(ai->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int flags = fcntl(fd, F_GETFL, 0);
  fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  int rc = connect(fd, ai->ai_addr, ai->ai_addrlen);
  if (rc != 0 && errno != EINPROGRESS) {
    int e = errno;
    close(fd);
    errno = e;
    return -1;
  }
  if (rc != 0) {
    int64_t deadline = timeoutMs > 0 ? toolbelt::steadyMs() + timeoutMs : -1;
    for (;;) {
      int wait = -1;
      if (deadline >= 0) {
        int64_t left = deadline - toolbelt::steadyMs();
        if (left <= 0) {
          close(fd);
          errno = ETIMEDOUT;
          return -1;
        }
        wait = static_cast<int>(left);
      }
      if (keepGoing) {
        if (!keepGoing(arg)) {
          close(fd);
          errno = ECANCELED;
          return -1;
        }
        wait = wait < 0 ? kKeepGoingStepMs : std::min(wait, kKeepGoingStepMs);
      }
      pollfd pfd = {fd, POLLOUT, 0};
      int r = poll(&pfd, 1, wait);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) {
        int e = errno;
        close(fd);
        errno = e;
        return -1;
      }
      if (r == 0) continue;  // the deadline check above ends the wait
      int soerr = 0;
      socklen_t sl = sizeof soerr;
      getsockopt(fd, SOL_SOCKET, SO_ERROR, &soerr, &sl);
      if (soerr != 0) {
        close(fd);
        errno = soerr;
        return -1;
      }
      break;
    }
  }
  fcntl(fd, F_SETFL, flags);
  return fd;
}

}  // namespace

extern "C" {

wirelink_client* wirelink_tcp_client_open_ex(int family, const char* host, int port, int connect_timeout_ms,
                                             int send_timeout_ms, int* sock, int* err) {
  return wirelink_tcp_client_open_while(family, host, port, connect_timeout_ms, send_timeout_ms, nullptr, nullptr,
                                        sock, err);
}

wirelink_client* wirelink_tcp_client_open_while(int family, const char* host, int port, int connect_timeout_ms,
                                                int send_timeout_ms, int (*keep_going)(void*), void* arg, int* sock,
                                                int* err) {
  int dummy = 0;
  if (!err) err = &dummy;
  *err = 0;
  if (sock) *sock = -1;
  if ((family != WIRELINK_AF_INET && family != WIRELINK_AF_INET6) || !host || !*host || port <= 0 || port > 65535) {
    *err = EINVAL;
    return nullptr;
  }
  addrinfo hints{};
  hints.ai_family = family == WIRELINK_AF_INET6 ? AF_INET6 : AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV | (family == WIRELINK_AF_INET6 ? AI_V4MAPPED : 0);
  addrinfo* res = nullptr;
  std::string service = std::to_string(port);
  if (getaddrinfo(host, service.c_str(), &hints, &res) != 0 || !res) {
    *err = EHOSTUNREACH;
    return nullptr;
  }
  int fd = -1;
  for (addrinfo* ai = res; ai && fd < 0; ai = ai->ai_next) {
    fd = connectWithin(ai, connect_timeout_ms, keep_going, arg);
    if (fd < 0 && errno == ECANCELED) {
      *err = ECANCELED;
      break;
    }
    if (fd < 0) *err = errno;
  }
  freeaddrinfo(res);
  if (fd < 0) return nullptr;
  *err = 0;
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (send_timeout_ms > 0) {
    timeval tv{send_timeout_ms / 1000, (send_timeout_ms % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  }
  if (sock) *sock = fd;
  return new wirelink_client(fd);
}

wirelink_client* wirelink_tcp_client_open(int family, const char* host, int port, int* sock, int* err) {
  return wirelink_tcp_client_open_ex(family, host, port, 5000, 30000, sock, err);
}

int wirelink_tcp_client_send(wirelink_client* client, const void* buf, int len, int* err) {
  int dummy = 0;
  if (!err) err = &dummy;
  *err = 0;
  if (!client) return WIRELINK_E_PARAM;
  if (client->stream.broken()) return WIRELINK_E_FRAME;
  return wirelink::sendAll(client->fd, buf, len, err);
}

int wirelink_tcp_client_send_within(wirelink_client* client, const void* buf, int len, int timeout_ms, int* err) {
  int dummy = 0;
  if (!err) err = &dummy;
  *err = 0;
  if (!client) return WIRELINK_E_PARAM;
  if (client->stream.broken()) return WIRELINK_E_FRAME;
  return wirelink::sendAll(client->fd, buf, len, err, toolbelt::steadyMs() + std::max(timeout_ms, 0));
}

int wirelink_tcp_client_recv(wirelink_client* client, void* buf, int* len, int timeout_ms, int* err) {
  int dummy = 0;
  if (!err) err = &dummy;
  *err = 0;
  if (!client || !buf || !len || *len <= 0) return WIRELINK_E_PARAM;
  const unsigned char* pkt = nullptr;
  int n = 0;
  int rc = client->stream.next(&pkt, &n, timeout_ms > 0 ? toolbelt::steadyMs() + timeout_ms : -1, err, *len);
  if (rc != WIRELINK_OK) return rc;
  memcpy(buf, pkt, static_cast<size_t>(n));
  *len = n;
  return WIRELINK_OK;
}

namespace {

// Bytes sent that the peer has not acknowledged yet.
int unackedBytes(int fd) {
  int n = 0;
  return ioctl(fd, SIOCOUTQ, &n) == 0 ? n : 0;
}

// After the sending half ended: waits for the peer to end the connection in order, which a reader does
// once it took every byte; what it sends meanwhile is dropped. Gives up once `idleMs` pass without the
// end, counted from the peer's last progress where `progressWaits` (bytes acknowledged), else from the
// start, and within a look once keep_going(arg) (may be null) returns 0 (err ECANCELED).
int awaitPeerEnd(int fd, int64_t idleMs, bool progressWaits, int (*keep_going)(void*), void* arg, int* err) {
  // How often the wait looks whether the peer took more.
  constexpr int kLookMs = 100;
  int64_t lastProgress = toolbelt::steadyMs();
  int unsent = unackedBytes(fd);
  char buf[512];
  for (;;) {
    const int64_t now = toolbelt::steadyMs();
    const int left = unackedBytes(fd);
    if (progressWaits && left < unsent) {
      unsent = left;
      lastProgress = now;
    }
    const int64_t wait = lastProgress + idleMs - now;
    if (wait <= 0) return WIRELINK_E_TIMEOUT;
    if (keep_going && !keep_going(arg)) {
      *err = ECANCELED;
      return WIRELINK_E_TIMEOUT;
    }
    pollfd pfd = {fd, POLLIN, 0};
    const int r = poll(&pfd, 1, static_cast<int>(std::min<int64_t>(wait, kLookMs)));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) continue;
    const ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) continue;  // whatever the peer says is not wanted
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) {
      *err = errno;
      return WIRELINK_E_RECV;
    }
    // The peer's end came; a reset right behind it says that it dropped bytes unread, and so do bytes
    // it never acknowledged (it closed before they came).
    if (recv(fd, buf, 1, MSG_DONTWAIT) < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      *err = errno;
      return WIRELINK_E_RECV;
    }
    if (unackedBytes(fd) > 0) {
      *err = ECONNRESET;
      return WIRELINK_E_RECV;
    }
    return WIRELINK_OK;
  }
}

}  // namespace

int wirelink_tcp_client_finish(wirelink_client* client, int timeout_ms, int* err) {
  int dummy = 0;
  if (!err) err = &dummy;
  *err = 0;
  if (!client) return WIRELINK_E_PARAM;
  if (shutdown(client->fd, SHUT_WR) != 0) {
    *err = errno;
    return WIRELINK_E_SEND;
  }
  return awaitPeerEnd(client->fd, timeout_ms > 0 ? timeout_ms : 0, false, nullptr, nullptr, err);
}

int wirelink_tcp_client_finish_read(wirelink_client* client, int idle_ms, int (*keep_going)(void*), void* arg,
                                    int* err) {
  int dummy = 0;
  if (!err) err = &dummy;
  *err = 0;
  if (!client) return WIRELINK_E_PARAM;
  if (shutdown(client->fd, SHUT_WR) != 0) {
    // A peer that reset the connection already dropped what it had not read.
    const bool reset = errno == ENOTCONN;
    *err = reset ? ECONNRESET : errno;
    return reset ? WIRELINK_E_RECV : WIRELINK_E_SEND;
  }
  // Bytes not acknowledged yet go as fast as the peer reads: the wait lasts while it takes them.
  return awaitPeerEnd(client->fd, idle_ms > 0 ? idle_ms : 0, true, keep_going, arg, err);
}

void wirelink_tcp_client_close(wirelink_client* client) {
  if (!client) return;
  close(client->fd);
  delete client;
}

}  // extern "C"
