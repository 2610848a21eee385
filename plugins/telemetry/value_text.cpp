/*
 * Reads numbers from texts in a lenient way, which takes the leading digits and ignores what
 * follows, and in a strict way, which needs the whole text to be a number; it also escapes texts
 * for the log. The two bool parsers write their output only on success, so a caller's default
 * survives a failure.
 */
#include "plugins/telemetry/value_text.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <climits>
#include <cstdlib>

namespace qarv::telemetry {

namespace telemetry {

bool leadingInteger(const std::string& text, long long& value) {
  const char* s = text.c_str();
  char* end = nullptr;
  // strtoll reports overflow only through errno, so an older ERANGE left there would reject a good
  // number.
  errno = 0;
  const long long v = std::strtoll(s, &end, 10);
  if (end == s || errno == ERANGE) return false;
  value = v;
  return true;
}

int leadingInt(const std::string& text) {
  long long v = 0;
  if (!leadingInteger(text, v)) return 0;
  return v > INT_MAX ? INT_MAX : (v < INT_MIN ? INT_MIN : static_cast<int>(v));
}

bool decimalValue(const std::string& text, double& value) {
  const size_t b = text.find_first_not_of(" \t");
  if (b == std::string::npos) return false;
  const size_t e = text.find_last_not_of(" \t") + 1;
  const char* first = text.data() + b;
  // from_chars accepts no plus sign, so it is skipped here; without the second check "+-5" would
  // be read as -5.
  if (*first == '+' && ++first < text.data() + e && *first == '-') return false;
  double v = 0;
  const auto [ptr, ec] = std::from_chars(first, text.data() + e, v);
  if (ec != std::errc() || ptr != text.data() + e || !std::isfinite(v)) return false;
  value = v;
  return true;
}

std::string logSafeText(std::string_view text, size_t maxBytes) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  const size_t shown = text.size() < maxBytes ? text.size() : maxBytes;
  for (size_t i = 0; i < shown; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7f && c != '\\') {
      out += static_cast<char>(c);
    } else {
      out += "\\x";
      // High half first: a line feed, byte 10, becomes \x0A.
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  if (shown < text.size()) out += "...";
  return out;
}

}  // namespace telemetry

}  // namespace qarv::telemetry
