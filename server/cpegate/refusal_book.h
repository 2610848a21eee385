#pragma once
// The book of refused CPEs: counts, windows and remembered proofs, in memory, no database and no log
// (refusals.h writes the rows and lines it asks for). Credentials come in floods (a password guessed
// with many connections from many addresses, agents that never bring credentials), so what the book
// answers depends on counts per address and per user name, never on how fast a refusal is answered:
// a refusal is answered at once, or credentials are not checked at all.
//
// The policy, every limit in kRefusalPolicy:
//
//   state                              credentials of the request             answer
//   ---------------------------------  -------------------------------------  ----------------------------
//   address (IPv6: its /64) open:      checked; each check counts as a        proof, or 401 (a failure)
//     fewer than addressFailures          failure until it proves a pair
//     within addressWindowMs of the
//     first of them
//   address withheld for addressHoldMs  of a device key that proved its pair   checked (a failure there
//     from the failure that filled it     from that address before: checked     forgets the key)
//                                       any other: not checked                 503, Retry-After: the rest
//                                                                               of the hold
//   user name (of a user that exists)   the same, per name across every        as above
//     withheld likewise: nameFailures     address: only keys that proved that
//     within nameWindowMs, nameHoldMs     user's pair before (from anywhere)
//                                         are checked, each address still
//                                         within its own budget
//
//   rows (refusals.h)                   the first rowsPerMinute refusals a minute in all, at most
//                                       rowsPerKey of a device key within keyWindowMs: a row each naming
//                                       the peer and the key; the rest one row a minute per reason,
//                                       naming how many refusals from how many addresses
//   a challenge closed unanswered       a NoCredentials refusal once answerGraceMs passed without a
//                                       proof of its device key (a CPE that answers on a new
//                                       connection leaves nothing)
//
// Every table is a BoundedMap: constant time whatever floods in, the oldest entry giving way.
#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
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
  Withheld,            // not checked: too many failures from the address or for the user name
};
constexpr int kRefusalReasons = 6;

struct RefusalPolicy {
  int addressFailures = 5;
  int64_t addressWindowMs = 5 * 60 * 1000;
  int64_t addressHoldMs = 5 * 60 * 1000;
  int nameFailures = 20;
  int64_t nameWindowMs = 5 * 60 * 1000;
  int64_t nameHoldMs = 5 * 60 * 1000;
  int64_t provedPairMs = 30LL * 24 * 60 * 60 * 1000;  // a proof from an address, or of a name, is remembered
  int rowsPerMinute = 20;
  int64_t rowMinuteMs = 60 * 1000;
  int rowsPerKey = 3;
  int64_t keyWindowMs = 10 * 60 * 1000;
  int64_t countedRowMs = 60 * 1000;
  int64_t answerGraceMs = 10 * 1000;
  // Table bounds.
  size_t addresses = 16384;
  size_t names = 1024;
  size_t provedPairs = 65536;
  size_t keys = 8192;
  size_t unanswered = 8192;
  size_t countedAddresses = 65536;  // distinct addresses told apart in one counted row
};
inline constexpr RefusalPolicy kRefusalPolicy{};

// Whether a request's credentials are checked. Where they are, the check counts as a failure until
// checked() says it proved a pair.
struct CheckTurn {
  bool check = true;
  int64_t retryAfterMs = 0;     // not checked: the hold lasts this much longer
  bool addressCounted = false;  // the check holds a place in the address's budget
  bool nameCounted = false;     // and in the user name's
  bool knownThere = false;      // the device key proved its pair from the address before
  bool knownAs = false;         // ... or the name's pair, from anywhere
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

  // Credentials of `user` (`userExists`: a user has that name) for `deviceKey` (empty when the request
  // names none) from `peer` at `nowMs` (steady milliseconds).
  CheckTurn mayCheck(const std::string& peer, const std::string& user, bool userExists, const std::string& deviceKey,
                     int64_t nowMs);
  // The check of `turn` is done: `proved` when the credentials matched a pair (a failure otherwise).
  void checked(const CheckTurn& turn, const std::string& peer, const std::string& user, const std::string& deviceKey,
               bool proved, int64_t nowMs);
  // The device key proved `user`'s pair from `peer`: remembered for both exemptions, and its challenges
  // left unanswered were the first step of a CPE that came back on a new connection (so is one whose
  // close is seen within the grace after the proof).
  void proved(const std::string& peer, const std::string& user, const std::string& deviceKey, int64_t nowMs);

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

  // Entries held, for the bounds.
  size_t addresses();
  size_t names();
  size_t keys();
  size_t unansweredHeld();
  size_t provedHeld();

 private:
  struct Budget {
    int failures = 0;
    int64_t firstMs = 0;
    int64_t heldUntilMs = 0;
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

  RefusalVerdict refusedLocked(const std::string& peer, const std::string& deviceKey, RefusalReason reason,
                               int64_t nowMs, long more = 0);
  bool ownRow(const std::string& deviceKey, int64_t nowMs);
  bool remembered(toolbelt::BoundedMap<std::string, int64_t>& pairs, const std::string& key, int64_t nowMs);
  void forgetProofsBefore(int64_t nowMs);

  const RefusalPolicy policy_;
  std::mutex mutex_;
  toolbelt::BoundedMap<std::string, Budget> addresses_;  // by their last failure, oldest first
  toolbelt::BoundedMap<std::string, Budget> names_;
  toolbelt::BoundedMap<std::string, int64_t> knownThere_;  // counted address + key: last proof
  toolbelt::BoundedMap<std::string, int64_t> knownAs_;     // user + key: last proof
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
