// The bounds of places on a simulated clock: which bound refuses, how a flooding place is forgiven in
// each of the two ways of counting its asks, and that no place that holds something is forgotten.
#include "platform/toolbelt/place_bounds.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using toolbelt::PlaceAnswer;
using toolbelt::PlaceBounds;
using toolbelt::PlaceLimits;

// Rates that never refuse unless a case sets its own.
PlaceLimits wide() {
  PlaceLimits l;
  l.perPlace = l.perBlock = l.inAll = 1000000;
  l.unitMs = 1000;
  l.quietPlace = l.quietBlock = 1000000;
  return l;
}

// The /64s of one /48 share its rate, every place the rate in all; the answer names the bound.
TEST(PlaceBounds, EachBoundRefusesBeyondItsRate) {
  PlaceLimits l = wide();
  l.perPlace = 10;
  l.perBlock = 15;
  l.inAll = 20;
  PlaceBounds<> bounds(l);
  struct Step {
    const char* place;
    const char* block;
    int asks;
    int taken;
    PlaceAnswer then;
  } steps[] = {
      {"2001:db8:1:1::/64", "2001:db8:1::/48", 10, 10, PlaceAnswer::BeyondPlace},  // its own rate
      {"2001:db8:1:2::/64", "2001:db8:1::/48", 5, 5, PlaceAnswer::BeyondPlace},    // the /48's
      {"192.0.2.7", "", 5, 5, PlaceAnswer::BeyondAll},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.place);
    int taken = 0;
    for (int i = 0; i < s.asks; ++i) taken += bounds.take(s.place, s.block, 1) == PlaceAnswer::Taken;
    EXPECT_EQ(taken, s.taken);
    EXPECT_EQ(bounds.take(s.place, s.block, 1), s.then);
  }
  // A second later every bucket is full again.
  EXPECT_EQ(bounds.take("2001:db8:1:2::/64", "2001:db8:1::/48", 1001), PlaceAnswer::Taken);
}

// All of the bound in all is kept for quiet places: a place that asked 50 times at once is loud. Where
// only its taken asks count it is quiet again once one of them leaked away; where its refused ones
// count too, only once all of them did.
TEST(PlaceBounds, AFloodingPlaceIsForgivenAsItsAsksAreCounted) {
  struct Case {
    bool refusedAsksCount;
    int64_t afterMs;
    PlaceAnswer answer;
  } cases[] = {
      {false, 100, PlaceAnswer::BeyondAll}, {false, 400, PlaceAnswer::Taken},
      {true, 400, PlaceAnswer::BeyondAll},  {true, 15000, PlaceAnswer::BeyondAll},
      {true, 17000, PlaceAnswer::Taken},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.refusedAsksCount) + " after " + std::to_string(c.afterMs));
    PlaceLimits l = wide();
    l.quietPlace = 3;
    l.quietWindowMs = 1000;
    l.keptForQuiet = 1;
    l.refusedAsksCount = c.refusedAsksCount;
    PlaceBounds<> bounds(l);
    int taken = 0;
    for (int i = 0; i < 50; ++i) taken += bounds.take("198.51.100.1", "", 1) == PlaceAnswer::Taken;
    EXPECT_EQ(taken, 3) << "quiet for its first asks only";
    EXPECT_EQ(bounds.take("198.51.100.2", "", 1), PlaceAnswer::Taken) << "another place is quiet";
    EXPECT_EQ(bounds.take("198.51.100.1", "", 1 + c.afterMs), c.answer);
  }
}

// The tables hold their bound whatever floods in, and forget no place that still holds something: a
// place that spent its bucket stays refused while newcomers flood, the newcomers that find no room
// sharing one place's rate; once its bucket is full again it gives way, its note afresh.
TEST(PlaceBounds, APlaceThatSpentItsBucketIsNotForgottenForNewcomers) {
  PlaceLimits l = wide();
  l.perPlace = 1;
  l.unitMs = 1000;
  l.places = 4;
  l.blocks = 2;
  PlaceBounds<int> bounds(l);
  int* note = nullptr;
  EXPECT_EQ(bounds.take("203.0.113.1", "", 1, &note), PlaceAnswer::Taken);
  *note = 7;
  EXPECT_EQ(bounds.take("203.0.113.1", "", 1, &note), PlaceAnswer::BeyondPlace);
  int newcomersTaken = 0;
  for (int i = 0; i < 100; ++i)
    newcomersTaken += bounds.take("2001:db8:" + std::to_string(i) + ":1::/64", "2001:db8:" + std::to_string(i) + "::/48",
                                  2) == PlaceAnswer::Taken;
  EXPECT_EQ(bounds.placesHeld(), 4u);
  EXPECT_EQ(bounds.blocksHeld(), 2u);
  EXPECT_EQ(newcomersTaken, 3 + 1) << "three found room; the other 97 shared one place's bucket";
  EXPECT_GT(bounds.overflowed(), 0);
  EXPECT_EQ(bounds.take("203.0.113.1", "", 3, &note), PlaceAnswer::BeyondPlace) << "still remembered";
  EXPECT_EQ(*note, 7);
  // A second later its bucket is full again: it may give way to a newcomer, and comes back afresh.
  for (int i = 0; i < 8; ++i) bounds.take("198.51.100." + std::to_string(i), "", 3000 + i);
  EXPECT_EQ(bounds.take("203.0.113.1", "", 5000, &note), PlaceAnswer::Taken);
  EXPECT_EQ(*note, 0);
  // /64s refused at their spent /48 are left whole: they keep no entry, and take no remembered
  // place's room.
  PlaceLimits one = wide();
  one.perBlock = 1;
  one.places = 4;
  PlaceBounds<> block(one);
  EXPECT_EQ(block.take("192.0.2.1", "", 1), PlaceAnswer::Taken);
  EXPECT_EQ(block.take("2001:db8:9:0::/64", "2001:db8:9::/48", 1), PlaceAnswer::Taken);
  for (int i = 1; i < 1000; ++i)
    EXPECT_EQ(block.take("2001:db8:9:" + std::to_string(i) + "::/64", "2001:db8:9::/48", 2), PlaceAnswer::BeyondPlace);
  EXPECT_EQ(block.placesHeld(), 2u);
  EXPECT_EQ(block.overflowed(), 0);
}

// Below the quiet share a share is kept for seldom places (no ask taken within the window; an IPv6
// /64 by its /48), and the one ask that follows a seldom one within moments is taken ahead of all,
// owing the bound in all: a flood of quiet places that spent the rest leaves a newcomer both its asks.
// A seldom place is held until its window passed, and a table full of such gives none of them up.
TEST(PlaceBounds, SeldomPlacesKeepTheirShareAndTheirSecondAsk) {
  PlaceLimits l = wide();
  l.inAll = 100;
  l.burstUnits = 1;
  l.quietPlace = l.quietBlock = 100000;  // all quiet: the flood below takes down to the seldom share
  l.keptForQuiet = 0.25;
  l.seldomPlace = 1;
  l.seldomBlock = 2;
  l.seldomWindowMs = 60000;
  l.seldomFollowMs = 5000;
  l.keptForSeldom = 0.25;
  l.places = 8;
  PlaceBounds<> bounds(l);
  // Quiet places, each once: the first of each is seldom and takes the bucket down to nothing; then
  // again: quiet, they leave the seldom share (25 of 100).
  for (int round = 0; round < 2; ++round)
    for (int i = 0; i < 6; ++i)
      for (int n = 0; n < 20; ++n) bounds.take("198.51.100." + std::to_string(i), "", 1 + round);
  int quietTaken = 0;
  for (int i = 0; i < 6; ++i) quietTaken += bounds.take("198.51.100." + std::to_string(i), "", 3) == PlaceAnswer::Taken;
  EXPECT_EQ(quietTaken, 0) << "the quiet ones spent what is above the seldom share";
  struct Step {
    const char* place;
    const char* block;
    int64_t atMs;
    PlaceAnswer answer;
  } steps[] = {
      {"192.0.2.1", "", 3, PlaceAnswer::Taken},                        // seldom
      {"192.0.2.1", "", 4, PlaceAnswer::Taken},                        // follows it
      {"192.0.2.1", "", 5, PlaceAnswer::BeyondAll},                    // a third: quiet now
      {"2001:db8:1:1::", "2001:db8:1::", 6, PlaceAnswer::Taken},       // its /48 is seldom
      {"2001:db8:1:2::", "2001:db8:1::", 7, PlaceAnswer::Taken},       // the /48's second
      {"2001:db8:1:3::", "2001:db8:1::", 8, PlaceAnswer::Taken},       // follows it
      {"2001:db8:1:4::", "2001:db8:1::", 9, PlaceAnswer::BeyondAll},   // the /48 spent its two
      {"192.0.2.2", "", 6000, PlaceAnswer::Taken},
      {"192.0.2.2", "", 12000, PlaceAnswer::BeyondAll},                // too late to follow
  };
  for (const Step& st : steps) {
    SCOPED_TRACE(std::string(st.place) + " at " + std::to_string(st.atMs));
    // The quiet flood takes whatever it may before each step.
    for (int i = 0; i < 6; ++i)
      for (int n = 0; n < 40; ++n) bounds.take("198.51.100." + std::to_string(i), "", st.atMs);
    EXPECT_EQ(bounds.take(st.place, st.block, st.atMs), st.answer);
  }
  // The table (8) holds the seldom places that took within the window: none gives way to newcomers,
  // and a /64 of a /48 keeps no entry of its own for it.
  EXPECT_LE(bounds.placesHeld(), 8u);
  for (int i = 0; i < 50; ++i) bounds.take("203.0.113." + std::to_string(i), "", 30000);
  for (int i = 0; i < 6; ++i)
    for (int n = 0; n < 40; ++n) bounds.take("198.51.100." + std::to_string(i), "", 30001);
  EXPECT_EQ(bounds.take("192.0.2.1", "", 30001), PlaceAnswer::BeyondAll) << "still remembered as not seldom";
  EXPECT_GT(bounds.overflowed(), 0);
}

}  // namespace
