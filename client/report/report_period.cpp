#include "client/report/report_period.h"

#include <cstdlib>

int getDayOfWeek(const std::string& dateText) {
  auto field = [&](size_t pos, size_t len) {
    return pos < dateText.size() ? std::atol(dateText.substr(pos, len).c_str()) : 0L;
  };
  long year = field(0, 4), month = field(5, 2), day = field(8, 2);
  if (month < 3) {
    year -= 1;
    month += 12;
  }
  const long c = year / 100, y = year - 100 * c;
  const long w = c / 4 - 2 * c + y + y / 4 + (26 * (month + 1)) / 10 + day - 1;
  return static_cast<int>(((w % 7) + 7) % 7);
}

int DateTimeToTime(const QDateTime& value) {
  const QDate d = value.date();
  const QTime t = value.time();
  std::tm tm{};
  tm.tm_year = d.year() - 1900;
  tm.tm_mon = d.month() - 1;
  tm.tm_mday = d.day();
  tm.tm_hour = t.hour();
  tm.tm_min = t.minute();
  tm.tm_sec = t.second();
  tm.tm_isdst = -1;
  return static_cast<int>(std::mktime(&tm));
}

void currentReportPeriod(int reportType, std::time_t now, int& startTime, int& endTime) {
  std::tm tm{};
  localtime_r(&now, &tm);
  endTime = static_cast<int>(now);
  if (reportType == kReportWeek) {
    const int daysSinceMonday = (tm.tm_wday + 6) % 7;
    tm.tm_mday -= daysSinceMonday;
  } else if (reportType == kReportMonth) {
    tm.tm_mday = 1;
  }
  tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
  tm.tm_isdst = -1;
  startTime = static_cast<int>(std::mktime(&tm));
}

int leastSampleTime(long long span, int& number, int& unitTextId) {
  struct Row {
    long long upTo;
    int least, number, unit;
  };
  static const Row kRows[] = {{604800, 300, 5, 56033},      {2592000, 3600, 1, 56034},
                              {7776000, 7200, 2, 56034},    {15552000, 10800, 3, 56034},
                              {31622400, 14400, 4, 56034}};
  if (span <= 86400) return 0;
  for (const Row& r : kRows)
    if (span <= r.upTo) {
      number = r.number;
      unitTextId = r.unit;
      return r.least;
    }
  return 0;
}

int codePageBytes(const QString& text) {
  int bytes = 0;
  for (char32_t c : text.toUcs4()) bytes += c < 0x80 ? 1 : 2;
  return bytes;
}
