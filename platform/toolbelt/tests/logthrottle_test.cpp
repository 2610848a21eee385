#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/toolbelt/logthrottle.h"

namespace {

using toolbelt::LogThrottle;

TEST(LogThrottle, OneEntryAKeyAnIntervalCarryingWhatWasHeldBack) {
  LogThrottle t(std::chrono::seconds(60));
  struct Step {
    const char* key;
    int64_t atMs;
    bool passes;
    long count;  // when it passes
  };
  const Step steps[] = {
      {"a|no-session", 1000, true, 1},    // the first of a key at once
      {"a|no-session", 1001, false, 0},
      {"a|no-session", 30000, false, 0},
      {"a|no-right", 30000, true, 1},     // another reason of the same address is its own key
      {"b|no-session", 30001, true, 1},   // and so is another address
      {"a|no-session", 60999, false, 0},  // the interval runs from the last entry
      {"a|no-session", 61000, true, 4},   // itself and the three held back
      {"a|no-session", 200000, true, 1},  // nothing held back since
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(std::string(s.key) + " at " + std::to_string(s.atMs));
    long count = -1;
    EXPECT_EQ(t.passAt(s.key, s.atMs, &count), s.passes);
    if (s.passes) EXPECT_EQ(count, s.count);
  }
}

TEST(LogThrottle, AFloodOfDistinctKeysStaysWithinTheTable) {
  LogThrottle t(std::chrono::seconds(60), 8);
  int passed = 0;
  for (int i = 0; i < 10000; ++i) passed += t.passAt("peer-" + std::to_string(i), 1000 + i / 100, nullptr) ? 1 : 0;
  // Eight keys of their own, then the overflow key once: nine entries for ten thousand events.
  EXPECT_EQ(passed, 9);
  long count = 0;
  // Past the interval the table frees up: the overflow entry reports every event it held back.
  EXPECT_TRUE(t.passAt(std::string(LogThrottle::kOverflowKey), 70000, &count));
  EXPECT_EQ(count, 10000 - 8);
  EXPECT_TRUE(t.passAt("peer-new", 70000, &count));
  EXPECT_EQ(count, 1);
}

}  // namespace
