#pragma once
#include <ctime>

namespace telemetry::test {

// Seconds since 1970-01-01 UTC of a UTC calendar time.
inline int utc(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  struct tm t {};
  t.tm_year = y - 1900;
  t.tm_mon = mo - 1;
  t.tm_mday = d;
  t.tm_hour = h;
  t.tm_min = mi;
  t.tm_sec = s;
  return static_cast<int>(timegm(&t));
}

}  // namespace telemetry::test
