/*
 * Decides which refusals deserve a log row now and which are held back into a later row's count;
 * the caller writes the rows. A refusal first asks for a row under its device key's budget, and
 * failing that joins a tally per reason. Closed challenges wait in a table until a proof erases
 * them or a poll of due() turns them into refusals. Public methods take the mutex and the private
 * helpers expect it held. Times come from the caller and must share one clock, since windows are
 * measured by subtraction.
 */
#include "server/cpegate/refusal_rows.h"

#include "platform/toolbelt/accessaddress.h"

namespace cpegate {

RefusalRows::RefusalRows(const RefusalPolicy& policy)
    : policy_(policy), keys_(policy.keys), unanswered_(policy.unanswered), provedLately_(policy.unanswered) {}

void RefusalRows::nameFailed(const std::string& user, const std::string& peer, int64_t nowMs) {
  std::lock_guard lock(mutex_);
  if (names_.size() >= policy_.names && !names_.count(user)) return;
  NameTally& n = names_[user];
  // The window starts at the first failure and does not slide, so steady failures cannot postpone
  // the alarm.
  if (n.failures == 0) n.sinceMs = nowMs;
  ++n.failures;
  if (n.addresses.size() < policy_.countedAddresses) n.addresses.insert(toolbelt::countedAddress(peer));
}

void RefusalRows::proved(const std::string& deviceKey, int64_t nowMs) {
  std::lock_guard lock(mutex_);
  unanswered_.erase(deviceKey);
  // Refreshing the time and moving the key to the newest end go together: forgetProofsBefore stops
  // at the first unexpired entry, so the map must stay ordered by proof time.
  provedLately_.obtain(deviceKey) = nowMs;
  provedLately_.touch(deviceKey);
}

std::vector<NameAlarm> RefusalRows::alarms(int64_t nowMs) {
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

void RefusalRows::forgetProofsBefore(int64_t nowMs) {
  while (!provedLately_.empty() && nowMs - provedLately_.oldest().second >= policy_.answerGraceMs)
    provedLately_.popOldest();
}

RefusalVerdict RefusalRows::refused(const std::string& peer, const std::string& deviceKey, RefusalReason reason,
                                    int64_t nowMs) {
  std::lock_guard lock(mutex_);
  return refusedLocked(peer, deviceKey, reason, nowMs);
}

// `more` is the number of further refusals this call stands for: a challenge closed 3 times passes
// 2.
RefusalVerdict RefusalRows::refusedLocked(const std::string& peer, const std::string& deviceKey,
                                          RefusalReason reason, int64_t nowMs, long more) {
  RefusalVerdict v;
  if (ownRow(deviceKey, nowMs)) {
    v.record = v.own = true;
    v.count = 1 + more;
    return v;
  }
  Counted& c = counted_[static_cast<size_t>(reason)];
  const std::string address = toolbelt::countedAddress(peer);
  // Past the cap, a refusal from an address outside the set adds one, even if that address came
  // before, so the reported number can exceed the distinct addresses.
  if (c.addresses.size() < policy_.countedAddresses)
    c.addresses.insert(address);
  else if (!c.addresses.count(address))
    ++c.addressesBeyond;
  c.heldBack += 1 + more;
  // A reason's first refusal is recorded at once. If 4 are then held back, the next after
  // countedRowMs reports 5.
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

bool RefusalRows::ownRow(const std::string& deviceKey, int64_t nowMs) {
  if (deviceKey.empty()) return false;
  if (!rowMinuteBegun_ || nowMs - rowMinuteMs_ >= policy_.rowMinuteMs) {
    rowMinuteBegun_ = true;
    rowMinuteMs_ = nowMs;
    rowsThisMinute_ = 0;
  }
  // Checked before the key is looked up, so a spent minute adds no entries to keys_.
  if (rowsThisMinute_ >= policy_.rowsPerMinute) return false;
  while (!keys_.empty() && nowMs - keys_.oldest().second.sinceMs >= policy_.keyWindowMs) keys_.popOldest();
  bool fresh = false;
  KeyRows& k = keys_.obtain(deviceKey, &fresh);
  if (fresh) k = KeyRows{0, nowMs};
  // A key over its limit returns before the shared counter rises, leaving the minute's rows to
  // other keys.
  if (k.rows >= policy_.rowsPerKey) return false;
  ++k.rows;
  ++rowsThisMinute_;
  return true;
}

void RefusalRows::unanswered(const std::string& peer, const std::string& deviceKey, int64_t nowMs) {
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
    // Set on creation only: repeated closes neither extend the grace nor disturb the oldest-first
    // order due() relies on.
    u->firstMs = nowMs;
  }
  u->peer = peer;
  ++u->count;
}

std::vector<RefusalRows::Due> RefusalRows::due(int64_t nowMs) {
  std::lock_guard lock(mutex_);
  std::vector<Due> out;
  out.swap(ready_);
  forgetProofsBefore(nowMs);
  while (!unanswered_.empty() && nowMs - unanswered_.oldest().second.firstMs >= policy_.answerGraceMs) {
    auto& [key, u] = unanswered_.oldest();
    // One row at most for the key's closed challenges, with their count; held back, they all count
    // towards the reason's next row.
    RefusalVerdict v = refusedLocked(u.peer, key, RefusalReason::NoCredentials, nowMs);
    // refusedLocked counted one refusal, so the other u.count - 1 are added here. With 4 held back
    // and u.count 3, a counted row says 5 + 2 = 7.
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

size_t RefusalRows::names() {
  std::lock_guard lock(mutex_);
  return names_.size();
}
size_t RefusalRows::keys() {
  std::lock_guard lock(mutex_);
  return keys_.size();
}
size_t RefusalRows::unansweredHeld() {
  std::lock_guard lock(mutex_);
  return unanswered_.size();
}
size_t RefusalRows::provedHeld() {
  std::lock_guard lock(mutex_);
  return provedLately_.size();
}

}  // namespace cpegate
