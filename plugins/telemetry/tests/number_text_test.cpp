// The short number text of the charts and the report, the traffic chart's rate text, the sample
// value reader and the log text of a sample.
#include <gtest/gtest.h>

#include "plugins/telemetry/Flowchartfrm.h"
#include "plugins/telemetry/number_text.h"
#include "plugins/telemetry/value_text.h"

using namespace qarv::telemetry;

namespace {

TEST(NumberText, CutsAfterTheGivenWidthAndNeverRounds) {
  struct Case {
    double value;
    int n;
    const char* text;
  } cases[] = {
      {12.3, 3, "12.30"},  // 12.300000000000000711 cut
      {99.99, 3, "99.98"}, // the stored binary value lies below 99.99
      {12.5, 0, "12"},     {12.34, 3, "12.33"}, {100, 3, "100"},   {2.5, 3, "2.5"},
      {-1.5, 3, "-1.5"},   {0.29, 3, "0.28"},   {12.5, 1, "12."},  {0, 3, "0"},
      // Below 1e-4 the general notation writes an exponent; its mantissa must not pass for the value.
      {0.00001, 3, "0.00"}, {-0.00002, 3, "0.00"}, {0.00001, 0, "0"}, {0.0001, 3, "0.00"},
      // From 1e18 the exponent is part of the value: the mantissa is cut, the exponent never.
      {1.5e20, 3, "1.5e+20"}, {1.23456e18, 3, "1.23e+18"}, {-2.75e30, 2, "-2.7e+30"}, {1e18, 3, "1e+18"},
      {9.99e17, 3, "999000000000000000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(doubleToString(c.value, c.n), c.text);
  }
}

TEST(RateText, PicksTheLargestUnitReached) {
  struct Case {
    double bps;
    const char* text;
  } cases[] = {
      {500, "500bps"},          {1023.99, "1023.99bps"}, {1024, "1Kbps"},      {2000, "1.95Kbps"},
      {1048576, "1Mbps"},       {1048575, "1023.99Kbps"}, {2147483648.0, "2Gbps"}, {0, "0bps"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bps);
    EXPECT_EQ(telemetry::rateText(c.bps), c.text);
  }
}

TEST(DecimalValue, FiniteNumbersInTheCNotationOnly) {
  struct Case {
    const char* text;
    bool number;
    double value;
  } cases[] = {
      {"1234", true, 1234},    {" 12.5 ", true, 12.5},  {"+3", true, 3},       {"-0.25", true, -0.25},
      {"1e3", true, 1000},     {"inf", false, 0},       {"-inf", false, 0},    {"nan", false, 0},
      {"infinity", false, 0},  {"0x10", false, 0},      {"1,5", false, 0},     {"", false, 0},
      {"  ", false, 0},        {"12abc", false, 0},     {"+-3", false, 0},     {"1e400", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    double v = -99;
    EXPECT_EQ(telemetry::decimalValue(c.text, v), c.number);
    EXPECT_EQ(v, c.number ? c.value : -99);
  }
}

TEST(LogSafeText, ControlBytesAndBytesBeyondAsciiAreWrittenAsHex) {
  EXPECT_EQ(telemetry::logSafeText("12.5"), "12.5");
  EXPECT_EQ(telemetry::logSafeText("a\nb\x1b[2J"), "a\\x0Ab\\x1B[2J");
  EXPECT_EQ(telemetry::logSafeText("back\\slash"), "back\\x5Cslash");
  EXPECT_EQ(telemetry::logSafeText("\xe4\xb8\xad"), "\\xE4\\xB8\\xAD");
  EXPECT_EQ(telemetry::logSafeText(std::string(100, 'x'), 8), "xxxxxxxx...");
}

}  // namespace
