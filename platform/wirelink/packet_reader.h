#pragma once
// Reading the fields of a module packet by name. The first field that cannot be read logs
// "<Command> asn_parse_<kind> '<Field>' failed : <codec text>" and every later read fails too, so a
// handler can chain its reads and stop at the first false.

#include <string>

#include "platform/wirelink/frame_log.h"
#include "platform/wirelink/packet_header.h"

namespace qarv::packet {

// One file chunk as a BIT STRING carries it (up to a whole packet's worth).
struct Chunk {
  unsigned char data[kMaxPacket];
  int size = 0;
};

// Texts that the readers of the calling thread refused for a zero byte, so far: a server's request frame
// compares the count around a handler to answer a request that ended at such a text.
long refusedTextsOfThisThread();

class FieldReader {
 public:
  // Reads the body of `packet` (`length` bytes, header included) from its byte 8.
  FieldReader(const LogContext& log, const unsigned char* packet, int length);

  bool readInt(const char* field, int& value);
  // A text received into a buffer of `capacity` bytes, terminating zero included: at most capacity - 1
  // characters; a longer text fails, and so does one holding a zero byte (every text read below too).
  bool readString(const char* field, std::string& value, int capacity);
  // The same into the caller's zero-terminated buffer of `capacity` bytes.
  bool readString(const char* field, char* buffer, int capacity);
  // An optional text: a NULL gives the empty text, otherwise an OCTET STRING at the same place.
  bool readNullOrString(const char* field, std::string& value, int capacity);
  // An OCTET STRING text of at most maxChars bytes.
  bool readText(const char* field, std::string& value, int maxChars) {
    return readString(field, value, maxChars + 1);
  }
  // A text sent as a BIT STRING of at most maxChars bytes, taken up to its first zero byte; a zero byte
  // with anything but zero bytes behind it fails.
  bool readBitText(const char* field, std::string& value, int maxChars);
  // An optional text: NULL gives the empty text, otherwise a BIT STRING (an OCTET STRING is taken
  // as well) at the same place.
  bool readNullOrBitText(const char* field, std::string& value, int maxChars);
  // A BIT STRING of at most `capacity` bytes; `size` receives its byte count.
  bool readBitString(const char* field, unsigned char* buffer, int capacity, int& size);
  bool readChunk(const char* field, Chunk& chunk);
  // Steps into the next record (list replies) or item (requests over several packets). False, without a
  // log entry, when no further SEQUENCE follows: the end of the packet's records.
  bool nextSequence(const char* label);

  // Whether the next field is an INTEGER: for an optional one ahead of fields of other types.
  bool nextIsInt() const;

  bool failed() const { return failed_; }
  const char* errorText() const { return err_; }
  int remaining() const { return remaining_; }

 private:
  bool fail(const char* operation, const char* field);
  bool refuseZeroByte(const char* operation, const char* field, int size);

  LogContext log_;
  const unsigned char* pos_;
  int remaining_;
  bool failed_ = false;
  char err_[kErrTextSize] = {};
};

}  // namespace qarv::packet
