#include "platform/http/server.h"

#include <arpa/inet.h>
#include <gnutls/gnutls.h>
#include <malloc.h>
#include <string.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <fstream>
#include <sstream>

#include "platform/http/handler_pool.h"
#include "platform/toolbelt/accessaddress.h"
#include "platform/toolbelt/log.h"
#include "platform/toolbelt/logthrottle.h"
#include "platform/toolbelt/steadyclock.h"

namespace qarv::http {
namespace {

constexpr const char* kTag = "HTTPD";
// How often the deadlines are checked and handled connections are looked at for a peer that left.
constexpr auto kWatchStep = std::chrono::milliseconds(100);
// Seconds a client that is refused may take to send the head that gets its 503.
constexpr int kRefusedHeadSeconds = 5;
constexpr const char* kRetryAfterSeconds = "30";
// Memory of one connection in libmicrohttpd (its request head and read and write buffers): what an idle
// or parked connection keeps resident.
constexpr size_t kConnectionMemory = 12 * 1024;
// A connection gives way to a newcomer only this long after its accept: a client's first bytes come
// right behind its connect, and a crowd that reconnects as fast as it is pushed out must not push
// them out before they are read.
constexpr int64_t kGiveWayAfterMs = 100;
// New TLS connections a second in all (bursts of twice as many; the shares of one place are
// handshake_admission.h's): what the host can do, measured at the start with the server's own
// certificate and key (kHandshakeMeasureMs of whole handshakes, both sides in one thread), for half of
// the polling threads' time, so that the established sessions keep the other half; never below
// kHandshakesInAllAtLeast (a start on a busy host measures low).
constexpr int64_t kHandshakeMeasureMs = 100;
constexpr double kPollingTimeForHandshakes = 0.5;
constexpr int kHandshakesInAllAtLeast = 200;
// Connections an accept at the limit looks at for one that may give way: the cost of an accept stays
// the same whatever the crowd.
constexpr int kGiveWayScan = 256;
// A connection's first challenge (401) keeps its place this long for its client's answer: the network's
// round trip (a second or two on congested mobile and satellite links), the CPE's digest and its new
// request head. A crowd cannot renew it: it is granted once a connection, and its retry must begin
// within it.
constexpr int64_t kChallengeRoundTripMs = 5000;
// A request body on its way keeps its place while it comes at least this fast on average since its
// head (after a first second): a CPE on a slow uplink (a few KB/s) keeps it, a trickle gives way to a
// newcomer at the connection limit.
constexpr uint64_t kBodyFloorBytesPerSecond = 1024;
constexpr int64_t kBodyRateWindowMs = 1000;
// The part of the request memory (one in this many) that only requests proven at their head may take.
constexpr uint64_t kProvenBodyShare = 4;
// Freed request memory is handed back to the system once this much was freed, at most once a second.
constexpr uint64_t kTrimAfterBytes = 16ull << 20;
constexpr int64_t kTrimEveryMs = 1000;

std::string addressText(const sockaddr* a) {
  char text[INET6_ADDRSTRLEN] = "";
  if (!a) return text;
  if (a->sa_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(a)->sin_addr, text, sizeof text);
  } else if (a->sa_family == AF_INET6) {
    const in6_addr& v6 = reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr;
    if (IN6_IS_ADDR_V4MAPPED(&v6))
      inet_ntop(AF_INET, &v6.s6_addr[12], text, sizeof text);
    else
      inet_ntop(AF_INET6, &v6, text, sizeof text);
  }
  return text;
}

// What the accept policy decided for the connection this polling thread accepts next.
struct Admission {
  bool valid = false;
  std::string address;
  std::string share;  // the address its share counts
  Refusal refusal = Refusal::None;
  bool beyondShare = false;  // refused a place, and served beyond it until it proves
};
thread_local Admission tlAdmission;

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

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

MHD_Result queueText(MHD_Connection* c, unsigned code, const std::string& text, bool close = false,
                     int retryAfterSeconds = 0) {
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

bool headerSaysClose(const std::string& value) {
  std::string v;
  for (char ch : value) v += static_cast<char>(tolower(static_cast<unsigned char>(ch)));
  return v.find("close") != std::string::npos;
}

ssize_t readBody(void* cls, uint64_t, char* buf, size_t max) {
  Exchange& ex = **static_cast<std::shared_ptr<Exchange>*>(cls);
  std::unique_lock lk(ex.m);
  if (!ex.outQueue.empty()) {
    size_t n = ex.outQueue.pop(buf, max);
    ex.wake(lk);
    return static_cast<ssize_t>(n);
  }
  if (ex.terminated) return MHD_CONTENT_READER_END_WITH_ERROR;
  if (ex.handlerDone) return MHD_CONTENT_READER_END_OF_STREAM;
  // Nothing to send yet: the connection rests until the handler writes or ends.
  ex.suspendLocked();
  return 0;
}

void freeBody(void* cls) { delete static_cast<std::shared_ptr<Exchange>*>(cls); }

void runHandler(const std::shared_ptr<Exchange>& ex) {
  bool left;
  {
    std::lock_guard lk(ex->m);
    left = ex->conn->gone || (ex->terminated && ex->inQueue.empty() && !ex->inFailed);
  }
  // A client that left while its request waited for a thread is not served; one whose body broke off is,
  // with what came of it.
  if (!left) {
    tlServing = ex.get();
    try {
      ex->service(ex->conn, &ex->req);
    } catch (...) {
      qarv_log(3, 7, kTag, "handler of \"%s\" failed with an exception", ex->req.path.c_str());
    }
    tlServing = nullptr;
  }
  {
    std::lock_guard lk(ex->m);
    ex->inQueue.clear();  // what the handler left unread is freed with its memory's account
  }
  ex->server->releaseBody(*ex);
  std::unique_lock lk(ex->m);
  ex->handlerDone = true;
  ex->inAbandoned = true;
  if (!ex->committed) {
    ex->committed = true;
    if (ex->body == BodyKind::Undecided) ex->body = BodyKind::Buffer;
  }
  ex->wake(lk);
}

// Connections beyond the limit that are accepted only to be answered 503.
int refusalRoom(const Settings& s) { return std::max(16, s.maxConnections / 4); }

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

// The polling threads: the settings' count, or one per core (2 to 16).
unsigned pollThreads(const Settings& s) {
  if (s.pollingThreads > 0) return static_cast<unsigned>(s.pollingThreads);
  unsigned n = std::thread::hardware_concurrency();
  return std::clamp(n, 2u, 16u);
}

}  // namespace

std::string shareOf(const sockaddr* peer) { return toolbelt::countedAddress(addressText(peer)); }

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
  if (active_.tls) {
    handshakesInAll_ = measureHandshakeRate();
    qarv_log(6, 7, kTag, "TLS handshakes taken at %d a second in all (measured with this certificate on %u polling threads)",
             handshakesInAll_, pollThreads(active_));
  }
  {
    std::lock_guard h(handshakeMu_);
    handshakes_.reset(handshakeRate());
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

int Server::handshakeRate() const { return handshakesInAll_; }

int Server::measureHandshakeRate() {
  const double oneThread =
      measureHandshakesPerSecond(certPem_, keyPem_, active_.certPassword, priorities_, kHandshakeMeasureMs);
  const double rate = oneThread * kPollingTimeForHandshakes * static_cast<double>(pollThreads(active_));
  return std::max(kHandshakesInAllAtLeast, static_cast<int>(rate));
}

bool Server::handshakeAllowed(const sockaddr* peer, const std::string& share) {
  const std::string block = toolbelt::countedBlock(addressText(peer));
  std::lock_guard lk(handshakeMu_);
  return handshakes_.admit(share, block, toolbelt::steadyMs());
}

int Server::perAddressLimit() const {
  if (active_.maxPerAddress < 0) return std::max(1, active_.maxConnections / 4);
  return active_.maxPerAddress == 0 ? INT_MAX : active_.maxPerAddress;
}

// Decides on the connection at once: served, answered 503 at its first request, or dropped when even
// the room for refusals is taken.
MHD_Result Server::onAccept(void* cls, const sockaddr* addr, socklen_t) {
  auto* self = static_cast<Server*>(cls);
  Admission a;
  a.valid = true;
  a.address = addressText(addr);
  a.share = shareOf(addr);
  bool drop = false;
  std::string gaveWay;  // the address of the connection that gave way to this one
  bool beyondShare = false;  // it gave way as its address held more than its share
  int share = self->perAddressLimit();
  if (self->active_.tls && !self->handshakeAllowed(addr, a.share)) {
    const HandshakePolicy policy;
    std::string line = "TLS handshakes beyond their rate (" + std::to_string(static_cast<int>(policy.perPlace)) +
                       " a second for one address, " + std::to_string(static_cast<int>(policy.perBlock)) +
                       " for an IPv6 /48, " + std::to_string(self->handshakeRate()) +
                       " in all, part of it kept for addresses where a connection proved itself and for those with "
                       "few handshakes lately): the connection from " +
                       a.address + " was closed unanswered";
    self->noteRefusal(Refusal::HandshakeRate, line.c_str());
    return MHD_NO;
  }
  {
    std::lock_guard lk(self->connMu_);
    // A place taken for a connection that libmicrohttpd then did not set up is given back.
    if (tlAdmission.valid && tlAdmission.refusal == Refusal::None) {
      --self->served_;
      self->place(tlAdmission.share, -1);
    }
    tlAdmission = Admission{};
    int open = static_cast<int>(self->conns_.size());
    const int64_t now = toolbelt::steadyMs();
    auto held = self->perAddress_.find(a.share);
    if (self->served_ >= self->active_.maxConnections) {
      if (held != self->perAddress_.end() && held->second >= share) {
        a.refusal = Refusal::AddressShare;
      } else if (httpd_conn* victim = self->longestUnproven(now)) {
        gaveWay = victim->address;
        self->giveWay(victim);
      } else if (httpd_conn* busier = self->beyondFairShare(a.share, now)) {
        gaveWay = busier->address;
        beyondShare = true;
        self->giveWay(busier);
      } else {
        a.refusal = Refusal::ConnectionLimit;
      }
    } else if (held != self->perAddress_.end() && held->second >= share) {
      a.refusal = Refusal::AddressShare;
    }
    drop = a.refusal != Refusal::None && open - self->served_ >= refusalRoom(self->active_);
    // Where the program admits connections, one refused a place may still prove itself (a CPE behind an
    // address a crowd fills): it is challenged, and takes a place only once it proves.
    a.beyondShare = a.refusal != Refusal::None && self->active_.admissionSeconds > 0;
    if (a.refusal == Refusal::None) {
      ++self->served_;
      self->place(a.share, 1);
    }
  }
  if (!gaveWay.empty()) {
    std::string line = "connection limit of " + std::to_string(self->active_.maxConnections) +
                       " reached: the connection from " + gaveWay +
                       (beyondShare ? " whose address held more than its share of the places"
                                    : " that waited longest without being admitted") +
                       " gave way to one from " + a.address;
    self->noteRefusal(Refusal::GaveWay, line.c_str());
  }
  if (a.refusal == Refusal::ConnectionLimit) {
    std::string line = "connection limit of " + std::to_string(self->active_.maxConnections) + " reached: new connections are " +
                       (a.beyondShare ? "challenged and take a place only once they prove" : "answered 503") +
                       (drop ? " or, too many, closed" : "") + "; the last from " + a.address;
    self->noteRefusal(Refusal::ConnectionLimit, line.c_str());
  } else if (a.refusal == Refusal::AddressShare) {
    std::string line = "address " + a.address + " holds its share of " + std::to_string(share) + " connections: further ones are " +
                       (a.beyondShare ? "challenged and take a place only once they prove" : "answered 503") +
                       (drop ? " or, too many, closed" : "");
    self->noteRefusal(Refusal::AddressShare, line.c_str());
  }
  if (drop) {
    tlAdmission = Admission{};
    return MHD_NO;
  }
  tlAdmission = std::move(a);
  return MHD_YES;
}

void Server::admit(MHD_Connection* c, httpd_conn* conn) {
  Admission a = std::move(tlAdmission);
  tlAdmission = Admission{};
  if (const MHD_ConnectionInfo* ci = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CONNECTION_FD))
    conn->fd = ci->connect_fd;
  const int64_t now = toolbelt::steadyMs();
  std::lock_guard lk(connMu_);
  if (!a.valid) {  // not seen by the accept policy: served
    a.address = addressText(reinterpret_cast<sockaddr*>(&conn->peer));
    a.share = shareOf(reinterpret_cast<sockaddr*>(&conn->peer));
    ++served_;
    place(a.share, 1);
  }
  conn->address = std::move(a.address);
  conn->share = std::move(a.share);
  conn->refusal = a.beyondShare ? 0 : static_cast<int>(a.refusal);
  conn->beyondShare = a.beyondShare;
  conn->counted = a.refusal == Refusal::None;
  conn->acceptedMs = now;
  if (active_.admissionSeconds > 0) conn->admitByMs = now + 1000LL * active_.admissionSeconds;
  if (conn->counted) {
    unproven_[conn->id] = conn;
    placesOf_[conn->share][conn->id] = conn;
  }
  int seconds = conn->counted ? active_.headerTimeoutSeconds : std::min(kRefusedHeadSeconds, active_.headerTimeoutSeconds);
  setDeadline(conn, now + 1000LL * seconds);
  conns_.insert(conn);
}

void Server::uncount(httpd_conn* conn) {
  unproven_.erase(conn->id);
  kept_.erase(conn->id);
  if (!conn->counted) return;
  conn->counted = false;
  --served_;
  place(conn->share, -1);
  auto it = placesOf_.find(conn->share);
  if (it != placesOf_.end()) {
    it->second.erase(conn->id);
    if (it->second.empty()) placesOf_.erase(it);
  }
}

// Under connMu_: the connection's place goes to a newcomer. The socket stays libmicrohttpd's: shut
// down, it reads the end and closes the connection.
void Server::giveWay(httpd_conn* conn) {
  uncount(conn);
  conn->deadlineMs = 0;
  shutdown(conn->fd, SHUT_RDWR);
}

// Under connMu_: one place more or less for the counted address.
void Server::place(const std::string& share, int delta) {
  int& count = perAddress_[share];
  byCount_.erase({count, share});
  count += delta;
  if (count > 0)
    byCount_.insert({count, share});
  else
    perAddress_.erase(share);
}

// Whether a served connection may give way to a newcomer now: not at work on a request, with nothing
// sent that is yet to be read (a client writes its request at once; a burst of newcomers must not push
// it out unread), accepted kGiveWayAfterMs ago, not waiting for the answer to its first challenge, and
// not receiving a body that keeps coming.
bool Server::givesWayNow(httpd_conn* conn, int64_t now, bool keptHolds) {
  if (conn->closed || conn->fd < 0 || now - conn->acceptedMs < kGiveWayAfterMs) return false;
  const auto phase = static_cast<Phase>(conn->phase.load());
  if (phase == Phase::Work || (keptHolds && conn->keptUntilMs > now)) return false;
  if (phase == Phase::Body) {
    const int64_t since = now - conn->bodySinceMs.load();
    const uint64_t bytes = conn->bodyBytes.load();
    if (bytes == 0 ? since < kGiveWayAfterMs
                   : since < kBodyRateWindowMs || bytes * 1000 >= kBodyFloorBytesPerSecond * static_cast<uint64_t>(since))
      return false;
  }
  int unread = 0;
  return !(ioctl(conn->fd, FIONREAD, &unread) == 0 && unread > 0);
}

// The connection not admitted that was accepted first and may give way now. Each address holding one
// connection makes a crowd as well as one address holding many: only the order of arrival is fair to
// both.
httpd_conn* Server::longestUnproven(int64_t now) {
  int looked = 0;
  for (auto& [id, conn] : unproven_) {
    if (now - conn->acceptedMs < kGiveWayAfterMs) break;  // the rest came later still
    if (givesWayNow(conn, now)) return conn;
    if (++looked == kGiveWayScan) break;
  }
  return nullptr;
}

// When none of those may: a connection not admitted of an address that holds more than an equal share
// of the limit among the addresses served (the newcomer's counted), the busiest first, while the
// newcomer's address holds less: its connections waiting for their challenge's answer keep no more
// than their share while others wait. An admitted connection (a proven CPE mid-session) never gives
// way, however many of its address's neighbours hold places: a crowd over many addresses must not take
// a carrier NAT's proven CPEs one by one.
httpd_conn* Server::beyondFairShare(const std::string& newcomer, int64_t now) {
  if (byCount_.empty()) return nullptr;
  auto own = perAddress_.find(newcomer);
  const int held = own == perAddress_.end() ? 0 : own->second;
  const int addresses = static_cast<int>(perAddress_.size()) + (held == 0 ? 1 : 0);
  const int fair = std::max(1, active_.maxConnections / std::max(addresses, 1));
  if (held >= fair) return nullptr;
  int looked = 0;
  for (auto by = byCount_.rbegin(); by != byCount_.rend() && by->first > fair; ++by) {
    if (by->second == newcomer) continue;
    auto places = placesOf_.find(by->second);
    if (places == placesOf_.end()) continue;
    for (auto& [id, conn] : places->second) {
      if (!conn->admitted.load() && givesWayNow(conn, now, false)) return conn;
      if (++looked == kGiveWayScan) return nullptr;
    }
  }
  return nullptr;
}

void Server::setDeadline(httpd_conn* conn, int64_t due, bool admissionApplies) {
  const bool admission =
      admissionApplies && !conn->admitted.load() && conn->admitByMs != 0 && conn->admitByMs < due;
  conn->admissionDue = admission;
  conn->deadlineMs = admission ? conn->admitByMs : due;
}

// A connection not admitted got its first challenge: it keeps its place, and its admission time, for
// its client's answer.
void Server::challengeAnswered(httpd_conn* conn, int64_t now) {
  if (conn->admitted.load()) return;
  std::lock_guard lk(connMu_);
  if (conn->closed || conn->challengeKept) return;
  conn->challengeKept = true;
  conn->keptUntilMs = now + kChallengeRoundTripMs;
  // Out of the newcomers' scan while it keeps its place: a crowd of challenged connections costs an
  // accept nothing.
  if (unproven_.erase(conn->id)) kept_[conn->id] = conn;
  if (conn->admitByMs != 0) conn->admitByMs = std::max(conn->admitByMs, conn->keptUntilMs);
}

void Server::admitConnection(httpd_conn* conn) {
  if (conn->admitted.load()) return;
  std::string gaveWay;
  {
    std::lock_guard lk(connMu_);
    if (conn->closed) return;
    // Holding no place, it stays as it is (each answer closing it) when none may be given up to it.
    if (conn->beyondShare.load() && !takePlace(conn, toolbelt::steadyMs(), &gaveWay)) return;
    conn->admitted = true;
    unproven_.erase(conn->id);
    kept_.erase(conn->id);
  }
  // The program's admission is a proof (a CPE's pair): its place's next handshakes are a proven place's.
  if (active_.tls && active_.admissionSeconds > 0) {
    std::lock_guard h(handshakeMu_);
    handshakes_.proved(conn->share, toolbelt::steadyMs());
  }
  if (!gaveWay.empty()) {
    std::string line = "a connection from " + conn->address + " proved itself beyond its address's share or the limit: one from " +
                       gaveWay + " that was not admitted gave way to it";
    noteRefusal(Refusal::GaveWay, line.c_str());
  }
}

// Under connMu_: an unadmitted connection of the address that may give way now, those whose time
// kept for a challenge's answer ran out (or never began) first, then those waiting idle for the
// answer to their challenge however young; the earliest accepted first. Only a proof takes a place
// so, so a crowd's churn takes none from the CPEs of its address.
httpd_conn* Server::ownGivesWay(const std::string& share, int64_t now) {
  auto places = placesOf_.find(share);
  if (places == placesOf_.end()) return nullptr;
  for (bool waiting : {false, true}) {
    int looked = 0;
    for (auto& [id, other] : places->second) {
      if (other->admitted.load()) continue;
      if (waiting ? other->challengeKept && waitsIdle(other) : givesWayNow(other, now)) return other;
      if (++looked == kGiveWayScan) break;
    }
  }
  return nullptr;
}

// Under connMu_: between requests, with nothing sent that is yet to be read.
bool Server::waitsIdle(httpd_conn* conn) {
  if (conn->closed || conn->fd < 0 || static_cast<Phase>(conn->phase.load()) != Phase::Head) return false;
  int unread = 0;
  return !(ioctl(conn->fd, FIONREAD, &unread) == 0 && unread > 0);
}

// Under connMu_: a place for a connection that proved beyond its address's share or the limit: a free
// one, or one given up by a connection not admitted of its own address, or, below its share at the
// limit, by one that would give way to a newcomer. The count of places never grows past the bounds.
bool Server::takePlace(httpd_conn* conn, int64_t now, std::string* gaveWay) {
  auto held = perAddress_.find(conn->share);
  const bool atShare = held != perAddress_.end() && held->second >= perAddressLimit();
  const bool atLimit = served_ >= active_.maxConnections;
  if (atShare || atLimit) {
    httpd_conn* victim = ownGivesWay(conn->share, now);
    if (!victim && !atShare) victim = longestUnproven(now);
    if (!victim && !atShare) victim = beyondFairShare(conn->share, now);
    if (!victim) return false;
    *gaveWay = victim->address;
    giveWay(victim);
  }
  conn->beyondShare = false;
  conn->counted = true;
  ++served_;
  place(conn->share, 1);
  placesOf_[conn->share][conn->id] = conn;
  return true;
}

// Under connMu_: connections whose time kept for their challenge's answer ran out may give way again.
void Server::endKeptPlaces(int64_t now) {
  for (auto it = kept_.begin(); it != kept_.end();) {
    if (it->second->keptUntilMs > now) {
      ++it;
      continue;
    }
    unproven_.insert(*it);
    it = kept_.erase(it);
  }
}

void Server::release(httpd_conn* conn) {
  std::lock_guard lk(connMu_);
  conn->closed = true;
  conns_.erase(conn);
  uncount(conn);
}

void Server::noteRefusal(Refusal kind, const char* detail) {
  long count = 0;
  if (!refusals_.pass(std::to_string(static_cast<int>(kind)), &count)) return;
  if (count > 1)
    qarv_log(4, 7, kTag, "%s (%ld more like it since the last such line)", detail, count - 1);
  else
    qarv_log(4, 7, kTag, "%s", detail);
}

// Deadlines of request heads and bodies, and peers that closed while their request was handled: the
// libmicrohttpd threads do not look at a suspended connection, and a slow sender keeps its idle
// timer fresh with every byte.
void Server::watch() {
  std::vector<pollfd> fds;
  std::vector<httpd_conn*> handled;
  std::unique_lock w(watchMu_);
  while (watching_) {
    watchCv_.wait_for(w, kWatchStep, [this] { return !watching_; });
    if (!watching_) break;
    w.unlock();
    trimFreedMemory(toolbelt::steadyMs());
    fds.clear();
    handled.clear();
    {
      std::lock_guard lk(connMu_);
      int64_t now = toolbelt::steadyMs();
      endKeptPlaces(now);
      for (httpd_conn* conn : conns_) {
        if (conn->closed || conn->fd < 0) continue;
        int64_t due = conn->deadlineMs.load();
        auto phase = static_cast<Phase>(conn->phase.load());
        if (due != 0 && now >= due && phase != Phase::Work) {
          conn->deadlineMs = 0;
          // The socket stays libmicrohttpd's: shut down, it reads the end and closes the connection.
          shutdown(conn->fd, SHUT_RDWR);
          if (conn->refusal != 0) continue;
          if (conn->admissionDue.load()) {
            std::string line = "a connection from " + conn->address + " was not admitted within " +
                               std::to_string(active_.admissionSeconds) + " s of its accept: closed";
            noteRefusal(Refusal::Unproven, line.c_str());
            continue;
          }
          bool head = phase == Phase::Head;
          char line[200];
          std::snprintf(line, sizeof line, "a request %s from %s did not arrive within %d s: connection closed",
                        head ? "head" : "body", conn->address.c_str(),
                        head ? active_.headerTimeoutSeconds : active_.bodyTimeoutSeconds);
          noteRefusal(head ? Refusal::HeadDeadline : Refusal::BodyDeadline, line);
        } else if (phase == Phase::Work && !conn->gone) {
          fds.push_back(pollfd{conn->fd, POLLRDHUP, 0});
          handled.push_back(conn);
        }
      }
      if (!fds.empty() && poll(fds.data(), fds.size(), 0) > 0) {
        for (size_t i = 0; i < fds.size(); ++i) {
          if (!(fds[i].revents & (POLLRDHUP | POLLHUP | POLLERR))) continue;
          handled[i]->gone = true;
          std::string line = "the client " + handled[i]->address +
                             " closed its connection while its request was handled: the handler is told to stop";
          noteRefusal(Refusal::ClientGone, line.c_str());
        }
      }
    }
    w.lock();
  }
}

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

void Server::onConnection(void* cls, MHD_Connection* c, void** socketCls, MHD_ConnectionNotificationCode toe) {
  auto* self = static_cast<Server*>(cls);
  if (toe == MHD_CONNECTION_NOTIFY_STARTED) {
    auto* conn = new httpd_conn();
    conn->server = self;
    conn->id = self->nextConnId_++;
    conn->out.conn = conn;
    if (const MHD_ConnectionInfo* ci = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CLIENT_ADDRESS)) {
      if (ci->client_addr) {
        socklen_t len = ci->client_addr->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
        memcpy(&conn->peer, ci->client_addr, len);
        conn->peerLength = len;
      }
    }
    self->admit(c, conn);
    *socketCls = conn;
    return;
  }
  auto* conn = static_cast<httpd_conn*>(*socketCls);
  if (!conn) return;
  self->release(conn);
  if (auto ex = conn->current) {  // a request cut off without its completion notice
    ex->terminate();
    conn->current.reset();
  }
  *socketCls = nullptr;
  releaseConnection(conn);  // a handler still running keeps it (and its user data) until it ends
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
    ex->provenBody = verdict.proven != 0;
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

MemoryShares Server::memoryShares() const {
  MemoryShares m;
  m.total = active_.bodyMemory;
  m.perAddress = active_.bodyMemoryPerAddress ? active_.bodyMemoryPerAddress : std::max<uint64_t>(m.total / 4, 1);
  m.keptForProven = m.total / kProvenBodyShare;
  return m;
}

// Buffers that hold what came are memory held, a length declared is not: a crowd of heads that declare
// large bodies and send none holds nothing. Requests that proved nothing at their head never take the
// part kept for proven ones, so proven CPEs keep being served while strangers fill the rest.
bool Server::reserveBody(Exchange& ex, uint64_t bytes) {
  uint64_t taken = 0;
  MemoryShares m;
  {
    std::lock_guard lk(bodyMu_);
    m = memory_.shares();
    taken = memory_.take(ex.conn->share, ex.provenBody, ex.reserved, bytes, false);
    ex.reserved += taken;
  }
  if (taken == 0) noteMemoryBound(ex, m, "request bodies on their way");
  return taken != 0;
}

bool Server::reserveWork(Exchange& ex, uint64_t bytes, int64_t waitMs) {
  const int64_t until = toolbelt::steadyMs() + waitMs;
  MemoryShares m;
  {
    std::unique_lock lk(bodyMu_);
    m = memory_.shares();
    while (true) {
      if (uint64_t taken = memory_.take(ex.conn->share, ex.provenBody, ex.reserved, bytes, true)) {
        ex.reserved += taken;
        return true;
      }
      const int64_t left = until - toolbelt::steadyMs();
      if (left <= 0 || stopping_) break;
      bodyCv_.wait_for(lk, std::chrono::milliseconds(left));
    }
  }
  noteMemoryBound(ex, m, "the handlers' work on request bodies");
  return false;
}

void Server::noteMemoryBound(const Exchange& ex, const MemoryShares& m, const char* what) {
  std::string line = std::string(what) + " reached their memory bound, bodies and their work in all (" + std::to_string(m.total >> 20) +
                     " MiB in all, " + std::to_string((m.total - m.keptForProven) >> 20) +
                     " MiB of it for requests that proved nothing, " + std::to_string(m.perAddress >> 20) +
                     " MiB for one address); the last from " + ex.conn->address + ": answered 503";
  noteRefusal(Refusal::BodyMemory, line.c_str());
}

void Server::releaseBody(Exchange& ex) {
  {
    std::lock_guard lk(bodyMu_);
    if (ex.reserved == 0) return;
    memory_.give(ex.conn->share, ex.provenBody, ex.reserved);
    given_ += ex.reserved;
    ex.reserved = 0;
  }
  bodyCv_.notify_all();
}

uint64_t Server::bodyMemoryHeld() {
  std::lock_guard lk(bodyMu_);
  return memory_.held();
}

// Freed request memory goes back to the system once a while: the allocator keeps the pages of freed
// chunks and parses for its next requests otherwise, and a crowd's peak would stay resident.
void Server::trimFreedMemory(int64_t now) {
  {
    std::lock_guard lk(bodyMu_);
    if (given_ < kTrimAfterBytes || now - trimmedMs_ < kTrimEveryMs) return;
    given_ = 0;
    trimmedMs_ = now;
  }
  malloc_trim(0);
}

void Server::startHandler(const std::shared_ptr<Exchange>& ex) {
  ex->submitted = true;
  HandlerPool::instance().submit([ex] { runHandler(ex); }, ex->conn->admitted.load(), ex->conn->share);
}

MHD_Result Server::receive(MHD_Connection* /*c*/, Exchange& ex, const char* data, size_t* size) {
  size_t n = *size;
  const HandlerPool::WakeAfter wakes;  // a handler started here is woken once ex.m is free
  std::unique_lock lk(ex.m);
  if (!ex.service || ex.inAbandoned) {  // answered before the body: drop it
    *size = 0;
    return MHD_YES;
  }
  if (ex.terminated) return MHD_NO;
  // A gated path's body takes its memory as it comes: what its buffers grow by.
  if (ex.whole && !(ex.maxBody && ex.received + n > ex.maxBody)) {
    const uint64_t grows = ex.inQueue.capacityAfter(n) - ex.inQueue.capacity();
    lk.unlock();
    const bool taken = grows == 0 || reserveBody(ex, grows);
    lk.lock();
    if (!taken) {
      // What came of it is dropped, and so is the rest as it comes (within the body's deadline): the
      // answer goes once it has come.
      ex.service = nullptr;
      ex.bodyRefused = true;
      ex.inQueue.clear();
      *size = 0;
      lk.unlock();
      releaseBody(ex);
      return MHD_YES;
    }
  }
  if (!ex.whole && ex.inQueue.size() >= kQueueLimit) {
    // The handler has not taken what came: MHD offers these bytes again once it has.
    if (!ex.submitted) startHandler(ex.shared_from_this());
    ex.suspendLocked();
    return MHD_YES;
  }
  *size = 0;
  ex.received += n;
  ex.conn->bodyBytes += n;
  if (ex.maxBody && ex.received > ex.maxBody) {
    ex.inFailed = true;
    if (ex.whole) ex.refusedSize = -1;
    if (!ex.submitted) startHandler(ex.shared_from_this());  // it learns of the failure
    ex.wake(lk);
    return MHD_NO;
  }
  ex.inQueue.push(data, n);
  if (ex.look && ex.inQueue.size() >= ex.look) lookAgain(ex, lk);
  ex.wake(lk);
  return MHD_YES;
}

// The gate decides again on the body's first bytes: its bound, and whether it proved.
void Server::lookAgain(Exchange& ex, std::unique_lock<std::mutex>& lk) {
  ex.look = 0;
  ex.looking = true;
  httpd_head_verdict_t verdict{};
  verdict.max_body = ex.maxBody;
  verdict.proven = ex.provenBody;
  lk.unlock();
  ex.gate(ex.conn, &ex.req, &verdict);
  if (verdict.proven) {
    std::lock_guard bl(bodyMu_);
    if (!ex.provenBody) memory_.proved(ex.reserved);
    ex.provenBody = true;
  }
  lk.lock();
  ex.looking = false;
  if (verdict.max_body) ex.maxBody = verdict.max_body;
  const bool above = ex.maxBody && (ex.received > ex.maxBody ||
                                    (ex.contentLength > 0 && static_cast<uint64_t>(ex.contentLength) > ex.maxBody));
  if (!above) return;
  std::string line = "a request from " + ex.conn->address + " with a body of " +
                     (ex.contentLength < 0 ? std::string("unknown length") : std::to_string(ex.contentLength) + " bytes") +
                     ", above the bound of " + std::to_string(ex.maxBody) +
                     " its first bytes gave it: not read, its handler told";
  noteRefusal(Refusal::BodyTooLarge, line.c_str());
  // What came is dropped and the rest passes unread; the handler answers at once.
  ex.refusedSize = ex.contentLength;
  ex.inFailed = true;
  ex.inAbandoned = true;
  ex.inQueue.clear();
  lk.unlock();
  releaseBody(ex);
  lk.lock();
  if (!ex.submitted) startHandler(ex.shared_from_this());
}

MHD_Result Server::answer(MHD_Connection* c, const std::shared_ptr<Exchange>& exp) {
  Exchange& ex = *exp;
  const HandlerPool::WakeAfter wakes;  // a handler started here is woken once ex.m is free
  std::unique_lock lk(ex.m);
  if (ex.bodyRefused)
    return queueText(c, MHD_HTTP_SERVICE_UNAVAILABLE, "Too many request bodies on their way, try again later", true);
  if (!ex.service) return MHD_YES;
  if (!ex.inEnded) {
    ex.inEnded = true;
    ex.conn->phase = static_cast<int>(Phase::Work);
    ex.conn->deadlineMs = 0;
    if (active_.admissionSeconds == 0) admitConnection(ex.conn);  // a whole request proves it
    if (!ex.submitted) startHandler(exp);
    ex.wake(lk);
  }
  if (!ex.committed && !ex.terminated) {
    ex.suspendLocked();  // called again once the handler has answered
    return MHD_YES;
  }
  if (!ex.committed || ex.status == 0) return MHD_NO;  // no answer: the connection is closed

  MHD_Response* r = nullptr;
  switch (ex.body) {
    case BodyKind::File:
      r = MHD_create_response_from_fd_at_offset64(ex.fileLength, ex.fileFd, ex.fileOffset);
      if (r) ex.fileFd = -1;  // the response owns it now
      break;
    case BodyKind::Stream: {
      uint64_t size = MHD_SIZE_UNKNOWN;
      for (const Header& h : ex.headers) {
        if (iequals(h.first, "Content-Length")) {
          char* end = nullptr;
          unsigned long long v = strtoull(h.second.c_str(), &end, 10);
          if (end && *end == '\0' && !h.second.empty()) size = v;
        }
      }
      r = MHD_create_response_from_callback(size, 32 * 1024, &readBody, new std::shared_ptr<Exchange>(exp),
                                            &freeBody);
      break;
    }
    default: {
      const std::string whole = ex.outQueue.takeAll();
      r = MHD_create_response_from_buffer(whole.size(), const_cast<char*>(whole.data()), MHD_RESPMEM_MUST_COPY);
      break;
    }
  }
  if (!r) return MHD_NO;
  // A connection holding no place is closed after each answer until it proves.
  bool close = ex.transferMode == HTTP_TRANSFER_CONNECTION_CLOSE || ex.conn->beyondShare.load();
  for (const Header& h : ex.headers) {
    if (iequals(h.first, "Content-Length") || iequals(h.first, "Transfer-Encoding") || iequals(h.first, "Date"))
      continue;
    if (iequals(h.first, "Connection")) {
      close = close || headerSaysClose(h.second);
      continue;
    }
    MHD_add_response_header(r, h.first.c_str(), h.second.c_str());
  }
  if (close) MHD_add_response_header(r, MHD_HTTP_HEADER_CONNECTION, "close");
  unsigned status = static_cast<unsigned>(ex.status);
  lk.unlock();
  MHD_Result q = MHD_queue_response(c, status, r);
  MHD_destroy_response(r);
  return q;
}

}  // namespace qarv::http
