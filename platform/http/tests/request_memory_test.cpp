// The one bound of what requests hold in memory: bodies and their handlers' work in all, a share an
// address, a part kept for proven requests; the largest body's parse is never shut out for good.
#include <gtest/gtest.h>

#include "platform/http/request_memory.h"

using qarv::http::MemoryShares;
using qarv::http::Proof;
using qarv::http::RequestMemory;

namespace {

MemoryShares shares() {
  MemoryShares m;
  m.total = 1000;
  m.perAddress = 250;
  m.keptForProven = 250;
  return m;
}

}  // namespace

TEST(RequestMemory, EachTakeMeetsTheBoundInAllTheAddressShareAndThePartKeptForProvenRequests) {
  RequestMemory memory(shares());
  struct Step {
    const char* why;
    const char* address;
    Proof proven;
    uint64_t own;  // what the request holds already
    uint64_t bytes;
    bool work;
    uint64_t taken;
    uint64_t heldAfter;
  } steps[] = {
      {"a body's bytes", "a", Proof::None, 0, 200, false, 200, 200},
      {"past its address's share", "a", Proof::None, 200, 60, false, 0, 200},
      {"its work beside another request of its address", "a", Proof::None, 0, 60, true, 0, 200},
      {"the work of the address's only request passes the share", "a", Proof::None, 200, 300, true, 300, 500},
      {"another address", "b", Proof::None, 0, 200, false, 200, 700},
      {"strangers hold 700 of their 750", "c", Proof::None, 0, 100, false, 0, 700},
      {"within the strangers' part", "c", Proof::None, 0, 50, false, 50, 750},
      {"a proven body takes of the part kept", "d", Proof::Pair, 0, 200, false, 200, 950},
      {"nothing past the bound in all", "e", Proof::Pair, 0, 60, false, 0, 950},
      {"work waits as well: nothing taken", "e", Proof::Pair, 0, 60, true, 0, 950},
      {"nothing asked, nothing taken", "e", Proof::Pair, 0, 0, false, 0, 950},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.why);
    EXPECT_EQ(memory.take(s.address, s.proven, s.own, s.bytes, s.work), s.taken);
    EXPECT_EQ(memory.held(), s.heldAfter);
  }
  EXPECT_EQ(memory.unprovenHeld(), 750u);
  EXPECT_EQ(memory.heldBy("a"), 500u);
  // Given back, every address leaves the table and the whole bound serves again.
  memory.give("a", Proof::None, 500);
  memory.give("b", Proof::None, 200);
  memory.give("c", Proof::None, 50);
  memory.give("d", Proof::Pair, 200);
  EXPECT_EQ(memory.held(), 0u);
  EXPECT_EQ(memory.unprovenHeld(), 0u);
  EXPECT_EQ(memory.addresses(), 0u);
  EXPECT_EQ(memory.take("e", Proof::Pair, 0, 250, false), 250u);
}

// A body as large as allowed, alone: its parse is cut to what the bound leaves it, so it is read
// rather than refused for ever; a stranger's never takes the part kept for proven requests.
TEST(RequestMemory, TheWorkOfARequestAloneIsCutToWhatTheBoundLeavesIt) {
  struct Case {
    const char* why;
    Proof proven;
    uint64_t body;
    uint64_t work;
    uint64_t taken;
  } cases[] = {
      {"a proven body of 200 asking 6 times its size", Proof::Pair, 200, 1200, 800},
      {"a stranger's of 200", Proof::None, 200, 1200, 550},
      {"a small one gets what it asks", Proof::Pair, 20, 120, 120},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    RequestMemory memory(shares());
    ASSERT_EQ(memory.take("a", c.proven, 0, c.body, false), c.body);
    EXPECT_EQ(memory.take("a", c.proven, c.body, c.work, true), c.taken);
    EXPECT_LE(memory.held(), 1000u);
  }
}

// Of the part kept for proven requests, a part only requests whose device proved at their address
// take: a crowd that proves a pair (its own, or another user's) fills the rest and no more.
TEST(RequestMemory, APartOfTheProvenOnesIsKeptForDevicesThatProvedAtTheirAddress) {
  MemoryShares m = shares();
  m.perAddress = 1000;
  m.keptForKnown = 100;
  RequestMemory memory(m);
  struct Step {
    const char* why;
    Proof proof;
    uint64_t bytes;
    uint64_t taken;
  } steps[] = {
      {"strangers fill their part", Proof::None, 750, 750},
      {"and no more", Proof::None, 1, 0},
      {"a pair takes what is not kept for devices", Proof::Pair, 150, 150},
      {"a pair never takes the devices' part", Proof::Pair, 1, 0},
      {"a device that proved there takes it", Proof::Device, 100, 100},
      {"nothing beyond the bound in all", Proof::Device, 1, 0},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.why);
    EXPECT_EQ(memory.take("a", s.proof, 0, s.bytes, false), s.taken);
  }
  EXPECT_EQ(memory.heldUpTo(Proof::Pair), 900u);
  // Strangers' bytes that proved a pair on their first bytes move with them; strangers and pairs
  // together stay within the pairs' reach.
  memory.give("a", Proof::Device, 100);
  memory.proved(50, Proof::None, Proof::Pair);
  EXPECT_EQ(memory.unprovenHeld(), 700u);
  EXPECT_EQ(memory.take("a", Proof::Pair, 0, 1, false), 0u) << "the pairs' part is full: 700 + 200";
  EXPECT_EQ(memory.take("a", Proof::None, 0, 50, false), 0u) << "within the strangers' 750, not the pairs' 900";
  EXPECT_EQ(memory.take("a", Proof::Device, 0, 100, false), 100u);
}
