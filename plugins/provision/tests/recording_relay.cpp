/*
 * Forwards TCP connections on a loopback port to the hub and keeps a copy of the packets that
 * pass. The acceptor thread pairs each client with a hub connection of its own and starts two pump
 * threads, one for each direction. The pumps share the packet lists under mutex_ and count
 * themselves out of open_, which settle() watches. Call settle() before reading the lists when the
 * whole exchange is wanted.
 */
#include "plugins/provision/tests/recording_relay.h"

#include "platform/wirelink/packet_header.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>

namespace provision_test {

namespace {

bool readAll(int fd, unsigned char* p, std::size_t n) {
  while (n > 0) {
    const ssize_t got = ::recv(fd, p, n, 0);
    // An end of stream in the middle of a packet also returns false, so a partial packet is
    // neither kept nor forwarded.
    if (got <= 0) return false;
    p += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

bool writeAll(int fd, const unsigned char* p, std::size_t n) {
  while (n > 0) {
    // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would end
    // the test process.
    const ssize_t put = ::send(fd, p, n, MSG_NOSIGNAL);
    if (put <= 0) return false;
    p += put;
    n -= static_cast<std::size_t>(put);
  }
  return true;
}

int connectTo(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

RecordingRelay::RecordingRelay(int hubPort) : hubPort_(hubPort) {
  listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
  int on = 1;
  setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port is still 0 here, so the system picks a free one, which getsockname reads back.
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener_, 16) != 0) return;
  socklen_t len = sizeof a;
  getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  acceptor_ = std::thread([this] { acceptLoop(); });
}

RecordingRelay::~RecordingRelay() {
  stopping_ = true;
  ::shutdown(listener_, SHUT_RDWR);
  ::close(listener_);
  // The acceptor is joined first because it alone adds to workers_. A pump ends only when its
  // connection does, so clients must have closed theirs.
  if (acceptor_.joinable()) acceptor_.join();
  for (auto& t : workers_) t.join();
}

void RecordingRelay::acceptLoop() {
  while (!stopping_) {
    pollfd p{listener_, POLLIN, 0};
    // The 100 ms limit lets the loop look at stopping_ even when no client comes.
    if (::poll(&p, 1, 100) <= 0) continue;
    const int client = ::accept(listener_, nullptr, nullptr);
    if (client < 0) continue;
    ++connections_;
    const int hub = connectTo(hubPort_);
    if (hub < 0) {
      ::close(client);
      continue;
    }
    // Counted before the threads start, so settle() cannot see zero between the two pumps.
    open_ += 2;
    auto ends = std::make_shared<std::atomic<int>>(2);
    workers_.emplace_back([this, client, hub, ends] { pump(client, hub, requests_, *ends); });
    workers_.emplace_back([this, client, hub, ends] { pump(hub, client, replies_, *ends); });
  }
}

// Copies whole packets from one side to the other; at the end of one side the other's sending
// half closes, and the last of the pair closes both sockets.
void RecordingRelay::pump(int from, int to, std::vector<Bytes>& kept, std::atomic<int>& ends) {
  for (;;) {
    Bytes packet(8);
    if (!readAll(from, packet.data(), 8)) break;
    // The length includes the 8 header bytes: bytes 6 and 7 of 0x01 0x2C mean 300, so 292 more are
    // read. Less than 8 would make that remainder wrap around.
    const int length = packetLength(packet);
    if (length < 8) break;
    packet.resize(static_cast<std::size_t>(length));
    if (!readAll(from, packet.data() + 8, packet.size() - 8)) break;
    if (packet[0] != qarv::packet::kSession) {  // the session packet that opens a connection is no message
      std::lock_guard lock(mutex_);
      // Kept before it is forwarded, so whoever receives a packet can already find it in the list.
      kept.push_back(packet);
    }
    if (!writeAll(to, packet.data(), packet.size())) break;
  }
  ::shutdown(to, SHUT_WR);
  ::shutdown(from, SHUT_RD);
  // The other pump may still be using both sockets, so only the second to finish closes them.
  if (--ends == 0) {
    ::close(from);
    ::close(to);
  }
  --open_;
}

std::vector<Bytes> RecordingRelay::requests() {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<Bytes> RecordingRelay::replies() {
  std::lock_guard lock(mutex_);
  return replies_;
}

bool RecordingRelay::settle(int ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  // open_ drops after a pump's last packet is stored, so at zero the lists are complete for the
  // connections counted so far.
  while (open_.load() > 0) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

void RecordingRelay::clear() {
  std::lock_guard lock(mutex_);
  requests_.clear();
  replies_.clear();
}

}  // namespace provision_test
