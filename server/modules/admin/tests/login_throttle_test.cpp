// The throttle of wrong passwords: when a pair locks, how long, what a right password and time do,
// and that a full table makes room without losing the locks it can keep.
#include <gtest/gtest.h>

#include "server/modules/admin/login_throttle.h"

namespace admin {
namespace {

using Clock = LoginThrottle::Clock;
using std::chrono::minutes;
using std::chrono::seconds;

TEST(LoginThrottle, WrongPasswordsLockThePairForFiveMinutes) {
  enum Event { Wrong, Right, Probe };
  struct Step {
    const char* what;
    Clock::duration at;  // since the start
    Event event;
    const char* name;
    const char* address;
    bool lockedAfter;  // whether the pair is locked right after the step
  };
  const Step steps[] = {
      {"first wrong", seconds(0), Wrong, "ida", "10.0.0.1", false},
      {"second wrong", seconds(10), Wrong, "ida", "10.0.0.1", false},
      {"other address", seconds(11), Wrong, "ida", "10.0.0.2", false},
      {"other name", seconds(12), Wrong, "jon", "10.0.0.1", false},
      {"third wrong locks", seconds(20), Wrong, "ida", "10.0.0.1", true},
      {"other address stays open", seconds(21), Probe, "ida", "10.0.0.2", false},
      {"wrong while locked does not lengthen", minutes(4), Wrong, "ida", "10.0.0.1", true},
      {"still locked just before five minutes", seconds(20) + minutes(5) - seconds(1), Probe, "ida", "10.0.0.1", true},
      {"open after five minutes", seconds(20) + minutes(5), Probe, "ida", "10.0.0.1", false},
      {"the count starts again", seconds(20) + minutes(5) + seconds(1), Wrong, "ida", "10.0.0.1", false},
  };
  LoginThrottle throttle;
  const Clock::time_point start = Clock::now();
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    const Clock::time_point now = start + s.at;
    if (s.event == Wrong) throttle.failed(s.name, s.address, now);
    if (s.event == Right) throttle.succeeded(s.name, s.address);
    EXPECT_EQ(throttle.locked(s.name, s.address, now), s.lockedAfter);
  }
}

TEST(LoginThrottle, RightPasswordAndTimeWipeEarlierFailures) {
  LoginThrottle throttle;
  const Clock::time_point t = Clock::now();
  throttle.failed("kim", "10.0.0.1", t);
  throttle.failed("kim", "10.0.0.1", t);
  throttle.succeeded("kim", "10.0.0.1");
  throttle.failed("kim", "10.0.0.1", t);
  EXPECT_FALSE(throttle.locked("kim", "10.0.0.1", t)) << "a right password starts the count again";

  throttle.failed("lea", "10.0.0.1", t);
  throttle.failed("lea", "10.0.0.1", t + seconds(1));
  throttle.failed("lea", "10.0.0.1", t + minutes(6) + seconds(1));
  EXPECT_FALSE(throttle.locked("lea", "10.0.0.1", t + minutes(6) + seconds(1))) << "old failures have lapsed";
}

TEST(LoginThrottle, AFullTableDropsLapsedPairsFirstThenTheIdlest) {
  LoginThrottle throttle(3);
  const Clock::time_point t = Clock::now();
  for (int i = 0; i < 3; ++i) throttle.failed("max", "10.0.0.9", t);  // locked
  throttle.failed("ned", "10.0.0.1", t - minutes(10));                 // lapsed
  throttle.failed("ola", "10.0.0.1", t - seconds(30));
  EXPECT_EQ(throttle.size(), 3u);
  throttle.failed("pia", "10.0.0.1", t);
  EXPECT_EQ(throttle.size(), 3u);
  EXPECT_TRUE(throttle.locked("max", "10.0.0.9", t)) << "the lapsed pair went, the lock stayed";
  throttle.failed("quin", "10.0.0.1", t + seconds(1));
  EXPECT_EQ(throttle.size(), 3u);
  for (int i = 0; i < 2; ++i) throttle.failed("pia", "10.0.0.1", t + seconds(2));
  EXPECT_TRUE(throttle.locked("pia", "10.0.0.1", t + seconds(2)));
}

}  // namespace
}  // namespace admin
