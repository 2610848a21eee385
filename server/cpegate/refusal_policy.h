#pragma once
// The limits of the refusal policy (refusal_book.h decides by them, refusal_rows.h throttles the rows
// of what it refuses, registration_bound.h bounds new devices and first bindings, the head gate bounds
// what a request may bring) and the policy itself: where a request stands, what is checked, what a
// failure spends. "Address": an IPv4 peer, an IPv6 /64; "block": an IPv6 /48.
#include <cstddef>
#include <cstdint>

#include "platform/http/serve_policy.h"

// The largest body of a request no proven session holds (an Inform, a first request).
inline constexpr unsigned long long kUnprovenBodySize = 1024 * 1024;
// How long the users of a read are the head gate's to check against: a pass there is decided again
// against fresh rows by the request's own check.
inline constexpr long long kUsersKnownMs = 60000;

namespace cpegate {

struct RefusalPolicy {
  // A key's failures at an address, in its day (remembered or not, alike).
  int keyFailuresFree = 2;  // before the next holds the key there
  int64_t keyHoldMs = 60 * 1000;
  int64_t keyHoldMostMs = 4LL * 60 * 60 * 1000;
  int keyFailuresPerDay = 6;  // the last holds it there to the end of its day
  // Strangers' keys failing at an address (block) in its day.
  int addressKeysPerDay = 5;
  int blockKeysPerDay = 20;
  int provedPerExtraKey = 32;  // one key more a day for each so many proofs remembered there
  // A key the inventory holds that never proved (inventory_keys.h), bound to no other user: failures
  // of its own day, counted across all addresses, that spend no place (told apart for storedKeys keys).
  int storedKeyFailuresPerDay = 1;
  int64_t dayMs = 24LL * 60 * 60 * 1000;
  int64_t provedPairMs = 30LL * 24 * 60 * 60 * 1000;  // a proof from an address is remembered
  int64_t provedStaleMs = 24LL * 60 * 60 * 1000;      // a proof not renewed since gives way when full
  // Kept proofs (t_cpe_proof): renewed in the table at most daily, written at most every ten minutes
  // an address; a device keeps rows of proofAddressesKept addresses, a new one taking the place of the
  // oldest only once that one's proof is older than proofMovesAfterMs.
  int64_t proofRefreshMs = 24LL * 60 * 60 * 1000;
  int64_t proofWriteEveryMs = 10 * 60 * 1000;
  int64_t proofMovesAfterMs = 3LL * 24 * 60 * 60 * 1000;
  size_t proofAddressesKept = 4;
  // New devices, and the first binding of a stored key that never proved (registration_bound.cpp;
  // NewDevicesPerMinute a minute from an address or a /48; a row of each bound every rowMinuteMs).
  int registrationsInAllTimes = 4;  // in all, so many times an address's bound
  double quietAsksPerMinute = 6;    // a louder place takes only from the upper half of the bound in all
  size_t registrationPlaces = 16384;
  int64_t settleWaitMs = 2000;
  int64_t busyRetryMs = 5000;  // Retry-After of a check that found its places still in flight
  // The rows (refusal_rows.h).
  int rowsPerMinute = 20;
  int64_t rowMinuteMs = 60 * 1000;
  int rowsPerKey = 3;
  int64_t keyWindowMs = 10 * 60 * 1000;
  int64_t countedRowMs = 60 * 1000;
  int64_t answerGraceMs = 10 * 1000;
  int64_t nameMinuteMs = 60 * 1000;
  // Table bounds.
  size_t addresses = 131072;
  size_t blocks = 16384;
  size_t failingKeys = 262144;
  size_t storedKeys = 65536;  // stored keys within their allowance's day; past them, strangers' rule
  size_t provedPerAddress = 16384;  // a carrier NAT address may front thousands of CPEs
  size_t provedTotal = 524288;
  size_t names = 1024;
  size_t keys = 8192;
  size_t unanswered = 8192;
  size_t countedAddresses = 65536;  // distinct addresses told apart in one counted row
};
inline constexpr RefusalPolicy kRefusalPolicy{};

// A withheld CPE's Retry-After at most (refusals.h), and that of credentials that cannot be checked
// now (the users cannot be read, the database away).
inline constexpr int kWithheldRetryMostSeconds = 3600;
inline constexpr int kUncheckedRetrySeconds = 10;

// A key's own allowance (refusal_book.h), by its hash (0: none): a key the inventory holds that never
// proved, bound to no other user; or a key that proved (`proved`), whose allowance counts only where
// its address (block) finds no room in its table: a proven CPE come from a new address is not a
// stranger there when the table is full.
struct KeyAllowance {
  uint64_t hash = 0;
  bool proved = false;
  constexpr KeyAllowance(uint64_t h = 0, bool p = false) : hash(h), proved(p) {}
};
// ---- The http layer's budgets (listener.cpp hands them over before it serves) ----
inline qarv::http::ServePolicy httpBudgets() {
  qarv::http::ServePolicy p;
  // Of the request memory in all: kept for requests that proved a pair (a stranger's never take it),
  // and of that for those whose device proved at their address before (a session's, a remembered
  // key's): a crowd holding a pair never takes the part of the CPEs that proved there.
  p.keptForProven = 0.25;
  p.keptForKnown = 0.125;
  // A handler waits up to so long for memory for a large body's parse; at most this part of the
  // handler threads wait at once, the others answer 503 at once.
  p.workWaitMs = 5000;
  p.workWaitersShare = 0.25;
  // Freed memory goes back to the system once so much was freed by requests of largeFreeBytes or
  // more, at most every trimEveryMs.
  p.largeFreeBytes = 1ull << 20;
  p.trimAfterBytes = 16ull << 20;
  p.trimEveryMs = 1000;
  // TLS handshakes: the host's rate measured at the start, and again every so often while the host
  // is idle (a start after a power cut finds it busiest), the best figure kept.
  p.handshakeRemeasureMs = 10 * 60 * 1000;
  // Newcomers that find the handshake tables full share buckets by their prefix (/24, IPv6 /48),
  // hashed into so many, so that a crowd from some prefixes cannot spend the others'.
  p.handshakes.newcomerPrefixes = 4096;
  return p;
}

// Where a request's credentials stand at its address, the first that applies. A key is remembered at
// an address when it proved its pair there, for the user the request names, within provedPairMs; a
// stranger's key is any other, a request naming none included.
enum class Standing {
  KeyHeld,        // its (address, key) is held
  Remembered,     // its key is remembered there
  StoredKey,      // its key is the inventory's, never proved, within the allowance of its day
  PlaceHeld,      // the address's (or block's) places of the day for strangers of that user are spent
  StrangerAgain,  // a stranger's key that spent a place there in its day, where the user's CPEs proved
  Stranger,       // any other: a stranger's key
};

// What a request of each standing meets. A failure also counts for its key there (every standing it
// is checked in, alike): beyond keyFailuresFree of them in the key's day it holds that (address, key)
// keyHoldMs, doubling with each hold since its last proof to keyHoldMostMs; the keyFailuresPerDay-th
// holds it to the end of its day. A proof ends the key's hold, not its day's count.
struct StandingRule {
  Standing standing;
  bool checked;             // else answered 503, Retry-After: the rest of the hold
  bool spendsPlace;         // a failure spends a place of the address's (block's) day; all spent, the
                            // address (block) is held for strangers to the end of that day
  bool rememberedFailure;   // a failure counts among the remembered keys' failures there; beyond the
                            // address's places of a day, it holds its key there to the end of its day
};
inline constexpr StandingRule kStandingRules[] = {
    {Standing::KeyHeld, false, false, false},
    {Standing::Remembered, true, false, true},
    {Standing::StoredKey, true, false, false},
    {Standing::PlaceHeld, false, false, false},
    {Standing::StrangerAgain, true, false, false},
    {Standing::Stranger, true, true, false},
};
constexpr const StandingRule& ruleOf(Standing s) { return kStandingRules[static_cast<int>(s)]; }
static_assert(ruleOf(Standing::Stranger).standing == Standing::Stranger, "one rule a standing, in order");

// The places of a day (an address's, a block's): its share, and one more for each provedPerExtraKey
// proofs of the request's user remembered there (a carrier NAT's few misconfigured CPEs fit in; a proof
// of one's own user makes no room for guessing another's).
constexpr int placesOf(int share, size_t proofsOfTheUser, const RefusalPolicy& p = kRefusalPolicy) {
  return share + static_cast<int>(proofsOfTheUser / static_cast<size_t>(p.provedPerExtraKey > 0 ? p.provedPerExtraKey : 1));
}

}  // namespace cpegate
