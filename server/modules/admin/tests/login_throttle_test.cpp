// The throttle of wrong passwords: when a pair pauses, how long, what a right password and time do,
// that a full table makes room without losing the pauses it can keep, that an address failing with
// many names is paused, and that a name tried from many addresses is only delayed.
#include <gtest/gtest.h>

#include <string>

#include "server/modules/admin/login_throttle.h"

namespace admin {
namespace {

// Whether a login of the pair is refused at `now`.
bool paused(LoginThrottle& t, const std::string& name, const std::string& address, LoginThrottle::Clock::time_point now) {
  return t.check(name, address, now).refused();
}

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
    EXPECT_EQ(paused(throttle, s.name, s.address, now), s.lockedAfter);
  }
}

TEST(LoginThrottle, RightPasswordAndTimeWipeEarlierFailures) {
  LoginThrottle throttle;
  const Clock::time_point t = Clock::now();
  throttle.failed("kim", "10.0.0.1", t);
  throttle.failed("kim", "10.0.0.1", t);
  throttle.succeeded("kim", "10.0.0.1");
  throttle.failed("kim", "10.0.0.1", t);
  EXPECT_FALSE(paused(throttle, "kim", "10.0.0.1", t)) << "a right password starts the count again";

  throttle.failed("lea", "10.0.0.1", t);
  throttle.failed("lea", "10.0.0.1", t + seconds(1));
  throttle.failed("lea", "10.0.0.1", t + minutes(6) + seconds(1));
  EXPECT_FALSE(paused(throttle, "lea", "10.0.0.1", t + minutes(6) + seconds(1))) << "old failures have lapsed";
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
  EXPECT_TRUE(paused(throttle, "max", "10.0.0.9", t)) << "the lapsed pair went, the lock stayed";
  throttle.failed("quin", "10.0.0.1", t + seconds(1));
  EXPECT_EQ(throttle.size(), 3u);
  for (int i = 0; i < 2; ++i) throttle.failed("pia", "10.0.0.1", t + seconds(2));
  EXPECT_TRUE(paused(throttle, "pia", "10.0.0.1", t + seconds(2)));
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
    ASSERT_TRUE(paused(throttle, "ida", "192.0.2.7", t));
    for (int i = 0; i < 4100; ++i)
      throttle.failed(c.oneName ? std::string("jon") : "user" + std::to_string(i), address(i),
                      t + std::chrono::milliseconds(i * 6000 / 4100));
    const Clock::time_point after = t + seconds(6);
    EXPECT_TRUE(paused(throttle, "ida", "192.0.2.7", after)) << "the locked pair was evicted";
    EXPECT_FALSE(paused(throttle, "ida", "192.0.2.8", after)) << "ida from elsewhere is not slowed";
    EXPECT_LE(throttle.size(), 4096u);
    EXPECT_LE(throttle.names(), 4096u);
    EXPECT_LE(throttle.addresses(), 4096u);
    const LoginThrottle::Verdict jon = throttle.check("jon", "192.0.2.9", after);
    EXPECT_FALSE(jon.refused()) << "a name tried from everywhere is never refused elsewhere";
    EXPECT_EQ(jon.delay > Clock::duration::zero(), c.oneName) << "but it is slowed";
  }
}

TEST(LoginThrottle, ATableOfLockedPairsDropsTheLockThatEndsFirst) {
  LoginThrottle throttle(3);
  const Clock::time_point t = Clock::now();
  const char* names[] = {"ada", "bo", "cy"};
  const char* from[] = {"10.0.0.1", "10.0.0.2", "10.0.0.3"};
  for (int n = 0; n < 3; ++n)
    for (int i = 0; i < 3; ++i) throttle.failed(names[n], from[n], t + seconds(n));
  throttle.failed("dee", "10.0.0.4", t + seconds(3));
  EXPECT_EQ(throttle.size(), 3u);
  EXPECT_FALSE(paused(throttle, "ada", from[0], t + seconds(3))) << "the earliest lock made room";
  EXPECT_TRUE(paused(throttle, "bo", from[1], t + seconds(3)));
  EXPECT_TRUE(paused(throttle, "cy", from[2], t + seconds(3)));
}

TEST(LoginThrottle, ANameFailingFromManyAddressesIsDelayedNeverRefused) {
  LoginThrottle throttle;
  const Clock::time_point t = Clock::now();
  int next = 0;  // every wrong password from an address of its own
  auto wrong = [&](Clock::duration at) { throttle.failed("kim", address(next++), t + at); };
  for (int i = 0; i < 9; ++i) wrong(seconds(i));
  EXPECT_EQ(throttle.check("kim", "192.0.2.1", t + seconds(9)).delay, Clock::duration::zero())
      << "nine failures slow nothing";
  // A failure every 0.3 s for twelve minutes, from addresses that never come back.
  for (int i = 0; i < 2400; ++i) wrong(seconds(9) + std::chrono::milliseconds(300 * i));
  const Clock::time_point end = t + seconds(9) + minutes(12);
  const LoginThrottle::Verdict fresh = throttle.check("kim", "192.0.2.1", end);
  EXPECT_FALSE(fresh.refused()) << "a fresh address is never refused for failures from elsewhere";
  EXPECT_GT(fresh.delay, Clock::duration::zero());
  EXPECT_LE(fresh.delay, LoginThrottle::kNameDelay) << "the delay stays short however long it lasts";
  EXPECT_EQ(throttle.check("lou", "192.0.2.1", end).delay, Clock::duration::zero()) << "other names are not slowed";
  EXPECT_EQ(throttle.check("kim", "192.0.2.1", end + LoginThrottle::kLockTime).delay, Clock::duration::zero())
      << "the delay ends a lock time after the last failure";
}

TEST(LoginThrottle, AnAddressFailingWithManyNamesIsPausedForAGrowingSpell) {
  LoginThrottle throttle;
  const Clock::time_point t = Clock::now();
  int next = 0;  // every wrong password for a name of its own; unknown names count alike
  auto wrong = [&](Clock::duration at) {
    if (next % 2)
      throttle.failedAddress("192.0.2.50", t + at);
    else
      throttle.failed("user" + std::to_string(next), "192.0.2.50", t + at);
    ++next;
  };
  for (int i = 0; i < 9; ++i) wrong(seconds(i));
  EXPECT_FALSE(paused(throttle, "ida", "192.0.2.50", t + seconds(9))) << "nine failures pause nothing";
  struct Step {
    const char* what;
    Clock::duration failAt;  // the next failure
    Clock::duration spell;   // the address is paused for this long after it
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
    const LoginThrottle::Verdict v = throttle.check("ida", "192.0.2.50", t + s.failAt + s.spell - std::chrono::milliseconds(100));
    EXPECT_TRUE(v.refused());
    EXPECT_EQ(v.pause, std::chrono::milliseconds(100)) << "the pause says how long it lasts yet";
    EXPECT_FALSE(paused(throttle, "ida", "192.0.2.50", t + s.failAt + s.spell));
    EXPECT_FALSE(paused(throttle, "ida", "192.0.2.51", t + s.failAt)) << "other addresses are not paused";
  }
  for (int i = 0; i < 10; ++i) wrong(seconds(30 + i));
  EXPECT_TRUE(paused(throttle, "ida", "192.0.2.50", t + seconds(39) + minutes(5) - seconds(1)))
      << "the spell stops growing at the lock time";
  EXPECT_FALSE(paused(throttle, "ida", "192.0.2.50", t + seconds(39) + minutes(5)));
  wrong(seconds(39) + minutes(5) + seconds(1));
  EXPECT_FALSE(paused(throttle, "ida", "192.0.2.50", t + seconds(39) + minutes(5) + seconds(1)))
      << "after the lock time the count starts again";
}

TEST(LoginThrottle, AnIpv6PeerCountsByItsNetwork) {
  struct Case {
    const char* peer;
    const char* counted;
  } cases[] = {
      {"2001:db8:1:2:aaaa::1", "2001:db8:1:2::/64"},
      {"2001:0db8:0001:0002:ffff:ffff:ffff:ffff", "2001:db8:1:2::/64"},
      {"::1", "0:0:0:0::/64"},
      {"::ffff:10.0.0.7", "::ffff:10.0.0.7"},  // an IPv4 peer of a dual-stack listener stays itself
      {"10.0.0.7", "10.0.0.7"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(throttleAddress(c.peer), c.counted) << c.peer;
}

}  // namespace
}  // namespace admin

namespace admin {
namespace {

// A name's known desks: where it logged in with the right password, for the known-desk time, a few a
// name (a script logging in from everywhere pushes out only its own), the table bounded.
TEST(LoginThrottle, KnownDesksAreRememberedForAWhileAndBoundedByNameAndInAll) {
  LoginThrottle throttle(64);
  const Clock::time_point t = Clock::now();
  throttle.succeeded("kim", "10.0.0.1", t);
  throttle.failed("kim", "10.0.0.2", t);
  struct Case {
    const char* name;
    const char* address;
    Clock::duration at;
    bool known;
  };
  const Case cases[] = {
      {"kim", "10.0.0.1", seconds(1), true},
      {"kim", "10.0.0.2", seconds(1), false},                                   // a failure makes no desk
      {"lou", "10.0.0.1", seconds(1), false},                                   // the desk is the name's
      {"kim", "10.0.0.1", LoginThrottle::kKnownDeskTime - seconds(1), true},
      {"kim", "10.0.0.1", LoginThrottle::kKnownDeskTime, false},                 // forgotten in time
  };
  for (const Case& c : cases)
    EXPECT_EQ(throttle.knownDesk(c.name, c.address, t + c.at), c.known) << c.name << "@" << c.address;

  // A runaway login of one name from many addresses keeps its latest desks only, and others' stand.
  throttle.succeeded("ann", "10.1.0.1", t);
  for (int i = 0; i < 40; ++i) throttle.succeeded("bot", "10.2.0." + std::to_string(i), t + seconds(i));
  EXPECT_TRUE(throttle.knownDesk("ann", "10.1.0.1", t + minutes(1)));
  EXPECT_FALSE(throttle.knownDesk("bot", "10.2.0.0", t + minutes(1)));
  EXPECT_TRUE(throttle.knownDesk("bot", "10.2.0.39", t + minutes(1)));
  EXPECT_EQ(throttle.knownDesks(), 1 + LoginThrottle::kKnownDesksPerName);
  // Many names fill the table: the desk used longest ago gives way.
  for (int i = 0; i < 100; ++i) throttle.succeeded("user-" + std::to_string(i), "10.3.0.1", t + minutes(2) + seconds(i));
  EXPECT_LE(throttle.knownDesks(), 64u);
  EXPECT_FALSE(throttle.knownDesk("ann", "10.1.0.1", t + minutes(4)));
  EXPECT_TRUE(throttle.knownDesk("user-99", "10.3.0.1", t + minutes(4)));
}

}  // namespace
}  // namespace admin
