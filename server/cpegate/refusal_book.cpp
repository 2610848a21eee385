#include "server/cpegate/refusal_book.h"

#include <algorithm>
#include <chrono>

#include "platform/toolbelt/accessaddress.h"

namespace cpegate {

namespace {

std::string pairKey(const std::string& a, const std::string& b) { return a + '\n' + b; }

// A hold that doubles with each step from `first`, to `most`.
int64_t doubled(int64_t first, int steps, int64_t most) {
  int64_t hold = first;
  for (int i = 0; i < steps && hold < most; ++i) hold *= 2;
  return std::min(hold, most);
}

}  // namespace

RefusalBook::RefusalBook(const RefusalPolicy& policy)
    : policy_(policy),
      addresses_(policy.addresses),
      blocks_(policy.blocks),
      failing_(policy.failingKeys),
      remembered_(policy.provedAddresses),
      keys_(policy.keys),
      unanswered_(policy.unanswered),
      provedLately_(policy.unanswered) {}

bool RefusalBook::rememberedLocked(const std::string& address, const std::string& deviceKey, int64_t nowMs) {
  if (deviceKey.empty()) return false;
  std::unique_ptr<Proofs>* proofs = remembered_.find(address);
  if (!proofs) return false;
  const int64_t* at = (*proofs)->find(deviceKey);
  if (!at) return false;
  if (nowMs - *at < policy_.provedPairMs) return true;
  (*proofs)->erase(deviceKey);
  --rememberedCount_;
  return false;
}

// The budget of an address or block, begun afresh once its day passed without a hold left.
RefusalBook::Budget& RefusalBook::budgetOf(toolbelt::BoundedMap<std::string, Budget>& table, const std::string& id,
                                           int64_t nowMs) {
  bool fresh = false;
  Budget& b = table.obtain(id, &fresh);
  if (!fresh) table.touch(id);
  if (!fresh && b.heldUntilMs <= nowMs && b.dayFailures > 0 && nowMs - b.dayMs >= policy_.dayMs) b = Budget{0, 0, 0, 0, 0, 0, b.inFlight};
  if (b.heldUntilMs != 0 && b.heldUntilMs <= nowMs) b.heldUntilMs = 0;
  if (b.spent > 0 && b.heldUntilMs == 0 && nowMs - b.windowMs >= policy_.addressWindowMs) b.spent = 0;
  return b;
}

void RefusalBook::fail(Budget& b, int64_t nowMs, bool spends, int limit, int perDay) {
  if (b.dayFailures == 0) b.dayMs = nowMs;
  ++b.dayFailures;
  if (spends) {
    if (b.spent == 0) b.windowMs = nowMs;
    if (++b.spent >= limit) {
      b.heldUntilMs = std::max(b.heldUntilMs, nowMs + doubled(policy_.addressHoldMs, b.strikes, policy_.holdMostMs));
      ++b.strikes;
      b.spent = 0;
    }
  }
  if (b.dayFailures >= perDay) b.heldUntilMs = std::max(b.heldUntilMs, b.dayMs + policy_.dayMs);
}

CheckTurn RefusalBook::mayCheck(const std::string& peer, const std::string& deviceKey, int64_t nowMs, int64_t waitMs) {
  const std::string address = toolbelt::countedAddress(peer);
  const std::string block = toolbelt::countedBlock(peer);
  const std::string pair = pairKey(address, deviceKey);
  std::unique_lock lock(mutex_);
  CheckTurn turn;
  turn.remembered = rememberedLocked(address, deviceKey, nowMs);
  auto withheld = [&](int64_t untilMs) {
    turn.check = false;
    turn.retryAfterMs = untilMs - nowMs;
    return turn;
  };
  // Waits for checks in flight to settle; false when they did not within the wait.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs < 0 ? policy_.settleWaitMs : waitMs);
  auto settle = [&](auto&& busy) {
    while (busy())
      if (settled_.wait_until(lock, deadline) == std::cv_status::timeout && busy()) return false;
    return true;
  };
  if (!deviceKey.empty()) {
    Failing* f = failing_.find(pair);
    if (f && f->inFlight == 0 && f->heldUntilMs <= nowMs && nowMs - f->lastMs >= policy_.dayMs) {
      failing_.erase(pair);
      f = nullptr;
    }
    if (f && f->heldUntilMs > nowMs) return withheld(f->heldUntilMs);
  }
  if (turn.remembered) {
    // One check at a time for a remembered key: its failures hold it before the next is checked.
    bool fresh = false;
    failing_.obtain(pair, &fresh);
    auto busy = [&] {
      Failing* f = failing_.find(pair);
      return f && f->inFlight > 0 && !(f->heldUntilMs > nowMs);
    };
    if (!settle(busy)) return withheld(nowMs + policy_.busyRetryMs);
    Failing& f = failing_.obtain(pair);
    if (f.heldUntilMs > nowMs) return withheld(f.heldUntilMs);
    ++f.inFlight;
    turn.inFlight = true;
    return turn;
  }
  Budget* a = &budgetOf(addresses_, address, nowMs);
  Budget* b = block.empty() ? nullptr : &budgetOf(blocks_, block, nowMs);
  auto heldUntil = [&] {
    int64_t until = a->heldUntilMs > nowMs ? a->heldUntilMs : 0;
    if (b && b->heldUntilMs > nowMs) until = std::max(until, b->heldUntilMs);
    return until;
  };
  // The last places of a budget are not given to a check while others may still fill them.
  auto busy = [&] {
    a = addresses_.find(address);
    b = block.empty() ? nullptr : blocks_.find(block);
    if (!a) a = &budgetOf(addresses_, address, nowMs);
    if (!block.empty() && !b) b = &budgetOf(blocks_, block, nowMs);
    if (heldUntil() > 0) return false;
    auto full = [](const Budget& e, int limit, int perDay) {
      return e.spent + e.inFlight >= limit || e.dayFailures + e.inFlight >= perDay;
    };
    return full(*a, policy_.addressFailures, policy_.addressFailuresPerDay) ||
           (b && full(*b, policy_.blockFailures, policy_.blockFailuresPerDay));
  };
  if (!settle(busy)) return withheld(nowMs + policy_.busyRetryMs);
  if (const int64_t until = heldUntil()) return withheld(until);
  ++a->inFlight;
  if (b) ++b->inFlight;
  turn.inFlight = true;
  return turn;
}

bool RefusalBook::checked(const CheckTurn& turn, const std::string& peer, const std::string& user, bool userExists,
                          const std::string& deviceKey, bool provedPair, int64_t nowMs, int64_t* retryAfterMs) {
  if (!turn.check) return false;
  const std::string address = toolbelt::countedAddress(peer);
  const std::string block = toolbelt::countedBlock(peer);
  const std::string pair = pairKey(address, deviceKey);
  std::lock_guard lock(mutex_);
  settled_.notify_all();
  Budget* a = turn.remembered ? nullptr : &budgetOf(addresses_, address, nowMs);
  Budget* b = turn.remembered || block.empty() ? nullptr : &budgetOf(blocks_, block, nowMs);
  Failing* f = deviceKey.empty() ? nullptr : failing_.find(pair);
  if (turn.inFlight) {
    if (a && a->inFlight > 0) --a->inFlight;
    if (b && b->inFlight > 0) --b->inFlight;
    if (turn.remembered && f && f->inFlight > 0) --f->inFlight;
  }
  if (provedPair) {
    // A proof ends the key's holds there; an address without failures keeps no entry.
    if (f && f->inFlight == 0) failing_.erase(pair);
    auto drop = [](toolbelt::BoundedMap<std::string, Budget>& table, const std::string& id, const Budget* e) {
      if (e && e->inFlight == 0 && e->spent == 0 && e->dayFailures == 0 && e->heldUntilMs == 0) table.erase(id);
    };
    drop(addresses_, address, a);
    if (!block.empty()) drop(blocks_, block, b);
    return false;
  }
  if (userExists && (names_.size() < policy_.names || names_.count(user))) {
    NameTally& n = names_[user];
    if (n.failures == 0) n.sinceMs = nowMs;
    ++n.failures;
    if (n.addresses.size() < policy_.countedAddresses) n.addresses.insert(address);
  }
  // Under the address's (or block's) hold a failure is answered as the withheld are; the failure that
  // starts the hold is answered as a failure.
  int64_t heldUntil = 0;
  if (const Budget* e = addresses_.find(address)) heldUntil = e->heldUntilMs;
  if (const Budget* e = block.empty() ? nullptr : blocks_.find(block)) heldUntil = std::max(heldUntil, e->heldUntilMs);
  // A key failing again and again holds itself there, a little longer each time; a remembered key's
  // memory stays, and its hold stays brief (a stranger behind the same address may be the one failing
  // under it).
  bool again = false;
  if (!deviceKey.empty()) {
    Failing& k = failing_.obtain(pair);
    failing_.touch(pair);
    again = k.failures > 0;
    ++k.failures;
    k.lastMs = nowMs;
    const int beyond = k.failures - policy_.keyFailuresFree - 1;
    if (beyond >= 0)
      k.heldUntilMs = nowMs + (turn.remembered ? doubled(policy_.provedHoldMs, beyond, policy_.provedHoldMostMs)
                                               : doubled(policy_.keyHoldMs, beyond, policy_.keyHoldMostMs));
  }
  // Only a first failure of a key from the address (or one naming none) spends its budgets; every
  // failure but a remembered key's counts to its day.
  if (!turn.remembered) {
    fail(*a, nowMs, !again, policy_.addressFailures, policy_.addressFailuresPerDay);
    if (b) fail(*b, nowMs, !again, policy_.blockFailures, policy_.blockFailuresPerDay);
  }
  if (heldUntil <= nowMs) return false;
  if (retryAfterMs) *retryAfterMs = heldUntil - nowMs;
  return true;
}

bool RefusalBook::proved(const std::string& peer, const std::string& deviceKey, int64_t nowMs, int64_t renewMs) {
  if (deviceKey.empty()) return false;
  const std::string address = toolbelt::countedAddress(peer);
  std::lock_guard lock(mutex_);
  bool renewed = false;
  if (!peer.empty()) {
    // An address new to a full table takes the place of the one proved from longest ago.
    if (remembered_.full() && !remembered_.contains(address)) {
      rememberedCount_ -= remembered_.oldest().second->size();
      remembered_.popOldest();
    }
    bool fresh = false;
    std::unique_ptr<Proofs>& proofs = remembered_.obtain(address, &fresh);
    if (fresh) proofs = std::make_unique<Proofs>(policy_.provedPerAddress);
    remembered_.touch(address);
    const size_t had = proofs->size();
    bool first = false;
    int64_t& at = proofs->obtain(deviceKey, &first);
    renewed = first || nowMs - at >= renewMs;
    at = first ? nowMs : std::max(at, nowMs);
    proofs->touch(deviceKey);
    rememberedCount_ += proofs->size() - had;  // an address's own oldest gives way within its share
    // Beyond the bound in all, the proofs of the addresses proved from longest ago give way first.
    while (rememberedCount_ > policy_.provedTotal && !remembered_.empty()) {
      Proofs& oldest = *remembered_.oldest().second;
      if (!oldest.empty()) {
        oldest.popOldest();
        --rememberedCount_;
      }
      if (oldest.empty()) remembered_.popOldest();
    }
  }
  unanswered_.erase(deviceKey);
  provedLately_.obtain(deviceKey) = nowMs;
  provedLately_.touch(deviceKey);
  return renewed;
}

std::vector<NameAlarm> RefusalBook::alarms(int64_t nowMs) {
  std::lock_guard lock(mutex_);
  std::vector<NameAlarm> out;
  for (auto it = names_.begin(); it != names_.end();) {
    if (nowMs - it->second.sinceMs < policy_.nameMinuteMs) {
      ++it;
      continue;
    }
    out.push_back({it->first, it->second.failures, static_cast<long>(it->second.addresses.size())});
    it = names_.erase(it);
  }
  return out;
}

void RefusalBook::forgetProofsBefore(int64_t nowMs) {
  while (!provedLately_.empty() && nowMs - provedLately_.oldest().second >= policy_.answerGraceMs)
    provedLately_.popOldest();
}

RefusalVerdict RefusalBook::refused(const std::string& peer, const std::string& deviceKey, RefusalReason reason,
                                    int64_t nowMs) {
  std::lock_guard lock(mutex_);
  return refusedLocked(peer, deviceKey, reason, nowMs);
}

RefusalVerdict RefusalBook::refusedLocked(const std::string& peer, const std::string& deviceKey,
                                          RefusalReason reason, int64_t nowMs, long more) {
  RefusalVerdict v;
  if (ownRow(deviceKey, nowMs)) {
    v.record = v.own = true;
    v.count = 1 + more;
    return v;
  }
  Counted& c = counted_[static_cast<size_t>(reason)];
  const std::string address = toolbelt::countedAddress(peer);
  if (c.addresses.size() < policy_.countedAddresses)
    c.addresses.insert(address);
  else if (!c.addresses.count(address))
    ++c.addressesBeyond;
  c.heldBack += 1 + more;
  if (c.seen && nowMs - c.lastMs < policy_.countedRowMs) return v;
  v.record = true;
  v.count = c.heldBack;
  v.addresses = static_cast<long>(c.addresses.size()) + c.addressesBeyond;
  c.seen = true;
  c.lastMs = nowMs;
  c.heldBack = 0;
  c.addressesBeyond = 0;
  c.addresses.clear();
  return v;
}

bool RefusalBook::ownRow(const std::string& deviceKey, int64_t nowMs) {
  if (deviceKey.empty()) return false;
  if (!rowMinuteBegun_ || nowMs - rowMinuteMs_ >= policy_.rowMinuteMs) {
    rowMinuteBegun_ = true;
    rowMinuteMs_ = nowMs;
    rowsThisMinute_ = 0;
  }
  if (rowsThisMinute_ >= policy_.rowsPerMinute) return false;
  while (!keys_.empty() && nowMs - keys_.oldest().second.sinceMs >= policy_.keyWindowMs) keys_.popOldest();
  bool fresh = false;
  Key& k = keys_.obtain(deviceKey, &fresh);
  if (fresh) k = Key{0, nowMs};
  if (k.rows >= policy_.rowsPerKey) return false;
  ++k.rows;
  ++rowsThisMinute_;
  return true;
}

void RefusalBook::unanswered(const std::string& peer, const std::string& deviceKey, int64_t nowMs) {
  std::lock_guard lock(mutex_);
  forgetProofsBefore(nowMs);
  if (provedLately_.contains(deviceKey)) return;
  Unanswered* u = unanswered_.find(deviceKey);
  if (!u) {
    // No room to wait for a proof: the oldest is counted now, as one that did not come.
    if (unanswered_.full()) {
      auto& [key, old] = unanswered_.oldest();
      RefusalVerdict v = refusedLocked(old.peer, key, RefusalReason::NoCredentials, nowMs, old.count - 1);
      if (v.record) ready_.push_back(Due{old.peer, key, v});
      unanswered_.popOldest();
    }
    u = &unanswered_.obtain(deviceKey);
    u->firstMs = nowMs;
  }
  u->peer = peer;
  ++u->count;
}

std::vector<RefusalBook::Due> RefusalBook::due(int64_t nowMs) {
  std::lock_guard lock(mutex_);
  std::vector<Due> out;
  out.swap(ready_);
  forgetProofsBefore(nowMs);
  while (!unanswered_.empty() && nowMs - unanswered_.oldest().second.firstMs >= policy_.answerGraceMs) {
    auto& [key, u] = unanswered_.oldest();
    // One row at most for the key's closed challenges, with their count; held back, they all count
    // towards the reason's next row.
    RefusalVerdict v = refusedLocked(u.peer, key, RefusalReason::NoCredentials, nowMs);
    if (v.record) {
      if (v.own) v.count = u.count;
      else v.count += u.count - 1;
      out.push_back(Due{u.peer, key, v});
    } else {
      counted_[static_cast<size_t>(RefusalReason::NoCredentials)].heldBack += u.count - 1;
    }
    unanswered_.popOldest();
  }
  return out;
}

size_t RefusalBook::addresses() {
  std::lock_guard lock(mutex_);
  return addresses_.size() + blocks_.size() + failing_.size();
}
size_t RefusalBook::names() {
  std::lock_guard lock(mutex_);
  return names_.size();
}
size_t RefusalBook::keys() {
  std::lock_guard lock(mutex_);
  return keys_.size();
}
size_t RefusalBook::unansweredHeld() {
  std::lock_guard lock(mutex_);
  return unanswered_.size();
}
size_t RefusalBook::rememberedHeld() {
  std::lock_guard lock(mutex_);
  return rememberedCount_;
}
size_t RefusalBook::rememberedAt(const std::string& peer) {
  std::lock_guard lock(mutex_);
  std::unique_ptr<Proofs>* proofs = remembered_.find(toolbelt::countedAddress(peer));
  return proofs ? (*proofs)->size() : 0;
}
size_t RefusalBook::provedHeld() {
  std::lock_guard lock(mutex_);
  return provedLately_.size();
}

}  // namespace cpegate
