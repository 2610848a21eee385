#include "platform/toolbelt/timetext.h"

#include <cstdio>
#include <cstring>

namespace {

bool leapYear(long y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int daysInMonth(long y, int m) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leapYear(y) ? 29 : kDays[m - 1];
}

// Reads 1 to maxDigits decimal digits.
bool number(const char*& p, int maxDigits, long& value) {
  int n = 0;
  value = 0;
  while (*p >= '0' && *p <= '9') {
    if (++n > maxDigits) return false;
    value = value * 10 + (*p++ - '0');
  }
  return n > 0;
}

bool expect(const char*& p, char c) {
  if (*p != c) return false;
  ++p;
  return true;
}

void skipBlanks(const char*& p) {
  while (*p == ' ' || *p == '\t') ++p;
}

}  // namespace

extern "C" {

int toolbelt_localtime(int64_t seconds, struct tm* out) {
  if (!out) return 0;
  time_t t = static_cast<time_t>(seconds);
  if (static_cast<int64_t>(t) != seconds || !localtime_r(&t, out)) {
    memset(out, 0, sizeof *out);
    return 0;
  }
  return 1;
}

int gmt_datetime_format(int64_t seconds, char* out, size_t size) {
  if (!out || size == 0) return 0;
  out[0] = '\0';
  struct tm tmv;
  if (size < 20 || !toolbelt_localtime(seconds, &tmv)) return 0;
  long year = static_cast<long>(tmv.tm_year) + 1900;
  if (year < 0 || year > 9999) return 0;
  snprintf(out, size, "%04ld-%02d-%02d %02d:%02d:%02d", year, tmv.tm_mon + 1, tmv.tm_mday, tmv.tm_hour,
           tmv.tm_min, tmv.tm_sec);
  return 19;
}

int gmt_datetime_to_string(int64_t seconds, char* out) { return gmt_datetime_format(seconds, out, 20); }

int gmt_parse_datetime(const char* text, int64_t* seconds) {
  if (!text || !seconds) return 0;
  const char* p = text;
  long year, month, day, hour, minute, second;
  skipBlanks(p);
  if (!number(p, 4, year) || !expect(p, '-') || !number(p, 2, month) || !expect(p, '-') ||
      !number(p, 2, day)) {
    return 0;
  }
  if (*p != ' ' && *p != '\t') return 0;
  skipBlanks(p);
  if (!number(p, 2, hour) || !expect(p, ':') || !number(p, 2, minute) || !expect(p, ':') ||
      !number(p, 2, second)) {
    return 0;
  }
  skipBlanks(p);
  if (*p != '\0') return 0;
  if (year < 1 || month < 1 || month > 12 || day < 1 || day > daysInMonth(year, static_cast<int>(month)) ||
      hour > 23 || minute > 59 || second > 59) {
    return 0;
  }
  struct tm tmv = {};
  tmv.tm_year = static_cast<int>(year - 1900);
  tmv.tm_mon = static_cast<int>(month - 1);
  tmv.tm_mday = static_cast<int>(day);
  tmv.tm_hour = static_cast<int>(hour);
  tmv.tm_min = static_cast<int>(minute);
  tmv.tm_sec = static_cast<int>(second);
  tmv.tm_isdst = -1;
  // mktime answers -1 both for failure and for 1969-12-31 23:59:59 UTC; the weekday tells them apart.
  tmv.tm_wday = -1;
  time_t t = mktime(&tmv);
  if (t == static_cast<time_t>(-1) && tmv.tm_wday == -1) return 0;
  *seconds = static_cast<int64_t>(t);
  return 1;
}

int64_t gmt_string_to_datetime(const char* text) {
  int64_t seconds = GMT_DATETIME_INVALID;
  return gmt_parse_datetime(text, &seconds) ? seconds : GMT_DATETIME_INVALID;
}

}  // extern "C"
