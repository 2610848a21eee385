#pragma once
// The credential gate: what becomes of a request that no proven session holds, where CPEs must prove a
// pair, before its body is decoded or parsed. A request without credentials gets its challenge at once;
// credentials are checked against the users (and the configured pair) before any parse, or not at all
// while the refusal book withholds them; only credentials that match a pair let the body be read (the
// binding of a device to its own user is checked once the Inform is read, inform.cpp). Those of a body
// beyond one look were checked once its first bytes came, for the device key they name (head_gate.h),
// and counted there: the gate takes that check and counts nothing again.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/httpd.h"
#include "server/cpegate/body_envelopes.h"
#include "server/cpegate/connection_session.h"
#include "server/cpegate/cpe_auth.h"
#include "server/cpegate/refusal_book.h"

class CwmpEndpoint;

enum class GateOutcome {
  Read,       // the body is read: its credentials, if any, passed (`proof`)
  Challenge,  // answered by the caller with a challenge (stale: `stale`)
  Answered,   // answered already (503: withheld)
};
struct GateResult {
  GateOutcome outcome = GateOutcome::Read;
  bool stale = false;
  bool inform = false;        // Challenge of an Inform: the connection's challenged key is `unansweredKey`
  std::string unansweredKey;  // of an Inform without credentials: its device key, for the trace
  CpeProof proof;             // Read with credentials: the pair they proved (device: the key peeked, if any)
  bool unchecked = false;     // Read with credentials never checked: a key the inventory does not hold
};

// The id of the user a request's credentials name (0: the configured pair's; cpegate::kNoUser: none has
// the name), as a proof and a failure are counted for it.
int cpe_user_id_of(const CwmpSettings& settings, const std::vector<TCPEAuthParam>& users, const std::string& name);

// The credentials `user` sent with `req` from `peer` (for `deviceKey`, empty when unread), checked
// against `users` within the refusal book's bounds and counted there once: the gate's check and the
// head's are this one. `waitMs` as RefusalBook::mayCheck's. A turn the book withholds checks nothing.
struct PairCheck {
  cpegate::CheckTurn turn;
  HeadCheck outcome;  // of a turn checked
};
PairCheck check_pair(const CwmpSettings& settings, hrequest_t* req, const std::string& peer,
                     const std::string& deviceKey, const std::string& user, const std::vector<TCPEAuthParam>& users,
                     int64_t waitMs = -1);
// The same in `book` at the times `clock` tells, for the user of id `userId` (cpe_user_id_of), `prove`
// checking the credentials against the users once the book let them be checked; `allowance`: the
// stored key's (InventoryKeys::allowanceOf), 0 for none.
PairCheck check_pair_in(cpegate::RefusalBook& book, const std::function<int64_t()>& clock, const std::string& peer,
                        const std::string& deviceKey, const std::string& user, int userId, int64_t waitMs,
                        const std::function<CpeCheck(CpeProof& proof)>& prove,
                        cpegate::KeyAllowance allowance = {});

// A request with body `body` from `peer` on a connection without a proven session, where CPEs must
// prove a pair. `challengedKey`: the device key of the Inform challenged before on the connection.
GateResult gate_unproven_request(CwmpEndpoint& ep, httpd_conn_t* conn, hrequest_t* req, const std::string& peer,
                                 const std::string& body, const std::string& challengedKey);
// The same for a request whose body the head handed over unread (beyond one look, and its first bytes
// proved nothing, or above the bound of what proved): its credentials' failure is answered and counted
// once, naming the device key its first bytes named; without credentials, or right where the head could
// not tell, it is challenged. Read only where the head proved it: its size is the caller's to refuse.
GateResult gate_unread_request(CwmpEndpoint& ep, httpd_conn_t* conn, hrequest_t* req, const std::string& peer);
