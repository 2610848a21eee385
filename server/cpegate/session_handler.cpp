// The CWMP session handler: one HTTP POST of a CPE at a time. Before it, at the request's head, the
// head gate (cwmp_head_gate, below) sets the body's bound (a proven session's answers, and a request
// whose credentials prove at its head, may be large) and challenges a stranger's large body unread; the
// http layer then hands the request over once its body is whole, or at once when the body was refused
// for its size. A request meets these steps, in
// order, each in a file of its own:
//   1. connection bookkeeping (connection_session.h): the session the connection holds, and whether
//      it was challenged;
//   2. the request gate (request_gate.h): the cookie's session, the check of a proven session's
//      credentials (or the one the head made), the challenge of what is not an Inform while no session
//      stands;
//   3. decode (body_decode.h): the body into UTF-8 by the encoding it declares;
//   4. read the envelope (envelope_loop.h): the body's one envelope, cut out by the body's one reader
//      (body_envelopes.h, which the gate reads the message by too), its header read; a body that is
//      not one readable envelope is refused whole;
//   5. dispatch (method_table.h): the message to its handler by a table of names (cpe_requests.cpp
//      for what the CPE asks, rpc_answers.cpp for its answers to the RPCs sent).
// Then the answer: the replies gathered, a challenge, or the next queued RPC or the end of the
// session (next_request.h).
#include <chrono>
#include <string>
#include <vector>

#include "platform/toolbelt/log.h"
#include "platform/toolbelt/logthrottle.h"
#include "platform/toolbelt/secrets.h"
#include "platform/toolbelt/steadyclock.h"

#include "server/cpegate/body_decode.h"
#include "server/cpegate/body_envelopes.h"
#include "server/cpegate/connection_session.h"
#include "server/cpegate/cpe_auth.h"
#include "server/cpegate/credential_gate.h"
#include "server/cpegate/cwmp_reply.h"
#include "server/cpegate/endpoint.h"
#include "server/cpegate/envelope_loop.h"
#include "server/cpegate/listener.h"
#include "server/cpegate/method_table.h"
#include "server/cpegate/next_request.h"
#include "server/cpegate/refusals.h"
#include "server/cpegate/request_gate.h"
#include "server/cpegate/session_store.h"
#include "server/cpegate/session_work.h"
#include "server/cpegate/users_poll.h"

namespace {

// The whole body, bounded by the http layer's body limit. False when it did not arrive whole.
bool readBody(hrequest_t* req, std::string& body) {
  http_input_stream_t* in = hrequest_get_input_stream(req);
  if (!in || http_input_stream_has_error(in)) return false;
  body.reserve(http_input_stream_waiting(in));  // the whole body has come: one buffer of its size
  char chunk[16384];
  while (http_input_stream_is_ready(in)) {
    int n = http_input_stream_read(in, chunk, sizeof chunk);
    if (n < 0) return false;
    if (n == 0) break;
    body.append(chunk, static_cast<size_t>(n));
  }
  if (http_input_stream_has_error(in)) return false;
  int64_t length = http_input_stream_content_length(in);
  return length < 0 || static_cast<uint64_t>(length) == body.size();
}

// Once the request is answered, the cookie of the session it worked on holds from now: for the idle time
// while the CPE is to ask next, to the cookie's end while the ACS waits for the CPE's answer to an RPC.
// Only a session this request holds (its busy lock taken) is looked at; a session an Inform began here
// got its time with its cookie.
struct CookieTime {
  CwmpEndpoint& ep;
  httpd_conn_t* conn;
  const GatePass& pass;
  ~CookieTime() {
    HostData* s = pass.session.get();
    if (!s || sessionOf(conn) != s || s->token.empty()) return;
    const RPCFuncCallData* rpc = s->current();
    ep.sessions().served(s->token, rpc && rpc->status == -1 && !s->ended);
  }
};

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


// A body the http layer refused for its size, none of it read: the answer it carried ends its RPC
// failed with the reason (never sent again), and the session goes on with what is queued behind it.
// Without a session its credentials are answered (and a failure counted) as the gate answers them;
// what passes (nobody is asked to prove a pair any more) is challenged within a stranger's bound, its
// retry read as a stranger's, and refused as too large beyond it.
void answerRefusedBody(CwmpEndpoint& ep, httpd_conn_t* conn, hrequest_t* req, int64_t size) {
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

// The credentials of a request whose body is beyond one look, checked at its head against the users
// the last read found (the poll keeps them known), within the refusal book's bounds but never waiting
// for it. The check, counted once here, goes to the request's handler.
enum class HeadProof {
  Proves,
  OtherScheme,  // none of the scheme asked: challenged as a request without credentials is
  Undecided,    // checked and failed, or not checked here: the credential gate answers it
};
HeadProof proofAtHead(CwmpEndpoint& ep, httpd_conn_t* conn, hrequest_t* req) {
  const CwmpSettings& s = ep.settings();
  const int64_t now = toolbelt::steadyMs();
  char sent[HTTPD_AUTH_USER_SIZE];
  if (hrequest_get_credentials_user(req, sent, sizeof sent) != cpe_auth_scheme(s)) return HeadProof::OtherScheme;
  std::vector<TCPEAuthParam> users;
  if (!ep.rememberedUsers().known(users, now, kUsersKnownMs)) return HeadProof::Undecided;
  const std::string user = sent;
  PairCheck pair = check_pair(s, req, peerOf(conn), std::string(), user, users, 0);
  if (!pair.turn.check) return HeadProof::Undecided;
  HeadCheck head = std::move(pair.outcome);
  const bool proven = head.check == CpeCheck::Proven;
  noteHeadCheck(conn, req, std::move(head));
  return proven ? HeadProof::Proves : HeadProof::Undecided;
}

}  // namespace

void cwmp_post_handler(httpd_conn_t* conn, hrequest_t* req) {
  CwmpEndpoint* ep = CwmpEndpoint::current();
  if (!ep) return sendStatusAndClose(conn, 503, "Service Unavailable");
  const AdmitWhenProven admit{conn};
  if (hrequest_get_method(req) != HTTP_REQUEST_POST) return sendStatusAndClose(conn, 405, "Method Not Allowed");
  if (const int64_t refused = http_input_stream_refused_size(hrequest_get_input_stream(req)))
    return answerRefusedBody(*ep, conn, req, refused);
  std::string raw;
  if (!readBody(req, raw)) {
    dropSession(conn, ep->sessions());
    return sendStatusAndClose(conn, 400, "Bad Request");
  }
  if (httpd_client_gone(conn)) return;

  GatePass pass;
  if (!passRequestGate(*ep, conn, req, raw, pass)) return;
  const CookieTime cookieTime{*ep, conn, pass};
  HostData* s = pass.session.get();
  admitWhenProven(conn);
  if (isBlank(raw)) {
    if (s && !s->listBuilt) build_rpc_list(*ep, *s);
    return sendNextOrEnd(*ep, conn, s);
  }

  std::string decoded, undecodable;
  const std::string& body = decodeBody(req, raw, decoded, undecodable);
  PostRequest post(*ep, conn, req, pass.verified);
  if (!readEnvelopes(post, body, undecodable) || post.closed) return;
  if (post.later) return cpegate::answer_unchecked(conn);
  if (post.challenged) {
    // Nothing of the request counts: the CPE sends it again with its credentials.
    return challenge(conn, cpe_auth_scheme(ep->settings()), post.stale);
  }
  // Before the answer goes: a connection beyond its address's share would be closed after it.
  admitWhenProven(conn);
  if (post.answered > 0) return sendEnvelopes(conn, post.replies);
  sendNextOrEnd(*ep, conn, sessionOf(conn));
}

// The CWMP path's requests at their head, before any body byte is read (on the http layer's network
// threads: nothing here waits). A proven session's request may carry a CPE's answer of a whole data
// model, and so may a request whose credentials prove a pair at its head; any other keeps the small
// bound, and its body takes memory only of the part that requests proving nothing may take. One
// without a session and without credentials, where every CPE must prove a pair, is challenged at once
// unless its body is small enough to be read in one look (the request gate then names the device it
// would be): a slow or heavy body of a stranger takes neither a handler thread nor memory, and is not
// invited (Expect: 100-continue) before its 401. Credentials that prove nothing make a stranger's
// request: beyond one look, its body is handed over unread and the credential gate answers it (and
// credentials of another scheme are challenged at once, as none are).
namespace {
void decideHead(CwmpEndpoint* ep, httpd_conn_t* conn, hrequest_t* req, httpd_head_verdict_t* verdict) {
  const CwmpSettings& s = ep->settings();
  HeadCheck earlier;
  takeHeadCheck(conn, nullptr, earlier);  // a check of an earlier request is no longer anyone's
  verdict->max_body = kUnprovenBodySize;
  bool session = sessionOf(conn) != nullptr;
  if (!session) {
    const std::string token = sessionTokenOf(hrequest_get_header(req, "Cookie"));
    session = !token.empty() && ep->sessions().find(token, peerOf(conn)) != nullptr;
  }
  if (session) {
    // An answer refused for its size still ends its RPC, failed, and the session goes on.
    verdict->max_body = s.maxAnswerSize;
    verdict->hand_refused = 1;
    verdict->proven = 1;
    return;
  }
  // While the database is away nobody can be checked nor registered: every CPE comes back later, alike.
  if (ep->rememberedUsers().away()) {
    verdict->busy = 1;
    verdict->retry_after = cpegate::kUncheckedRetrySeconds;
    return;
  }
  // Beyond its address's share (a crowd fills it) a connection is served only to prove a pair: without
  // users to prove, or without credentials, it gets its answer at the head and is closed after it.
  const bool beyond = httpd_conn_beyond_share(conn) != 0;
  if (beyond && !cpe_auth_known_asked(*ep)) {
    verdict->busy = 1;
    return;
  }
  const int64_t length = http_input_stream_content_length(hrequest_get_input_stream(req));
  const bool oneLook = length >= 0 && static_cast<uint64_t>(length) <= BodyPeek::kPeekBytes;
  if (hrequest_get_header(req, "Authorization")) {
    // Within one look the credential gate checks it with the device key its body names; where nobody
    // is asked to prove a pair, credentials count for nothing.
    if (oneLook || !cpe_auth_known_asked(*ep)) return;
    switch (proofAtHead(*ep, conn, req)) {
      case HeadProof::Proves:
        verdict->max_body = s.maxAnswerSize;
        verdict->proven = 1;
        return;
      case HeadProof::OtherScheme:
        noteChallenged(conn);
        verdict->challenge = 1;
        verdict->scheme = cpe_auth_scheme(s);
        return;
      case HeadProof::Undecided:
        verdict->max_body = BodyPeek::kPeekBytes;
        verdict->hand_refused = 1;
        return;
    }
  }
  if (beyond) {
    noteChallenged(conn);
    verdict->challenge = 1;
    verdict->scheme = cpe_auth_scheme(s);
    return;
  }
  if (oneLook) return;
  if (!cpe_auth_known_asked(*ep)) return;
  noteChallenged(conn);
  verdict->challenge = 1;
  verdict->scheme = cpe_auth_scheme(s);
}

}  // namespace

void cwmp_head_gate(httpd_conn_t* conn, hrequest_t* req, httpd_head_verdict_t* verdict) {
  CwmpEndpoint* ep = CwmpEndpoint::current();
  if (!ep) return;
  decideHead(ep, conn, req, verdict);
  // Refused at its head for its size (413): the line names what is known of it.
  const int64_t length = http_input_stream_content_length(hrequest_get_input_stream(req));
  if (!verdict->challenge && !verdict->busy && !verdict->hand_refused && verdict->max_body && length > 0 &&
      static_cast<uint64_t>(length) > verdict->max_body)
    noteTooLarge(conn, req, length, verdict->max_body);
}
