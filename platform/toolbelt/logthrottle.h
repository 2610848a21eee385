#pragma once
// Logging an event that may come in floods: per key (a kind, or an address and a reason) one entry an
// interval, which carries how many of its kind were held back since the last one. A flood then costs
// one log line (or record) an interval, whatever its rate.
//
//   static toolbelt::LogThrottle refusals(std::chrono::minutes(1));
//   long count = 0;
//   if (refusals.pass(address + "|no-session", &count)) log("... (%ld in all since the last entry)", count);
//
// Keys are kept for at most `maxKeys` at once (an interval's worth of distinct peers), oldest entry first;
// beyond that, the oldest is forgotten once its interval has passed, and while it has not, new keys share
// one overflow key. Every event costs constant time, however many keys flood in.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/toolbelt/boundedmap.h"

namespace toolbelt {

class LogThrottle {
 public:
  explicit LogThrottle(std::chrono::milliseconds interval, size_t maxKeys = 4096);
  // 0: every event passes.
  void setInterval(std::chrono::milliseconds interval);

  // True when this event is to be logged: the first of its key, or the first after the key's interval
  // passed. `*count` (may be null) then receives the events it stands for: itself and those held back
  // since the key's last entry. False: held back and counted.
  bool pass(std::string_view key, long* count = nullptr);
  // The same at `nowMs` (any steady millisecond scale), for tests.
  bool passAt(std::string_view key, int64_t nowMs, long* count = nullptr);

  // The key that new keys share while the table is full of keys within their interval.
  static constexpr std::string_view kOverflowKey{"\x01overflow"};

 private:
  struct Seen {
    int64_t lastMs = 0;
    long heldBack = 0;
  };
  bool passSeen(Seen& s, int64_t nowMs, long* count);

  int64_t intervalMs_;  // mutex_
  std::mutex mutex_;
  BoundedMap<std::string, Seen> seen_;  // by their last entry, oldest first
  Seen overflow_;
  bool overflowSeen_ = false;
};

}  // namespace toolbelt
