#pragma once
// The 8-byte header of a module packet: kind, module, group, command, 0, reply-wanted flag and the
// packet's total length (header included) as a 16-bit big-endian number in bytes 6 and 7.

#include <cstdint>

namespace qarv::packet {

constexpr int kHeaderSize = 8;
constexpr int kMaxPacket = 4096;  // header included
constexpr int kErrTextSize = 200;

enum Kind : uint8_t { kRequest = 1, kReply = 2, kFileFragment = 4, kSession = 8 };

// Byte 4 of a reply that refuses a request because its operator does not hold the right for it (0 in
// every other packet). Readers of the body never look at it; the clients' request frame tells the
// operator why.
constexpr uint8_t kRefusedForRight = 1;
// Byte 4 of a reply that fails its request because the server's database failed (no connection, or
// a lost one): nothing of the request was carried out by it. The clients' request frame tells the
// operator so.
constexpr uint8_t kDatabaseFailed = 2;

struct Header {
  uint8_t kind = 0;
  uint8_t module = 0;
  uint8_t group = 0;
  uint8_t command = 0;
  uint8_t reserved = 0;
  uint8_t replyWanted = 0;
  uint16_t length = 0;
};

// Writes bytes 0 to 7.
void writeHeader(unsigned char* packet, const Header& h);
// Stores the total length in bytes 6 (high) and 7 (low).
void setLength(unsigned char* packet, int length);
// Reads a header; false when fewer than 8 bytes are given.
bool readHeader(const unsigned char* packet, int available, Header& h);
// The header of the reply to `request`: kind 2, the request's module, group and command, 0, 0.
Header replyHeaderFor(const unsigned char* request);

// Packets of a list of `count` items at `perPacket` a packet: (count - 1) / perPacket + 1 in integer
// arithmetic, so 1 for an empty list, as the senders compute it.
int packetCount(long long count, int perPacket);

}  // namespace qarv::packet
