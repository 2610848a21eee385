/*
 * Plays difficult clients against a server on loopback and measures how the server copes.
 * Connections start in boundTo, which picks the source address; the helpers above it send
 * requests, collect raw HTTP answers and read process figures from /proc. The crowds build on
 * these: two run in the caller's thread until a deadline, while SlowSenders and HeldCrowd keep
 * threads of their own and report through atomic counters. Their threads have to be joined before
 * the sockets and slots they use go away.
 */
#include "hostile.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <set>
#include <thread>

#include "testenv.h"

namespace qarv::test {

namespace {

// A TCP socket bound to source, and the loopback address of its family at port as where it goes. An
// IPv6 source is bound free: a host that routes a whole block to itself (ip -6 route add local ...
// dev lo) holds none of its addresses.
int boundTo(const std::string& source, int port, int flags, sockaddr_storage* to, socklen_t* toLength) {
  *to = sockaddr_storage{};
  // The port of `from` stays 0, so the kernel picks a free source port for each connection and
  // many can share one source address.
  sockaddr_storage from{};
  const bool v6 = source.find(':') != std::string::npos;
  if (v6) {
    auto* f = reinterpret_cast<sockaddr_in6*>(&from);
    auto* t = reinterpret_cast<sockaddr_in6*>(to);
    f->sin6_family = t->sin6_family = AF_INET6;
    t->sin6_port = htons(static_cast<uint16_t>(port));
    t->sin6_addr = in6addr_loopback;
    if (inet_pton(AF_INET6, source.c_str(), &f->sin6_addr) != 1) return -1;
    *toLength = sizeof(sockaddr_in6);
  } else {
    auto* f = reinterpret_cast<sockaddr_in*>(&from);
    auto* t = reinterpret_cast<sockaddr_in*>(to);
    f->sin_family = t->sin_family = AF_INET;
    t->sin_port = htons(static_cast<uint16_t>(port));
    t->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (inet_pton(AF_INET, source.c_str(), &f->sin_addr) != 1) return -1;
    *toLength = sizeof(sockaddr_in);
  }
  // The caller's flags go in at creation, so with SOCK_NONBLOCK the later connect is already
  // non-blocking.
  int fd = socket(to->ss_family, SOCK_STREAM | SOCK_CLOEXEC | flags, 0);
  if (fd < 0) return -1;
  const int on = 1;
  if ((v6 && setsockopt(fd, SOL_IP, IP_FREEBIND, &on, sizeof on) != 0) ||
      bind(fd, reinterpret_cast<sockaddr*>(&from), *toLength) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

int connectFrom(int port, const std::string& source) {
  sockaddr_storage to;
  socklen_t length = 0;
  const int fd = boundTo(source, port, 0, &to, &length);
  if (fd < 0) return -1;
  if (connect(fd, reinterpret_cast<sockaddr*>(&to), length) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Opens a listener on a port the kernel picks and connects to it from the source. It never
// accepts: the kernel completes the handshake for the backlog, and that is all the test needs.
bool reachesLoopbackFrom(const std::string& source, int timeoutMs) {
  const bool v6 = source.find(':') != std::string::npos;
  const int listener = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) return false;
  sockaddr_storage own{};
  socklen_t length = v6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
  own.ss_family = v6 ? AF_INET6 : AF_INET;
  if (v6)
    reinterpret_cast<sockaddr_in6*>(&own)->sin6_addr = in6addr_loopback;
  else
    reinterpret_cast<sockaddr_in*>(&own)->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool reached = false;
  if (bind(listener, reinterpret_cast<sockaddr*>(&own), length) == 0 && listen(listener, 1) == 0 &&
      getsockname(listener, reinterpret_cast<sockaddr*>(&own), &length) == 0) {
    const int port = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&own)->sin6_port
                              : reinterpret_cast<sockaddr_in*>(&own)->sin_port);
    sockaddr_storage to;
    const int fd = boundTo(source, port, SOCK_NONBLOCK, &to, &length);
    if (fd >= 0) {
      // Without a route back to the source the answer to its SYN goes nowhere: the connect never ends.
      if (connect(fd, reinterpret_cast<sockaddr*>(&to), length) == 0) {
        reached = true;
      } else if (errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        int error = 0;
        socklen_t errorLength = sizeof error;
        // Writable only means the attempt is over, whether it succeeded or failed; SO_ERROR tells
        // which. A poll that times out returns 0, which counts as not reached.
        reached = poll(&p, 1, timeoutMs) == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &errorLength) == 0 &&
                  error == 0;
      }
      close(fd);
    }
  }
  close(listener);
  return reached;
}

// send may take only part of the bytes, so the loop goes on from `done` until all are handed over.
// MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that would
// end the test program.
bool sendAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

std::string receiveAnswer(int fd, int timeoutMs) {
  std::string got;
  char buf[4096];
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < end) {
    // The answer is whole once the body has its announced length: with the blank line at 100 and a
    // Content-Length of 20, at 124 bytes. Without that header strtoul yields 0, and the head alone
    // completes the answer.
    size_t headEnd = got.find("\r\n\r\n");
    if (headEnd != std::string::npos &&
        got.size() >= headEnd + 4 + std::strtoul(headerOf(got, "Content-Length").c_str(), nullptr, 10))
      return got;
    pollfd p{fd, POLLIN, 0};
    // Short waits bring the loop back to its deadline at least every 100 ms while the peer is
    // silent.
    if (poll(&p, 1, 100) <= 0) continue;
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

int openServedConnection(int port, const std::string& source, const std::string& request) {
  int fd = connectFrom(port, source);
  if (fd < 0) return -1;
  // Reading the answer first is what proves that the server accepted this connection; the socket
  // then belongs to the caller, who has to close it.
  if (sendAll(fd, request) && statusOf(receiveAnswer(fd, 10000)) == 200) return fd;
  close(fd);
  return -1;
}

std::string receiveUntilClosed(int fd, int timeoutMs, bool* closed) {
  std::string got;
  if (closed) *closed = false;
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  char buf[4096];
  while (true) {
    // Recomputed on each pass, so data that keeps trickling in cannot stretch the wait beyond
    // timeoutMs.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
    if (left <= 0) return got;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n > 0) {
      got.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // A reset counts as closed too, as does any other receive error but an interrupted call; only
    // running out of time leaves *closed false.
    if (closed) *closed = true;
    return got;
  }
}

// A refused connection, a failed send and a server that closes without a word all give an empty
// string, which statusOf turns into 0.
std::string exchangeFrom(int port, const std::string& source, const std::string& request, int timeoutMs) {
  int fd = connectFrom(port, source);
  if (fd < 0) return {};
  std::string answer;
  if (sendAll(fd, request)) answer = receiveUntilClosed(fd, timeoutMs);
  close(fd);
  return answer;
}

int statusOf(const std::string& answer) {
  if (answer.compare(0, 5, "HTTP/") != 0) return 0;
  // In "HTTP/1.1 503 Busy" the first space is at 8, and atoi reads from 9 up to the next
  // non-digit: 503.
  size_t sp = answer.find(' ');
  return sp == std::string::npos ? 0 : std::atoi(answer.c_str() + sp + 1);
}

std::string headerOf(const std::string& answer, const std::string& name) {
  size_t headEnd = answer.find("\r\n\r\n");
  // The cut drops the blank line and the line end before it, so the last header has no "\r\n"
  // after it; that is why `e` may be npos below.
  std::string head = answer.substr(0, headEnd);
  size_t pos = 0;
  // The search starts from the first line end, so the status line is never taken for a header.
  // Demanding a colon right after the name keeps "Content" from matching "Content-Length".
  while ((pos = head.find("\r\n", pos)) != std::string::npos) {
    pos += 2;
    if (head.size() > pos + name.size() && strncasecmp(head.c_str() + pos, name.c_str(), name.size()) == 0 &&
        head[pos + name.size()] == ':') {
      size_t v = head.find_first_not_of(' ', pos + name.size() + 1);
      size_t e = head.find("\r\n", v);
      return head.substr(v, e == std::string::npos ? std::string::npos : e - v);
    }
  }
  return {};
}

int threadCount(int pid) {
  DIR* d = opendir(("/proc/" + std::to_string(pid) + "/task").c_str());
  if (!d) return 0;
  int n = 0;
  // Each thread has a directory named by its id; skipping names with a leading dot leaves out "."
  // and "..".
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.') ++n;
  closedir(d);
  return n;
}

long residentKiB(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  // The line reads "VmRSS:", blanks, a number and "kB"; atol skips the blanks and stops at the
  // unit.
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

namespace {
std::set<std::string> threadIds(int pid) {
  std::set<std::string> ids;
  DIR* d = opendir(("/proc/" + std::to_string(pid) + "/task").c_str());
  if (!d) return ids;
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.') ids.insert(e->d_name);
  closedir(d);
  return ids;
}
}  // namespace

Flood floodOnePacketConnections(int port, const std::vector<std::string>& sources, int each, const std::string& packet,
                                int pid) {
  // Taken before any thread of the flood starts, as the baseline for what counts as new.
  const std::set<std::string> before = threadIds(pid);
  std::set<std::string> seen = before;
  std::atomic<bool> flooding{true};
  // Only this thread touches `seen` until it is joined, so the set needs no lock. Threads that
  // live and die between two samples are missed, which makes the count a lower bound.
  std::thread watch([&] {
    while (flooding) {
      for (const std::string& id : threadIds(pid)) seen.insert(id);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  std::atomic<int> sent{0};
  std::vector<std::thread> floods;
  for (const std::string& source : sources)
    floods.emplace_back([&, source] {
      for (int i = 0; i < each; ++i) {
        const int fd = connectFrom(port, source);
        if (fd < 0) continue;
        if (sendAll(fd, packet)) ++sent;
        close(fd);
      }
    });
  for (std::thread& t : floods) t.join();
  // The sampling ends only after every flood thread is done, and `seen` is read only after the
  // join.
  flooding = false;
  watch.join();
  // `seen` began as a copy of `before` and only grows, so the difference cannot go below zero: 12
  // ids before and 15 seen give 3.
  return {sent.load(), seen.size() - before.size()};
}

SlowSenders::SlowSenders(int port, const std::string& source, int count, std::string opening, int stepMs)
    : stepMs_(stepMs) {
  for (int i = 0; i < count; ++i) {
    int fd = connectFrom(port, source);
    // A connection that fails to open or to send its opening is left out, so opened() can be less
    // than count; waitAllClosed measures against opened().
    if (fd < 0) continue;
    if (!sendAll(fd, opening)) {
      close(fd);
      continue;
    }
    fds_.push_back(fd);
  }
  opened_ = static_cast<int>(fds_.size());
  done_.assign(fds_.size(), false);
  // Started last, since trickle() walks `fds_` and `done_` without a lock and relies on their
  // sizes staying fixed.
  thread_ = std::thread([this] { trickle(); });
}

SlowSenders::~SlowSenders() {
  // The thread has to be gone before the sockets are closed, or it could send into a descriptor
  // number already used for something else. The join can take up to one stepMs, as the thread may
  // be asleep.
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  for (int fd : fds_) close(fd);
}

void SlowSenders::trickle() {
  while (!stop_) {
    for (size_t i = 0; i < fds_.size(); ++i) {
      if (done_[i]) continue;
      // A closed connection shows as readable with nothing (or a reset) to read.
      pollfd p{fds_[i], POLLIN, 0};
      char c;
      // poll with 0 asks without waiting. If the server has sent data, one byte of it is taken and
      // the connection still counts as alive.
      bool gone = poll(&p, 1, 0) > 0 && recv(fds_[i], &c, 1, MSG_DONTWAIT) <= 0;
      if (gone || send(fds_[i], "a", 1, MSG_NOSIGNAL) != 1) {
        // The socket is only marked here and stays open until the destructor, so its number cannot
        // be reused while it is in `fds_`.
        done_[i] = true;
        ++closed_;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(stepMs_));
  }
}

bool SlowSenders::waitAllClosed(int timeoutMs) {
  // When nothing could be opened the condition holds from the start, so a test should check
  // opened() as well.
  return waitFor([this] { return closed_.load() >= opened_; }, timeoutMs);
}

SlowCrowd holdSlowCrowd(int port, const std::vector<std::string>& sources, const std::vector<std::string>& openings,
                        int count, std::chrono::steady_clock::time_point until, int stepMs) {
  SlowCrowd crowd;
  if (sources.empty() || openings.empty()) return crowd;
  // Source and opening depend on the index alone, so a reopened slot plays the same client again.
  // With 3 sources and 2 openings, slot 4 uses source 1 and opening 0.
  auto open = [&](size_t i) {
    int fd = connectFrom(port, sources[i % sources.size()]);
    if (fd < 0) return -1;
    if (!sendAll(fd, openings[i % openings.size()])) {
      close(fd);
      return -1;
    }
    // Switched only after the opening is sent, so that sendAll can block until it is out; the recv
    // below then returns EAGAIN instead of waiting when the server is silent.
    fcntl(fd, F_SETFL, O_NONBLOCK);
    ++crowd.opened;
    return fd;
  };
  std::vector<int> fds(static_cast<size_t>(std::max(count, 0)), -1);
  for (size_t i = 0; i < fds.size(); ++i) fds[i] = open(i);
  while (std::chrono::steady_clock::now() < until) {
    for (size_t i = 0; i < fds.size(); ++i) {
      if (fds[i] < 0) {
        // A slot that could not be opened is tried again in each round; failed attempts enter
        // neither count.
        fds[i] = open(i);
        continue;
      }
      char c;
      ssize_t n = recv(fds[i], &c, 1, 0);
      // 0 means the server closed, EAGAIN that the connection is alive with nothing to read. Only
      // a live one is sent its next byte.
      if (n == 0 || (n < 0 && errno != EAGAIN) || send(fds[i], "a", 1, MSG_NOSIGNAL) != 1) {
        close(fds[i]);
        fds[i] = -1;
        ++crowd.cut;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(stepMs));
  }
  // Closed by this side at the deadline, so these are not added to `cut`.
  for (int fd : fds)
    if (fd >= 0) close(fd);
  return crowd;
}

PacketCrowd holdPacketCrowd(int port, const std::vector<std::string>& sources, int count,
                            const std::function<std::string(int)>& packet, std::chrono::steady_clock::time_point until,
                            int stepMs) {
  using Clock = std::chrono::steady_clock;
  constexpr auto kAtOnce = std::chrono::milliseconds(1000);
  PacketCrowd crowd;
  if (sources.empty() || count <= 0) return crowd;
  struct Slot {
    int fd = -1;
    Clock::time_point openedAt, nextAt;
  };
  std::vector<Slot> slots(static_cast<size_t>(count));
  const auto step = std::chrono::milliseconds(stepMs);
  // An empty packet counts as sent, which lets a test hold connections that stay silent.
  auto sendNext = [&](int i) {
    const std::string bytes = packet(i);
    return bytes.empty() || sendAll(slots[static_cast<size_t>(i)].fd, bytes);
  };
  // Moving nextAt one step ahead delays the reopening, so a server that refuses at once is not
  // hammered in every 20 ms round.
  auto cut = [&](Slot& s, Clock::time_point now) {
    close(s.fd);
    s.fd = -1;
    ++crowd.cut;
    if (now - s.openedAt < kAtOnce) ++crowd.cutAtOnce;
    s.nextAt = now + step;
  };
  while (Clock::now() < until) {
    int held = 0;
    for (int i = 0; i < count; ++i) {
      Slot& s = slots[static_cast<size_t>(i)];
      const auto now = Clock::now();
      if (s.fd < 0) {
        // A new slot has the clock's epoch as nextAt, so the first round opens all of them without
        // waiting.
        if (now < s.nextAt) continue;
        s.fd = connectFrom(port, sources[static_cast<size_t>(i) % sources.size()]);
        s.nextAt = now + step;
        if (s.fd < 0) {
          ++crowd.connectFailures;
          continue;
        }
        fcntl(s.fd, F_SETFL, O_NONBLOCK);
        ++crowd.opened;
        s.openedAt = now;
        if (!sendNext(i)) cut(s, now);
        continue;
      }
      char buf[512];
      ssize_t n;
      // Emptied completely, so that unread answers do not fill the receive buffer and hold up the
      // server; the last result then tells an open connection from a closed one.
      while ((n = recv(s.fd, buf, sizeof buf, 0)) > 0) {
      }
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
        cut(s, now);
        continue;
      }
      if (now >= s.nextAt) {
        s.nextAt = now + step;
        if (!sendNext(i)) {
          cut(s, now);
          continue;
        }
      }
      // Connections younger than a second are left out, as they may yet be counted in cutAtOnce.
      // The peak is taken per round, not summed: rounds with 3, 7 and 5 held give 7.
      if (now - s.openedAt >= kAtOnce) ++held;
    }
    crowd.heldMost = std::max(crowd.heldMost, held);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  for (Slot& s : slots)
    if (s.fd >= 0) close(s.fd);
  return crowd;
}

HeldCrowd::HeldCrowd(int port, const std::vector<std::string>& sources, int count,
                     std::function<std::string(int)> packet, int stepMs)
    : packet_(std::move(packet)), stepMs_(stepMs) {
  // Deals the indices out in turn: 5 connections over 2 sources become 0, 2, 4 and 1, 3. Each
  // source's thread calls `packet_` on its own, so with several sources the function has to bear
  // calls at the same time.
  std::vector<std::vector<int>> bySource(sources.size());
  for (int i = 0; i < count && !sources.empty(); ++i) bySource[static_cast<size_t>(i) % sources.size()].push_back(i);
  for (size_t a = 0; a < sources.size(); ++a)
    threads_.emplace_back([this, port, source = sources[a], connections = bySource[a]] { hold(port, source, connections); });
}

HeldCrowd::~HeldCrowd() { stop(); }

// Can be called more than once, as the destructor does after an explicit stop: threads already
// joined are no longer joinable and are passed over.
void HeldCrowd::stop() {
  stop_ = true;
  for (std::thread& t : threads_)
    if (t.joinable()) t.join();
}

void HeldCrowd::hold(int port, std::string source, std::vector<int> connections) {
  using Clock = std::chrono::steady_clock;
  struct Slot {
    int index;
    int fd = -1;
    Clock::time_point nextSend;
  };
  std::vector<Slot> slots;
  // All slots are made before the loop and none is added later, so the pointers kept in `polled`
  // stay valid.
  for (int i : connections) slots.push_back(Slot{i});
  const auto step = std::chrono::milliseconds(stepMs_);
  std::vector<pollfd> fds;
  std::vector<Slot*> polled;
  // Every close goes through here to keep `open_` in step with the sockets; only closes by the
  // server count in `cut_`.
  auto drop = [&](Slot& s, bool byServer) {
    close(s.fd);
    s.fd = -1;
    --open_;
    if (byServer) ++cut_;
  };
  while (!stop_) {
    const auto now = Clock::now();
    fds.clear();
    polled.clear();
    for (Slot& s : slots) {
      if (s.fd < 0) {
        s.fd = connectFrom(port, source);
        if (s.fd < 0) continue;
        ++opened_;
        ++open_;
        // Due at once, so a new or reopened connection sends its first packet in this same pass.
        s.nextSend = now;
      }
      if (now >= s.nextSend) {
        s.nextSend = now + step;
        const std::string bytes = packet_(s.index);
        if (!bytes.empty() && !sendAll(s.fd, bytes)) {
          drop(s, true);
          continue;
        }
      }
      // Filled in step with `polled`, so that index k below leads from a poll result back to its
      // slot. Slots that failed to connect or were dropped are in neither.
      fds.push_back(pollfd{s.fd, POLLIN, 0});
      polled.push_back(&s);
    }
    // Nothing is connected, for instance because the server is down; the pause keeps the retries
    // from spinning.
    if (fds.empty()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      continue;
    }
    if (poll(fds.data(), fds.size(), 20) <= 0) continue;
    for (size_t k = 0; k < fds.size(); ++k) {
      if (!fds[k].revents) continue;
      char buf[4096];
      // One read is enough: what is left over makes the next poll return at once.
      ssize_t n = recv(fds[k].fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) drop(*polled[k], true);
    }
  }
  for (Slot& s : slots)
    if (s.fd >= 0) drop(s, false);
}

std::string heavyInform(std::string inform, int parameters, size_t valueBytes) {
  std::string list;
  // Only the last entry gets the long value: with 3 parameters P0 and P1 hold "v" and P2 holds
  // valueBytes bytes.
  for (int i = 0; i < parameters; ++i)
    list += "<ParameterValueStruct><Name>InternetGatewayDevice.P" + std::to_string(i) +
            "</Name><Value>" + (i + 1 == parameters ? std::string(valueBytes, '\xE9') : "v") +
            "</Value></ParameterValueStruct>";
  const size_t at = inform.find("</ParameterList>");
  if (at != std::string::npos) inform.insert(at, list);
  // The declaration has to match the 0xE9 bytes. The 16 below is the length of the text searched
  // for; without such a declaration a new one is put in front.
  const size_t decl = inform.find("encoding=\"UTF-8\"");
  if (decl != std::string::npos)
    inform.replace(decl, 16, "encoding=\"ISO-8859-1\"");
  else
    inform = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + inform;
  return inform;
}

}  // namespace qarv::test
