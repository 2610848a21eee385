#pragma once
// Wrong passwords at UserLogin, held in the module's memory. Three kinds of count, each bounded in
// size, so that nobody can lock another out from elsewhere:
// - per (login name, client address): after three wrong passwords the pair is paused for five
//   minutes, whatever password it brings;
// - per client address, whatever the names: from the tenth wrong password (or unknown name) within
//   the lock time on, the address is paused for a spell that doubles with each further failure, up
//   to the lock time;
// - per login name, from any address: from the tenth within the lock time on, every login of the
//   name waits a short delay before its password is checked. A name is never refused for failures
//   that came from elsewhere.
// When a table is full, entries whose time is over go first, then the unpaused entry idle longest,
// and a paused one only when every entry is paused (the one paused first). Every table is a
// toolbelt::BoundedMap kept in that order, so making room never scans.
// Beside them the known desks: the addresses a name logged in from with the right password, for a
// while (a few a name, the one used longest ago giving way), so that the name's logins from there
// keep places of their own while others guess it.

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/toolbelt/boundedmap.h"

namespace admin {

class LoginThrottle {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr int kAllowedFailures = 3;
  static constexpr Clock::duration kLockTime = std::chrono::minutes(5);
  static constexpr int kAddressAllowedFailures = 10;
  static constexpr Clock::duration kFirstAddressSpell = std::chrono::seconds(1);
  static constexpr int kNameAllowedFailures = 10;
  static constexpr Clock::duration kNameDelay = std::chrono::seconds(1);
  static constexpr Clock::duration kKnownDeskTime = std::chrono::hours(24 * 30);
  static constexpr size_t kKnownDesksPerName = 16;

  struct Verdict {
    Clock::duration pause{};  // above zero: refused, the pair or the address is paused this long yet
    Clock::duration delay{};  // otherwise: wait this long before the password is checked
    bool refused() const { return pause > Clock::duration::zero(); }
  };

  explicit LoginThrottle(size_t capacity = 4096);

  // What a login of `name` from `address` meets at `now`.
  Verdict check(const std::string& name, const std::string& address, Clock::time_point now);
  // A wrong password of the pair at `now`; the third within the lock time pauses the pair.
  void failed(const std::string& name, const std::string& address, Clock::time_point now);
  // A login naming no operator: counts for the address only.
  void failedAddress(const std::string& address, Clock::time_point now);
  // The right password: the pair's count starts again (the others run out with time only), and the
  // address is a known desk of the name from `now` on.
  void succeeded(const std::string& name, const std::string& address, Clock::time_point now = Clock::now());
  // Whether the name logged in from the address within the known-desk time before `now`.
  bool knownDesk(const std::string& name, const std::string& address, Clock::time_point now);
  // Entries held: pairs, names, addresses.
  size_t size();
  size_t names();
  size_t addresses();
  size_t knownDesks();

 private:
  struct Entry {
    int failures = 0;
    Clock::time_point last;         // of the latest wrong password
    // No login before this; meaningful once the entry pauses. The clock's least value, not its epoch:
    // a steady clock may read below its epoch's zero (times before a recent boot).
    Clock::time_point lockedUntil = Clock::time_point::min();
  };
  using Over = bool (*)(const Entry&, Clock::time_point);
  using Pair = std::pair<std::string, std::string>;
  struct PairHash {
    size_t operator()(const Pair& p) const {
      const size_t a = std::hash<std::string>()(p.first);
      return a ^ (std::hash<std::string>()(p.second) + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
    }
  };
  // One kind of count: unpaused entries by their last failure, paused ones by when they paused, both
  // oldest first, so the entry to give way is always at a front.
  template <class Key, class Hash = std::hash<Key>>
  class Counts {
   public:
    Counts(size_t capacity, Over over) : open_(capacity), paused_(capacity), capacity_(capacity), over_(over) {}
    Entry* find(const Key& key);
    void erase(const Key& key) {
      if (!open_.erase(key)) paused_.erase(key);
    }
    // The entry of `key` at `now`: a new one when there was none or its time is over.
    Entry& current(const Key& key, Clock::time_point now);
    // The entry of `key` changed at `now`: the newest of its kind, paused once its pause lies ahead.
    void noted(const Key& key, Clock::time_point now);
    size_t size() const { return open_.size() + paused_.size(); }

   private:
    void makeRoom(Clock::time_point now);
    toolbelt::BoundedMap<Key, Entry, Hash> open_;
    toolbelt::BoundedMap<Key, Entry, Hash> paused_;
    const size_t capacity_;
    const Over over_;
  };

  static bool pairOver(const Entry& e, Clock::time_point now);
  static bool spellOver(const Entry& e, Clock::time_point now);
  void failedAddressLocked(const std::string& address, Clock::time_point now);
  void forget(Pair desk);  // by value: `desk` may name the very entry it erases

  std::mutex mutex_;
  Counts<Pair, PairHash> pairs_;
  Counts<std::string> names_;
  Counts<std::string> addresses_;
  // Known desks by their last login, oldest first, and each name's desks.
  toolbelt::BoundedMap<Pair, Clock::time_point, PairHash> desks_;
  std::unordered_map<std::string, std::vector<std::string>> desksOf_;
  size_t capacity_;  // of each table
};

// The module's throttle of UserLogin.
LoginThrottle& loginThrottle();

// The address as the throttle counts it: as the hub's connection shares do (toolbelt::countedAddress),
// an IPv6 peer by its /64 network.
std::string throttleAddress(const std::string& peer);

}  // namespace admin
