// Basic and Digest authentication of requests on secure paths. Only the scheme the server demands is tried; any
// other scheme, or none, gets 401 with that scheme's challenge. Digest is checked here rather than by
// libmicrohttpd, whose nonces repeat for simultaneous challenges of one URI (see digest.h).
#include <string.h>

#include <optional>
#include <string>

#include "platform/http/digest.h"
#include "platform/http/server.h"

namespace qarv::http {
namespace {

constexpr unsigned kNonceTimeoutSeconds = 300;
constexpr char kRefusedText[] = "401 Unauthorized";

MHD_Response* refusal() {
  return MHD_create_response_from_buffer(sizeof kRefusedText - 1, const_cast<char*>(kRefusedText),
                                         MHD_RESPMEM_PERSISTENT);
}

// Copies text into a buffer of the callback; false when it does not fit whole (a cut credential must not match).
bool fits(const char* text, char* buffer, size_t size) {
  size_t n = strlen(text);
  if (n >= size) return false;
  memcpy(buffer, text, n + 1);
  return true;
}

bool checkBasic(MHD_Connection* c, httpd_conn* conn, const Route& route, char* user, char* password) {
  char* sentPassword = nullptr;
  char* sentUser = MHD_basic_auth_get_username_password(c, &sentPassword);
  bool ok = sentUser && sentPassword && fits(sentUser, user, HTTPD_AUTH_USER_SIZE) &&
            fits(sentPassword, password, HTTPD_AUTH_PASSWORD_SIZE) && route.auth(conn, user, password) == 1;
  if (sentPassword) {
    explicit_bzero(sentPassword, strlen(sentPassword));
    MHD_free(sentPassword);
  }
  if (sentUser) MHD_free(sentUser);
  return ok;
}

MHD_Result collectArgument(void* cls, MHD_ValueKind, const char* key, const char* value) {
  auto* args = static_cast<QueryArgs*>(cls);
  args->emplace_back(key ? key : "", value ? std::optional<std::string>(value) : std::nullopt);
  return MHD_YES;
}

DigestVerdict checkDigest(Server& server, MHD_Connection* c, httpd_conn* conn, const Route& route,
                          DigestAlgorithm algorithm) {
  const char* header = MHD_lookup_connection_value(c, MHD_HEADER_KIND, MHD_HTTP_HEADER_AUTHORIZATION);
  if (!header || !conn->current) return DigestVerdict::Refused;
  const hrequest& req = conn->current->req;
  QueryArgs args;
  MHD_get_connection_values(c, MHD_GET_ARGUMENT_KIND, &collectArgument, &args);
  DigestServerSide side{server.realm(), algorithm, kNonceTimeoutSeconds};
  DigestRequest request{header, req.methodName, req.path, &args};
  auto lookup = [&](const std::string& sentUser, char* user, char* password) {
    return fits(sentUser.c_str(), user, HTTPD_AUTH_USER_SIZE) && route.auth(conn, user, password) == 1;
  };
  return verifyDigest(NonceBook::process(), side, request, lookup, NonceBook::now());
}

// A 401 with a fresh nonce: every challenge has a nonce of its own.
MHD_Result queueDigestChallenge(Server& server, MHD_Connection* c, MHD_Response* r, DigestAlgorithm algorithm,
                                bool stale) {
  std::string nonce = NonceBook::process().issue(NonceBook::now());
  std::string challenge = digestChallenge(server.realm(), algorithm, nonce, server.opaque(), stale);
  if (MHD_add_response_header(r, MHD_HTTP_HEADER_WWW_AUTHENTICATE, challenge.c_str()) != MHD_YES) return MHD_NO;
  return MHD_queue_response(c, MHD_HTTP_UNAUTHORIZED, r);
}

}  // namespace

bool authenticate(Server& server, MHD_Connection* c, httpd_conn* conn, const Route& route, MHD_Result* queued) {
  const Settings& s = server.active();
  char user[HTTPD_AUTH_USER_SIZE] = {};
  char password[HTTPD_AUTH_PASSWORD_SIZE] = {};
  bool ok;
  bool stale = false;
  MHD_Response* r = nullptr;
  if (s.authType == HTTP_AUTH_DIGEST) {
    DigestAlgorithm algorithm =
        s.digestAlgorithm == HTTP_DIGEST_SHA256 ? DigestAlgorithm::Sha256 : DigestAlgorithm::Md5;
    DigestVerdict verdict = checkDigest(server, c, conn, route, algorithm);
    ok = verdict == DigestVerdict::Accepted;
    stale = verdict == DigestVerdict::Stale;
    if (!ok && (r = refusal()))
      *queued = queueDigestChallenge(server, c, r, algorithm, verdict == DigestVerdict::Stale);
  } else {
    ok = checkBasic(c, conn, route, user, password);
    if (!ok && (r = refusal())) *queued = MHD_queue_basic_auth_fail_response(c, server.realm().c_str(), r);
  }
  if (r) MHD_destroy_response(r);
  explicit_bzero(password, sizeof password);
  // A challenge to a client that sent no credentials is the ordinary first step; wrong ones are a refusal.
  if (!ok && !stale && MHD_lookup_connection_value(c, MHD_HEADER_KIND, MHD_HTTP_HEADER_AUTHORIZATION)) {
    std::string line = "credentials from " + conn->address + " refused: answered 401";
    server.noteRefusal(Refusal::BadCredentials, line.c_str());
  }
  if (!ok && !r) *queued = MHD_NO;
  return ok;
}

}  // namespace qarv::http
