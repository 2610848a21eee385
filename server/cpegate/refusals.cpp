#include "server/cpegate/refusals.h"

#include <algorithm>
#include <chrono>
#include <iterator>

#include "platform/toolbelt/accessaddress.h"
#include "platform/toolbelt/log.h"
#include "server/cpegate/endpoint.h"
#include "server/modules/common/oplog/oplog.h"
#include "platform/toolbelt/steadyclock.h"

namespace cpegate {

namespace {

constexpr int kCheckText = 60601;           // "Check the management server credentials of CPE %s"
constexpr int kCheckUnnamedText = 63477;    // the same of a request that named no device
struct ReasonTexts {
  int own;
  int counted;  // "... (%s such refusals from this address since the last record)."
  const char* name;
};
ReasonTexts textsOf(RefusalReason reason) {
  switch (reason) {
    case RefusalReason::WrongCredentials: return {65009, 63473, "credentials that match no pair"};
    case RefusalReason::NoCredentials: return {63470, 63474, "no credentials after the challenge"};
    case RefusalReason::OtherScheme: return {63471, 63475, "Basic credentials where Digest is asked"};
    case RefusalReason::Unproven: return {63472, 63476, "a request before a proven Inform"};
    case RefusalReason::BoundToAnotherUser: return {65052, 63478, "the pair of another user than the device's"};
  }
  return {65009, 63473, "refused"};
}

// The row and the line of a refusal the book records. An own row names the peer; a counted one the
// address as counted (an IPv6 peer's /64), for which its count stands.
void record(DbConnection* conn, const std::string& peer, const std::string& deviceKey, RefusalReason reason,
            const RefusalVerdict& v, const std::string& detail = std::string()) {
  const std::string address = v.own ? peer : toolbelt::countedAddress(peer);
  const std::string device = deviceKey.empty() ? std::string("(none named)") : deviceKey;
  if (v.count > 1)
    qarv_log(4, 7, "CWMPD", "CPE %s from %s refused: %s (%ld such from there since the last line)", device.c_str(),
             address.c_str(), refusalReasonName(reason), v.count);
  else
    qarv_log(4, 7, "CWMPD", "CPE %s from %s refused: %s", device.c_str(), address.c_str(), refusalReasonName(reason));
  GOperLog log;
  log.OPERATOR = "<system>";
  log.IPADDRESS = address;
  log.MODULEID = OPERLOG_MODULE_CWMP;
  log.OPERDESC = refusalDescription(deviceKey);
  log.RESULT = 0;
  log.FAILREASON = refusalReasonText(reason, v.count, detail);
  log.addOperLog(conn);  // a lost row changes nothing of the refusal
}

}  // namespace

void refuse_cpe(CwmpEndpoint& ep, hrequest_t* req, const std::string& peer, const std::string& deviceKey,
                RefusalReason reason, DbConnection* conn, const std::string& detail) {
  const RefusalVerdict v = cpeRefusals().refused(peer, deviceKey, reason, true, toolbelt::steadyMs());
  if (v.delayMs > 0) hrequest_delay_answer(req, static_cast<int>(v.delayMs));
  if (!v.record) return;
  if (conn) return record(conn, peer, deviceKey, reason, v, detail);
  PooledConnection db(ep.pool());
  if (db) record(db.get(), peer, deviceKey, reason, v, detail);
}

void slow_refusal(hrequest_t* req, const std::string& peer) {
  const int64_t delay = cpeRefusals().failed(peer, toolbelt::steadyMs());
  if (delay > 0) hrequest_delay_answer(req, static_cast<int>(delay));
}

void note_unanswered_challenge(const std::string& peer, const std::string& deviceKey) {
  cpeRefusals().unanswered(peer, deviceKey, toolbelt::steadyMs());
}

void note_proof(const std::string& deviceKey) { cpeRefusals().proved(deviceKey, toolbelt::steadyMs()); }

void record_due_refusals(CwmpEndpoint& ep) {
  std::vector<RefusalBook::Due> due = cpeRefusals().due(toolbelt::steadyMs());
  if (due.empty()) return;
  PooledConnection db(ep.pool());
  if (!db) return;
  for (const RefusalBook::Due& d : due) record(db.get(), d.peer, d.deviceKey, RefusalReason::NoCredentials, d.verdict);
}

RefusalBook::RefusalBook(size_t capacity)
    : capacity_(std::max<size_t>(capacity, 1)), counted_(std::chrono::milliseconds(kCountedRowMs), capacity_) {}

RefusalVerdict RefusalBook::refused(const std::string& peer, const std::string& deviceKey, RefusalReason reason,
                                    bool failure, int64_t nowMs) {
  std::lock_guard lock(mutex_);
  return refusedLocked(peer, deviceKey, reason, failure, nowMs);
}

RefusalVerdict RefusalBook::refusedLocked(const std::string& peer, const std::string& deviceKey,
                                          RefusalReason reason, bool failure, int64_t nowMs) {
  const std::string counted = toolbelt::countedAddress(peer);
  Address& a = addressOf(counted, nowMs);
  RefusalVerdict v;
  if (failure) v.delayMs = failedLocked(a, nowMs);
  if (ownRow(deviceKey, a, nowMs)) {
    v.record = v.own = true;
    return v;
  }
  v.record = counted_.passAt(counted + "|" + std::to_string(static_cast<int>(reason)), nowMs, &v.count);
  return v;
}

int64_t RefusalBook::failed(const std::string& peer, int64_t nowMs) {
  std::lock_guard lock(mutex_);
  return failedLocked(addressOf(toolbelt::countedAddress(peer), nowMs), nowMs);
}

int64_t RefusalBook::failedLocked(Address& a, int64_t nowMs) {
  if (nowMs - a.lastFailureMs >= kFailureWindowMs) a.failures = 0;
  a.lastFailureMs = nowMs;
  if (a.failures <= kAllowedFailures) ++a.failures;
  if (a.failures <= kAllowedFailures) return 0;
  // One answer a spacing, as far ahead as the longest delay: a crowd of connections from one address
  // guesses no faster than a single one.
  const int64_t slot = std::min(std::max(nowMs, a.nextAnswerMs) + kSpacingMs, nowMs + kMaxDelayMs);
  a.nextAnswerMs = slot;
  return slot - nowMs;
}

RefusalBook::Address& RefusalBook::addressOf(const std::string& counted, int64_t nowMs) {
  auto it = addresses_.find(counted);
  if (it == addresses_.end()) {
    if (addresses_.size() >= capacity_) {
      // Addresses quiet for a whole window have nothing left to slow or to hold back.
      for (auto e = addresses_.begin(); e != addresses_.end();)
        e = nowMs - e->second.lastSeenMs >= std::max(kFailureWindowMs, kOwnWindowMs) ? addresses_.erase(e)
                                                                                        : std::next(e);
    }
    const std::string own = addresses_.size() < capacity_ ? counted : std::string(kOverflowAddress);
    it = addresses_.try_emplace(own).first;
  }
  it->second.lastSeenMs = nowMs;
  return it->second;
}

bool RefusalBook::ownRow(const std::string& deviceKey, Address& a, int64_t nowMs) {
  if (deviceKey.empty()) return false;
  if (nowMs - a.ownSinceMs >= kOwnWindowMs) {
    a.ownRows = 0;
    a.ownSinceMs = nowMs;
  }
  if (a.ownRows >= kOwnRowsPerAddress) return false;
  auto it = keys_.find(deviceKey);
  if (it != keys_.end() && nowMs - it->second.sinceMs >= kOwnWindowMs) {
    keys_.erase(it);
    it = keys_.end();
  }
  if (it == keys_.end()) {
    if (keys_.size() >= capacity_)
      for (auto e = keys_.begin(); e != keys_.end();)
        e = nowMs - e->second.sinceMs >= kOwnWindowMs ? keys_.erase(e) : std::next(e);
    if (keys_.size() >= capacity_) return false;
    it = keys_.emplace(deviceKey, Key{0, nowMs}).first;
  }
  if (it->second.rows >= kOwnRowsPerKey) return false;
  ++it->second.rows;
  ++a.ownRows;
  return true;
}

void RefusalBook::unanswered(const std::string& peer, const std::string& deviceKey, int64_t nowMs) {
  std::lock_guard lock(mutex_);
  if (auto p = proved_.find(deviceKey); p != proved_.end() && nowMs - p->second < kAnswerGraceMs) return;
  auto it = unanswered_.find(deviceKey);
  if (it == unanswered_.end() && unanswered_.size() >= capacity_) {
    // No room to wait for a proof: counted now, as one that did not come.
    RefusalVerdict v = refusedLocked(peer, deviceKey, RefusalReason::NoCredentials, false, nowMs);
    if (v.record && ready_.size() < capacity_) ready_.push_back(Due{peer, deviceKey, v});
    return;
  }
  if (it == unanswered_.end()) it = unanswered_.emplace(deviceKey, Unanswered{peer, nowMs, 0}).first;
  it->second.peer = peer;
  ++it->second.count;
}

void RefusalBook::proved(const std::string& deviceKey, int64_t nowMs) {
  std::lock_guard lock(mutex_);
  unanswered_.erase(deviceKey);
  if (auto p = proved_.find(deviceKey); p != proved_.end())
    p->second = nowMs;
  else if (proved_.size() < capacity_)
    proved_.emplace(deviceKey, nowMs);
}

std::vector<RefusalBook::Due> RefusalBook::due(int64_t nowMs) {
  std::lock_guard lock(mutex_);
  std::vector<Due> out;
  out.swap(ready_);
  for (auto p = proved_.begin(); p != proved_.end();)
    p = nowMs - p->second >= kAnswerGraceMs ? proved_.erase(p) : std::next(p);
  for (auto it = unanswered_.begin(); it != unanswered_.end();) {
    if (nowMs - it->second.firstMs < kAnswerGraceMs) {
      ++it;
      continue;
    }
    // One row at most for the key's closed challenges, with their count; held back, they all count
    // towards the address's next row.
    RefusalVerdict v = refusedLocked(it->second.peer, it->first, RefusalReason::NoCredentials, false, nowMs);
    const std::string counted =
        toolbelt::countedAddress(it->second.peer) + "|" + std::to_string(static_cast<int>(RefusalReason::NoCredentials));
    if (v.record) {
      v.count += it->second.count - 1;
      out.push_back(Due{it->second.peer, it->first, v});
    } else {
      for (long i = 1; i < it->second.count; ++i) counted_.passAt(counted, nowMs);  // held back with it
    }
    it = unanswered_.erase(it);
  }
  return out;
}

size_t RefusalBook::provedHeld() {
  std::lock_guard lock(mutex_);
  return proved_.size();
}

size_t RefusalBook::addresses() {
  std::lock_guard lock(mutex_);
  return addresses_.size();
}
size_t RefusalBook::keys() {
  std::lock_guard lock(mutex_);
  return keys_.size();
}
size_t RefusalBook::unansweredHeld() {
  std::lock_guard lock(mutex_);
  return unanswered_.size();
}

RefusalBook& cpeRefusals() {
  static RefusalBook* book = new RefusalBook;  // never destroyed: connections may close while the process exits
  return *book;
}

std::string refusalDescription(const std::string& deviceKey) {
  return deviceKey.empty() ? GOperLog::textId(kCheckUnnamedText) : GOperLog::textId(kCheckText, {deviceKey}, false);
}

std::string refusalReasonText(RefusalReason reason, long count, const std::string& detail) {
  const ReasonTexts t = textsOf(reason);
  const std::string n = std::to_string(count);
  if (reason == RefusalReason::BoundToAnotherUser)
    return count > 1 ? GOperLog::textId(t.counted, {detail, n}) : GOperLog::textId(t.own, {detail});
  return count > 1 ? GOperLog::textId(t.counted, {n}) : GOperLog::textId(t.own);
}

const char* refusalReasonName(RefusalReason reason) { return textsOf(reason).name; }

}  // namespace cpegate
