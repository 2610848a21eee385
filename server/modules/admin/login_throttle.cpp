#include "server/modules/admin/login_throttle.h"

namespace admin {

bool LoginThrottle::over(const Entry& e, Clock::time_point now) {
  if (e.failures >= kAllowedFailures) return now >= e.lockedUntil;
  return now >= e.last + kLockTime;  // earlier wrong passwords count for as long as a lock lasts
}

bool LoginThrottle::locked(const std::string& name, const std::string& address, Clock::time_point now) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = entries_.find(Key(name, address));
  if (it == entries_.end()) return false;
  if (over(it->second, now)) {
    entries_.erase(it);
    return false;
  }
  return it->second.failures >= kAllowedFailures;
}

void LoginThrottle::failed(const std::string& name, const std::string& address, Clock::time_point now) {
  std::lock_guard<std::mutex> lock(mutex_);
  Key key(name, address);
  auto it = entries_.find(key);
  if (it != entries_.end() && over(it->second, now)) {
    entries_.erase(it);
    it = entries_.end();
  }
  if (it == entries_.end()) {
    makeRoom(now);
    it = entries_.emplace(std::move(key), Entry{}).first;
  }
  Entry& e = it->second;
  if (e.failures >= kAllowedFailures) return;  // a lock runs from the failure that set it
  e.last = now;
  if (++e.failures >= kAllowedFailures) e.lockedUntil = now + kLockTime;
}

void LoginThrottle::succeeded(const std::string& name, const std::string& address) {
  std::lock_guard<std::mutex> lock(mutex_);
  entries_.erase(Key(name, address));
}

size_t LoginThrottle::size() {
  std::lock_guard<std::mutex> lock(mutex_);
  return entries_.size();
}

void LoginThrottle::makeRoom(Clock::time_point now) {
  if (entries_.size() < capacity_) return;
  for (auto it = entries_.begin(); it != entries_.end();) it = over(it->second, now) ? entries_.erase(it) : std::next(it);
  while (entries_.size() >= capacity_ && !entries_.empty()) {
    auto idlest = entries_.begin();
    for (auto it = entries_.begin(); it != entries_.end(); ++it)
      if (it->second.last < idlest->second.last) idlest = it;
    entries_.erase(idlest);
  }
}

LoginThrottle& loginThrottle() {
  static LoginThrottle throttle;
  return throttle;
}

}  // namespace admin
