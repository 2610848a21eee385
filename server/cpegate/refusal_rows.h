#pragma once
// Which refusals leave an operation-log row, and when: the log's throttle, apart from what the refusal
// book decides (refusal_book.h) and under a lock of its own. In memory, no database and no log
// (refusals.h writes the rows and lines it asks for).
//
//   what is refused                 its rows
//   ------------------------------  -----------------------------------------------------------------
//   any refusal                     the first rowsPerMinute a minute in all, at most rowsPerKey of a
//                                   device key within keyWindowMs: a row each naming the peer and the
//                                   key; the rest one row a minute per reason, naming how many
//                                   refusals from how many addresses
//   a user name's failed checks     one row a minute naming how many, from how many addresses (the
//                                   alarm), nothing more
//   a challenge closed unanswered   a NoCredentials refusal once answerGraceMs passed without a proof
//                                   of its device key (a CPE that answers on a new connection leaves
//                                   nothing)
// Every table is bounded; what gives way is counted at once, never lost.
#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/toolbelt/boundedmap.h"
#include "server/cpegate/refusal_policy.h"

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

class RefusalRows {
 public:
  explicit RefusalRows(const RefusalPolicy& policy = kRefusalPolicy);

  // A refusal to record: whether it gets a row of its own, a counted one, or none now.
  RefusalVerdict refused(const std::string& peer, const std::string& deviceKey, RefusalReason reason, int64_t nowMs);
  // A check of the credentials of the existing user name `user` failed from `peer` (its alarm).
  void nameFailed(const std::string& user, const std::string& peer, int64_t nowMs);
  // The challenge of `deviceKey` from `peer` was left unanswered: its connection closed without a proof.
  void unanswered(const std::string& peer, const std::string& deviceKey, int64_t nowMs);
  // The device key proved: its challenges left unanswered were the first step of a CPE that came back
  // on a new connection (so is one whose close is seen within the grace after the proof).
  void proved(const std::string& deviceKey, int64_t nowMs);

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
  size_t names();
  size_t keys();
  size_t unansweredHeld();
  size_t provedHeld();

 private:
  struct KeyRows {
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

  RefusalVerdict refusedLocked(const std::string& peer, const std::string& deviceKey, RefusalReason reason,
                               int64_t nowMs, long more = 0);
  bool ownRow(const std::string& deviceKey, int64_t nowMs);
  void forgetProofsBefore(int64_t nowMs);

  const RefusalPolicy policy_;
  std::mutex mutex_;
  std::unordered_map<std::string, NameTally> names_;
  toolbelt::BoundedMap<std::string, KeyRows> keys_;           // by their first row
  toolbelt::BoundedMap<std::string, Unanswered> unanswered_;  // by their first close
  toolbelt::BoundedMap<std::string, int64_t> provedLately_;   // keys proved within the grace, by their proof
  std::vector<Due> ready_;  // closed challenges that had to be counted at once (the table was full)
  int rowsThisMinute_ = 0;
  int64_t rowMinuteMs_ = 0;
  bool rowMinuteBegun_ = false;
  std::array<Counted, kRefusalReasons> counted_;
};

}  // namespace cpegate
