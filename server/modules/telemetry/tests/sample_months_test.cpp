/*
 * Checks how sample times map to month tables. A single time gives the table of its UTC month, a
 * start and an end give one table for each month touched with both ends counted, and a table name
 * parses back to its month. Expected names are written out in full, so the table prefix, the
 * zero-padded month and the month arithmetic are checked together.
 */
#include "server/modules/telemetry/sample_months.h"

#include <gtest/gtest.h>

#include <ctime>

#include "server/modules/telemetry/tests/utc_time.h"

using telemetry::SampleMonth;
using telemetry::test::utc;

namespace {

std::vector<std::string> tables(int64_t start, int64_t end) {
  std::vector<std::string> names;
  for (const SampleMonth& m : telemetry::sampleMonthsBetween(start, end))
    names.push_back(telemetry::sampleTableName(m));
  return names;
}

// The first two cases are one second apart and land in different tables; 2147483647 is the largest
// signed 32-bit time, in January 2038.
TEST(SampleMonthTest, MonthOfTimeIsTheUtcMonthAtBothEdges) {
  struct Case {
    int64_t time;
    const char* table;
  } cases[] = {
      {utc(2013, 12, 31, 23, 59, 59), "t_data_stat201312"},
      {utc(2014, 1, 1, 0, 0, 0), "t_data_stat201401"},
      {utc(2012, 2, 29, 12), "t_data_stat201202"},
      {0, "t_data_stat197001"},
      {2147483647, "t_data_stat203801"},
  };
  for (const Case& c : cases) EXPECT_EQ(telemetry::sampleTableFor(c.time), c.table) << c.time;
}

TEST(SampleMonthTest, WalkVisitsEveryMonthInOrderAcrossYears) {
  EXPECT_EQ(
      tables(utc(2013, 11, 15), utc(2014, 2, 3)),
      (std::vector<std::string>{"t_data_stat201311", "t_data_stat201312", "t_data_stat201401", "t_data_stat201402"}));

  auto walk = tables(utc(2012, 3, 1), utc(2014, 1, 31, 23, 59, 59));
  // March to December 2012 is 10 months, 2013 adds 12 and January 2014 one more: 23. Index 9 is
  // therefore the last month of 2012.
  ASSERT_EQ(walk.size(), 23u);
  EXPECT_EQ(walk.front(), "t_data_stat201203");
  EXPECT_EQ(walk[9], "t_data_stat201212");
  EXPECT_EQ(walk[10], "t_data_stat201301");
  EXPECT_EQ(walk.back(), "t_data_stat201401");
}

TEST(SampleMonthTest, WalkEdges) {
  struct Case {
    const char* what;
    int64_t start, end;
    size_t months;
  } cases[] = {
      {"start after end", utc(2014, 2, 1), utc(2014, 1, 31), 0},
      {"one instant", utc(2014, 2, 1), utc(2014, 2, 1), 1},
      {"last second of a month to the first of the next", utc(2014, 1, 31, 23, 59, 59), utc(2014, 2, 1), 2},
      {"whole year", utc(2013, 1, 1), utc(2013, 12, 31), 12},
  };
  // Calendar months count, not elapsed time: one second across a month end gives 2.
  for (const Case& c : cases) EXPECT_EQ(telemetry::sampleMonthsBetween(c.start, c.end).size(), c.months) << c.what;
}

TEST(SampleMonthTest, TableNamesParseBackAndOthersAreRefused) {
  SampleMonth m;
  ASSERT_TRUE(telemetry::parseSampleTableName("t_data_stat201312", m));
  EXPECT_EQ(m, (SampleMonth{2013, 12}));
  // Sharing the prefix is not enough: month 13, month 00, five or seven digits and a letter among
  // the digits must fail too.
  for (const char* other : {"t_data_stat_devices", "t_data_statitemobject", "t_data_stat201313", "t_data_stat201300",
                            "t_data_stat20131", "t_data_stat2013123", "t_data_stat2013x2", "x_data_stat201312"})
    EXPECT_FALSE(telemetry::parseSampleTableName(other, m)) << other;
}

}  // namespace
