#include "server/cpegate/refusal_book.h"

#include <algorithm>

#include "platform/toolbelt/accessaddress.h"

namespace cpegate {

namespace {

// A budget whose hold is over, or whose window passed without filling it, starts again.
void expire(auto& b, int64_t nowMs, int64_t windowMs) {
  const bool held = b.heldUntilMs > nowMs;
  if (!held && (b.heldUntilMs != 0 || (b.failures > 0 && nowMs - b.firstMs >= windowMs))) b = {};
}

// A check counted in advance: the one that fills the budget starts the hold.
void count(auto& b, int64_t nowMs, int limit, int64_t holdMs) {
  if (b.failures == 0) b.firstMs = nowMs;
  if (++b.failures >= limit) b.heldUntilMs = nowMs + holdMs;
}

// A check that proved a pair gives its place back.
void giveBack(auto& b, int limit) {
  if (b.failures > 0) --b.failures;
  if (b.failures < limit) b.heldUntilMs = 0;
}

std::string pairKey(const std::string& a, const std::string& b) { return a + '\n' + b; }

}  // namespace

RefusalBook::RefusalBook(const RefusalPolicy& policy)
    : policy_(policy),
      addresses_(policy.addresses),
      names_(policy.names),
      knownThere_(policy.provedPairs),
      knownAs_(policy.provedPairs),
      keys_(policy.keys),
      unanswered_(policy.unanswered),
      provedLately_(policy.unanswered) {}

bool RefusalBook::remembered(toolbelt::BoundedMap<std::string, int64_t>& pairs, const std::string& key,
                             int64_t nowMs) {
  const int64_t* at = pairs.find(key);
  if (!at) return false;
  if (nowMs - *at < policy_.provedPairMs) return true;
  pairs.erase(key);
  return false;
}

CheckTurn RefusalBook::mayCheck(const std::string& peer, const std::string& user, bool userExists,
                                const std::string& deviceKey, int64_t nowMs) {
  const std::string address = toolbelt::countedAddress(peer);
  std::lock_guard lock(mutex_);
  CheckTurn turn;
  turn.knownThere = !deviceKey.empty() && remembered(knownThere_, pairKey(address, deviceKey), nowMs);
  turn.knownAs = userExists && !deviceKey.empty() && remembered(knownAs_, pairKey(user, deviceKey), nowMs);
  Budget* a = addresses_.find(address);
  if (a) expire(*a, nowMs, policy_.addressWindowMs);
  Budget* n = userExists ? names_.find(user) : nullptr;
  if (n) expire(*n, nowMs, policy_.nameWindowMs);
  int64_t heldUntil = 0;
  if (a && a->heldUntilMs > nowMs && !turn.knownThere) heldUntil = a->heldUntilMs;
  if (n && n->heldUntilMs > nowMs && !turn.knownAs) heldUntil = std::max(heldUntil, n->heldUntilMs);
  if (heldUntil > 0) {
    turn.check = false;
    turn.retryAfterMs = heldUntil - nowMs;
    return turn;
  }
  // The places this check takes; an entry is made only for a check that may fail.
  if (!turn.knownThere) {
    bool fresh = false;
    Budget& b = addresses_.obtain(address, &fresh);
    if (!fresh) addresses_.touch(address);
    count(b, nowMs, policy_.addressFailures, policy_.addressHoldMs);
    turn.addressCounted = true;
  }
  if (userExists && !turn.knownAs) {
    bool fresh = false;
    Budget& b = names_.obtain(user, &fresh);
    if (!fresh) names_.touch(user);
    count(b, nowMs, policy_.nameFailures, policy_.nameHoldMs);
    turn.nameCounted = true;
  }
  return turn;
}

void RefusalBook::checked(const CheckTurn& turn, const std::string& peer, const std::string& user,
                          const std::string& deviceKey, bool provedPair, int64_t nowMs) {
  if (!turn.check) return;
  const std::string address = toolbelt::countedAddress(peer);
  std::lock_guard lock(mutex_);
  if (provedPair) {
    if (Budget* a = turn.addressCounted ? addresses_.find(address) : nullptr) giveBack(*a, policy_.addressFailures);
    if (Budget* n = turn.nameCounted ? names_.find(user) : nullptr) giveBack(*n, policy_.nameFailures);
    return;
  }
  // A key that was let through on its past proof and now fails is trusted no more: once a key, not a
  // way around the budgets.
  if (turn.knownThere) knownThere_.erase(pairKey(address, deviceKey));
  if (turn.knownAs) knownAs_.erase(pairKey(user, deviceKey));
  (void)nowMs;
}

void RefusalBook::proved(const std::string& peer, const std::string& user, const std::string& deviceKey,
                         int64_t nowMs) {
  if (deviceKey.empty()) return;
  const std::string address = toolbelt::countedAddress(peer);
  std::lock_guard lock(mutex_);
  auto remember = [nowMs](toolbelt::BoundedMap<std::string, int64_t>& pairs, const std::string& key) {
    pairs.obtain(key) = nowMs;
    pairs.touch(key);
  };
  if (!peer.empty()) remember(knownThere_, pairKey(address, deviceKey));
  if (!user.empty()) remember(knownAs_, pairKey(user, deviceKey));
  unanswered_.erase(deviceKey);
  remember(provedLately_, deviceKey);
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
  return addresses_.size();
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
size_t RefusalBook::provedHeld() {
  std::lock_guard lock(mutex_);
  return provedLately_.size();
}

}  // namespace cpegate
