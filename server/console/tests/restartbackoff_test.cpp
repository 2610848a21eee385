// The restart delay of a child that keeps exiting.
#include <gtest/gtest.h>

#include "server/console/restartbackoff.h"

TEST(ConsoleSupervisionBackoff, DelayDoublesForQuickExitsUpToTheCeiling) {
  RestartBackoff b({1000, 8000, 60000});
  const long long expected[] = {0, 1000, 2000, 4000, 8000, 8000};
  long long t = 0;
  for (long long delay : expected) {
    EXPECT_EQ(b.delayAfterExit(t, t + 100), delay);
    t += 100 + delay;
  }
  EXPECT_EQ(b.quickExits(), 6);
}

TEST(ConsoleSupervisionBackoff, AStableRunStartsTheCountAgain) {
  RestartBackoff b({1000, 8000, 60000});
  b.delayAfterExit(0, 10);
  EXPECT_EQ(b.delayAfterExit(10, 20), 1000);
  EXPECT_EQ(b.delayAfterExit(1000, 1000 + 60000), 0);
  EXPECT_EQ(b.quickExits(), 1);
  b.reset();
  EXPECT_EQ(b.delayAfterExit(0, 1), 0);
}
