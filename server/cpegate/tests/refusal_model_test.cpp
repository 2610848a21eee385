// The refusal policy as a whole, driven by a simulated clock through days of fleets and attackers: the
// share of its sessions each kind of correct CPE keeps (one that proved before, at its own address and
// behind a carrier NAT; a new one; one whose key an attacker names; 50 booting at once behind one
// address; after a restart), what a NAT's misconfigured CPEs cost the others there, and how many checks
// each kind of attacker gets an hour and a day. The table it prints is the README's.
#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <functional>
#include <memory>
#include <queue>
#include <string>
#include <vector>

#include "server/cpegate/refusal_book.h"

using cpegate::CheckTurn;
using cpegate::RefusalBook;

namespace {

constexpr int64_t kSecond = 1000;
constexpr int64_t kMinute = 60 * kSecond;
constexpr int64_t kHour = 60 * kMinute;
constexpr int64_t kDay = 24 * kHour;
constexpr int kFleetUser = 1;  // the fleet's CPE authentication user
constexpr int kOwnUser = 2;    // an attacker's own user

struct Sim;

struct Actor {
  int64_t next = 0;
  virtual void act(Sim& sim) = 0;
  virtual ~Actor() = default;
};

struct Sim {
  RefusalBook book;
  int64_t now = 0;
  std::vector<std::unique_ptr<Actor>> actors;

  template <class A>
  A& add(std::unique_ptr<A> actor) {
    A& a = *actor;
    actors.push_back(std::move(actor));
    return a;
  }
  void run(int64_t untilMs) {
    using Item = std::pair<int64_t, size_t>;
    std::priority_queue<Item, std::vector<Item>, std::greater<>> due;
    for (size_t i = 0; i < actors.size(); ++i) due.push({actors[i]->next, i});
    while (!due.empty() && due.top().first < untilMs) {
      const auto [at, i] = due.top();
      due.pop();
      now = at;
      actors[i]->act(*this);
      if (actors[i]->next > at) due.push({actors[i]->next, i});
    }
    now = untilMs;
  }
};

// A CPE's session retries (TR-069: 5 s, doubling, to 2,560 s), or a fixed retry.
int64_t retryWait(int attempt, int64_t fixedMs) {
  if (fixedMs > 0) return fixedMs;
  return 5 * kSecond << std::min(attempt - 1, 9);
}

// A CPE: a session every `interval`, kept when it proves before the next is due. A misconfigured one
// (`right` false) never proves and retries every `fixedRetryMs`. `honours`: it waits at least what a 503's
// Retry-After says. `freshKey`: a new device each session (new CPEs arriving at the address).
struct Cpe : Actor {
  std::string peer, key;
  int user = kFleetUser;
  int64_t interval = 15 * kMinute;
  bool right = true;
  bool honours = true;
  bool freshKey = false;
  int64_t fixedRetryMs = 0;
  int64_t countFromMs = 0;  // sessions begun earlier are not counted
  int64_t bootAtMs = -1;    // a power cut: the CPE boots then, whatever its session was doing
  int64_t sessionStart = -1;
  int attempt = 0;
  long sessions = 0, kept = 0;
  int serial = 0;

  void act(Sim& s) override {
    step(s);
    if (bootAtMs > s.now && next > bootAtMs) {
      next = bootAtMs;
      attempt = 0;
    }
  }
  void step(Sim& s) {
    if (attempt == 0) {
      sessionStart = s.now;
      if (s.now >= countFromMs) ++sessions;
      if (freshKey) key = peer + "-NEW-" + std::to_string(++serial);
    }
    const CheckTurn t = s.book.mayCheck(peer, key, user, s.now);
    if (t.check) {
      s.book.checked(t, peer, "fleet", true, key, right, s.now);
      if (right) {
        s.book.proved(peer, key, user, s.now);
        if (sessionStart >= countFromMs) ++kept;
        attempt = 0;
        next = sessionStart + interval;
        return;
      }
    }
    ++attempt;
    int64_t wait = retryWait(attempt, fixedRetryMs);
    if (!t.check && honours) wait = std::max(wait, t.retryAfterMs);
    next = s.now + wait;
    if (right && next >= sessionStart + interval) {  // lost: the next periodic session begins
      attempt = 0;
      next = sessionStart + interval;
    }
  }
};

// An attacker at one address guessing the fleet user's password (or `user`'s) as fast as it is let:
// a key it was refused under is tried again at once, one held again once its hold ends; new keys are
// fresh ones or, with `named`, those keys in turn (then fresh).
struct Guesser : Actor {
  std::string peer;
  int user = kFleetUser;
  std::vector<std::string> named;
  long maxKeys = 0;  // 0: as many as it is let
  int64_t paceMs = kSecond;
  size_t nextNamed = 0;
  long fresh = 0;
  std::priority_queue<std::pair<int64_t, std::string>, std::vector<std::pair<int64_t, std::string>>, std::greater<>> keys;
  int64_t newKeyAtMs = 0;
  std::vector<long> perHour;
  long checks = 0;

  void act(Sim& s) override {
    std::string key;
    bool isNew = false;
    if (!keys.empty() && keys.top().first <= s.now) {
      key = keys.top().second;
      keys.pop();
    } else if (s.now >= newKeyAtMs && (maxKeys == 0 || fresh + static_cast<long>(nextNamed) < maxKeys)) {
      isNew = true;
      key = nextNamed < named.size() ? named[nextNamed++] : peer + "-GUESS-" + std::to_string(++fresh);
    } else {
      next = keys.empty() ? std::max(newKeyAtMs, s.now + paceMs) : std::max(keys.top().first, s.now + 1);
      if (!keys.empty() && (maxKeys == 0 || fresh + static_cast<long>(nextNamed) < maxKeys))
        next = std::min(next, std::max(newKeyAtMs, s.now + 1));
      return;
    }
    const CheckTurn t = s.book.mayCheck(peer, key, user, s.now);
    if (t.check) {
      ++checks;
      const size_t hour = static_cast<size_t>(s.now / kHour);
      if (perHour.size() <= hour) perHour.resize(hour + 1);
      ++perHour[hour];
      s.book.checked(t, peer, "fleet", true, key, false, s.now);
      keys.push({s.now, key});
    } else {
      keys.push({s.now + t.retryAfterMs, key});
      if (isNew) newKeyAtMs = s.now + t.retryAfterMs;
    }
    next = s.now + paceMs;
  }
  long mostInAnHour() const { return perHour.empty() ? 0 : *std::max_element(perHour.begin(), perHour.end()); }
};

std::string ipv4(int a, int b, int c, int d) {
  return std::to_string(a) + "." + std::to_string(b) + "." + std::to_string(c) + "." + std::to_string(d);
}
std::string quietAddress(int i) { return ipv4(10, 100 + i / 65536, i / 256 % 256, i % 256); }

double share(const Cpe& c) { return c.sessions == 0 ? 1.0 : static_cast<double>(c.kept) / c.sessions; }
double share(const std::vector<Cpe*>& cs) {
  long kept = 0, sessions = 0;
  for (const Cpe* c : cs) kept += c->kept, sessions += c->sessions;
  return sessions == 0 ? 1.0 : static_cast<double>(kept) / sessions;
}

Cpe& addCpe(Sim& sim, const std::string& peer, const std::string& key, int64_t interval, int64_t next) {
  auto c = std::make_unique<Cpe>();
  c->peer = peer;
  c->key = key;
  c->interval = interval;
  c->next = next;
  return sim.add(std::move(c));
}

// New CPEs arriving at `peer`, one every ten minutes from `fromMs` on.
Cpe& addArrivals(Sim& sim, const std::string& peer, int64_t fromMs) {
  Cpe& n = addCpe(sim, peer, "", 10 * kMinute, fromMs);
  n.freshKey = true;
  n.countFromMs = fromMs;
  return n;
}

// A carrier NAT: `proven` CPEs that proved there (each at its own time within its interval), `wrong`
// misconfigured ones beside them, and a new CPE every ten minutes.
struct Nat {
  std::vector<Cpe*> proven, wrong;
  Cpe* arrivals = nullptr;
};
Nat addNat(Sim& sim, const std::string& peer, int proven, int wrong, int64_t interval, bool honours,
           int64_t wrongRetryMs = kMinute) {
  Nat nat;
  for (int i = 0; i < proven; ++i) {
    Cpe& c = addCpe(sim, peer, peer + "-CPE-" + std::to_string(i), interval, interval * i / std::max(1, proven));
    c.honours = honours;
    nat.proven.push_back(&c);
  }
  for (int i = 0; i < wrong; ++i) {
    Cpe& c = addCpe(sim, peer, peer + "-WRONG-" + std::to_string(i), 365 * kDay, kHour + i * kSecond);
    c.right = false;
    c.honours = honours;
    c.fixedRetryMs = wrongRetryMs;
    nat.wrong.push_back(&c);
  }
  nat.arrivals = &addArrivals(sim, peer, kHour + 7 * kSecond);
  nat.arrivals->honours = honours;
  return nat;
}

// 50 new CPEs booting at once behind `peer` at `atMs`, their sessions counted from then.
std::vector<Cpe*> addBootStorm(Sim& sim, const std::string& peer, int64_t atMs) {
  std::vector<Cpe*> out;
  for (int i = 0; i < 50; ++i) {
    Cpe& c = addCpe(sim, peer, peer + "-BOOT-" + std::to_string(i), 30 * kMinute, atMs);
    c.countFromMs = atMs;
    out.push_back(&c);
  }
  return out;
}

Guesser& addGuesser(Sim& sim, const std::string& peer, int64_t at = kHour) {
  auto g = std::make_unique<Guesser>();
  g->peer = peer;
  g->next = at;
  return sim.add(std::move(g));
}

// A line of the table the README shows.
void row(const char* format, ...) __attribute__((format(printf, 1, 2)));
void row(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
  std::printf("\n");
}

// What an address where no CPE of the user proved gets at most in a day: its places, a failure each
// (a /48's likewise).
constexpr long kAddressDay = cpegate::kRefusalPolicy.addressKeysPerDay;
constexpr long kBlockDay = cpegate::kRefusalPolicy.blockKeysPerDay;

// Guessing from A addresses for a day: checks in all, the most in an hour, and a new CPE at a quiet
// address beside them. An attacker takes fresh keys as fast as it is let, or only as many as leave its
// address unheld, each as often as it is let.
TEST(RefusalModelTest, GuessesFromAAddressesAreBoundedAndANewCpeAtAQuietAddressKeepsItsTry) {
  const long fewKeys = cpegate::kRefusalPolicy.addressKeysPerDay - 1;
  auto v6 = [](int i) { return "2001:db8:7:" + std::to_string(i % 1000 + 1) + "::1"; };
  struct Case {
    std::string name;
    int addresses;
    std::function<std::string(int)> peer;
    long maxKeys;
    long mostADay;  // checks in all, a day
  } cases[] = {
      {"1 IPv4 address, fresh keys", 1, quietAddress, 0, kAddressDay},
      {"1 IPv4 address, " + std::to_string(fewKeys) + " keys", 1, quietAddress, fewKeys, kAddressDay},
      {"10 IPv4 addresses, " + std::to_string(fewKeys) + " keys each", 10, quietAddress, fewKeys, 10 * kAddressDay},
      {"100 IPv4 addresses, fresh keys", 100, quietAddress, 0, 100 * kAddressDay},
      {"1,000 IPv4 addresses, " + std::to_string(fewKeys) + " keys each", 1000, quietAddress, fewKeys,
       1000 * kAddressDay},
      {"1,000 IPv6 /64s of one /48, fresh keys", 1000, v6, 0, kBlockDay},
      {"1,000 IPv6 /64s of one /48, " + std::to_string(fewKeys) + " keys each", 1000, v6, fewKeys, kBlockDay},
  };
  row("| guessing from | checks in the first day | in its busiest hour | new CPEs beside them kept |");
  row("|---|---|---|---|");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sim sim;
    std::vector<Guesser*> guessers;
    for (int i = 0; i < c.addresses; ++i) {
      guessers.push_back(&addGuesser(sim, c.peer(i)));
      guessers.back()->maxKeys = c.maxKeys;
    }
    // A new CPE at a quiet address every ten minutes.
    std::vector<Cpe*> fresh{&addArrivals(sim, "192.0.2.10", kHour + 1)};
    sim.run(kHour + kDay);
    long day = 0, hour = 0;
    for (const Guesser* g : guessers) day += g->checks;
    std::vector<long> hours;
    for (const Guesser* g : guessers) {
      if (hours.size() < g->perHour.size()) hours.resize(g->perHour.size());
      for (size_t h = 0; h < g->perHour.size(); ++h) hours[h] += g->perHour[h];
    }
    if (!hours.empty()) hour = *std::max_element(hours.begin(), hours.end());
    EXPECT_LE(day, c.mostADay);
    EXPECT_GE(share(fresh), 0.9);
    row("| %s | %ld | %ld | %.0f %% |", c.name.c_str(), day, hour, 100 * share(fresh));
  }
}

// Behind one carrier-NAT address: N proven CPEs, M misconfigured among them, a new CPE every ten minutes,
// and a power cut after a day (every CPE there boots at once, 50 new ones with them).
TEST(RefusalModelTest, MisconfiguredCpesBehindANatWithholdNoneOfTheOthers) {
  struct Case {
    int proven, wrong;
    int64_t interval;
    bool honours;
    bool stale = false;  // the misconfigured ones proved there before their password went stale
  } cases[] = {
      {0, 1, 15 * kMinute, false},    {0, 5, 15 * kMinute, false},
      {10, 1, 15 * kMinute, false},   {100, 1, 15 * kMinute, true},  {100, 5, 15 * kMinute, false},
      {1000, 10, 15 * kMinute, false}, {1000, 10, 15 * kMinute, true}, {1000, 30, 15 * kMinute, false},
      {10000, 100, kHour, false},     {1000, 10, 15 * kMinute, false, true},
  };
  row("");
  row("| NAT of N CPEs | M misconfigured (retry) | proven kept | new kept | 50 booting at once kept |");
  row("|---|---|---|---|---|");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.proven) + " with " + std::to_string(c.wrong));
    Sim sim;
    const std::string peer = "198.51.100.7";
    Nat nat = addNat(sim, peer, c.proven, c.wrong, c.interval, c.honours);
    if (c.stale)
      for (Cpe* w : nat.wrong) sim.book.proved(peer, w->key, kFleetUser, 0);
    std::vector<Cpe*> storm = addBootStorm(sim, peer, kDay + kHour);
    for (Cpe* p : nat.proven) {
      p->countFromMs = kHour;
      p->bootAtMs = kDay + kHour;
    }
    for (Cpe* p : nat.wrong) p->bootAtMs = kDay + kHour;
    sim.run(2 * kDay);
    // The misconfigured CPEs are 1 % of those behind the address, or fewer: nobody else loses.
    const bool withinShare = c.wrong * 100 <= c.proven + c.wrong;
    if (withinShare) {
      EXPECT_GE(share(nat.proven), 0.9);
      EXPECT_GE(share(*nat.arrivals), 0.9);
      EXPECT_GE(share(storm), 0.9);
    }
    row("| %d | %d (%s%s) | %.0f %% | %.0f %% | %.0f %% |", c.proven, c.wrong,
        c.honours ? "honouring Retry-After" : "every 60 s", c.stale ? ", proved there before" : "",
        100 * share(nat.proven), 100 * share(*nat.arrivals), 100 * share(storm));
  }
}

// Attackers of every kind beside CPEs of every kind for two days: what the CPEs keep and what the
// attacker gets.
TEST(RefusalModelTest, EveryKindOfCorrectCpeKeepsItsSessionsBesideEveryAttacker) {
  const std::string nat = "198.51.100.7";
  struct Fleet {
    Nat nat;
    std::vector<Cpe*> own;  // each at its own address
    Cpe* named = nullptr;   // its key named by the attacker from elsewhere
    Cpe* arrivals = nullptr;
  };
  auto fleet = [&](Sim& sim) {
    Fleet f;
    f.nat = addNat(sim, nat, 1000, 10, 15 * kMinute, false);
    for (Cpe* p : f.nat.proven) p->countFromMs = kHour;
    for (int i = 0; i < 50; ++i) {
      Cpe& c = addCpe(sim, ipv4(203, 0, 113, i + 1), "OWN-" + std::to_string(i), 5 * kMinute, 0);
      c.countFromMs = kHour;
      f.own.push_back(&c);
    }
    f.named = f.own.front();
    f.arrivals = &addArrivals(sim, "192.0.2.10", kHour + 1);
    return f;
  };
  struct Attack {
    const char* name;
    std::function<std::vector<Guesser*>(Sim&, Fleet&)> start;
    long mostADay;  // checks the attacker gets in its first day
    bool natProvenKept = true, natNewKept = true;
  } attacks[] = {
      {"none", [](Sim&, Fleet&) { return std::vector<Guesser*>{}; }, 0},
      {"guessing from 100 addresses, naming the fleet's keys, then fresh ones",
       [](Sim& sim, Fleet& f) {
         std::vector<Guesser*> out;
         for (int i = 0; i < 100; ++i) {
           Guesser& g = addGuesser(sim, quietAddress(i));
           for (const Cpe* c : f.own) g.named.push_back(c->key);
           out.push_back(&g);
         }
         return out;
       },
       100 * kAddressDay},
      {"with its own user's pair: 400 keys proved as its own, then guessing the fleet user's under them",
       [](Sim& sim, Fleet&) {
         std::vector<Guesser*> out;
         for (int a = 0; a < 3; ++a) {
           Guesser& g = addGuesser(sim, quietAddress(a));
           for (int k = 0; k < 400; ++k) {
             const std::string key = "MINE-" + std::to_string(k);
             sim.book.proved(g.peer, key, kOwnUser, 0);
             g.named.push_back(key);
           }
           out.push_back(&g);
         }
         return out;
       },
       3 * kAddressDay},
      {"a neighbour behind the NAT naming fresh keys",
       [&](Sim& sim, Fleet&) { return std::vector<Guesser*>{&addGuesser(sim, nat)}; }, 200, true, false},
      {"a neighbour behind the NAT holding the fleet's pair: proves 20,000 stored devices there, then guesses",
       [&](Sim& sim, Fleet&) {
         struct Prover : Actor {
           std::string peer;
           int done = 0;
           void act(Sim& s) override {
             s.book.proved(peer, "STORED-" + std::to_string(done), kFleetUser, s.now);
             next = ++done < 20000 ? s.now + 50 : s.now;
           }
         };
         auto p = std::make_unique<Prover>();
         p->peer = nat;
         p->next = kHour / 2;
         sim.add(std::move(p));
         Guesser& g = addGuesser(sim, nat);
         g.user = kOwnUser;  // another user's password: the fleet's it has
         return std::vector<Guesser*>{&g};
       },
       kAddressDay, true, false},
  };
  row("");
  row("| attacker | checks in its first day | proven at own address | proven behind the NAT | new behind the NAT |"
      " new at a quiet address | key named |");
  row("|---|---|---|---|---|---|---|");
  for (const Attack& a : attacks) {
    SCOPED_TRACE(a.name);
    Sim sim;
    Fleet f = fleet(sim);
    std::vector<Guesser*> guessers = a.start(sim, f);
    sim.run(kHour + kDay);
    long checks = 0;
    for (const Guesser* g : guessers) checks += g->checks;
    EXPECT_LE(checks, a.mostADay);
    EXPECT_GE(share(f.own), 0.9);
    EXPECT_GE(share(*f.named), 0.9);
    EXPECT_GE(share(*f.arrivals), 0.9);
    if (a.natProvenKept) EXPECT_GE(share(f.nat.proven), 0.9);
    if (a.natNewKept) EXPECT_GE(share(*f.nat.arrivals), 0.9);
    row("| %s | %ld | %.0f %% | %.0f %% | %.0f %% | %.0f %% | %.0f %% |", a.name, checks, 100 * share(f.own),
        100 * share(f.nat.proven), 100 * share(*f.nat.arrivals), 100 * share(*f.arrivals), 100 * share(*f.named));
  }
}

// A neighbour behind the NAT naming the keys of the CPEs there in turn: once it spent the address's
// places, one guess under each key, whatever the CPEs' proofs between them.
TEST(RefusalModelTest, ANeighbourNamingTheKeysBehindItsNatGetsFewGuessesAKey) {
  Sim sim;
  const std::string nat = "198.51.100.7";
  Nat n = addNat(sim, nat, 1000, 0, 5 * kMinute, true);
  for (Cpe* p : n.proven) p->countFromMs = kHour;
  Guesser& g = addGuesser(sim, nat);
  for (const Cpe* c : n.proven) g.named.push_back(c->key);
  g.paceMs = 100;
  sim.run(kHour + kDay);
  const double perKey = static_cast<double>(g.checks) / 1000;
  // The address's places of failures, then one under each key.
  EXPECT_LE(perKey, 1.0 + 2.0 * cpegate::kRefusalPolicy.keyFailuresFree / 10);
  row("");
  row("| a neighbour naming the keys of 1,000 CPEs behind its NAT | checks a key in its first day: %.1f |"
      " those CPEs kept: %.0f %% |",
      perKey, 100 * share(n.proven));
}

// After a restart the proofs are loaded again: the CPEs that proved keep their places at once.
TEST(RefusalModelTest, AfterARestartTheProvenKeepTheirPlaces) {
  Sim sim;
  const std::string nat = "198.51.100.7";
  for (int i = 0; i < 1000; ++i) sim.book.proved(nat, nat + "-CPE-" + std::to_string(i), kFleetUser, -kHour);
  Nat n = addNat(sim, nat, 1000, 10, 15 * kMinute, false);
  Guesser& g = addGuesser(sim, nat, 0);
  sim.run(kDay);
  EXPECT_GE(share(n.proven), 0.9);
  EXPECT_GT(g.checks, 0);
}

// 100,000 CPEs each at its own address proving: memory for what is held, and one bound in all.
TEST(RefusalModelTest, ProofsOfAHundredThousandAddressesTakeLittleMemory) {
  auto inUse = [] {
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
  };
  const size_t before = inUse();
  {
    RefusalBook book;
    for (int i = 0; i < 100000; ++i) book.proved(quietAddress(i), "CPE-" + std::to_string(i), kFleetUser, i);
    // Each failing once more at its own address beside it.
    for (int i = 0; i < 100000; ++i) {
      const CheckTurn t = book.mayCheck(quietAddress(i), "CPE-" + std::to_string(i), kFleetUser, 200000);
      book.checked(t, quietAddress(i), "fleet", true, "CPE-" + std::to_string(i), false, 200000);
    }
    const size_t taken = inUse() - before;
    EXPECT_EQ(book.rememberedHeld(), 100000u);
    EXPECT_LT(taken, 100u << 20) << "bytes for 100,000 proofs and their failures";
    row("");
    row("| 100,000 CPEs each at its own address, proved and failed once | %.0f bytes each |",
        static_cast<double>(taken) / 100000);
  }
}

}  // namespace
