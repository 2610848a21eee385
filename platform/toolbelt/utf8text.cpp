#include "platform/toolbelt/utf8text.h"

namespace toolbelt {

size_t utf8CharLength(std::string_view s) {
  if (s.empty()) return 0;
  const auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char c = b(0);
  if (c < 0x80) return 1;
  const size_t len = c >= 0xC2 && c <= 0xDF ? 2 : (c & 0xF0) == 0xE0 ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
  if (len == 0 || s.size() < len) return 0;
  for (size_t i = 1; i < len; ++i)
    if ((b(i) & 0xC0) != 0x80) return 0;
  if (len == 3 && ((c == 0xE0 && b(1) < 0xA0) || (c == 0xED && b(1) >= 0xA0))) return 0;
  if (len == 4 && ((c == 0xF0 && b(1) < 0x90) || (c == 0xF4 && b(1) >= 0x90))) return 0;
  return len;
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
