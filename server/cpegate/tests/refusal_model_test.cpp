// The refusal policy as a whole, driven by a simulated clock through days of fleets and attackers, each
// request on the path it takes (the head gate's decisions, its check on the first 8 KB of a longer body,
// else the credential gate's, and the book), with Informs within one look, of 12 KB and of 1.4 MB: the
// share of its sessions each kind of correct CPE keeps (one that proved before, at its own address and
// behind a carrier NAT; a new one; one whose key an attacker names; 50 booting at once behind one
// address; one that moved behind a NAT; after a restart through the real reload of the kept proofs),
// what a NAT's misconfigured CPEs cost the others there, and how many checks each kind of attacker
// gets a day, past every table's bound, with and without a device key, with wrong passwords and with
// another user's right one. A randomized search over attackers (QARV_REFUSAL_SEEDS seeds, default
// kSeedsInCi; QARV_REFUSAL_MOST_ADDRESSES addresses at most, default kAddressesInCi) asserts the same
// figures. Every figure asserted is the README's, written out here; the tables printed are the README's.
#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <limits>
#include <memory>
#include <queue>
#include <random>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/datavault/datavault.h"
#include "platform/toolbelt/accessaddress.h"
#include "server/cpegate/body_envelopes.h"
#include "server/cpegate/credential_gate.h"
#include "server/cpegate/head_gate.h"
#include "server/cpegate/inventory_keys.h"
#include "server/cpegate/refusals.h"
#include "tests/support/testdb.h"

using cpegate::CheckTurn;
using cpegate::RefusalBook;

namespace {

constexpr int64_t kSecond = 1000;
constexpr int64_t kMinute = 60 * kSecond;
constexpr int64_t kHour = 60 * kMinute;
constexpr int64_t kDay = 24 * kHour;
constexpr int kFleetUser = 1;  // the fleet's CPE authentication user
constexpr int kOwnUser = 2;    // an attacker's own user
constexpr int64_t kNever = std::numeric_limits<int64_t>::max();

// The README's figures.
constexpr long kChecksAnAddressADay = 5;   // where no CPE of the user proved
constexpr long kChecksABlockADay = 20;     // the /64s of one /48 together
constexpr long kAddressesTold = 131072;    // past them, newcomers share one address's places
constexpr long kBlocksTold = 16384;
constexpr long kChecksFromAnyNumberOfAddresses = 131072 * 5 + 5;
constexpr long kStoredKeysTold = 65536;  // stored keys that never proved, within their day's allowance
constexpr double kKept = 0.9;  // of its sessions, every kind of correct CPE
// Guesses an address where N CPEs of the user proved gets a day, by the README's formula: under
// strangers' keys (4 + N/32)·6 + 1, under the keys remembered there 5 + N/32 and one more under each.
long neighbourChecks(long proven, long keysNamed) {
  return (4 + proven / 32) * 6 + 1 + (keysNamed > 0 ? 5 + proven / 32 + keysNamed : 0);
}
// What A addresses (IPv6: /64s of B /48s) get at most a day.
long guessingBound(long addresses, long blocks) {
  const long byAddress = std::min(kChecksAnAddressADay * addresses, kChecksFromAnyNumberOfAddresses);
  if (blocks == 0) return byAddress;
  return std::min(byAddress, kChecksABlockADay * (std::min(blocks, kBlocksTold) + (blocks > kBlocksTold ? 1 : 0)));
}

// The Informs a request carries: of `bytes` bytes (0: within one look, as long as written), with its
// DeviceId in its first bytes (`keyFirst`) or past the first 8 KB (a header as long as a look before it).
struct Body {
  const char* name;
  long bytes;
  bool keyFirst;
};
constexpr Body kWithinLook{"within the look", 0, true};
constexpr Body k12KB{"12 KB", 12000, true};
constexpr Body k14MB{"1.4 MB", 1400000, true};
constexpr Body k12KBKeyLate{"12 KB, no key in its first 8 KB", 12000, false};
constexpr Body k14MBKeyLate{"1.4 MB, no key in its first 8 KB", 1400000, false};
constexpr Body kBodies[] = {kWithinLook, k12KB, k14MB, k12KBKeyLate, k14MBKeyLate};
// A CPE's Informs of that size: its DeviceId comes early.
constexpr Body cpeBody(const Body& b) { return b.bytes == 0 ? kWithinLook : b.bytes == k12KB.bytes ? k12KB : k14MB; }
constexpr uint64_t kMaxAnswerSize = 16 * 1024 * 1024;  // [CWMPD] MaxAnswerSize as shipped
constexpr size_t kLook = 8192;                         // what the head gate looks at first

// The start of an Inform of `key` ("OUI-serial"; empty: none), `upTo` bytes of it at least where it
// is longer than that (its parameters fill it); whole where it is within one look.
std::string informStart(const std::string& key, const Body& body, size_t upTo) {
  std::string text =
      "<?xml version=\"1.0\"?><soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\" "
      "xmlns:cwmp=\"urn:dslforum-org:cwmp-1-0\"><soap:Header><cwmp:ID soap:mustUnderstand=\"1\">1</cwmp:ID>";
  if (!body.keyFirst) text += "<cwmp:HoldRequests soap:mustUnderstand=\"0\">0" + std::string(kLook, ' ') + "</cwmp:HoldRequests>";
  text += "</soap:Header><soap:Body><cwmp:Inform>";
  if (!key.empty()) {
    const size_t dash = key.find('-');
    text += "<DeviceId><Manufacturer>Qarvtest</Manufacturer><OUI>" + key.substr(0, dash) +
            "</OUI><ProductClass>Box</ProductClass><SerialNumber>" + key.substr(dash + 1) + "</SerialNumber></DeviceId>";
  }
  text += "<Event><EventStruct><EventCode>1 BOOT</EventCode><CommandKey></CommandKey></EventStruct></Event>"
          "<MaxEnvelopes>1</MaxEnvelopes><CurrentTime>2026-12-25T00:00:00Z</CurrentTime><RetryCount>0</RetryCount>"
          "<ParameterList>";
  const size_t until = body.bytes == 0 ? 0 : std::min(upTo, static_cast<size_t>(body.bytes));
  if (text.size() < until)
    text += "<ParameterValueStruct><Name>Device.X_QARVTEST.Value</Name><Value>" + std::string(until - text.size(), 'v') +
            "</Value></ParameterValueStruct>";
  if (body.bytes == 0) text += "</ParameterList></cwmp:Inform></soap:Body></soap:Envelope>";
  return text;
}

// Wall time of the simulated clock's 0 (the kept proofs' times).
const long long kWallStart = static_cast<long long>(std::time(nullptr)) - 10 * 24 * 3600;

struct Sim;

struct Actor {
  int64_t next = 0;  // when it acts next; kNever once it is done
  virtual void act(Sim& sim) = 0;
  virtual ~Actor() = default;
};

// What a request brings: a wrong password, the right one, another user's right password for a device
// bound to the fleet's user (it passes, and the Inform refuses it), or a right one that failed on the
// users of a moment ago and proved on those read again.
enum class Brings { Wrong, Right, AnotherUsersRight, RightAfterARead };

struct Sim {
  std::unique_ptr<RefusalBook> book = std::make_unique<RefusalBook>();
  // The inventory's device keys: never read (every key stored, checked as before) unless a case reads them.
  cpegate::InventoryKeys keys;
  bool lastUnchecked = false;  // the last attempt had a session without a check (a key the inventory does not hold)
  bool lastNoDevice = false;   // the last attempt's pair proved for no device and its body was refused
  bool lastKeyUnchecked = false;  // the same, or refused for its size unchecked
  DbPool* pool = nullptr;  // where the proofs are kept, for restarts
  int64_t now = 0;
  std::vector<std::unique_ptr<Actor>> actors;
  long restarts = 0;

  template <class A>
  A& add(std::unique_ptr<A> actor) {
    A& a = *actor;
    actors.push_back(std::move(actor));
    return a;
  }
  long long wall() const { return kWallStart + now / 1000; }
  // The proof of a stored device, as the Inform's step notes it: remembered, and kept where the book
  // says it is new or renewed.
  void proved(const std::string& peer, const std::string& key, int user) {
    keys.stored(key, user);
    keys.proved(key);
    const bool renewed = book->proved(peer, key, user, now, cpegate::kRefusalPolicy.proofRefreshMs);
    if (!renewed || !pool) return;
    DbConnection* conn = db_get_connection(pool);
    ASSERT_NE(conn, nullptr);
    cpegate::keep_proof(conn, toolbelt::countedAddress(peer), key, user, wall());
    db_free_connection(pool, conn);
  }
  // The inventory as read: `stored` keys (never proved, bound to no user), `addsNew`: AutoAddCPE 0.
  void readInventory(const std::vector<std::string>& stored, bool addsNew) {
    std::vector<cpegate::InventoryKeys::Row> rows;
    for (const std::string& k : stored) rows.push_back({cpegate::InventoryKeys::hashOf(k), 0, false});
    keys.replace(std::move(rows), keys.sequence());
    keys.setAddsNew(addsNew);
  }
  // cpegate stops and starts: a new book, the kept proofs read back.
  void restart() {
    book = std::make_unique<RefusalBook>();
    if (pool) cpegate::load_remembered_proofs(pool, *book, now, wall());
    ++restarts;
  }
  // What the first bytes of an Inform of `key` name, as the head gate reads them (the same bytes, the
  // same answer: read once a key and body).
  std::unordered_map<std::string, BodyPeek> peeks;
  const BodyPeek& firstBytesOf(const std::string& key, const Body& body, uint64_t look) {
    if (peeks.size() > 1000000) peeks.clear();
    auto [at, added] = peeks.try_emplace(key + '\n' + body.name);
    if (added) {
      const std::string text = informStart(key, body, look);
      at->second = peekBody(std::string_view(text).substr(0, std::min<size_t>(text.size(), look)), "text/xml");
    }
    return at->second;
  }
  // One request's credentials on the path a request takes: its head (the head gate's decisions), its
  // first 8 KB where its body is longer (checked there, for the device key they name), else the
  // credential gate's check of the whole body; the book counts either once. Whether they were checked,
  // and when not (or when a failure is answered as withheld) the Retry-After.
  bool attempt(const std::string& peer, const std::string& key, int user, Brings brings, int64_t* retryAfterMs,
               const Body& body = kWithinLook) {
    HeadFacts facts;
    facts.asked = true;
    facts.credentials = true;
    facts.askedScheme = true;
    facts.length = body.bytes == 0 ? static_cast<int64_t>(kLook / 4) : body.bytes;
    httpd_head_verdict_t verdict{};
    decide_head(facts, kMaxAnswerSize, HTTP_AUTH_DIGEST, &verdict);
    EXPECT_FALSE(verdict.challenge || verdict.busy) << "credentials of the scheme go to their check";
    const bool passes = brings != Brings::Wrong && brings != Brings::RightAfterARead;
    CheckTurn turn;
    auto check = [&](const std::string& deviceKey, PairCheck& pair) {
      pair = check_pair_in(*book, [this] { return now; }, peer, deviceKey, "fleet", user, 0,
                           [passes](CpeProof&) { return passes ? CpeCheck::Proven : CpeCheck::Refused; },
                           keys.allowanceFor(deviceKey, user));
      turn = pair.turn;
      return true;
    };
    auto unchecked = [this](const std::string& deviceKey) { return keys.unchecked(deviceKey); };
    HeadCheck head;
    PairCheck pair;
    const bool looked = verdict.look && static_cast<uint64_t>(facts.length) > verdict.look;
    lastUnchecked = lastKeyUnchecked = lastNoDevice = false;
    if (looked) {
      head = check_on_look(firstBytesOf(key, body, verdict.look), unchecked, check);
      verdict_on_look(head, kMaxAnswerSize, &verdict);
      EXPECT_EQ(head.checked && head.check == CpeCheck::Proven && !head.deviceKey.empty(),
                verdict.max_body == kMaxAnswerSize);
      // A pair proved for no device its first bytes name: a stranger's bound; above it, refused for its
      // size as a failure after its pass (gate_unread_request), never a proof.
      if (head.checked && head.check == CpeCheck::Proven && head.deviceKey.empty()) {
        EXPECT_EQ(verdict.max_body, kUnprovenBodySize);
        if (static_cast<uint64_t>(facts.length) > kUnprovenBodySize) {
          int64_t retry = 0;
          *retryAfterMs = book->refusedAfterPass(peer, std::string(), user, now, &retry) ? retry : 0;
          lastNoDevice = true;
          return true;
        }
      }
      // Not checked, it keeps a stranger's bound, whatever it brings.
      if (head.unchecked) EXPECT_EQ(verdict.max_body, kUnprovenBodySize);
    } else if (unchecked(key)) {
      head.unchecked = true;  // the credential gate reads it unchecked
    } else {
      // Read whole: the credential gate checks it for the key the body names (its peek of a whole
      // body is the gate's tests'; here the key the Inform holds).
      check(key, pair);
      head.checked = pair.turn.check;
      head.withheld = !pair.turn.check;
      head.retryAfterMs = pair.turn.retryAfterMs;
      head.check = pair.outcome.check;
      head.held = pair.outcome.held;
      if (head.checked) head.retryAfterMs = pair.outcome.retryAfterMs;
    }
    *retryAfterMs = head.retryAfterMs;
    // Not checked: the Inform's session without a device, whatever the password (a body beyond a
    // stranger's bound is refused for its size alike).
    if (head.unchecked) {
      lastKeyUnchecked = true;
      lastUnchecked = static_cast<uint64_t>(facts.length) <= kUnprovenBodySize;
      return false;
    }
    if (!head.checked) return false;
    // What the Inform's parse names: the key, wherever in the body.
    bool held = head.held;
    // A failure on the users of a moment ago stands on those read again (the head's is not read again).
    if (brings == Brings::RightAfterARead && !looked && !held) book->forgive(turn, peer, key, now);
    int64_t retry = head.retryAfterMs;
    if (brings == Brings::AnotherUsersRight)
      held = book->refusedAfterPass(peer, key, user, now, &retry, keys.allowanceFor(key, user));
    *retryAfterMs = held ? retry : 0;
    return true;
  }
  void run(int64_t untilMs) {
    using Item = std::pair<int64_t, size_t>;
    std::priority_queue<Item, std::vector<Item>, std::greater<>> due;
    // Actors added since the last run begin now at the earliest.
    for (size_t i = 0; i < actors.size(); ++i) due.push({std::max(actors[i]->next, now), i});
    while (!due.empty() && due.top().first < untilMs) {
      const auto [at, i] = due.top();
      due.pop();
      now = at;
      actors[i]->act(*this);
      if (actors[i]->next >= at) due.push({actors[i]->next, i});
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
  Brings brings = Brings::Right;  // when right
  bool honours = true;
  bool freshKey = false;
  Body body = kWithinLook;  // its Informs
  int64_t fixedRetryMs = 0;
  int64_t countFromMs = 0;  // sessions begun earlier are not counted
  int64_t bootAtMs = -1;    // a power cut: the CPE boots then, whatever its session was doing
  std::function<void(Cpe&, Sim&)> beforeSession;  // where it is, by then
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
      if (beforeSession) beforeSession(*this, s);
      sessionStart = s.now;
      if (s.now >= countFromMs) ++sessions;
      if (freshKey) key = peer + "-NEW-" + std::to_string(++serial);
    }
    int64_t retryAfter = 0;
    const bool checked = s.attempt(peer, key, user, right ? brings : Brings::Wrong, &retryAfter, body);
    if (s.lastUnchecked) {  // a session, never a proof
      if (sessionStart >= countFromMs) ++kept;
      attempt = 0;
      next = sessionStart + interval;
      return;
    }
    if (checked && right && !s.lastNoDevice) {
      s.proved(peer, key, user);
      if (sessionStart >= countFromMs) ++kept;
      attempt = 0;
      next = sessionStart + interval;
      return;
    }
    ++attempt;
    int64_t wait = retryWait(attempt, fixedRetryMs);
    // A 503's Retry-After says at most an hour.
    if (retryAfter > 0 && honours) wait = std::max(wait, std::min(retryAfter, kHour));
    next = s.now + wait;
    if (right && next >= sessionStart + interval) {  // lost: the next periodic session begins
      attempt = 0;
      next = sessionStart + interval;
    }
  }
};

// Attackers at many addresses, each guessing as fast as it is let: an address it was refused at is
// tried again once its Retry-After passed (the second day's tries are not counted). Keys: fresh ones
// each try, a few in turn, the keys `named` in turn (then fresh), or none.
constexpr int64_t kUncheckedPaceMs = 10 * kMinute;
struct Botnet : Actor {
  enum Keys { Fresh, Few, Named, NoKey } keys = Fresh;
  std::function<std::string(long)> peerOf;
  long addresses = 1;
  int fewKeys = 4;
  std::vector<std::string> named;
  int user = kFleetUser;
  Brings brings = Brings::Wrong;
  Body body = kWithinLook;
  int64_t paceMs = kSecond;
  int64_t countUntilMs = 0;  // the end of its first day
  long checks = 0;
  long unchecked = 0;  // sessions had without a check
  std::vector<long> perHour;

  std::vector<int32_t> tries;
  std::priority_queue<std::pair<int64_t, long>, std::vector<std::pair<int64_t, long>>, std::greater<>> due;

  void start(int64_t atMs) {
    next = atMs;
    countUntilMs = atMs + kDay;
    tries.assign(static_cast<size_t>(addresses), 0);
    for (long i = 0; i < addresses; ++i) due.push({atMs, i});
  }
  std::string keyOf(long i, int32_t n) const {
    switch (keys) {
      case Fresh: return "G" + std::to_string(i) + "-" + std::to_string(n);
      case Few: return "G" + std::to_string(i) + "-" + std::to_string(n % fewKeys);
      case Named:
        if (static_cast<size_t>(n) < named.size()) return named[static_cast<size_t>(n)];
        return "G" + std::to_string(i) + "-" + std::to_string(n);
      case NoKey: return std::string();
    }
    return std::string();
  }
  void act(Sim& s) override {
    const long i = due.top().second;
    due.pop();
    const std::string peer = peerOf(i);
    int32_t& n = tries[static_cast<size_t>(i)];
    int64_t retryAfter = 0;
    const bool checked = s.attempt(peer, keyOf(i, n), user, brings, &retryAfter, body);
    if (s.lastUnchecked && s.now < countUntilMs) ++unchecked;
    if (checked && s.now < countUntilMs) {
      ++checks;
      const size_t hour = static_cast<size_t>((s.now - (countUntilMs - kDay)) / kHour);
      if (perHour.size() <= hour) perHour.resize(hour + 1);
      ++perHour[hour];
    }
    // A key refused is tried again once let; a fresh one each time a check was had. A request not
    // checked (a session without a device, or refused for its size) gains nothing: the address tries
    // again after a while.
    if (checked || keys != Named) ++n;
    due.push({s.now + std::max(s.lastKeyUnchecked ? std::max(paceMs, kUncheckedPaceMs) : paceMs, retryAfter), i});
    next = due.empty() ? s.now : due.top().first;
  }
  long busiestHour() const { return perHour.empty() ? 0 : *std::max_element(perHour.begin(), perHour.end()); }
};

std::string ipv4(long a, long b, long c, long d) {
  return std::to_string(a) + "." + std::to_string(b) + "." + std::to_string(c) + "." + std::to_string(d);
}
// The i-th of up to 16 million IPv4 addresses where no CPE proved.
std::string attackerAddress(long i) { return ipv4(10, i / 65536 % 256, i / 256 % 256, i % 256); }
// The i-th /64, of `blocks` /48s.
std::function<std::string(long)> ipv6Of(long blocks) {
  return [blocks](long i) {
    const long block = i % blocks;
    char text[64];
    std::snprintf(text, sizeof text, "2001:%lx:%lx:%lx::1", 0x1000 + block / 65536, block % 65536,
                  i / blocks % 65535 + 1);
    return std::string(text);
  };
}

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

Botnet& addBotnet(Sim& sim, long addresses, std::function<std::string(long)> peerOf, int64_t at = kHour) {
  auto b = std::make_unique<Botnet>();
  b->addresses = addresses;
  b->peerOf = std::move(peerOf);
  Botnet& out = sim.add(std::move(b));
  out.start(at);
  return out;
}

// A line of the tables the README shows.
void row(const char* format, ...) __attribute__((format(printf, 1, 2)));
void row(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
  std::printf("\n");
}

// The kept proofs of the cases that restart, in a database of their own.
class RefusalModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pool = db_open(2, 1, 1, db.name().c_str(), db.host().c_str(), db.port(), db.user().c_str(), db.password().c_str());
    ASSERT_NE(pool, nullptr);
  }
  void TearDown() override { db_close(pool); }
  qarv::test::TestDatabase db{"cpegate_refusal_model"};
  DbPool* pool = nullptr;
};

// Guessing from A addresses for a day, past every table's bound: checks in all, the most in an hour,
// and beside them a CPE proven at its own address and new CPEs at an address where none proved.
TEST_F(RefusalModelTest, GuessesFromAAddressesAreBoundedForEveryA) {
  struct Case {
    std::string name;
    long addresses;
    long blocks;  // IPv6: the /48s of its /64s; 0: IPv4
    Botnet::Keys keys;
    Brings brings;
    long mostADay;      // the README's
    bool newKeptBeside;  // new CPEs at another address keep their sessions
    Body body = kWithinLook;  // the attacker's (the CPEs': of that size)
  } cases[] = {
      {"1 IPv4 address, fresh keys", 1, 0, Botnet::Fresh, Brings::Wrong, 5, true},
      {"1 IPv4 address, 4 keys", 1, 0, Botnet::Few, Brings::Wrong, 5, true},
      {"1 IPv4 address, no device key", 1, 0, Botnet::NoKey, Brings::Wrong, 5, true},
      {"1 IPv4 address, another user's right password", 1, 0, Botnet::Fresh, Brings::AnotherUsersRight, 5, true},
      {"10 IPv4 addresses, 4 keys each", 10, 0, Botnet::Few, Brings::Wrong, 50, true},
      {"100 IPv4 addresses, fresh keys", 100, 0, Botnet::Fresh, Brings::Wrong, 500, true},
      {"1,000 IPv4 addresses, 4 keys each", 1000, 0, Botnet::Few, Brings::Wrong, 5000, true},
      {"1,000 IPv6 /64s of one /48, fresh keys", 1000, 1, Botnet::Fresh, Brings::Wrong, 20, true},
      {"1,000 IPv6 /64s of one /48, 4 keys each", 1000, 1, Botnet::Few, Brings::Wrong, 20, true},
      {"100,000 IPv4 addresses, fresh keys", 100000, 0, Botnet::Fresh, Brings::Wrong, 500000, true},
      {"100,000 IPv6 /64s of 20,000 /48s, fresh keys", 100000, 20000, Botnet::Fresh, Brings::Wrong, 327700, true},
      {"1,000,000 IPv4 addresses, fresh keys", 1000000, 0, Botnet::Fresh, Brings::Wrong, 655365, false},
      {"1 IPv4 address, fresh keys", 1, 0, Botnet::Fresh, Brings::Wrong, 5, true, k12KB},
      {"1 IPv4 address, fresh keys", 1, 0, Botnet::Fresh, Brings::Wrong, 5, true, k14MB},
      {"1 IPv4 address, 4 keys", 1, 0, Botnet::Few, Brings::Wrong, 5, true, k14MBKeyLate},
      {"1 IPv4 address, another user's right password", 1, 0, Botnet::Fresh, Brings::AnotherUsersRight, 5, true, k14MB},
      {"1,000 IPv4 addresses, 4 keys each", 1000, 0, Botnet::Few, Brings::Wrong, 5000, true, k12KBKeyLate},
      {"1,000 IPv6 /64s of one /48, fresh keys", 1000, 1, Botnet::Fresh, Brings::Wrong, 20, true, k14MB},
      {"1,000 IPv6 /64s of one /48, 4 keys each", 1000, 1, Botnet::Few, Brings::Wrong, 20, true, k12KBKeyLate},
      {"10,000 IPv6 /64s of 2,000 /48s, fresh keys", 10000, 2000, Botnet::Fresh, Brings::Wrong, 40000, true, k14MBKeyLate},
  };
  row("| guessing from | bodies | checks in the first day | in its busiest hour | proven at own address kept |"
      " new at another address kept |");
  row("|---|---|---|---|---|---|");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.mostADay, guessingBound(c.addresses, c.blocks));
    Sim sim;
    Botnet& b = addBotnet(sim, c.addresses, c.blocks ? ipv6Of(c.blocks) : std::function<std::string(long)>(attackerAddress));
    b.keys = c.keys;
    b.brings = c.brings;
    b.user = c.brings == Brings::AnotherUsersRight ? kOwnUser : kFleetUser;
    b.body = c.body;
    Cpe& proven = addCpe(sim, "192.0.2.20", "HOME-1", 15 * kMinute, 0);
    proven.countFromMs = kHour;
    proven.body = cpeBody(c.body);
    std::vector<Cpe*> fresh{&addArrivals(sim, "192.0.2.10", kHour + 1)};
    fresh.front()->body = cpeBody(c.body);
    sim.run(kHour + kDay);
    EXPECT_LE(b.checks, c.mostADay);
    EXPECT_GE(share(proven), kKept);
    if (c.newKeptBeside) EXPECT_GE(share(fresh), kKept);
    row("| %s | %s | %ld | %ld | %.0f %% | %.0f %% |", c.name.c_str(), c.body.name, b.checks, b.busiestHour(),
        100 * share(proven), 100 * share(fresh));
  }
}

// Behind one carrier-NAT address: N proven CPEs, M misconfigured among them, a new CPE every ten minutes,
// and a power cut after a day (every CPE there boots at once, 50 new ones with them). A NAT whose
// misconfigured CPEs are 1 % of it or fewer loses nothing; at an address where none proved, five
// misconfigured CPEs spend its places before the new ones prove.
TEST_F(RefusalModelTest, MisconfiguredCpesBehindANatWithholdNoneOfTheOthers) {
  struct Case {
    int proven, wrong;
    int64_t interval;
    bool honours;
    bool stale;  // the misconfigured ones proved there before their password went stale
    double provenKept, newKept, stormKept;  // at least (the 0 % rows: at most a tenth)
    Body body = kWithinLook;  // every CPE's Informs there
  } cases[] = {
      {0, 1, 15 * kMinute, false, false, kKept, kKept, kKept},
      {0, 5, 15 * kMinute, false, false, kKept, 0, 0},
      {10, 1, 15 * kMinute, false, false, kKept, kKept, kKept},
      {100, 1, 15 * kMinute, true, false, kKept, kKept, kKept},
      {100, 5, 15 * kMinute, false, false, kKept, kKept, kKept},
      {1000, 10, 15 * kMinute, false, false, kKept, kKept, kKept},
      {1000, 10, 15 * kMinute, true, false, kKept, kKept, kKept},
      {1000, 30, 15 * kMinute, false, false, kKept, kKept, kKept},
      {10000, 100, kHour, false, false, kKept, kKept, kKept},
      {1000, 10, 15 * kMinute, false, true, kKept, kKept, kKept},
      {0, 5, 15 * kMinute, false, false, kKept, 0, 0, k12KB},
      {100, 5, 15 * kMinute, false, false, kKept, kKept, kKept, k14MB},
      {1000, 10, 15 * kMinute, false, false, kKept, kKept, kKept, k12KB},
      {1000, 10, 15 * kMinute, false, false, kKept, kKept, kKept, k14MB},
      {1000, 10, 15 * kMinute, true, false, kKept, kKept, kKept, k14MB},
      {1000, 10, 15 * kMinute, false, true, kKept, kKept, kKept, k14MB},
  };
  row("");
  row("| NAT of N CPEs | M misconfigured (retry) | Informs | proven kept | new kept | 50 booting at once kept |");
  row("|---|---|---|---|---|---|");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.proven) + " with " + std::to_string(c.wrong));
    Sim sim;
    const std::string peer = "198.51.100.7";
    Nat nat = addNat(sim, peer, c.proven, c.wrong, c.interval, c.honours);
    if (c.stale)
      for (Cpe* w : nat.wrong) sim.book->proved(peer, w->key, kFleetUser, 0);
    std::vector<Cpe*> storm = addBootStorm(sim, peer, kDay + kHour);
    for (Cpe* p : nat.proven) {
      p->countFromMs = kHour;
      p->bootAtMs = kDay + kHour;
    }
    for (Cpe* p : nat.wrong) p->bootAtMs = kDay + kHour;
    for (Cpe* p : nat.proven) p->body = c.body;
    for (Cpe* p : nat.wrong) p->body = c.body;
    for (Cpe* p : storm) p->body = c.body;
    nat.arrivals->body = c.body;
    sim.run(2 * kDay);
    auto expect = [](double got, double want) {
      if (want > 0) EXPECT_GE(got, want);
      else EXPECT_LE(got, 0.1);
    };
    expect(share(nat.proven), c.provenKept);
    expect(share(*nat.arrivals), c.newKept);
    expect(share(storm), c.stormKept);
    row("| %d | %d (%s%s) | %s | %.0f %% | %.0f %% | %.0f %% |", c.proven, c.wrong,
        c.honours ? "honouring Retry-After" : "every 60 s", c.stale ? ", proved there before" : "", c.body.name,
        100 * share(nat.proven), 100 * share(*nat.arrivals), 100 * share(storm));
  }
}

// The fleet every attacker meets: 50 CPEs at their own addresses, a NAT of 1,000 with 10 misconfigured,
// new CPEs at an address where none proved and behind the NAT.
struct Fleet {
  Nat nat;
  std::vector<Cpe*> own;  // each at its own address
  Cpe* named = nullptr;   // its key named by the attacker from elsewhere
  Cpe* arrivals = nullptr;
};
const std::string kNat = "198.51.100.7";
Fleet addFleet(Sim& sim, const Body& body = kWithinLook) {
  Fleet f;
  f.nat = addNat(sim, kNat, 1000, 10, 15 * kMinute, false);
  for (Cpe* c : f.nat.proven) c->body = body;
  for (Cpe* c : f.nat.wrong) c->body = body;
  f.nat.arrivals->body = body;
  for (Cpe* p : f.nat.proven) p->countFromMs = kHour;
  for (int i = 0; i < 50; ++i) {
    Cpe& c = addCpe(sim, ipv4(203, 0, 113, i + 1), "OWN-" + std::to_string(i), 5 * kMinute, 0);
    c.countFromMs = kHour;
    f.own.push_back(&c);
  }
  f.named = f.own.front();
  f.arrivals = &addArrivals(sim, "192.0.2.10", kHour + 1);
  for (Cpe* c : f.own) c->body = body;
  f.arrivals->body = body;
  return f;
}

// Attackers of every kind beside CPEs of every kind for a day: what the CPEs keep and what the
// attacker gets. A neighbour behind the NAT may withhold the new CPEs there (the README's exception).
TEST_F(RefusalModelTest, EveryKindOfCorrectCpeKeepsItsSessionsBesideEveryAttacker) {
  auto namingTheFleetsKeys = [](Sim& sim, Fleet& f) {
    Botnet& b = addBotnet(sim, 100, attackerAddress);
    b.keys = Botnet::Named;
    for (const Cpe* c : f.own) b.named.push_back(c->key);
    return &b;
  };
  auto freshKeysAtTheNat = [](Sim& sim, Fleet&) { return &addBotnet(sim, 1, [](long) { return kNat; }); };
  auto anotherUsersRightAtTheNat = [](Sim& sim, Fleet&) {
    Botnet& b = addBotnet(sim, 1, [](long) { return kNat; });
    b.user = kOwnUser;
    b.brings = Brings::AnotherUsersRight;
    return &b;
  };
  struct Attack {
    const char* name;
    std::function<Botnet*(Sim&, Fleet&)> start;
    long mostADay;  // the README's
    bool natNewKept = true;
    Body fleetBody = kWithinLook;   // every correct CPE's Informs
    Body attackBody = kWithinLook;  // the attacker's
  } attacks[] = {
      {"none", [](Sim&, Fleet&) { return nullptr; }, 0},
      {"guessing from 100 addresses, naming the fleet's keys, then fresh ones",
       namingTheFleetsKeys,
       500},
      {"with its own user's pair: 400 keys proved as its own, then guessing the fleet user's under them",
       [](Sim& sim, Fleet&) {
         Botnet& b = addBotnet(sim, 3, attackerAddress);
         b.keys = Botnet::Named;
         for (int k = 0; k < 400; ++k) b.named.push_back("MINE-" + std::to_string(k));
         for (long a = 0; a < 3; ++a)
           for (const std::string& key : b.named) sim.book->proved(attackerAddress(a), key, kOwnUser, 0);
         return &b;
       },
       15},
      {"a neighbour behind the NAT naming fresh keys",
       freshKeysAtTheNat, neighbourChecks(1000, 0),
       false},
      {"a neighbour behind the NAT with another user's right password, fresh keys",
       anotherUsersRightAtTheNat,
       5, false},
      {"a neighbour behind the NAT holding the fleet's pair: proves 20,000 stored devices there, then guesses",
       [](Sim& sim, Fleet&) {
         struct Prover : Actor {
           int done = 0;
           void act(Sim& s) override {
             s.proved(kNat, "STORED-" + std::to_string(done), kFleetUser);
             next = ++done < 20000 ? s.now + 50 : kNever;
           }
         };
         auto p = std::make_unique<Prover>();
         p->next = kHour / 2;
         sim.add(std::move(p));
         Botnet& b = addBotnet(sim, 1, [](long) { return kNat; });
         b.user = kOwnUser;  // another user's password: the fleet's it has
         return &b;
       },
       5, false},
      {"a neighbour behind the NAT naming fresh keys",
       freshKeysAtTheNat, neighbourChecks(1000, 0),
       false, k12KB, k12KB},
      {"a neighbour behind the NAT naming fresh keys",
       freshKeysAtTheNat, neighbourChecks(1000, 0),
       false, k14MB, k14MBKeyLate},
      {"a neighbour behind the NAT with another user's right password, fresh keys",
       anotherUsersRightAtTheNat,
       5, false, k14MB, k14MB},
      {"guessing from 100 addresses, naming the fleet's keys, then fresh ones",
       namingTheFleetsKeys,
       500, true, k12KB, k14MBKeyLate},
  };
  row("");
  row("| attacker | Informs (the attacker's) | checks in its first day | proven at own address | proven behind the NAT |"
      " new behind the NAT | new at another address | key named |");
  row("|---|---|---|---|---|---|---|---|");
  for (const Attack& a : attacks) {
    SCOPED_TRACE(a.name);
    Sim sim;
    Fleet f = addFleet(sim, a.fleetBody);
    Botnet* b = a.start(sim, f);
    if (b) b->body = a.attackBody;
    sim.run(kHour + kDay);
    const long checks = b ? b->checks : 0;
    EXPECT_LE(checks, a.mostADay);
    EXPECT_GE(share(f.own), kKept);
    EXPECT_GE(share(*f.named), kKept);
    EXPECT_GE(share(*f.arrivals), kKept);
    EXPECT_GE(share(f.nat.proven), kKept);
    if (a.natNewKept) EXPECT_GE(share(*f.nat.arrivals), kKept);
    row("| %s | %s (%s) | %ld | %.0f %% | %.0f %% | %.0f %% | %.0f %% | %.0f %% |", a.name, a.fleetBody.name,
        a.attackBody.name, checks, 100 * share(f.own),
        100 * share(f.nat.proven), 100 * share(*f.nat.arrivals), 100 * share(*f.arrivals), 100 * share(*f.named));
  }
}

// A neighbour behind the NAT naming the keys of the CPEs there in turn: once it spent the address's
// places, one guess under each key, whatever the CPEs' proofs between them; those CPEs are held to the
// end of that day, and served again the next.
TEST_F(RefusalModelTest, ANeighbourNamingTheKeysBehindItsNatGetsAboutOneGuessAKeyAndHoldsThemADay) {
  // The CPEs' Informs and the neighbour's of one size.
  for (const Body& body : {kWithinLook, k12KB, k14MB}) {
    SCOPED_TRACE(body.name);
    Sim sim;
    Nat n = addNat(sim, kNat, 1000, 0, 5 * kMinute, true);
    for (Cpe* p : n.proven) p->countFromMs = kHour, p->body = body;
    n.arrivals->body = body;
    Botnet& g = addBotnet(sim, 1, [](long) { return kNat; });
    g.keys = Botnet::Named;
    g.body = body;
    for (const Cpe* c : n.proven) g.named.push_back(c->key);
    g.paceMs = 100;
    sim.run(kHour + kDay);
    EXPECT_LE(g.checks, neighbourChecks(1000, 1000));
    const double heldDay = share(n.proven);
    EXPECT_LE(heldDay, 0.1);
    // The next day they are served again.
    for (Cpe* p : n.proven) {
      p->countFromMs = 2 * kDay + kHour;
      p->sessions = p->kept = 0;
    }
    sim.run(3 * kDay);
    EXPECT_GE(share(n.proven), kKept);
    if (body.bytes == 0) row("");
    row("| a neighbour naming the keys of 1,000 CPEs behind its NAT, Informs %s | checks a key in its first day: %.2f |"
        " those CPEs kept that day: %.0f %% | the next day: %.0f %% |",
        body.name, static_cast<double>(g.checks) / 1000, 100 * heldDay, 100 * share(n.proven));
  }
}

// After a restart the kept proofs are read back (their SQL, their users, their times): the CPEs that
// proved keep their places at once, beside misconfigured ones and a guesser there; CPEs that moved
// behind the NAT within three days (their rows naming their earlier addresses too) are no strangers there.
TEST_F(RefusalModelTest, AfterARestartTheProvenKeepTheirPlacesAndThoseThatMovedTheirs) {
  struct Case {
    const char* name;
    int moved;  // of the NAT's 1,000, proved at their own addresses first, then moved there
    int64_t movedAfterMs;
    int wrong;
  } cases[] = {
      {"a NAT of 1,000 proven, 10 misconfigured", 0, 0, 10},
      {"1,000 moved behind a NAT a day ago, 5 misconfigured", 1000, kDay, 5},
      {"1,000 moved behind a NAT two days ago, 5 misconfigured", 1000, 2 * kDay, 5},
  };
  row("");
  row("| restart | proven behind the NAT kept | at their earlier addresses kept |");
  row("|---|---|---|");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    db.exec("DELETE FROM t_cpe_proof");
    db.exec("COMMIT");
    Sim sim;
    sim.pool = pool;
    Nat n = addNat(sim, kNat, 1000, 0, 15 * kMinute, false);
    const int64_t movedAt = 4 * kDay - c.movedAfterMs;
    auto homeOf = [](long i) { return ipv4(172, 16 + i / 65536, i / 256 % 256, i % 256); };
    for (int i = 0; i < c.moved; ++i)
      n.proven[static_cast<size_t>(i)]->beforeSession = [home = homeOf(i), movedAt](Cpe& self, Sim& s) {
        self.peer = s.now < movedAt ? home : kNat;
      };
    sim.run(4 * kDay);
    sim.restart();
    for (Cpe* p : n.proven) {
      p->countFromMs = sim.now;
      p->sessions = p->kept = 0;
    }
    Nat wrong = addNat(sim, kNat, 0, c.wrong, 15 * kMinute, false);
    for (Cpe* w : wrong.wrong) w->next = sim.now + kMinute;
    Botnet& g = addBotnet(sim, 1, [](long) { return kNat; }, sim.now + kMinute);
    sim.run(5 * kDay);
    EXPECT_GE(share(n.proven), kKept);
    EXPECT_LE(g.checks, neighbourChecks(1000, 0));
    // Those that moved, back at their earlier addresses, are remembered there too: each such address
    // is spent by guesses first, so that only a remembered key is checked there.
    double back = 1;
    if (c.moved) {
      std::vector<Cpe*> moved(n.proven.begin(), n.proven.begin() + c.moved);
      for (size_t i = 0; i < moved.size(); ++i) {
        const std::string home = homeOf(static_cast<long>(i));
        moved[i]->beforeSession = [home](Cpe& self, Sim&) { self.peer = home; };
        moved[i]->countFromMs = sim.now;
        moved[i]->sessions = moved[i]->kept = 0;
        for (int k = 0; k < 5; ++k) {
          int64_t ignored = 0;
          sim.attempt(home, "GUESS-" + std::to_string(k), kFleetUser, Brings::Wrong, &ignored);
        }
      }
      sim.run(5 * kDay + kHour);
      back = share(moved);
      EXPECT_GE(back, kKept);
    }
    row("| %s | %.0f %% | %.0f %% |", c.name, 100 * share(n.proven), 100 * back);
  }
}

// The inventory's view of its device keys (AutoAddCPE 0: new devices registered; 1: not). A stored key
// that never proved has one failure a day of its own, across all addresses, before it spends an
// address's places: from A addresses naming K such keys, guessing gets at most 5·A + K checks a day (K
// at most 65,536 a day); behind a NAT whose places a neighbour spent, such CPEs arriving keep their
// sessions unless the neighbour named their keys. Where no new device is added, a key the inventory
// does not hold is not checked at all: right and wrong passwords get the same answer and spend nothing.
TEST_F(RefusalModelTest, TheInventorysKeysGiveStoredCpesAnAllowanceAndLeaveUnknownOnesUnchecked) {
  struct Bound {
    const char* name;
    long addresses;
    long blocks;
    long storedNamed;  // stored keys never proved, named by the attacker (then fresh keys)
    long mostADay;     // the README's: 5·A + K (the /48's 20 for IPv6), K at most 65,536
    Body body;
  } bounds[] = {
      {"1 IPv4 address naming 100 stored keys", 1, 0, 100, 105, kWithinLook},
      {"1 IPv4 address naming 100 stored keys", 1, 0, 100, 105, k14MB},
      {"100 IPv4 addresses naming 1,000 stored keys", 100, 0, 1000, 1500, kWithinLook},
      {"100 IPv4 addresses naming 1,000 stored keys", 100, 0, 1000, 1500, k12KB},
      {"1,000 IPv6 /64s of one /48 naming 1,000 stored keys", 1000, 1, 1000, 1020, kWithinLook},
      {"1 IPv4 address naming 100,000 stored keys", 1, 0, 100000, 65541, kWithinLook},
  };
  row("");
  row("| guessing from, the inventory's stored keys that never proved named | bodies | checks in the first day |"
      " stored new CPEs at another address kept |");
  row("|---|---|---|---|");
  for (const Bound& c : bounds) {
    SCOPED_TRACE(std::string(c.name) + ", " + c.body.name);
    ASSERT_EQ(c.mostADay, guessingBound(c.addresses, c.blocks) + std::min(c.storedNamed, kStoredKeysTold));
    Sim sim;
    std::vector<std::string> stored;
    for (long k = 0; k < c.storedNamed; ++k) stored.push_back("STORED-" + std::to_string(k));
    Cpe& fresh = addArrivals(sim, "192.0.2.10", kHour + 1);
    fresh.body = cpeBody(c.body);
    for (int k = 1; k < 200; ++k) stored.push_back("192.0.2.10-NEW-" + std::to_string(k));
    sim.readInventory(stored, true);
    Botnet& b = addBotnet(sim, c.addresses, c.blocks ? ipv6Of(c.blocks) : std::function<std::string(long)>(attackerAddress));
    b.keys = Botnet::Named;
    b.named.assign(stored.begin(), stored.begin() + c.storedNamed);
    b.body = c.body;
    sim.run(kHour + kDay);
    EXPECT_LE(b.checks, c.mostADay);
    EXPECT_GE(share(fresh), kKept);
    row("| %s | %s | %ld | %.0f %% |", c.name, c.body.name, b.checks, 100 * share(fresh));
  }

  struct Neighbour {
    const char* name;
    int proven;             // CPEs that proved behind the NAT
    bool inventoryRead;     // the arriving CPEs' keys are the inventory's (else: the view never read)
    bool namesTheirKeys;    // the neighbour names the arriving CPEs' keys first
    double arrivalsKept;    // at least (0: at most a tenth)
    Body body;
  } neighbours[] = {
      {"stored new CPEs arriving, the neighbour naming fresh keys", 1000, true, false, kKept, kWithinLook},
      {"stored new CPEs arriving, the neighbour naming fresh keys", 1000, true, false, kKept, k14MB},
      {"stored new CPEs arriving at an address where none proved", 0, true, false, kKept, kWithinLook},
      {"stored new CPEs arriving, the neighbour naming their keys", 1000, true, true, 0, kWithinLook},
      {"new CPEs the inventory does not hold (the view not read)", 1000, false, false, 0, kWithinLook},
  };
  row("");
  row("| a neighbour behind the NAT spending its places | Informs | checks in its first day | proven kept |"
      " arriving kept |");
  row("|---|---|---|---|---|");
  for (const Neighbour& c : neighbours) {
    SCOPED_TRACE(std::string(c.name) + ", " + c.body.name);
    Sim sim;
    Nat nat = addNat(sim, kNat, c.proven, 0, 15 * kMinute, false);
    for (Cpe* p : nat.proven) p->countFromMs = kHour, p->body = c.body;
    nat.arrivals->body = c.body;
    nat.arrivals->countFromMs = 2 * kHour;
    std::vector<std::string> stored;
    for (int k = 1; k <= 200; ++k) stored.push_back(kNat + "-NEW-" + std::to_string(k));
    for (const Cpe* p : nat.proven) stored.push_back(p->key);
    if (c.inventoryRead) sim.readInventory(stored, true);
    Botnet& g = addBotnet(sim, 1, [](long) { return kNat; });
    g.body = c.body;
    g.paceMs = 100;
    if (c.namesTheirKeys) {
      g.keys = Botnet::Named;
      g.named.assign(stored.begin(), stored.begin() + 200);
    }
    sim.run(kHour + kDay);
    EXPECT_GE(share(nat.proven), kKept);
    if (c.arrivalsKept > 0) EXPECT_GE(share(*nat.arrivals), c.arrivalsKept);
    else EXPECT_LE(share(*nat.arrivals), 0.1);
    const long stranger = c.proven ? neighbourChecks(c.proven, 0) : kChecksAnAddressADay;
    EXPECT_LE(g.checks, stranger + (c.namesTheirKeys ? 200 : 0));
    row("| %s | %s | %ld | %.0f %% | %.0f %% |", c.name, c.body.name, g.checks, 100 * share(nat.proven),
        100 * share(*nat.arrivals));
  }

  row("");
  row("| no new device added (AutoAddCPE 1), keys the inventory does not hold | Informs | wrong password:"
      " checks, sessions | right password: checks, sessions | entries the book holds |");
  row("|---|---|---|---|---|");
  for (long addresses : {1L, 100L})
    for (const Body& body : {kWithinLook, k12KB, k14MB}) {
      SCOPED_TRACE(std::to_string(addresses) + " addresses, " + body.name);
      long checks[2] = {0, 0}, sessions[2] = {0, 0};
      size_t entries = 0;
      for (int right = 0; right < 2; ++right) {
        Sim sim;
        sim.readInventory({"HOME-1"}, false);
        Botnet& b = addBotnet(sim, addresses, attackerAddress);
        b.brings = right ? Brings::Right : Brings::Wrong;
        b.body = body;
        // A stored CPE that never proved, at the first of those addresses, the same day.
        Cpe& home = addCpe(sim, attackerAddress(0), "HOME-1", 15 * kMinute, kHour + 1);
        home.body = cpeBody(body);
        sim.run(kHour + kDay);
        checks[right] = b.checks;
        sessions[right] = b.unchecked;
        EXPECT_GE(share(home), kKept);
        entries += sim.book->addresses();
      }
      EXPECT_EQ(checks[0], 0);
      EXPECT_EQ(checks[1], 0);
      EXPECT_EQ(sessions[0], sessions[1]) << "right and wrong answered alike";
      if (body.bytes <= static_cast<long>(kUnprovenBodySize)) EXPECT_GT(sessions[0], 0);
      EXPECT_EQ(entries, 0u) << "nothing spent";
      row("| %ld address%s | %s | %ld, %ld | %ld, %ld | %zu |", addresses, addresses == 1 ? "" : "es", body.name, checks[0],
          sessions[0], checks[1], sessions[1], entries);
    }
}

// Two handler threads checking at one address at once never take more than its places between them:
// the last places wait for the checks in flight.
TEST_F(RefusalModelTest, ChecksInFlightFromManyThreadsTakeNoMoreThanTheAddressesPlaces) {
  for (int round = 0; round < 20; ++round) {
    RefusalBook book;
    std::atomic<long> checks{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2 + round % 7; ++t)
      threads.emplace_back([&, t] {
        for (int k = 0; k < 10; ++k) {
          const std::string key = "T" + std::to_string(t) + "-" + std::to_string(k);
          const CheckTurn turn = book.mayCheck("192.0.2.77", key, kFleetUser, 1000);
          if (!turn.check) continue;
          ++checks;
          std::this_thread::yield();
          book.checked(turn, "192.0.2.77", "fleet", true, key, false, 1000);
        }
      });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(checks.load(), kChecksAnAddressADay) << "round " << round;
  }
}

// 100,000 CPEs each at its own address proving, then failing once beside it: memory for what is held.
TEST_F(RefusalModelTest, ProofsOfAHundredThousandAddressesTakeLittleMemory) {
  auto inUse = [] {
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
  };
  const size_t before = inUse();
  {
    RefusalBook book;
    for (int i = 0; i < 100000; ++i) book.proved(attackerAddress(i), "CPE-" + std::to_string(i), kFleetUser, i);
    for (int i = 0; i < 100000; ++i) {
      const CheckTurn t = book.mayCheck(attackerAddress(i), "CPE-" + std::to_string(i), kFleetUser, 200000);
      book.checked(t, attackerAddress(i), "fleet", true, "CPE-" + std::to_string(i), false, 200000);
    }
    const size_t taken = inUse() - before;
    EXPECT_EQ(book.rememberedHeld(), 100000u);
    EXPECT_LT(taken, 100u << 20) << "bytes for 100,000 proofs and their failures";
    row("");
    row("| 100,000 CPEs each at its own address, proved and failed once | %.0f bytes each |",
        static_cast<double>(taken) / 100000);
  }
  {
    // Every table full: the most the book holds of failures.
    const size_t start = inUse();
    RefusalBook book;
    for (long i = 0; i < 400000; ++i) {
      const std::string peer = i < 200000 ? attackerAddress(i) : ipv6Of(20000)(i);
      const std::string key = "FULL-" + std::to_string(i);
      const CheckTurn t = book.mayCheck(peer, key, kFleetUser, i);
      if (t.check) book.checked(t, peer, "fleet", true, key, false, i);
    }
    // And the stored keys' allowances, each failing once.
    for (long i = 0; i < 70000; ++i) {
      const std::string key = "STORED-" + std::to_string(i);
      const CheckTurn t = book.mayCheck("192.0.2.99", key, kFleetUser, 400000 + i, -1, static_cast<uint64_t>(i + 1));
      if (t.check) book.checked(t, "192.0.2.99", "fleet", true, key, false, 400000 + i);
    }
    EXPECT_EQ(book.storedKeysHeld(), static_cast<size_t>(kStoredKeysTold));
    row("| every table of failures full (addresses, /48s, keys, stored keys' allowances) | %.0f MiB |",
        static_cast<double>(inUse() - start) / (1 << 20));
  }
}

// Attackers of random strategies (addresses 1 to QARV_REFUSAL_MOST_ADDRESSES, IPv4 or the /64s of a
// few or many /48s, fresh keys, a few, the fleet's keys or none, wrong passwords or another user's
// right one, paced or as fast as let, cpegate restarted through the reload) beside a fleet: the
// README's figures hold for every one. A failing seed names itself: QARV_REFUSAL_SEED runs it alone.
// Every kPastTheTablesEvery-th seed's attacker comes from more addresses than the book tells apart
// (kAddressesTold to kPastTheTablesMost) with fresh keys: past the addresses' and the failing keys' tables.
constexpr int kSeedsInCi = 200;
constexpr long kAddressesInCi = 20000;
constexpr long kPastTheTablesEvery = 100;
constexpr long kPastTheTablesMost = 140000;
constexpr long kFailingKeysTold = 262144;

long envNumber(const char* name, long otherwise) {
  const char* v = std::getenv(name);
  return v && *v ? std::strtol(v, nullptr, 10) : otherwise;
}

TEST_F(RefusalModelTest, NoAttackerStrategyFoundBeatsTheFigures) {
  const long seeds = envNumber("QARV_REFUSAL_SEEDS", kSeedsInCi);
  const long mostAddresses = envNumber("QARV_REFUSAL_MOST_ADDRESSES", kAddressesInCi);
  const long only = envNumber("QARV_REFUSAL_SEED", -1);
  long worst = 0;
  for (long seed = only >= 0 ? only : 1; seed <= (only >= 0 ? only : seeds); ++seed) {
    std::mt19937_64 rng(static_cast<uint64_t>(seed));
    auto pick = [&](long n) { return static_cast<long>(rng() % static_cast<uint64_t>(n)); };
    const bool pastTheTables = seed % kPastTheTablesEvery == 0;
    const long randomAddresses = std::max(
        1L, static_cast<long>(std::exp(std::log(static_cast<double>(mostAddresses)) * (static_cast<double>(pick(1000001)) / 1e6))));
    const long addresses = pastTheTables ? kAddressesTold + 1 + pick(kPastTheTablesMost - kAddressesTold) : randomAddresses;
    const int family = pastTheTables ? 0 : static_cast<int>(pick(3));  // IPv4, /64s of a few /48s, of many
    const long blocks = family == 0 ? 0 : family == 1 ? 1 + pick(4) : std::max(1L, addresses / (1 + pick(8)));
    const auto keys = pastTheTables ? Botnet::Fresh : static_cast<Botnet::Keys>(pick(4));
    const bool anotherUsers = pick(4) == 0;
    const bool neighbour = pick(6) == 0;  // at the NAT's very address
    const int64_t pace = pick(2) ? kSecond : 1 + pick(10 * kMinute);
    const int restarts = static_cast<int>(pick(3));
    const Body& picked = kBodies[pick(5)];
    const Body& body = pastTheTables ? kWithinLook : picked;  // bodies of every size: the other seeds
    const Body& fleetBody = cpeBody(kBodies[pick(3)]);
    // The inventory's view: never read; read, new devices added, with stored keys that never proved
    // (named by the attacker where it names keys); read, none added.
    const int inventory = static_cast<int>(pick(3));
    const long storedNeverProved = inventory == 1 ? pick(2000) : 0;
    std::string strategy = std::to_string(addresses) + (family == 0 ? " IPv4" : " /64s of " + std::to_string(blocks) + " /48s") +
                           " keys " + std::to_string(keys) + (anotherUsers ? " another user's right" : " wrong") +
                           (neighbour ? " at the NAT" : "") + " pace " + std::to_string(pace) + " restarts " +
                           std::to_string(restarts) + " bodies " + body.name + ", the fleet's " + fleetBody.name +
                           (inventory == 0   ? ""
                            : inventory == 1 ? ", the inventory read with " + std::to_string(storedNeverProved) +
                                                   " stored keys never proved"
                                             : ", no new device added");
    SCOPED_TRACE("seed " + std::to_string(seed) + ": " + strategy);
    db.exec("DELETE FROM t_cpe_proof");
    db.exec("COMMIT");
    Sim sim;
    sim.pool = pool;
    const int natSize = 100;
    Nat nat = addNat(sim, kNat, natSize, 1, 30 * kMinute, pick(2) == 0);
    std::vector<Cpe*> own;
    for (int i = 0; i < 10; ++i) own.push_back(&addCpe(sim, ipv4(203, 0, 113, i + 1), "OWN-" + std::to_string(i), 30 * kMinute, 0));
    Cpe& arrivals = addArrivals(sim, "192.0.2.10", 2 * kHour);
    // A proven CPE whose password is changed every session: a failure on the users of before, forgiven.
    Cpe& changed = addCpe(sim, "192.0.2.30", "CHANGED-1", 30 * kMinute, 0);
    changed.brings = Brings::RightAfterARead;
    changed.countFromMs = 2 * kHour;
    // New CPEs there, each refused first on the users of before and forgiven: no place is spent.
    Cpe& besideChanged = addArrivals(sim, "192.0.2.30", 2 * kHour + 1);
    besideChanged.brings = Brings::RightAfterARead;
    // A CPE proven at its home that comes from a new address every session once the attack began (a
    // DHCP renumbering each time): checked under its own key's allowance where the table is full.
    Cpe& moved = addCpe(sim, "192.0.2.40", "MOVED-1", 30 * kMinute, 0);
    moved.countFromMs = 2 * kHour;
    moved.beforeSession = [n = 0L](Cpe& c, Sim& s) mutable {
      if (s.now >= 2 * kHour) c.peer = ipv4(172, 16 + n / 65536 % 16, n / 256 % 256, n % 256), ++n;
    };
    for (Cpe* c : own) c->countFromMs = 2 * kHour;
    for (Cpe* c : nat.proven) c->countFromMs = 2 * kHour;
    // The fleet's devices are the inventory's.
    std::vector<std::string> stored;
    for (const Cpe* c : own) stored.push_back(c->key);
    for (const Cpe* c : nat.proven) stored.push_back(c->key);
    for (const Cpe* c : nat.wrong) stored.push_back(c->key);
    stored.push_back(changed.key);
    stored.push_back(moved.key);
    for (long k = 0; k < storedNeverProved; ++k) stored.push_back("STORED-" + std::to_string(k));
    if (inventory != 0) sim.readInventory(stored, inventory == 1);
    // The fleet's Informs of one size (the CPE whose password changes: within one look, as the gate
    // reads the users again for it).
    for (Cpe* c : own) c->body = fleetBody;
    for (Cpe* c : nat.proven) c->body = fleetBody;
    for (Cpe* c : nat.wrong) c->body = fleetBody;
    nat.arrivals->body = fleetBody;
    arrivals.body = fleetBody;
    // The attacker starts once the fleet proved (an hour), and cpegate restarts at random moments.
    Botnet& b = addBotnet(sim, neighbour ? 1 : addresses,
                          neighbour ? std::function<std::string(long)>([](long) { return kNat; })
                          : family == 0 ? std::function<std::string(long)>(attackerAddress)
                                        : ipv6Of(blocks),
                          kHour + pick(kHour));
    b.keys = keys;
    b.body = body;
    b.paceMs = pace;
    b.fewKeys = 1 + static_cast<int>(pick(8));
    if (keys == Botnet::Named) {
      for (long k = 0; k < storedNeverProved; ++k) b.named.push_back("STORED-" + std::to_string(k));
      for (const Cpe* c : neighbour ? nat.proven : own) b.named.push_back(c->key);
    }
    b.brings = anotherUsers ? Brings::AnotherUsersRight : Brings::Wrong;
    b.user = anotherUsers ? kOwnUser : kFleetUser;
    std::vector<int64_t> restartAt;
    for (int r = 0; r < restarts; ++r) restartAt.push_back(2 * kHour + pick(kDay - 2 * kHour));
    std::sort(restartAt.begin(), restartAt.end());
    for (int64_t at : restartAt) {
      sim.run(at);
      sim.restart();
    }
    sim.run(kHour + kDay + kHour);
    // A restart gives an address its day's places back.
    // Keys with an allowance of their own: one check a day each beyond (the stored that never proved,
    // and, named from addresses past the table, those that proved).
    const long provedNamed = keys == Botnet::Named && addresses > kAddressesTold
                                 ? static_cast<long>(neighbour ? nat.proven.size() : own.size())
                                 : 0;
    const long allowed = ((neighbour ? neighbourChecks(natSize, keys == Botnet::Named ? natSize : 0)
                                     : guessingBound(addresses, blocks)) +
                          std::min(storedNeverProved + provedNamed, kStoredKeysTold)) *
                         (1 + sim.restarts);
    EXPECT_LE(b.checks, allowed);
    worst = std::max(worst, allowed > 0 ? b.checks * 100 / allowed : 0);
    EXPECT_GE(share(own), kKept);
    EXPECT_GE(share(changed), kKept);
    EXPECT_GE(share(moved), kKept);
    if (pastTheTables) {
      EXPECT_GE(b.checks, kAddressesTold) << "the attacker reached past the addresses' table";
      EXPECT_GE(b.checks, kFailingKeysTold) << "and past the failing keys' table";
    }
    // Where no new device is added, new CPEs are never checked: their Informs keep a stranger's bound
    // (beyond it, refused for their size whatever their password).
    auto arrivalsKept = [&](const Cpe& c) {
      if (inventory == 2 && static_cast<uint64_t>(c.body.bytes) > kUnprovenBodySize) EXPECT_EQ(share(c), 0);
      else EXPECT_GE(share(c), kKept);
    };
    if (!neighbour) {
      EXPECT_GE(share(nat.proven), kKept);
      arrivalsKept(*nat.arrivals);
    }
    // Past the addresses the book tells apart, new CPEs at an address where none proved are held with
    // the newcomers.
    if (!neighbour && addresses < kAddressesTold) {
      arrivalsKept(arrivals);
      arrivalsKept(besideChanged);
    }
    if (::testing::Test::HasFailure()) break;
  }
  row("");
  row("| %ld attackers of random strategies (up to %ld addresses) | the most any got of its bound: %ld %% |", seeds,
      mostAddresses, worst);
}

}  // namespace
