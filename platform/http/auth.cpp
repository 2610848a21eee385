// Basic and Digest authentication of requests on secure paths. Only the scheme the server demands is tried; any
// other scheme, or none, gets 401 with that scheme's challenge.
#include <string.h>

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

bool checkDigest(Server& server, MHD_Connection* c, httpd_conn* conn, const Route& route, MHD_DigestAuthAlgorithm algo,
                 char* user, char* password, bool* stale) {
  char* sentUser = MHD_digest_auth_get_username(c);
  if (!sentUser) return false;
  bool ok = false;
  if (fits(sentUser, user, HTTPD_AUTH_USER_SIZE) && route.auth(conn, user, password) == 1) {
    user[HTTPD_AUTH_USER_SIZE - 1] = '\0';
    password[HTTPD_AUTH_PASSWORD_SIZE - 1] = '\0';
    int r = MHD_digest_auth_check2(c, server.realm().c_str(), user, password, kNonceTimeoutSeconds, algo);
    ok = r == MHD_YES;
    *stale = r == MHD_INVALID_NONCE;
  }
  MHD_free(sentUser);
  return ok;
}

}  // namespace

bool authenticate(Server& server, MHD_Connection* c, httpd_conn* conn, const Route& route, MHD_Result* queued) {
  const Settings& s = server.active();
  char user[HTTPD_AUTH_USER_SIZE] = {};
  char password[HTTPD_AUTH_PASSWORD_SIZE] = {};
  bool ok;
  MHD_Response* r = nullptr;
  if (s.authType == HTTP_AUTH_DIGEST) {
    MHD_DigestAuthAlgorithm algo = s.digestAlgorithm == HTTP_DIGEST_SHA256 ? MHD_DIGEST_ALG_SHA256 : MHD_DIGEST_ALG_MD5;
    bool stale = false;
    ok = checkDigest(server, c, conn, route, algo, user, password, &stale);
    if (!ok && (r = refusal()))
      *queued = MHD_queue_auth_fail_response2(c, server.realm().c_str(), server.opaque().c_str(), r,
                                              stale ? MHD_YES : MHD_NO, algo);
  } else {
    ok = checkBasic(c, conn, route, user, password);
    if (!ok && (r = refusal())) *queued = MHD_queue_basic_auth_fail_response(c, server.realm().c_str(), r);
  }
  if (r) MHD_destroy_response(r);
  explicit_bzero(password, sizeof password);
  if (!ok && !r) *queued = MHD_NO;
  return ok;
}

}  // namespace qarv::http
