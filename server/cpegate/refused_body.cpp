// The request handler's answer to a body the head gate refused for its size (head_gate.h decides).
#include "server/cpegate/refused_body.h"

#include <chrono>
#include <string>

#include "platform/toolbelt/log.h"
#include "platform/toolbelt/logthrottle.h"
#include "platform/toolbelt/secrets.h"
#include "server/cpegate/connection_session.h"
#include "server/cpegate/cpe_auth.h"
#include "server/cpegate/credential_gate.h"
#include "server/cpegate/cwmp_reply.h"
#include "server/cpegate/endpoint.h"
#include "server/cpegate/method_table.h"
#include "server/cpegate/next_request.h"
#include "server/cpegate/post_request.h"
#include "server/cpegate/request_gate.h"
#include "server/cpegate/session_work.h"

// A request without a session refused for its size: one line a while naming what is known of it (its
// address and the user it names).
void note_too_large(httpd_conn_t* conn, hrequest_t* req, int64_t size, uint64_t bound) {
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
    note_too_large(conn, req, size, kUnprovenBodySize);
    return sendStatusAndClose(conn, 413, "Content Too Large");
  }
  admitWhenProven(conn);
  PostRequest post(ep, conn, req, pass.verified);
  failAwaitedAnswer(post, (size < 0 ? std::string("a chunked body") : "a body of " + std::to_string(size) + " bytes") +
                              ", above the bound of " + std::to_string(ep.settings().maxAnswerSize) +
                              " bytes ([CWMPD] MaxAnswerSize)");
  sendNextOrEnd(ep, conn, s);
}
