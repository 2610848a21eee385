#include "plugins/telemetry/number_text.h"

#include <charconv>
#include <cmath>

namespace qarv::telemetry {

std::string doubleToString(double value, int n) {
  // Below 1e-4 the general notation switches to an exponent, and cutting its mantissa would show
  // a wrong value ("1.00" for 0.00001): such a value is zero at every width shown.
  if (value != 0 && std::fabs(value) < 1e-4) {
    if (n <= 0) return "0";
    return "0." + std::string(static_cast<size_t>(n - 1), '0');
  }
  // 18 significant digits as the C notation writes them, whatever the user's locale; no stream
  // (a month's report writes some 300,000 of these).
  char digits[64];
  const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value, std::chars_format::general, 18);
  std::string text(digits, ec == std::errc() ? end : digits);
  // From 1e18 the notation writes an exponent: only the mantissa is cut, the exponent stays whole
  // ("1.5e+20", never "1.5e").
  const size_t e = text.find('e');
  const std::string exponent = e == std::string::npos ? std::string() : text.substr(e);
  text.resize(text.size() - exponent.size());
  const size_t point = text.find('.');
  if (point != std::string::npos && n >= 0 && text.size() > point + static_cast<size_t>(n))
    text.resize(point + static_cast<size_t>(n));
  return text + exponent;
}

}  // namespace qarv::telemetry
