#include "tests/support/hubclient.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "tests/support/session_opening.h"

namespace qarv::test {

HubClient::HubClient(int port, OnRefusal onRefusal) {
  int sock = 0, err = 0;
  client_ = wirelink_tcp_client_open(WIRELINK_AF_INET, "127.0.0.1", port, &sock, &err);
  if (!client_ && onRefusal == OnRefusal::Fail) ADD_FAILURE() << "cannot connect to the test server: " << err;
}

HubClient::~HubClient() {
  if (client_) wirelink_tcp_client_close(client_);
}

bool HubClient::send(const unsigned char* bytes, int length) {
  int err = 0;
  if (!client_) return false;
  // Runs before the caller's bytes, since the session has to be opened first; `opened_` carries
  // that state from one send to the next.
  if (openTestSession(client_, bytes, length, opened_) != 0) return false;
  return wirelink_tcp_client_send(client_, bytes, length, &err) == 0;
}

bool HubClient::receive(Packet& p, int timeoutMs) {
  if (!client_) return false;
  // The buffer is first given room for the largest packet; the call then sets `len` to what
  // arrived, and the vector is cut down to it.
  p.assign(WIRELINK_MAX_PACKET, 0);
  int len = static_cast<int>(p.size()), err = 0;
  if (wirelink_tcp_client_recv(client_, p.data(), &len, timeoutMs, &err) != 0) return false;
  p.resize(static_cast<std::size_t>(len));
  return true;
}

}  // namespace qarv::test
