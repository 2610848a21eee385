// TCP server: one listener thread, one thread per connection. A connection's thread reads its packets
// and runs the dispatch callback for each; a handler that wants further packets of its request reads
// them on that same thread (wirelink_tcp_recv_server_data), so the packets of one connection never race.

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "platform/wirelink/packet_stream.h"
#include "platform/wirelink/tcp.h"

namespace {

using wirelink::nowMs;
using wirelink::PacketStream;

struct ServerImpl;

struct ConnImpl {
  ConnImpl(ServerImpl* s, int f) : server(s), fd(f), stream(f) {}
  wirelink_conn rec{};
  ServerImpl* server;
  int fd;
  PacketStream stream;
  std::thread::id thread;
  std::atomic<bool> silent{true};  // no whole packet has come yet
  bool evicted = false;            // closed to make room (server's mu); no longer counted
  int64_t acceptedMs = 0;
  unsigned char packet[WIRELINK_MAX_PACKET];
};

struct ServerImpl {
  wirelink_server pub{};
  std::atomic<wirelink_dispatch_cb> dispatch{nullptr};
  std::atomic<wirelink_accept_cb> acceptFilter{nullptr};
  std::atomic<int> idleMs{120000};
  std::atomic<int> recvMs{30000};
  std::atomic<int> sendMs{30000};
  std::atomic<int> perAddress{0};  // 0: no bound of its own

  std::mutex lifecycle;  // open and close one at a time
  bool open = false;
  int listenFd = -1;
  int wakeFd = -1;
  int port = 0;
  int maxConnections = 0;
  std::thread acceptThread;

  std::mutex mu;  // guards what follows
  std::condition_variable idle;
  std::map<int, ConnImpl*> conns;
  std::map<std::string, int> byAddress;  // connections served per peer address
  int active = 0;    // connection threads
  int evicting = 0;  // of them, evicted and ending: no longer counted against the limits
  int nextHandle = 1;
};

ServerImpl* implOf(wirelink_server* s) { return s ? static_cast<ServerImpl*>(s->impl) : nullptr; }

bool stopping(ServerImpl* s) { return __atomic_load_n(&s->pub.stop, __ATOMIC_SEQ_CST) != 0; }

int connSend(wirelink_conn* conn, const void* buf, int len, int /*flags*/, int /*reserved*/) {
  if (!conn || !conn->impl) return WIRELINK_E_PARAM;
  auto* c = static_cast<ConnImpl*>(conn->impl);
  int err = 0;
  return wirelink::sendAll(c->fd, buf, len, &err);
}

void peerText(int fd, wirelink_conn& rec) {
  sockaddr_storage ss{};
  socklen_t sl = sizeof ss;
  rec.peer_addr[0] = 0;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &sl) != 0) return;
  if (ss.ss_family == AF_INET) {
    auto* a = reinterpret_cast<sockaddr_in*>(&ss);
    inet_ntop(AF_INET, &a->sin_addr, rec.peer_addr, sizeof rec.peer_addr);
    rec.peer_port = ntohs(a->sin_port);
  } else if (ss.ss_family == AF_INET6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
    if (IN6_IS_ADDR_V4MAPPED(&a->sin6_addr))
      inet_ntop(AF_INET, a->sin6_addr.s6_addr + 12, rec.peer_addr, sizeof rec.peer_addr);
    else
      inet_ntop(AF_INET6, &a->sin6_addr, rec.peer_addr, sizeof rec.peer_addr);
    rec.peer_port = ntohs(a->sin6_port);
  }
}

void setTimeouts(int fd, int sendMs) {
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (sendMs > 0) {
    timeval tv{sendMs / 1000, (sendMs % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  }
}

void release(ServerImpl* s, const char* address) {
  auto it = s->byAddress.find(address);
  if (it != s->byAddress.end() && --it->second <= 0) s->byAddress.erase(it);
}

// At the limit, a newcomer takes the place of a connection that has sent no whole packet yet, from the
// address holding the most connections, when that address holds more than the newcomer's will: idle
// connections from a few addresses cannot keep everyone else out, and they cannot push each other out.
// False when there is none (server's mu held).
bool evictSilent(ServerImpl* s, int newcomerHeld) {
  ConnImpl* victim = nullptr;
  int victimHeld = newcomerHeld + 1;
  for (auto& [handle, c] : s->conns) {
    if (c->evicted || !c->silent.load()) continue;
    auto it = s->byAddress.find(c->rec.peer_addr);
    const int held = it == s->byAddress.end() ? 0 : it->second;
    if (held > victimHeld || (victim && held == victimHeld && c->acceptedMs < victim->acceptedMs)) {
      victim = c;
      victimHeld = held;
    }
  }
  if (!victim) return false;
  shutdown(victim->fd, SHUT_RDWR);  // its thread wakes, ends and closes the socket
  victim->evicted = true;
  release(s, victim->rec.peer_addr);
  ++s->evicting;
  return true;
}

void connectionMain(ConnImpl* c) {
  ServerImpl* s = c->server;
  c->thread = std::this_thread::get_id();
  for (;;) {
    if (stopping(s)) break;
    const unsigned char* pkt = nullptr;
    int len = 0, err = 0;
    int idle = s->idleMs.load();
    int rc = c->stream.next(&pkt, &len, idle > 0 ? nowMs() + idle : -1, &err);
    if (rc != WIRELINK_OK) break;
    c->silent = false;
    // The handler may read further packets through the stream, which reuses its buffer: keep a copy.
    memcpy(c->packet, pkt, static_cast<size_t>(len));
    wirelink_dispatch_cb cb = s->dispatch.load();
    if (!cb) continue;
    try {
      cb(&s->pub, &c->rec, c->packet, len);
    } catch (...) {
      break;  // a handler that throws loses its connection, not the process
    }
  }
  {
    std::lock_guard<std::mutex> g(s->mu);
    s->conns.erase(c->rec.handle);
    if (c->evicted)
      --s->evicting;
    else
      release(s, c->rec.peer_addr);
  }
  close(c->fd);
  delete c;
  std::lock_guard<std::mutex> g(s->mu);
  --s->active;
  s->idle.notify_all();
}

void acceptMain(ServerImpl* s) {
  for (;;) {
    pollfd pfds[2] = {{s->listenFd, POLLIN, 0}, {s->wakeFd, POLLIN, 0}};
    int r = poll(pfds, 2, -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (pfds[1].revents || stopping(s)) return;
    if (!(pfds[0].revents & POLLIN)) continue;
    int fd = accept4(s->listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) usleep(10000);
      continue;
    }
    if (wirelink_accept_cb filter = s->acceptFilter.load()) {
      wirelink_conn probe{};
      peerText(fd, probe);
      if (!filter(&s->pub, probe.peer_addr, probe.peer_port)) {
        close(fd);  // refused before a byte is read
        continue;
      }
    }
    ConnImpl* c = nullptr;
    {
      std::lock_guard<std::mutex> g(s->mu);
      if (stopping(s)) {
        close(fd);
        continue;
      }
      wirelink_conn rec{};
      peerText(fd, rec);
      // One address holds at most its share, so that a single peer cannot take every connection.
      const int share = s->perAddress.load();
      auto held = s->byAddress.find(rec.peer_addr);
      const int heldNow = held == s->byAddress.end() ? 0 : held->second;
      // Over a limit the peer sees the connection closed at once.
      if ((share > 0 && heldNow >= share) ||
          (s->active - s->evicting >= s->maxConnections && !evictSilent(s, heldNow))) {
        close(fd);
        continue;
      }
      ++s->byAddress[rec.peer_addr];
      setTimeouts(fd, s->sendMs.load());
      c = new ConnImpl(s, fd);
      c->acceptedMs = nowMs();
      c->rec = rec;
      c->rec.handle = s->nextHandle++;
      if (s->nextHandle <= 0) s->nextHandle = 1;
      c->rec.send = connSend;
      c->rec.impl = c;
      s->conns[c->rec.handle] = c;
      ++s->active;
    }
    try {
      std::thread(connectionMain, c).detach();
    } catch (...) {
      std::lock_guard<std::mutex> g(s->mu);
      s->conns.erase(c->rec.handle);
      release(s, c->rec.peer_addr);
      close(fd);
      delete c;
      --s->active;
      s->idle.notify_all();
    }
  }
}

int bindListener(ServerImpl* s, int family, const char* address, int port, int* err) {
  std::string addr = address ? address : "";
  bool any = addr.empty() || addr == "0.0.0.0" || (family == WIRELINK_AF_INET6 && addr == "::");
  addrinfo hints{};
  hints.ai_family = family == WIRELINK_AF_INET6 ? AF_INET6 : AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV | (family == WIRELINK_AF_INET6 ? AI_V4MAPPED : 0);
  std::string service = std::to_string(port);
  addrinfo* res = nullptr;
  int g = getaddrinfo(any ? nullptr : addr.c_str(), service.c_str(), &hints, &res);
  if (g != 0 || !res) {
    *err = g == EAI_SYSTEM ? errno : EADDRNOTAVAIL;
    return WIRELINK_E_BIND;
  }
  int fd = socket(res->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *err = errno;
    freeaddrinfo(res);
    return WIRELINK_E_SOCKET;
  }
  int one = 1, zero = 0;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (res->ai_family == AF_INET6) setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
  if (bind(fd, res->ai_addr, res->ai_addrlen) != 0) {
    *err = errno;
    freeaddrinfo(res);
    close(fd);
    return WIRELINK_E_BIND;
  }
  freeaddrinfo(res);
  if (listen(fd, SOMAXCONN) != 0) {
    *err = errno;
    close(fd);
    return WIRELINK_E_LISTEN;
  }
  sockaddr_storage ss{};
  socklen_t sl = sizeof ss;
  getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &sl);
  s->port = ss.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port)
                                     : ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
  s->listenFd = fd;
  return WIRELINK_OK;
}

ServerImpl*& defaultServerSlot() {
  static ServerImpl* s = nullptr;  // never freed: transport threads may outlive static destruction
  return s;
}

std::mutex& defaultServerMutex() {
  static std::mutex* m = new std::mutex;
  return *m;
}

}  // namespace

extern "C" {

wirelink_server* wirelink_server_create(wirelink_dispatch_cb dispatch, void* user) {
  auto* s = new ServerImpl;
  s->pub.impl = s;
  s->pub.user = user;
  s->dispatch = dispatch;
  return &s->pub;
}

int wirelink_server_open(wirelink_server* server, int family, const char* address, int port, int max_connections,
                         int* err) {
  int dummy = 0;
  if (!err) err = &dummy;
  *err = 0;
  ServerImpl* s = implOf(server);
  if (!s) return WIRELINK_E_PARAM;
  if ((family != WIRELINK_AF_INET && family != WIRELINK_AF_INET6) || port < 0 || port > 65535 ||
      max_connections <= 0) {
    *err = EINVAL;
    return WIRELINK_E_PARAM;
  }
  std::lock_guard<std::mutex> lg(s->lifecycle);
  if (s->open) return WIRELINK_E_RUNNING;
  int rc = bindListener(s, family, address, port, err);
  if (rc != WIRELINK_OK) return rc;
  s->wakeFd = eventfd(0, EFD_CLOEXEC);
  if (s->wakeFd < 0) {
    *err = errno;
    close(s->listenFd);
    s->listenFd = -1;
    return WIRELINK_E_SOCKET;
  }
  s->maxConnections = max_connections;
  __atomic_store_n(&s->pub.stop, 0, __ATOMIC_SEQ_CST);
  try {
    s->acceptThread = std::thread(acceptMain, s);
  } catch (...) {
    close(s->listenFd);
    close(s->wakeFd);
    s->listenFd = s->wakeFd = -1;
    *err = EAGAIN;
    return WIRELINK_E_THREAD;
  }
  s->open = true;
  return WIRELINK_OK;
}

void wirelink_server_close(wirelink_server* server) {
  ServerImpl* s = implOf(server);
  if (!s) return;
  std::lock_guard<std::mutex> lg(s->lifecycle);
  if (!s->open) return;
  __atomic_store_n(&s->pub.stop, 1, __ATOMIC_SEQ_CST);
  uint64_t one = 1;
  ssize_t w = write(s->wakeFd, &one, sizeof one);
  (void)w;
  s->acceptThread.join();
  close(s->listenFd);
  close(s->wakeFd);
  s->listenFd = s->wakeFd = -1;
  {
    std::unique_lock<std::mutex> g(s->mu);
    // Wake every connection thread out of its wait; each then closes its own socket.
    for (auto& [handle, c] : s->conns) shutdown(c->fd, SHUT_RDWR);
    s->idle.wait(g, [s] { return s->active == 0; });
  }
  s->port = 0;
  s->open = false;
}

void wirelink_server_destroy(wirelink_server* server) {
  ServerImpl* s = implOf(server);
  if (!s) return;
  wirelink_server_close(server);
  delete s;
}

void wirelink_server_set_accept_filter(wirelink_server* server, wirelink_accept_cb filter) {
  if (ServerImpl* s = implOf(server)) s->acceptFilter.store(filter);
}

void wirelink_server_set_idle_timeout(wirelink_server* server, int ms) {
  if (ServerImpl* s = implOf(server)) s->idleMs = ms;
}

void wirelink_server_set_recv_timeout(wirelink_server* server, int ms) {
  if (ServerImpl* s = implOf(server)) s->recvMs = ms;
}

void wirelink_server_set_send_timeout(wirelink_server* server, int ms) {
  if (ServerImpl* s = implOf(server)) s->sendMs = ms;
}

void wirelink_server_set_max_per_address(wirelink_server* server, int connections) {
  if (ServerImpl* s = implOf(server)) s->perAddress = connections > 0 ? connections : 0;
}

int wirelink_server_port(wirelink_server* server) {
  ServerImpl* s = implOf(server);
  if (!s) return 0;
  std::lock_guard<std::mutex> lg(s->lifecycle);
  return s->open ? s->port : 0;
}

int wirelink_tcp_recv_server_data(wirelink_server* server, int handle, unsigned char* buf, int timeout_ms) {
  ServerImpl* s = implOf(server);
  if (!s || !buf || stopping(s)) return 0;
  ConnImpl* c = nullptr;
  {
    std::lock_guard<std::mutex> g(s->mu);
    auto it = s->conns.find(handle);
    if (it == s->conns.end()) return 0;
    c = it->second;
  }
  // Only the connection's own thread reads its stream (the caller is inside that connection's callback,
  // so the connection cannot go away meanwhile).
  if (c->thread != std::this_thread::get_id()) return 0;
  int wait = timeout_ms > 0 ? timeout_ms : s->recvMs.load();
  const unsigned char* pkt = nullptr;
  int len = 0, err = 0;
  if (c->stream.next(&pkt, &len, wait > 0 ? nowMs() + wait : -1, &err) != WIRELINK_OK) return 0;
  if (stopping(s)) return 0;
  memcpy(buf, pkt, static_cast<size_t>(len));
  return len;
}

int wirelink_server_stopping(wirelink_server* server) {
  ServerImpl* s = implOf(server);
  return s && stopping(s) ? 1 : 0;
}

wirelink_server* wirelink_tcp_default_server(void) {
  std::lock_guard<std::mutex> g(defaultServerMutex());
  ServerImpl*& s = defaultServerSlot();
  if (!s) s = implOf(wirelink_server_create(nullptr, nullptr));
  return &s->pub;
}

void wirelink_tcp_server_dispatch_fn(wirelink_dispatch_cb dispatch) {
  implOf(wirelink_tcp_default_server())->dispatch = dispatch;
}

int wirelink_tcp_server_open(int family, const char* address, int port, int max_connections, int* err) {
  return wirelink_server_open(wirelink_tcp_default_server(), family, address, port, max_connections, err);
}

void wirelink_tcp_server_close(void) { wirelink_server_close(wirelink_tcp_default_server()); }

}  // extern "C"
