#pragma once
// Wrong passwords per (login name, client address): after three, every login of that pair is
// refused for five minutes, whatever password it brings. Held in the module's memory, bounded in
// size: when full, pairs whose time is over go first, then the pair idle longest.

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace admin {

class LoginThrottle {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr int kAllowedFailures = 3;
  static constexpr Clock::duration kLockTime = std::chrono::minutes(5);

  explicit LoginThrottle(size_t capacity = 4096) : capacity_(capacity) {}

  // Whether logins of the pair are refused at `now`.
  bool locked(const std::string& name, const std::string& address, Clock::time_point now);
  // A wrong password of the pair at `now`; the third within the lock time locks it.
  void failed(const std::string& name, const std::string& address, Clock::time_point now);
  // The right password: the pair's count starts again.
  void succeeded(const std::string& name, const std::string& address);
  size_t size();

 private:
  struct Entry {
    int failures = 0;
    Clock::time_point last;         // of the latest wrong password
    Clock::time_point lockedUntil;  // meaningful once failures reached kAllowedFailures
  };
  using Key = std::pair<std::string, std::string>;

  static bool over(const Entry& e, Clock::time_point now);
  void makeRoom(Clock::time_point now);

  std::mutex mutex_;
  std::map<Key, Entry> entries_;
  size_t capacity_;
};

// The module's throttle of UserLogin.
LoginThrottle& loginThrottle();

}  // namespace admin
