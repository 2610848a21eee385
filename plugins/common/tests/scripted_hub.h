#pragma once
// A stand-in hub on 127.0.0.1 for the request frame's tests: it keeps every packet it receives and
// answers as the test's script says. The script runs on the connection's thread with the first
// packet; it may read the connection's further packets and send any replies.
#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/wirelink/packet_writer.h"
#include "platform/wirelink/tcp.h"

namespace qarv::plugin::test {

using Bytes = std::vector<unsigned char>;

class ScriptedHub {
 public:
  class Session {
   public:
    Session(ScriptedHub& hub, wirelink_server* server, wirelink_conn* conn) : hub_(hub), server_(server), conn_(conn) {}
    // The next packet of the connection (kept with the others); false when none came in time.
    bool next(Bytes& packet, int timeoutMs = 3000);
    bool send(qarv::packet::PacketWriter& w) { return w.sendTo(conn_) == 0; }
    bool sendRaw(const Bytes& bytes) { return conn_->send(conn_, bytes.data(), static_cast<int>(bytes.size()), 0, 0) == 0; }

   private:
    ScriptedHub& hub_;
    wirelink_server* server_;
    wirelink_conn* conn_;
  };
  using Script = std::function<void(Session&, const Bytes& first)>;

  explicit ScriptedHub(Script script);
  ~ScriptedHub();

  int port() const { return port_; }
  int connections() const { return connections_.load(); }
  std::vector<Bytes> packets();

 private:
  static void dispatch(wirelink_server* server, wirelink_conn* conn, const unsigned char* packet, int length);
  static int admit(wirelink_server* server, const char* addr, int port);
  void keep(const Bytes& p);

  Script script_;
  wirelink_server* server_ = nullptr;
  int port_ = 0;
  std::atomic<int> connections_{0};
  std::mutex mutex_;
  std::vector<Bytes> packets_;
};

// A reply packet of kind 2 to fill, `size` bytes at most.
qarv::packet::PacketWriter replyWriter(int size = 4096);

}  // namespace qarv::plugin::test
