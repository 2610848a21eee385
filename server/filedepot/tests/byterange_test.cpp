// The Range header read against a file's length, as RFC 7233 reads it.
#include <gtest/gtest.h>

#include "server/filedepot/byterange.h"

using filedepot::ByteRange;
using filedepot::byteRangeOf;
using filedepot::contentRange;

namespace {

TEST(ByteRanges, OneRangeIsAPartNoneThatFitsIsRefusedAnythingElseIsTheWholeFile) {
  constexpr ByteRange::Kind W = ByteRange::Whole, P = ByteRange::Part, U = ByteRange::Unsatisfiable;
  struct Case {
    const char* header;
    std::uint64_t size;
    ByteRange::Kind kind;
    std::uint64_t first, length;
    const char* contentRange;  // Part and Unsatisfiable
  } cases[] = {
      {nullptr, 1000, W, 0, 0, ""},
      {"bytes=100-199", 1000, P, 100, 100, "bytes 100-199/1000"},
      {"bytes=0-0", 1000, P, 0, 1, "bytes 0-0/1000"},
      {"bytes=100-", 1000, P, 100, 900, "bytes 100-999/1000"},
      {"bytes=999-", 1000, P, 999, 1, "bytes 999-999/1000"},
      {"bytes=900-5000", 1000, P, 900, 100, "bytes 900-999/1000"},  // the last byte past the end: to the end
      {"bytes=-100", 1000, P, 900, 100, "bytes 900-999/1000"},
      {"bytes=-5000", 1000, P, 0, 1000, "bytes 0-999/1000"},  // a suffix longer than the file: all of it
      {"BYTES=1-2", 1000, P, 1, 2, "bytes 1-2/1000"},          // the unit is case-insensitive
      {"bytes=, 5-9 ,", 1000, P, 5, 5, "bytes 5-9/1000"},       // empty list elements count for nothing
      {"bytes=0-99999999999999999999999", 1000, P, 0, 1000, "bytes 0-999/1000"},
      // Nothing the file can give.
      {"bytes=1000-", 1000, U, 0, 0, "bytes */1000"},
      {"bytes=1000-2000", 1000, U, 0, 0, "bytes */1000"},
      {"bytes=99999999999999999999999-", 1000, U, 0, 0, "bytes */1000"},
      {"bytes=-0", 1000, U, 0, 0, "bytes */1000"},
      {"bytes=0-", 0, U, 0, 0, "bytes */0"},
      {"bytes=-10", 0, U, 0, 0, "bytes */0"},
      // Malformed, another unit or several ranges: the whole file.
      {"bytes=200-100", 1000, W, 0, 0, ""},
      {"bytes=0-1,5-9", 1000, W, 0, 0, ""},
      {"bytes=0-1,2000-", 1000, W, 0, 0, ""},
      {"bytes=", 1000, W, 0, 0, ""},
      {"bytes=-", 1000, W, 0, 0, ""},
      {"bytes=a-5", 1000, W, 0, 0, ""},
      {"bytes=1-b", 1000, W, 0, 0, ""},
      {"bytes=1-2-3", 1000, W, 0, 0, ""},
      {"bytes=+1-2", 1000, W, 0, 0, ""},
      {"bytes=1 - 2", 1000, W, 0, 0, ""},
      {"bytes 0-5", 1000, W, 0, 0, ""},
      {"items=0-5", 1000, W, 0, 0, ""},
      {"", 1000, W, 0, 0, ""},
      // Numbers past 64 bits stay past every file: 2^64 + 5 must not wrap round to 5, nor 2^64 to 0.
      {"bytes=18446744073709551621-", 1000, U, 0, 0, "bytes */1000"},
      {"bytes=18446744073709551616-", 1000, U, 0, 0, "bytes */1000"},
      {"bytes=0-18446744073709551621", 1000, P, 0, 1000, "bytes 0-999/1000"},
      {"bytes=-18446744073709551621", 1000, P, 0, 1000, "bytes 0-999/1000"},
      {"bytes=18446744073709551615-", 1000, U, 0, 0, "bytes */1000"},  // 2^64 - 1 itself
      {"bytes=5-18446744073709551616", 1000, P, 5, 995, "bytes 5-999/1000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header ? c.header : "(none)");
    const ByteRange r = byteRangeOf(c.header, c.size);
    EXPECT_EQ(r.kind, c.kind);
    if (c.kind == P) {
      EXPECT_EQ(r.first, c.first);
      EXPECT_EQ(r.length, c.length);
    }
    if (c.kind != W) EXPECT_EQ(contentRange(r, c.size), c.contentRange);
  }
}

}  // namespace
