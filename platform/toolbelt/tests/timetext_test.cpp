#include "platform/toolbelt/timetext.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Runs each test in a known zone (POSIX rules, no zone database needed).
class TimeText : public ::testing::Test {
 protected:
  void useZone(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
  }
  void TearDown() override {
    unsetenv("TZ");
    tzset();
  }
  static std::string text(int64_t seconds) {
    char out[20];
    gmt_datetime_to_string(seconds, out);
    return out;
  }
};

struct Case {
  const char* zone;
  int64_t seconds;
  const char* text;
};

TEST_F(TimeText, BothWaysInLocalTime) {
  const Case cases[] = {
      {"UTC0", 0, "1970-01-01 00:00:00"},
      {"CST-8", 0, "1970-01-01 08:00:00"},
      {"CST-8", 1357344189, "2013-01-05 08:03:09"},
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1372672800, "2013-07-01 12:00:00"},  // summer time
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1357344189, "2013-01-05 01:03:09"},  // winter time
      {"UTC0", 2147483647, "2038-01-19 03:14:07"},
      {"UTC0", 2147483648LL, "2038-01-19 03:14:08"},
      {"CST-8", 4102444800LL, "2100-01-01 08:00:00"},
      {"UTC0", 253402300799LL, "9999-12-31 23:59:59"},
      {"UTC0", -1, "1969-12-31 23:59:59"},
  };
  for (const Case& c : cases) {
    useZone(c.zone);
    EXPECT_EQ(text(c.seconds), c.text) << c.zone;
    int64_t back = 12345;
    EXPECT_EQ(gmt_parse_datetime(c.text, &back), 1) << c.text;
    EXPECT_EQ(back, c.seconds) << c.zone << " " << c.text;
    EXPECT_EQ(gmt_string_to_datetime(c.text), c.seconds);
  }
}

// The monitor schedule writes its local clock without leading zeros and reads it back as now.
TEST_F(TimeText, ReadsNumbersWithoutLeadingZeros) {
  useZone("CST-8");
  EXPECT_EQ(gmt_string_to_datetime("2013-1-5 8:3:9"), 1357344189);
  EXPECT_EQ(gmt_string_to_datetime("  2013-01-05   08:03:09 \t"), 1357344189);
}

TEST_F(TimeText, BadTextGivesTheFailureValue) {
  useZone("UTC0");
  const char* bad[] = {"",
                       "abc",
                       "2013-01-05",
                       "2013-01-05 08:03",
                       "2013-01-05T08:03:09",
                       "2013/01/05 08:03:09",
                       "2013-01-05 08:03:09x",
                       "2013-13-01 00:00:00",
                       "2013-00-10 00:00:00",
                       "2013-02-29 00:00:00",
                       "2013-04-31 00:00:00",
                       "2013-01-00 00:00:00",
                       "2013-01-01 24:00:00",
                       "2013-01-01 00:60:00",
                       "2013-01-01 00:00:60",
                       "0000-01-01 00:00:00",
                       "20130-01-01 00:00:00",
                       "2013-001-01 00:00:00",
                       "-2013-01-01 00:00:00",
                       "2013-01-01 -1:00:00"};
  for (const char* t : bad) {
    int64_t untouched = 777;
    EXPECT_EQ(gmt_parse_datetime(t, &untouched), 0) << t;
    EXPECT_EQ(untouched, 777) << t;
    EXPECT_EQ(gmt_string_to_datetime(t), GMT_DATETIME_INVALID) << t;
  }
  EXPECT_EQ(gmt_string_to_datetime(nullptr), GMT_DATETIME_INVALID);
  EXPECT_EQ(gmt_string_to_datetime("2012-02-29 00:00:00"), 1330473600);  // a leap day is fine
}

TEST_F(TimeText, UnwritableTimesGiveEmptyText) {
  useZone("UTC0");
  char out[20];
  memset(out, 'x', sizeof out);
  EXPECT_EQ(gmt_datetime_to_string(INT64_MAX, out), 0);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(gmt_datetime_to_string(253402300800LL, out), 0);  // year 10000
  EXPECT_STREQ(out, "");
  char small[19];
  EXPECT_EQ(gmt_datetime_format(0, small, sizeof small), 0);
  EXPECT_STREQ(small, "");
  char exact[20];
  EXPECT_EQ(gmt_datetime_format(0, exact, sizeof exact), 19);
}

TEST_F(TimeText, LocalCalendarFields) {
  useZone("CST-8");
  struct tm t;
  ASSERT_EQ(localtime_s(int64_t{1383264000} - 1, &t), 0);  // 2013-11-01 07:59:59 local
  EXPECT_EQ(t.tm_year + 1900, 2013);
  EXPECT_EQ(t.tm_mon + 1, 11);
  EXPECT_EQ(t.tm_mday, 1);
  EXPECT_EQ(t.tm_hour, 7);
  ASSERT_EQ(localtime_s(4102444800LL, &t), 0);
  EXPECT_EQ(t.tm_year + 1900, 2100);
  EXPECT_NE(localtime_s(INT64_MAX, &t), 0);
  EXPECT_EQ(t.tm_year, 0);
  EXPECT_EQ(toolbelt_localtime(0, nullptr), 0);
}

}  // namespace
