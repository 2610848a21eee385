// The handshake admission as a policy: driven by a simulated clock through minutes of a fleet's new TLS
// connections beside floods of each kind, asserting what the fleet keeps and what a flood gets.
#include "platform/http/handshake_admission.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using qarv::http::HandshakeAdmission;
using qarv::http::HandshakePolicy;

// A 4-core host: 4 polling threads at 250 a second each.
constexpr double kInAll = 1000;

std::string ipv4(long n) {
  return std::to_string(10 + n / 16777216 % 200) + "." + std::to_string(n / 65536 % 256) + "." +
         std::to_string(n / 256 % 256) + "." + std::to_string(n % 256);
}

struct Flood {
  const char* name;
  long places;      // distinct places it comes from, in turn
  bool oneBlock;    // IPv6 /64s of one /48
  double perSecond;  // attempts
  double fleetKeeps;  // per cent at least
};

struct Outcome {
  long fleetTried = 0, fleetTaken = 0;
  long floodTried = 0, floodTaken = 0;
};

// `cpes` CPEs at addresses of their own, each informing every 5 minutes with two new connections a
// session (its challenge's answer comes on a new one), beside the flood, for `minutes`.
Outcome run(const Flood& flood, long cpes, int minutes) {
  HandshakeAdmission admission(kInAll);
  Outcome o;
  const int64_t periodMs = 300000;
  const int64_t endMs = 60000LL * minutes;
  long next = 0;
  double floodDue = 0;
  for (int64_t now = 1; now <= endMs; ++now) {
    // The flood first in each millisecond: it takes every token it can before a CPE comes.
    floodDue += flood.perSecond / 1000.0;
    for (; floodDue >= 1; floodDue -= 1) {
      const long p = next++ % flood.places;
      const std::string place = flood.oneBlock ? "2001:db8:77:" + std::to_string(p) + "::" : ipv4(200000000 + p);
      ++o.floodTried;
      o.floodTaken += admission.admit(place, flood.oneBlock ? "2001:db8:77::" : "", now);
    }
    // The CPEs whose session begins in this millisecond, and their second connection 200 ms later.
    const long begin = static_cast<long>((now % periodMs) * cpes / periodMs);
    const long end = static_cast<long>(((now % periodMs) + 1) * cpes / periodMs);
    const long againBegin = static_cast<long>(((now - 200 + periodMs) % periodMs) * cpes / periodMs);
    const long againEnd = static_cast<long>((((now - 200 + periodMs) % periodMs) + 1) * cpes / periodMs);
    for (long pass = 0; pass < 2; ++pass)
      for (long c = pass ? againBegin : begin; c < (pass ? againEnd : end); ++c) {
        if (pass && now < 200) break;
        ++o.fleetTried;
        o.fleetTaken += admission.admit(ipv4(c), "", now);
      }
    EXPECT_LE(admission.placesHeld(), HandshakePolicy{}.places);
  }
  return o;
}

}  // namespace

// A fleet of 100,000 CPEs informing every 5 minutes over TLS alone (about 670 new connections a second
// with their challenges' answers) keeps its handshakes beside every kind of flood; a flood from one /48
// gets no more than the /48's rate, whatever its /64s.
TEST(HandshakeAdmission, AFleetKeepsItsHandshakesBesideEveryFlood) {
  const Flood floods[] = {
      {"none", 1, false, 0, 99.9},
      {"12 addresses", 12, false, 20000, 99.9},
      {"200 addresses", 200, false, 20000, 99.9},
      {"one /48, its /64s in turn", 65536, true, 20000, 99.9},
      // Addresses new to the table are quiet: 2,000 of them take their few handshakes each in the
      // flood's first seconds, as a fleet of as many would.
      {"2,000 addresses, slowly each", 2000, false, 2000, 95},
  };
  const int minutes = 5;
  for (const Flood& f : floods) {
    SCOPED_TRACE(f.name);
    const Outcome o = run(f, 100000, minutes);
    const double kept = o.fleetTried ? 100.0 * o.fleetTaken / o.fleetTried : 100;
    std::printf("[ figures ] flood of %s: fleet %ld of %ld handshakes (%.2f %%), flood %ld of %ld\n", f.name,
                o.fleetTaken, o.fleetTried, kept, o.floodTaken, o.floodTried);
    EXPECT_GE(kept, f.fleetKeeps);
    if (f.oneBlock) EXPECT_LE(o.floodTaken, static_cast<long>(HandshakePolicy{}.perBlock * (60 * minutes + 2)));
  }
}

// Every place's rate holds alone: one address, one /64 and the /64s of one /48 beyond theirs are
// refused, and a place that waited is taken again.
TEST(HandshakeAdmission, EachPlaceKeepsItsRate) {
  HandshakeAdmission admission(100000);
  const HandshakePolicy policy;
  struct Case {
    const char* name;
    bool oneBlock;
    double most;  // taken within a second, burst included
  } cases[] = {
      {"one address", false, 3 * policy.perPlace},
      {"the /64s of one /48", true, 3 * policy.perBlock},
  };
  int64_t now = 1000;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    long taken = 0;
    for (int i = 0; i < 100000; ++i) {
      const std::string place = k.oneBlock ? "2001:db8:5:" + std::to_string(i) + "::" : "192.0.2.1";
      taken += admission.admit(place, k.oneBlock ? "2001:db8:5::" : "", now + i / 100);
    }
    EXPECT_LE(taken, static_cast<long>(k.most));
    EXPECT_GT(taken, static_cast<long>(k.most / 3));
    now += 10000;
    EXPECT_TRUE(admission.admit(k.oneBlock ? "2001:db8:5:1::" : "192.0.2.1", k.oneBlock ? "2001:db8:5::" : "", now));
    now += 10000;
  }
}
