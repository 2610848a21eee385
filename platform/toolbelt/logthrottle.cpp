#include "platform/toolbelt/logthrottle.h"

#include "platform/toolbelt/steadyclock.h"

namespace toolbelt {

LogThrottle::LogThrottle(std::chrono::milliseconds interval, size_t maxKeys)
    : intervalMs_(interval.count() > 0 ? interval.count() : 0), seen_(maxKeys > 0 ? maxKeys : 1) {}

void LogThrottle::setInterval(std::chrono::milliseconds interval) {
  std::lock_guard lock(mutex_);
  intervalMs_ = interval.count() > 0 ? interval.count() : 0;
}

bool LogThrottle::pass(std::string_view key, long* count) { return passAt(key, steadyMs(), count); }

bool LogThrottle::passAt(std::string_view key, int64_t nowMs, long* count) {
  std::lock_guard lock(mutex_);
  if (key == kOverflowKey && overflowSeen_) return passSeen(overflow_, nowMs, count);
  const std::string k(key);
  if (Seen* s = seen_.find(k)) {
    if (!passSeen(*s, nowMs, count)) return false;
    seen_.touch(k);  // entries stay in the order of their last entry
    return true;
  }
  // The oldest key past its interval has nothing left to say but its held-back count, which goes.
  if (seen_.full() && nowMs - seen_.oldest().second.lastMs >= intervalMs_) seen_.popOldest();
  if (seen_.full()) {
    if (!overflowSeen_) {
      overflowSeen_ = true;
      overflow_ = Seen{nowMs, 0};
      if (count) *count = 1;
      return true;
    }
    return passSeen(overflow_, nowMs, count);
  }
  seen_.obtain(k) = Seen{nowMs, 0};
  if (count) *count = 1;
  return true;
}

bool LogThrottle::passSeen(Seen& s, int64_t nowMs, long* count) {
  if (nowMs - s.lastMs < intervalMs_) {
    ++s.heldBack;
    return false;
  }
  if (count) *count = s.heldBack + 1;
  s.lastMs = nowMs;
  s.heldBack = 0;
  return true;
}

}  // namespace toolbelt
