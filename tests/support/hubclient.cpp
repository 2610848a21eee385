#include "tests/support/hubclient.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "platform/wirelink/session_packet.h"
#include "tests/support/sessionsecret.h"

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
  if (!opened_ && length > 1) {
    opened_ = true;
    const std::vector<unsigned char> session = qarv::packet::sessionPacket(bytes[1], sessionSecret());
    if (!session.empty() &&
        wirelink_tcp_client_send(client_, session.data(), static_cast<int>(session.size()), &err) != 0)
      return false;
  }
  return wirelink_tcp_client_send(client_, bytes, length, &err) == 0;
}

bool HubClient::receive(Packet& p, int timeoutMs) {
  if (!client_) return false;
  p.assign(WIRELINK_MAX_PACKET, 0);
  int len = static_cast<int>(p.size()), err = 0;
  if (wirelink_tcp_client_recv(client_, p.data(), &len, timeoutMs, &err) != 0) return false;
  p.resize(static_cast<std::size_t>(len));
  return true;
}

}  // namespace qarv::test
