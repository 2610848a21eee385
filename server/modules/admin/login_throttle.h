#pragma once
// Wrong passwords per (login name, client address): after three, every login of that pair is
// refused for five minutes, whatever password it brings. Wrong passwords per login name from any
// address count as well, so that a name tried from many addresses is slowed: from the tenth within
// the lock time on, the name is refused everywhere for a spell that doubles with each further
// failure, up to the lock time. Held in the module's memory, bounded in size: when a table is full,
// entries whose time is over go first, then the unlocked entry idle longest, and a locked one only
// when every entry is locked (the one whose lock ends first).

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
  static constexpr int kNameAllowedFailures = 10;
  static constexpr Clock::duration kFirstNameSpell = std::chrono::seconds(1);

  explicit LoginThrottle(size_t capacity = 4096) : capacity_(capacity) {}

  // Whether logins of the pair are refused at `now` (the pair or its name is locked).
  bool locked(const std::string& name, const std::string& address, Clock::time_point now);
  // A wrong password of the pair at `now`; the third within the lock time locks the pair.
  void failed(const std::string& name, const std::string& address, Clock::time_point now);
  // The right password: the pair's count starts again (the name's runs out with time only).
  void succeeded(const std::string& name, const std::string& address);
  // Pairs held.
  size_t size();
  // Names held.
  size_t names();

 private:
  struct Entry {
    int failures = 0;
    Clock::time_point last;         // of the latest wrong password
    Clock::time_point lockedUntil;  // no login before this; meaningful once the entry locks
  };
  template <class Key>
  using Table = std::map<Key, Entry>;

  static bool pairOver(const Entry& e, Clock::time_point now);
  static bool nameOver(const Entry& e, Clock::time_point now);
  // The entry of `key` at `now`: a new one when there was none or its time is over.
  template <class Key>
  Entry& current(Table<Key>& table, const Key& key, bool (*over)(const Entry&, Clock::time_point),
                 Clock::time_point now);
  template <class Key>
  void makeRoom(Table<Key>& table, bool (*over)(const Entry&, Clock::time_point), Clock::time_point now);

  std::mutex mutex_;
  Table<std::pair<std::string, std::string>> pairs_;
  Table<std::string> names_;
  size_t capacity_;  // of each table
};

// The module's throttle of UserLogin.
LoginThrottle& loginThrottle();

}  // namespace admin
