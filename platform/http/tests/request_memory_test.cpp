// The one bound of what requests hold in memory: bodies and their handlers' work in all, a share an
// address, a part kept for proven requests; the largest body's parse is never shut out for good.
#include <gtest/gtest.h>

#include "platform/http/request_memory.h"

using qarv::http::MemoryShares;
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
    bool proven;
    uint64_t own;  // what the request holds already
    uint64_t bytes;
    bool work;
    uint64_t taken;
    uint64_t heldAfter;
  } steps[] = {
      {"a body's bytes", "a", false, 0, 200, false, 200, 200},
      {"past its address's share", "a", false, 200, 60, false, 0, 200},
      {"its work beside another request of its address", "a", false, 0, 60, true, 0, 200},
      {"the work of the address's only request passes the share", "a", false, 200, 300, true, 300, 500},
      {"another address", "b", false, 0, 200, false, 200, 700},
      {"strangers hold 700 of their 750", "c", false, 0, 100, false, 0, 700},
      {"within the strangers' part", "c", false, 0, 50, false, 50, 750},
      {"a proven body takes of the part kept", "d", true, 0, 200, false, 200, 950},
      {"nothing past the bound in all", "e", true, 0, 60, false, 0, 950},
      {"work waits as well: nothing taken", "e", true, 0, 60, true, 0, 950},
      {"nothing asked, nothing taken", "e", true, 0, 0, false, 0, 950},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.why);
    EXPECT_EQ(memory.take(s.address, s.proven, s.own, s.bytes, s.work), s.taken);
    EXPECT_EQ(memory.held(), s.heldAfter);
  }
  EXPECT_EQ(memory.unprovenHeld(), 750u);
  EXPECT_EQ(memory.heldBy("a"), 500u);
  // Given back, every address leaves the table and the whole bound serves again.
  memory.give("a", false, 500);
  memory.give("b", false, 200);
  memory.give("c", false, 50);
  memory.give("d", true, 200);
  EXPECT_EQ(memory.held(), 0u);
  EXPECT_EQ(memory.unprovenHeld(), 0u);
  EXPECT_EQ(memory.addresses(), 0u);
  EXPECT_EQ(memory.take("e", true, 0, 250, false), 250u);
}

// A body as large as allowed, alone: its parse is cut to what the bound leaves it, so it is read
// rather than refused for ever; a stranger's never takes the part kept for proven requests.
TEST(RequestMemory, TheWorkOfARequestAloneIsCutToWhatTheBoundLeavesIt) {
  struct Case {
    const char* why;
    bool proven;
    uint64_t body;
    uint64_t work;
    uint64_t taken;
  } cases[] = {
      {"a proven body of 200 asking 6 times its size", true, 200, 1200, 800},
      {"a stranger's of 200", false, 200, 1200, 550},
      {"a small one gets what it asks", true, 20, 120, 120},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    RequestMemory memory(shares());
    ASSERT_EQ(memory.take("a", c.proven, 0, c.body, false), c.body);
    EXPECT_EQ(memory.take("a", c.proven, c.body, c.work, true), c.taken);
    EXPECT_LE(memory.held(), 1000u);
  }
}
