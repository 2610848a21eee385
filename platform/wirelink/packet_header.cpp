#include "platform/wirelink/packet_header.h"

namespace qarv::packet {

void writeHeader(unsigned char* p, const Header& h) {
  p[0] = h.kind;
  p[1] = h.module;
  p[2] = h.group;
  p[3] = h.command;
  p[4] = h.reserved;
  p[5] = h.replyWanted;
  setLength(p, h.length);
}

void setLength(unsigned char* p, int length) {
  p[6] = static_cast<unsigned char>((length >> 8) & 0xFF);
  p[7] = static_cast<unsigned char>(length & 0xFF);
}

bool readHeader(const unsigned char* p, int available, Header& h) {
  if (!p || available < kHeaderSize) return false;
  h.kind = p[0];
  h.module = p[1];
  h.group = p[2];
  h.command = p[3];
  h.reserved = p[4];
  h.replyWanted = p[5];
  h.length = static_cast<uint16_t>((p[6] << 8) | p[7]);
  return true;
}

Header replyHeaderFor(const unsigned char* request) {
  Header h;
  h.kind = kReply;
  h.module = request[1];
  h.group = request[2];
  h.command = request[3];
  return h;
}

int packetCount(long long count, int perPacket) {
  if (perPacket <= 0) return 0;
  return static_cast<int>((count - 1) / perPacket + 1);
}

}  // namespace qarv::packet
