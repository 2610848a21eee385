#include "plugins/common/tests/scripted_hub.h"

#include "platform/wirelink/session_packet.h"

#include <gtest/gtest.h>

namespace qarv::plugin::test {

ScriptedHub::ScriptedHub(Script script) : script_(std::move(script)) {
  server_ = wirelink_server_create(&ScriptedHub::dispatch, this);
  wirelink_server_set_accept_filter(server_, &ScriptedHub::admit);
  int err = 0;
  if (wirelink_server_open(server_, WIRELINK_AF_INET, "127.0.0.1", 0, 16, &err) != 0) {
    ADD_FAILURE() << "the scripted hub cannot listen: " << err;
    return;
  }
  port_ = wirelink_server_port(server_);
}

ScriptedHub::~ScriptedHub() { wirelink_server_destroy(server_); }

std::vector<Bytes> ScriptedHub::packets() {
  std::lock_guard lock(mutex_);
  return packets_;
}

void ScriptedHub::keep(const Bytes& p) {
  std::lock_guard lock(mutex_);
  packets_.push_back(p);
}

int ScriptedHub::admit(wirelink_server* server, const char*, int) {
  ++static_cast<ScriptedHub*>(server->user)->connections_;
  return 1;
}

void ScriptedHub::dispatch(wirelink_server* server, wirelink_conn* conn, const unsigned char* packet, int length) {
  auto* hub = static_cast<ScriptedHub*>(server->user);
  // The session packet that opens a connection of a logged-in client is no message.
  if (qarv::packet::takeSessionPacket(conn, packet, length)) return;
  Bytes first(packet, packet + length);
  hub->keep(first);
  Session session(*hub, server, conn);
  if (hub->script_) hub->script_(session, first);
}

bool ScriptedHub::Session::next(Bytes& packet, int timeoutMs) {
  packet.assign(WIRELINK_MAX_PACKET, 0);
  int len = wirelink_tcp_recv_server_data(server_, conn_->handle, packet.data(), timeoutMs);
  if (len <= 0) return false;
  packet.resize(static_cast<size_t>(len));
  hub_.keep(packet);
  return true;
}

qarv::packet::PacketWriter replyWriter(int size) {
  qarv::packet::PacketWriter w(qarv::packet::LogContext{}, size);
  w.setHeader(2, 0, 0, 0, 0);
  return w;
}

}  // namespace qarv::plugin::test
