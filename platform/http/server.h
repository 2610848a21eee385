#pragma once
// The server object behind the process-wide httpd_* functions. Its parts: server.cpp (its life and
// log), connection_places.cpp (the accept policy and who gives way), request_head.cpp,
// request_body.cpp and request_answer.cpp (a request's way through it), body_memory.cpp (request
// memory and its trim), handshake_rate.cpp (new TLS connections), deadline_watch.cpp (deadlines and
// peers that left). What they decide by is the program's ServePolicy (serve_policy.h).

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/http/exchange.h"
#include "platform/http/handshake_admission.h"
#include "platform/http/request_memory.h"
#include "platform/http/serve_policy.h"
#include "platform/toolbelt/logthrottle.h"

namespace qarv::http {

class Server {
 public:
  static Server& instance();

  // Set-up (under mu).
  std::mutex mu;
  Settings settings;
  ServePolicy policy;  // the program's, taken by run()
  std::vector<Route> routes;
  Route fallback;
  bool initialized = false;

  herror_t init();
  herror_t run();
  void stop();
  void destroy();
  herror_t addRoute(const char* path, httpd_service service, httpd_auth auth, httpd_head_gate gate = nullptr);
  // Read without the lock (authentication asks it from the connection threads).
  bool running() const { return daemon_.load() != nullptr; }

  // Fixed while running: read by the connection threads without a lock.
  const Settings& active() const { return active_; }
  const Route* route(const std::string& path) const;
  const std::string& realm() const { return realm_; }
  const std::string& opaque() const { return opaque_; }

  // A refusal of its class for the log: one line now and then, with the count of those not logged.
  void noteRefusal(Refusal kind, const char* detail);
  // The connection proved sound: it never gives way, and no admission time cuts it off.
  void admitConnection(httpd_conn* conn);
  // Body memory of a gated request: taken for `bytes` more (false, nothing taken, past the bounds), and
  // given back whole.
  bool reserveBody(Exchange& ex, uint64_t bytes);
  // The same for its handler's work on the body (request_memory.h), waiting for room as the policy
  // lets it.
  bool reserveWork(Exchange& ex, uint64_t bytes);
  void releaseBody(Exchange& ex);
  uint64_t bodyMemoryHeld();
  int workWaiting();  // handlers waiting for memory for their work

 private:
  Server() = default;
  static MHD_Result onRequest(void* cls, MHD_Connection* c, const char* url, const char* method,
                              const char* version, const char* upload, size_t* uploadSize, void** reqCls);
  static void onCompleted(void* cls, MHD_Connection* c, void** reqCls, MHD_RequestTerminationCode toe);
  static void onConnection(void* cls, MHD_Connection* c, void** socketCls, MHD_ConnectionNotificationCode toe);
  static void onLog(void* cls, const char* format, va_list args);
  static MHD_Result onAccept(void* cls, const sockaddr* addr, socklen_t length);

  MHD_Result begin(MHD_Connection* c, httpd_conn* conn, const char* url, const char* method, void** reqCls);
  MHD_Result receive(MHD_Connection* c, Exchange& ex, const char* data, size_t* size);
  void lookAgain(Exchange& ex, std::unique_lock<std::mutex>& lk);
  MHD_Result answer(MHD_Connection* c, const std::shared_ptr<Exchange>& ex);
  static size_t onUnescape(void* cls, MHD_Connection* c, char* s);

  void admit(MHD_Connection* c, httpd_conn* conn);
  void release(httpd_conn* conn);
  void startHandler(const std::shared_ptr<Exchange>& ex);  // lock of ex held or not yet shared
  int perAddressLimit() const;
  bool handshakeAllowed(const sockaddr* peer, const std::string& share);
  int handshakeRate() const;
  // Measures the rate in all again; a better figure raises it (the first sets it).
  void measureHandshakeRate(int64_t nowMs);
  void remeasureHandshakes(int64_t nowMs);
  void watch();
  // Under connMu_: a connection's place in the limits given back, the one that gives way to
  // a newcomer (null when none may); and (any thread) a deadline, cut to the admission time of a
  // connection not admitted.
  void uncount(httpd_conn* conn);
  void place(const std::string& share, int delta);
  void giveWay(httpd_conn* conn);
  bool givesWayNow(httpd_conn* conn, int64_t now, bool keptHolds = true);
  httpd_conn* longestUnproven(int64_t now);
  httpd_conn* beyondFairShare(const std::string& newcomer, int64_t now);
  httpd_conn* ownGivesWay(const std::string& share, int64_t now);
  bool waitsIdle(httpd_conn* conn);
  bool takePlace(httpd_conn* conn, int64_t now, std::string* gaveWay);
  void endKeptPlaces(int64_t now);
  // A connection's next deadline: `due`, or its admission time where that comes first and applies
  // (a request head of a connection not admitted; never a body on its way, never a handled request).
  void setDeadline(httpd_conn* conn, int64_t due, bool admissionApplies = true);
  void challengeAnswered(httpd_conn* conn, int64_t now);
  MemoryShares memoryShares() const;
  void noteMemoryBound(const Exchange& ex, const MemoryShares& m, const char* what);
  void trimFreedMemory(int64_t now);

  std::atomic<MHD_Daemon*> daemon_{nullptr};  // written under mu
  Settings active_;
  ServePolicy policy_;
  std::vector<Route> activeRoutes_;
  Route activeFallback_;
  sockaddr_storage bindAddr_{};
  std::string certPem_, keyPem_, priorities_;
  std::string realm_ = "QORV";
  std::string opaque_;

  std::atomic<bool> stopping_{false};
  std::atomic<unsigned long> nextConnId_{1};
  std::atomic<int> open_{0};  // connections open now (served or refused): the accept policy's bound

  // Every open connection, for the deadlines and for noticing peers that left during their handler.
  std::mutex connMu_;
  std::unordered_set<httpd_conn*> conns_;
  std::unordered_map<std::string, int> perAddress_;  // served connections by counted address
  std::set<std::pair<int, std::string>> byCount_;     // the same, ordered by count: the busiest address last
  // Served connections of each counted address, in the order of their accepts.
  std::unordered_map<std::string, std::map<unsigned long, httpd_conn*>> placesOf_;
  std::map<unsigned long, httpd_conn*> unproven_;     // served and not admitted, in the order of their accepts
  std::map<unsigned long, httpd_conn*> kept_;         // the same while they keep their place for a challenge's answer
  int served_ = 0;
  // New TLS connections.
  std::mutex handshakeMu_;
  HandshakeAdmission handshakes_{0};
  HandshakeRate handshakeRate_;  // written by run() and the watch alone
  // Memory held by gated requests' bodies and their handlers' work on them.
  std::mutex bodyMu_;
  std::condition_variable bodyCv_;  // memory was given back
  RequestMemory memory_;
  FreedMemory freed_;
  int workWaiters_ = 0;  // handlers waiting for memory for their work
  std::thread watcher_;
  std::mutex watchMu_;
  std::condition_variable watchCv_;
  bool watching_ = false;

  // Refusals of one kind (and libmicrohttpd's messages of one format) are logged at most once in this
  // time, with how many came meanwhile.
  static constexpr int64_t kRefusalLogMs = 10000;
  toolbelt::LogThrottle refusals_{std::chrono::milliseconds(kRefusalLogMs)};  // by Refusal kind
  // Requests in progress, for stop(); split into shards so that the polling threads seldom meet on a lock.
  struct LiveShard {
    std::mutex m;
    std::set<Exchange*> set;
  };
  static constexpr size_t kLiveShards = 32;
  LiveShard live_[kLiveShards];
  LiveShard& liveShard(const Exchange* ex) {
    return live_[(reinterpret_cast<uintptr_t>(ex) / alignof(std::max_align_t)) % kLiveShards];
  }
};

}  // namespace qarv::http
