#include "server/modules/common/packet_push.h"

#include <vector>

#include "platform/wirelink/session_packet.h"

namespace qarv::packet {

bool PushConnection::open(const std::string& address, int port, uint8_t module, const std::string& pushSecret,
                          int connectTimeoutMs, int sendTimeoutMs) {
  close();
  const std::vector<unsigned char> session = sessionPacket(module, pushSecret);
  if (session.empty()) return false;
  int sock = 0, err = 0;
  client_ = wirelink_tcp_client_open_ex(WIRELINK_AF_INET, address.c_str(), port, connectTimeoutMs, sendTimeoutMs,
                                        &sock, &err);
  if (client_ && !send(session.data(), static_cast<int>(session.size()))) close();
  return client_ != nullptr;
}

bool PushConnection::send(const unsigned char* packet, int length) {
  if (!client_) return false;
  int err = 0;
  return wirelink_tcp_client_send(client_, packet, length, &err) == 0;
}

void PushConnection::close() {
  if (client_) wirelink_tcp_client_close(client_);
  client_ = nullptr;
}

}  // namespace qarv::packet
