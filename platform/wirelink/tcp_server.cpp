// TCP server: one thread watches the listener and every connection that waits for its next packet;
// a bounded pool of worker threads runs the dispatch callbacks. A connection with a whole packet goes
// to a worker, which runs the callback for it and for the packets already buffered behind it, then
// hands the connection back to the watcher. A handler that wants further packets of its request reads
// them on its worker (wirelink_tcp_recv_server_data), so the packets of one connection never race.
// No thread is started per connection: a flood of connections costs sockets and buffers, which the
// limits bound, and never more threads than the pool holds.

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/toolbelt/accessaddress.h"
#include "platform/wirelink/packet_stream.h"
#include "platform/wirelink/tcp.h"

namespace {

using toolbelt::steadyMs;
using wirelink::PacketStream;

// Most workers when the owner sets none: enough for the handlers that wait on a database or a slow
// reader at once, far below one per connection.
constexpr int kDefaultMaxWorkers = 64;
// A worker with nothing to do for this long ends; the pool starts one again when work comes.
constexpr int kWorkerIdleMs = 10000;
// Connections accepted in one round of the watcher, so that a flood cannot starve the served ones.
constexpr int kAcceptsPerRound = 64;
// A connection gives way to newcomers only this long after its accept: a client's first bytes come right
// behind its connect, and a crowd that reconnects as fast as it is pushed out must not push them out
// before they are read, however loaded the machine (such a crowd then waits in the backlog instead).
constexpr int kGiveWayAfterMs = 100;

struct ServerImpl;

struct ConnImpl {
  ConnImpl(ServerImpl* s, int f) : server(s), fd(f), stream(f) {}
  wirelink_conn rec{};
  ServerImpl* server;
  int fd;
  PacketStream stream;
  std::thread::id worker;           // the worker running its callback (server's mu)
  bool busy = false;                // with a worker, not watched (server's mu)
  std::atomic<bool> admitted{false};
  std::atomic<bool> ending{false};  // the owner ended it: closed when its callback returns
  std::string counted;              // the address its shares count (toolbelt::countedAddress)
  bool kept = false;                // from an address the owner keeps places for
  uint64_t accepted = 0;            // the order of accepts
  int64_t acceptedMs = 0;
  int64_t waitingSinceMs = 0;       // handed back to the watcher
  int length = 0;                   // of `packet`, the one the worker runs next
  unsigned char packet[WIRELINK_MAX_PACKET];
};

struct ServerImpl {
  wirelink_server pub{};
  std::atomic<wirelink_dispatch_cb> dispatch{nullptr};
  std::atomic<wirelink_accept_cb> acceptFilter{nullptr};
  std::atomic<int> idleMs{120000};
  std::atomic<int> recvMs{30000};
  std::atomic<int> sendMs{30000};
  std::atomic<int> perAddress{0};    // 0: no bound of its own
  std::atomic<int> admissionMs{0};   // 0: a connection's first whole packet admits it
  std::atomic<int> maxWorkers{0};    // 0: the default

  std::mutex lifecycle;  // open and close one at a time
  bool open = false;
  int listenFd = -1;
  int wakeFd = -1;
  int port = 0;
  int maxConnections = 0;
  std::thread watchThread;

  std::mutex mu;  // guards what follows
  std::condition_variable work;  // workers wait for ready connections
  std::condition_variable done;  // close waits for the last connection and worker
  std::map<int, ConnImpl*> conns;
  std::map<std::string, int> byAddress;  // connections served per counted address
  std::map<std::string, int> keptPlaces; // places kept for these counted addresses
  uint64_t accepts = 0;
  std::deque<ConnImpl*> ready;           // whole packet taken, waiting for a worker
  std::list<std::thread> workers;
  std::vector<std::thread> retired;      // ended workers, joined by the next one who looks
  int idleWorkers = 0;
  bool workersStop = false;
  int nextHandle = 1;
};

ServerImpl* implOf(wirelink_server* s) { return s ? static_cast<ServerImpl*>(s->impl) : nullptr; }

bool stopping(ServerImpl* s) { return __atomic_load_n(&s->pub.stop, __ATOMIC_SEQ_CST) != 0; }

void wake(ServerImpl* s) {
  uint64_t one = 1;
  ssize_t w = write(s->wakeFd, &one, sizeof one);
  (void)w;
}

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

// Forgets and closes a connection that no worker holds (server's mu held).
void endConnection(ServerImpl* s, ConnImpl* c) {
  s->conns.erase(c->rec.handle);
  auto it = s->byAddress.find(c->counted);
  if (it != s->byAddress.end() && --it->second <= 0) s->byAddress.erase(it);
  close(c->fd);
  delete c;
  s->done.notify_all();
}

// The connections that may give way: waiting (neither with a worker nor queued for one), not admitted,
// not of a kept address, accepted kGiveWayAfterMs ago, and with nothing sent that is yet to be read (a
// client writes its request at once; a burst of newcomers must not push it out unread).
bool mayGiveWay(const ConnImpl* c) {
  if (c->busy || c->kept || c->admitted.load()) return false;
  int unread = 0;
  return ioctl(c->fd, FIONREAD, &unread) != 0 || unread == 0;
}

// The connection that may give way and has waited longest, whatever its address; null when there is
// none, and then `*soonest` (when given) is the first time at which one too young now may (server's
// mu held). Each address holding one connection makes a crowd as well as one address holding many:
// only the order of arrival is fair to both.
ConnImpl* longestWaiting(ServerImpl* s, int64_t now, int64_t* soonest = nullptr) {
  ConnImpl* oldest = nullptr;
  for (auto& [handle, c] : s->conns) {
    // Handles follow the accepts until they wrap: the first that may give way is nearly always it.
    if (oldest && c->accepted > oldest->accepted) continue;
    if (now - c->acceptedMs < kGiveWayAfterMs) {
      if (soonest && !c->busy && !c->kept && !c->admitted.load())
        *soonest = std::min(*soonest, c->acceptedMs + kGiveWayAfterMs);
      continue;
    }
    if (mayGiveWay(c)) oldest = c;
  }
  return oldest;
}

// The places kept for the kept addresses that their own connections do not hold (server's mu held).
int keptFree(const ServerImpl* s) {
  int free = 0;
  for (const auto& [address, places] : s->keptPlaces) {
    auto it = s->byAddress.find(address);
    free += std::max(0, places - (it == s->byAddress.end() ? 0 : it->second));
  }
  return free;
}

// Whether a newcomer can be taken now: a place free, or a connection to give way to it (server's mu
// held). Else newcomers wait in the listen backlog until a place frees, rather than being turned away
// while every place serves a request.
bool roomForNewcomer(ServerImpl* s, int64_t now, int64_t* soonest = nullptr) {
  return static_cast<int>(s->conns.size()) < s->maxConnections || longestWaiting(s, now, soonest) != nullptr;
}

// The next packet buffered on the connection into its own copy (the handler may read further packets
// through the stream, which reuses its buffer). WIRELINK_E_TIMEOUT: none whole yet.
int takeBuffered(ConnImpl* c) {
  const unsigned char* pkt = nullptr;
  int len = 0, err = 0;
  int rc = c->stream.next(&pkt, &len, 0, &err);  // a deadline long past: reads what is there, never waits
  if (rc != WIRELINK_OK) return rc;
  memcpy(c->packet, pkt, static_cast<size_t>(len));
  c->length = len;
  return WIRELINK_OK;
}

// Hands a connection with a packet to the pool, starting a worker when none waits (server's mu held).
void workerMain(ServerImpl* s, std::list<std::thread>::iterator self);
void schedule(ServerImpl* s, ConnImpl* c) {
  c->busy = true;
  s->ready.push_back(c);
  int most = s->maxWorkers.load();
  if (most <= 0) most = std::min(s->maxConnections, kDefaultMaxWorkers);
  if (static_cast<int>(s->ready.size()) > s->idleWorkers && static_cast<int>(s->workers.size()) < std::max(most, 1)) {
    for (std::thread& t : s->retired) t.join();
    s->retired.clear();
    s->workers.emplace_back();
    auto it = std::prev(s->workers.end());
    try {
      *it = std::thread(workerMain, s, it);
    } catch (...) {
      s->workers.erase(it);
      if (s->workers.empty()) {  // nobody would ever take it
        s->ready.pop_back();
        endConnection(s, c);
        return;
      }
    }
  }
  s->work.notify_one();  // else a busy worker takes it next
}

void runConnection(ServerImpl* s, ConnImpl* c) {
  bool keep = true;
  while (keep) {
    if (stopping(s)) {
      keep = false;
      break;
    }
    c->admitted = c->admitted.load() || s->admissionMs.load() <= 0;
    if (wirelink_dispatch_cb cb = s->dispatch.load()) {
      try {
        cb(&s->pub, &c->rec, c->packet, c->length);
      } catch (...) {
        keep = false;  // a handler that throws loses its connection, not the process
        break;
      }
    }
    if (c->ending.load() || stopping(s)) {
      keep = false;
      break;
    }
    const int rc = takeBuffered(c);
    if (rc == WIRELINK_E_TIMEOUT) break;  // back to the watcher
    keep = rc == WIRELINK_OK;
  }
  std::lock_guard<std::mutex> g(s->mu);
  c->worker = {};
  c->busy = false;
  // A close that began meanwhile no longer watches connections: this one ends here.
  if (!keep || stopping(s)) {
    endConnection(s, c);
    wake(s);  // a place freed: a listener that waits for one takes its next newcomer
    return;
  }
  c->waitingSinceMs = steadyMs();
  wake(s);
}

void workerMain(ServerImpl* s, std::list<std::thread>::iterator self) {
  std::unique_lock<std::mutex> g(s->mu);
  for (;;) {
    if (s->ready.empty()) {
      if (s->workersStop) break;
      ++s->idleWorkers;
      bool got = s->work.wait_for(g, std::chrono::milliseconds(kWorkerIdleMs),
                                  [s] { return !s->ready.empty() || s->workersStop; });
      --s->idleWorkers;
      if (!got) break;
      continue;
    }
    ConnImpl* c = s->ready.front();
    s->ready.pop_front();
    c->worker = std::this_thread::get_id();
    g.unlock();
    runConnection(s, c);
    g.lock();
  }
  // Ended: whoever looks next joins this thread.
  s->retired.push_back(std::move(*self));
  s->workers.erase(self);
  s->done.notify_all();
}

// A waiting connection's deadline: its idle time-out, and until it is admitted its admission time.
int64_t deadlineOf(const ServerImpl* s, const ConnImpl* c) {
  int64_t deadline = INT64_MAX;
  const int idle = s->idleMs.load();
  if (idle > 0) deadline = c->waitingSinceMs + idle;
  const int admission = s->admissionMs.load();
  if (admission > 0 && !c->admitted.load()) deadline = std::min(deadline, c->acceptedMs + admission);
  return deadline;
}

void acceptOne(ServerImpl* s, int fd) {
  if (wirelink_accept_cb filter = s->acceptFilter.load()) {
    wirelink_conn probe{};
    peerText(fd, probe);
    if (!filter(&s->pub, probe.peer_addr, probe.peer_port)) {
      close(fd);  // refused before a byte is read
      return;
    }
  }
  std::lock_guard<std::mutex> g(s->mu);
  wirelink_conn rec{};
  peerText(fd, rec);
  // One address holds at most its share, so that a single peer cannot take every connection.
  std::string counted = toolbelt::countedAddress(rec.peer_addr);
  const bool kept = s->keptPlaces.count(counted) > 0;
  const int share = s->perAddress.load();
  auto held = s->byAddress.find(counted);
  const int heldNow = held == s->byAddress.end() ? 0 : held->second;
  // Over a limit the peer sees the connection closed at once.
  if (share > 0 && heldNow >= share) {
    close(fd);
    return;
  }
  // At the limit the newcomer takes the place of the connection that waited longest without proving
  // itself; a newcomer from elsewhere leaves the kept addresses' free places to them.
  const int limit = s->maxConnections - (kept ? 0 : keptFree(s));
  if (static_cast<int>(s->conns.size()) >= limit) {
    ConnImpl* victim = longestWaiting(s, steadyMs());
    if (!victim) {
      close(fd);
      return;
    }
    endConnection(s, victim);
  }
  ++s->byAddress[counted];
  setTimeouts(fd, s->sendMs.load());
  auto* c = new ConnImpl(s, fd);
  c->acceptedMs = c->waitingSinceMs = steadyMs();
  c->accepted = ++s->accepts;
  c->counted = std::move(counted);
  c->kept = kept;
  c->rec = rec;
  c->rec.handle = s->nextHandle++;
  if (s->nextHandle <= 0) s->nextHandle = 1;
  c->rec.send = connSend;
  c->rec.impl = c;
  s->conns[c->rec.handle] = c;
}

void watchMain(ServerImpl* s) {
  std::vector<pollfd> fds;
  std::vector<ConnImpl*> watched;
  for (;;) {
    // Also here, not only after the poll: a wake read below may have been the close's.
    if (stopping(s)) return;
    fds.clear();
    watched.clear();
    fds.push_back({s->listenFd, POLLIN, 0});
    fds.push_back({s->wakeFd, POLLIN, 0});
    int64_t next = INT64_MAX;
    {
      std::lock_guard<std::mutex> g(s->mu);
      const int64_t now = steadyMs();
      for (auto it = s->conns.begin(); it != s->conns.end();) {
        ConnImpl* c = (it++)->second;
        if (c->busy) continue;
        const int64_t deadline = deadlineOf(s, c);
        if (deadline <= now) {
          endConnection(s, c);  // idle, or not admitted in time
          continue;
        }
        next = std::min(next, deadline);
        fds.push_back({c->fd, POLLIN, 0});
        watched.push_back(c);
      }
      // With no place to give, the listener is not watched: newcomers wait in its backlog.
      int64_t soonest = INT64_MAX;
      if (!roomForNewcomer(s, now, &soonest)) {
        fds[0].events = 0;
        next = std::min(next, soonest);
      }
    }
    int wait = -1;
    if (next != INT64_MAX) wait = static_cast<int>(std::clamp<int64_t>(next - steadyMs() + 1, 0, 60000));
    int r = poll(fds.data(), fds.size(), wait);
    if (r < 0 && errno != EINTR) return;
    if (stopping(s)) return;
    if (fds[1].revents) {
      uint64_t n = 0;
      ssize_t got = read(s->wakeFd, &n, sizeof n);
      (void)got;
    }
    if (r > 0) {
      std::lock_guard<std::mutex> g(s->mu);
      for (size_t i = 0; i < watched.size(); ++i) {
        if (!fds[i + 2].revents) continue;
        ConnImpl* c = watched[i];  // only this thread ends waiting connections: still there
        const int rc = takeBuffered(c);
        if (rc == WIRELINK_OK)
          schedule(s, c);
        else if (rc != WIRELINK_E_TIMEOUT)
          endConnection(s, c);  // closed, broken framing, or a receive error
      }
    }
    if (fds[0].revents & POLLIN) {
      for (int i = 0; i < kAcceptsPerRound && !stopping(s); ++i) {
        {
          std::lock_guard<std::mutex> g(s->mu);
          if (!roomForNewcomer(s, steadyMs())) break;
        }
        // The accepted socket blocks (sends wait up to the send time-out); reads wait only in poll.
        int fd = accept4(s->listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
          if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) usleep(10000);
          break;
        }
        acceptOne(s, fd);
      }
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
  int fd = socket(res->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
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

ConnImpl* connOf(wirelink_conn* conn) { return conn ? static_cast<ConnImpl*>(conn->impl) : nullptr; }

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
  s->wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (s->wakeFd < 0) {
    *err = errno;
    close(s->listenFd);
    s->listenFd = -1;
    return WIRELINK_E_SOCKET;
  }
  s->maxConnections = max_connections;
  __atomic_store_n(&s->pub.stop, 0, __ATOMIC_SEQ_CST);
  {
    std::lock_guard<std::mutex> g(s->mu);
    s->workersStop = false;
  }
  try {
    s->watchThread = std::thread(watchMain, s);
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
  wake(s);
  s->watchThread.join();
  close(s->listenFd);
  s->listenFd = -1;
  {
    std::unique_lock<std::mutex> g(s->mu);
    // Waiting connections end now; a worker's is woken out of its reads and ends when its callback returns.
    for (auto it = s->conns.begin(); it != s->conns.end();) {
      ConnImpl* c = (it++)->second;
      if (c->busy)
        shutdown(c->fd, SHUT_RDWR);
      else
        endConnection(s, c);
    }
    s->done.wait(g, [s] { return s->conns.empty(); });
    s->workersStop = true;
    s->work.notify_all();
    s->done.wait(g, [s] { return s->workers.empty(); });
    for (std::thread& t : s->retired) t.join();
    s->retired.clear();
  }
  close(s->wakeFd);
  s->wakeFd = -1;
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

void wirelink_server_keep_places(wirelink_server* server, const char* const* addresses, int count, int places) {
  ServerImpl* s = implOf(server);
  if (!s) return;
  std::lock_guard<std::mutex> g(s->mu);
  s->keptPlaces.clear();
  for (int i = 0; addresses && i < count && places > 0; ++i)
    if (addresses[i] && *addresses[i]) s->keptPlaces[toolbelt::countedAddress(addresses[i])] = places;
  for (auto& [handle, c] : s->conns) c->kept = s->keptPlaces.count(c->counted) > 0;
}

void wirelink_server_set_admission_timeout(wirelink_server* server, int ms) {
  if (ServerImpl* s = implOf(server)) s->admissionMs = ms > 0 ? ms : 0;
}

void wirelink_server_set_max_workers(wirelink_server* server, int workers) {
  if (ServerImpl* s = implOf(server)) s->maxWorkers = workers > 0 ? workers : 0;
}

void wirelink_conn_admit(wirelink_conn* conn) {
  if (ConnImpl* c = connOf(conn)) c->admitted = true;
}

void wirelink_conn_end(wirelink_conn* conn) {
  if (ConnImpl* c = connOf(conn)) c->ending = true;
}

void wirelink_conn_abort(wirelink_conn* conn) {
  ConnImpl* c = connOf(conn);
  if (!c) return;
  linger hard{1, 0};
  setsockopt(c->fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  c->ending = true;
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
    // Only the worker running the connection's callback reads its stream (the connection cannot go
    // away meanwhile).
    if (!c->busy || c->worker != std::this_thread::get_id()) return 0;
  }
  // The next packet of a request comes within the connection's own time-outs, whoever waits for it: a
  // handler never sits on a silent peer longer than the watcher would, and a connection that has not
  // proven itself is not kept past its admission time by a handler that reads on.
  int wait = timeout_ms > 0 ? timeout_ms : s->recvMs.load();
  const int idle = s->idleMs.load();
  if (idle > 0 && (wait <= 0 || wait > idle)) wait = idle;
  int64_t deadline = wait > 0 ? steadyMs() + wait : -1;
  const int admission = s->admissionMs.load();
  if (admission > 0 && !c->admitted.load()) {
    const int64_t admitBy = c->acceptedMs + admission;
    deadline = deadline < 0 ? admitBy : std::min(deadline, admitBy);
  }
  const unsigned char* pkt = nullptr;
  int len = 0, err = 0;
  if (c->stream.next(&pkt, &len, deadline, &err) != WIRELINK_OK) return 0;
  if (stopping(s)) return 0;
  memcpy(buf, pkt, static_cast<size_t>(len));
  return len;
}

int wirelink_server_stopping(wirelink_server* server) {
  ServerImpl* s = implOf(server);
  return s && stopping(s) ? 1 : 0;
}

int wirelink_server_workers(wirelink_server* server) {
  ServerImpl* s = implOf(server);
  if (!s) return 0;
  std::lock_guard<std::mutex> g(s->mu);
  return static_cast<int>(s->workers.size());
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
