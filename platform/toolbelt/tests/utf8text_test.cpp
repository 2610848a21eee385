#include <gtest/gtest.h>

#include "platform/toolbelt/utf8text.h"

namespace {

using toolbelt::cutBytes;
using toolbelt::cutChars;
using toolbelt::utf8Chars;

const std::string kE = "\xC3\xA9";          // é, 2 bytes
const std::string kHan = "\xE4\xB8\xAD";    // 中, 3 bytes
const std::string kEmoji = "\xF0\x9F\x98\x80";  // 4 bytes

std::string times(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(Utf8Text, CountsAndCutsWholeCharacters) {
  struct Case {
    std::string text;
    size_t chars;      // utf8Chars
    size_t limit;
    std::string byChars;  // cutChars(text, limit)
    std::string byBytes;  // cutBytes(text, limit)
  } cases[] = {
      {"", 0, 4, "", ""},
      {"abcdef", 6, 4, "abcd", "abcd"},
      {"abc", 3, 3, "abc", "abc"},
      // 40 "é" and one more: 81 bytes, 41 characters; a 64 bound counts characters.
      {times(kE, 40) + "x", 41, 64, times(kE, 40) + "x", times(kE, 32)},
      {"a" + kE, 2, 2, "a" + kE, "a"},
      {kHan + kHan, 2, 4, kHan + kHan, kHan},
      {kHan + kHan, 2, 1, kHan, ""},
      {kEmoji + "z", 2, 3, kEmoji + "z", ""},
      // A byte that starts no character counts as one and is kept as '?'.
      {"a\xFF" "b", 3, 2, "a?", "a?"},
      {"\xC3", 1, 5, "?", "?"},
      {"\xED\xA0\x80", 3, 5, "???", "???"},  // a surrogate is no character
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(utf8Chars(c.text), c.chars);
    EXPECT_EQ(cutChars(c.text, c.limit), c.byChars);
    EXPECT_EQ(cutBytes(c.text, c.limit), c.byBytes);
  }
}

TEST(Utf8Text, ValidityOfWholeTexts) {
  struct Case {
    const char* name;
    std::string text;
    bool valid;
    size_t first;  // utf8CharLength of the text
  } cases[] = {
      {"plain", "plain", true, 1},
      {"2, 3 and 4 bytes", kE + kHan + kEmoji, true, 2},
      {"highest 4-byte", "\xF4\x8F\xBF\xBF", true, 4},
      {"lowest 4-byte", "\xF0\x90\x80\x80", true, 4},
      {"lowest 3-byte", "\xE0\xA0\x80", true, 3},
      {"overlong 2-byte '/'", "\xC0\xAF", false, 0},
      {"overlong 3-byte", "\xE0\x9F\xBF", false, 0},
      {"overlong 4-byte, lowest", "\xF0\x80\x80\x80", false, 0},
      {"overlong 4-byte, highest", "\xF0\x8F\xBF\xBF", false, 0},
      {"surrogate", "\xED\xA0\x80", false, 0},
      {"past U+10FFFF", "\xF4\x90\x80\x80", false, 0},
      {"F5 lead", "\xF5\x80\x80\x80", false, 0},
      {"cut short", kE.substr(0, 1), false, 0},
      {"continuation missing", "\xE4\xB8" "a", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(toolbelt::isUtf8(c.text), c.valid);
    EXPECT_EQ(toolbelt::utf8CharLength(c.text), c.first);
  }
}

// The one encoder never writes invalid UTF-8: what UTF-8 cannot carry becomes U+FFFD.
TEST(Utf8Text, EncodesOnlyCharactersUtf8Carries) {
  const struct {
    char32_t cp;
    const char* written;
    bool valid;
  } cases[] = {
      {0x41, "A", true},
      {0xD7FF, "\xED\x9F\xBF", true},
      {0xD800, "\xEF\xBF\xBD", false},
      {0xDFFF, "\xEF\xBF\xBD", false},
      {0xE000, "\xEE\x80\x80", true},
      {0x10FFFF, "\xF4\x8F\xBF\xBF", true},
      {0x110000, "\xEF\xBF\xBD", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<unsigned>(c.cp));
    std::string out;
    EXPECT_EQ(toolbelt::appendUtf8(out, c.cp), c.valid);
    EXPECT_EQ(out, c.written);
    EXPECT_TRUE(toolbelt::isUtf8(out));
    EXPECT_EQ(toolbelt::isScalarValue(c.cp), c.valid);
  }
}

TEST(Utf8Text, DecodesTheFirstCharactersCodePoint) {
  struct Case {
    std::string text;
    size_t length;
    char32_t cp;  // 0xFFFFFFFF: left as it was
  } cases[] = {
      {"A", 1, U'A'},
      {kE, 2, 0xE9},
      {kHan, 3, 0x4E2D},
      {kEmoji, 4, 0x1F600},
      {"\xF4\x8F\xBF\xBF", 4, 0x10FFFF},
      {"\xF0\x8F\xBF\xBF", 0, 0xFFFFFFFF},  // overlong 4-byte form of U+FFFF
      {"\xE0\x80\xAF", 0, 0xFFFFFFFF},       // overlong '/'
      {"", 0, 0xFFFFFFFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    char32_t cp = 0xFFFFFFFF;
    EXPECT_EQ(toolbelt::utf8Decode(c.text, cp), c.length);
    EXPECT_EQ(cp, c.cp);
    // Written back, a decoded character is the text it came from.
    std::string written;
    if (c.length != 0) toolbelt::appendUtf8(written, cp);
    if (c.length != 0) EXPECT_EQ(written, c.text);
  }
}

}  // namespace
