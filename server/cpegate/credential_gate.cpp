#include "server/cpegate/credential_gate.h"

#include <utility>
#include <vector>

#include "platform/toolbelt/steadyclock.h"
#include "server/cpegate/body_envelopes.h"
#include "server/cpegate/endpoint.h"
#include "server/cpegate/refusals.h"
#include "server/cpegate/session_work.h"

namespace {

// The stored rows of a user name, as (id, password) pairs in the order read.
std::vector<std::pair<int, std::string>> rowsOf(const std::vector<TCPEAuthParam>& users, const std::string& name) {
  std::vector<std::pair<int, std::string>> rows;
  for (const TCPEAuthParam& u : users)
    if (u.USERNAME == name) rows.emplace_back(u.ID, u.PASSWORD);
  return rows;
}

// The users as stored now, remembered for the next requests; false when they cannot be read.
bool readUsers(CwmpEndpoint& ep, std::vector<TCPEAuthParam>& users) {
  users.clear();
  PooledConnection db(ep.pool());
  if (!db || query_cpe_auth_users(db.get(), users) != 1) return false;
  ep.rememberedUsers().remember(users, toolbelt::steadyMs());
  return true;
}

// The id of the user the name sent is (0: the configured pair's), as a proof is remembered for it.
int userIdOf(const CwmpSettings& settings, const std::vector<TCPEAuthParam>& users, const std::string& name) {
  for (const TCPEAuthParam& u : users)
    if (u.USERNAME == name) return u.ID;
  return cpe_auth_mode_on(settings) && settings.cpeUser == name ? 0 : cpegate::kNoUser;
}

}  // namespace

GateResult gate_unproven_request(CwmpEndpoint& ep, httpd_conn_t* conn, hrequest_t* req, const std::string& peer,
                                 const std::string& body, const std::string& challengedKey) {
  using cpegate::RefusalReason;
  GateResult r;
  r.outcome = GateOutcome::Challenge;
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
  const CwmpSettings& settings = ep.settings();
  char sent[HTTPD_AUTH_USER_SIZE];
  if (hrequest_get_credentials_user(req, sent, sizeof sent) != cpe_auth_scheme(settings)) {
    cpegate::refuse_cpe(ep.pool(), peer, key, RefusalReason::OtherScheme);
    return r;
  }
  const std::string user = sent;
  std::vector<TCPEAuthParam> users;
  // Users read a moment ago serve every name, known or not: no name costs a read before the book.
  const bool remembered = ep.rememberedUsers().recent(users, toolbelt::steadyMs());
  // Without the users nothing is checked, and nothing of the body read: busy, try again soon.
  if (!remembered && !readUsers(ep, users)) {
    cpegate::answer_unchecked(conn);
    r.outcome = GateOutcome::Answered;
    return r;
  }
  const int userId = userIdOf(settings, users, user);
  cpegate::RefusalBook& book = cpegate::cpeRefusals();
  const cpegate::CheckTurn turn = book.mayCheck(peer, peek.deviceKey, userId, toolbelt::steadyMs());
  if (!turn.check) {
    cpegate::answer_withheld(ep.pool(), conn, peer, key, turn.retryAfterMs);
    r.outcome = GateOutcome::Answered;
    return r;
  }
  CpeCheck check = prove_cpe(settings, req, users, r.proof);
  int64_t retryAfterMs = 0;
  const bool held = book.checked(turn, peer, user, userId != cpegate::kNoUser, peek.deviceKey,
                                 check == CpeCheck::Proven || check == CpeCheck::Stale, toolbelt::steadyMs(),
                                 &retryAfterMs);
  // A refusal on the users of a moment ago stands on fresh rows: counted first (no place is held while
  // the rows are read), read again, and taken back if they prove the pair. Under a hold it is answered
  // at once, as every withheld one is.
  if (check == CpeCheck::Refused && remembered && !held) {
    std::vector<TCPEAuthParam> fresh;
    if (readUsers(ep, fresh) && rowsOf(fresh, user) != rowsOf(users, user)) {
      check = prove_cpe(settings, req, fresh, r.proof);
      if (check == CpeCheck::Proven || check == CpeCheck::Stale)
        book.forgive(turn, peer, peek.deviceKey, toolbelt::steadyMs());
    }
  }
  if (check == CpeCheck::Proven) {
    r.proof.device = peek.deviceKey;
    r.outcome = GateOutcome::Read;
    return r;
  }
  r.stale = check == CpeCheck::Stale;
  if (check != CpeCheck::Refused) return r;
  // Under its address's hold a failure is answered as the withheld are.
  if (held) {
    cpegate::answer_withheld(ep.pool(), conn, peer, key, retryAfterMs);
    r.outcome = GateOutcome::Answered;
    return r;
  }
  cpegate::refuse_cpe(ep.pool(), peer, key, RefusalReason::WrongCredentials);
  return r;
}
