#include <gtest/gtest.h>

#include <cctype>

#include "platform/toolbelt/uripath.h"

namespace {

using toolbelt::encodePath;
using toolbelt::encodePathSegment;

TEST(UriPath, NamesBecomeSegmentsThatNoUrlParserSplits) {
  struct Case {
    std::string name;
    std::string segment;  // encodePathSegment
    std::string path;     // encodePath
  } cases[] = {
      {"", "", ""},
      {"fw-2.0_final~1.bin", "fw-2.0_final~1.bin", "fw-2.0_final~1.bin"},
      {"Office WiFi #2.cfg", "Office%20WiFi%20%232.cfg", "Office%20WiFi%20%232.cfg"},
      {"fw v2 (beta)", "fw%20v2%20%28beta%29", "fw%20v2%20%28beta%29"},
      {"00AABB-SN 7#1.cfg", "00AABB-SN%207%231.cfg", "00AABB-SN%207%231.cfg"},
      // A '%' in a stored name is data: encoded, never taken for an escape.
      {"50%25 off%.cfg", "50%2525%20off%25.cfg", "50%2525%20off%25.cfg"},
      {"a?b=c&d;e+f", "a%3Fb%3Dc%26d%3Be%2Bf", "a%3Fb%3Dc%26d%3Be%2Bf"},
      // UTF-8 byte by byte: "Büro" and "配置".
      {"B\xC3\xBCro", "B%C3%BCro", "B%C3%BCro"},
      {"\xE9\x85\x8D\xE7\xBD\xAE", "%E9%85%8D%E7%BD%AE", "%E9%85%8D%E7%BD%AE"},
      // '/' is data in a segment and a separator in a path; so are dot segments left as names.
      {"taskcopies/task7-fw v2.bin", "taskcopies%2Ftask7-fw%20v2.bin", "taskcopies/task7-fw%20v2.bin"},
      {"a//b/", "a%2F%2Fb%2F", "a//b/"},
      {"..\\x:y", "..%5Cx%3Ay", "..%5Cx%3Ay"},
      {std::string("n\0l\x7F\xFF", 5), "n%00l%7F%FF", "n%00l%7F%FF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(encodePathSegment(c.name), c.segment);
    EXPECT_EQ(encodePath(c.name), c.path);
  }
}

// Every byte: the unreserved ones stay, the others are %XX of themselves.
TEST(UriPath, EveryByteIsUnreservedOrItsEscape) {
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    const std::string out = encodePathSegment(std::string(1, c));
    SCOPED_TRACE(b);
    if (std::isalnum(b) || b == '-' || b == '.' || b == '_' || b == '~') {
      EXPECT_EQ(out, std::string(1, c));
    } else {
      ASSERT_EQ(out.size(), 3u);
      EXPECT_EQ(out[0], '%');
      EXPECT_EQ(std::stoi(out.substr(1), nullptr, 16), b);
      EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(out[1])) && !std::islower(out[1]) &&
                  std::isxdigit(static_cast<unsigned char>(out[2])) && !std::islower(out[2]));
    }
  }
}

}  // namespace
