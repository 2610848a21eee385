#pragma once
// A connection opened for an operator's session begins with one session packet: kind 8, the module
// byte of what follows, group and command 0, and the session's secret as an OCTET STRING (pushes
// carry the value derived from it for them, toolbelt::pushSecretOf). The hub (requests) and the
// operator's client (pushes) keep it with the connection and decide by it; the readers of the
// message fields never see it.
// Easy to get wrong: the secret is a password - it never reaches a log, and is compared in a time
// that does not depend on where it differs (qarv_same_secret).
//
//   std::vector<unsigned char> p = qarv::packet::sessionPacket(1, secret);   // sender, first packet
//   if (qarv::packet::takeSessionPacket(conn, packet, length)) return;         // receiver, per packet
//   std::string_view sent = qarv::packet::connectionSecret(conn);

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/wirelink/tcp.h"

namespace qarv::packet {

// Longest secret a session packet carries.
constexpr int kMaxSecretBytes = 64;

// The packet; empty when the secret is empty or longer than kMaxSecretBytes.
std::vector<unsigned char> sessionPacket(uint8_t module, std::string_view secret);

// True when `packet` is a session packet: then the connection keeps its secret (an unreadable one -
// too long, or holding a zero byte - keeps the empty secret, so that nothing it sends is taken for a
// session's). The receiver ends a connection whose secret names no session at once.
bool takeSessionPacket(wirelink_conn* conn, const unsigned char* packet, int length);

// The secret the connection opened with; empty when it sent none.
std::string_view connectionSecret(const wirelink_conn* conn);

// Whether the connection opened with exactly `expected` (a non-empty secret).
bool connectionHasSecret(const wirelink_conn* conn, std::string_view expected);

}  // namespace qarv::packet
