// The server's life: set-up, run, stop; its log lines.
#include "platform/http/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gnutls/gnutls.h>
#include <string.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/http/handler_pool.h"
#include "platform/http/server_parts.h"
#include "platform/toolbelt/log.h"
#include "platform/toolbelt/logthrottle.h"
#include "platform/toolbelt/steadyclock.h"

namespace qarv::http {
namespace {

// Memory of one connection in libmicrohttpd (its request head and read and write buffers): what an idle
// or parked connection keeps resident.
constexpr size_t kConnectionMemory = 12 * 1024;

bool resolveBind(const Settings& s, sockaddr_storage* out, bool* dualStack) {
  memset(out, 0, sizeof *out);
  *dualStack = false;
  const std::string& a = s.bindAddress;
  if (!s.ipv6) {
    auto* v4 = reinterpret_cast<sockaddr_in*>(out);
    v4->sin_family = AF_INET;
    v4->sin_port = htons(s.port);
    if (a.empty()) {
      v4->sin_addr.s_addr = htonl(INADDR_ANY);
      return true;
    }
    return inet_pton(AF_INET, a.c_str(), &v4->sin_addr) == 1;
  }
  auto* v6 = reinterpret_cast<sockaddr_in6*>(out);
  v6->sin6_family = AF_INET6;
  v6->sin6_port = htons(s.port);
  if (a.empty() || a == "0.0.0.0" || a == "::") {
    v6->sin6_addr = in6addr_any;
    *dualStack = true;
    return true;
  }
  if (inet_pton(AF_INET6, a.c_str(), &v6->sin6_addr) == 1) return true;
  in_addr v4{};
  if (inet_pton(AF_INET, a.c_str(), &v4) != 1) return false;
  // IPv4-mapped: ::ffff:a.b.c.d
  memset(&v6->sin6_addr, 0, sizeof v6->sin6_addr);
  v6->sin6_addr.s6_addr[10] = 0xff;
  v6->sin6_addr.s6_addr[11] = 0xff;
  memcpy(&v6->sin6_addr.s6_addr[12], &v4, 4);
  *dualStack = true;
  return true;
}

bool readSmallFile(const std::string& path, size_t limit, std::string* text) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  std::ostringstream ss;
  ss << f.rdbuf();
  *text = ss.str();
  return text->size() <= limit;
}

// GnuTLS must accept the key, the certificates and the priorities before the listener is opened.
herror_t checkTlsMaterial(const std::string& cert, const std::string& key, const std::string& password,
                          const std::string& priorities) {
  gnutls_certificate_credentials_t cred = nullptr;
  if (gnutls_certificate_allocate_credentials(&cred) != GNUTLS_E_SUCCESS)
    return herror_new(HTTPD_ERROR_TLS, "TLS credentials cannot be allocated");
  gnutls_datum_t c{reinterpret_cast<unsigned char*>(const_cast<char*>(cert.data())),
                   static_cast<unsigned>(cert.size())};
  gnutls_datum_t k{reinterpret_cast<unsigned char*>(const_cast<char*>(key.data())),
                   static_cast<unsigned>(key.size())};
  int rc = gnutls_certificate_set_x509_key_mem2(cred, &c, &k, GNUTLS_X509_FMT_PEM,
                                                password.empty() ? nullptr : password.c_str(), 0);
  gnutls_certificate_free_credentials(cred);
  if (rc < 0)
    return herror_new(HTTPD_ERROR_TLS, "the certificate or its private key is not usable: %s", gnutls_strerror(rc));
  gnutls_priority_t prio = nullptr;
  const char* where = nullptr;
  rc = gnutls_priority_init(&prio, priorities.c_str(), &where);
  if (rc < 0) return herror_new(HTTPD_ERROR_TLS, "TLS priorities refused: %s", gnutls_strerror(rc));
  gnutls_priority_deinit(prio);
  return nullptr;
}

// Descriptors beside the connections: database links, logs, files served, the pollers' own.
constexpr rlim_t kOtherDescriptors = 256;

// Room for every connection the settings allow, made before serving: the soft descriptor limit is
// raised towards the hard one where it is lower, and the descriptor table is grown once, now. Grown
// while serving, at each power of two of open descriptors, the kernel waits for an RCU grace period
// inside accept4, and every polling thread waits behind it (30-40 ms measured under load).
void reserveDescriptors(int connections) {
  const rlim_t wanted = static_cast<rlim_t>(std::max(connections, 0)) + kOtherDescriptors;
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  if (limit.rlim_cur < wanted && limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = std::min(wanted, limit.rlim_max);
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  const rlim_t top = std::min(wanted, limit.rlim_cur) - 1;
  int probe = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (probe < 0) return;
  int high = fcntl(probe, F_DUPFD_CLOEXEC, static_cast<int>(top));
  if (high >= 0) close(high);
  close(probe);
}

}  // namespace

// Connections beyond the limit that are accepted only to be answered 503.
int refusalRoom(const Settings& s) { return std::max(16, s.maxConnections / 4); }

// The polling threads: the settings' count, or one per core (2 to 16).
unsigned pollThreads(const Settings& s) {
  if (s.pollingThreads > 0) return static_cast<unsigned>(s.pollingThreads);
  unsigned n = std::thread::hardware_concurrency();
  return std::clamp(n, 2u, 16u);
}

Server& Server::instance() {
  static Server* s = new Server();  // never destroyed: handlers may still run while the process exits
  return *s;
}

const Route* Server::route(const std::string& path) const {
  for (const Route& r : activeRoutes_) {
    if (!r.path.empty() && r.path.back() == '*') {
      if (path.compare(0, r.path.size() - 1, r.path, 0, r.path.size() - 1) == 0) return &r;
    } else if (path == r.path) {
      return &r;
    }
  }
  return activeFallback_.service ? &activeFallback_ : nullptr;
}

herror_t Server::addRoute(const char* path, httpd_service service, httpd_auth auth, httpd_head_gate gate) {
  if (!path || path[0] != '/' || !service) return herror_new(HTTPD_ERROR_ARGUMENT, "invalid handler registration");
  std::lock_guard lk(mu);
  if (running()) return herror_new(HTTPD_ERROR_STATE, "handlers cannot be registered while the server runs");
  for (Route& r : routes) {
    if (r.path == path) {
      r.service = service;
      r.auth = auth;
      r.gate = gate;
      return nullptr;
    }
  }
  routes.push_back(Route{path, service, auth, gate});
  return nullptr;
}

herror_t Server::init() {
  std::lock_guard lk(mu);
  if (running()) return herror_new(HTTPD_ERROR_STATE, "the server is already running");
  bool dual = false;
  if (!resolveBind(settings, &bindAddr_, &dual))
    return herror_new(HTTPD_ERROR_ARGUMENT, "invalid listen address \"%s\"", settings.bindAddress.c_str());
  certPem_.clear();
  keyPem_.clear();
  priorities_.clear();
  if (settings.tls) {
    if (!MHD_is_feature_supported(MHD_FEATURE_TLS))
      return herror_new(HTTPD_ERROR_TLS, "this build of the HTTP server has no TLS");
    priorities_ = tlsPriorities(settings.tlsMode);
    if (priorities_.empty()) return herror_new(HTTPD_ERROR_TLS, "unknown TLS mode %d", settings.tlsMode);
    if (settings.certFile.empty()) return herror_new(HTTPD_ERROR_TLS, "TLS is on but no certificate file is set");
    std::string pem;
    if (!readSmallFile(settings.certFile, 1024 * 1024, &pem))
      return herror_new(HTTPD_ERROR_TLS, "certificate file \"%s\" cannot be read", settings.certFile.c_str());
    if (!splitPem(pem, &certPem_, &keyPem_))
      return herror_new(HTTPD_ERROR_TLS, "certificate file \"%s\" must hold a certificate and its private key",
                        settings.certFile.c_str());
    if (!settings.certPassword.empty() && !MHD_is_feature_supported(MHD_FEATURE_HTTPS_KEY_PASSWORD))
      return herror_new(HTTPD_ERROR_TLS, "encrypted private keys are not supported by this build");
    if (herror_t e = checkTlsMaterial(certPem_, keyPem_, settings.certPassword, priorities_)) return e;
  }
  initialized = true;
  return nullptr;
}

herror_t Server::run() {
  std::lock_guard lk(mu);
  if (running()) return herror_new(HTTPD_ERROR_STATE, "the server is already running");
  if (!initialized) return herror_new(HTTPD_ERROR_STATE, "the server is not initialised");
  // Settings changed after init (address, TLS) must pass the same checks.
  if (settings.tls && (certPem_.empty() || keyPem_.empty()))
    return herror_new(HTTPD_ERROR_TLS, "TLS was requested after initialisation");
  bool dual = false;
  if (!resolveBind(settings, &bindAddr_, &dual))
    return herror_new(HTTPD_ERROR_ARGUMENT, "invalid listen address \"%s\"", settings.bindAddress.c_str());

  active_ = settings;
  activeRoutes_ = routes;
  activeFallback_ = fallback;
  // The Digest challenge's opaque value; our own nonces carry their proof themselves.
  unsigned char random[16];
  if (getrandom(random, sizeof random, 0) != sizeof random)
    return herror_new(HTTPD_ERROR_STATE, "no random bytes for the digest opaque value");
  char hex[33];
  for (int i = 0; i < 16; ++i) snprintf(hex + 2 * i, 3, "%02x", random[i]);
  opaque_ = hex;

  // A few polling threads serve every connection; handlers run on the handler pool and the network
  // side of a connection waits for them suspended, so no thread is started per connection or request.
  unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_ERROR_LOG;
  if (active_.ipv6) flags |= dual ? MHD_USE_DUAL_STACK : MHD_USE_IPv6;
  if (active_.tls) flags |= MHD_USE_TLS;

  std::vector<MHD_OptionItem> o;
  auto add = [&o](MHD_OPTION opt, intptr_t value, void* ptr) { o.push_back(MHD_OptionItem{opt, value, ptr}); };
  add(MHD_OPTION_NOTIFY_CONNECTION, reinterpret_cast<intptr_t>(&Server::onConnection), this);
  add(MHD_OPTION_NOTIFY_COMPLETED, reinterpret_cast<intptr_t>(&Server::onCompleted), this);
  // MHD shares its limit out among the polling threads; the limit of the whole server is kept by onAccept.
  const unsigned polling = pollThreads(active_);
  add(MHD_OPTION_THREAD_POOL_SIZE, polling, nullptr);
  add(MHD_OPTION_CONNECTION_LIMIT, static_cast<intptr_t>(active_.maxConnections + refusalRoom(active_)) * polling,
      nullptr);
  add(MHD_OPTION_CONNECTION_TIMEOUT, active_.timeoutSeconds, nullptr);
  add(MHD_OPTION_CONNECTION_MEMORY_LIMIT, kConnectionMemory, nullptr);
  add(MHD_OPTION_UNESCAPE_CALLBACK, reinterpret_cast<intptr_t>(&Server::onUnescape), this);
  add(MHD_OPTION_SOCK_ADDR, 0, &bindAddr_);
  if (active_.tls) {
    add(MHD_OPTION_HTTPS_MEM_CERT, 0, const_cast<char*>(certPem_.c_str()));
    add(MHD_OPTION_HTTPS_MEM_KEY, 0, const_cast<char*>(keyPem_.c_str()));
    if (!active_.certPassword.empty())
      add(MHD_OPTION_HTTPS_KEY_PASSWORD, 0, const_cast<char*>(active_.certPassword.c_str()));
    add(MHD_OPTION_HTTPS_PRIORITIES, 0, const_cast<char*>(priorities_.c_str()));
  }
  add(MHD_OPTION_END, 0, nullptr);

  stopping_ = false;
  policy_ = policy;
  handshakeRate_ = HandshakeRate(policy_, pollThreads(active_));
  if (active_.tls) measureHandshakeRate(toolbelt::steadyMs());
  {
    std::lock_guard h(handshakeMu_);
    handshakes_ = HandshakeAdmission(handshakeRate(), policy_.handshakes);
  }
  {
    std::lock_guard b(bodyMu_);
    memory_.reshare(memoryShares());
  }
  reserveDescriptors(active_.maxConnections + refusalRoom(active_));
  HandlerPool::instance().setThreads(active_.handlerThreads);
  errno = 0;
  daemon_ = MHD_start_daemon(flags, active_.port, &Server::onAccept, this, &Server::onRequest, this,
                             MHD_OPTION_EXTERNAL_LOGGER, &Server::onLog, this, MHD_OPTION_ARRAY,
                             o.data(), MHD_OPTION_END);
  if (!daemon_) {
    int err = errno;
    return herror_new(HTTPD_ERROR_LISTEN, "cannot listen on \"%s\" port %u%s: %s",
                      active_.bindAddress.empty() ? "*" : active_.bindAddress.c_str(), active_.port,
                      active_.tls ? " (TLS)" : "", err ? strerror(err) : "start refused");
  }
  {
    std::lock_guard w(watchMu_);
    watching_ = true;
  }
  watcher_ = std::thread([this] { watch(); });
  qarv_log(6, 7, kTag, "listening on \"%s\" port %u%s", active_.bindAddress.c_str(), active_.port,
           active_.tls ? " with TLS" : "");
  return nullptr;
}

void Server::stop() {
  std::lock_guard lk(mu);
  if (!daemon_) return;
  stopping_ = true;
  {
    for (LiveShard& shard : live_) {
      std::lock_guard l(shard.m);
      for (Exchange* ex : shard.set) ex->terminate();
    }
  }
  {
    std::lock_guard w(watchMu_);
    watching_ = false;
  }
  watchCv_.notify_all();
  {
    std::lock_guard b(bodyMu_);  // a handler waiting for memory for its work gives up
  }
  bodyCv_.notify_all();
  if (watcher_.joinable()) watcher_.join();
  MHD_stop_daemon(daemon_);
  daemon_ = nullptr;
  stopping_ = false;
  qarv_log(6, 7, kTag, "stopped listening on port %u", active_.port);
}

void Server::destroy() {
  stop();
  std::lock_guard lk(mu);
  routes.clear();
  fallback = Route{};
  settings = Settings{};
  policy = ServePolicy{};
  initialized = false;
  certPem_.clear();
  keyPem_.clear();
}

// libmicrohttpd's own messages, one line per kind now and then: a crowd of clients that leave early
// must not fill the log with one line each.
void Server::onLog(void*, const char* format, va_list args) {
  static toolbelt::LogThrottle seen{std::chrono::milliseconds(kRefusalLogMs)};  // by message format
  long count = 0;
  if (!seen.pass(format ? format : "", &count)) return;
  char text[1024];
  vsnprintf(text, sizeof text, format ? format : "", args);
  size_t n = strlen(text);
  while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r')) text[--n] = '\0';
  if (count > 1)
    qarv_log(4, 7, kTag, "%s (%ld more like it since the last such line)", text, count - 1);
  else
    qarv_log(4, 7, kTag, "%s", text);
}

void Server::noteRefusal(Refusal kind, const char* detail) {
  long count = 0;
  if (!refusals_.pass(std::to_string(static_cast<int>(kind)), &count)) return;
  if (count > 1)
    qarv_log(4, 7, kTag, "%s (%ld more like it since the last such line)", detail, count - 1);
  else
    qarv_log(4, 7, kTag, "%s", detail);
}

}  // namespace qarv::http
