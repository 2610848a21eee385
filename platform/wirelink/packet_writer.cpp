#include "platform/wirelink/packet_writer.h"

#include <cstring>

#include "platform/wirelink/asn1.h"

namespace qarv::packet {

PacketWriter::PacketWriter(const LogContext& log, int size)
    : log_(log), size_(size < kHeaderSize ? kHeaderSize : size > kMaxPacket ? kMaxPacket : size),
      remaining_(size_ - kHeaderSize) {}

void PacketWriter::setHeader(uint8_t kind, uint8_t module, uint8_t group, uint8_t command, uint8_t replyWanted) {
  Header h;
  h.kind = kind;
  h.module = module;
  h.group = group;
  h.command = command;
  h.replyWanted = replyWanted;
  writeHeader(buf_, h);
}

void PacketWriter::setReplyHeaderFor(const unsigned char* request) { writeHeader(buf_, replyHeaderFor(request)); }

bool PacketWriter::fail(const char* operation, const char* field) {
  failed_ = true;
  log_.codecFailed(operation, field, err_);
  return false;
}

bool PacketWriter::advance(unsigned char* next, const char* operation, const char* field) {
  if (!next) return fail(operation, field);
  return true;
}

bool PacketWriter::addInt(const char* field, int value, const char* operation) {
  if (failed_) return false;
  return advance(asn_build_int(buf_ + length(), &remaining_, ASN_INTEGER, &value, 4, err_), operation, field);
}

bool PacketWriter::addString(const char* field, std::string_view text) {
  if (failed_) return false;
  return advance(asn_build_string(buf_ + length(), &remaining_, ASN_OCTET_STR, text.data(),
                                  static_cast<int>(text.size()), err_),
                 "asn_build_string", field);
}

bool PacketWriter::addBitString(const char* field, const void* data, int size) {
  if (failed_) return false;
  return advance(asn_build_bitstring(buf_ + length(), &remaining_, ASN_BIT_STR, data, size, err_),
                 "asn_build_bitstring", field);
}

bool PacketWriter::addNull(const char* field) {
  if (failed_) return false;
  return advance(asn_build_null(buf_ + length(), &remaining_, ASN_NULL, err_), "asn_build_null", field);
}

bool PacketWriter::addNullOrString(const char* field, std::string_view text) {
  return text.empty() ? addNull(field) : addString(field, text);
}

bool PacketWriter::addSequence(const char* field, int number) {
  if (failed_) return false;
  return advance(asn_build_sequence(buf_ + length(), &remaining_, ASN_SEQUENCE, number, err_),
                 "asn_build_sequence", field);
}

void PacketWriter::clearBody() {
  memset(buf_ + kHeaderSize, 0, static_cast<size_t>(bodyLength()));
  remaining_ = size_ - kHeaderSize;
  failed_ = false;
}

const unsigned char* PacketWriter::finish() {
  setLength(buf_, length());
  return buf_;
}

namespace {
thread_local long tSentPackets = 0;
}

long packetsSentOfThisThread() { return tSentPackets; }
void countSentPacket() { ++tSentPackets; }

int PacketWriter::sendTo(wirelink_conn* conn) {
  if (!conn || !conn->send) return WIRELINK_E_PARAM;
  finish();
  countSentPacket();
  return conn->send(conn, buf_, length(), 0, 0);
}

}  // namespace qarv::packet
