#include "server/modules/admin/login_throttle.h"

#include <algorithm>

namespace admin {

namespace {

// Earlier wrong passwords count for as long as a lock lasts.
bool lapsed(const LoginThrottle::Clock::time_point last, LoginThrottle::Clock::time_point now) {
  return now >= last + LoginThrottle::kLockTime;
}

}  // namespace

bool LoginThrottle::pairOver(const Entry& e, Clock::time_point now) {
  if (e.failures >= kAllowedFailures) return now >= e.lockedUntil;
  return lapsed(e.last, now);
}

bool LoginThrottle::nameOver(const Entry& e, Clock::time_point now) {
  return lapsed(e.last, now) && now >= e.lockedUntil;
}

bool LoginThrottle::locked(const std::string& name, const std::string& address, Clock::time_point now) {
  std::lock_guard<std::mutex> lock(mutex_);
  bool refused = false;
  auto it = pairs_.find({name, address});
  if (it != pairs_.end()) {
    if (pairOver(it->second, now))
      pairs_.erase(it);
    else
      refused = it->second.failures >= kAllowedFailures;
  }
  auto n = names_.find(name);
  if (n != names_.end()) {
    if (nameOver(n->second, now))
      names_.erase(n);
    else
      refused = refused || now < n->second.lockedUntil;
  }
  return refused;
}

void LoginThrottle::failed(const std::string& name, const std::string& address, Clock::time_point now) {
  std::lock_guard<std::mutex> lock(mutex_);
  Entry& byName = current(names_, name, nameOver, now);
  byName.last = now;
  if (++byName.failures >= kNameAllowedFailures) {
    // 1 s for the tenth, doubling with each further failure, never beyond the lock time.
    const int doublings = std::min(byName.failures - kNameAllowedFailures, 16);
    const Clock::duration spell = std::min<Clock::duration>(kFirstNameSpell * (1LL << doublings), kLockTime);
    byName.lockedUntil = std::max(byName.lockedUntil, now + spell);
  }

  Entry& e = current(pairs_, {name, address}, pairOver, now);
  if (e.failures >= kAllowedFailures) return;  // a lock runs from the failure that set it
  e.last = now;
  if (++e.failures >= kAllowedFailures) e.lockedUntil = now + kLockTime;
}

void LoginThrottle::succeeded(const std::string& name, const std::string& address) {
  std::lock_guard<std::mutex> lock(mutex_);
  pairs_.erase({name, address});
}

size_t LoginThrottle::size() {
  std::lock_guard<std::mutex> lock(mutex_);
  return pairs_.size();
}

size_t LoginThrottle::names() {
  std::lock_guard<std::mutex> lock(mutex_);
  return names_.size();
}

template <class Key>
LoginThrottle::Entry& LoginThrottle::current(Table<Key>& table, const Key& key,
                                             bool (*over)(const Entry&, Clock::time_point), Clock::time_point now) {
  auto it = table.find(key);
  if (it != table.end() && !over(it->second, now)) return it->second;
  if (it != table.end()) table.erase(it);
  makeRoom(table, over, now);
  return table.emplace(key, Entry{}).first->second;
}

template <class Key>
void LoginThrottle::makeRoom(Table<Key>& table, bool (*over)(const Entry&, Clock::time_point),
                             Clock::time_point now) {
  if (table.size() < capacity_) return;
  for (auto it = table.begin(); it != table.end();) it = over(it->second, now) ? table.erase(it) : std::next(it);
  while (table.size() >= capacity_ && !table.empty()) {
    // An entry locked at `now` goes only when nothing else is left; then the lock that ends first.
    auto victim = table.end();
    bool victimLocked = true;
    for (auto it = table.begin(); it != table.end(); ++it) {
      const bool isLocked = now < it->second.lockedUntil;
      if (victim == table.end() || (victimLocked && !isLocked) ||
          (victimLocked == isLocked &&
           (isLocked ? it->second.lockedUntil < victim->second.lockedUntil : it->second.last < victim->second.last))) {
        victim = it;
        victimLocked = isLocked;
      }
    }
    table.erase(victim);
  }
}

LoginThrottle& loginThrottle() {
  static LoginThrottle throttle;
  return throttle;
}

}  // namespace admin
