#include "server/cpegate/kept_outcomes.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "platform/toolbelt/atomicfile.h"
#include "platform/toolbelt/base64.h"
#include "platform/toolbelt/log.h"
#include "server/cpegate/endpoint.h"
#include "server/cpegate/session.h"

namespace {

constexpr const char* kTag = "CWMPD";

// One line a kept outcome: its numbers, then its texts in Base64, separated by blanks.
std::string lineOf(const KeptOutcome& k) {
  std::ostringstream line;
  line << k.kind << ' ' << k.deviceId << ' ' << k.taskKind << ' ' << k.ownerId << ' ' << (k.ok ? 1 : 0) << ' '
       << k.finish << ' ' << k.code << ' ' << k.linesApplied << ' ' << k.lineCount << ' ' << k.since;
  for (const std::string* text : {&k.deviceKey, &k.what, &k.text, &k.key})
    line << ' ' << (text->empty() ? std::string("-") : toolbelt::base64Encode(*text));
  return line.str();
}

bool readLine(const std::string& line, KeptOutcome& k) {
  std::istringstream in(line);
  int ok = 0;
  if (!(in >> k.kind >> k.deviceId >> k.taskKind >> k.ownerId >> ok >> k.finish >> k.code >> k.linesApplied >>
        k.lineCount >> k.since))
    return false;
  k.ok = ok != 0;
  for (std::string* text : {&k.deviceKey, &k.what, &k.text, &k.key}) {
    std::string field;
    if (!(in >> field)) return false;
    if (field == "-") continue;
    std::optional<std::string> decoded = toolbelt::base64Decode(field);
    if (!decoded) return false;
    *text = std::move(*decoded);
  }
  return k.kind >= KeptOutcome::kOperatorResult && k.kind <= KeptOutcome::kTransferWait && k.deviceId > 0;
}

}  // namespace

void KeptOutcomes::keepIn(const std::string& path) {
  std::lock_guard lock(mutex_);
  path_ = path;
  // Run again after a stop, the endpoint still holds what the file holds.
  if (!kept_.empty() || path.empty()) return;
  std::ifstream in(path);
  size_t taken = 0;
  for (std::string line; std::getline(in, line) && kept_.size() < kMostKept;) {
    KeptOutcome k;
    if (!readLine(line, k)) continue;
    k.serial = ++next_;
    kept_.push_back(std::move(k));
    ++taken;
  }
  if (taken > 0)
    qarv_log(5, 7, kTag, "%zu outcome(s) kept while the database failed are taken in from %s, to be written.", taken,
             path.c_str());
}

void KeptOutcomes::save() {
  if (path_.empty()) return;
  std::string data;
  for (const KeptOutcome& k : kept_) data += lineOf(k) + "\n";
  if (!toolbelt::writeFileAtomically(path_, data, 0600))
    qarv_log(3, 7, kTag, "the kept outcomes cannot be written to %s: they are kept only while this program runs.",
             path_.c_str());
}

void KeptOutcomes::keep(KeptOutcome outcome, DbConnection* conn) {
  const int code = db_get_last_errno(conn);
  const std::string why = db_get_last_error(conn);
  {
    std::lock_guard lock(mutex_);
    if (kept_.size() < kMostKept) {
      outcome.serial = ++next_;
      kept_.push_back(outcome);
      save();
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
    if (!write_kept_outcome(ep, db.get(), k)) break;  // the database is still away: the rest wait with it
    written.push_back(k.serial);
    qarv_log(5, 7, kTag, "the outcome of %s of device %s, kept while the database failed, is written now.",
             k.what.c_str(), k.deviceKey.c_str());
  }
  if (written.empty()) return;
  std::lock_guard lock(mutex_);
  std::erase_if(kept_, [&](const KeptOutcome& k) {
    return std::find(written.begin(), written.end(), k.serial) != written.end();
  });
  save();
}

bool KeptOutcomes::holds(int deviceId, int rpcKind, int taskKind, int ownerId) {
  std::lock_guard lock(mutex_);
  return std::any_of(kept_.begin(), kept_.end(), [&](const KeptOutcome& k) {
    const int kind = k.kind == KeptOutcome::kOperatorResult ? kRpcOperator : kRpcTask;
    return k.deviceId == deviceId && kind == rpcKind && k.taskKind == taskKind && k.ownerId == ownerId;
  });
}

size_t KeptOutcomes::size() {
  std::lock_guard lock(mutex_);
  return kept_.size();
}

bool write_or_keep(CwmpEndpoint& ep, DbConnection* conn, KeptOutcome outcome) {
  if (write_kept_outcome(ep, conn, outcome)) return true;
  ep.keptOutcomes().keep(std::move(outcome), conn);
  return false;
}
