#include "server/cpegate/kept_outcomes.h"

#include <optional>

#include "platform/toolbelt/log.h"
#include "server/cpegate/db_refusal.h"
#include "server/cpegate/session.h"
#include "server/modules/common/module_request.h"

namespace {

constexpr const char* kTag = "CWMPD";

}  // namespace

KeptOutcomes::KeptOutcomes(Writer writer) : writer_(std::move(writer)) {}

void KeptOutcomes::keepIn(const std::string& path) {
  {
    std::lock_guard lock(mutex_);
    // Run again after a stop, the endpoint still holds what the file held.
    if (pathSet_ || path.empty()) return;
    pathSet_ = true;
  }
  size_t unreadable = 0;
  std::vector<KeptOutcome> taken = journal_.open(path, unreadable);
  size_t count = 0;
  {
    std::lock_guard lock(mutex_);
    for (KeptOutcome& k : taken) {
      next_ = std::max(next_, k.serial);
      byDevice_[k.deviceId].insert(k.serial);
      kept_[k.serial] = Entry{std::move(k)};
    }
    count = kept_.size();
  }
  if (!taken.empty())
    qarv_log(5, 7, kTag, "%zu outcome(s) kept while the database failed are taken in from %s, to be written.",
             taken.size(), path.c_str());
  if (unreadable > 0)
    qarv_log(2, 7, kTag, "%zu line(s) of %s could not be read: they are kept aside in %s.aside.", unreadable,
             path.c_str(), path.c_str());
  if (count >= kMostKept)
    qarv_log(2, 7, kTag, "%zu outcomes are kept: no further work is given to CPEs until they are written.", count);
}

KeptOutcomes::Failure KeptOutcomes::failureOf(DbConnection* conn) const {
  if (!conn) return Failure::Away;
  return db_worth_retrying(db_get_last_errno(conn)) ? Failure::Away : Failure::Refused;
}

bool KeptOutcomes::keepOrLetGo(DbConnection* conn, KeptOutcome& k, bool firstTry) {
  const int code = db_get_last_errno(conn);
  const std::string why = db_get_last_error(conn);
  if (failureOf(conn) == Failure::Refused) {
    const std::string aside = journal_.path().empty() ? "" : ", put aside in " + journal_.path() + ".aside";
    qarv_log(2, 7, kTag,
             "the outcome of %s of device %s%s is refused by the database ([%d] {%s}): it is let go%s; the other "
             "outcomes go on.",
             k.what.c_str(), k.deviceKey.c_str(), firstTry ? "" : ", kept while the database failed,", code,
             why.c_str(), aside.c_str());
    journal_.putAside(k, "[" + std::to_string(code) + "] " + why);
    return false;
  }
  if (!firstTry) return true;
  size_t count = 0;
  {
    std::lock_guard lock(mutex_);
    k.serial = ++next_;
    // Claimed until the journal has it: no retry lets it go before its line is written.
    kept_[k.serial] = Entry{k, true};
    byDevice_[k.deviceId].insert(k.serial);
    count = kept_.size();
  }
  const bool journaled = journal_.kept(k);
  {
    std::lock_guard lock(mutex_);
    if (auto at = kept_.find(k.serial); at != kept_.end()) at->second.claimed = false;
  }
  qarv_log(3, 7, kTag,
           "the outcome of %s of device %s could not be written ([%d] {%s}): kept, to be written once the database "
           "is back; it is not sent to the device again meanwhile.",
           k.what.c_str(), k.deviceKey.c_str(), code, why.c_str());
  if (!journaled)
    qarv_log(3, 7, kTag, "the kept outcomes cannot be written to %s: this one is kept only while this program runs.",
             journal_.path().c_str());
  if (count == kMostKept)
    qarv_log(2, 7, kTag, "%zu outcomes are kept: no further work is given to CPEs until they are written.", count);
  return true;
}

bool KeptOutcomes::writeOrKeep(DbConnection* conn, KeptOutcome outcome) {
  if (writer_(conn, outcome)) return true;
  keepOrLetGo(conn, outcome, true);
  return false;
}

std::vector<KeptOutcome> KeptOutcomes::claim(int deviceId, unsigned long long after) {
  std::vector<KeptOutcome> due;
  std::lock_guard lock(mutex_);
  auto take = [&](Entry& e) {
    if (e.claimed) return;
    e.claimed = true;
    due.push_back(e.outcome);
  };
  if (deviceId != 0) {
    auto device = byDevice_.find(deviceId);
    if (device == byDevice_.end()) return due;
    for (auto s = device->second.upper_bound(after); s != device->second.end() && due.size() < kBatch; ++s)
      take(kept_.at(*s));
    return due;
  }
  for (auto e = kept_.upper_bound(after); e != kept_.end() && due.size() < kBatch; ++e) take(e->second);
  return due;
}

void KeptOutcomes::release(const std::vector<KeptOutcome>& updated, const std::vector<unsigned long long>& done) {
  std::vector<const KeptOutcome*> moved;
  {
    std::lock_guard lock(mutex_);
    for (const KeptOutcome& k : updated) {
      auto at = kept_.find(k.serial);
      if (at == kept_.end()) continue;
      if (at->second.outcome.stepsDone != k.stepsDone) moved.push_back(&k);
      at->second.outcome = k;
      at->second.claimed = false;
    }
    for (unsigned long long serial : done) {
      auto at = kept_.find(serial);
      if (at == kept_.end()) continue;
      auto device = byDevice_.find(at->second.outcome.deviceId);
      if (device != byDevice_.end() && (device->second.erase(serial), device->second.empty())) byDevice_.erase(device);
      kept_.erase(at);
    }
  }
  // What some of its steps wrote is never written again, across a restart too.
  for (const KeptOutcome* k : moved) journal_.kept(*k);
  journal_.letGo(done);
}

std::vector<KeptOutcome> KeptOutcomes::live() {
  std::vector<KeptOutcome> all;
  std::lock_guard lock(mutex_);
  all.reserve(kept_.size());
  for (const auto& [serial, e] : kept_) all.push_back(e.outcome);
  return all;
}

void KeptOutcomes::retry(DbPool* pool, int deviceId) {
  std::optional<qarv::modules::PooledConnection> db;
  bool letGo = false;
  for (unsigned long long after = 0;;) {
    std::vector<KeptOutcome> due = claim(deviceId, after);
    if (due.empty()) break;
    after = due.back().serial;
    if (!db) db.emplace(pool);
    std::vector<KeptOutcome> updated;
    std::vector<unsigned long long> done;
    bool away = !*db;
    for (KeptOutcome& k : due) {
      if (!away && writer_(db->get(), k)) {
        done.push_back(k.serial);
        qarv_log(5, 7, kTag, "the outcome of %s of device %s, kept while the database failed, is written now.",
                 k.what.c_str(), k.deviceKey.c_str());
      } else if (!away && !keepOrLetGo(db->get(), k, false)) {
        done.push_back(k.serial);
      } else {
        away = true;  // the database is still away: the rest wait with it
        updated.push_back(k);
      }
    }
    release(updated, done);
    letGo = letGo || !done.empty();
    if (away) break;
  }
  if (letGo) journal_.rewriteIfLong(size(), [this] { return live(); });
}

bool KeptOutcomes::holds(int deviceId, int rpcKind, int taskKind, int ownerId) {
  std::lock_guard lock(mutex_);
  auto device = byDevice_.find(deviceId);
  if (device == byDevice_.end()) return false;
  for (unsigned long long serial : device->second) {
    const KeptOutcome& k = kept_.at(serial).outcome;
    const int kind = k.kind == KeptOutcome::kOperatorResult ? kRpcOperator : kRpcTask;
    if (kind == rpcKind && k.taskKind == taskKind && k.ownerId == ownerId) return true;
  }
  return false;
}

bool KeptOutcomes::full() {
  std::lock_guard lock(mutex_);
  return kept_.size() >= kMostKept;
}

size_t KeptOutcomes::size() {
  std::lock_guard lock(mutex_);
  return kept_.size();
}
