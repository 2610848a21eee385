// The CWMP path's requests at their head, before any body byte is read. A proven session's request
// may carry a CPE's answer of a whole data model, and so may a request whose credentials prove a pair
// for the device its body's first bytes name; any other keeps the small bound, and its body takes
// memory only of the part that requests proving nothing may take. One without a session and without
// credentials, where every CPE must prove a pair, is challenged at once unless its body is small enough
// to be read in one look (the request gate then names the device it would be): a slow or heavy body of
// a stranger takes neither a handler thread nor memory, and is not invited (Expect: 100-continue)
// before its 401. One with credentials of the scheme beyond one look is checked once its first bytes
// came, for the device key they name, so that its check counts as a small body's does; credentials that
// prove nothing make a stranger's request, the rest of its body passing unread while the credential
// gate answers it (and credentials of another scheme are challenged at once, as none are).
#include "server/cpegate/head_gate.h"

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/toolbelt/log.h"
#include "platform/toolbelt/logthrottle.h"
#include "platform/toolbelt/secrets.h"
#include "platform/toolbelt/steadyclock.h"

#include "server/cpegate/body_envelopes.h"
#include "server/cpegate/connection_session.h"
#include "server/cpegate/cpe_auth.h"
#include "server/cpegate/credential_gate.h"
#include "server/cpegate/cwmp_reply.h"
#include "server/cpegate/endpoint.h"
#include "server/cpegate/listener.h"
#include "server/cpegate/method_table.h"
#include "server/cpegate/next_request.h"
#include "server/cpegate/post_request.h"
#include "server/cpegate/refusals.h"
#include "server/cpegate/request_gate.h"
#include "server/cpegate/session_store.h"
#include "server/cpegate/session_work.h"
#include "server/cpegate/users_poll.h"

namespace {

// A request without a session refused for its size: one line a while naming what is known of it (its
// address and the user it names).
void noteTooLarge(httpd_conn_t* conn, hrequest_t* req, int64_t size, uint64_t bound) {
  static toolbelt::LogThrottle lines(std::chrono::seconds(10));
  long count = 0;
  if (!lines.pass("too large", &count)) return;
  char user[HTTPD_AUTH_USER_SIZE] = "";
  const bool named = hrequest_get_credentials_user(req, user, sizeof user) != 0;
  qarv_log(4, 7, "CWMPD",
           "a request of %s from %s%s%s without a session, above its bound of %llu bytes: answered 413 (%ld like it "
           "since the last such line)",
           size < 0 ? "a chunked body" : (std::to_string(size) + " bytes").c_str(), peerOf(conn).c_str(),
           named ? ", user " : "", named ? toolbelt::visibleText(user).c_str() : "",
           static_cast<unsigned long long>(bound), count);
}

// What the first bytes of a request whose body is beyond one look found of its credentials. The
// check, counted once here, goes to the request's handler.
enum class HeadProof {
  Proves,
  Failed,      // checked and failed: the credential gate answers the failure counted here
  NotChecked,  // withheld, or no users known lately: the credential gate answers it
};

// The credentials checked against the users the last read found (the poll keeps them known), for the
// device key the body's first bytes name, within the refusal book's bounds but never waiting for it.
HeadProof proofAtHead(CwmpEndpoint& ep, httpd_conn_t* conn, hrequest_t* req, const std::string& deviceKey) {
  const CwmpSettings& s = ep.settings();
  const int64_t now = toolbelt::steadyMs();
  HeadCheck head;
  head.deviceKey = deviceKey;
  char sent[HTTPD_AUTH_USER_SIZE] = "";
  hrequest_get_credentials_user(req, sent, sizeof sent);
  const CpeUsers users = ep.rememberedUsers().known(now, kUsersKnownMs);
  if (!users) {
    noteHeadCheck(conn, req, std::move(head));
    return HeadProof::NotChecked;
  }
  PairCheck pair = check_pair(s, req, peerOf(conn), deviceKey, sent, *users, 0);
  if (!pair.turn.check) {
    head.withheld = true;
    head.retryAfterMs = pair.turn.retryAfterMs;
    noteHeadCheck(conn, req, std::move(head));
    return HeadProof::NotChecked;
  }
  pair.outcome.deviceKey = deviceKey;
  const bool proven = pair.outcome.check == CpeCheck::Proven;
  noteHeadCheck(conn, req, std::move(pair.outcome));
  return proven ? HeadProof::Proves : HeadProof::Failed;
}

void challengeAtHead(CwmpEndpoint& ep, httpd_conn_t* conn, httpd_head_verdict_t* verdict) {
  noteChallenged(conn);
  verdict->challenge = 1;
  verdict->scheme = cpe_auth_scheme(ep.settings());
}

void decideHead(CwmpEndpoint& ep, httpd_conn_t* conn, hrequest_t* req, httpd_head_verdict_t* verdict) {
  const CwmpSettings& s = ep.settings();
  HeadCheck earlier;
  takeHeadCheck(conn, nullptr, earlier);  // a check of an earlier request is no longer anyone's
  verdict->max_body = kUnprovenBodySize;
  bool session = sessionOf(conn) != nullptr;
  if (!session) {
    const std::string token = sessionTokenOf(hrequest_get_header(req, "Cookie"));
    session = !token.empty() && ep.sessions().find(token, peerOf(conn)) != nullptr;
  }
  if (session) {
    // An answer refused for its size still ends its RPC, failed, and the session goes on.
    verdict->max_body = s.maxAnswerSize;
    verdict->hand_refused = 1;
    verdict->proven = 1;
    return;
  }
  // While the database is away nobody can be checked nor registered: every CPE comes back later, alike.
  if (ep.rememberedUsers().away()) {
    verdict->busy = 1;
    verdict->retry_after = cpegate::kUncheckedRetrySeconds;
    return;
  }
  // Beyond its address's share (a crowd fills it) a connection is served only to prove a pair: without
  // users to prove, or without credentials, it gets its answer at the head and is closed after it.
  const bool beyond = httpd_conn_beyond_share(conn) != 0;
  const bool asked = cpe_auth_known_asked(ep);
  if (beyond && !asked) {
    verdict->busy = 1;
    return;
  }
  const int64_t length = http_input_stream_content_length(hrequest_get_input_stream(req));
  const bool oneLook = length >= 0 && static_cast<uint64_t>(length) <= BodyPeek::kPeekBytes;
  if (hrequest_get_header(req, "Authorization")) {
    // Within one look the credential gate checks it with the device key its body names; where nobody
    // is asked to prove a pair, credentials count for nothing. Credentials of another scheme are none.
    if (oneLook || !asked) return;
    char sent[HTTPD_AUTH_USER_SIZE];
    if (hrequest_get_credentials_user(req, sent, sizeof sent) != cpe_auth_scheme(s))
      return challengeAtHead(ep, conn, verdict);
    // Checked once the first bytes name the device (decideOnLook): until then they take the memory of
    // a request that proved nothing, and nothing is counted.
    verdict->max_body = s.maxAnswerSize;
    verdict->look = BodyPeek::kPeekBytes;
    return;
  }
  if (beyond || (!oneLook && asked)) challengeAtHead(ep, conn, verdict);
}

// The same request once its body's first bytes came: checked for the device key they name. What
// proves may bring an answer's size, in the memory kept for the proven; the rest passes unread and
// the handler answers it (as the credential gate answers a failure, or the withheld).
void decideOnLook(CwmpEndpoint& ep, httpd_conn_t* conn, hrequest_t* req, std::string_view first,
                  httpd_head_verdict_t* verdict) {
  const BodyPeek peek = peekBody(first, hrequest_get_header(req, "Content-Type"));
  if (proofAtHead(ep, conn, req, peek.deviceKey) == HeadProof::Proves) {
    verdict->max_body = ep.settings().maxAnswerSize;
    verdict->proven = 1;
    return;
  }
  verdict->max_body = BodyPeek::kPeekBytes;
}

}  // namespace

void cwmp_head_gate(httpd_conn_t* conn, hrequest_t* req, httpd_head_verdict_t* verdict) {
  CwmpEndpoint* ep = CwmpEndpoint::current();
  if (!ep) return;
  size_t seen = 0;
  if (const char* first = http_input_stream_look(hrequest_get_input_stream(req), &seen))
    return decideOnLook(*ep, conn, req, std::string_view(first, seen), verdict);
  decideHead(*ep, conn, req, verdict);
  // Refused at its head for its size (413): the line names what is known of it.
  const int64_t length = http_input_stream_content_length(hrequest_get_input_stream(req));
  if (!verdict->challenge && !verdict->busy && !verdict->hand_refused && verdict->max_body && length > 0 &&
      static_cast<uint64_t>(length) > verdict->max_body)
    noteTooLarge(conn, req, length, verdict->max_body);
}

// The answer the body carried ends its RPC failed with the reason (never sent again), and the session
// goes on with what is queued behind it. Without a session its credentials are answered (and a failure
// counted) as the gate answers them; what passes (nobody is asked to prove a pair any more) is
// challenged within a stranger's bound, its retry read as a stranger's, and refused as too large beyond it.
void answer_refused_body(CwmpEndpoint& ep, httpd_conn_t* conn, hrequest_t* req, int64_t size) {
  GatePass pass;
  if (!passRequestGate(ep, conn, req, std::string(), pass, true)) return;
  const CookieTime cookieTime{ep, conn, pass};
  HostData* s = pass.session.get();
  if (!s && size >= 0 && static_cast<uint64_t>(size) <= kUnprovenBodySize)
    return challenge(conn, cpe_auth_scheme(ep.settings()), false);
  if (!s) {
    noteTooLarge(conn, req, size, kUnprovenBodySize);
    return sendStatusAndClose(conn, 413, "Content Too Large");
  }
  admitWhenProven(conn);
  PostRequest post(ep, conn, req, pass.verified);
  failAwaitedAnswer(post, (size < 0 ? std::string("a chunked body") : "a body of " + std::to_string(size) + " bytes") +
                              ", above the bound of " + std::to_string(ep.settings().maxAnswerSize) +
                              " bytes ([CWMPD] MaxAnswerSize)");
  sendNextOrEnd(ep, conn, s);
}
