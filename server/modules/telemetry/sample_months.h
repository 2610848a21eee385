#pragma once
// Samples are kept in one table per calendar month, "t_data_statYYYYMM". The month of a sample is
// the UTC month of its own TIME, on the writing side and on every reading side alike, so a sample
// is always found where it was stored, whatever the clock said when it arrived.

#include <cstdint>
#include <string>
#include <vector>

namespace telemetry {

struct SampleMonth {
  int year = 1970;  // four digits
  int month = 1;    // 1..12
  bool operator==(const SampleMonth&) const = default;
  auto operator<=>(const SampleMonth&) const = default;
};

// The UTC calendar month that holds the time (seconds since 1970-01-01 UTC).
SampleMonth sampleMonthOf(int64_t time);
// "t_data_stat%04d%02d": built from the two numbers only.
std::string sampleTableName(SampleMonth m);
// The table of the month of the time.
std::string sampleTableFor(int64_t time);
// Every month from the month of start to the month of end, both included, ascending across year
// boundaries; none when start lies after end.
std::vector<SampleMonth> sampleMonthsBetween(int64_t start, int64_t end);
// The month a table name stands for; false for any other name.
bool parseSampleTableName(const std::string& name, SampleMonth& out);

}  // namespace telemetry
