// The CWMP session handler: one HTTP POST of a CPE at a time. Before it, at the request's head, the
// head gate (head_gate.h) sets the body's bound and challenges a stranger's large body unread; the
// http layer then hands the request over once its body is whole, or at once when the body was refused
// for its size (head_gate.h answers it). A request meets these steps, in order, each in a file of its own:
//   1. connection bookkeeping (connection_session.h): the session the connection holds, and whether
//      it was challenged;
//   2. the request gate (request_gate.h): the cookie's session, the check of a proven session's
//      credentials (or the one the head made), the challenge of what is not an Inform while no session
//      stands;
//   3. decode (body_decode.h): the body into UTF-8 by the encoding it declares;
//   4. read the envelope (envelope_loop.h): the body's one envelope, cut out by the body's one reader
//      (body_envelopes.h, which the gate reads the message by too), its header read; a body that is
//      not one readable envelope is refused whole;
//   5. dispatch (session_table.h, method_table.h): what the message does in the session's state, and
//      its handler by a table of names (cpe_requests.cpp for what the CPE asks, rpc_answers.cpp for
//      its answers to the RPCs sent); an empty POST likewise.
// Then the answer: the replies gathered, a challenge, or the next queued RPC or the end of the
// session (next_request.h).
#include <string>

#include "server/cpegate/body_decode.h"
#include "server/cpegate/body_envelopes.h"
#include "server/cpegate/connection_session.h"
#include "server/cpegate/cpe_auth.h"
#include "server/cpegate/credential_gate.h"
#include "server/cpegate/cwmp_reply.h"
#include "server/cpegate/endpoint.h"
#include "server/cpegate/envelope_loop.h"
#include "server/cpegate/head_gate.h"
#include "server/cpegate/refused_body.h"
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

}  // namespace

void cwmp_post_handler(httpd_conn_t* conn, hrequest_t* req) {
  CwmpEndpoint* ep = CwmpEndpoint::current();
  if (!ep) return sendStatusAndClose(conn, 503, "Service Unavailable");
  const AdmitWhenProven admit{conn};
  if (hrequest_get_method(req) != HTTP_REQUEST_POST) return sendStatusAndClose(conn, 405, "Method Not Allowed");
  if (const int64_t refused = http_input_stream_refused_size(hrequest_get_input_stream(req)))
    return answer_refused_body(*ep, conn, req, refused);
  std::string raw;
  if (!readBody(req, raw)) {
    dropSession(conn, ep->sessions());
    return sendStatusAndClose(conn, 400, "Bad Request");
  }
  if (httpd_client_gone(conn)) return;

  GatePass pass;
  if (!passRequestGate(*ep, conn, req, raw, pass)) return;
  const CookieTime cookieTime{*ep, conn, pass};
  admitWhenProven(conn);
  if (isBlank(raw)) {
    PostRequest post(*ep, conn, req, pass.verified);
    dispatchEmptyPost(post);
    if (post.endSession) return endSession(*ep, conn, sessionOf(conn));
    return sendNextOrEnd(*ep, conn, sessionOf(conn));
  }

  std::string decoded, undecodable;
  const std::string& body = decodeBody(req, raw, decoded, undecodable);
  PostRequest post(*ep, conn, req, pass.verified);
  post.unchecked = pass.unchecked;
  if (!readEnvelopes(post, body, undecodable) || post.closed) return;
  if (post.later) return cpegate::answer_unchecked(conn);
  if (post.challenged) {
    // Nothing of the request counts: the CPE sends it again with its credentials.
    return challenge(conn, cpe_auth_scheme(ep->settings()), post.stale);
  }
  // Before the answer goes: a connection beyond its address's share would be closed after it.
  admitWhenProven(conn);
  if (post.answered > 0) return sendEnvelopes(conn, post.replies);
  if (post.endSession) return endSession(*ep, conn, sessionOf(conn));
  sendNextOrEnd(*ep, conn, sessionOf(conn));
}
