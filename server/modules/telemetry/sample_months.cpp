/*
 * Turns a sample time into the name of its monthly table and a table name back into its month.
 * Names and ranges both rest on sampleMonthOf, so writers and readers that use them agree on the
 * month.
 */
#include "server/modules/telemetry/sample_months.h"

#include <cstdio>
#include <ctime>

namespace telemetry {

SampleMonth sampleMonthOf(int64_t time) {
  time_t t = static_cast<time_t>(time);
  struct tm tmv {};
  gmtime_r(&t, &tmv);
  // tm_year counts from 1900 and tm_mon from 0: 113 and 11 give December 2013.
  return {tmv.tm_year + 1900, tmv.tm_mon + 1};
}

std::string sampleTableName(SampleMonth m) {
  char name[32];
  std::snprintf(name, sizeof name, "t_data_stat%04d%02d", m.year, m.month);
  return name;
}

std::string sampleTableFor(int64_t time) { return sampleTableName(sampleMonthOf(time)); }

std::vector<SampleMonth> sampleMonthsBetween(int64_t start, int64_t end) {
  std::vector<SampleMonth> months;
  if (start > end) return months;
  SampleMonth m = sampleMonthOf(start);
  const SampleMonth last = sampleMonthOf(end);
  // Months are compared, not times: from 31 December 2013 to 1 January 2014 gives both months,
  // with month 13 turning into January.
  while (m <= last) {
    months.push_back(m);
    if (++m.month > 12) {
      m.month = 1;
      ++m.year;
    }
  }
  return months;
}

bool parseSampleTableName(const std::string& name, SampleMonth& out) {
  static const std::string prefix = "t_data_stat";
  if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) return false;
  int year = 0, month = 0;
  for (size_t i = prefix.size(); i < name.size(); ++i) {
    char c = name[i];
    if (c < '0' || c > '9') return false;
    if (i < prefix.size() + 4)
      year = year * 10 + (c - '0');
    else
      month = month * 10 + (c - '0');
  }
  // "t_data_stat201313" fails here, and `out` is still unchanged.
  if (month < 1 || month > 12) return false;
  out = {year, month};
  return true;
}

}  // namespace telemetry
