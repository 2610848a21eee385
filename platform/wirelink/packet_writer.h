#pragma once
// Building a module packet in a zero-filled buffer of a fixed size (4096 unless a message names a smaller
// one): header, then fields by name. The first field that does not fit logs
// "<Command> asn_build_<kind> '<Field>' failed : <codec text>" and every later add fails too.

#include <string_view>

#include "platform/wirelink/tcp.h"
#include "platform/wirelink/frame_log.h"
#include "platform/wirelink/packet_header.h"

namespace qarv::packet {

class PacketWriter {
 public:
  explicit PacketWriter(const LogContext& log, int size = kMaxPacket);

  void setHeader(uint8_t kind, uint8_t module, uint8_t group, uint8_t command, uint8_t replyWanted);
  // Kind 2, the request's module, group and command, 0, 0.
  void setReplyHeaderFor(const unsigned char* request);
  // Marks a reply header as refusing its request for a right the operator lacks (byte 4).
  void markRefusedForRight() { buf_[4] = kRefusedForRight; }
  // Marks a reply header as failing its request for the database (byte 4).
  void markDatabaseFailed() { buf_[4] = kDatabaseFailed; }

  // A null field name logs "<Command> <operation> failed : <text>". `operation` names the step in the
  // log text where a message's texts call it otherwise (list packet counts: "asn_build_sequence").
  bool addInt(const char* field, int value, const char* operation = "asn_build_int");
  bool addString(const char* field, std::string_view text);
  bool addBitString(const char* field, const void* data, int size);
  bool addNull(const char* field);
  // An optional text: NULL when empty.
  bool addNullOrString(const char* field, std::string_view text);
  bool addSequence(const char* field, int number);

  // Starts the body again behind the header (the used part is zero-filled again).
  void clearBody();
  // Body bytes written so far, and room left.
  int bodyLength() const { return size_ - kHeaderSize - remaining_; }
  int remaining() const { return remaining_; }
  bool failed() const { return failed_; }

  // Stores the total length in bytes 6 and 7 and gives the packet.
  const unsigned char* finish();
  int length() const { return size_ - remaining_; }
  // finish() and the connection's send operation; the transport's result (0 sent).
  int sendTo(wirelink_conn* conn);

 private:
  bool fail(const char* operation, const char* field);
  bool advance(unsigned char* next, const char* operation, const char* field);

  LogContext log_;
  int size_;
  int remaining_;
  bool failed_ = false;
  unsigned char buf_[kMaxPacket] = {};
  char err_[kErrTextSize] = {};
};

// Packets the calling thread sent on server connections so far (sendTo, and every other sender that
// counts itself): a server's request frame compares the count around a handler to learn whether the
// request was answered.
long packetsSentOfThisThread();
void countSentPacket();

}  // namespace qarv::packet
