#pragma once
// The session packet that a test's operator connection sends before its first packet, as the
// client's request frame does: the test's current session secret (sessionsecret.h), none without one.
#include <vector>

#include "platform/wirelink/session_packet.h"
#include "platform/wirelink/tcp.h"
#include "tests/support/sessionsecret.h"

namespace qarv::test {

// Sends the session packet once per connection (`opened` remembers it), for the module of `first`;
// the transport's result: 0 when it went out or nothing was to be sent.
// The login (UserLogin, 1.1.1) goes without it, as the client sends it.
inline int openTestSession(wirelink_client* client, const unsigned char* first, int length, bool& opened) {
  if (opened || length < 2) return 0;
  opened = true;
  if (length >= 4 && first[1] == 1 && first[2] == 1 && first[3] == 1) return 0;
  const std::vector<unsigned char> session = qarv::packet::sessionPacket(first[1], sessionSecret());
  int err = 0;
  return session.empty() ? 0 : wirelink_tcp_client_send(client, session.data(), static_cast<int>(session.size()), &err);
}

}  // namespace qarv::test
