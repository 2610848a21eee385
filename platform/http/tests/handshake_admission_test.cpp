// The handshake admission as a policy: driven by a simulated clock through minutes of a fleet's new TLS
// connections beside floods of each kind, asserting what the fleet keeps and what a flood gets.
#include "platform/http/handshake_admission.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <queue>
#include <random>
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

// New CPEs coming to fresh addresses (`perSecond` of them) beside a flood that began at 0, for
// `minutes`: each comes with its first session (two connections 200 ms apart) and, refused, comes
// again as TR-069's session retry wants (the n-th retry within 5 * 2^(n-1) to 5 * 2^n seconds, from
// the tenth on within 2,560 to 5,120); its session kept, its address is proven. What the sessions
// begun from `fromMinute` on keep, and how long the longest of the CPEs that came then waited.
struct Arrivals {
  long sessions = 0, kept = 0;
  int64_t longestWaitMs = 0;
  long floodTaken = 0;
  size_t placesHeld = 0;
};

Arrivals arrive(const Flood& flood, double perSecond, int minutes, int fromMinute) {
  HandshakeAdmission admission(kInAll);
  std::vector<std::string> floodPlaces;
  for (long p = 0; p < flood.places; ++p)
    floodPlaces.push_back(flood.oneBlock ? "2001:db8:77:" + std::to_string(p) + "::" : ipv4(200000000 + p));
  struct Due {
    int64_t atMs;
    long cpe;
    int64_t cameMs;
    int retries;
    bool operator>(const Due& o) const { return atMs > o.atMs; }
  };
  std::priority_queue<Due, std::vector<Due>, std::greater<Due>> firsts;
  std::deque<Due> seconds;  // 200 ms after their firsts, in time order
  std::mt19937 random(7);
  auto retry = [&](Due d, int64_t now) {
    const int n = std::min(++d.retries, 10);
    const int64_t least = 5000LL << (n - 1);
    d.atMs = now + least + static_cast<int64_t>(random() % static_cast<uint32_t>(least));
    firsts.push(d);
  };
  Arrivals a;
  long next = 0, cpes = 0;
  double floodDue = 0, arrivalsDue = 0;
  const int64_t endMs = 60000LL * minutes, fromMs = 60000LL * fromMinute;
  for (int64_t now = 1; now <= endMs; ++now) {
    floodDue += flood.perSecond / 1000.0;
    for (; floodDue >= 1; floodDue -= 1)
      a.floodTaken += admission.admit(floodPlaces[static_cast<size_t>(next++ % flood.places)],
                                      flood.oneBlock ? "2001:db8:77::" : "", now);
    for (arrivalsDue += perSecond / 1000.0; arrivalsDue >= 1; arrivalsDue -= 1) firsts.push({now, cpes++, now, 0});
    for (; !firsts.empty() && firsts.top().atMs <= now; firsts.pop()) {
      Due d = firsts.top();
      if (admission.admit(ipv4(d.cpe), "", now)) {
        d.atMs = now + 200;
        seconds.push_back(d);
      } else {
        if (now >= fromMs) ++a.sessions;
        retry(d, now);
      }
    }
    for (; !seconds.empty() && seconds.front().atMs <= now; seconds.pop_front()) {
      const Due& d = seconds.front();
      const bool kept = admission.admit(ipv4(d.cpe), "", now);
      if (now >= fromMs) {
        ++a.sessions;
        a.kept += kept;
      }
      if (kept) {
        admission.proved(ipv4(d.cpe), now);
        if (d.cameMs >= fromMs) a.longestWaitMs = std::max(a.longestWaitMs, now - d.cameMs);
      } else {
        retry(d, now);
      }
    }
    a.placesHeld = std::max(a.placesHeld, admission.placesHeld());
  }
  return a;
}

// A fleet of 100,000 CPEs that proved before, informing every 5 minutes over TLS (about 670 new
// connections a second with their challenges' answers), keeps its sessions beside every kind of flood
// of strangers, however many their addresses: the part kept for proven places is theirs, and strangers
// never take more than their part (500 a second, a burst of 1,000). A fleet of 10,000 new CPEs keeps its
// sessions beside floods from up to 1,000 addresses, and a flood from one /48 gets no more than the
// /48's rate, whatever its /64s. Beside a flood from 70,000 addresses these 5 minutes are the flood's
// first round, in which new CPEs are strangers among strangers (not asserted here: the next test
// holds them to what follows it).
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

// New CPEs beside a flood from many fresh addresses: nothing at the handshake tells them from the
// flood's, so while the flood takes its addresses' first few handshakes (3 each, at the strangers'
// 500 a second: 7 minutes for 70,000 addresses) they are strangers among strangers; after that they
// keep their sessions, at most one retry (10 s) for the first. Beside a flood from fewer addresses,
// from the first minute on.
TEST(HandshakeAdmission, NewCpesKeepTheirSessionsOnceAFloodTookItsFirstHandshakes) {
  const Flood thousand{"1,000 addresses", 1000, false, 5000}, many{"70,000 addresses", 70000, false, 5000},
      manyQuiet{"70,000 addresses, each once a minute", 70000, false, 70000.0 / 60},
      block{"one /48, its /64s in turn", 65536, true, 5000};
  struct Case {
    const Flood& flood;
    int fromMinute;
    double keeps;       // per cent of the sessions begun from then on, at least
    int64_t waitsMs;    // the longest a CPE that came then waited for its first session
  } cases[] = {
      {thousand, 1, 99, 10500},
      {many, 10, 99, 10500},
      {manyQuiet, 10, 99, 10500},
      {block, 1, 99, 10500},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.flood.name);
    const Arrivals a = arrive(k.flood, 10, k.fromMinute + 10, k.fromMinute);
    const double kept = a.sessions ? 100.0 * a.kept / a.sessions : 100;
    std::printf("[ figures ] new CPEs (10 a second) beside a flood of %s, from minute %d: %ld of %ld sessions "
                "(%.2f %%), the longest wait %.1f s; flood %ld handshakes, %zu places held at most\n",
                k.flood.name, k.fromMinute, a.kept, a.sessions, kept, a.longestWaitMs / 1000.0, a.floodTaken,
                a.placesHeld);
    EXPECT_GE(kept, k.keeps);
    EXPECT_LE(a.longestWaitMs, k.waitsMs);
  }
}

// A random search over floods (addresses, rate, order, rounds with pauses, IPv6 /64s of one /48)
// beside a fleet of proven CPEs and new CPEs coming to fresh addresses (10 a second), asserting the
// README's figures: a flood from A addresses takes the part kept for seldom places at most twice an
// address a day (its first handshake and the one that follows), so a new CPE's first try is refused
// at most for the time those take at the strangers' 500 a second, 2 * A / 500 seconds; the CPEs
// that proved keep their sessions; the flood never takes more than the strangers' part. Seeds:
// QARV_HANDSHAKE_SEEDS (6), one: QARV_HANDSHAKE_SEED; addresses up to
// QARV_HANDSHAKE_MOST_ADDRESSES (70,000).
TEST(HandshakeAdmission, ARandomSearchOverFloodsLeavesNewCpesTheirSessions) {
  auto fromEnv = [](const char* name, long otherwise) {
    const char* v = std::getenv(name);
    return v && *v ? std::atol(v) : otherwise;
  };
  const long seeds = fromEnv("QARV_HANDSHAKE_SEEDS", 6), only = fromEnv("QARV_HANDSHAKE_SEED", -1);
  const long mostAddresses = fromEnv("QARV_HANDSHAKE_MOST_ADDRESSES", 70000);
  const double strangersPerSecond = 500, seldomAnAddress = 2;  // the README's
  for (long seed = only >= 0 ? only : 1; seed <= (only >= 0 ? only : seeds); ++seed) {
    std::mt19937 random(static_cast<uint32_t>(seed));
    auto between = [&](long a, long b) { return a + static_cast<long>(random() % static_cast<uint32_t>(b - a + 1)); };
    const long addresses = between(1, mostAddresses);
    const double perSecond = static_cast<double>(between(200, 10000));
    const int order = static_cast<int>(between(0, 2));  // in turn, at random, in rounds with pauses
    const bool oneBlock = between(0, 9) == 0;
    const int64_t pauseMs = 1000 * between(0, 120);
    const double seldomSeconds = seldomAnAddress * static_cast<double>(addresses) / strangersPerSecond;
    const int64_t endMs = static_cast<int64_t>(1000 * std::max(180.0, 2 * seldomSeconds + 60));
    SCOPED_TRACE("seed " + std::to_string(seed) + ": " + std::to_string(addresses) + (oneBlock ? " /64s" : " addresses") +
                 ", " + std::to_string(static_cast<long>(perSecond)) + " a second, order " + std::to_string(order) +
                 ", pauses " + std::to_string(pauseMs / 1000) + " s");
    HandshakeAdmission admission(kInAll);
    std::vector<std::string> floodPlaces;
    for (long p = 0; p < addresses; ++p)
      floodPlaces.push_back(oneBlock ? "2001:db8:77:" + std::to_string(p) + "::" : ipv4(200000000 + p));
    const long proven = 20000;  // informing every 5 minutes, two connections a session
    for (long c = 0; c < proven; ++c) admission.proved(ipv4(100000000 + c), 0);
    long provenSessions = 0, provenKept = 0, arrivals = 0, firstRefused = 0, floodTaken = 0, next = 0;
    std::vector<char> provenFirst(static_cast<size_t>(proven), 0);
    std::deque<std::pair<int64_t, long>> seconds;  // new CPEs' second connections
    double floodDue = 0;
    int64_t pausedUntil = 0;
    for (int64_t now = 1; now <= endMs; ++now) {
      if (now >= pausedUntil) {
        for (floodDue += perSecond / 1000.0; floodDue >= 1; floodDue -= 1) {
          const long p = order == 1 ? static_cast<long>(random() % static_cast<uint32_t>(addresses)) : next % addresses;
          ++next;
          floodTaken += admission.admit(floodPlaces[static_cast<size_t>(p)], oneBlock ? "2001:db8:77::" : "", now);
          if (order == 2 && next % addresses == 0) {
            pausedUntil = now + pauseMs;
            break;
          }
        }
      }
      const int64_t periodMs = 300000;
      const long begin = static_cast<long>((now % periodMs) * proven / periodMs);
      const long end = static_cast<long>(((now % periodMs) + 1) * proven / periodMs);
      for (long c = begin; c < end; ++c) provenFirst[static_cast<size_t>(c)] = admission.admit(ipv4(100000000 + c), "", now);
      if (now >= 200) {
        const long againBegin = static_cast<long>(((now - 200) % periodMs) * proven / periodMs);
        const long againEnd = static_cast<long>((((now - 200) % periodMs) + 1) * proven / periodMs);
        for (long c = againBegin; c < againEnd; ++c) {
          ++provenSessions;
          provenKept += provenFirst[static_cast<size_t>(c)] && admission.admit(ipv4(100000000 + c), "", now);
        }
      }
      if (now % 100 == 0) {  // a new CPE
        const long cpe = arrivals++;
        if (admission.admit(ipv4(cpe), "", now))
          seconds.push_back({now + 200, cpe});
        else
          ++firstRefused;
      }
      for (; !seconds.empty() && seconds.front().first <= now; seconds.pop_front()) {
        EXPECT_TRUE(admission.admit(ipv4(seconds.front().second), "", now)) << "a session's second connection at " << now;
        admission.proved(ipv4(seconds.front().second), now);
      }
    }
    const double refusedSeconds = static_cast<double>(firstRefused) / 10;  // of new CPEs coming 10 a second
    std::printf("[ figures ] seed %ld: a flood from %ld %s at %.0f a second (order %d, pauses %ld s): new CPEs' first "
                "tries refused for %.1f s of %.0f s (at most %.1f s), proven CPEs %ld of %ld sessions, flood %ld taken, "
                "%zu places held\n",
                seed, addresses, oneBlock ? "/64s" : "addresses", perSecond, order, static_cast<long>(pauseMs / 1000),
                refusedSeconds, static_cast<double>(endMs) / 1000, seldomSeconds, provenKept, provenSessions, floodTaken,
                admission.placesHeld());
    EXPECT_LE(refusedSeconds, seldomSeconds + 1);
    EXPECT_GE(100.0 * static_cast<double>(provenKept), 99.9 * static_cast<double>(provenSessions));
    EXPECT_LE(floodTaken, static_cast<long>(strangersPerSecond * (static_cast<double>(endMs) / 1000 + 2)));
  }
}

// Proofs are remembered within their time only, and a table full of them forgets the oldest first.
TEST(HandshakeAdmission, AProofMakesItsPlaceProvenForItsTimeOnly) {
  HandshakePolicy policy;
  policy.provenPlaces = 4;
  HandshakeAdmission admission(10, policy);
  // Strangers spend the strangers' part: the burst of 20 less the half kept, each new place's first
  // handshake paying for the one that may follow it.
  int64_t now = 1000;
  auto strangers = [&] {
    int taken = 0;
    for (int i = 0; i < 40; ++i) taken += admission.admit("203.0.113." + std::to_string(i), "", now);
    return taken;
  };
  EXPECT_EQ(strangers(), 5);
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

namespace {

// Past the table's bound: 131,072 addresses (IPv6: /64s of 16,384 /48s) took their handshakes of the
// day, then a crowd walks fresh addresses of `crowdPrefixes` /24s (/48s) at 40 connections' pace for
// 5 minutes, beside 200 new CPEs each at a fresh address of a prefix of its own, each session two
// handshakes 200 ms apart: the sessions the new CPEs keep (the tables fill at the strangers' rate,
// tried once a millisecond).
struct FullTable {
  long sessions = 0, kept = 0;
  long crowdTaken = 0;
};

FullTable pastTheBound(size_t newcomerPrefixes, int crowdPrefixes, bool v6) {
  HandshakePolicy policy;
  policy.newcomerPrefixes = newcomerPrefixes;
  HandshakeAdmission admission(kInAll, policy);
  auto place = [v6](long prefix, long host) {
    return v6 ? "2001:db8:" + std::to_string(prefix) + ":" + std::to_string(host) + "::"
              : ipv4(prefix * 256 + host % 256);
  };
  auto block = [v6](long prefix) { return v6 ? "2001:db8:" + std::to_string(prefix) + "::" : std::string(); };
  int64_t now = 1;
  // The day's first handshakes fill the tables: 8 a /24 (a /48), each tried until taken.
  auto full = [&] { return v6 ? admission.blocksHeld() >= policy.blocks : admission.placesHeld() >= policy.places; };
  for (long n = 0; !full(); ++now)
    if (admission.admit(place(1000 + n / 8, n % 8), block(1000 + n / 8), now)) ++n;
  FullTable o;
  const int64_t from = now, endMs = now + 300000;
  const long cpes = 200;
  long walked = 0;
  for (; now <= endMs; ++now) {
    // 40 connections, each a new address every 10 ms, walking the crowd's prefixes.
    for (int c = 0; c < 4; ++c, ++walked) {
      const long prefix = 500000 + walked % crowdPrefixes;
      o.crowdTaken += admission.admit(place(prefix, walked / crowdPrefixes), block(prefix), now);
    }
    // A new CPE's session every 1.5 s, its second connection 200 ms after its first.
    const int64_t t = now - from;
    if (t % 1500 == 0 && t / 1500 < cpes) {
      const long cpe = 800000 + t / 1500;
      const bool first = admission.admit(place(cpe, 2), block(cpe), now);
      ++o.sessions;
      o.kept += first && admission.admit(place(cpe, 2), block(cpe), now + 200);
    }
  }
  return o;
}

}  // namespace

// Once the tables are full for the day, newcomers share buckets by their prefix (/24, /48): a crowd
// walking fresh addresses of a few prefixes spends their buckets alone, and new CPEs elsewhere keep
// their sessions (one shared bucket for all, as before, leaves them none).
TEST(HandshakeAdmission, PastTheTablesBoundACrowdSpendsOnlyItsPrefixesBuckets) {
  struct Case {
    const char* name;
    size_t prefixes;
    int crowdPrefixes;
    bool v6;
    double leastKept;  // of the new CPEs' sessions
    double mostKept;
  } cases[] = {
      {"IPv4, one /24", 4096, 1, false, 0.9, 1},
      {"IPv4, 64 /24s", 4096, 64, false, 0.9, 1},
      {"IPv6, 16 /48s", 4096, 16, true, 0.9, 1},
      {"IPv4, one bucket for all newcomers", 1, 1, false, 0, 0.1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const FullTable o = pastTheBound(k.prefixes, k.crowdPrefixes, k.v6);
    std::printf("[ figures ] %s: new CPEs kept %ld of %ld sessions beside a crowd that took %ld\n", k.name, o.kept,
                o.sessions, o.crowdTaken);
    EXPECT_GE(o.kept, static_cast<long>(k.leastKept * o.sessions));
    EXPECT_LE(o.kept, static_cast<long>(k.mostKept * o.sessions));
    EXPECT_GT(o.crowdTaken, 0);
  }
}
