/*
 * Checks the ASN.1 element builders and parsers against exact wire bytes and by reading built
 * elements back. The calls under test share one protocol: they take a position and a count of
 * bytes left, return the position behind the element and lower the count by what they used. On
 * failure they return null, keep the count and leave a text in the error buffer. The type argument
 * goes in as the expected tag and can come back changed. Many cases preset outputs with marker
 * values, so that an unwanted write shows.
 */
#include "platform/wirelink/asn1.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Encodes into a 16-byte scratch buffer and returns just the bytes written. The drop in the count
// must equal the distance the pointer moved, since callers chain builds on both. The EXPECT does
// not leave the function, so a failed build needs its own return; the empty result then also fails
// the caller's comparison.
Bytes buildInt(int v) {
  unsigned char buf[16] = {};
  int left = sizeof buf;
  char err[ASN_ERRBUF_SIZE] = {};
  unsigned char* end = asn_build_int(buf, &left, ASN_INTEGER, &v, 4, err);
  EXPECT_NE(end, nullptr) << err;
  if (!end) return {};
  EXPECT_EQ(static_cast<int>(sizeof buf) - left, end - buf);
  return Bytes(buf, end);
}

// One value with its full encoding: tag, length, then content with the highest byte first.
struct IntCase {
  int value;
  Bytes wire;
};

// GoogleTest finds this overload by argument-dependent lookup; without it a failing case would be
// shown as the raw bytes of the struct.
void PrintTo(const IntCase& c, std::ostream* os) { *os << c.value; }

class IntEncoding : public ::testing::TestWithParam<IntCase> {};

TEST_P(IntEncoding, ShortestTwosComplementAndBack) {
  const IntCase& c = GetParam();
  Bytes wire = buildInt(c.value);
  EXPECT_EQ(wire, c.wire);
  int left = static_cast<int>(wire.size());
  unsigned char type = ASN_INTEGER;
  // None of the listed values is 12345, so a parse that reports success without storing a result
  // is noticed.
  int out = 12345;
  char err[ASN_ERRBUF_SIZE] = {};
  const unsigned char* end = asn_parse_int(wire.data(), &left, &type, &out, 4, err);
  ASSERT_NE(end, nullptr) << err;
  EXPECT_EQ(out, c.value);
  // Zero left means that the parser took the whole element and not just enough of it to know the
  // value.
  EXPECT_EQ(left, 0);
  EXPECT_EQ(type, ASN_INTEGER);
}

// The values sit on both sides of the points where the content grows. 127 fits in 7F, but 128
// needs 00 80, because 80 alone has its sign bit set and reads as -128. Likewise -128 is 80, while
// -129 needs FF 7F. 300 is 0x012C and gives 01 2C.
INSTANTIATE_TEST_SUITE_P(Values, IntEncoding,
                         ::testing::Values(IntCase{0, {0x02, 0x01, 0x00}}, IntCase{1, {0x02, 0x01, 0x01}},
                                           IntCase{127, {0x02, 0x01, 0x7F}}, IntCase{128, {0x02, 0x02, 0x00, 0x80}},
                                           IntCase{300, {0x02, 0x02, 0x01, 0x2C}},
                                           IntCase{-1, {0x02, 0x01, 0xFF}}, IntCase{-128, {0x02, 0x01, 0x80}},
                                           IntCase{-129, {0x02, 0x02, 0xFF, 0x7F}},
                                           IntCase{INT_MAX, {0x02, 0x04, 0x7F, 0xFF, 0xFF, 0xFF}},
                                           IntCase{INT_MIN, {0x02, 0x04, 0x80, 0x00, 0x00, 0x00}},
                                           IntCase{1700000000, {0x02, 0x04, 0x65, 0x53, 0xF1, 0x00}}),
                         [](const ::testing::TestParamInfo<IntCase>& i) {
                           // The name may hold only letters, digits and underscores and must be
                           // unique, so the sign becomes a word: -128 gives minus128 and 128 gives
                           // v128.
                           int v = i.param.value;
                           // Widened before the negation because -INT_MIN does not fit in an int;
                           // with a 64-bit long the case is named minus2147483648.
                           return (v < 0 ? "minus" : "v") + std::to_string(v < 0 ? -(static_cast<long>(v)) : v);
                         });

// The parser is more lenient than the builder: padding such as 00 00 00 05 for 5 is accepted as
// long as the content is at most four bytes. The refused rows must leave both the count and the
// output as they were, so a caller can go on from the same position.
TEST(AsnInt, ReadsNonMinimalFormsUpToFourBytesAndRefusesLonger) {
  struct {
    Bytes wire;
    bool ok;
    int value;
  } cases[] = {
      {{0x02, 0x04, 0x00, 0x00, 0x00, 0x05}, true, 5},
      {{0x02, 0x04, 0xFF, 0xFF, 0xFF, 0xFE}, true, -2},
      {{0x02, 0x05, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}, false, 0},  // 2^32-1 is no 4-byte signed value
      {{0x02, 0x00}, false, 0},                              // no content
      {{0x02, 0x02, 0x01}, false, 0},                        // cut off
      {{0x02}, false, 0},                                    // no length
      {{0x04, 0x01, 0x01}, false, 0},                        // a text, not a number
  };
  for (auto& c : cases) {
    int left = static_cast<int>(c.wire.size());
    unsigned char type = ASN_INTEGER;
    // The marker is a value that no row expects, so it tells a kept output from one overwritten on
    // the way to a failure.
    int out = 77;
    char err[ASN_ERRBUF_SIZE] = {};
    const unsigned char* end = asn_parse_int(c.wire.data(), &left, &type, &out, 4, err);
    if (c.ok) {
      ASSERT_NE(end, nullptr) << err;
      EXPECT_EQ(out, c.value);
    } else {
      EXPECT_EQ(end, nullptr);
      EXPECT_EQ(left, static_cast<int>(c.wire.size())) << "the count stays on failure";
      EXPECT_EQ(out, 77);
      EXPECT_GT(strlen(err), 0u);
    }
  }
}

TEST(AsnLength, ShortAndLongFormsRoundTrip) {
  // The sizes straddle the changes of the length field: 127 to 128 leaves the one-byte form, 255
  // to 256 needs a second length byte. The largest element, 4090 bytes of content plus a 4-byte
  // header, still fits the 5000-byte buffer.
  for (int n : {0, 1, 127, 128, 255, 256, 3850, 4050, 4090}) {
    std::vector<unsigned char> data(static_cast<size_t>(n), 'x');
    std::vector<unsigned char> buf(5000);
    int left = static_cast<int>(buf.size());
    char err[ASN_ERRBUF_SIZE] = {};
    unsigned char* end = asn_build_string(buf.data(), &left, ASN_OCTET_STR, data.data(), n, err);
    ASSERT_NE(end, nullptr) << err;
    int header = static_cast<int>(end - buf.data()) - n;
    // The header is one tag byte plus the length field. For 127 that is 04 7F, for 128 it is 04 81
    // 80, and for 256 it is 04 82 01 00.
    EXPECT_EQ(header, n < 128 ? 2 : n < 256 ? 3 : 4) << n;
    if (n >= 128) {
      EXPECT_EQ(buf[1], n < 256 ? 0x81 : 0x82);
    }

    std::vector<char> text(static_cast<size_t>(n) + 1);
    // The size goes in as the room in the buffer, terminating zero included, and comes back as the
    // text length without it.
    int size = n + 1;
    int rleft = static_cast<int>(end - buf.data());
    unsigned char type = ASN_OCTET_STR;
    const unsigned char* rend = asn_parse_string(buf.data(), &rleft, &type, text.data(), &size, err);
    ASSERT_EQ(rend, end) << err;
    EXPECT_EQ(rleft, 0);
    EXPECT_EQ(size, n);
    EXPECT_EQ(std::string(text.data()), std::string(static_cast<size_t>(n), 'x'));
  }
}

// With 101 bytes of room, 100 characters and their zero just fit; 101 characters would need 102. A
// refusal has to come before the copy starts, which the checks on the buffer's content rely on.
TEST(AsnString, TextMustLeaveRoomForItsTerminatingZero) {
  struct {
    int length;
    bool fits;
  } cases[] = {{0, true}, {100, true}, {101, false}, {250, false}};
  for (auto& c : cases) {
    std::string text(static_cast<size_t>(c.length), 'a');
    unsigned char wire[400] = {};
    int left = sizeof wire;
    char err[ASN_ERRBUF_SIZE] = {};
    ASSERT_NE(asn_build_string(wire, &left, ASN_OCTET_STR, text.data(), c.length, err), nullptr);
    int used = static_cast<int>(sizeof wire) - left;

    // A 101-byte buffer with guard bytes on both sides.
    unsigned char area[101 + 16];
    // The area is 8 guard bytes, the 101-byte buffer and 8 more guard bytes, 117 in all. The fill
    // is a value that neither the text nor its zero can produce.
    memset(area, 0xEE, sizeof area);
    unsigned char* buf = area + 8;
    // Cleared so that the first byte tells whether a refused text was partly copied: it would then
    // be 'a' instead of 0.
    memset(buf, 0, 101);
    int size = 101;
    int rleft = used;
    unsigned char type = ASN_OCTET_STR;
    const unsigned char* end = asn_parse_string(wire, &rleft, &type, buf, &size, err);
    // The guards are checked before the outcome, because a write past the end matters for accepted
    // and refused texts alike.
    for (int i = 0; i < 8; ++i) {
      EXPECT_EQ(area[i], 0xEE);
      EXPECT_EQ(area[8 + 101 + i], 0xEE) << "written past the buffer at length " << c.length;
    }
    if (c.fits) {
      ASSERT_NE(end, nullptr) << err;
      EXPECT_EQ(size, c.length);
      EXPECT_EQ(std::string(reinterpret_cast<char*>(buf)), text);
    } else {
      EXPECT_EQ(end, nullptr);
      EXPECT_EQ(rleft, used);
      EXPECT_EQ(buf[0], 0) << "a refused text leaves the buffer alone";
      EXPECT_NE(std::string(err).find("does not fit"), std::string::npos) << err;
    }
  }
}

TEST(AsnBuild, FailsWhenTheFieldDoesNotFitAndKeepsTheCount) {
  unsigned char buf[8] = {};
  char err[ASN_ERRBUF_SIZE] = {};
  int v = 100000;  // 02 03 01 86 A0: 5 bytes
  struct {
    int room;
    bool ok;
  } cases[] = {{5, true}, {4, false}, {0, false}};
  for (auto& c : cases) {
    int left = c.room;
    // Cleared each round so that a message left by an earlier failure cannot satisfy the check
    // below.
    err[0] = 0;
    unsigned char* end = asn_build_int(buf, &left, ASN_INTEGER, &v, 4, err);
    EXPECT_EQ(end != nullptr, c.ok) << c.room;
    if (!c.ok) {
      EXPECT_EQ(left, c.room);
      EXPECT_GT(strlen(err), 0u);
    }
  }
  // This count serves both calls that follow: the first one fails and must not lower it. The text
  // needs 2 header bytes and 5 characters, the bit string 2 header bytes, its lead byte and 4 data
  // bytes.
  int left = 5;
  const char text[] = "hello";  // needs 7
  EXPECT_EQ(asn_build_string(buf, &left, ASN_OCTET_STR, text, 5, err), nullptr);
  EXPECT_EQ(asn_build_bitstring(buf, &left, ASN_BIT_STR, text, 4, err), nullptr);  // needs 7 with its lead byte
  // One byte is too little even for the smallest elements here: a NULL and a sequence header take
  // two bytes each.
  left = 1;
  EXPECT_EQ(asn_build_null(buf, &left, ASN_NULL, err), nullptr);
  EXPECT_EQ(asn_build_sequence(buf, &left, ASN_SEQUENCE, 1, err), nullptr);
  EXPECT_EQ(asn_build_int(buf, &left, ASN_INTEGER, &v, 8, err), nullptr) << "only 4-byte values";
}

// An integer where a sequence is expected makes the parser compose an error that includes the
// 1000-character label. The text must be cut to the buffer with its zero, hence a length of
// exactly ASN_ERRBUF_SIZE - 1. The area starts without zeros, so strlen finds the one the parser
// wrote.
TEST(AsnErrorText, NeverLongerThanItsBuffer) {
  char area[ASN_ERRBUF_SIZE + 8];
  memset(area, 'Z', sizeof area);
  std::string label(1000, 'L');
  unsigned char wire[] = {0x02, 0x01, 0x01};
  int left = sizeof wire;
  unsigned char type = ASN_SEQUENCE;
  EXPECT_EQ(asn_parse_sequence(wire, &left, &type, ASN_SEQUENCE, label.c_str(), area), nullptr);
  EXPECT_EQ(strlen(area), static_cast<size_t>(ASN_ERRBUF_SIZE - 1));
  for (int i = ASN_ERRBUF_SIZE; i < static_cast<int>(sizeof area); ++i) EXPECT_EQ(area[i], 'Z');
}

TEST(AsnBitString, CarriesRawBytesAndRefusesMoreThanTheBuffer) {
  unsigned char data[300];
  // The values wrap after 255, so zeros stand at index 0 and 256; a copy that treated the data as
  // text would stop there.
  for (int i = 0; i < 300; ++i) data[i] = static_cast<unsigned char>(i);
  unsigned char wire[400] = {};
  int left = sizeof wire;
  char err[ASN_ERRBUF_SIZE] = {};
  unsigned char* end = asn_build_bitstring(wire, &left, ASN_BIT_STR, data, 300, err);
  ASSERT_NE(end, nullptr);
  // The content is the lead byte plus 300 data bytes: 301 is 0x012D, which gives the length field
  // 82 01 2D. The final 00 is the count of unused bits.
  EXPECT_EQ((Bytes{wire, wire + 5}), (Bytes{0x03, 0x82, 0x01, 0x2D, 0x00})) << "301 content bytes, no unused bits";
  int used = static_cast<int>(end - wire);

  unsigned char out[300] = {};
  int size = 300;
  int rleft = used;
  unsigned char type = ASN_BIT_STR;
  ASSERT_EQ(asn_parse_bitstring(wire, &rleft, &type, out, &size, err), end);
  EXPECT_EQ(size, 300);
  EXPECT_EQ(memcmp(out, data, 300), 0);

  // The room is counted in data bytes without the lead byte: 300 was enough above, and 299 is one
  // short.
  size = 299;
  rleft = used;
  EXPECT_EQ(asn_parse_bitstring(wire, &rleft, &type, out, &size, err), nullptr);
  EXPECT_EQ(rleft, used);

  // Empty chunk.
  left = sizeof wire;
  // A null data pointer is accepted together with length 0. The element still has one content
  // byte, the count of unused bits, so it takes three bytes on the wire.
  end = asn_build_bitstring(wire, &left, ASN_BIT_STR, nullptr, 0, err);
  ASSERT_NE(end, nullptr);
  EXPECT_EQ((Bytes{wire, end}), (Bytes{0x03, 0x01, 0x00}));
  size = 300;
  rleft = 3;
  ASSERT_NE(asn_parse_bitstring(wire, &rleft, &type, out, &size, err), nullptr);
  EXPECT_EQ(size, 0);
}

TEST(AsnNull, LeavesTheTypeOfWhatStandsThereSoATextCanBeReadInstead) {
  unsigned char wire[64] = {};
  int left = sizeof wire;
  char err[ASN_ERRBUF_SIZE] = {};
  unsigned char* p = asn_build_null(wire, &left, ASN_NULL, err);
  p = asn_build_string(p, &left, ASN_OCTET_STR, "desc", 4, err);
  ASSERT_NE(p, nullptr);
  // Eight bytes: two for the NULL, then a two-byte header and four characters.
  int total = static_cast<int>(p - wire);

  // A NULL: stepped over, type still 5.
  int rleft = total;
  unsigned char type = ASN_NULL;
  const unsigned char* q = asn_parse_null(wire, &rleft, &type, err);
  ASSERT_EQ(q, wire + 2);
  EXPECT_EQ(type, ASN_NULL);
  EXPECT_EQ(rleft, total - 2);

  // A text: the NULL parse fails, the type says 4 and the text is read from the same place.
  type = ASN_NULL;
  int before = rleft;
  EXPECT_EQ(asn_parse_null(q, &rleft, &type, err), nullptr);
  // The type is written even though the parse failed. Since the position and the count did not
  // move, a caller can choose the next parser by this tag and try the same bytes again.
  EXPECT_EQ(type, ASN_OCTET_STR);
  EXPECT_EQ(rleft, before);
  char text[10] = {};
  int size = sizeof text;
  type = ASN_OCTET_STR;
  ASSERT_NE(asn_parse_string(q, &rleft, &type, text, &size, err), nullptr);
  EXPECT_STREQ(text, "desc");
  EXPECT_EQ(rleft, 0);
}

// Writes three records, each a sequence header followed by one integer, and reads them back until
// no further header is found. The header has a fixed size of two bytes, so a reader cannot learn
// from it how long the record is; it has to know what follows.
TEST(AsnSequence, HeaderDoesNotDependOnTheNumberAndEndsTheRecordList) {
  unsigned char wire[64] = {};
  int left = sizeof wire;
  char err[ASN_ERRBUF_SIZE] = {};
  unsigned char* p = wire;
  int ids[] = {7, -3, 100000};
  int numbers[] = {1, 300, 70000};  // the running number never changes the header
  for (int i = 0; i < 3; ++i) {
    unsigned char* start = p;
    // The position and the count carry over from call to call, so the records stand back to back
    // in one buffer.
    p = asn_build_sequence(p, &left, ASN_SEQUENCE, numbers[i], err);
    ASSERT_EQ(p - start, 2);
    EXPECT_EQ(start[0], 0x30);
    p = asn_build_int(p, &left, ASN_INTEGER, &ids[i], 4, err);
    ASSERT_NE(p, nullptr);
  }
  int rleft = static_cast<int>(p - wire);
  const unsigned char* q = wire;
  std::vector<int> got;
  for (;;) {
    // Set again before each parse because the type is also an output and would otherwise carry
    // over from the previous element.
    unsigned char type = ASN_SEQUENCE;
    const unsigned char* r = asn_parse_sequence(q, &rleft, &type, ASN_SEQUENCE, "Parse Test", err);
    // With nothing left the header parse fails, which is the normal end of the list; the check on
    // the count afterwards tells this from a stop in the middle.
    if (!r) break;
    int v = 0;
    type = ASN_INTEGER;
    q = asn_parse_int(r, &rleft, &type, &v, 4, err);
    ASSERT_NE(q, nullptr) << err;
    got.push_back(v);
  }
  EXPECT_EQ(got, (std::vector<int>{7, -3, 100000}));
  EXPECT_EQ(rleft, 0);
}

// Only the header is stepped over: the tag and its length field, 2 bytes for 30 80 and 30 03, 4
// for 30 82 01 2C. That last length says 300 although three bytes follow, and it is still
// accepted. Refused input must keep the count.
TEST(AsnSequence, StepsOverOtherHeaderFormsAndRefusesOtherElements) {
  struct {
    Bytes wire;
    int skip;  // 0: refused
  } cases[] = {
      {{0x30, 0x80, 0x02, 0x01, 0x01}, 2},
      {{0x30, 0x03, 0x02, 0x01, 0x01}, 2},
      {{0x30, 0x82, 0x01, 0x2C, 0x02, 0x01, 0x01}, 4},  // a length that is not used
      {{0x02, 0x01, 0x01}, 0},
      {{0x00, 0x00, 0x00}, 0},  // zero fill behind the last record
      {{0x30}, 0},
      {{}, 0},
  };
  for (auto& c : cases) {
    int left = static_cast<int>(c.wire.size());
    unsigned char type = ASN_SEQUENCE;
    char err[ASN_ERRBUF_SIZE] = {};
    const unsigned char* r = asn_parse_sequence(c.wire.data(), &left, &type, ASN_SEQUENCE, "Parse Test", err);
    if (c.skip) {
      ASSERT_NE(r, nullptr) << err;
      EXPECT_EQ(r - c.wire.data(), c.skip);
    } else {
      EXPECT_EQ(r, nullptr);
      EXPECT_EQ(left, static_cast<int>(c.wire.size()));
    }
  }
}

// The rows cover lengths that claim more than is there, such as 04 05 with two characters behind
// it, wrong tags, and contents that the type does not allow. An accepted length here would make a
// parser read beyond the input.
TEST(AsnParse, RefusesTruncatedAndMalformedInput) {
  struct {
    const char* what;
    Bytes wire;
    unsigned char type;
  } cases[] = {
      {"text cut off", {0x04, 0x05, 'a', 'b'}, ASN_OCTET_STR},
      {"long length cut off", {0x04, 0x82, 0x01}, ASN_OCTET_STR},
      {"length beyond the data", {0x04, 0x81, 0x80, 'a'}, ASN_OCTET_STR},
      {"indefinite length on a text", {0x04, 0x80, 'a', 0, 0}, ASN_OCTET_STR},
      {"five length bytes", {0x04, 0x85, 0, 0, 0, 0, 1, 'a'}, ASN_OCTET_STR},
      {"number where a text is expected", {0x02, 0x01, 0x05}, ASN_OCTET_STR},
      {"text where a chunk is expected", {0x04, 0x01, 'a'}, ASN_BIT_STR},
      {"chunk without its lead byte", {0x03, 0x00}, ASN_BIT_STR},
      {"NULL with content", {0x05, 0x01, 0x00}, ASN_NULL},
      {"nothing left", {}, ASN_OCTET_STR},
  };
  for (auto& c : cases) {
    int left = static_cast<int>(c.wire.size());
    unsigned char type = c.type;
    char err[ASN_ERRBUF_SIZE] = {};
    char buf[64] = {};
    int size = sizeof buf;
    // The expected type picks the one parser to run. A row whose type matched none would leave
    // this null, but its empty error text would still fail the last check.
    const unsigned char* r = nullptr;
    if (c.type == ASN_OCTET_STR) r = asn_parse_string(c.wire.data(), &left, &type, buf, &size, err);
    if (c.type == ASN_BIT_STR) r = asn_parse_bitstring(c.wire.data(), &left, &type, buf, &size, err);
    if (c.type == ASN_NULL) r = asn_parse_null(c.wire.data(), &left, &type, err);
    EXPECT_EQ(r, nullptr) << c.what;
    EXPECT_EQ(left, static_cast<int>(c.wire.size())) << c.what;
    EXPECT_GT(strlen(err), 0u) << c.what;
  }
}

}  // namespace
