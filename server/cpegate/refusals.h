#pragma once
// CPEs refused at the CWMP path: when their 401 leaves and what of them stays on record. Refusals
// come in floods (a password guessed from many addresses, agents that never bring credentials), so:
// - Slowing, per address (an IPv6 peer by its /64): from the sixth failure within five minutes on,
//   each further refusal of the address is answered a second after the one before it, at most 20 s
//   after it came. The answer waits in the http layer, not on a thread. Only refusals wait: a CPE
//   that proves its pair is answered at once, whatever its address did. The first challenge of a
//   connection is HTTP authentication's ordinary first step, never a failure.
// - Record: the first refusals of a device key (three within ten minutes, and at most ten such rows an
//   address) get an operation-log row and a log line each; the rest, one row and one line a minute
//   per address and reason, with the count they stand for.
// - A challenge its connection closes on without a proof (a CPE without credentials that never comes
//   back) is a refusal too, once the device key has not proved its pair within a grace: a CPE that
//   answers a challenge on a new connection leaves nothing.
// Every table is bounded: beyond it, new addresses share one entry, new keys get no rows of their own,
// and a closed challenge is counted at once.
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/datavault/datavault.h"
#include "platform/http/httpd.h"
#include "platform/toolbelt/logthrottle.h"

class CwmpEndpoint;

namespace cpegate {

enum class RefusalReason {
  WrongCredentials,  // credentials of the scheme that match no pair
  NoCredentials,     // none after the challenge: the CPE came back without, or never came back
  OtherScheme,       // credentials of another scheme (Basic where Digest is asked: over plain HTTP)
  Unproven,          // a request other than an Inform, on a connection without a proven session
  BoundToAnotherUser,  // a device bound to a user, with another's pair (the detail: its user)
};

struct RefusalVerdict {
  int64_t delayMs = 0;  // the 401 leaves this much later
  bool record = false;  // write a row and a log line now
  bool own = false;     // the row is the device key's own; else it stands for `count` of the address
  long count = 1;       // refusals of the address and reason the record stands for
};

class RefusalBook {
 public:
  static constexpr int kAllowedFailures = 5;
  static constexpr int64_t kFailureWindowMs = 5 * 60 * 1000;
  static constexpr int64_t kSpacingMs = 1000;
  static constexpr int64_t kMaxDelayMs = 20 * 1000;
  static constexpr int kOwnRowsPerKey = 3;
  static constexpr int kOwnRowsPerAddress = 10;
  static constexpr int64_t kOwnWindowMs = 10 * 60 * 1000;
  static constexpr int64_t kCountedRowMs = 60 * 1000;
  static constexpr int64_t kAnswerGraceMs = 10 * 1000;
  // An address shares this entry while the table is full of addresses within their window.
  static constexpr const char* kOverflowAddress = "\x01overflow";

  explicit RefusalBook(size_t capacity = 8192);

  // A refusal of `deviceKey` (empty when the request named none) from `peer` at `nowMs` (steady
  // milliseconds). `failure`: it counts towards slowing the address (a connection's first challenge
  // does not, and is never slowed).
  RefusalVerdict refused(const std::string& peer, const std::string& deviceKey, RefusalReason reason, bool failure,
                         int64_t nowMs);
  // A failure of `peer` that is recorded later (a challenge answered without credentials: traced when its
  // connection closes): only the delay of its 401.
  int64_t failed(const std::string& peer, int64_t nowMs);
  // The challenge of `deviceKey` from `peer` was left unanswered: its connection closed without a proof.
  void unanswered(const std::string& peer, const std::string& deviceKey, int64_t nowMs);
  // The device key proved its pair: its challenges left unanswered were the first step of a CPE that
  // came back on a new connection, and so is one whose close is seen within the grace after the proof
  // (the close of the first connection may be noticed after the second one's proof).
  void proved(const std::string& deviceKey, int64_t nowMs);

  struct Due {
    std::string peer;
    std::string deviceKey;
    RefusalVerdict verdict;
  };
  // The unanswered challenges whose grace has passed at `nowMs`, as NoCredentials refusals to record.
  std::vector<Due> due(int64_t nowMs);

  // Entries held, for the bounds.
  size_t addresses();
  size_t keys();
  size_t unansweredHeld();
  size_t provedHeld();

 private:
  struct Address {
    int failures = 0;
    int64_t lastFailureMs = 0;
    int64_t nextAnswerMs = 0;  // the slot of the latest slowed answer
    int ownRows = 0;
    int64_t ownSinceMs = 0;
    int64_t lastSeenMs = 0;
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

  RefusalVerdict refusedLocked(const std::string& peer, const std::string& deviceKey, RefusalReason reason,
                               bool failure, int64_t nowMs);
  Address& addressOf(const std::string& counted, int64_t nowMs);
  int64_t failedLocked(Address& address, int64_t nowMs);
  bool ownRow(const std::string& deviceKey, Address& address, int64_t nowMs);

  const size_t capacity_;
  std::mutex mutex_;
  std::map<std::string, Address> addresses_;
  std::map<std::string, Key> keys_;
  std::map<std::string, Unanswered> unanswered_;
  std::map<std::string, int64_t> proved_;  // device keys proved within the grace, and when
  std::vector<Due> ready_;  // closed challenges counted at once while the table was full
  toolbelt::LogThrottle counted_;
};

// The endpoint's book.
RefusalBook& cpeRefusals();

// A refused CPE request: its 401 (the answer of `req`) held back where the address failed often, and
// the row (on `conn`, or a pooled connection when null) and log line the book asks for.
void refuse_cpe(CwmpEndpoint& ep, hrequest_t* req, const std::string& peer, const std::string& deviceKey,
                RefusalReason reason, DbConnection* conn = nullptr, const std::string& detail = std::string());
// A CPE that came back on its connection without the credentials the challenge asked for: its 401 held
// back as a failure's; the trace follows when the connection closes without a proof.
void slow_refusal(hrequest_t* req, const std::string& peer);
// The same for the challenge of `deviceKey` its connection closed on unanswered: recorded once no proof
// followed within the grace (by record_due_refusals).
void note_unanswered_challenge(const std::string& peer, const std::string& deviceKey);
// The device key proved its pair.
void note_proof(const std::string& deviceKey);
// Writes the rows of the challenges whose grace has passed; a poll thread calls it.
void record_due_refusals(CwmpEndpoint& ep);

// The operation-log texts of a refusal: the description's and the reason's, in their text-id form.
std::string refusalDescription(const std::string& deviceKey);
std::string refusalReasonText(RefusalReason reason, long count, const std::string& detail = std::string());
// The reason as the log line says it.
const char* refusalReasonName(RefusalReason reason);

}  // namespace cpegate
