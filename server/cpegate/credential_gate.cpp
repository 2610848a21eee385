#include "server/cpegate/credential_gate.h"

#include <utility>
#include <vector>

#include "platform/toolbelt/steadyclock.h"
#include "server/cpegate/body_envelopes.h"
#include "server/cpegate/connection_session.h"
#include "server/cpegate/endpoint.h"
#include "server/cpegate/inventory_keys.h"
#include "server/cpegate/refusals.h"
#include "server/cpegate/session_work.h"
#include "server/cpegate/users_poll.h"

namespace {

// Whether two reads hold the same stored rows of a user name, in the same order.
bool sameRowsOf(const std::vector<TCPEAuthParam>& a, const std::vector<TCPEAuthParam>& b, const std::string& name) {
  auto next = [&name](const std::vector<TCPEAuthParam>& users, size_t& at) -> const TCPEAuthParam* {
    while (at < users.size() && users[at].USERNAME != name) ++at;
    return at < users.size() ? &users[at++] : nullptr;
  };
  size_t i = 0, j = 0;
  while (true) {
    const TCPEAuthParam* x = next(a, i);
    const TCPEAuthParam* y = next(b, j);
    if (!x || !y) return x == y;
    if (x->ID != y->ID || x->PASSWORD != y->PASSWORD) return false;
  }
}

// A check that failed, answered: under its address's hold as the withheld are, else refused and
// challenged (stale: challenged again).
GateResult answerFailure(CwmpEndpoint& ep, httpd_conn_t* conn, const std::string& peer, const std::string& key,
                         CpeCheck check, bool held, int64_t retryAfterMs, GateResult r) {
  r.outcome = GateOutcome::Challenge;
  r.stale = check == CpeCheck::Stale;
  if (check != CpeCheck::Refused) return r;
  if (held) {
    cpegate::answer_withheld(ep.pool(), conn, peer, key, retryAfterMs);
    r.outcome = GateOutcome::Answered;
    return r;
  }
  cpegate::refuse_cpe(ep.pool(), peer, key, cpegate::RefusalReason::WrongCredentials);
  return r;
}

// The credentials of a request that brings some of the scheme, checked within the book's bounds.
// `deviceKey`: the key its body names (empty when unread); `key`: the one its refusals name.
GateResult checkCredentials(CwmpEndpoint& ep, httpd_conn_t* conn, hrequest_t* req, const std::string& peer,
                            const std::string& deviceKey, const std::string& key, GateResult r) {
  using cpegate::RefusalReason;
  const CwmpSettings& settings = ep.settings();
  char sent[HTTPD_AUTH_USER_SIZE];
  if (hrequest_get_credentials_user(req, sent, sizeof sent) != cpe_auth_scheme(settings)) {
    cpegate::refuse_cpe(ep.pool(), peer, key, RefusalReason::OtherScheme);
    return r;
  }
  const std::string user = sent;
  // A key the inventory does not hold, where no new device is added, would gain nothing from a proof:
  // its credentials are not checked, right or wrong alike, and spend nothing.
  if (cpegate::inventoryKeys().unchecked(deviceKey)) {
    r.outcome = GateOutcome::Read;
    r.unchecked = true;
    return r;
  }
  // Users read a moment ago serve every name, known or not: no name costs a read before the book.
  CpeUsers users = ep.rememberedUsers().recent(toolbelt::steadyMs());
  const bool remembered = users != nullptr;
  if (!users) users = read_cpe_users(ep.pool(), ep.rememberedUsers());
  // Without the users nothing is checked, and nothing of the body read: busy, try again soon.
  if (!users) {
    cpegate::answer_unchecked(conn);
    r.outcome = GateOutcome::Answered;
    return r;
  }
  const PairCheck pair = check_pair(settings, req, peer, deviceKey, user, *users);
  if (!pair.turn.check) {
    cpegate::answer_withheld(ep.pool(), conn, peer, key, pair.turn.retryAfterMs);
    r.outcome = GateOutcome::Answered;
    return r;
  }
  CpeCheck check = pair.outcome.check;
  r.proof = pair.outcome.proof;
  const bool held = pair.outcome.held;
  const int64_t retryAfterMs = pair.outcome.retryAfterMs;
  // A refusal on the users of a moment ago stands on fresh rows: counted first (no place is held while
  // the rows are read), read again, and taken back if they prove the pair. Under a hold it is answered
  // at once, as every withheld one is.
  if (check == CpeCheck::Refused && remembered && !held) {
    const CpeUsers fresh = read_cpe_users(ep.pool(), ep.rememberedUsers());
    if (fresh && !sameRowsOf(*fresh, *users, user)) {
      check = prove_cpe(settings, req, *fresh, r.proof);
      if (check == CpeCheck::Proven || check == CpeCheck::Stale)
        cpegate::cpeRefusals().forgive(pair.turn, peer, deviceKey, toolbelt::steadyMs());
    }
  }
  if (check == CpeCheck::Proven) {
    r.proof.device = deviceKey;
    r.outcome = GateOutcome::Read;
    return r;
  }
  return answerFailure(ep, conn, peer, key, check, held, retryAfterMs, r);
}

}  // namespace

int cpe_user_id_of(const CwmpSettings& settings, const std::vector<TCPEAuthParam>& users, const std::string& name) {
  for (const TCPEAuthParam& u : users)
    if (u.USERNAME == name) return u.ID;
  return cpe_auth_mode_on(settings) && settings.cpeUser == name ? 0 : cpegate::kNoUser;
}

PairCheck check_pair(const CwmpSettings& settings, hrequest_t* req, const std::string& peer,
                     const std::string& deviceKey, const std::string& user, const std::vector<TCPEAuthParam>& users,
                     int64_t waitMs) {
  const int userId = cpe_user_id_of(settings, users, user);
  return check_pair_in(cpegate::cpeRefusals(), toolbelt::steadyMs, peer, deviceKey, user, userId, waitMs,
                       [&](CpeProof& proof) { return prove_cpe(settings, req, users, proof); },
                       cpegate::inventoryKeys().allowanceFor(deviceKey, userId));
}

PairCheck check_pair_in(cpegate::RefusalBook& book, const std::function<int64_t()>& clock, const std::string& peer,
                        const std::string& deviceKey, const std::string& user, int userId, int64_t waitMs,
                        const std::function<CpeCheck(CpeProof& proof)>& prove, cpegate::KeyAllowance allowance) {
  PairCheck c;
  c.turn = book.mayCheck(peer, deviceKey, userId, clock(), waitMs, allowance);
  if (!c.turn.check) return c;
  c.outcome.checked = true;
  c.outcome.check = prove(c.outcome.proof);
  c.outcome.held = book.checked(c.turn, peer, user, userId != cpegate::kNoUser, deviceKey,
                                c.outcome.check == CpeCheck::Proven || c.outcome.check == CpeCheck::Stale, clock(),
                                &c.outcome.retryAfterMs);
  return c;
}

GateResult gate_unproven_request(CwmpEndpoint& ep, httpd_conn_t* conn, hrequest_t* req, const std::string& peer,
                                 const std::string& body, const std::string& challengedKey) {
  using cpegate::RefusalReason;
  GateResult r;
  r.outcome = GateOutcome::Challenge;
  HeadCheck head;
  const bool checkedAtHead = takeHeadCheck(conn, req, head);
  // An empty POST that comes first is an HTTP client's probe for the challenge.
  if (isBlank(body)) return r;
  const BodyPeek peek = peekBody(body, hrequest_get_header(req, "Content-Type"));
  const std::string key = peek.deviceKey.empty() ? challengedKey : peek.deviceKey;
  // Only an Inform opens a session: anything else is challenged as an Inform without credentials is.
  if (peek.method != "Inform") {
    cpegate::refuse_cpe(ep.pool(), peer, key, RefusalReason::Unproven);
    return r;
  }
  r.inform = true;
  if (!hrequest_get_header(req, "Authorization")) {
    // HTTP authentication's first step, never a failure; traced if the connection closes unanswered.
    r.unansweredKey = peek.deviceKey;
    return r;
  }
  // Not checked at its head (a key the inventory does not hold), nor here.
  if (checkedAtHead && head.unchecked && head.deviceKey == peek.deviceKey) {
    r.outcome = GateOutcome::Read;
    r.unchecked = true;
    return r;
  }
  // Checked on its first bytes (its body beyond one look), and counted there: the pair it proved holds.
  if (checkedAtHead && head.checked) {
    if (head.check != CpeCheck::Proven)
      return answerFailure(ep, conn, peer, key, head.check, head.held, head.retryAfterMs, r);
    r.proof = head.proof;
    r.proof.device = peek.deviceKey;
    r.outcome = GateOutcome::Read;
    return r;
  }
  return checkCredentials(ep, conn, req, peer, peek.deviceKey, key, r);
}

GateResult gate_unread_request(CwmpEndpoint& ep, httpd_conn_t* conn, hrequest_t* req, const std::string& peer) {
  GateResult r;
  r.outcome = GateOutcome::Challenge;
  HeadCheck head;
  const bool looked = takeHeadCheck(conn, req, head);
  const std::string& key = head.deviceKey;
  // Never checked (a key the inventory does not hold): its size is the caller's to refuse, as a
  // stranger's, right or wrong alike.
  if (looked && head.unchecked) {
    r.outcome = GateOutcome::Read;
    r.unchecked = true;
    return r;
  }
  if (looked && head.withheld) {
    cpegate::answer_withheld(ep.pool(), conn, peer, key, head.retryAfterMs);
    r.outcome = GateOutcome::Answered;
    return r;
  }
  if (looked && head.checked) {
    if (head.check == CpeCheck::Proven && !head.deviceKey.empty()) {
      r.outcome = GateOutcome::Read;  // proven, its body above even a proven bound
      return r;
    }
    // A pair proved for a body whose first bytes name no device proves no device, and its body is
    // above a stranger's bound: a failure after its pass, as the Inform's read refuses one.
    if (head.check == CpeCheck::Proven) {
      int64_t retryAfterMs = 0;
      const bool held = cpegate::cpeRefusals().refusedAfterPass(peer, key, head.proof.userId, toolbelt::steadyMs(),
                                                                &retryAfterMs);
      return answerFailure(ep, conn, peer, key, CpeCheck::Refused, held, retryAfterMs, r);
    }
    return answerFailure(ep, conn, peer, key, head.check, head.held, head.retryAfterMs, r);
  }
  if (!hrequest_get_header(req, "Authorization")) return r;
  r = checkCredentials(ep, conn, req, peer, key, key, r);
  // Right, where the head could not tell: the body is gone; its retry proves at the head.
  if (r.outcome == GateOutcome::Read) r.outcome = GateOutcome::Challenge;
  return r;
}
