#include "platform/wirelink/packet_reader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/wirelink/asn1.h"

namespace qarv::packet {

FieldReader::FieldReader(const LogContext& log, const unsigned char* packet, int length)
    : log_(log), pos_(packet ? packet + kHeaderSize : nullptr), remaining_(length - kHeaderSize) {
  if (!packet || length < kHeaderSize) {
    pos_ = nullptr;
    remaining_ = 0;
  }
}

namespace {
thread_local long tRefusedTexts = 0;
}  // namespace

long refusedTextsOfThisThread() { return tRefusedTexts; }

bool FieldReader::refuseZeroByte(const char* operation, const char* field, int size) {
  ++tRefusedTexts;
  std::snprintf(err_, sizeof err_, "text of %d bytes holds a zero byte", size);
  return fail(operation, field);
}

bool FieldReader::fail(const char* operation, const char* field) {
  failed_ = true;
  log_.codecFailed(operation, field, err_);
  return false;
}

bool FieldReader::nextIsInt() const { return !failed_ && pos_ && remaining_ > 0 && *pos_ == ASN_INTEGER; }

bool FieldReader::readInt(const char* field, int& value) {
  if (failed_) return false;
  unsigned char type = ASN_INTEGER;
  int v = 0;
  const unsigned char* next = asn_parse_int(pos_, &remaining_, &type, &v, 4, err_);
  if (!next) return fail("asn_parse_int", field);
  pos_ = next;
  value = v;
  return true;
}

bool FieldReader::readString(const char* field, char* buffer, int capacity) {
  if (failed_) return false;
  unsigned char type = ASN_OCTET_STR;
  int size = capacity;
  const unsigned char* next = asn_parse_string(pos_, &remaining_, &type, buffer, &size, err_);
  if (!next) return fail("asn_parse_string", field);
  // A zero byte would cut the text short where it is used: "a\0b" must not pass for "a".
  if (std::memchr(buffer, 0, static_cast<size_t>(size))) return refuseZeroByte("asn_parse_string", field, size);
  pos_ = next;
  return true;
}

bool FieldReader::readString(const char* field, std::string& value, int capacity) {
  // A text is never longer than the packet, so a packet-sized buffer decides like one of `capacity`.
  char buf[kMaxPacket + 1];
  int cap = capacity < static_cast<int>(sizeof buf) ? capacity : static_cast<int>(sizeof buf);
  if (!readString(field, buf, cap)) return false;
  value.assign(buf);  // holds no zero byte
  return true;
}

bool FieldReader::readNullOrString(const char* field, std::string& value, int capacity) {
  if (failed_) return false;
  unsigned char type = ASN_NULL;
  const unsigned char* next = asn_parse_null(pos_, &remaining_, &type, err_);
  if (next) {
    pos_ = next;
    value.clear();
    return true;
  }
  if (type != ASN_OCTET_STR) return fail("asn_parse_null", field);
  return readString(field, value, capacity);
}

bool FieldReader::readBitString(const char* field, unsigned char* buffer, int capacity, int& size) {
  if (failed_) return false;
  unsigned char type = ASN_BIT_STR;
  int n = capacity;
  const unsigned char* next = asn_parse_bitstring(pos_, &remaining_, &type, buffer, &n, err_);
  if (!next) return fail("asn_parse_bitstring", field);
  pos_ = next;
  size = n;
  return true;
}

bool FieldReader::readBitText(const char* field, std::string& value, int maxChars) {
  unsigned char buf[kMaxPacket];
  int size = 0;
  int capacity = maxChars < static_cast<int>(sizeof buf) ? maxChars : static_cast<int>(sizeof buf);
  if (!readBitString(field, buf, capacity, size)) return false;
  const void* zero = std::memchr(buf, 0, static_cast<size_t>(size));
  // Zero bytes that pad the text are dropped; one with text behind it would cut that text off.
  if (zero) {
    const auto* from = static_cast<const unsigned char*>(zero);
    if (std::any_of(from, static_cast<const unsigned char*>(buf) + size, [](unsigned char b) { return b != 0; }))
      return refuseZeroByte("asn_parse_bitstring", field, size);
  }
  value.assign(reinterpret_cast<const char*>(buf),
               zero ? static_cast<size_t>(static_cast<const unsigned char*>(zero) - buf) : static_cast<size_t>(size));
  return true;
}

bool FieldReader::readNullOrBitText(const char* field, std::string& value, int maxChars) {
  if (failed_) return false;
  unsigned char type = ASN_NULL;
  const unsigned char* next = asn_parse_null(pos_, &remaining_, &type, err_);
  if (next) {
    pos_ = next;
    value.clear();
    return true;
  }
  if (type == ASN_OCTET_STR) return readString(field, value, maxChars + 1);
  return readBitText(field, value, maxChars);
}

bool FieldReader::readChunk(const char* field, Chunk& chunk) {
  return readBitString(field, chunk.data, static_cast<int>(sizeof chunk.data), chunk.size);
}

bool FieldReader::nextSequence(const char* label) {
  if (failed_) return false;
  unsigned char type = ASN_SEQUENCE;
  const unsigned char* next = asn_parse_sequence(pos_, &remaining_, &type, ASN_SEQUENCE, label, err_);
  if (!next) return false;
  pos_ = next;
  return true;
}

}  // namespace qarv::packet
