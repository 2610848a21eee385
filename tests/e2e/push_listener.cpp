/*
 * Listens on a local port for packets the hub pushes and sorts them into status pushes, inventory
 * pushes and files, counting those it cannot use. The server hands each packet to dispatch, which
 * deals with the session secret before take parses the rest. The collected results are shared with
 * the test's thread, so they are read and written under mutex_.
 */
#include "tests/e2e/push_listener.h"

#include "platform/wirelink/session_packet.h"

#include <memory>

#include "platform/wirelink/packet_reader.h"
#include "tests/support/testenv.h"

namespace e2e {

using qarv::packet::FieldReader;

PushListener::PushListener() {
  server_ = wirelink_server_create(&PushListener::dispatch, this);
  // A port reported free can be taken by another process before it is opened, so a failed open
  // tries again with a new port, up to 20 times.
  for (int attempt = 0; server_ && attempt < 20 && port_ == 0; ++attempt) {
    int err = 0;
    int port = qarv::test::freeTcpPort();
    if (wirelink_server_open(server_, 1, "127.0.0.1", port, 16, &err) == 0) port_ = port;
  }
}

PushListener::~PushListener() {
  if (server_) wirelink_server_destroy(server_);
}

void PushListener::dispatch(wirelink_server* server, wirelink_conn* conn, const unsigned char* packet, int length) {
  // Every push opens with the session's secret; what comes without it is not a push of the system.
  if (qarv::packet::takeSessionPacket(conn, packet, length)) return;
  auto* self = static_cast<PushListener*>(server->user);
  if (qarv::packet::connectionSecret(conn).empty()) {
    // Locked only inside this branch, because take locks the same mutex itself.
    std::lock_guard lock(self->mutex_);
    ++self->broken_;
    return;
  }
  self->take(conn->handle, packet, length);
}

void PushListener::take(int connection, const unsigned char* packet, int length) {
  std::lock_guard lock(mutex_);
  // Checked before the four header bytes are read below.
  if (length < 8) {
    ++broken_;
    return;
  }
  FieldReader r(qarv::packet::LogContext{}, packet, length);
  const int kind = packet[0], module = packet[1], group = packet[2], command = packet[3];
  if (kind == 2 && module == 6) {
    StatusPush s;
    if (r.readString("OUI", s.oui, 64) && r.readString("SerialNumber", s.serialNumber, 256) &&
        r.readInt("Status", s.status))
      status_.push_back(s);
    else
      ++broken_;
    return;
  }
  if (module == 2) {
    inventory_.emplace_back(group, command);
    return;
  }
  if (kind == 4 && module == 3 && group == 4 && command == 16) {
    int total = 0, number = 0, size = 0;
    std::string path;
    auto chunk = std::make_unique<qarv::packet::Chunk>();
    if (!r.readInt("total", total) || !r.readInt("number", number) || !r.readInt("size", size) ||
        !r.readString("path", path, 4096) || !r.readChunk("data", *chunk)) {
      ++broken_;
      return;
    }
    // Files are assembled per connection, so fragments arriving on different connections do not
    // mix. Packet number 1 starts the file afresh, dropping what an unfinished one left.
    PushedFile& f = partial_[connection];
    if (number == 1) f = PushedFile{path, size, {}, false};
    f.bytes.append(reinterpret_cast<const char*>(chunk->data), static_cast<size_t>(chunk->size));
    if (number == total) {
      f.complete = true;
      // f refers into partial_, so it is copied out before the erase. A later file with the same
      // path replaces the earlier one.
      files_[f.path] = f;
      partial_.erase(connection);
    }
    return;
  }
  ++broken_;
}

// Returns a copy made under the lock, so the caller can walk it while new pushes arrive.
std::vector<StatusPush> PushListener::statusPushes() {
  std::lock_guard lock(mutex_);
  return status_;
}

std::vector<std::pair<int, int>> PushListener::inventoryPushes() {
  std::lock_guard lock(mutex_);
  return inventory_;
}

std::map<std::string, PushedFile> PushListener::files() {
  std::lock_guard lock(mutex_);
  return files_;
}

int PushListener::broken() {
  std::lock_guard lock(mutex_);
  return broken_;
}

}  // namespace e2e
