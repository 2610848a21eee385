#include "server/modules/common/packet_push.h"

namespace qarv::packet {

bool PushConnection::open(const std::string& address, int port, int connectTimeoutMs, int sendTimeoutMs) {
  close();
  int sock = 0, err = 0;
  client_ = wirelink_tcp_client_open_ex(WIRELINK_AF_INET, address.c_str(), port, connectTimeoutMs, sendTimeoutMs,
                                        &sock, &err);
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
