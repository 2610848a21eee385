#include "server/cpegate/listener.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/toolbelt/secrets.h"
#include "platform/toolbelt/log.h"
#include "server/cpegate/connection_session.h"
#include "server/cpegate/refusal_policy.h"
#include "server/cpegate/cpe_auth.h"

namespace {

std::atomic<const CwmpSettings*> gSettings{nullptr};

void release(herror_t err) {
  if (err) herror_release(err);
}

// Copies text into a buffer of the http layer, cut to its size.
void fill(char* buffer, size_t size, const std::string& text) {
  size_t n = std::min(size - 1, text.size());
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
}

int check_cpe_credentials(httpd_conn_t*, char* user, char* password) {
  const CwmpSettings* settings = gSettings.load();
  if (!settings) return 0;
  const CwmpSettings& s = *settings;
  if (!s.cpePairReadable) return 0;  // an unreadable password is not the empty one
  switch (httpd_get_authorized_type()) {
    case HTTP_AUTH_BASIC:
      // Both compared whole whatever differs, so the time taken tells nothing of the secret.
      return (qarv_same_secret(user, s.cpeUser.data(), s.cpeUser.size()) &
              qarv_same_secret(password, s.cpePassword.data(), s.cpePassword.size()))
                 ? 1
                 : 0;
    case HTTP_AUTH_DIGEST:
      fill(user, HTTPD_AUTH_USER_SIZE, s.cpeUser);
      fill(password, HTTPD_AUTH_PASSWORD_SIZE, s.cpePassword);
      return 1;
    default:
      return 1;
  }
}

void not_found_handler(httpd_conn_t* conn, hrequest_t* req) {
  char text[512];
  std::snprintf(text, sizeof text, "Resource \"%s\" not found", hrequest_get_path(req));
  release(httpd_send_not_found(conn, text));
}

void root_page_handler(httpd_conn_t* conn, hrequest_t*) {
  static const char kPage[] =
      "<html><head><title>ACS CWMP service</title></head>"
      "<body><h1>ACS CWMP service</h1><p>This address serves TR-069 CPEs.</p></body></html>";
  httpd_set_header(conn, "Content-Type", "text/html");
  herror_t err = httpd_send_header(conn, 200, "OK");
  if (err) {
    release(err);
    return;
  }
  release(http_output_stream_write_string(httpd_get_output_stream(conn), kPage));
}

}  // namespace

herror_t start_http_listener(const CwmpSettings& s) {
  gSettings.store(&s);
  if (s.listenFamily == 2) httpd_set_ipv6_enable();
  httpd_set_bind_addr(s.listenAddr.c_str());
  httpd_set_port(static_cast<uint16_t>(s.listenPort));
  httpd_set_max_connections(s.maxConnection);
  httpd_set_timeout(s.defaultTimeout);
  qarv::http::applyHttpLimits(s.httpLimits);
  qarv::http::setServePolicy(cpegate::httpBudgets());
  if (s.isHttps)
    httpd_set_ssl_context(s.sslMode, s.sslCertFile.empty() ? nullptr : s.sslCertFile.c_str(),
                          s.sslCertPassword.empty() ? nullptr : s.sslCertPassword.c_str(), 0);
  herror_t err = httpd_init();
  if (err) {
    httpd_destroy();
    return err;
  }
  const char* path = s.registerDir.c_str();
  // The session handler challenges CPEs itself: whether a CPE must prove its pair depends on the
  // CPE authentication users of the moment, and the pairs it may prove are theirs too.
  if (s.authMode == "None") {
    err = httpd_register("/", root_page_handler);
  } else {
    httpd_set_authorized_type(cpe_auth_scheme(s));
    err = httpd_register_secure("/", root_page_handler, check_cpe_credentials);
    if (s.authMode == "Basic" && !s.isHttps)
      qarv_log(4, 7, "CWMPD", "ConnRequestAuthMode Basic without HTTPS: CPEs are challenged with Digest, "
                              "since a Basic password crosses plain HTTP readable.");
  }
  if (!err) err = httpd_register_gated(path, cwmp_post_handler, cwmp_head_gate);
  if (!err) err = httpd_register_default("/error", not_found_handler);
  if (!err) err = httpd_run();
  if (err) {
    httpd_destroy();
    return err;
  }
  return 0;
}

void stop_http_listener() {
  httpd_stop();
  httpd_destroy();
  gSettings.store(nullptr);
}
