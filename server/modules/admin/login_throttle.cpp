#include "server/modules/admin/login_throttle.h"

#include <algorithm>

#include "platform/toolbelt/accessaddress.h"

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

bool LoginThrottle::spellOver(const Entry& e, Clock::time_point now) {
  return lapsed(e.last, now) && now >= e.lockedUntil;
}

LoginThrottle::Verdict LoginThrottle::check(const std::string& name, const std::string& address,
                                            Clock::time_point now) {
  std::lock_guard<std::mutex> lock(mutex_);
  Verdict v;
  auto refuseUntil = [&](Clock::time_point until) { v.pause = std::max(v.pause, until - now); };
  auto p = pairs_.find({name, address});
  if (p != pairs_.end()) {
    if (pairOver(p->second, now))
      pairs_.erase(p);
    else if (p->second.failures >= kAllowedFailures)
      refuseUntil(p->second.lockedUntil);
  }
  auto a = addresses_.find(address);
  if (a != addresses_.end()) {
    if (spellOver(a->second, now))
      addresses_.erase(a);
    else if (now < a->second.lockedUntil)
      refuseUntil(a->second.lockedUntil);
  }
  auto n = names_.find(name);
  if (n != names_.end()) {
    if (lapsed(n->second.last, now))
      names_.erase(n);
    else if (n->second.failures >= kNameAllowedFailures)
      v.delay = kNameDelay;
  }
  return v;
}

void LoginThrottle::failed(const std::string& name, const std::string& address, Clock::time_point now) {
  std::lock_guard<std::mutex> lock(mutex_);
  Entry& byName = current(names_, name, spellOver, now);
  byName.last = now;
  if (byName.failures < kNameAllowedFailures) ++byName.failures;
  failedAddressLocked(address, now);

  Entry& e = current(pairs_, {name, address}, pairOver, now);
  if (e.failures >= kAllowedFailures) return;  // a pause runs from the failure that set it
  e.last = now;
  if (++e.failures >= kAllowedFailures) e.lockedUntil = now + kLockTime;
}

void LoginThrottle::failedAddress(const std::string& address, Clock::time_point now) {
  std::lock_guard<std::mutex> lock(mutex_);
  failedAddressLocked(address, now);
}

void LoginThrottle::failedAddressLocked(const std::string& address, Clock::time_point now) {
  Entry& e = current(addresses_, address, spellOver, now);
  e.last = now;
  if (++e.failures >= kAddressAllowedFailures) {
    // 1 s for the tenth, doubling with each further failure, never beyond the lock time.
    const int doublings = std::min(e.failures - kAddressAllowedFailures, 16);
    const Clock::duration spell = std::min<Clock::duration>(kFirstAddressSpell * (1LL << doublings), kLockTime);
    e.lockedUntil = std::max(e.lockedUntil, now + spell);
  }
}

void LoginThrottle::succeeded(const std::string& name, const std::string& address, Clock::time_point now) {
  std::lock_guard<std::mutex> lock(mutex_);
  pairs_.erase({name, address});
  auto desk = desks_.find({name, address});
  if (desk != desks_.end()) {
    desk->second = now;
    return;
  }
  // Room among the name's desks, then in the table: the desk used longest ago goes.
  auto oldestOf = [&](auto first, auto last) {
    auto oldest = last;
    for (auto it = first; it != last; ++it)
      if (oldest == last || it->second < oldest->second) oldest = it;
    return oldest;
  };
  const auto first = desks_.lower_bound({name, std::string()});
  auto last = first;
  size_t ofName = 0;
  while (last != desks_.end() && last->first.first == name) ++last, ++ofName;
  if (ofName >= kKnownDesksPerName) desks_.erase(oldestOf(first, last));
  if (desks_.size() >= capacity_) {
    for (auto it = desks_.begin(); it != desks_.end();)
      it = now >= it->second + kKnownDeskTime ? desks_.erase(it) : std::next(it);
    if (desks_.size() >= capacity_) desks_.erase(oldestOf(desks_.begin(), desks_.end()));
  }
  desks_.emplace(std::make_pair(name, address), now);
}

bool LoginThrottle::knownDesk(const std::string& name, const std::string& address, Clock::time_point now) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto desk = desks_.find({name, address});
  if (desk == desks_.end()) return false;
  if (now < desk->second + kKnownDeskTime) return true;
  desks_.erase(desk);
  return false;
}

size_t LoginThrottle::size() {
  std::lock_guard<std::mutex> lock(mutex_);
  return pairs_.size();
}

size_t LoginThrottle::names() {
  std::lock_guard<std::mutex> lock(mutex_);
  return names_.size();
}

size_t LoginThrottle::addresses() {
  std::lock_guard<std::mutex> lock(mutex_);
  return addresses_.size();
}

size_t LoginThrottle::knownDesks() {
  std::lock_guard<std::mutex> lock(mutex_);
  return desks_.size();
}

template <class Key>
LoginThrottle::Entry& LoginThrottle::current(Table<Key>& table, const Key& key, Over over, Clock::time_point now) {
  auto it = table.find(key);
  if (it != table.end() && !over(it->second, now)) return it->second;
  if (it != table.end()) table.erase(it);
  makeRoom(table, over, now);
  return table.emplace(key, Entry{}).first->second;
}

template <class Key>
void LoginThrottle::makeRoom(Table<Key>& table, Over over, Clock::time_point now) {
  if (table.size() < capacity_) return;
  for (auto it = table.begin(); it != table.end();) it = over(it->second, now) ? table.erase(it) : std::next(it);
  while (table.size() >= capacity_ && !table.empty()) {
    // An entry paused at `now` goes only when nothing else is left; then the pause that ends first.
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

std::string throttleAddress(const std::string& peer) { return toolbelt::countedAddress(peer); }

LoginThrottle& loginThrottle() {
  static LoginThrottle throttle;
  return throttle;
}

}  // namespace admin
