#include "platform/wirelink/session_packet.h"

#include <cstring>

#include "platform/toolbelt/secrets.h"
#include "platform/wirelink/packet_reader.h"
#include "platform/wirelink/packet_writer.h"

namespace qarv::packet {

namespace {
const LogContext kQuiet{};
}

std::vector<unsigned char> sessionPacket(uint8_t module, std::string_view secret) {
  if (secret.empty() || secret.size() > static_cast<size_t>(kMaxSecretBytes)) return {};
  PacketWriter w(kQuiet, kHeaderSize + kMaxSecretBytes + 8);
  w.setHeader(kSession, module, 0, 0, 0);
  if (!w.addString(nullptr, secret)) return {};
  const unsigned char* p = w.finish();
  return std::vector<unsigned char>(p, p + w.length());
}

bool takeSessionPacket(wirelink_conn* conn, const unsigned char* packet, int length) {
  if (!packet || length < kHeaderSize || packet[0] != kSession) return false;
  if (!conn) return true;
  conn->session_length = 0;
  std::memset(conn->session, 0, sizeof conn->session);
  FieldReader r(kQuiet, packet, length);
  std::string secret;
  if (r.readText(nullptr, secret, kMaxSecretBytes) && !secret.empty()) {
    std::memcpy(conn->session, secret.data(), secret.size());
    conn->session_length = static_cast<int>(secret.size());
  }
  return true;
}

std::string_view connectionSecret(const wirelink_conn* conn) {
  if (!conn || conn->session_length <= 0 || conn->session_length > kMaxSecretBytes) return {};
  return std::string_view(reinterpret_cast<const char*>(conn->session), static_cast<size_t>(conn->session_length));
}

bool connectionHasSecret(const wirelink_conn* conn, std::string_view expected) {
  if (expected.empty()) return false;
  // The whole field counts, its length included (the reader refuses a secret holding a zero byte).
  const std::string sent(connectionSecret(conn));
  return sent.size() == expected.size() && qarv_same_secret(sent.c_str(), expected.data(), expected.size()) == 1;
}

}  // namespace qarv::packet
