#include "platform/toolbelt/logthrottle.h"

namespace toolbelt {

LogThrottle::LogThrottle(std::chrono::milliseconds interval, size_t maxKeys)
    : intervalMs_(interval.count() > 0 ? interval.count() : 0), maxKeys_(maxKeys > 0 ? maxKeys : 1) {}

void LogThrottle::setInterval(std::chrono::milliseconds interval) {
  std::lock_guard lock(mutex_);
  intervalMs_ = interval.count() > 0 ? interval.count() : 0;
}

bool LogThrottle::pass(std::string_view key, long* count) {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  return passAt(key, std::chrono::duration_cast<std::chrono::milliseconds>(now).count(), count);
}

bool LogThrottle::passAt(std::string_view key, int64_t nowMs, long* count) {
  std::lock_guard lock(mutex_);
  auto it = seen_.find(std::string(key));
  if (it == seen_.end()) {
    if (seen_.size() >= maxKeys_) {
      // Keys past their interval have nothing left to say but their held-back count, which goes.
      for (auto e = seen_.begin(); e != seen_.end();)
        e = nowMs - e->second.lastMs >= intervalMs_ ? seen_.erase(e) : std::next(e);
    }
    const std::string own = seen_.size() < maxKeys_ ? std::string(key) : std::string(kOverflowKey);
    it = seen_.find(own);
    if (it == seen_.end()) {
      seen_.emplace(own, Seen{nowMs, 0});
      if (count) *count = 1;
      return true;
    }
  }
  Seen& s = it->second;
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
