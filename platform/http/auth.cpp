// Basic and Digest authentication of requests on secure paths. Only the scheme the server demands is tried; any
// other scheme, or none, gets 401 with that scheme's challenge. Digest is checked here rather than by
// libmicrohttpd, whose nonces repeat for simultaneous challenges of one URI (see digest.h).
#include <string.h>
#include <strings.h>

#include <optional>
#include <string>
#include <string_view>

#include "platform/http/digest.h"
#include "platform/http/server.h"
#include "platform/toolbelt/base64.h"
#include "platform/toolbelt/secrets.h"

namespace qarv::http {
namespace {

constexpr unsigned kNonceTimeoutSeconds = 300;
constexpr char kRefusedText[] = "401 Unauthorized";

MHD_Response* refusal() {
  return MHD_create_response_from_buffer(sizeof kRefusedText - 1, const_cast<char*>(kRefusedText),
                                         MHD_RESPMEM_PERSISTENT);
}

// Copies text into a buffer of the callback; false when it does not fit whole (a cut credential must not
// match), a zero byte within it being a cut too.
bool fits(std::string_view text, char* buffer, size_t size) {
  if (text.size() >= size || text.find('\0') != std::string_view::npos) return false;
  memcpy(buffer, text.data(), text.size());
  buffer[text.size()] = '\0';
  return true;
}

bool basicCredentials(const char* header, std::string* user, std::string* password);

bool checkBasic(MHD_Connection* c, httpd_conn* conn, const Route& route, char* user, char* password) {
  std::string sentUser, sentPassword;
  const bool ok = basicCredentials(MHD_lookup_connection_value(c, MHD_HEADER_KIND, MHD_HTTP_HEADER_AUTHORIZATION),
                                   &sentUser, &sentPassword) &&
                  fits(sentUser, user, HTTPD_AUTH_USER_SIZE) && fits(sentPassword, password, HTTPD_AUTH_PASSWORD_SIZE) &&
                  route.auth(conn, user, password) == 1;
  toolbelt::wipeSecret(sentPassword);
  return ok;
}

DigestVerdict checkDigest(Server& server, MHD_Connection* c, httpd_conn* conn, const Route& route,
                          DigestAlgorithm algorithm) {
  const char* header = MHD_lookup_connection_value(c, MHD_HEADER_KIND, MHD_HTTP_HEADER_AUTHORIZATION);
  if (!header || !conn->current) return DigestVerdict::Refused;
  const hrequest& req = conn->current->req;
  DigestServerSide side{server.realm(), algorithm, kNonceTimeoutSeconds};
  DigestRequest request{header, req.methodName, req.path, &req.args};
  auto lookup = [&](const std::string& sentUser, char* user, char* password) {
    return fits(sentUser, user, HTTPD_AUTH_USER_SIZE) && route.auth(conn, user, password) == 1;
  };
  return verifyDigest(NonceBook::process(), side, request, lookup, NonceBook::now());
}

DigestAlgorithm algorithmOf(const Settings& s) {
  return s.digestAlgorithm == HTTP_DIGEST_SHA256 ? DigestAlgorithm::Sha256 : DigestAlgorithm::Md5;
}

// The credentials of "Basic <base64 of user:password>", whole (a zero byte is kept: it is no end);
// false when the header holds none.
bool basicCredentials(const char* header, std::string* user, std::string* password) {
  if (!header || strncasecmp(header, "Basic ", 6) != 0) return false;
  const char* b64 = header + 6;
  while (*b64 == ' ') ++b64;
  std::optional<std::string> pair = toolbelt::base64Decode(b64);
  if (!pair) return false;
  size_t colon = pair->find(':');
  bool ok = colon != std::string::npos;
  if (ok) {
    *user = pair->substr(0, colon);
    *password = pair->substr(colon + 1);
  }
  toolbelt::wipeSecret(*pair);
  return ok;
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

MHD_Result queueChallenge(Server& server, MHD_Connection* c, int scheme, bool close) {
  MHD_Response* r = refusal();
  if (!r) return MHD_NO;
  MHD_add_response_header(r, MHD_HTTP_HEADER_CONTENT_TYPE, "text/plain");
  if (close) MHD_add_response_header(r, MHD_HTTP_HEADER_CONNECTION, "close");
  MHD_Result q = scheme == HTTP_AUTH_DIGEST ? queueDigestChallenge(server, c, r, algorithmOf(server.active()), false)
                                            : MHD_queue_basic_auth_fail_response(c, server.realm().c_str(), r);
  MHD_destroy_response(r);
  return q;
}

bool authenticate(Server& server, MHD_Connection* c, httpd_conn* conn, const Route& route, MHD_Result* queued) {
  const Settings& s = server.active();
  char user[HTTPD_AUTH_USER_SIZE] = {};
  char password[HTTPD_AUTH_PASSWORD_SIZE] = {};
  bool ok;
  bool stale = false;
  MHD_Response* r = nullptr;
  if (s.authType == HTTP_AUTH_DIGEST) {
    DigestAlgorithm algorithm = algorithmOf(s);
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

extern "C" {

int hrequest_get_credentials_user(hrequest_t* req, char* user, size_t size) {
  using namespace qarv::http;
  if (!req || !user || size == 0) return 0;
  if (req->credentialsScheme < 0) {
    const char* header = hrequest_get_header(req, "Authorization");
    std::string name, password;
    int scheme = 0;
    if (header && basicCredentials(header, &name, &password)) {
      scheme = HTTP_AUTH_BASIC;
    } else if (header) {
      DigestCredentials c;
      if (readDigestCredentials(header, &c) && !c.userhash) {
        name = std::move(c.username);
        scheme = HTTP_AUTH_DIGEST;
      }
    }
    toolbelt::wipeSecret(password);
    req->credentialsScheme = scheme;
    req->credentialsUser = scheme ? std::move(name) : std::string();
  }
  const std::string& name = req->credentialsUser;
  if (req->credentialsScheme == 0 || name.size() >= size || name.find('\0') != std::string::npos) return 0;
  memcpy(user, name.c_str(), name.size() + 1);
  return req->credentialsScheme;
}

int hrequest_check_credentials(hrequest_t* req, int scheme, const char* user, const char* const* passwords,
                               int count) {
  using namespace qarv::http;
  const char* header = req ? hrequest_get_header(req, "Authorization") : nullptr;
  if (!header || !user || (!passwords && count > 0)) return HTTPD_AUTH_REFUSED;
  if (scheme == HTTP_AUTH_BASIC) {
    std::string sentUser, sentPassword;
    if (!basicCredentials(header, &sentUser, &sentPassword)) return HTTPD_AUTH_REFUSED;
    int found = HTTPD_AUTH_REFUSED;
    if (sentUser == user)
      for (int i = 0; i < count; ++i)
        if (found < 0 && passwords[i] && toolbelt::sameSecret(sentPassword, passwords[i])) found = i;
    toolbelt::wipeSecret(sentPassword);
    return found;
  }
  if (scheme != HTTP_AUTH_DIGEST) return HTTPD_AUTH_REFUSED;
  Server& server = Server::instance();
  DigestServerSide side{server.realm(), algorithmOf(server.active()), kNonceTimeoutSeconds};
  DigestRequest request{header, req->methodName, req->path, &req->args};
  const uint64_t now = NonceBook::now();
  for (int i = 0; i < count; ++i) {
    if (!passwords[i]) continue;
    auto lookup = [&](const std::string& sentUser, char* expectedUser, char* password) {
      return sentUser == user && fits(user, expectedUser, HTTPD_AUTH_USER_SIZE) &&
             fits(passwords[i], password, HTTPD_AUTH_PASSWORD_SIZE);
    };
    switch (verifyDigest(NonceBook::process(), side, request, lookup, now)) {
      case DigestVerdict::Accepted: return i;
      case DigestVerdict::Stale: return HTTPD_AUTH_STALE;
      case DigestVerdict::Refused: break;
    }
  }
  return HTTPD_AUTH_REFUSED;
}

herror_t httpd_send_challenge(httpd_conn_t* conn, int scheme, int stale) {
  using namespace qarv::http;
  Server& server = Server::instance();
  std::string challenge =
      scheme == HTTP_AUTH_DIGEST
          ? digestChallenge(server.realm(), algorithmOf(server.active()), NonceBook::process().issue(NonceBook::now()),
                            server.opaque(), stale != 0)
          : "Basic realm=\"" + server.realm() + "\", charset=\"UTF-8\"";
  if (!httpd_set_header(conn, "WWW-Authenticate", challenge.c_str()) ||
      !httpd_set_header(conn, "Content-Type", "text/plain"))
    return herror_new(HTTPD_ERROR_ARGUMENT, "the challenge cannot be sent");
  if (herror_t e = httpd_send_header(conn, 401, "Unauthorized")) return e;
  return http_output_stream_write(httpd_get_output_stream(conn), kRefusedText, sizeof kRefusedText - 1);
}

}  // extern "C"
