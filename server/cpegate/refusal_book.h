#pragma once
// The book of refused CPEs: counts, windows and remembered proofs, in memory, no database and no log
// (refusals.h writes the rows and lines it asks for). Credentials come in floods (a password guessed
// with many connections, addresses and device keys; CPEs left with a wrong password), so what the book
// answers depends on counts per address, never per user name (a name is everybody's: holding it would
// hold its whole fleet) and never on how fast a refusal is answered: a refusal is answered at once, or
// credentials are not checked at all. Budgets count what an attacker cannot multiply for free: an
// address (IPv6: its /64) and, for IPv6, the /64s of one /48 together.
//
// The policy, every limit in kRefusalPolicy ("address": IPv4 peer, IPv6 /64; "block": IPv6 /48):
//
//   state of the request                  checked  a failure                               answer to a failure
//   ------------------------------------  -------  --------------------------------------  -------------------
//   (address, key) held                   no       -                                       (503, Retry-After:
//                                                                                           the rest of its hold)
//   key remembered (proved from the       yes      beyond keyFailuresFree of them since    401; 503 as withheld
//     address within provedPairMs)                  its last proof: holds that (address,    while the address
//                                                   key) provedHoldMs, doubling to          (block) is held
//                                                   provedHoldMostMs; the memory stays;
//                                                   no budget spent
//   otherwise, address or block held      no       -                                       (503, Retry-After:
//                                                                                           the rest of the hold)
//   otherwise, the key failed from the    yes      beyond keyFailuresFree of them: holds   401
//     address before (within dayMs)                 that (address, key) keyHoldMs,
//                                                   doubling to keyHoldMostMs; no budget
//   otherwise (the key's first failure    yes      one of addressFailures (blockFailures)  401
//     there, or a request naming none)              within addressWindowMs of the first:
//                                                   full, the address (block) held
//                                                   addressHoldMs, doubling for each hold
//                                                   within dayMs
//   every failure but a remembered key's  counts to addressFailuresPerDay (blockFailuresPerDay) within dayMs
//                                         of the first: at the limit the address (block) is held to the
//                                         end of that day
//
//   A check in flight is no failure: one that would take the last places of a budget while others are
//   in flight waits (at most settleWaitMs, then 503 with busyRetryMs) for them to settle; checks are
//   in-memory Digest compares. A remembered (address, key) has one check in flight at a time. Answers
//   are alike whatever the name and, but for the budget a key spends, the key: a key failing again
//   is held alike whether remembered or not, and under an address's hold every failure is answered as
//   the withheld are.
//   Remembered proofs: full proofs only (the device stored), per address at most provedPerAddress (an
//   address's own proofs push out its own oldest), provedTotal in all (the addresses proved from
//   longest ago give way), loaded again at start (refusals.h).
//
//   user name (that exists)                  its failures of the minute: one row a minute naming how
//                                            many, from how many addresses (the alarm), nothing more
//   rows (refusals.h)                        the first rowsPerMinute refusals a minute in all, at most
//                                            rowsPerKey of a device key within keyWindowMs: a row each
//                                            naming the peer and the key; the rest one row a minute per
//                                            reason, naming how many refusals from how many addresses
//   a challenge closed unanswered            a NoCredentials refusal once answerGraceMs passed without
//                                            a proof of its device key (a CPE that answers on a new
//                                            connection leaves nothing)
//
// So an address gets at most addressFailuresPerDay failed checks a day (and its held keys none), all
// /64s of a /48 together blockFailuresPerDay, and besides about fifteen a day under each device key
// that proved from that very address (two, then holds of 1, 2, 4 ... minutes to four hours): a stranger
// sharing the address with a CPE and naming its key holds that CPE there, and nobody else can. A
// misconfigured CPE spends one place of its address's budget and then holds only itself there.
// Every table is bounded: constant time whatever floods in, the oldest entry giving way.
#include <array>
#include <cstddef>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/toolbelt/boundedmap.h"

namespace cpegate {

enum class RefusalReason {
  WrongCredentials,    // credentials of the scheme that match no pair
  NoCredentials,       // none after the challenge: the CPE came back without, or never came back
  OtherScheme,         // credentials of another scheme (Basic where Digest is asked: over plain HTTP)
  Unproven,            // a request other than an Inform, on a connection without a proven session
  BoundToAnotherUser,  // a device bound to a user, with another's pair (the detail: its user)
  Withheld,            // not checked: too many failures from the address, or of the key there
};
constexpr int kRefusalReasons = 6;

struct RefusalPolicy {
  int addressFailures = 5;
  int64_t addressWindowMs = 5 * 60 * 1000;
  int64_t addressHoldMs = 5 * 60 * 1000;
  int addressFailuresPerDay = 60;
  int blockFailures = 20;
  int blockFailuresPerDay = 240;
  int64_t holdMostMs = 24LL * 60 * 60 * 1000;
  int64_t dayMs = 24LL * 60 * 60 * 1000;
  int keyFailuresFree = 2;  // failures of a key from an address before the next holds it there
  int64_t keyHoldMs = 60 * 1000;
  int64_t keyHoldMostMs = 4LL * 60 * 60 * 1000;
  int64_t provedHoldMs = 60 * 1000;
  int64_t provedHoldMostMs = 4LL * 60 * 60 * 1000;
  int64_t provedPairMs = 30LL * 24 * 60 * 60 * 1000;  // a proof from an address is remembered
  int64_t settleWaitMs = 2000;
  int64_t busyRetryMs = 5000;  // Retry-After of a check that found its places still in flight
  int rowsPerMinute = 20;
  int64_t rowMinuteMs = 60 * 1000;
  int rowsPerKey = 3;
  int64_t keyWindowMs = 10 * 60 * 1000;
  int64_t countedRowMs = 60 * 1000;
  int64_t answerGraceMs = 10 * 1000;
  int64_t nameMinuteMs = 60 * 1000;
  // Table bounds.
  size_t addresses = 65536;
  size_t blocks = 16384;
  size_t failingKeys = 65536;
  size_t provedAddresses = 65536;
  size_t provedPerAddress = 16384;  // a carrier NAT address may front thousands of CPEs
  size_t provedTotal = 524288;
  size_t names = 1024;
  size_t keys = 8192;
  size_t unanswered = 8192;
  size_t countedAddresses = 65536;  // distinct addresses told apart in one counted row
};
inline constexpr RefusalPolicy kRefusalPolicy{};

// Whether a request's credentials are checked; where they are, checked() must follow.
struct CheckTurn {
  bool check = true;
  int64_t retryAfterMs = 0;     // not checked: the hold lasts this much longer
  bool remembered = false;      // the device key proved its pair from the address before
  bool inFlight = false;        // the check holds places in flight (address and block, or its own key's)
};

// A user name's failures of a minute: the alarm row.
struct NameAlarm {
  std::string user;
  long failures = 0;
  long addresses = 0;
};

struct RefusalVerdict {
  bool record = false;  // write a row and a log line now
  bool own = false;     // the row is the device key's own; else it stands for `count` refusals
  long count = 1;       // refusals of the reason the record stands for
  long addresses = 1;   // from this many addresses
};

class RefusalBook {
 public:
  explicit RefusalBook(const RefusalPolicy& policy = kRefusalPolicy);

  // Credentials for `deviceKey` (empty when the request names none) from `peer` at `nowMs` (steady
  // milliseconds): checked or not. The user name plays no part. May wait a moment for checks in flight
  // (`waitMs`, negative: the policy's settleWaitMs; 0 on a thread that must not wait).
  CheckTurn mayCheck(const std::string& peer, const std::string& deviceKey, int64_t nowMs, int64_t waitMs = -1);
  // The check of `turn` is done: `proved` when the credentials of `user` (`userExists`: a user has that
  // name; its failures make the alarm) matched a pair, a failure otherwise. True for a failure under a
  // hold of the address (or block) that began before it: it is answered as the withheld are, with
  // `retryAfterMs`.
  bool checked(const CheckTurn& turn, const std::string& peer, const std::string& user, bool userExists,
               const std::string& deviceKey, bool proved, int64_t nowMs, int64_t* retryAfterMs = nullptr);
  // The device key proved its pair from `peer` and its device is stored: remembered, and its challenges
  // left unanswered were the first step of a CPE that came back on a new connection (so is one whose
  // close is seen within the grace after the proof). `nowMs` lies in the past for a proof loaded at start.
  // True when the proof is new from the address, or the one remembered is older than `renewMs`.
  bool proved(const std::string& peer, const std::string& deviceKey, int64_t nowMs, int64_t renewMs = 0);

  // A refusal to record: whether it gets a row of its own, a counted one, or none now.
  RefusalVerdict refused(const std::string& peer, const std::string& deviceKey, RefusalReason reason, int64_t nowMs);
  // The challenge of `deviceKey` from `peer` was left unanswered: its connection closed without a proof.
  void unanswered(const std::string& peer, const std::string& deviceKey, int64_t nowMs);

  struct Due {
    std::string peer;
    std::string deviceKey;
    RefusalVerdict verdict;
  };
  // The unanswered challenges whose grace has passed at `nowMs` (oldest first), as NoCredentials
  // refusals to record.
  std::vector<Due> due(int64_t nowMs);
  // The user names whose minute of failures ended by `nowMs`: a row each.
  std::vector<NameAlarm> alarms(int64_t nowMs);

  // Entries held, for the bounds.
  size_t addresses();  // addresses, blocks and keys failing there
  size_t names();
  size_t keys();
  size_t unansweredHeld();
  size_t provedHeld();
  size_t rememberedAt(const std::string& peer);  // device keys remembered from the address
  size_t rememberedHeld();                        // in all

 private:
  struct Budget {
    int spent = 0;  // failures of the window
    int64_t windowMs = 0;
    int64_t heldUntilMs = 0;
    int strikes = 0;  // holds within the day
    int dayFailures = 0;
    int64_t dayMs = 0;
    int inFlight = 0;
  };
  struct Failing {
    int failures = 0;
    int64_t lastMs = 0;
    int64_t heldUntilMs = 0;
    int inFlight = 0;
  };
  struct Key {
    int rows = 0;
    int64_t sinceMs = 0;
  };
  struct Unanswered {
    std::string peer;
    int64_t firstMs = 0;
    long count = 0;
  };
  struct Counted {
    bool seen = false;
    int64_t lastMs = 0;
    long heldBack = 0;
    std::unordered_set<std::string> addresses;  // of the refusals held back
    long addressesBeyond = 0;                    // held back from addresses not told apart any more
  };
  struct NameTally {
    int64_t sinceMs = 0;
    long failures = 0;
    std::unordered_set<std::string> addresses;
  };
  using Proofs = toolbelt::BoundedMap<std::string, int64_t>;  // key: last proof

  RefusalVerdict refusedLocked(const std::string& peer, const std::string& deviceKey, RefusalReason reason,
                               int64_t nowMs, long more = 0);
  bool ownRow(const std::string& deviceKey, int64_t nowMs);
  bool rememberedLocked(const std::string& address, const std::string& deviceKey, int64_t nowMs);
  Budget& budgetOf(toolbelt::BoundedMap<std::string, Budget>& table, const std::string& id, int64_t nowMs);
  void fail(Budget& b, int64_t nowMs, bool spends, int limit, int perDay);
  void forgetProofsBefore(int64_t nowMs);

  const RefusalPolicy policy_;
  std::mutex mutex_;
  std::condition_variable settled_;
  toolbelt::BoundedMap<std::string, Budget> addresses_;  // by their last use, oldest first
  toolbelt::BoundedMap<std::string, Budget> blocks_;
  toolbelt::BoundedMap<std::string, Failing> failing_;    // address + key
  toolbelt::BoundedMap<std::string, std::unique_ptr<Proofs>> remembered_;  // address: its keys' proofs
  size_t rememberedCount_ = 0;
  std::unordered_map<std::string, NameTally> names_;
  toolbelt::BoundedMap<std::string, Key> keys_;            // by their first row
  toolbelt::BoundedMap<std::string, Unanswered> unanswered_;  // by their first close
  toolbelt::BoundedMap<std::string, int64_t> provedLately_;  // keys proved within the grace, by their proof
  std::vector<Due> ready_;  // closed challenges that had to be counted at once (the table was full)
  int rowsThisMinute_ = 0;
  int64_t rowMinuteMs_ = 0;
  bool rowMinuteBegun_ = false;
  std::array<Counted, kRefusalReasons> counted_;
};

}  // namespace cpegate
