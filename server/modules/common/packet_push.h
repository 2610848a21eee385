#pragma once
// A push to an operator client's listener (LOGINIP:LISTENPORT): a new TCP connection with a bounded
// connect and send time, opened by the session packet that carries the value derived from the
// client's session secret for its pushes (t_onlineoperator.PUSHSECRET, toolbelt::pushSecretOf; the
// client drops every connection without it), then the packets, sent one way, closed at the end.

#include <cstdint>
#include <string>

#include "platform/wirelink/tcp.h"
#include "server/modules/common/packet_list.h"
#include "platform/wirelink/packet_writer.h"

namespace qarv::packet {

class PushConnection {
 public:
  PushConnection() = default;
  PushConnection(const PushConnection&) = delete;
  PushConnection& operator=(const PushConnection&) = delete;
  ~PushConnection() { close(); }

  // IPv4 address text and port of the client's listener, the module byte of the pushes and the
  // session's PUSHSECRET. False (nothing sent) when it is empty or no connection opens.
  bool open(const std::string& address, int port, uint8_t module, const std::string& pushSecret,
            int connectTimeoutMs = 3000, int sendTimeoutMs = 5000);
  bool isOpen() const { return client_ != nullptr; }
  // Sends one packet; true when all of it went out.
  bool send(const unsigned char* packet, int length);
  bool send(PacketWriter& packet) { return send(packet.finish(), packet.length()); }
  PacketSink sink() {
    return [this](const unsigned char* p, int n) { return send(p, n); };
  }
  void close();

 private:
  wirelink_client* client_ = nullptr;
};

}  // namespace qarv::packet
