/*
 * Checks that thinning keeps the first sample and then the next one at least a period after the
 * last kept, comparing the kept times in order.
 */
#include <gtest/gtest.h>

#include "server/modules/telemetry/data_stat_result.h"

namespace {

std::vector<TDataStatResult> samplesAt(std::initializer_list<int> times) {
  std::vector<TDataStatResult> v;
  int id = 0;
  for (int t : times) {
    TDataStatResult r;
    r.ID = ++id;
    r.TIME = t;
    v.push_back(r);
  }
  return v;
}

std::vector<int> timesOf(const std::vector<TDataStatResult>& v) {
  std::vector<int> t;
  for (const auto& r : v) t.push_back(r.TIME);
  return t;
}

TEST(ThinSamplesTest, KeepsFirstAndThenOnePerPeriodFromTheLastKept) {
  // In the uneven case 200 and 290 are under 300 from 0, so 310 is kept; 590 is only 280 after
  // that, and 610, exactly 300 after, is kept.
  struct Case {
    const char* what;
    std::vector<TDataStatResult> in;
    int period;
    std::vector<int> kept;
  } cases[] = {
      {"every 60 s, period 300: every fifth",
       samplesAt({0, 60, 120, 180, 240, 300, 360, 420, 480, 540, 600, 660}),
       300,
       {0, 300, 600}},
      {"period 0 keeps all", samplesAt({10, 10, 20}), 0, {10, 10, 20}},
      {"uneven gaps measured from the last kept", samplesAt({0, 200, 290, 310, 590, 610}), 300, {0, 310, 610}},
      {"empty", {}, 300, {}},
      {"one", samplesAt({42}), 300, {42}},
  };
  for (const Case& c : cases) EXPECT_EQ(timesOf(telemetry::thinSamples(c.in, c.period)), c.kept) << c.what;
}

}  // namespace
