#include "platform/toolbelt/utf8text.h"

namespace toolbelt {

size_t utf8Decode(std::string_view s, char32_t& cp) {
  if (s.empty()) return 0;
  const unsigned char c = static_cast<unsigned char>(s[0]);
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  // The lead byte gives the length and the least code point of that length (below it: overlong).
  size_t len = 0;
  char32_t value = 0, least = 0;
  if (c >= 0xC2 && c <= 0xDF) len = 2, value = c & 0x1F, least = 0x80;
  else if (c >= 0xE0 && c <= 0xEF) len = 3, value = c & 0x0F, least = 0x800;
  else if (c >= 0xF0 && c <= 0xF4) len = 4, value = c & 0x07, least = 0x10000;
  if (len == 0 || s.size() < len) return 0;
  for (size_t i = 1; i < len; ++i) {
    const unsigned char b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) != 0x80) return 0;
    value = (value << 6) | (b & 0x3F);
  }
  if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  cp = value;
  return len;
}

bool isScalarValue(char32_t cp) { return cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF); }

char32_t fromSurrogatePair(char32_t high, char32_t low) {
  if (high < 0xD800 || high > 0xDBFF || low < 0xDC00 || low > 0xDFFF) return 0;
  return 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00);
}

bool appendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
    return true;
  }
  const bool valid = isScalarValue(cp);
  if (!valid) cp = 0xFFFD;
  const int len = cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
  static constexpr unsigned char kLead[] = {0, 0, 0xC0, 0xE0, 0xF0};
  out += static_cast<char>(kLead[len] | (cp >> (6 * (len - 1))));
  for (int k = len - 2; k >= 0; --k) out += static_cast<char>(0x80 | ((cp >> (6 * k)) & 0x3F));
  return valid;
}

size_t utf8CharLength(std::string_view s) {
  char32_t cp = 0;
  return utf8Decode(s, cp);
}

size_t utf8Chars(std::string_view s) {
  size_t chars = 0;
  while (!s.empty()) {
    const size_t len = utf8CharLength(s);
    s.remove_prefix(len == 0 ? 1 : len);
    ++chars;
  }
  return chars;
}

bool isUtf8(std::string_view s) {
  while (!s.empty()) {
    const size_t len = utf8CharLength(s);
    if (len == 0) return false;
    s.remove_prefix(len);
  }
  return true;
}

namespace {

// The whole characters of `s` while `fits(chars, bytes)` holds for the text so far plus the next.
template <class Fits>
std::string cutWhile(std::string_view s, Fits fits) {
  std::string out;
  size_t chars = 0;
  while (!s.empty()) {
    const size_t len = utf8CharLength(s);
    const size_t outLen = len == 0 ? 1 : len;
    if (!fits(chars + 1, out.size() + outLen)) break;
    if (len == 0)
      out += '?';
    else
      out.append(s.substr(0, len));
    s.remove_prefix(outLen);
    ++chars;
  }
  return out;
}

}  // namespace

std::string cutChars(std::string_view s, size_t maxChars) {
  if (s.size() <= maxChars && isUtf8(s)) return std::string(s);
  return cutWhile(s, [maxChars](size_t chars, size_t) { return chars <= maxChars; });
}

std::string cutBytes(std::string_view s, size_t maxBytes) {
  if (s.size() <= maxBytes && isUtf8(s)) return std::string(s);
  return cutWhile(s, [maxBytes](size_t, size_t bytes) { return bytes <= maxBytes; });
}

}  // namespace toolbelt
