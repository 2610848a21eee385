#include "server/cpegate/kept_outcomes.h"

#include <algorithm>

#include "platform/toolbelt/log.h"
#include "server/cpegate/endpoint.h"

namespace {
constexpr const char* kTag = "CWMPD";
}

void KeptOutcomes::keep(KeptOutcome outcome, DbConnection* conn) {
  const int code = db_get_last_errno(conn);
  const std::string why = db_get_last_error(conn);
  {
    std::lock_guard lock(mutex_);
    if (kept_.size() < kMostKept) {
      outcome.serial = ++next_;
      kept_.push_back(outcome);
      qarv_log(3, 7, kTag,
               "the outcome of %s of device %s could not be written ([%d] {%s}): kept, to be written once the "
               "database is back; it is not sent to the device again meanwhile.",
               outcome.what.c_str(), outcome.deviceKey.c_str(), code, why.c_str());
      return;
    }
  }
  qarv_log(2, 7, kTag, "the outcome of %s of device %s could not be written ([%d] {%s}) and is lost: %zu are kept already.",
           outcome.what.c_str(), outcome.deviceKey.c_str(), code, why.c_str(), kMostKept);
}

void KeptOutcomes::retry(CwmpEndpoint& ep, int deviceId) {
  {
    std::lock_guard lock(mutex_);
    if (std::none_of(kept_.begin(), kept_.end(),
                     [&](const KeptOutcome& k) { return deviceId == 0 || k.deviceId == deviceId; }))
      return;
  }
  std::lock_guard one(retrying_);
  std::vector<KeptOutcome> due;
  {
    std::lock_guard lock(mutex_);
    for (const KeptOutcome& k : kept_)
      if (deviceId == 0 || k.deviceId == deviceId) due.push_back(k);
  }
  if (due.empty()) return;
  PooledConnection db(ep.pool());
  if (!db) return;
  std::vector<unsigned long long> written;
  for (const KeptOutcome& k : due) {
    if (!k.write(ep, db.get())) break;  // the database is still away: the rest wait with it
    written.push_back(k.serial);
    qarv_log(5, 7, kTag, "the outcome of %s of device %s, kept while the database failed, is written now.",
             k.what.c_str(), k.deviceKey.c_str());
  }
  std::lock_guard lock(mutex_);
  std::erase_if(kept_, [&](const KeptOutcome& k) {
    return std::find(written.begin(), written.end(), k.serial) != written.end();
  });
}

bool KeptOutcomes::holds(int deviceId, int kind, int taskKind, int ownerId) {
  std::lock_guard lock(mutex_);
  return std::any_of(kept_.begin(), kept_.end(), [&](const KeptOutcome& k) {
    return k.deviceId == deviceId && k.kind == kind && k.taskKind == taskKind && k.ownerId == ownerId;
  });
}

size_t KeptOutcomes::size() {
  std::lock_guard lock(mutex_);
  return kept_.size();
}

bool write_or_keep(CwmpEndpoint& ep, DbConnection* conn, KeptOutcome outcome) {
  if (outcome.write(ep, conn)) return true;
  ep.keptOutcomes().keep(std::move(outcome), conn);
  return false;
}
