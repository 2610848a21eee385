#include "plugins/telemetry/value_text.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace qarv::telemetry {

namespace telemetry {

bool leadingInteger(const std::string& text, long long& value) {
  const char* s = text.c_str();
  char* end = nullptr;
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
  const char* s = text.c_str();
  char* end = nullptr;
  const double v = std::strtod(s, &end);
  if (end == s) return false;
  while (*end == ' ') ++end;
  if (*end) return false;
  value = v;
  return true;
}

}  // namespace telemetry

}  // namespace qarv::telemetry
