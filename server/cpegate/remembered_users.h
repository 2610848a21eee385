#pragma once
// The CPE authentication users as a read found them a moment ago (their passwords as stored), the one
// memory of them: within a moment of a read a CPE without credentials is challenged (or, with none, not
// asked) without a read of its own, and the gate checks a Digest answer against them: a pass there is
// decided again against fresh rows by the Inform's own read, and a refusal is read again before it
// stands. At worst a CPE meets a challenge just after the last user went, and proves its pair for
// nothing.
#include <algorithm>
#include <mutex>
#include <vector>

#include "server/cpegate/ports.h"

class RememberedUsers {
 public:
  static constexpr long long kForMs = 1000;

  // The users read less than kForMs before nowMs, into `users`; false when there are none that recent.
  bool recent(std::vector<TCPEAuthParam>& users, long long nowMs) const {
    std::lock_guard lock(mutex_);
    if (readMs_ == 0 || nowMs - readMs_ >= kForMs) return false;
    users = users_;
    return true;
  }
  // The users of a read less than `withinMs` before nowMs (none since failed), into `users`.
  bool known(std::vector<TCPEAuthParam>& users, long long nowMs, long long withinMs) const {
    std::lock_guard lock(mutex_);
    if (readMs_ == 0 || nowMs - readMs_ >= withinMs || failedMs_ > readMs_) return false;
    users = users_;
    return true;
  }
  // Whether users existed at a read less than `withinMs` before nowMs; false too when none was that recent.
  bool existLately(long long nowMs, long long withinMs = kForMs) const {
    std::lock_guard lock(mutex_);
    return readMs_ != 0 && nowMs - readMs_ < withinMs && !users_.empty();
  }
  // Whether a read less than kForMs before nowMs found none.
  bool noneLately(long long nowMs) const {
    std::lock_guard lock(mutex_);
    return readMs_ != 0 && nowMs - readMs_ < kForMs && users_.empty();
  }
  void remember(const std::vector<TCPEAuthParam>& users, long long nowMs) {
    std::lock_guard lock(mutex_);
    if (nowMs < readMs_) return;
    users_ = users;
    readMs_ = nowMs;
  }
  // A read failed (the database away): until one succeeds, every CPE without a session is asked to
  // come back later, alike.
  void failed(long long nowMs) {
    std::lock_guard lock(mutex_);
    failedMs_ = std::max(failedMs_, nowMs);
  }
  bool away() const {
    std::lock_guard lock(mutex_);
    return failedMs_ > readMs_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<TCPEAuthParam> users_;
  long long readMs_ = 0;
  long long failedMs_ = 0;
};
