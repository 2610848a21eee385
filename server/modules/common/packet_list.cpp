#include "server/modules/common/packet_list.h"

#include <memory>

namespace qarv::packet {

namespace {
// Room kept in every packet for INTEGER P and INTEGER number (each at most 6 bytes).
constexpr int kCountFields = 12;
}  // namespace

PacketSink sinkOf(wirelink_conn* conn) {
  return [conn](const unsigned char* p, int n) { return conn && conn->send && conn->send(conn, p, n, 0, 0) == 0; };
}

ListReplyWriter::ListReplyWriter(const LogContext& log, const unsigned char* request, int perPacket, int packetSize)
    : log_(log), perPacket_(perPacket < 1 ? 1 : perPacket), packetSize_(packetSize) {
  writeHeader(header_, replyHeaderFor(request));
}

std::vector<int> ListReplyWriter::plan(size_t count, const WriteRecord& write) {
  std::vector<int> packets;
  auto scratch = std::make_unique<PacketWriter>(log_, packetSize_ - kCountFields);
  const int room = packetSize_ - kHeaderSize - kCountFields;
  int used = 0, inPacket = 0;
  for (size_t i = 0; i < count; ++i) {
    scratch->clearBody();
    if (!scratch->addSequence(nullptr, static_cast<int>(i + 1)) || !write(*scratch, i) || scratch->failed())
      return {};
    int size = scratch->bodyLength();
    if (inPacket == 0 || inPacket == perPacket_ || used + size > room) {
      packets.push_back(0);
      used = 0;
      inPacket = 0;
    }
    ++packets.back();
    ++inPacket;
    used += size;
  }
  return packets;
}

bool ListReplyWriter::send(const PacketSink& sink, size_t count, const WriteRecord& write, Empty empty) {
  auto w = std::make_unique<PacketWriter>(log_, packetSize_);
  w->setHeader(header_[0], header_[1], header_[2], header_[3], 0);
  if (count == 0) {
    if (empty == Empty::SendNothing) return true;
    if (!w->addInt(nullptr, 0, "asn_build_sequence") || !w->addInt(nullptr, 0, "asn_build_sequence")) return false;
    return sink(w->finish(), w->length());
  }
  std::vector<int> packets = plan(count, write);
  if (packets.empty()) return false;
  const int total = static_cast<int>(packets.size());
  size_t index = 0;
  for (int number = 1; number <= total; ++number) {
    w->clearBody();
    if (!w->addInt(nullptr, total, "asn_build_sequence") || !w->addInt(nullptr, number, "asn_build_sequence"))
      return false;
    for (int r = 0; r < packets[static_cast<size_t>(number - 1)]; ++r, ++index) {
      if (!w->addSequence(nullptr, static_cast<int>(index + 1)) || !write(*w, index) || w->failed()) return false;
    }
    if (!sink(w->finish(), w->length())) return false;
  }
  return true;
}

}  // namespace qarv::packet
