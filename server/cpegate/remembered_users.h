#pragma once
// The CPE authentication users as a read found them a moment ago (their passwords as stored), the one
// memory of them: within a moment of a read a CPE without credentials is challenged (or, with none, not
// asked) without a read of its own, and the gate checks a Digest answer against them: a pass there is
// decided again against fresh rows by the Inform's own read, and a refusal is read again before it
// stands. At worst a CPE meets a challenge just after the last user went, and proves its pair for
// nothing. A read is one shared snapshot that no one changes: requests take it, never a copy, and its
// passwords (legacy rows hold them in the clear) are wiped when its last holder lets it go.
#include <algorithm>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/toolbelt/secrets.h"
#include "server/cpegate/ports.h"

using CpeUsers = std::shared_ptr<const std::vector<TCPEAuthParam>>;

// The users of a read as a snapshot of their own.
inline CpeUsers shareCpeUsers(std::vector<TCPEAuthParam> users) {
  return CpeUsers(new std::vector<TCPEAuthParam>(std::move(users)), [](const std::vector<TCPEAuthParam>* read) {
    auto* rows = const_cast<std::vector<TCPEAuthParam>*>(read);
    for (TCPEAuthParam& u : *rows) toolbelt::wipeSecret(u.PASSWORD);
    delete rows;
  });
}

class RememberedUsers {
 public:
  static constexpr long long kForMs = 1000;

  // The users read less than kForMs before nowMs; null when there are none that recent.
  CpeUsers recent(long long nowMs) const {
    std::lock_guard lock(mutex_);
    if (readMs_ == 0 || nowMs - readMs_ >= kForMs) return nullptr;
    return users_;
  }
  // The users of a read less than `withinMs` before nowMs (none since failed); null otherwise.
  CpeUsers known(long long nowMs, long long withinMs) const {
    std::lock_guard lock(mutex_);
    if (readMs_ == 0 || nowMs - readMs_ >= withinMs || failedMs_ > readMs_) return nullptr;
    return users_;
  }
  // Whether users existed at a read less than `withinMs` before nowMs; false too when none was that recent.
  bool existLately(long long nowMs, long long withinMs = kForMs) const {
    std::lock_guard lock(mutex_);
    return readMs_ != 0 && nowMs - readMs_ < withinMs && users_ && !users_->empty();
  }
  // Whether a read less than kForMs before nowMs found none.
  bool noneLately(long long nowMs) const {
    std::lock_guard lock(mutex_);
    return readMs_ != 0 && nowMs - readMs_ < kForMs && (!users_ || users_->empty());
  }
  void remember(CpeUsers users, long long nowMs) {
    CpeUsers before;  // let go (and wiped, when the last) outside the lock
    std::lock_guard lock(mutex_);
    if (nowMs < readMs_) return;
    before.swap(users_);
    users_ = std::move(users);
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
  CpeUsers users_;
  long long readMs_ = 0;
  long long failedMs_ = 0;
};
