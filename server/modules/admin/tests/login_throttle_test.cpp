// The throttle of wrong passwords: when a pair locks, how long, what a right password and time do,
// that a full table makes room without losing the locks it can keep, and how a name tried from many
// addresses is slowed.
#include <gtest/gtest.h>

#include <string>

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


// One address of many: 10.a.b.c for n.
std::string address(int n) {
  return "10." + std::to_string(n >> 16 & 255) + "." + std::to_string(n >> 8 & 255) + "." + std::to_string(n & 255);
}

TEST(LoginThrottle, AFloodFromManyAddressesKeepsALockedPair) {
  struct Case {
    const char* what;
    bool oneName;  // every wrong login names "jon"; else a name of its own each
  };
  for (const Case& c : {Case{"one name", true}, Case{"a name each", false}}) {
    SCOPED_TRACE(c.what);
    LoginThrottle throttle;
    const Clock::time_point t = Clock::now();
    for (int i = 0; i < 3; ++i) throttle.failed("ida", "192.0.2.7", t);
    ASSERT_TRUE(throttle.locked("ida", "192.0.2.7", t));
    for (int i = 0; i < 4100; ++i)
      throttle.failed(c.oneName ? std::string("jon") : "user" + std::to_string(i), address(i),
                      t + std::chrono::milliseconds(i * 6000 / 4100));
    const Clock::time_point after = t + seconds(6);
    EXPECT_TRUE(throttle.locked("ida", "192.0.2.7", after)) << "the locked pair was evicted";
    EXPECT_FALSE(throttle.locked("ida", "192.0.2.8", after)) << "ida from elsewhere is not slowed";
    EXPECT_LE(throttle.size(), 4096u);
    EXPECT_LE(throttle.names(), 4096u);
    EXPECT_EQ(throttle.locked("jon", "192.0.2.9", after), c.oneName) << "a name tried from everywhere is slowed";
  }
}

TEST(LoginThrottle, ATableOfLockedPairsDropsTheLockThatEndsFirst) {
  LoginThrottle throttle(3);
  const Clock::time_point t = Clock::now();
  const char* names[] = {"ada", "bo", "cy"};
  for (int n = 0; n < 3; ++n)
    for (int i = 0; i < 3; ++i) throttle.failed(names[n], "10.0.0.1", t + seconds(n));
  throttle.failed("dee", "10.0.0.1", t + seconds(3));
  EXPECT_EQ(throttle.size(), 3u);
  EXPECT_FALSE(throttle.locked("ada", "10.0.0.1", t + seconds(3))) << "the earliest lock made room";
  EXPECT_TRUE(throttle.locked("bo", "10.0.0.1", t + seconds(3)));
  EXPECT_TRUE(throttle.locked("cy", "10.0.0.1", t + seconds(3)));
}

TEST(LoginThrottle, ANameFailingFromManyAddressesIsSlowed) {
  LoginThrottle throttle;
  const Clock::time_point t = Clock::now();
  int next = 0;  // every wrong password from an address of its own
  auto wrong = [&](Clock::duration at) { throttle.failed("kim", address(next++), t + at); };
  for (int i = 0; i < 9; ++i) wrong(seconds(i));
  EXPECT_FALSE(throttle.locked("kim", "192.0.2.1", t + seconds(9))) << "nine failures slow nothing";

  struct Step {
    const char* what;
    Clock::duration failAt;  // the next wrong password
    Clock::duration spell;   // the name is refused everywhere for this long after it
  };
  const Step steps[] = {
      {"tenth", seconds(10), seconds(1)},
      {"eleventh", seconds(12), seconds(2)},
      {"twelfth", seconds(15), seconds(4)},
      {"thirteenth", seconds(20), seconds(8)},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    wrong(s.failAt);
    EXPECT_TRUE(throttle.locked("kim", "192.0.2.1", t + s.failAt + s.spell - std::chrono::milliseconds(100)));
    EXPECT_FALSE(throttle.locked("kim", "192.0.2.1", t + s.failAt + s.spell));
    EXPECT_FALSE(throttle.locked("lou", "192.0.2.1", t + s.failAt)) << "other names are not slowed";
  }
  for (int i = 0; i < 10; ++i) wrong(seconds(30 + i));
  EXPECT_TRUE(throttle.locked("kim", "192.0.2.1", t + seconds(39) + minutes(5) - seconds(1)))
      << "the spell stops growing at the lock time";
  EXPECT_FALSE(throttle.locked("kim", "192.0.2.1", t + seconds(39) + minutes(5)));
  wrong(seconds(39) + minutes(5) + seconds(1));
  EXPECT_FALSE(throttle.locked("kim", "192.0.2.1", t + seconds(39) + minutes(5) + seconds(1)))
      << "after the lock time the count starts again";
}

}  // namespace
}  // namespace admin
