// The program's decisions over the server's mechanisms: freed memory is trimmed for large frees only,
// and the handshake rate keeps the best of its measures, measured again only while the host is idle.
#include <gtest/gtest.h>

#include "platform/http/serve_policy.h"

using qarv::http::FreedMemory;
using qarv::http::HandshakeRate;
using qarv::http::ServePolicy;

// Small requests' frees never trim, however many: their chunks serve the next requests. Large ones
// trim once they add up, at most once in trimEveryMs.
TEST(ServePolicy, OnlyLargeFreesTrimAndAtMostOnceInTheirTime) {
  ServePolicy p;
  p.largeFreeBytes = 1000;
  p.trimAfterBytes = 5000;
  p.trimEveryMs = 1000;
  FreedMemory freed;
  for (int i = 0; i < 1000; ++i) freed.freed(999, p);
  EXPECT_FALSE(freed.trimNow(10, p)) << "a million bytes of small frees";
  for (int i = 0; i < 5; ++i) freed.freed(1000, p);
  EXPECT_TRUE(freed.trimNow(20, p));
  for (int i = 0; i < 5; ++i) freed.freed(2000, p);
  EXPECT_FALSE(freed.trimNow(500, p)) << "within a second of the last trim";
  EXPECT_TRUE(freed.trimNow(1020, p));
  EXPECT_FALSE(freed.trimNow(5000, p)) << "nothing freed since";
}

// Measured at the start on a busy host, the rate rises with a measure taken while idle, never falls
// with a worse one; it is measured again only idle, and only once its time came.
TEST(ServePolicy, TheHandshakeRateKeepsTheBestOfItsMeasures) {
  ServePolicy p;
  p.pollingTimeForHandshakes = 0.5;
  p.handshakesInAllAtLeast = 200;
  p.handshakeRemeasureMs = 600000;
  HandshakeRate rate(p, 4);
  EXPECT_TRUE(rate.measured(50, 0)) << "the start";
  EXPECT_EQ(rate.rate(), 200) << "never below the least";
  EXPECT_FALSE(rate.measureAgain(600000, false)) << "the host busy";
  EXPECT_FALSE(rate.measureAgain(599999, true)) << "its time not come";
  EXPECT_TRUE(rate.measureAgain(600000, true));
  EXPECT_TRUE(rate.measured(1000, 600000));
  EXPECT_EQ(rate.rate(), 2000);
  EXPECT_FALSE(rate.measured(400, 1200000)) << "a worse measure";
  EXPECT_EQ(rate.rate(), 2000);
  EXPECT_FALSE(rate.measureAgain(1700000, true)) << "measured at 1,200,000 even when worse";
  p.handshakeRemeasureMs = 0;
  EXPECT_FALSE(rate.measureAgain(99999999, true)) << "only at the start";
}
