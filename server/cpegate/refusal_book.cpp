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
      storedDays_(policy.storedKeys),
      rows_(policy) {}

bool RefusalBook::rememberedLocked(const std::string& pair, int userId, int64_t nowMs) {
  const Proof* p = proofs_.find(pair);
  return p && userId != kNoUser && p->userId == userId && nowMs - p->atMs < policy_.provedPairMs;
}

// The entry of `id` in `table`, made where there is room: the oldest entry gives way only when it
// holds nothing any more. Null when the table is full of entries that hold something. (The oldest is
// the one used longest ago; an entry holds nothing later than a day after its last use, so a table
// full of entries that hold something is one used that much within the day.)
template <class Key, class Entry>
Entry* roomIn(toolbelt::BoundedMap<Key, Entry>& table, const Key& id, int64_t nowMs, int64_t dayMs) {
  if (Entry* e = table.find(id)) return e;
  if (table.full()) {
    if (table.oldest().second.holds(nowMs, dayMs)) return nullptr;
    table.popOldest();
  }
  return &table.obtain(id);
}

// The key's entry at the address, begun afresh once its day passed without a hold left.
RefusalBook::KeyFailures* RefusalBook::failuresOf(const std::string& pair, int64_t nowMs) {
  KeyFailures* f = failing_.find(pair);
  if (f && !f->holds(nowMs, policy_.dayMs) && !keysInFlight_.count(pair)) {
    failing_.erase(pair);
    return nullptr;
  }
  return f;
}

// No key's failures can be told any more: the table is full of entries that hold something.
bool RefusalBook::keysFull(int64_t nowMs) {
  return failing_.full() && failing_.oldest().second.holds(nowMs, policy_.dayMs);
}


// The budget of an address or block (made where there is room, else the table's shared one), begun
// afresh once its day passed.
RefusalBook::Budget& RefusalBook::budgetOf(Budgets& table, Budget& overflow, const std::string& id, int64_t nowMs,
                                           bool* overflowed) {
  Budget* b = roomIn(table, id, nowMs, policy_.dayMs);
  *overflowed = b == nullptr;
  if (b) table.touch(id);
  else b = &overflow;
  b->renew(nowMs, policy_.dayMs);
  return *b;
}

// The budget a request of `id` would be counted in, without making one: null when there is none and
// room for it.
RefusalBook::Budget* RefusalBook::budgetIfAny(Budgets& table, Budget& overflow, const std::string& id, int64_t nowMs,
                                              bool* overflowed) {
  *overflowed = false;
  if (Budget* e = table.find(id)) return e;
  if (!table.full() || !table.oldest().second.holds(nowMs, policy_.dayMs)) return nullptr;
  *overflowed = true;
  return &overflow;
}

// Until when the address (or its block) is held for strangers' keys naming `userId`: its day's places
// for that user all spent; 0 when it is not.
int64_t RefusalBook::heldUntilLocked(const std::string& address, const std::string& block, int userId,
                                     int64_t nowMs) {
  int64_t until = 0;
  auto holdOf = [&](Budgets& table, Budget& overflow, const std::string& id, int share) {
    bool overflowed = false;
    const Budget* e = budgetIfAny(table, overflow, id, nowMs, &overflowed);
    const int places = overflowed ? share : placesFor(id, userId, share);
    if (e && e->strangersFailed >= places && e->dayBeganMs + policy_.dayMs > nowMs)
      until = std::max(until, e->dayBeganMs + policy_.dayMs);
  };
  holdOf(addresses_, addressOverflow_, address, policy_.addressKeysPerDay);
  if (!block.empty()) holdOf(blocks_, blockOverflow_, block, policy_.blockKeysPerDay);
  return until;
}

// The places of a day an address (block) has for a request naming `userId`.
int RefusalBook::placesFor(const std::string& id, int userId, int share) {
  auto it = provedAt_.find(ofUser(id, userId));
  return placesOf(share, it == provedAt_.end() ? 0 : it->second, policy_);
}

// The stored key's allowance has a failure left in its day (its entry, or room for one).
bool RefusalBook::allowanceLeft(uint64_t allowance, int64_t nowMs) {
  if (StoredDay* d = storedDays_.find(allowance)) {
    d->renew(nowMs, policy_.dayMs);
    return d->failures + d->inFlight < policy_.storedKeyFailuresPerDay;
  }
  return policy_.storedKeyFailuresPerDay > 0 &&
         (!storedDays_.full() || !storedDays_.oldest().second.holds(nowMs, policy_.dayMs));
}

// The address (or its block) finds its table full of entries that hold something, and none of its own.
bool RefusalBook::findsNoRoom(const std::string& address, const std::string& block, int64_t nowMs) {
  bool overflowed = false;
  budgetIfAny(addresses_, addressOverflow_, address, nowMs, &overflowed);
  if (overflowed || block.empty()) return overflowed;
  budgetIfAny(blocks_, blockOverflow_, block, nowMs, &overflowed);
  return overflowed;
}

// A proof of the user is remembered at the address.
bool RefusalBook::provenFor(const std::string& address, int userId) { return provedAt_.count(ofUser(address, userId)) != 0; }

// Where the request stands but for the holds of its address and block (mayCheck looks at those);
// `untilMs`: the end of a KeyHeld's hold.
Standing RefusalBook::standingLocked(const std::string& address, const std::string& pair,
                                     const std::string& deviceKey, int userId, int64_t nowMs,
                                     const KeyFailures* f, KeyAllowance allowance, int64_t* untilMs) {
  if (deviceKey.empty()) return Standing::Stranger;
  if (f && f->heldUntilMs > nowMs) {
    *untilMs = f->heldUntilMs;
    return Standing::KeyHeld;
  }
  const bool remembered = rememberedLocked(pair, userId, nowMs);
  if (!remembered && allowance.hash != 0 && (!allowance.proved || findsNoRoom(address, blockOfCounted(address), nowMs)) &&
      allowanceLeft(allowance.hash, nowMs))
    return Standing::StoredKey;
  if (!f && keysFull(nowMs)) {
    // Its failures cannot be told from others' there: a stranger's key spends places as every
    // stranger's does, a remembered one is held with all such once remembered keys failed there
    // beyond the address's places (as each of them would be at its next failure).
    if (!remembered) return Standing::Stranger;
    bool overflowed = false;
    const Budget* e = budgetIfAny(addresses_, addressOverflow_, address, nowMs, &overflowed);
    if (overflowed) {
      // Nor can its address be told: the newcomers' one budget is no address of its, and one CPE's
      // failures there must not hold every remembered CPE past the table. Its failures are its key's
      // own, in the key's allowance, and once that is spent it is held to the end of its day.
      if (allowance.hash == 0 || allowanceLeft(allowance.hash, nowMs)) {
        return allowance.hash == 0 ? Standing::Remembered : Standing::StoredKey;
      }
      if (const StoredDay* d = storedDays_.find(allowance.hash)) {
        *untilMs = d->dayBeganMs + policy_.dayMs;
        return Standing::KeyHeld;
      }
      return Standing::Remembered;
    }
    const int places = placesFor(address, userId, policy_.addressKeysPerDay);
    if (e && e->rememberedFailed > places && nowMs - e->rememberedDayBeganMs < policy_.dayMs) {
      *untilMs = e->rememberedDayBeganMs + policy_.dayMs;
      return Standing::KeyHeld;
    }
    return Standing::Remembered;
  }
  if (remembered) return Standing::Remembered;
  // Where no proof of the user is remembered, every failure spends a place, not only a key's first of
  // the day (a misconfigured CPE alone at its address holds only itself).
  return f && f->spentPlace && provenFor(address, userId) ? Standing::StrangerAgain : Standing::Stranger;
}

CheckTurn RefusalBook::mayCheck(const std::string& peer, const std::string& deviceKey, int userId, int64_t nowMs,
                                int64_t waitMs, KeyAllowance allowance) {
  const std::string address = toolbelt::countedAddress(peer);
  const std::string block = toolbelt::countedBlock(peer);
  const std::string pair = pairKey(address, deviceKey);
  std::unique_lock lock(mutex_);
  CheckTurn turn;
  turn.userId = userId;
  auto withheld = [&](Standing standing, int64_t untilMs) {
    turn.check = ruleOf(standing).checked;
    turn.standing = standing;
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
      const KeyFailures* f = failuresOf(pair, nowMs);
      return keysInFlight_.count(pair) && !(f && f->heldUntilMs > nowMs);
    };
    if (!settle(busy)) return withheld(Standing::PlaceHeld, nowMs + policy_.busyRetryMs);
  }
  const KeyFailures* f = deviceKey.empty() ? nullptr : failuresOf(pair, nowMs);
  int64_t keyHeldUntil = 0;
  turn.standing = standingLocked(address, pair, deviceKey, userId, nowMs, f, allowance, &keyHeldUntil);
  if (turn.standing == Standing::KeyHeld) return withheld(Standing::KeyHeld, keyHeldUntil);
  if (turn.standing == Standing::StoredKey) {
    // Its allowance comes before the address's places: counted in it, whatever the address's hold.
    StoredDay& d = *roomIn(storedDays_, allowance.hash, nowMs, policy_.dayMs);  // allowanceLeft found room
    storedDays_.touch(allowance.hash);
    ++d.inFlight;
    turn.allowance = allowance.hash;
  } else if (turn.standing != Standing::Remembered) {
    const bool spends = ruleOf(turn.standing).spendsPlace;
    Budget* a = nullptr;
    Budget* b = nullptr;
    int limitA = 0, limitB = 0;
    auto heldUntil = [&] { return heldUntilLocked(address, block, userId, nowMs); };
    // The last places of a budget are not given to a check while others may still fill them.
    auto busy = [&] {
      if (heldUntil() > 0 || !spends) return false;
      a = &budgetOf(addresses_, addressOverflow_, address, nowMs, &turn.addressOverflow);
      b = block.empty() ? nullptr : &budgetOf(blocks_, blockOverflow_, block, nowMs, &turn.blockOverflow);
      limitA = turn.addressOverflow ? policy_.addressKeysPerDay : placesFor(address, userId, policy_.addressKeysPerDay);
      limitB = block.empty() || turn.blockOverflow ? policy_.blockKeysPerDay
                                                   : placesFor(block, userId, policy_.blockKeysPerDay);
      return (a->inFlight > 0 && a->strangersFailed + a->inFlight >= limitA) ||
             (b && b->inFlight > 0 && b->strangersFailed + b->inFlight >= limitB);
    };
    if (!settle(busy)) return withheld(Standing::PlaceHeld, nowMs + policy_.busyRetryMs);
    if (const int64_t until = heldUntil()) return withheld(Standing::PlaceHeld, until);
    if (spends) {
      ++a->inFlight;
      if (b) ++b->inFlight;
    }
  }
  if (!deviceKey.empty()) ++keysInFlight_[pair];
  turn.inFlight = true;
  return turn;
}

void RefusalBook::release(const CheckTurn& turn, const std::string& address, const std::string& block,
                          const std::string& pair, bool passed) {
  if (!turn.inFlight) return;
  settled_.notify_all();
  if (turn.standing == Standing::StoredKey) {
    StoredDay* d = storedDays_.find(turn.allowance);
    if (d && d->inFlight > 0) --d->inFlight;
    // A failure keeps the entry its check held: it is counted there.
    if (d && passed && d->inFlight == 0 && d->failures == 0) storedDays_.erase(turn.allowance);
  }
  if (ruleOf(turn.standing).spendsPlace) {
    // An address without failures keeps no entry.
    auto settle = [](Budgets& table, Budget& overflow, bool overflowed, const std::string& id) {
      if (id.empty()) return;
      Budget* e = overflowed ? &overflow : table.find(id);
      if (e && e->inFlight > 0) --e->inFlight;
      if (e && !overflowed && e->unused()) table.erase(id);
    };
    settle(addresses_, addressOverflow_, turn.addressOverflow, address);
    settle(blocks_, blockOverflow_, turn.blockOverflow, block);
  }
  if (auto it = keysInFlight_.find(pair); it != keysInFlight_.end() && --it->second <= 0) {
    keysInFlight_.erase(it);
    // A key that never failed there keeps no entry.
    if (KeyFailures* f = failing_.find(pair); f && f->failures == 0) failing_.erase(pair);
  }
}

// A failure of the key at the address (the check's places already released), by the rule of its
// standing: its day's count and its hold, and what the rule says it spends.
bool RefusalBook::failLocked(const CheckTurn& turn, const std::string& address, const std::string& block,
                             const std::string& deviceKey, int64_t nowMs, int64_t* retryAfterMs) {
  const StandingRule& rule = ruleOf(turn.standing);
  bool overflowed = false;
  if (turn.standing == Standing::StoredKey) {
    StoredDay* d = roomIn(storedDays_, turn.allowance, nowMs, policy_.dayMs);  // kept by its check, or room
    if (d) d->fail(nowMs, policy_.dayMs);
  }
  // Remembered keys failing there beyond the address's places: whoever names them is no CPE of theirs
  // (or their password went stale), and each failing one is held for its day at once.
  // Past the addresses' table they are not counted together: the newcomers' one budget is no address.
  bool holdForTheDay = false;
  if (rule.rememberedFailure) {
    Budget& e = budgetOf(addresses_, addressOverflow_, address, nowMs, &overflowed);
    if (!overflowed) {
      if (e.rememberedFailed++ == 0) e.rememberedDayBeganMs = nowMs;
      holdForTheDay = e.rememberedFailed > placesFor(address, turn.userId, policy_.addressKeysPerDay);
    }
  }
  if (!deviceKey.empty()) {
    const std::string pair = pairKey(address, deviceKey);
    const bool fresh = !failing_.contains(pair);
    if (KeyFailures* found = roomIn(failing_, pair, nowMs, policy_.dayMs)) {
      KeyFailures& k = *found;
      failing_.touch(pair);
      if (fresh || (nowMs - k.dayBeganMs >= policy_.dayMs && k.heldUntilMs <= nowMs)) {
        k = KeyFailures{};
        k.dayBeganMs = nowMs;
      }
      ++k.failures;
      if (k.failures >= policy_.keyFailuresPerDay || holdForTheDay) {
        k.heldUntilMs = k.dayBeganMs + policy_.dayMs;
      } else if (k.failures > policy_.keyFailuresFree) {
        k.heldUntilMs = nowMs + doubled(policy_.keyHoldMs, k.holdsSinceProof, policy_.keyHoldMostMs);
        ++k.holdsSinceProof;
      }
      if (rule.spendsPlace) k.spentPlace = true;
    }
  }
  // Under the address's (or block's) hold a failure is answered as the withheld are; the failure that
  // starts the hold is answered as a failure. The newcomers' one budget past the table is no address's:
  // its hold is not that of a key checked on its own.
  const int64_t heldUntil = !rule.spendsPlace && findsNoRoom(address, block, nowMs)
                                ? 0
                                : heldUntilLocked(address, block, turn.userId, nowMs);
  if (rule.spendsPlace) {
    auto spend = [&](Budgets& table, Budget& overflow, const std::string& id) {
      Budget& e = budgetOf(table, overflow, id, nowMs, &overflowed);
      if (e.strangersFailed++ == 0) e.dayBeganMs = nowMs;
    };
    spend(addresses_, addressOverflow_, address);
    if (!block.empty()) spend(blocks_, blockOverflow_, block);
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
  bool held = false;
  {
    std::lock_guard lock(mutex_);
    release(turn, address, block, pairKey(address, deviceKey), passed);
    if (passed) return false;
    held = failLocked(turn, address, block, deviceKey, nowMs, retryAfterMs);
  }
  if (userExists) rows_.nameFailed(user, peer, nowMs);
  return held;
}

void RefusalBook::forgive(const CheckTurn& turn, const std::string& peer, const std::string& deviceKey,
                          int64_t nowMs) {
  if (!turn.check) return;
  const StandingRule& rule = ruleOf(turn.standing);
  const std::string address = toolbelt::countedAddress(peer);
  const std::string block = toolbelt::countedBlock(peer);
  std::lock_guard lock(mutex_);
  const std::string pair = pairKey(address, deviceKey);
  if (KeyFailures* k = deviceKey.empty() ? nullptr : failing_.find(pair)) {
    if (k->failures > 0) --k->failures;
    k->heldUntilMs = 0;
    k->holdsSinceProof = 0;
    if (rule.spendsPlace) k->spentPlace = false;
    if (k->failures == 0 && !keysInFlight_.count(pair)) failing_.erase(pair);
  }
  if (turn.standing == Standing::StoredKey)
    if (StoredDay* d = storedDays_.find(turn.allowance); d && d->failures > 0) {
      --d->failures;
      if (d->failures == 0 && d->inFlight == 0) storedDays_.erase(turn.allowance);
    }
  // Taken back from the budget the failure was counted in (the shared one's, where it found no room).
  auto takeBack = [&](Budgets& table, Budget& overflow, const std::string& id, bool remembered) {
    if (id.empty()) return;
    bool overflowed = false;
    Budget* e = budgetIfAny(table, overflow, id, nowMs, &overflowed);
    if (!e) return;
    if (remembered && e->rememberedFailed > 0 && nowMs - e->rememberedDayBeganMs < policy_.dayMs)
      --e->rememberedFailed;
    if (!remembered && e->strangersFailed > 0 && nowMs - e->dayBeganMs < policy_.dayMs) --e->strangersFailed;
    if (e != &overflow && e->unused()) table.erase(id);
  };
  if (rule.rememberedFailure) takeBack(addresses_, addressOverflow_, address, true);
  if (!rule.spendsPlace) return;
  takeBack(addresses_, addressOverflow_, address, false);
  takeBack(blocks_, blockOverflow_, block, false);
}

bool RefusalBook::refusedAfterPass(const std::string& peer, const std::string& deviceKey, int userId, int64_t nowMs,
                                   int64_t* retryAfterMs, KeyAllowance allowance) {
  const std::string address = toolbelt::countedAddress(peer);
  const std::string pair = pairKey(address, deviceKey);
  std::lock_guard lock(mutex_);
  // Counted as the check that passed was taken, a moment ago: it stood where it stands, but for a hold
  // that came since.
  CheckTurn turn;
  turn.userId = userId;
  const KeyFailures* f = deviceKey.empty() ? nullptr : failuresOf(pair, nowMs);
  KeyFailures unheld;
  if (f && f->heldUntilMs > nowMs) {
    unheld = *f;
    unheld.heldUntilMs = 0;
    f = &unheld;
  }
  int64_t keyHeldUntil = 0;
  turn.standing = standingLocked(address, pair, deviceKey, userId, nowMs, f, allowance, &keyHeldUntil);
  turn.allowance = allowance.hash;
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
  rows_.proved(deviceKey, nowMs);
  std::lock_guard lock(mutex_);
  bool renewed = false;
  if (!peer.empty()) {
    // The proof ends the key's hold there (a proof is checked only where no hold is, but one loaded at
    // start may come late); its day's failures stay counted.
    if (KeyFailures* f = failing_.find(pair)) {
      f->heldUntilMs = 0;
      f->holdsSinceProof = 0;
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
  return renewed;
}

size_t RefusalBook::addresses() {
  std::lock_guard lock(mutex_);
  return addresses_.size() + blocks_.size() + failing_.size();
}
size_t RefusalBook::storedKeysHeld() {
  std::lock_guard lock(mutex_);
  return storedDays_.size();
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

}  // namespace cpegate
