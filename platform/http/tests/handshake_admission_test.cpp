// The handshake admission as a policy: driven by a simulated clock through minutes of a fleet's new TLS
// connections beside floods of each kind, asserting what the fleet keeps and what a flood gets.
#include "platform/http/handshake_admission.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace {

using qarv::http::HandshakeAdmission;
using qarv::http::HandshakePolicy;

// A 4-core host as cpegate runs it: 4 polling threads, half their time for handshakes of about a
// millisecond each (cpegate measures its own at the start; this host's test certificate: 2,200).
constexpr double kInAll = 1000;

std::string ipv4(long n) {
  return std::to_string(10 + n / 16777216 % 200) + "." + std::to_string(n / 65536 % 256) + "." +
         std::to_string(n / 256 % 256) + "." + std::to_string(n % 256);
}

struct Flood {
  const char* name;
  long places;       // distinct places it comes from, in turn
  bool oneBlock;     // IPv6 /64s of one /48
  double perSecond;  // attempts
};

struct Fleet {
  const char* name;
  long cpes;
  bool provedBefore;  // each proved from its address before the flood (else each proves at its first session)
};

struct Outcome {
  long sessions = 0, kept = 0;  // a session is kept when both its handshakes are
  long floodTried = 0, floodTaken = 0;
};

// The fleet's CPEs at addresses of their own, each informing every 5 minutes with two new connections
// a session (its challenge's answer comes on a new one, 200 ms later), beside the flood, for
// `minutes`. A session whose two handshakes are taken proves its CPE's address.
Outcome run(const Flood& flood, const Fleet& fleet, int minutes) {
  HandshakeAdmission admission(kInAll);
  Outcome o;
  const int64_t periodMs = 300000;
  const int64_t endMs = 60000LL * minutes;
  const long cpes = fleet.cpes;
  if (fleet.provedBefore)
    for (long c = 0; c < cpes; ++c) admission.proved(ipv4(c), 0);
  std::vector<char> first(static_cast<size_t>(cpes), 0);  // the session's first handshake was taken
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
    for (long c = begin; c < end; ++c) first[static_cast<size_t>(c)] = admission.admit(ipv4(c), "", now);
    if (now < 200) continue;
    const long againBegin = static_cast<long>(((now - 200) % periodMs) * cpes / periodMs);
    const long againEnd = static_cast<long>((((now - 200) % periodMs) + 1) * cpes / periodMs);
    for (long c = againBegin; c < againEnd; ++c) {
      ++o.sessions;
      if (first[static_cast<size_t>(c)] && admission.admit(ipv4(c), "", now)) {
        ++o.kept;
        admission.proved(ipv4(c), now);
      }
    }
    EXPECT_LE(admission.placesHeld(), HandshakePolicy{}.places * 2);
    EXPECT_LE(admission.provenHeld(), HandshakePolicy{}.provenPlaces);
  }
  return o;
}

}  // namespace

// A fleet of 100,000 CPEs that proved before, informing every 5 minutes over TLS (about 670 new
// connections a second with their challenges' answers), keeps its sessions beside every kind of flood
// of strangers, however many their addresses: the part kept for proven places is theirs, and strangers
// never take more than their part (500 a second, a burst of 1,000). A fleet of 10,000 new CPEs keeps its
// sessions beside floods from up to 1,000 addresses, and a flood from one /48 gets no more than the
// /48's rate, whatever its /64s. Beside a flood from 70,000 addresses new CPEs are strangers among
// strangers, with no more than their turn of the strangers' part (not asserted: the README says so).
TEST(HandshakeAdmission, AFleetKeepsItsSessionsBesideEveryFlood) {
  const Flood none{"none", 1, false, 0}, twelve{"12 addresses", 12, false, 20000},
      twoHundred{"200 addresses", 200, false, 20000}, block{"one /48, its /64s in turn", 65536, true, 20000},
      thousand{"1,000 addresses", 1000, false, 20000}, many{"70,000 addresses", 70000, false, 20000},
      manyQuiet{"70,000 addresses, each once a minute", 70000, false, 70000.0 / 60};
  const Fleet proven{"100,000 proven CPEs", 100000, true}, fresh{"10,000 new CPEs", 10000, false};
  struct Case {
    const Flood& flood;
    const Fleet& fleet;
    std::optional<double> keeps;  // per cent of its sessions at least
  } cases[] = {
      {none, proven, 99.9},  {twelve, proven, 99.9},     {twoHundred, proven, 99.9}, {block, proven, 99.9},
      {thousand, proven, 99.9}, {many, proven, 99.9},    {manyQuiet, proven, 99.9},
      {none, fresh, 99.9},   {twelve, fresh, 99.9},      {twoHundred, fresh, 99.9},  {block, fresh, 99.9},
      {thousand, fresh, 90}, {many, fresh, std::nullopt}, {manyQuiet, fresh, std::nullopt},
  };
  const int minutes = 5;
  const long strangersMost = 500 * 60 * minutes + 1000;
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.fleet.name) + " beside " + k.flood.name);
    const Outcome o = run(k.flood, k.fleet, minutes);
    const double kept = o.sessions ? 100.0 * o.kept / o.sessions : 100;
    std::printf("[ figures ] %s beside a flood of %s: %ld of %ld sessions (%.2f %%), flood %ld of %ld handshakes\n",
                k.fleet.name, k.flood.name, o.kept, o.sessions, kept, o.floodTaken, o.floodTried);
    if (k.keeps) EXPECT_GE(kept, *k.keeps);
    EXPECT_LE(o.floodTaken, strangersMost);
    if (k.flood.oneBlock) EXPECT_LE(o.floodTaken, static_cast<long>(HandshakePolicy{}.perBlock * (60 * minutes + 2)));
  }
}

// Proofs are remembered within their time only, and a table full of them forgets the oldest first.
TEST(HandshakeAdmission, AProofMakesItsPlaceProvenForItsTimeOnly) {
  HandshakePolicy policy;
  policy.provenPlaces = 4;
  HandshakeAdmission admission(10, policy);
  // Strangers spend the strangers' part: the burst of 20 less the half kept.
  int64_t now = 1000;
  auto strangers = [&] {
    int taken = 0;
    for (int i = 0; i < 40; ++i) taken += admission.admit("203.0.113." + std::to_string(i), "", now);
    return taken;
  };
  EXPECT_EQ(strangers(), 10);
  EXPECT_FALSE(admission.admit("192.0.2.9", "", now)) << "a stranger beside them";
  admission.proved("192.0.2.9", now);
  EXPECT_TRUE(admission.admit("192.0.2.9", "", now)) << "proven: the part kept is its own";
  // Past its time the place is a stranger again.
  now += policy.provenForMs + 1;
  strangers();
  EXPECT_FALSE(admission.admit("192.0.2.9", "", now));
  // Five proofs in a table of four: the first is forgotten.
  for (int p = 0; p < 5; ++p) admission.proved("198.51.100." + std::to_string(p), now);
  EXPECT_EQ(admission.provenHeld(), 4u);
  EXPECT_FALSE(admission.admit("198.51.100.0", "", now));
  EXPECT_TRUE(admission.admit("198.51.100.4", "", now));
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
