#include "server/modules/common/packet_list.h"

#include <cstring>
#include <memory>

namespace qarv::packet {

namespace {
// Room kept in every packet for INTEGER P and INTEGER number (each at most 6 bytes).
constexpr int kCountFields = 12;
}  // namespace

PacketSink sinkOf(wirelink_conn* conn) {
  return [conn](const unsigned char* p, int n) {
    if (!conn || !conn->send) return false;
    countSentPacket();
    return conn->send(conn, p, n, 0, 0) == 0;
  };
}

ListReplyWriter::ListReplyWriter(const LogContext& log, const unsigned char* request, int perPacket, int packetSize)
    : log_(log), perPacket_(perPacket < 1 ? 1 : perPacket), packetSize_(packetSize) {
  writeHeader(header_, replyHeaderFor(request));
}

bool ListReplyWriter::encode(size_t count, const WriteRecord& write, Encoded& out) {
  out.bytes.clear();
  out.packetEnds.clear();
  out.packetRecords.clear();
  auto scratch = std::make_unique<PacketWriter>(log_, packetSize_ - kCountFields);
  const int room = packetSize_ - kHeaderSize - kCountFields;
  int used = 0, inPacket = 0;
  for (size_t i = 0; i < count; ++i) {
    scratch->clearBody();
    if (!scratch->addSequence(nullptr, static_cast<int>(i + 1)) || !write(*scratch, i) || scratch->failed())
      return false;
    const int size = scratch->bodyLength();
    if (inPacket == 0 || inPacket == perPacket_ || used + size > room) {
      if (inPacket > 0) out.packetEnds.push_back(out.bytes.size());
      out.packetRecords.push_back(0);
      used = 0;
      inPacket = 0;
    }
    const unsigned char* body = scratch->finish() + kHeaderSize;
    out.bytes.insert(out.bytes.end(), body, body + size);
    ++out.packetRecords.back();
    ++inPacket;
    used += size;
  }
  if (inPacket > 0) out.packetEnds.push_back(out.bytes.size());
  return true;
}

std::vector<int> ListReplyWriter::plan(size_t count, const WriteRecord& write) {
  Encoded encoded;
  if (!encode(count, write, encoded)) return {};
  return encoded.packetRecords;
}

bool ListReplyWriter::send(const PacketSink& sink, size_t count, const WriteRecord& write, Empty empty) {
  auto w = std::make_unique<PacketWriter>(log_, packetSize_);
  w->setHeader(header_[0], header_[1], header_[2], header_[3], 0);
  if (count == 0) {
    if (empty == Empty::SendNothing) return true;
    if (!w->addInt(nullptr, 0, "asn_build_sequence") || !w->addInt(nullptr, 0, "asn_build_sequence")) return false;
    return sink(w->finish(), w->length());
  }
  // Each record is written once; the packets are then cut from its bytes.
  Encoded encoded;
  if (!encode(count, write, encoded)) return false;
  const int total = static_cast<int>(encoded.packetEnds.size());
  std::vector<unsigned char> packet(static_cast<size_t>(packetSize_));
  size_t from = 0;
  for (int number = 1; number <= total; ++number) {
    w->clearBody();
    if (!w->addInt(nullptr, total, "asn_build_sequence") || !w->addInt(nullptr, number, "asn_build_sequence"))
      return false;
    const size_t to = encoded.packetEnds[static_cast<size_t>(number - 1)];
    const size_t head = static_cast<size_t>(w->length());
    const size_t length = head + (to - from);
    if (length > packet.size()) return false;
    std::memcpy(packet.data(), w->finish(), head);
    std::memcpy(packet.data() + head, encoded.bytes.data() + from, to - from);
    setLength(packet.data(), static_cast<int>(length));
    if (!sink(packet.data(), static_cast<int>(length))) return false;
    from = to;
  }
  return true;
}

}  // namespace qarv::packet
