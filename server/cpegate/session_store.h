#pragma once
// Sessions kept beyond their HTTP connection: the InformResponse sets a cookie naming the session, and
// a CPE that comes back on a new connection with it continues where it was. The cookie holds only from
// the address it was issued to, and only for a while: a session idle longer than its idle time, or
// older than its absolute lifetime, is forgotten (a CPE that needs longer proves its pair again).
// Bounded.
#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "server/cpegate/session.h"

class SessionStore {
 public:
  using Clock = std::chrono::steady_clock;
  explicit SessionStore(size_t capacity = 100000) : capacity_(capacity) {}

  static constexpr Clock::duration kAbsoluteLifetime = std::chrono::minutes(5);

  void setLifetime(std::chrono::seconds lifetime) { lifetime_ = lifetime; }
  // Keeps the session of the CPE at `address` under a new random token and gives the token; empty when
  // the store is full.
  std::string keep(const std::shared_ptr<HostData>& session, const std::string& address,
                   Clock::time_point now = Clock::now());
  // The live session of the token brought from `address` (its idle time starts again); none when
  // unknown, expired or brought from another address.
  std::shared_ptr<HostData> find(const std::string& token, const std::string& address,
                                 Clock::time_point now = Clock::now());
  void drop(const std::string& token);
  void clear();
  size_t size();

 private:
  struct Entry {
    std::shared_ptr<HostData> session;
    std::string address;  // the CPE's, when the cookie was issued
    Clock::time_point kept;
    Clock::time_point used;
  };
  bool expired(const Entry& e, Clock::time_point now) const;
  void dropExpired(Clock::time_point now);

  size_t capacity_;
  Clock::duration lifetime_ = std::chrono::seconds(30);
  Clock::time_point lastSweep_{};
  std::mutex mutex_;
  std::map<std::string, Entry> entries_;
};

// The cookie's name, and the token in a Cookie header ("" when it has none).
constexpr const char* kSessionCookie = "cwmpsession";
std::string sessionTokenOf(const char* cookieHeader);
