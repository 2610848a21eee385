#pragma once
// List replies: n records in P packets of at most k records each; every packet carries INTEGER P,
// INTEGER packet number (from 1), then its records, each a SEQUENCE header and the record's fields.
//
// P must lead every packet, so the records are laid out before the first packet goes out: each record
// is written once, its bytes kept, and packets are filled with up to k records as long as they fit the
// packet. With short records this gives P = (n - 1) / k + 1; long records go fewer to a packet, never
// cut. A record too long for a packet of its own logs its field and nothing is sent. The record writer
// is called once per record, before the first packet is sent.

#include <cstddef>
#include <functional>
#include <vector>

#include "platform/wirelink/tcp.h"
#include "platform/wirelink/frame_log.h"
#include "platform/wirelink/packet_writer.h"

namespace qarv::packet {

// Where finished packets go: true when the packet was sent.
using PacketSink = std::function<bool(const unsigned char* packet, int length)>;
PacketSink sinkOf(wirelink_conn* conn);

class ListReplyWriter {
 public:
  // Writes record `index`'s fields (the SEQUENCE header is written for it).
  using WriteRecord = std::function<bool(PacketWriter& packet, size_t index)>;
  enum class Empty { SendNothing, SendZeroPacket };  // an empty list: nothing, or one packet "0 of 0"

  // Packets carry kind 2 and the module, group and command of `request`.
  ListReplyWriter(const LogContext& log, const unsigned char* request, int perPacket, int packetSize = kMaxPacket);

  // Sends `count` records; true when every packet went out. A failed send stops the list.
  bool send(const PacketSink& sink, size_t count, const WriteRecord& write, Empty empty = Empty::SendNothing);
  bool send(wirelink_conn* conn, size_t count, const WriteRecord& write, Empty empty = Empty::SendNothing) {
    return send(sinkOf(conn), count, write, empty);
  }

  // The number of records of each packet, in order; empty when a record does not fit a packet.
  std::vector<int> plan(size_t count, const WriteRecord& write);

 private:
  // Every record's bytes (its SEQUENCE header and fields) one after the other, and where each packet's
  // records end in them.
  struct Encoded {
    std::vector<unsigned char> bytes;
    std::vector<size_t> packetEnds;
    std::vector<int> packetRecords;
  };
  bool encode(size_t count, const WriteRecord& write, Encoded& out);

  LogContext log_;
  unsigned char header_[kHeaderSize];
  int perPacket_;
  int packetSize_;
};

}  // namespace qarv::packet
