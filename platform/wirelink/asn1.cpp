/*
 * Writes and reads tagged BER fields one after another in a caller's buffer. The build calls pass
 * their content to buildPrimitive, which checks the room, writes the header and copies the bytes;
 * asn_build_sequence writes its open-length header itself. The parse calls, apart from
 * asn_parse_sequence, go through parseExpected and parseHeader before they look at the content. No
 * state is kept between calls: the returned position and the lowered count carry a packet forward,
 * so each call is fed the results of the one before.
 */
#include "platform/wirelink/asn1.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

namespace {

// The format attribute lets the compiler check the arguments against the text, as it does for
// printf.
void fail(char* errbuf, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void fail(char* errbuf, const char* fmt, ...) {
  if (!errbuf) return;
  va_list ap;
  va_start(ap, fmt);
  // Cuts a longer text to the buffer size and still terminates it, so errbuf must have room for
  // ASN_ERRBUF_SIZE bytes.
  vsnprintf(errbuf, ASN_ERRBUF_SIZE, fmt, ap);
  va_end(ap);
}

const char* typeName(int type) {
  switch (type) {
    case ASN_INTEGER: return "INTEGER";
    case ASN_BIT_STR: return "BIT STRING";
    case ASN_OCTET_STR: return "OCTET STRING";
    case ASN_NULL: return "NULL";
    case ASN_SEQUENCE: return "SEQUENCE";
    default: return "element";
  }
}

// Tag byte on the wire for a caller's type code.
unsigned char wireTag(unsigned char type) { return type == ASN_SEQUENCE ? 0x30 : type; }

// Type code that a parse reports for a tag byte found on the wire.
unsigned char typeOfTag(unsigned char tag) { return (tag & 0xC0) == 0 ? (tag & 0x1F) : tag; }

// Bytes the length field takes, including the first one: 127 gives 1, 128 gives 2, 300 gives 3.
// buildPrimitive sizes the element with this and putHeader writes by it, so the two always agree.
int lengthOfLength(int len) { return len < 0x80 ? 1 : len <= 0xFF ? 2 : len <= 0xFFFF ? 3 : len <= 0xFFFFFF ? 4 : 5; }

// Does no bounds check; the caller must have made sure that the header fits.
unsigned char* putHeader(unsigned char* p, unsigned char tag, int len) {
  *p++ = tag;
  int n = lengthOfLength(len) - 1;
  if (n == 0) {
    *p++ = static_cast<unsigned char>(len);
    return p;
  }
  *p++ = static_cast<unsigned char>(0x80 | n);
  // High byte first. A length of 300 gives n = 2 and the bytes 0x82 0x01 0x2C.
  for (int i = n - 1; i >= 0; --i) *p++ = static_cast<unsigned char>(static_cast<unsigned>(len) >> (8 * i));
  return p;
}

// Writes tag, length and `len` content bytes from `content` (which may be split: `lead` byte first).
unsigned char* buildPrimitive(unsigned char* data, int* datalength, unsigned char type, const unsigned char* content,
                              int len, const int* lead, char* errbuf) {
  if (!data || !datalength) {
    fail(errbuf, "build %s: no buffer", typeName(type));
    return nullptr;
  }
  int contentLen = len + (lead ? 1 : 0);
  // The whole element is measured before the first byte is written, so a failure leaves both
  // buffer and count untouched. Five content bytes need 1 + 1 + 5 = 7.
  int need = 1 + lengthOfLength(contentLen) + contentLen;
  if (need > *datalength) {
    fail(errbuf, "build %s: %d bytes needed, %d left", typeName(type), need, *datalength < 0 ? 0 : *datalength);
    return nullptr;
  }
  unsigned char* p = putHeader(data, wireTag(type), contentLen);
  if (lead) *p++ = static_cast<unsigned char>(*lead);
  // A NULL or an empty text may come with a null content pointer, which must not reach memcpy.
  if (len > 0) memcpy(p, content, static_cast<size_t>(len));
  *datalength -= need;
  return p + len;
}

// Reads tag and definite length. On success *contentLen holds the length and the content position is
// returned; the caller has checked nothing yet but the header.
const unsigned char* parseHeader(const unsigned char* data, int datalength, unsigned char* tag, int* contentLen,
                                 char* errbuf) {
  if (!data || datalength < 2) {
    fail(errbuf, "truncated element: %d bytes left", datalength < 0 ? 0 : datalength);
    return nullptr;
  }
  *tag = data[0];
  // Low five bits all set announce a tag number that continues in further bytes, which this reader
  // does not handle.
  if ((data[0] & 0x1F) == 0x1F) {
    fail(errbuf, "unsupported tag 0x%02x", data[0]);
    return nullptr;
  }
  const unsigned char* p = data + 1;
  unsigned char first = *p++;
  if (first < 0x80) {
    *contentLen = first;
  } else {
    int n = first & 0x7F;
    // 0x80 leaves the length open. A primitive field needs a known end; only asn_parse_sequence
    // accepts this form.
    if (n == 0) {
      fail(errbuf, "indefinite length not allowed here");
      return nullptr;
    }
    if (n > 4) {
      fail(errbuf, "length of %d bytes not supported", n);
      return nullptr;
    }
    // The tag, the first length byte and n more must be present before the loop reads them.
    if (datalength < 2 + n) {
      fail(errbuf, "truncated length: %d bytes left", datalength);
      return nullptr;
    }
    unsigned long v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | *p++;
    // Four length bytes can exceed what an int holds; refusing here keeps the cast below from
    // turning negative.
    if (v > 0x7FFFFFFFul) {
      fail(errbuf, "length %lu too large", v);
      return nullptr;
    }
    *contentLen = static_cast<int>(v);
  }
  int used = static_cast<int>(p - data);
  // Compared by subtraction, because adding the header size to an announced length near the int
  // limit would overflow.
  if (*contentLen > datalength - used) {
    fail(errbuf, "truncated element: %d content bytes announced, %d left", *contentLen, datalength - used);
    return nullptr;
  }
  return p;
}

// Common head of the parses: the tag must be the expected one (reported in *type either way), then a
// definite length that fits the bytes left.
const unsigned char* parseExpected(const unsigned char* data, int* datalength, unsigned char* type, int* contentLen,
                                   char* errbuf) {
  if (!datalength || !type) {
    fail(errbuf, "parse: missing argument");
    return nullptr;
  }
  // Saved first, since *type is both the request and the report and is overwritten below.
  unsigned char expected = *type;
  if (!data || *datalength < 1) {
    fail(errbuf, "no %s: end of data", typeName(expected));
    return nullptr;
  }
  unsigned char found = typeOfTag(data[0]);
  *type = found;
  // Compares the raw byte, not the type code: 0x10 and 0x30 both read as type 16, but only 0x30 is
  // accepted for a SEQUENCE.
  if (data[0] != wireTag(expected)) {
    fail(errbuf, "expected %s, found tag 0x%02x", typeName(expected), data[0]);
    return nullptr;
  }
  unsigned char tag = 0;
  return parseHeader(data, *datalength, &tag, contentLen, errbuf);
}

}  // namespace

extern "C" {

// The value is split into bytes by shifts, so the result does not depend on the machine's byte
// order.
unsigned char* asn_build_int(unsigned char* data, int* datalength, unsigned char type, const int* intp,
                             int intsize, char* errbuf) {
  if (!intp || intsize != 4) {
    fail(errbuf, "build INTEGER: value of %d bytes, 4 expected", intsize);
    return nullptr;
  }
  // Shortest two's-complement form: drop leading bytes that only repeat the sign.
  unsigned int v = static_cast<unsigned int>(*intp);
  unsigned char bytes[4] = {static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16),
                            static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
  int start = 0;
  // A leading byte goes only if the next one's top bit still shows the same sign. 128 keeps two
  // bytes, 00 80, because 80 alone would read as -128; -1 shrinks to FF. The last byte always
  // stays, so 0 is written as 00.
  while (start < 3 && ((bytes[start] == 0x00 && !(bytes[start + 1] & 0x80)) ||
                       (bytes[start] == 0xFF && (bytes[start + 1] & 0x80))))
    ++start;
  return buildPrimitive(data, datalength, type, bytes + start, 4 - start, nullptr, errbuf);
}

unsigned char* asn_build_string(unsigned char* data, int* datalength, unsigned char type, const void* string,
                                int strlength, char* errbuf) {
  if (strlength < 0 || (strlength > 0 && !string)) {
    fail(errbuf, "build OCTET STRING: bad text of %d bytes", strlength);
    return nullptr;
  }
  return buildPrimitive(data, datalength, type, static_cast<const unsigned char*>(string), strlength, nullptr,
                        errbuf);
}

unsigned char* asn_build_bitstring(unsigned char* data, int* datalength, unsigned char type, const void* bits,
                                   int bitslength, char* errbuf) {
  if (bitslength < 0 || (bitslength > 0 && !bits)) {
    fail(errbuf, "build BIT STRING: bad data of %d bytes", bitslength);
    return nullptr;
  }
  // Data comes in whole bytes, so no bits of the last one are unused. buildPrimitive puts this
  // byte before the data and counts it in the length.
  const int unusedBits = 0;
  return buildPrimitive(data, datalength, type, static_cast<const unsigned char*>(bits), bitslength, &unusedBits,
                        errbuf);
}

unsigned char* asn_build_null(unsigned char* data, int* datalength, unsigned char type, char* errbuf) {
  return buildPrimitive(data, datalength, type, nullptr, 0, nullptr, errbuf);
}

// Bypasses buildPrimitive because the record's length is not known yet; putHeader would always
// write a definite one.
unsigned char* asn_build_sequence(unsigned char* data, int* datalength, unsigned char type, int /*number*/,
                                  char* errbuf) {
  if (!data || !datalength) {
    fail(errbuf, "build SEQUENCE: no buffer");
    return nullptr;
  }
  if (*datalength < 2) {
    fail(errbuf, "build SEQUENCE: 2 bytes needed, %d left", *datalength < 0 ? 0 : *datalength);
    return nullptr;
  }
  // For ASN_SEQUENCE the constructed bit 0x20 is already set by wireTag; for another type code it
  // is added here.
  data[0] = static_cast<unsigned char>(wireTag(type) | 0x20);
  data[1] = 0x80;
  *datalength -= 2;
  return data + 2;
}

const unsigned char* asn_parse_int(const unsigned char* data, int* datalength, unsigned char* type, int* intp,
                                   int intsize, char* errbuf) {
  if (!intp || intsize != 4) {
    fail(errbuf, "parse INTEGER: room of %d bytes, 4 expected", intsize);
    return nullptr;
  }
  int len = 0;
  const unsigned char* p = parseExpected(data, datalength, type, &len, errbuf);
  if (!p) return nullptr;
  // Empty content has no sign byte to read, so it is refused along with values that are too long.
  if (len < 1 || len > 4) {
    fail(errbuf, "INTEGER of %d bytes does not fit 4 bytes", len);
    return nullptr;
  }
  // Starting from all ones keeps short negative values negative: FF 7F becomes 0xFFFFFF7F, which
  // is -129.
  unsigned int v = (p[0] & 0x80) ? 0xFFFFFFFFu : 0u;  // sign extension
  for (int i = 0; i < len; ++i) v = (v << 8) | p[i];
  *intp = static_cast<int>(v);
  *datalength -= static_cast<int>(p + len - data);
  return p + len;
}

const unsigned char* asn_parse_string(const unsigned char* data, int* datalength, unsigned char* type, void* string,
                                      int* strlength, char* errbuf) {
  if (!string || !strlength || *strlength < 1) {
    fail(errbuf, "parse OCTET STRING: no buffer");
    return nullptr;
  }
  int len = 0;
  const unsigned char* p = parseExpected(data, datalength, type, &len, errbuf);
  if (!p) return nullptr;
  // Equality fails too, since the terminating zero needs a byte: a buffer of 10 takes at most 9
  // characters.
  if (len >= *strlength) {
    fail(errbuf, "text of %d bytes does not fit a buffer of %d", len, *strlength);
    return nullptr;
  }
  memcpy(string, p, static_cast<size_t>(len));
  static_cast<unsigned char*>(string)[len] = 0;
  *strlength = len;
  *datalength -= static_cast<int>(p + len - data);
  return p + len;
}

const unsigned char* asn_parse_bitstring(const unsigned char* data, int* datalength, unsigned char* type, void* bits,
                                         int* bitslength, char* errbuf) {
  if (!bits || !bitslength || *bitslength < 0) {
    fail(errbuf, "parse BIT STRING: no buffer");
    return nullptr;
  }
  int len = 0;
  const unsigned char* p = parseExpected(data, datalength, type, &len, errbuf);
  if (!p) return nullptr;
  // Even a bit string without data carries the unused-bits byte, so valid content is at least one
  // byte long.
  if (len < 1) {
    fail(errbuf, "BIT STRING without its leading byte");
    return nullptr;
  }
  if (p[0] > 7) {
    fail(errbuf, "BIT STRING with %d unused bits", p[0]);
    return nullptr;
  }
  // The leading byte is not data: content of 5 bytes delivers 4.
  int n = len - 1;
  if (n > *bitslength) {
    fail(errbuf, "data of %d bytes does not fit a buffer of %d", n, *bitslength);
    return nullptr;
  }
  if (n > 0) memcpy(bits, p + 1, static_cast<size_t>(n));
  *bitslength = n;
  *datalength -= static_cast<int>(p + len - data);
  return p + len;
}

// On a mismatch *type already holds the found type, so the caller can pick the matching parse call
// with the same position and count.
const unsigned char* asn_parse_null(const unsigned char* data, int* datalength, unsigned char* type, char* errbuf) {
  int len = 0;
  const unsigned char* p = parseExpected(data, datalength, type, &len, errbuf);
  if (!p) return nullptr;
  if (len != 0) {
    fail(errbuf, "NULL with %d content bytes", len);
    return nullptr;
  }
  *datalength -= static_cast<int>(p - data);
  return p;
}

// Does not use parseExpected, which would refuse the open length that asn_build_sequence writes.
const unsigned char* asn_parse_sequence(const unsigned char* data, int* datalength, unsigned char* type,
                                        unsigned char expected, const char* label, char* errbuf) {
  const char* what = label ? label : "";
  if (!datalength || !type) {
    fail(errbuf, "%s: missing argument", what);
    return nullptr;
  }
  if (!data || *datalength < 2) {
    fail(errbuf, "%s: no further SEQUENCE", what);
    return nullptr;
  }
  *type = typeOfTag(data[0]);
  if (data[0] != (wireTag(expected) | 0x20)) {
    fail(errbuf, "%s: no SEQUENCE, found tag 0x%02x", what, data[0]);
    return nullptr;
  }
  // Only the header is stepped over: its length, whatever the form, is not used.
  int used = 2;
  // 0x80 and the short form have no further length bytes, so the header stays at 2; 0x82 adds two
  // and makes it 4.
  if (data[1] > 0x80) {
    used += data[1] & 0x7F;
    if ((data[1] & 0x7F) > 4 || used > *datalength) {
      fail(errbuf, "%s: bad SEQUENCE header", what);
      return nullptr;
    }
  }
  *datalength -= used;
  // The count still covers everything behind the header, not just this record, so the caller must
  // know which fields to read.
  return data + used;
}

}  // extern "C"
