#pragma once
// The book of refused CPEs: the refusal policy's counts, holds and remembered proofs, in memory, no
// database and no log (refusals.h carries out what it decides; refusal_rows.h throttles the rows).
// Credentials come in floods (a password guessed with many connections, addresses and device keys;
// CPEs left with a wrong password), so what the book answers depends on counts per address, never per
// user name (a name is everybody's: holding it would hold its whole fleet) and never on how fast a
// refusal is answered: a refusal is answered at once, or credentials are not checked at all. Budgets
// count what an attacker cannot multiply for free: an address (IPv6: its /64) and, for IPv6, the /64s
// of one /48 together.
//
// The policy is kStandingRules (refusal_policy.h): mayCheck finds where a request stands, and the rule
// of that standing says whether it is checked and what its failure spends. Beyond the rules:
//   - A check in flight is no failure: one that would take the last places of a budget while others
//     are in flight waits (at most settleWaitMs, then 503 with busyRetryMs) for them to settle; an
//     (address, key) has one check in flight at a time. Checks are in-memory Digest compares.
//   - A gate's pass is no proof: only the full proof (the device stored, bound to the user that proved)
//     is remembered and ends holds, and the Inform's refusal of a pair that passed (another user's for
//     a bound device) is a failure as any other (refusedAfterPass).
//   - Answers are alike whatever the name, the user whose password a request brings and whether its
//     key is remembered: under an address's hold every failure is answered as the withheld are.
//   - A key's day begins at its first failure there; a proof ends the key's hold but not its day's
//     count, so a stranger naming a CPE's key gets no more failures for the CPE's proofs between them.
//   - A key the inventory holds that never proved (bound to no other user) has an allowance of its own
//     (the caller tells it, by the key's hash: keys that share one share it): storedKeyFailuresPerDay
//     failures of its day, across all addresses, spend no place and are checked under an address's hold
//     too; beyond, or where its table (storedKeys) is full of keys within their day, the stranger's rule.
//     A key that proved has the same allowance where its address (or block) finds no room in its
//     table: past the table's bound only strangers share the newcomers' one budget. Past it, a
//     remembered key's failures are its own (its holds, or, with the keys' table full too, its
//     allowance), never counted with other addresses' remembered keys.
//   - Remembered proofs: one table in all of at most provedTotal (address, key) proofs, of which an
//     address holds at most provedPerAddress; a proof from an address at its share, or while the table
//     is full of proofs renewed within provedStaleMs, is not remembered (none that is pushes it out);
//     loaded again at start (refusals.h).
//
// So a password is tried from A addresses where no CPE of its user proved at most A x addressKeysPerDay
// times a day; where CPEs of the user are remembered, at most (places - 1) x keyFailuresPerDay + 1, and
// besides at most keyFailuresPerDay a day under each key remembered at one of those very addresses, and
// once remembered keys failed places times there in their day, one; under the inventory's stored keys
// that never proved, storedKeyFailuresPerDay a day each in all (the model test,
// refusal_model_test.cpp, counts them; the README shows its tables). A misconfigured CPE holds only
// itself; a NAT's few misconfigured CPEs spend places of the share its proven CPEs give it. Whoever
// shares an address with CPEs can spend its places, withholding the CPEs that have not proved there
// (not the inventory's that never proved, within their allowance), and hold a key it names there: nothing tells a new CPE's check from a guess but its password. Every
// table is bounded and takes memory only for what it holds; within its day none forgets what holds
// spent places, failures or a hold, so past the tables' bounds the newcomers share one budget (A x
// addressKeysPerDay holds for every A, addresses + 1 in all at most).
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/toolbelt/boundedmap.h"
#include "server/cpegate/refusal_policy.h"
#include "server/cpegate/refusal_rows.h"

namespace cpegate {

// No user of the name sent (nor the configured pair's): a remembered proof is never its.
constexpr int kNoUser = -1;

// Whether a request's credentials are checked; where they are, checked() must follow.
struct CheckTurn {
  bool check = true;
  int64_t retryAfterMs = 0;  // not checked: the hold lasts this much longer
  Standing standing = Standing::Stranger;
  bool inFlight = false;  // the check holds places in flight
  bool addressOverflow = false;  // its address (block) found no room: counted in the shared budget
  bool blockOverflow = false;
  int userId = kNoUser;   // whose password the request brings
  uint64_t allowance = 0;  // StoredKey: the key's allowance (its hash) the check is counted in
  bool remembered() const { return standing == Standing::Remembered; }
};

class RefusalBook {
 public:
  explicit RefusalBook(const RefusalPolicy& policy = kRefusalPolicy);

  // Credentials of the user `userId` (kNoUser: no user has the name) for `deviceKey` (empty when the
  // request names none) from `peer` at `nowMs` (steady milliseconds): checked or not. May wait a moment
  // for checks in flight (`waitMs`, negative: the policy's settleWaitMs; 0 on a thread that must not wait).
  // `allowance`: the hash of a key the inventory holds that never proved (0: none), whose allowance
  // comes before the address's places.
  CheckTurn mayCheck(const std::string& peer, const std::string& deviceKey, int userId, int64_t nowMs,
                     int64_t waitMs = -1, KeyAllowance allowance = {});
  // The check of `turn` is done: `passed` when the credentials of `user` (`userExists`: a user has that
  // name; its failures make the alarm) matched a pair, a failure otherwise. A pass is no proof (see
  // proved()). True for a failure under a hold of the address (or block): it is answered as the
  // withheld are, with `retryAfterMs`.
  bool checked(const CheckTurn& turn, const std::string& peer, const std::string& user, bool userExists,
               const std::string& deviceKey, bool passed, int64_t nowMs, int64_t* retryAfterMs = nullptr);
  // The failure checked() counted for `turn` was none after all (the users read again, the credentials
  // proved): taken back, and the key's hold there ended.
  void forgive(const CheckTurn& turn, const std::string& peer, const std::string& deviceKey, int64_t nowMs);
  // Credentials of `userId` for `deviceKey` that passed their check were refused after it (the device is
  // bound to another user): a failure as checked() counts one (in the stored key's `allowance` first,
  // as mayCheck's), with its answer.
  bool refusedAfterPass(const std::string& peer, const std::string& deviceKey, int userId, int64_t nowMs,
                        int64_t* retryAfterMs = nullptr, KeyAllowance allowance = {});
  // The device key proved the pair of `userId` from `peer` and its device is stored: remembered (where
  // there is room), its hold there ended (and its unanswered challenges none, rows()). `nowMs` lies in
  // the past for a proof loaded at start. True when the proof is new from the address, or the one
  // remembered is older than `renewMs`.
  bool proved(const std::string& peer, const std::string& deviceKey, int userId, int64_t nowMs,
              int64_t renewMs = 0);

  // The operation log's throttle of the refusals the book decides.
  RefusalRows& rows() { return rows_; }

  // Entries held, for the bounds.
  size_t addresses();  // addresses, blocks and keys failing there
  size_t rememberedAt(const std::string& peer);  // device keys remembered from the address
  size_t rememberedHeld();                        // in all
  size_t storedKeysHeld();                        // stored keys' allowances within their day

 private:
  // An address's (block's) day of failures.
  struct Budget {
    int strangersFailed = 0;  // places spent: strangers' keys that failed there in the day
    int64_t dayBeganMs = 0;
    int inFlight = 0;           // checks that would spend a place, under way
    int rememberedFailed = 0;   // failures under keys remembered there, in their own day
    int64_t rememberedDayBeganMs = 0;
    bool unused() const { return strangersFailed == 0 && inFlight == 0 && rememberedFailed == 0; }
    // Its day begun afresh once it passed.
    void renew(int64_t nowMs, int64_t dayMs) {
      if (strangersFailed > 0 && nowMs - dayBeganMs >= dayMs) strangersFailed = 0, dayBeganMs = 0;
      if (rememberedFailed > 0 && nowMs - rememberedDayBeganMs >= dayMs) rememberedFailed = 0, rememberedDayBeganMs = 0;
    }
    // Spent places, failures or checks under way, within their day: what must not be forgotten.
    bool holds(int64_t nowMs, int64_t dayMs) const {
      return inFlight > 0 || (strangersFailed > 0 && nowMs - dayBeganMs < dayMs) ||
             (rememberedFailed > 0 && nowMs - rememberedDayBeganMs < dayMs);
    }
  };
  // A key's failures at an address.
  struct KeyFailures {
    int failures = 0;  // of the key's day
    int64_t dayBeganMs = 0;
    int holdsSinceProof = 0;
    int64_t heldUntilMs = 0;
    bool spentPlace = false;  // spent a place of the address's day
    bool holds(int64_t nowMs, int64_t dayMs) const {
      return heldUntilMs > nowMs || (failures > 0 && nowMs - dayBeganMs < dayMs);
    }
  };
  // A stored key's allowance: its failures of its day, across all addresses.
  struct StoredDay {
    int failures = 0;
    int64_t dayBeganMs = 0;
    int inFlight = 0;
    bool holds(int64_t nowMs, int64_t dayMs) const {
      return inFlight > 0 || (failures > 0 && nowMs - dayBeganMs < dayMs);
    }
    // Its day begun afresh once it passed; a failure begins one.
    void renew(int64_t nowMs, int64_t dayMs) {
      if (failures > 0 && nowMs - dayBeganMs >= dayMs) failures = 0, dayBeganMs = 0;
    }
    void fail(int64_t nowMs, int64_t dayMs) {
      renew(nowMs, dayMs);
      if (failures == 0) dayBeganMs = nowMs;
      ++failures;
    }
  };
  struct Proof {
    int64_t atMs = 0;
    int userId = kNoUser;
  };
  using Budgets = toolbelt::BoundedMap<std::string, Budget>;

  Standing standingLocked(const std::string& address, const std::string& pair, const std::string& deviceKey,
                          int userId, int64_t nowMs, const KeyFailures* f, KeyAllowance allowance, int64_t* untilMs);
  bool findsNoRoom(const std::string& address, const std::string& block, int64_t nowMs);
  bool allowanceLeft(uint64_t allowance, int64_t nowMs);
  bool rememberedLocked(const std::string& pair, int userId, int64_t nowMs);
  KeyFailures* failuresOf(const std::string& pair, int64_t nowMs);
  Budget& budgetOf(Budgets& table, Budget& overflow, const std::string& id, int64_t nowMs, bool* overflowed);
  Budget* budgetIfAny(Budgets& table, Budget& overflow, const std::string& id, int64_t nowMs, bool* overflowed);
  bool keysFull(int64_t nowMs);
  int64_t heldUntilLocked(const std::string& address, const std::string& block, int userId, int64_t nowMs);
  int placesFor(const std::string& id, int userId, int share);
  bool provenFor(const std::string& address, int userId);
  void countProof(const std::string& address, int userId, int by);
  bool failLocked(const CheckTurn& turn, const std::string& address, const std::string& block,
                  const std::string& deviceKey, int64_t nowMs, int64_t* retryAfterMs);
  void release(const CheckTurn& turn, const std::string& address, const std::string& block, const std::string& pair,
               bool passed);
  void forgetProof(const std::string& pair);

  const RefusalPolicy policy_;
  std::mutex mutex_;
  std::condition_variable settled_;
  // By their last use, oldest first. An entry that holds something is never forgotten within its day:
  // a newcomer that finds its table full of such is counted in its table's one shared budget (with
  // an address's, a block's share of places; its user's proofs make it no room).
  Budgets addresses_;
  Budgets blocks_;
  Budget addressOverflow_;
  Budget blockOverflow_;
  // A key that finds this table full of entries holding something cannot be told at its address: a
  // stranger's failures spend places there, a remembered key's count with the others remembered there.
  toolbelt::BoundedMap<std::string, KeyFailures> failing_;  // address + key
  std::unordered_map<std::string, int> keysInFlight_;       // address + key: checks under way
  toolbelt::BoundedMap<std::string, Proof> proofs_;         // address + key, by their last proof
  std::unordered_map<std::string, size_t> provedAt_;        // proofs held of an address and of a block
  toolbelt::BoundedMap<uint64_t, StoredDay> storedDays_;    // by the key's hash, by their last use
  RefusalRows rows_;
};

}  // namespace cpegate
