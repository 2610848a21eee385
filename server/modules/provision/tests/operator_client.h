#pragma once
#include "tests/support/session_opening.h"
// A test operator client: builds module-3 request packets, talks to the module through a real
// wirelink server on loopback, and reads the replies.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/wirelink/tcp.h"
#include "platform/wirelink/packet_header.h"
#include "platform/wirelink/packet_reader.h"
#include "platform/wirelink/packet_writer.h"

namespace provtest {

using qarv::packet::FieldReader;
using qarv::packet::PacketWriter;

// A request packet of module 3 to fill with fields.
inline std::unique_ptr<PacketWriter> request(int group, int command, int kind = 1, int replyWanted = 1) {
  auto w = std::make_unique<PacketWriter>(qarv::packet::LogContext{});
  w->setHeader(static_cast<uint8_t>(kind), 3, static_cast<uint8_t>(group), static_cast<uint8_t>(command),
               static_cast<uint8_t>(replyWanted));
  return w;
}

struct Packet {
  std::vector<unsigned char> bytes;
  int kind() const { return bytes[0]; }
  int module() const { return bytes[1]; }
  int group() const { return bytes[2]; }
  int command() const { return bytes[3]; }
  int replyWanted() const { return bytes[5]; }
  FieldReader reader() const { return FieldReader(qarv::packet::LogContext{}, bytes.data(), static_cast<int>(bytes.size())); }
};

class OperatorClient {
 public:
  explicit OperatorClient(int port) {
    int err = 0;
    client_ = wirelink_tcp_client_open(1, "127.0.0.1", port, nullptr, &err);
  }
  ~OperatorClient() { close(); }
  OperatorClient(const OperatorClient&) = delete;
  OperatorClient& operator=(const OperatorClient&) = delete;

  bool connected() const { return client_ != nullptr; }
  // The first send opens with the session packet of the test's session (tests/support/sessionsecret.h).
  bool send(PacketWriter& w) {
    int err = 0;
    if (!client_) return false;
    const unsigned char* bytes = w.finish();
    if (qarv::test::openTestSession(client_, bytes, w.length(), opened_) != 0) return false;
    return wirelink_tcp_client_send(client_, bytes, w.length(), &err) == 0;
  }
  std::optional<Packet> receive(int timeoutMs = 10000) {
    if (!client_) return std::nullopt;
    Packet p;
    p.bytes.resize(qarv::packet::kMaxPacket);
    int len = static_cast<int>(p.bytes.size()), err = 0;
    if (wirelink_tcp_client_recv(client_, p.bytes.data(), &len, timeoutMs, &err) != 0) return std::nullopt;
    p.bytes.resize(static_cast<size_t>(len));
    return p;
  }
  void close() {
    if (client_) wirelink_tcp_client_close(client_);
    client_ = nullptr;
  }

 private:
  wirelink_client* client_ = nullptr;
  bool opened_ = false;
};

}  // namespace provtest
