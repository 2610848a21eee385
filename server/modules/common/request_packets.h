#pragma once
// A request over several packets, read on the module side: the packet handed to the handler first, then
// the further packets of the same connection, until the packet number equals the packet total. Every
// packet begins with INTEGER packet total and INTEGER packet number; the handler reads the rest of each
// packet through reader().
//
//   MultiPacketRequest req(log, server, conn, packet, length);
//   MultiPacketRequest::Step step;
//   while ((step = req.next()) == MultiPacketRequest::Step::Packet) {
//     FieldReader& r = req.reader();
//     if (!r.readString("Login operator", login, 101)) return;
//     while (r.nextSequence("Delete Task")) { ... r.readInt("id", id) ... }
//   }
//   if (step != MultiPacketRequest::Step::Done) return;   // given up: logged, or stopped silently
//   ... carry out; answer when req.replyWanted() (the last packet's byte 5) ...
//
// Easy to get wrong: every request is bound by what it can sensibly hold (bound(), take()), else one
// request announcing a million packets keeps whatever they bring until its last one.

#include "platform/wirelink/tcp.h"
#include "platform/wirelink/frame_log.h"
#include "platform/wirelink/packet_header.h"
#include "platform/wirelink/packet_reader.h"

#include <optional>

namespace qarv::modules {
struct ModuleRequest;
}

namespace qarv::packet {

// Ids that one packet holds at most: each a SEQUENCE header and a 4-byte INTEGER.
inline constexpr int kIdsInOnePacket = (kMaxPacket - kHeaderSize) / 8;

class MultiPacketRequest {
 public:
  enum class Step {
    Packet,   // reader() is positioned behind the packet's total and number
    Done,     // the previous packet was the last one
    Stopped,  // the server is being closed: give up without reply or log
    Failed,   // a packet that did not come or could not be read: logged, no reply
    Refused,  // more than the request's bound: answered as a refusal, its connection ended
  };

  // `recvTimeoutMs` 0: the server's receive time-out. No wait runs past the connection's own time-outs.
  MultiPacketRequest(const LogContext& log, wirelink_server* server, wirelink_conn* conn,
                     const unsigned char* packet, int length, int recvTimeoutMs = 0);

  // Moves to the next packet and reads its total and number under the given field names.
  Step next(const char* totalField = "ptknumber", const char* numberField = "ptkcount");

  // What the request may hold: at most `packets` packets announced and `items` items in all (ids,
  // rights). Beyond either it is refused as soon as that shows, before more is read or kept:
  // answered as the message answers a refusal, its connection ended; next() then gives Refused and
  // take() false. Set before the first next() or after it (false when the total announced is too many).
  bool bound(const qarv::modules::ModuleRequest& req, int packets, long long items);
  // Counts `n` items of the current packet; false when the request now holds more than its bound.
  bool take(long long n = 1);
  // Bounds a list of the rows that `countSql` counts ("SELECT COUNT(*) FROM t_device"): no more items than
  // rows stored, nor packets than items, and never less than `least` (by default what one packet holds,
  // so that a short list of rows gone meanwhile is still answered as before). False when the rows cannot
  // be counted (logged).
  bool boundByRows(const qarv::modules::ModuleRequest& req, const char* countSql, long long least = kIdsInOnePacket);

  FieldReader& reader() { return *reader_; }
  int total() const { return total_; }
  int number() const { return number_; }
  bool isLast() const { return number_ == total_; }
  // Header byte 5 of the current packet; after Done that of the last packet.
  bool replyWanted() const { return current_ && current_[5] != 0; }
  // The server's stop flag, for handlers that look at it between items.
  bool stopped() const;

 private:
  LogContext log_;
  wirelink_server* server_;
  wirelink_conn* conn_;
  const unsigned char* first_;
  int firstLength_;
  int timeoutMs_;
  const unsigned char* current_ = nullptr;
  int packets_ = 0;
  int total_ = 0;
  int number_ = 0;
  bool done_ = false;
  const qarv::modules::ModuleRequest* bounded_ = nullptr;  // the request to refuse beyond the bound
  int mostPackets_ = 0;
  long long mostItems_ = 0;
  long long items_ = 0;
  bool refused_ = false;
  bool withinBound();
  std::optional<FieldReader> reader_;
  unsigned char buf_[kMaxPacket] = {};
};

}  // namespace qarv::packet
