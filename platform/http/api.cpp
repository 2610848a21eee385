// The process-wide server functions: settings, registration and the server's life.
#include <algorithm>

#include "platform/http/server.h"

using qarv::http::Server;

namespace {

Server& server() { return Server::instance(); }

template <typename F>
void withSettings(F f) {
  std::lock_guard lk(server().mu);
  f(server().settings);
}

}  // namespace

extern "C" {

void httpd_set_ipv6_enable(void) {
  withSettings([](auto& s) { s.ipv6 = true; });
}

void httpd_set_bind_addr(const char* address) {
  withSettings([&](auto& s) { s.bindAddress = address ? address : ""; });
}

void httpd_set_port(uint16_t port) {
  withSettings([&](auto& s) { s.port = port; });
}

void httpd_set_max_connections(int count) {
  withSettings([&](auto& s) { s.maxConnections = count > 0 ? count : qarv::http::Settings{}.maxConnections; });
}

void httpd_set_timeout(int seconds) {
  withSettings([&](auto& s) { s.timeoutSeconds = seconds > 0 ? seconds : qarv::http::Settings{}.timeoutSeconds; });
}

int httpd_set_ssl_context(int mode, const char* cert_file, const char* password, int) {
  withSettings([&](auto& s) {
    s.tls = true;
    s.tlsMode = mode;
    s.certFile = cert_file ? cert_file : "";
    s.certPassword = password ? password : "";
  });
  return !qarv::http::tlsPriorities(mode).empty() && cert_file && *cert_file ? 1 : 0;
}

void httpd_set_request_deadlines(int head_seconds, int body_seconds) {
  withSettings([&](auto& s) {
    qarv::http::Settings d;
    s.headerTimeoutSeconds = head_seconds > 0 ? head_seconds : d.headerTimeoutSeconds;
    s.bodyTimeoutSeconds = body_seconds > 0 ? body_seconds : d.bodyTimeoutSeconds;
  });
}

void httpd_set_max_connections_per_address(int count) {
  withSettings([&](auto& s) { s.maxPerAddress = count < 0 ? -1 : count; });
}

void httpd_set_admission_timeout(int seconds) {
  withSettings([&](auto& s) { s.admissionSeconds = std::max(seconds, 0); });
}

void httpd_conn_admit(httpd_conn_t* conn) {
  if (conn && conn->server) conn->server->admitConnection(conn);
}

int httpd_conn_beyond_share(httpd_conn_t* conn) { return conn && conn->beyondShare.load() ? 1 : 0; }

void httpd_set_handler_threads(int count) {
  withSettings([&](auto& s) { s.handlerThreads = count > 0 ? count : qarv::http::Settings{}.handlerThreads; });
}

void httpd_set_polling_threads(int count) {
  withSettings([&](auto& s) { s.pollingThreads = count > 0 ? std::min(count, 64) : 0; });
}

void httpd_set_max_body_size(uint64_t bytes) {
  withSettings([&](auto& s) { s.maxBodySize = bytes; });
}

void httpd_set_body_memory(uint64_t total, uint64_t per_address) {
  withSettings([&](auto& s) {
    s.bodyMemory = total ? total : qarv::http::Settings{}.bodyMemory;
    s.bodyMemoryPerAddress = per_address;
  });
}

void httpd_set_digest_algorithm(int algorithm) {
  withSettings([&](auto& s) { s.digestAlgorithm = algorithm == HTTP_DIGEST_SHA256 ? algorithm : HTTP_DIGEST_MD5; });
}

herror_t httpd_init(void) { return server().init(); }

void httpd_set_authorized_type(int type) {
  withSettings([&](auto& s) { s.authType = type == HTTP_AUTH_DIGEST ? type : HTTP_AUTH_BASIC; });
}

int httpd_get_authorized_type(void) {
  Server& s = server();
  if (s.running()) return s.active().authType;
  std::lock_guard lk(s.mu);
  return s.settings.authType;
}

herror_t httpd_register(const char* path, httpd_service service) {
  return server().addRoute(path, service, nullptr);
}

herror_t httpd_register_secure(const char* path, httpd_service service, httpd_auth auth) {
  if (!auth) return herror_new(HTTPD_ERROR_ARGUMENT, "a secure path needs a credentials callback");
  return server().addRoute(path, service, auth);
}

herror_t httpd_register_gated(const char* path, httpd_service service, httpd_head_gate gate) {
  if (!gate) return herror_new(HTTPD_ERROR_ARGUMENT, "a gated path needs its gate");
  return server().addRoute(path, service, nullptr, gate);
}

herror_t httpd_register_default(const char* name, httpd_service service) {
  if (!service) return herror_new(HTTPD_ERROR_ARGUMENT, "no default handler");
  Server& s = server();
  std::lock_guard lk(s.mu);
  if (s.running()) return herror_new(HTTPD_ERROR_STATE, "handlers cannot be registered while the server runs");
  s.fallback = qarv::http::Route{name ? name : "", service, nullptr};
  return nullptr;
}

herror_t httpd_run(void) { return server().run(); }
void httpd_stop(void) { server().stop(); }
void httpd_destroy(void) { server().destroy(); }
int httpd_is_running(void) { return server().running() ? 1 : 0; }

}  // extern "C"

namespace qarv::http {

void setServePolicy(const ServePolicy& policy) {
  withSettings([&](auto&) { server().policy = policy; });
}

}  // namespace qarv::http
