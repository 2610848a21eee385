#pragma once
// The book of refused CPEs: counts, windows and remembered proofs, in memory, no database and no log
// (refusals.h writes the rows and lines it asks for). Credentials come in floods (a password guessed
// with many connections, addresses and device keys; CPEs left with a wrong password), so what the book
// answers depends on counts per address, never per user name (a name is everybody's: holding it would
// hold its whole fleet) and never on how fast a refusal is answered: a refusal is answered at once, or
// credentials are not checked at all. Budgets count what an attacker cannot multiply for free: an
// address (IPv6: its /64) and, for IPv6, the /64s of one /48 together.
//
// The policy, every limit in kRefusalPolicy ("address": IPv4 peer, IPv6 /64; "block": IPv6 /48; a key
// is "remembered" at an address when it proved its pair there, for the user the request names, within
// provedPairMs; a stranger's key is any other, a request naming none included):
//
//   state of the request                  checked  a failure                               answer to a failure
//   ------------------------------------  -------  --------------------------------------  -------------------
//   (address, key) held                   no       -                                       (503, Retry-After:
//                                                                                           the rest of its hold)
//   key remembered                        yes      see "every failure"; spends no budget   401; 503 as withheld
//                                                                                           while the address
//                                                                                           (block) is held
//   otherwise, address or block held      no       -                                       (503, Retry-After:
//                                                                                           the rest of the hold)
//   otherwise                             yes      see "every failure"; the key's first    401
//                                                   failure of its day spends one of the
//                                                   address's keysPerDay (the block's), and
//                                                   at an address where no key is
//                                                   remembered for the user named, every
//                                                   failure does: all spent, the address
//                                                   (block) is held to the end of its day
//   every failure of a key there          beyond keyFailuresFree of them in the key's day: holds that
//                                         (address, key) keyHoldMs, doubling to keyHoldMostMs; the
//                                         keyFailuresPerDay-th holds it to the end of its day
//   a failure of a remembered key, once   holds that (address, key) to the end of its day at once (a
//   remembered keys failed there more     neighbour naming the keys proved behind its NAT gets about
//   than the address's keysPerDay times   one guess a key; a key under which nothing fails keeps its
//   in their day                          checks)
//
//   keysPerDay of an address, for a request naming a user: addressKeysPerDay and one more for each
//   provedPerExtraKey keys remembered there for that user (a carrier NAT's few misconfigured CPEs fit
//   in; proofs of one's own user make no room for guessing another's); of a block: blockKeysPerDay
//   and one more for each provedPerExtraKey remembered within it for that user. A key's day begins at
//   its first failure there; a proof ends the key's hold but not its day's count, so a stranger naming
//   a CPE's key gets no more failures for the CPE's proofs between them.
//
//   A check in flight is no failure: one that would take the last places of a budget while others are
//   in flight waits (at most settleWaitMs, then 503 with busyRetryMs) for them to settle; an (address,
//   key) has one check in flight at a time. Checks are in-memory Digest compares. A gate's pass is no
//   proof: only the full proof (the device stored, bound to the user that proved) is remembered and
//   ends holds, and the Inform's refusal of a pair that passed (another user's for a bound device) is a
//   failure as any other. Answers are alike whatever the name, the user whose password a request
//   brings and whether its key is remembered: under an address's hold every failure is answered as the
//   withheld are.
//   Remembered proofs: one table in all of at most provedTotal (address, key) proofs, of which an
//   address holds at most provedPerAddress; a proof from an address at its share, or while the table
//   is full of proofs renewed within provedStaleMs, is not remembered (none that is pushes it out);
//   loaded again at start (refusals.h).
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
// So a password is tried from A quiet addresses at most A x addressKeysPerDay times a day; where CPEs
// of the user are remembered, at most (keysPerDay - 1) x keyFailuresPerDay + 1, and besides at most
// keyFailuresPerDay a day under each key remembered at one of those very addresses, and once remembered
// keys failed keysPerDay times there in their day, one (the model test,
// refusal_model_test.cpp, counts them; the README shows its tables). A misconfigured CPE holds only
// itself; a NAT's few misconfigured CPEs spend places of the share its proven CPEs give it. Whoever
// shares an address with CPEs can spend its places, withholding the CPEs that have not proved there,
// and hold a key it names there: nothing tells a new CPE's check from a guess but its password. Every
// table is bounded and takes memory only for what it holds.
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
  // A key's failures at an address, in its day (remembered or not, alike).
  int keyFailuresFree = 2;  // before the next holds the key there
  int64_t keyHoldMs = 60 * 1000;
  int64_t keyHoldMostMs = 4LL * 60 * 60 * 1000;
  int keyFailuresPerDay = 6;  // the last holds it there to the end of its day
  // Strangers' keys failing at an address (block) in its day.
  int addressKeysPerDay = 5;
  int blockKeysPerDay = 20;
  int provedPerExtraKey = 32;  // one key more a day for each so many proofs remembered there
  int64_t dayMs = 24LL * 60 * 60 * 1000;
  int64_t provedPairMs = 30LL * 24 * 60 * 60 * 1000;  // a proof from an address is remembered
  int64_t provedStaleMs = 24LL * 60 * 60 * 1000;      // a proof not renewed since gives way when full
  // Kept proofs (t_cpe_proof): renewed in the table at most daily, written at most every ten minutes
  // whichever address a device proves from; a row names another address only once its own proof there
  // is older than proofMovesAfterMs.
  int64_t proofRefreshMs = 24LL * 60 * 60 * 1000;
  int64_t proofWriteEveryMs = 10 * 60 * 1000;
  int64_t proofMovesAfterMs = 3LL * 24 * 60 * 60 * 1000;
  // New devices (registration_bound.cpp; NewDevicesPerMinute a minute from an address or a /48).
  int registrationsInAllTimes = 4;  // in all, so many times an address's bound
  double quietAsksPerMinute = 6;    // a louder place takes only from the upper half of the bound in all
  size_t registrationPlaces = 16384;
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
  size_t provedPerAddress = 16384;  // a carrier NAT address may front thousands of CPEs
  size_t provedTotal = 524288;
  size_t names = 1024;
  size_t keys = 8192;
  size_t unanswered = 8192;
  size_t countedAddresses = 65536;  // distinct addresses told apart in one counted row
};
inline constexpr RefusalPolicy kRefusalPolicy{};

// No user of the name sent (nor the configured pair's): a remembered proof is never its.
constexpr int kNoUser = -1;

// Whether a request's credentials are checked; where they are, checked() must follow.
struct CheckTurn {
  bool check = true;
  int64_t retryAfterMs = 0;     // not checked: the hold lasts this much longer
  bool remembered = false;      // the device key proved its pair from the address before, for that user
  bool charges = false;         // a failure spends a place of the address (block)
  bool inFlight = false;        // the check holds places in flight
  int userId = kNoUser;         // whose password the request brings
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

  // Credentials of the user `userId` (kNoUser: no user has the name) for `deviceKey` (empty when the
  // request names none) from `peer` at `nowMs` (steady milliseconds): checked or not. May wait a moment
  // for checks in flight (`waitMs`, negative: the policy's settleWaitMs; 0 on a thread that must not wait).
  CheckTurn mayCheck(const std::string& peer, const std::string& deviceKey, int userId, int64_t nowMs,
                     int64_t waitMs = -1);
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
  // bound to another user): a failure as checked() counts one, with its answer.
  bool refusedAfterPass(const std::string& peer, const std::string& deviceKey, int userId, int64_t nowMs,
                        int64_t* retryAfterMs = nullptr);
  // The device key proved the pair of `userId` from `peer` and its device is stored: remembered (where
  // there is room), its hold there ended, and its challenges left unanswered were the first step of a
  // CPE that came back on a new connection (so is one whose close is seen within the grace after the
  // proof). `nowMs` lies in the past for a proof loaded at start. True when the proof is new from the
  // address, or the one remembered is older than `renewMs`.
  bool proved(const std::string& peer, const std::string& deviceKey, int userId, int64_t nowMs,
              int64_t renewMs = 0);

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
    int keys = 0;  // strangers' keys that failed there in the day
    int64_t dayMs = 0;
    int inFlight = 0;
    int remembered = 0;  // failures under keys remembered there, in their own day
    int64_t rememberedDayMs = 0;
    bool unused() const { return keys == 0 && inFlight == 0 && remembered == 0; }
  };
  struct Failing {
    int failures = 0;  // of the key's day
    int64_t dayMs = 0;
    int steps = 0;  // holds since the last proof
    int64_t heldUntilMs = 0;
    bool charged = false;  // spent a place of the address's day
    int inFlight = 0;
  };
  struct Proof {
    int64_t atMs = 0;
    int userId = kNoUser;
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
  using Budgets = toolbelt::BoundedMap<std::string, Budget>;

  RefusalVerdict refusedLocked(const std::string& peer, const std::string& deviceKey, RefusalReason reason,
                               int64_t nowMs, long more = 0);
  bool ownRow(const std::string& deviceKey, int64_t nowMs);
  bool rememberedLocked(const std::string& pair, int userId, int64_t nowMs);
  Failing* failingOf(const std::string& pair, int64_t nowMs);
  Budget& budgetOf(Budgets& table, const std::string& id, int64_t nowMs);
  int64_t heldUntilLocked(const std::string& address, const std::string& block, int userId, int64_t nowMs);
  int keysPerDay(const std::string& id, int userId, int base);
  bool quietFor(const std::string& address, int userId);
  void countProof(const std::string& address, int userId, int by);
  bool failLocked(const CheckTurn& turn, const std::string& address, const std::string& block,
                  const std::string& deviceKey, int64_t nowMs, int64_t* retryAfterMs);
  void release(const CheckTurn& turn, const std::string& address, const std::string& block, const std::string& pair);
  void forgetProof(const std::string& pair);
  void forgetProofsBefore(int64_t nowMs);

  const RefusalPolicy policy_;
  std::mutex mutex_;
  std::condition_variable settled_;
  Budgets addresses_;  // by their last use, oldest first
  Budgets blocks_;
  toolbelt::BoundedMap<std::string, Failing> failing_;  // address + key
  toolbelt::BoundedMap<std::string, Proof> proofs_;     // address + key, by their last proof
  std::unordered_map<std::string, size_t> provedAt_;    // proofs held of an address and of a block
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
