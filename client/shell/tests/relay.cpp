/*
 * Listens on a loopback port and handles each request in dispatch: note it, drop it if cut, wait
 * while held, then forward it over a fresh hub connection and copy the replies back. The test's
 * calls and dispatch share the held flag and both message lists under one mutex. The count of
 * requests being forwarded is atomic, so idle() reads it without the lock.
 */
#include "client/shell/tests/relay.h"

#include <algorithm>

#include "platform/wirelink/session_packet.h"
#include "tests/support/testenv.h"

namespace clienttest {

RecordingRelay::RecordingRelay(int hubPort) : hubPort_(hubPort) {
  server_ = wirelink_server_create(&RecordingRelay::dispatch, this);
  // A port found free can be taken before it is opened, hence up to five tries; port_ stays 0 if
  // all fail.
  for (int attempt = 0; attempt < 5 && port_ == 0; ++attempt) {
    const int port = qarv::test::freeTcpPort();
    int err = 0;
    if (wirelink_server_open(server_, WIRELINK_AF_INET, "127.0.0.1", port, 50, &err) == 0) port_ = port;
  }
}

RecordingRelay::~RecordingRelay() {
  // Requests still waiting in dispatch must be let go before their server is destroyed.
  hold(false);
  wirelink_server_destroy(server_);
}

void RecordingRelay::hold(bool on) {
  {
    std::lock_guard lock(mutex_);
    held_ = on;
  }
  if (!on) released_.notify_all();
}

void RecordingRelay::cut(const Message& m, bool on) {
  std::lock_guard lock(mutex_);
  // Erasing first keeps `m` in the list at most once, so cutting twice is undone by one call with
  // false.
  cut_.erase(std::remove(cut_.begin(), cut_.end(), m), cut_.end());
  if (on) cut_.push_back(m);
}

std::vector<Message> RecordingRelay::messages() {
  std::lock_guard lock(mutex_);
  return seen_;
}

int RecordingRelay::count(const Message& m) {
  std::lock_guard lock(mutex_);
  return static_cast<int>(std::count(seen_.begin(), seen_.end(), m));
}

void RecordingRelay::dispatch(wirelink_server* server, wirelink_conn* conn, const unsigned char* packet, int length) {
  auto* self = static_cast<RecordingRelay*>(server->user);
  // The client's session packet is kept with its connection and opens every forwarded one.
  if (qarv::packet::takeSessionPacket(conn, packet, length)) return;
  {
    std::unique_lock lock(self->mutex_);
    // Noted before the cut and hold checks, so count() includes requests that never reach the hub.
    self->seen_.emplace_back(packet[1], packet[2], packet[3]);
    if (std::count(self->cut_.begin(), self->cut_.end(), self->seen_.back())) {
      wirelink_conn_abort(conn);
      return;
    }
    // The wait gives up the mutex, so count() and hold() still work while requests are held.
    self->released_.wait(lock, [self] { return !self->held_; });
    ++self->forwarding_;
  }
  // Lowers the count on every way out, a failed hub connection included; otherwise idle() would
  // stay false.
  struct Done {
    std::atomic<int>& n;
    ~Done() { --n; }
  } done{self->forwarding_};
  int sock = 0, err = 0;
  wirelink_client* hub = wirelink_tcp_client_open(WIRELINK_AF_INET, "127.0.0.1", self->hubPort_, &sock, &err);
  if (!hub) return;
  const std::vector<unsigned char> session = qarv::packet::sessionPacket(packet[1], qarv::packet::connectionSecret(conn));
  const bool opened =
      session.empty() || wirelink_tcp_client_send(hub, session.data(), static_cast<int>(session.size()), &err) == 0;
  if (opened && wirelink_tcp_client_send(hub, packet, length, &err) == 0) {
    // The first reply may take the hub's time; the packets of a list follow each other closely.
    int wait = 20000;
    // Ends when a receive or send fails: after a three-packet reply, a fourth receive runs out its
    // wait of 300.
    for (;;) {
      unsigned char reply[WIRELINK_MAX_PACKET];
      int len = sizeof reply;
      if (wirelink_tcp_client_recv(hub, reply, &len, wait, &err) != 0) break;
      if (conn->send(conn, reply, len, 0, 0) != 0) break;
      wait = 300;
    }
  }
  wirelink_tcp_client_close(hub);
}

}  // namespace clienttest
