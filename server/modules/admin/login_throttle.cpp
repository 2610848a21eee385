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

LoginThrottle::LoginThrottle(size_t capacity)
    : pairs_(capacity, pairOver),
      names_(capacity, spellOver),
      addresses_(capacity, spellOver),
      desks_(capacity > 0 ? capacity : 1),
      capacity_(capacity > 0 ? capacity : 1) {}

LoginThrottle::Verdict LoginThrottle::check(const std::string& name, const std::string& address,
                                            Clock::time_point now) {
  std::lock_guard<std::mutex> lock(mutex_);
  Verdict v;
  auto refuseUntil = [&](Clock::time_point until) { v.pause = std::max(v.pause, until - now); };
  const Pair pair{name, address};
  if (Entry* p = pairs_.find(pair)) {
    if (pairOver(*p, now))
      pairs_.erase(pair);
    else if (p->failures >= kAllowedFailures)
      refuseUntil(p->lockedUntil);
  }
  if (Entry* a = addresses_.find(address)) {
    if (spellOver(*a, now))
      addresses_.erase(address);
    else if (now < a->lockedUntil)
      refuseUntil(a->lockedUntil);
  }
  if (Entry* n = names_.find(name)) {
    if (lapsed(n->last, now))
      names_.erase(name);
    else if (n->failures >= kNameAllowedFailures)
      v.delay = kNameDelay;
  }
  return v;
}

void LoginThrottle::failed(const std::string& name, const std::string& address, Clock::time_point now) {
  std::lock_guard<std::mutex> lock(mutex_);
  Entry& byName = names_.current(name, now);
  byName.last = now;
  if (byName.failures < kNameAllowedFailures) ++byName.failures;
  names_.noted(name, now);
  failedAddressLocked(address, now);

  const Pair pair{name, address};
  Entry& e = pairs_.current(pair, now);
  if (e.failures >= kAllowedFailures) return;  // a pause runs from the failure that set it
  e.last = now;
  if (++e.failures >= kAllowedFailures) e.lockedUntil = now + kLockTime;
  pairs_.noted(pair, now);
}

void LoginThrottle::failedAddress(const std::string& address, Clock::time_point now) {
  std::lock_guard<std::mutex> lock(mutex_);
  failedAddressLocked(address, now);
}

void LoginThrottle::failedAddressLocked(const std::string& address, Clock::time_point now) {
  Entry& e = addresses_.current(address, now);
  e.last = now;
  if (++e.failures >= kAddressAllowedFailures) {
    // 1 s for the tenth, doubling with each further failure, never beyond the lock time.
    const int doublings = std::min(e.failures - kAddressAllowedFailures, 16);
    const Clock::duration spell = std::min<Clock::duration>(kFirstAddressSpell * (1LL << doublings), kLockTime);
    e.lockedUntil = std::max(e.lockedUntil, now + spell);
  }
  addresses_.noted(address, now);
}

void LoginThrottle::succeeded(const std::string& name, const std::string& address, Clock::time_point now) {
  std::lock_guard<std::mutex> lock(mutex_);
  const Pair pair{name, address};
  pairs_.erase(pair);
  if (Clock::time_point* desk = desks_.find(pair)) {
    *desk = now;
    desks_.touch(pair);
    return;
  }
  // Room among the name's desks (a few: the one used longest ago goes), then in the table (the desk
  // used longest ago in all, which is where forgotten ones stand).
  std::vector<std::string>& own = desksOf_[name];
  if (own.size() >= kKnownDesksPerName) {
    auto oldest = own.begin();
    for (auto it = own.begin(); it != own.end(); ++it)
      if (*desks_.find({name, *it}) < *desks_.find({name, *oldest})) oldest = it;
    forget({name, *oldest});
  }
  if (desks_.full()) forget(desks_.oldest().first);
  desks_.obtain(pair) = now;
  desksOf_[name].push_back(address);
}

bool LoginThrottle::knownDesk(const std::string& name, const std::string& address, Clock::time_point now) {
  std::lock_guard<std::mutex> lock(mutex_);
  const Pair pair{name, address};
  const Clock::time_point* desk = desks_.find(pair);
  if (!desk) return false;
  if (now < *desk + kKnownDeskTime) return true;
  forget(pair);
  return false;
}

void LoginThrottle::forget(Pair desk) {
  desks_.erase(desk);
  auto of = desksOf_.find(desk.first);
  if (of == desksOf_.end()) return;
  std::erase(of->second, desk.second);
  if (of->second.empty()) desksOf_.erase(of);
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

template <class Key, class Hash>
LoginThrottle::Entry* LoginThrottle::Counts<Key, Hash>::find(const Key& key) {
  if (Entry* e = open_.find(key)) return e;
  return paused_.find(key);
}

template <class Key, class Hash>
LoginThrottle::Entry& LoginThrottle::Counts<Key, Hash>::current(const Key& key, Clock::time_point now) {
  if (Entry* e = find(key)) {
    if (!over_(*e, now)) return *e;
    erase(key);
  }
  makeRoom(now);
  return open_.obtain(key);
}

template <class Key, class Hash>
void LoginThrottle::Counts<Key, Hash>::noted(const Key& key, Clock::time_point now) {
  if (paused_.touch(key)) return;
  Entry* e = open_.find(key);
  if (!e) return;
  if (now < e->lockedUntil) {
    const Entry moved = *e;
    open_.erase(key);
    paused_.obtain(key) = moved;
    return;
  }
  open_.touch(key);
}

template <class Key, class Hash>
void LoginThrottle::Counts<Key, Hash>::makeRoom(Clock::time_point now) {
  while (size() >= capacity_ && size() > 0) {
    // A pause that ran out first, then the unpaused entry idle longest (lapsed ones stand before it),
    // and a paused one only when every entry is paused.
    if (!paused_.empty() && over_(paused_.oldest().second, now))
      paused_.popOldest();
    else if (!open_.empty())
      open_.popOldest();
    else
      paused_.popOldest();
  }
}

std::string throttleAddress(const std::string& peer) { return toolbelt::countedAddress(peer); }

LoginThrottle& loginThrottle() {
  static LoginThrottle throttle;
  return throttle;
}

}  // namespace admin
