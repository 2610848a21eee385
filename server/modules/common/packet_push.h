#pragma once
// A push to an operator client's listener (LOGINIP:LISTENPORT): a new TCP connection with a bounded
// connect and send time, opened by the session packet that carries the value derived from the
// client's session secret for its pushes (t_onlineoperator.PUSHSECRET, toolbelt::pushSecretOf; the
// client drops every connection without it), then the packets, sent one way, closed at the end.
// sendPush sends a push held in memory and tries it again for a while when it was not delivered.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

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
  // Sends one packet; true when all of it went out (within `withinMs` in all when that is not negative).
  bool send(const unsigned char* packet, int length, int withinMs = -1);
  bool send(PacketWriter& packet) { return send(packet.finish(), packet.length()); }
  PacketSink sink() {
    return [this](const unsigned char* p, int n) { return send(p, n); };
  }
  // Ends the push and waits up to `waitMs` for the listener to end the connection, which it does once
  // it took every packet; closes. False when none was open or the listener dropped it unread (a
  // listener that refuses or gives the place to another). One that takes longer is taken to read it later.
  bool finish(int waitMs = 1000);
  // Ends a push of which the listener must have every byte (a file): true only when the listener took
  // them all and then ended the connection in order, which it does once it stored what came. Waits as
  // long as the listener keeps reading, giving up after `idleMs` without progress, or soon after
  // `*stop` turns true; closes.
  bool finishRead(int idleMs = 10000, const std::atomic<bool>* stop = nullptr);
  void close();

 private:
  wirelink_client* client_ = nullptr;
};

// Where a push goes: the client's listener and the session's PUSHSECRET.
struct PushTarget {
  std::string address;
  int port = 0;
  std::string pushSecret;
};

// Sends one push (its packets in order, module byte `module`) to the listener, tried once at once, for
// no longer than the request that made it may wait (2 s: connect, send and close together). One
// that is not delivered (no connection, a failed send, the listener dropping it unread) is tried again
// by a thread of its own a few times over some seconds, so that no request worker or database
// connection waits for those tries; a listener's pushes keep their order (a later one waits behind
// those that wait for their tries), a bounded number of them. One still undelivered is dropped and
// logged under `logTag` (a static text): one line a minute an address, with the count. True when the
// first try delivered it.
bool sendPush(const PushTarget& to, uint8_t module, std::vector<std::vector<unsigned char>> packets,
              const char* logTag);

// For tests: the pushes to the listener that wait for a try (a first try running among them).
size_t pushesWaiting(const PushTarget& to);
// For tests: the waits before each try after the first (so their count is the tries after the first),
// and the line interval of the undelivered ones; the shipped ones for an empty list.
void setPushRetryWaits(std::vector<int> waitsMs, int logIntervalMs = 60000);

}  // namespace qarv::packet
