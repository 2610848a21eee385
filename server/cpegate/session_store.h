#pragma once
// Sessions kept beyond their HTTP connection: the InformResponse sets a cookie naming the session, and
// a CPE that comes back on a new connection with it continues where it was. Bounded, and a session
// idle longer than its lifetime is forgotten.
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

  void setLifetime(std::chrono::seconds lifetime) { lifetime_ = lifetime; }
  // Keeps the session under a new random token and gives the token; empty when the store is full.
  std::string keep(const std::shared_ptr<HostData>& session, Clock::time_point now = Clock::now());
  // The live session of the token (its idle time starts again); none when unknown or expired.
  std::shared_ptr<HostData> find(const std::string& token, Clock::time_point now = Clock::now());
  void drop(const std::string& token);
  void clear();
  size_t size();

 private:
  struct Entry {
    std::shared_ptr<HostData> session;
    Clock::time_point used;
  };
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
