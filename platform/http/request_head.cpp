// A request's head: read, checked for its framing, gated, and a whole text answer.
#include "platform/http/server.h"

#include <string.h>

#include <cerrno>
#include <climits>
#include <string>

#include "platform/http/server_parts.h"
#include "platform/toolbelt/log.h"
#include "platform/toolbelt/steadyclock.h"

namespace qarv::http {
namespace {

// Retry-After of a 503 the server answers itself.
constexpr const char* kRetryAfterSeconds = "30";

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string methodText(const char* m) { return m ? m : ""; }

hreq_method_t methodCode(const std::string& m) {
  static const std::pair<const char*, hreq_method_t> table[] = {
      {"POST", HTTP_REQUEST_POST},       {"GET", HTTP_REQUEST_GET},         {"HEAD", HTTP_REQUEST_HEAD},
      {"PUT", HTTP_REQUEST_PUT},         {"DELETE", HTTP_REQUEST_DELETE},   {"OPTIONS", HTTP_REQUEST_OPTIONS},
      {"TRACE", HTTP_REQUEST_TRACE},     {"CONNECT", HTTP_REQUEST_CONNECT}, {"PATCH", HTTP_REQUEST_PATCH}};
  for (const auto& [name, code] : table)
    if (m == name) return code;
  return HTTP_REQUEST_UNKNOWN;
}

MHD_Result collectHeader(void* cls, MHD_ValueKind, const char* key, const char* value) {
  static_cast<std::vector<Header>*>(cls)->emplace_back(key ? key : "", value ? value : "");
  return MHD_YES;
}

MHD_Result collectArgument(void* cls, MHD_ValueKind, const char* key, const char* value) {
  static_cast<decltype(hrequest::args)*>(cls)->emplace_back(key ? key : "",
                                                            value ? std::optional<std::string>(value) : std::nullopt);
  return MHD_YES;
}

std::string trimmed(const std::string& v) {
  size_t b = v.find_first_not_of(" \t"), e = v.find_last_not_of(" \t");
  return b == std::string::npos ? std::string() : v.substr(b, e - b + 1);
}

// Where a body ends must be beyond doubt: a proxy in front that reads the framing otherwise than we
// do would hand us the rest of one request as the next (request smuggling). So a second
// Content-Length, or one beside Transfer-Encoding, is refused rather than one of them chosen.
// Returns the status to answer (0: the framing is sound) and what was wrong.
unsigned framingFault(const std::vector<Header>& headers, const char** why) {
  int lengths = 0, codings = 0;
  std::string coding;
  for (const Header& h : headers) {
    if (iequals(h.first, MHD_HTTP_HEADER_CONTENT_LENGTH)) ++lengths;
    if (iequals(h.first, MHD_HTTP_HEADER_TRANSFER_ENCODING)) {
      ++codings;
      coding = trimmed(h.second);
    }
  }
  if (lengths > 1) {
    *why = "more than one Content-Length";
    return MHD_HTTP_BAD_REQUEST;
  }
  if (lengths && codings) {
    *why = "Content-Length beside Transfer-Encoding";
    return MHD_HTTP_BAD_REQUEST;
  }
  if (codings > 1) {
    *why = "more than one Transfer-Encoding";
    return MHD_HTTP_BAD_REQUEST;
  }
  if (codings && strcasecmp(coding.c_str(), "chunked") != 0) {
    *why = "a transfer coding other than chunked";
    return MHD_HTTP_NOT_IMPLEMENTED;
  }
  return 0;
}

}  // namespace

MHD_Result queueText(MHD_Connection* c, unsigned code, const std::string& text, bool close, int retryAfterSeconds) {
  MHD_Response* r = MHD_create_response_from_buffer(text.size(), const_cast<char*>(text.data()),
                                                    MHD_RESPMEM_MUST_COPY);
  if (!r) return MHD_NO;
  MHD_add_response_header(r, "Content-Type", "text/plain");
  if (code == MHD_HTTP_SERVICE_UNAVAILABLE)
    MHD_add_response_header(r, MHD_HTTP_HEADER_RETRY_AFTER,
                            retryAfterSeconds > 0 ? std::to_string(retryAfterSeconds).c_str() : kRetryAfterSeconds);
  if (close) MHD_add_response_header(r, MHD_HTTP_HEADER_CONNECTION, "close");
  MHD_Result q = MHD_queue_response(c, code, r);
  MHD_destroy_response(r);
  return q;
}

bool iequals(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

// Percent-decoding of the URL; a control character that it would produce (a NUL would cut the path
// short), and a byte outside ASCII sent as it is (a request-target is ASCII, RFC 9112 3.2; no two
// sides agree on what such a byte names, so its Digest answer could never prove), make the request a
// bad one.
size_t Server::onUnescape(void*, MHD_Connection* c, char* s) {
  char* out = s;
  bool control = false;
  for (const char* p = s; *p; ++p) {
    char ch = *p;
    if (static_cast<unsigned char>(ch) >= 0x80) control = true;
    if (ch == '%') {
      int hi = hexValue(p[1]);
      int lo = hi < 0 ? -1 : hexValue(p[2]);
      if (lo >= 0) {
        ch = static_cast<char>(hi * 16 + lo);
        p += 2;
      }
    }
    auto u = static_cast<unsigned char>(ch);
    if (u < 0x20 || u == 0x7f) control = true;
    *out++ = ch;
  }
  *out = '\0';
  if (control) {
    const MHD_ConnectionInfo* ci = MHD_get_connection_info(c, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    if (auto* conn = ci ? static_cast<httpd_conn*>(ci->socket_context) : nullptr) conn->badUrl = true;
  }
  return static_cast<size_t>(out - s);
}

void Server::onCompleted(void* cls, MHD_Connection*, void** reqCls, MHD_RequestTerminationCode) {
  auto* self = static_cast<Server*>(cls);
  auto* holder = static_cast<std::shared_ptr<Exchange>*>(*reqCls);
  if (!holder) return;
  std::shared_ptr<Exchange> ex = *holder;
  delete holder;
  *reqCls = nullptr;
  ex->terminate();
  {
    LiveShard& shard = self->liveShard(ex.get());
    std::lock_guard l(shard.m);
    shard.set.erase(ex.get());
  }
  if (ex->conn && ex->conn->current == ex) ex->conn->current.reset();
  if (httpd_conn* conn = ex->conn) {
    const int64_t now = toolbelt::steadyMs();
    if (ex->status == MHD_HTTP_UNAUTHORIZED && !conn->beyondShare.load()) self->challengeAnswered(conn, now);
    // The next request on a kept-alive connection: the idle time-out first, then the head's deadline.
    conn->phase = static_cast<int>(Phase::Head);
    self->setDeadline(conn, now + 1000LL * (self->active_.timeoutSeconds + self->active_.headerTimeoutSeconds));
  }
}

MHD_Result Server::onRequest(void* cls, MHD_Connection* c, const char* url, const char* method, const char*,
                             const char* upload, size_t* uploadSize, void** reqCls) {
  auto* self = static_cast<Server*>(cls);
  const MHD_ConnectionInfo* ci = MHD_get_connection_info(c, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
  auto* conn = ci ? static_cast<httpd_conn*>(ci->socket_context) : nullptr;
  if (!conn) return MHD_NO;
  if (!*reqCls) return self->begin(c, conn, url, method, reqCls);
  std::shared_ptr<Exchange> ex = *static_cast<std::shared_ptr<Exchange>*>(*reqCls);
  if (*uploadSize > 0) return self->receive(c, *ex, upload, uploadSize);
  return self->answer(c, ex);
}

MHD_Result Server::begin(MHD_Connection* c, httpd_conn* conn, const char* url, const char* method, void** reqCls) {
  if (stopping_) return MHD_NO;
  auto ex = std::make_shared<Exchange>();
  ex->server = this;
  ++conn->refs;
  ex->conn = conn;
  ex->mc = c;
  ex->req.ex = ex.get();
  ex->in.ex = ex.get();
  ex->req.methodName = methodText(method);
  ex->req.method = methodCode(ex->req.methodName);
  ex->req.path = url ? url : "/";
  MHD_get_connection_values(c, MHD_HEADER_KIND, &collectHeader, &ex->req.headers);
  MHD_get_connection_values(c, MHD_GET_ARGUMENT_KIND, &collectArgument, &ex->req.args);
  *reqCls = new std::shared_ptr<Exchange>(ex);
  conn->current = ex;
  {
    LiveShard& shard = liveShard(ex.get());
    std::lock_guard l(shard.m);
    shard.set.insert(ex.get());
  }
  // A body that keeps coming follows the body's deadline alone: the admission time bounds heads.
  const int64_t now = toolbelt::steadyMs();
  conn->bodySinceMs = now;
  conn->bodyBytes = 0;
  conn->phase = static_cast<int>(Phase::Body);
  setDeadline(conn, now + 1000LL * active_.bodyTimeoutSeconds, false);

  if (conn->refusal != 0)  // logged when it was accepted
    return queueText(c, MHD_HTTP_SERVICE_UNAVAILABLE, "Too many connections, try again later", true);
  if (conn->badUrl) {
    conn->badUrl = false;
    std::string line = "a request from " + conn->address + " held a control character or a raw byte outside ASCII in its URL: answered 400";
    noteRefusal(Refusal::BadUrl, line.c_str());
    return queueText(c, MHD_HTTP_BAD_REQUEST, "Bad request path", true);
  }
  const char* why = nullptr;
  if (unsigned status = framingFault(ex->req.headers, &why)) {
    std::string line = "a request from " + conn->address + " held " + why + ": answered " + std::to_string(status);
    noteRefusal(Refusal::BadFraming, line.c_str());
    const char* text = status == MHD_HTTP_BAD_REQUEST ? "Bad request framing" : "Transfer coding not supported";
    return queueText(c, status, text, true);
  }
  if (ex->req.path.size() > kMaxPathLength) return queueText(c, MHD_HTTP_URI_TOO_LONG, "Request path too long");
  const Route* r = route(ex->req.path);
  if (!r) return queueText(c, MHD_HTTP_NOT_FOUND, "Resource not found");
  // Beyond its share a connection is served only where a gate can tell whether it proves anything.
  if (conn->beyondShare.load() && !r->gate)
    return queueText(c, MHD_HTTP_SERVICE_UNAVAILABLE, "Too many connections, try again later", true);
  if (r->auth) {
    MHD_Result queued = MHD_NO;
    if (!authenticate(*this, c, conn, *r, &queued)) return queued;
  }

  const char* te = MHD_lookup_connection_value(c, MHD_HEADER_KIND, MHD_HTTP_HEADER_TRANSFER_ENCODING);
  const char* cl = MHD_lookup_connection_value(c, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
  if (te) {
    ex->contentLength = -1;
  } else if (cl) {
    char* end = nullptr;
    errno = 0;
    unsigned long long v = strtoull(cl, &end, 10);
    if (errno == ERANGE || (!errno && end != cl && !*end && v > static_cast<unsigned long long>(INT64_MAX))) {
      std::string line = "a request from " + conn->address + " declared a body of " + cl + " bytes: answered 413";
      noteRefusal(Refusal::BodyTooLarge, line.c_str());
      return queueText(c, MHD_HTTP_CONTENT_TOO_LARGE, "Request body too large", true);
    }
    if (errno || end == cl || *end || cl[0] == '-') return queueText(c, MHD_HTTP_BAD_REQUEST, "Bad Content-Length");
    ex->contentLength = static_cast<int64_t>(v);
  } else {
    ex->contentLength = 0;
  }
  ex->maxBody = active_.maxBodySize;
  bool handRefused = false;
  if (r->gate) {
    httpd_head_verdict_t verdict{};
    r->gate(conn, &ex->req, &verdict);
    // Answered before any body byte is read; a body still to come closes the connection after it.
    if (verdict.busy)
      return queueText(c, MHD_HTTP_SERVICE_UNAVAILABLE,
                       verdict.retry_after > 0 ? "Service unavailable, try again later"
                                               : "Too many connections, try again later",
                       true, verdict.retry_after);
    if (verdict.challenge) return queueChallenge(*this, c, verdict.scheme, conn->beyondShare.load());
    if (verdict.max_body) ex->maxBody = verdict.max_body;
    handRefused = verdict.hand_refused != 0;
    ex->proof = proofOf(verdict.proven);
    ex->whole = true;
    if (verdict.look) {
      ex->gate = r->gate;
      ex->look = verdict.look;
      ex->inQueue.startWith(verdict.look);  // the look's bytes in one piece
    }
  }
  ex->service = r->service;
  if (ex->maxBody && ex->contentLength > 0 && static_cast<uint64_t>(ex->contentLength) > ex->maxBody) {
    std::string line = "a request from " + conn->address + " declared a body of " + std::to_string(ex->contentLength) +
                       " bytes, above its bound of " + std::to_string(ex->maxBody) +
                       (handRefused ? ": not read, its handler told" : ": answered 413");
    noteRefusal(Refusal::BodyTooLarge, line.c_str());
    if (!handRefused) return queueText(c, MHD_HTTP_CONTENT_TOO_LARGE, "Request body too large");
    // The handler learns of it at once and answers; the body passes unread.
    ex->refusedSize = ex->contentLength;
    ex->inFailed = true;
    ex->inAbandoned = true;
    startHandler(ex);
    return MHD_YES;
  }
  // A request with a body waits for it (on a path not gated, or for a full queue of it) before it takes
  // a thread, so a slow sender holds no handler thread.
  if (ex->contentLength == 0) startHandler(ex);
  return MHD_YES;
}

}  // namespace qarv::http
