// The request gate: the cookie's session, the proven-session check, the challenge of the unproven.
#include "server/cpegate/request_gate.h"

#include "server/cpegate/body_envelopes.h"
#include "server/cpegate/connection_session.h"
#include "server/cpegate/cpe_auth.h"
#include "server/cpegate/credential_gate.h"
#include "server/cpegate/endpoint.h"
#include "server/cpegate/refusals.h"
#include "server/cpegate/session_store.h"
#include "server/cpegate/session_work.h"
#include "server/cpegate/users_poll.h"

bool passRequestGate(CwmpEndpoint& ep, httpd_conn_t* conn, hrequest_t* req, const std::string& body, GatePass& pass,
                     bool unread) {
  // A CPE on a new connection continues the session its cookie names.
  if (!sessionOf(conn)) {
    std::string token = sessionTokenOf(hrequest_get_header(req, "Cookie"));
    if (!token.empty())
      if (std::shared_ptr<HostData> kept = ep.sessions().find(token, peerOf(conn))) holdSession(conn, std::move(kept));
  }
  pass.session = sharedSessionOf(conn);
  HostData* s = pass.session.get();
  if (s) pass.busy = std::unique_lock<std::mutex>(s->busy);
  // A later request of a proven session is served on the session's word; credentials it brings must
  // still be those that proved it.
  if (s) {
    const CpeCheck check = prove_session_request(ep.settings(), req, s->proof);
    if (check == CpeCheck::Refused)
      cpegate::refuse_cpe(ep.pool(), peerOf(conn), s->deviceKey(), cpegate::RefusalReason::WrongCredentials);
    if (check != CpeCheck::Proven) {
      challenge(conn, s->proof.scheme, check == CpeCheck::Stale);
      return false;
    }
    if (s->proof.scheme != 0 && hrequest_get_header(req, "Authorization")) pass.verified = &s->proof;
    pass.unchecked = s->unchecked;
  }
  // Without a proven session, where a pair is asked, the credential gate answers before the body is
  // decoded or parsed: a challenge (only an Inform is heard; an empty POST that comes first is an HTTP
  // client's probe for it), a refusal, or credentials withheld. Only a pair that passed lets it be read.
  // While the database is away nobody can be checked nor registered: every CPE without a session is
  // asked to come back later, alike, with credentials or without, users or none.
  const bool asked = !s && cpe_auth_asked(ep);
  if (!s && ep.rememberedUsers().away()) {
    cpegate::answer_unchecked(conn);
    return false;
  }
  if (asked) {
    GateResult gated = unread ? gate_unread_request(ep, conn, req, peerOf(conn))
                              : gate_unproven_request(ep, conn, req, peerOf(conn), body, challengedKeyOf(conn));
    // An Inform that brought credentials leaves no unanswered challenge behind (its refusal is on record).
    if (gated.inform) noteChallengedInform(conn, gated.unansweredKey);
    if (gated.outcome == GateOutcome::Answered) return false;
    if (gated.outcome == GateOutcome::Challenge) {
      challenge(conn, cpe_auth_scheme(ep.settings()), gated.stale);
      return false;
    }
    if (gated.proof.scheme != 0) {
      pass.gateProof = gated.proof;
      pass.verified = &pass.gateProof;
    }
    pass.unchecked = gated.unchecked;
  }
  return true;
}

CookieTime::~CookieTime() {
  HostData* s = pass.session.get();
  if (!s || sessionOf(conn) != s || s->token.empty()) return;
  const RPCFuncCallData* rpc = s->current();
  ep.sessions().served(s->token, rpc && rpc->status == -1 && !s->ended);
}
