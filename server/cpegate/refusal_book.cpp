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

// The block of a counted address (an IPv6 /64 as countedAddress writes it: its first three groups);
// empty for an IPv4 address.
std::string blockOfCounted(const std::string& address) {
  if (address.size() < 4 || address.compare(address.size() - 4, 4, "/64") != 0) return std::string();
  size_t at = 0;
  for (int groups = 0; groups < 3; ++groups) {
    at = address.find(':', at);
    if (at == std::string::npos) return std::string();
    ++at;
  }
  return address.substr(0, at) + ":/48";
}

// The count of an address's (block's) proofs of one user.
std::string ofUser(const std::string& id, int userId) {
  return id.empty() ? std::string() : id + '\t' + std::to_string(userId);
}

}  // namespace

RefusalBook::RefusalBook(const RefusalPolicy& policy)
    : policy_(policy),
      addresses_(policy.addresses),
      blocks_(policy.blocks),
      failing_(policy.failingKeys),
      proofs_(policy.provedTotal),
      keys_(policy.keys),
      unanswered_(policy.unanswered),
      provedLately_(policy.unanswered) {}

bool RefusalBook::rememberedLocked(const std::string& pair, int userId, int64_t nowMs) {
  const Proof* p = proofs_.find(pair);
  return p && userId != kNoUser && p->userId == userId && nowMs - p->atMs < policy_.provedPairMs;
}

// The key's entry at the address, begun afresh once its day passed without a hold left.
RefusalBook::Failing* RefusalBook::failingOf(const std::string& pair, int64_t nowMs) {
  Failing* f = failing_.find(pair);
  if (f && f->inFlight == 0 && f->heldUntilMs <= nowMs && nowMs - f->dayMs >= policy_.dayMs) {
    failing_.erase(pair);
    return nullptr;
  }
  return f;
}

// The budget of an address or block, begun afresh once its day passed.
RefusalBook::Budget& RefusalBook::budgetOf(Budgets& table, const std::string& id, int64_t nowMs) {
  bool fresh = false;
  Budget& b = table.obtain(id, &fresh);
  if (!fresh) table.touch(id);
  if (b.keys > 0 && nowMs - b.dayMs >= policy_.dayMs) {
    b.keys = 0;
    b.dayMs = 0;
  }
  if (b.remembered > 0 && nowMs - b.rememberedDayMs >= policy_.dayMs) {
    b.remembered = 0;
    b.rememberedDayMs = 0;
  }
  return b;
}

// Until when the address (or its block) is held for strangers' keys naming `userId`: its day's places
// for that user all spent; 0 when it is not.
int64_t RefusalBook::heldUntilLocked(const std::string& address, const std::string& block, int userId,
                                     int64_t nowMs) {
  int64_t until = 0;
  auto holdOf = [&](Budgets& table, const std::string& id, int base) {
    const Budget* e = table.find(id);
    if (e && e->keys >= keysPerDay(id, userId, base) && e->dayMs + policy_.dayMs > nowMs)
      until = std::max(until, e->dayMs + policy_.dayMs);
  };
  holdOf(addresses_, address, policy_.addressKeysPerDay);
  if (!block.empty()) holdOf(blocks_, block, policy_.blockKeysPerDay);
  return until;
}

// The places of a day an address (block) has for a request naming `userId`: its share, and more for the
// proofs of that very user remembered there (a proof of one's own user makes no room for guessing another's).
int RefusalBook::keysPerDay(const std::string& id, int userId, int base) {
  auto it = provedAt_.find(ofUser(id, userId));
  const size_t proofs = it == provedAt_.end() ? 0 : it->second;
  return base + static_cast<int>(proofs / static_cast<size_t>(std::max(1, policy_.provedPerExtraKey)));
}

// No proof is remembered at the address for the user: every failure of a stranger's key there spends a
// place, not only its first of the day (a misconfigured CPE alone at its address holds only itself).
bool RefusalBook::quietFor(const std::string& address, int userId) { return !provedAt_.count(ofUser(address, userId)); }

CheckTurn RefusalBook::mayCheck(const std::string& peer, const std::string& deviceKey, int userId, int64_t nowMs,
                                int64_t waitMs) {
  const std::string address = toolbelt::countedAddress(peer);
  const std::string block = toolbelt::countedBlock(peer);
  const std::string pair = pairKey(address, deviceKey);
  std::unique_lock lock(mutex_);
  CheckTurn turn;
  turn.userId = userId;
  auto withheld = [&](int64_t untilMs) {
    turn.check = false;
    turn.retryAfterMs = untilMs - nowMs;
    return turn;
  };
  // Waits for checks in flight to settle; false when they did not within the wait. What is decided
  // after a wait is decided at the time it ended.
  const auto began = std::chrono::steady_clock::now();
  const int64_t givenMs = nowMs;
  const auto deadline = began + std::chrono::milliseconds(waitMs < 0 ? policy_.settleWaitMs : waitMs);
  auto settle = [&](auto&& busy) {
    bool settled = true;
    while (busy()) {
      const bool late = settled_.wait_until(lock, deadline) == std::cv_status::timeout;
      nowMs = givenMs + std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began).count();
      if (late && busy()) {
        settled = false;
        break;
      }
    }
    return settled;
  };
  if (!deviceKey.empty()) {
    // One check at a time of a key at an address: its failures hold it before the next is checked.
    auto busy = [&] {
      const Failing* f = failingOf(pair, nowMs);
      return f && f->inFlight > 0 && f->heldUntilMs <= nowMs;
    };
    if (!settle(busy)) return withheld(nowMs + policy_.busyRetryMs);
    const Failing* f = failingOf(pair, nowMs);
    if (f && f->heldUntilMs > nowMs) return withheld(f->heldUntilMs);
    turn.remembered = rememberedLocked(pair, userId, nowMs);
    turn.charges = !turn.remembered && (!(f && f->charged) || quietFor(address, userId));
  } else {
    turn.charges = true;
  }
  if (!turn.remembered) {
    Budget* a = &budgetOf(addresses_, address, nowMs);
    Budget* b = block.empty() ? nullptr : &budgetOf(blocks_, block, nowMs);
    auto heldUntil = [&] { return heldUntilLocked(address, block, userId, nowMs); };
    // The last places of a budget are not given to a check while others may still fill them.
    const int limitA = keysPerDay(address, userId, policy_.addressKeysPerDay);
    const int limitB = block.empty() ? 0 : keysPerDay(block, userId, policy_.blockKeysPerDay);
    auto busy = [&] {
      a = &budgetOf(addresses_, address, nowMs);
      b = block.empty() ? nullptr : &budgetOf(blocks_, block, nowMs);
      if (heldUntil() > 0 || !turn.charges) return false;
      return (a->inFlight > 0 && a->keys + a->inFlight >= limitA) ||
             (b && b->inFlight > 0 && b->keys + b->inFlight >= limitB);
    };
    if (!settle(busy)) return withheld(nowMs + policy_.busyRetryMs);
    if (const int64_t until = heldUntil()) return withheld(until);
    if (turn.charges) {
      ++a->inFlight;
      if (b) ++b->inFlight;
    }
  }
  if (!deviceKey.empty()) {
    bool fresh = false;
    Failing& f = failing_.obtain(pair, &fresh);
    if (fresh) f.dayMs = nowMs;
    ++f.inFlight;
  }
  turn.inFlight = true;
  return turn;
}

void RefusalBook::release(const CheckTurn& turn, const std::string& address, const std::string& block,
                          const std::string& pair) {
  if (!turn.inFlight) return;
  settled_.notify_all();
  if (turn.charges) {
    // An address without failures keeps no entry.
    auto settle = [](Budgets& table, const std::string& id) {
      Budget* e = id.empty() ? nullptr : table.find(id);
      if (e && e->inFlight > 0) --e->inFlight;
      if (e && e->unused()) table.erase(id);
    };
    settle(addresses_, address);
    settle(blocks_, block);
  }
  if (Failing* f = failing_.find(pair); f && f->inFlight > 0) {
    --f->inFlight;
    // A key that never failed there keeps no entry.
    if (f->inFlight == 0 && f->failures == 0) failing_.erase(pair);
  }
}

// A failure of the key at the address (the check's places already released): its day's count, its
// hold, and for a stranger's key its first of the day a place of the address's (block's) day.
bool RefusalBook::failLocked(const CheckTurn& turn, const std::string& address, const std::string& block,
                             const std::string& deviceKey, int64_t nowMs, int64_t* retryAfterMs) {
  // Remembered keys failing there beyond the address's places: whoever names them is no CPE of theirs
  // (or their password went stale), and each failing one is held for its day at once.
  bool holdForTheDay = false;
  if (turn.remembered) {
    Budget& e = budgetOf(addresses_, address, nowMs);
    if (e.remembered++ == 0) e.rememberedDayMs = nowMs;
    holdForTheDay = e.remembered > keysPerDay(address, turn.userId, policy_.addressKeysPerDay);
  }
  if (!deviceKey.empty()) {
    const std::string pair = pairKey(address, deviceKey);
    bool fresh = false;
    Failing& k = failing_.obtain(pair, &fresh);
    failing_.touch(pair);
    if (fresh || (nowMs - k.dayMs >= policy_.dayMs && k.heldUntilMs <= nowMs)) {
      const int inFlight = fresh ? 0 : k.inFlight;
      k = Failing{};
      k.dayMs = nowMs;
      k.inFlight = inFlight;
    }
    ++k.failures;
    if (k.failures >= policy_.keyFailuresPerDay || holdForTheDay) {
      k.heldUntilMs = k.dayMs + policy_.dayMs;
    } else if (k.failures > policy_.keyFailuresFree) {
      k.heldUntilMs = nowMs + doubled(policy_.keyHoldMs, k.steps, policy_.keyHoldMostMs);
      ++k.steps;
    }
    if (turn.charges) k.charged = true;
  }
  // Under the address's (or block's) hold a failure is answered as the withheld are; the failure that
  // starts the hold is answered as a failure.
  const int64_t heldUntil = heldUntilLocked(address, block, turn.userId, nowMs);
  if (turn.charges) {
    auto spend = [&](Budgets& table, const std::string& id) {
      Budget& e = budgetOf(table, id, nowMs);
      if (e.keys++ == 0) e.dayMs = nowMs;
    };
    spend(addresses_, address);
    if (!block.empty()) spend(blocks_, block);
  }
  if (heldUntil <= nowMs) return false;
  if (retryAfterMs) *retryAfterMs = heldUntil - nowMs;
  return true;
}

bool RefusalBook::checked(const CheckTurn& turn, const std::string& peer, const std::string& user, bool userExists,
                          const std::string& deviceKey, bool passed, int64_t nowMs, int64_t* retryAfterMs) {
  if (!turn.check) return false;
  const std::string address = toolbelt::countedAddress(peer);
  const std::string block = toolbelt::countedBlock(peer);
  std::lock_guard lock(mutex_);
  release(turn, address, block, pairKey(address, deviceKey));
  if (passed) return false;
  if (userExists && (names_.size() < policy_.names || names_.count(user))) {
    NameTally& n = names_[user];
    if (n.failures == 0) n.sinceMs = nowMs;
    ++n.failures;
    if (n.addresses.size() < policy_.countedAddresses) n.addresses.insert(address);
  }
  return failLocked(turn, address, block, deviceKey, nowMs, retryAfterMs);
}

void RefusalBook::forgive(const CheckTurn& turn, const std::string& peer, const std::string& deviceKey,
                          int64_t nowMs) {
  if (!turn.check) return;
  const std::string address = toolbelt::countedAddress(peer);
  const std::string block = toolbelt::countedBlock(peer);
  std::lock_guard lock(mutex_);
  if (Failing* k = deviceKey.empty() ? nullptr : failing_.find(pairKey(address, deviceKey))) {
    if (k->failures > 0) --k->failures;
    k->heldUntilMs = 0;
    k->steps = 0;
    if (turn.charges) k->charged = false;
    if (k->failures == 0 && k->inFlight == 0) failing_.erase(pairKey(address, deviceKey));
  }
  if (turn.remembered) {
    Budget* e = addresses_.find(address);
    if (e && e->remembered > 0 && nowMs - e->rememberedDayMs < policy_.dayMs) --e->remembered;
    if (e && e->unused()) addresses_.erase(address);
  }
  if (!turn.charges) return;
  auto takeBack = [&](Budgets& table, const std::string& id) {
    Budget* e = id.empty() ? nullptr : table.find(id);
    if (e && e->keys > 0 && nowMs - e->dayMs < policy_.dayMs) --e->keys;
    if (e && e->unused()) table.erase(id);
  };
  takeBack(addresses_, address);
  takeBack(blocks_, block);
}

bool RefusalBook::refusedAfterPass(const std::string& peer, const std::string& deviceKey, int userId, int64_t nowMs,
                                   int64_t* retryAfterMs) {
  const std::string address = toolbelt::countedAddress(peer);
  const std::string pair = pairKey(address, deviceKey);
  std::lock_guard lock(mutex_);
  // Counted as the check that passed was taken, a moment ago.
  CheckTurn turn;
  turn.userId = userId;
  const Failing* f = deviceKey.empty() ? nullptr : failingOf(pair, nowMs);
  turn.remembered = !deviceKey.empty() && rememberedLocked(pair, userId, nowMs);
  turn.charges = !turn.remembered && (!(f && f->charged) || quietFor(address, userId));
  return failLocked(turn, address, toolbelt::countedBlock(peer), deviceKey, nowMs, retryAfterMs);
}

// The counts of the proofs held of an address, of its block, and of each for the proof's user.
void RefusalBook::countProof(const std::string& address, int userId, int by) {
  const std::string block = blockOfCounted(address);
  for (const std::string& id : {address, ofUser(address, userId), block, ofUser(block, userId)}) {
    if (id.empty()) continue;
    size_t& n = provedAt_[id];
    n += static_cast<size_t>(by);
    if (n == 0) provedAt_.erase(id);
  }
}

void RefusalBook::forgetProof(const std::string& pair) {
  const Proof* p = proofs_.find(pair);
  if (!p) return;
  countProof(pair.substr(0, pair.find('\n')), p->userId, -1);
  proofs_.erase(pair);
}

bool RefusalBook::proved(const std::string& peer, const std::string& deviceKey, int userId, int64_t nowMs,
                         int64_t renewMs) {
  if (deviceKey.empty()) return false;
  const std::string address = toolbelt::countedAddress(peer);
  const std::string pair = pairKey(address, deviceKey);
  std::lock_guard lock(mutex_);
  bool renewed = false;
  if (!peer.empty()) {
    // The proof ends the key's hold there (a proof is checked only where no hold is, but one loaded at
    // start may come late); its day's failures stay counted.
    if (Failing* f = failing_.find(pair)) {
      f->heldUntilMs = 0;
      f->steps = 0;
    }
    while (!proofs_.empty() && nowMs - proofs_.oldest().second.atMs >= policy_.provedPairMs)
      forgetProof(proofs_.oldest().first);
    if (Proof* p = proofs_.find(pair)) {
      renewed = nowMs - p->atMs >= renewMs;
      p->atMs = std::max(p->atMs, nowMs);
      if (p->userId != userId) {
        countProof(address, p->userId, -1);
        countProof(address, userId, 1);
        p->userId = userId;
      }
      proofs_.touch(pair);
    } else {
      // Room is made only of proofs not renewed lately: a flood of proofs pushes out none that is.
      const std::string block = toolbelt::countedBlock(peer);
      auto it = provedAt_.find(address);
      const bool shareLeft = it == provedAt_.end() || it->second < policy_.provedPerAddress;
      if (shareLeft && proofs_.full() && nowMs - proofs_.oldest().second.atMs >= policy_.provedStaleMs)
        forgetProof(proofs_.oldest().first);
      if (shareLeft && !proofs_.full()) {
        proofs_.obtain(pair) = Proof{nowMs, userId};
        countProof(address, userId, 1);
        renewed = true;
      }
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
  return proofs_.size();
}
size_t RefusalBook::rememberedAt(const std::string& peer) {
  std::lock_guard lock(mutex_);
  auto it = provedAt_.find(toolbelt::countedAddress(peer));
  return it == provedAt_.end() ? 0 : it->second;
}
size_t RefusalBook::provedHeld() {
  std::lock_guard lock(mutex_);
  return provedLately_.size();
}

}  // namespace cpegate
