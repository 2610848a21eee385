/*
 * Holds in memory, and in a journal file, the outcomes whose database write failed, and writes
 * them later. writeOrKeep tries the write and books a failure under a new serial; retry claims
 * booked outcomes in batches, runs the writer on them again and hands the results to release.
 * Temporary failures wait and count toward the bound that stops new work, while refused ones are
 * booked apart. The book and its counters change under mutex_, whereas the journal and the
 * database are used with it released; the claimed mark guards an entry meanwhile.
 */
#include "server/cpegate/kept_outcomes.h"

#include <cerrno>
#include <cstring>
#include <optional>

#include "platform/toolbelt/log.h"
#include "server/cpegate/db_refusal.h"
#include "server/cpegate/session.h"
#include "server/modules/common/module_request.h"

namespace {

constexpr const char* kTag = "CWMPD";

}  // namespace

KeptOutcomes::KeptOutcomes(Writer writer, size_t room, RefusalNote note)
    : writer_(std::move(writer)), note_(std::move(note)), journal_(room) {}

// Takes the file's outcomes into the book, once for the life of the object. An empty path leaves
// pathSet_ false, so a later call with a real path still works.
void KeptOutcomes::keepIn(const std::string& path) {
  {
    std::lock_guard lock(mutex_);
    // Run again after a stop, the endpoint still holds what the file held.
    if (pathSet_ || path.empty()) return;
    pathSet_ = true;
  }
  // Called with mutex_ released, as other calls that take the journal's lock are: tidy holds that
  // lock while live() takes mutex_, so taking them in the opposite order here could deadlock.
  std::vector<KeptOutcome> taken = journal_.open(path);
  size_t count = 0, refused = 0;
  {
    std::lock_guard lock(mutex_);
    for (KeptOutcome& k : taken) {
      // New serials must lie above those in the file, because a journal line replaces an earlier
      // one of the same serial. With 3 and 7 read back, next_ is at least 7 and the next outcome
      // gets 8 or more.
      next_ = std::max(next_, k.serial);
      byDevice_[k.deviceId].insert(k.serial);
      refused_ += k.refused;
      asideDue_ += k.asideDue;
      kept_[k.serial] = Entry{std::move(k)};
    }
    count = kept_.size() - refused_;
    refused = refused_;
  }
  if (count > 0)
    qarv_log(5, 7, kTag, "%zu outcome(s) kept while the database failed are taken in from %s, to be written.", count,
             path.c_str());
  if (refused > 0)
    qarv_log(5, 7, kTag,
             "%zu outcome(s) the database refused are taken in from %s: their work is not sent again while it refuses "
             "them.",
             refused, path.c_str());
  if (count >= kMostKept)
    qarv_log(2, 7, kTag, "%zu outcomes are kept: no further work is given to CPEs until they are written.", count);
}

// Sorts a failed write by the connection's last error: Away is worth another try later, Refused is
// not. No connection at all counts as Away, so an outage never marks an outcome refused.
KeptOutcomes::Failure KeptOutcomes::failureOf(DbConnection* conn) const {
  if (!conn) return Failure::Away;
  return db_worth_retrying(db_get_last_errno(conn)) ? Failure::Away : Failure::Refused;
}

// Marks only the caller's copy; the book and its counters follow when that copy goes through add
// or release. The error is read first, before note_ is given the same connection, and errno is
// saved right after putAside, before another call can change it.
void KeptOutcomes::refuse(DbConnection* conn, KeptOutcome& k, bool firstTry) {
  const int code = db_get_last_errno(conn);
  const std::string why = db_get_last_error(conn);
  k.refused = true;
  k.asideDue = !journal_.putAside(k, "[" + std::to_string(code) + "] " + why);
  const int asideError = errno;
  if (note_) note_(conn, k, true, why);
  const std::string& path = journal_.path();
  const std::string aside = path.empty() ? ""
                            : k.asideDue ? ", and cannot be put aside in " + path + ".aside (" +
                                             std::strerror(asideError) + "): it stays in " + path + " until it can"
                                         : ", put aside in " + path + ".aside";
  qarv_log(2, 7, kTag,
           "the outcome of %s of device %s%s is refused by the database ([%d] {%s}): it is let go%s; its work is not "
           "sent to the device again while the database refuses it; the other outcomes go on.",
           k.what.c_str(), k.deviceKey.c_str(), firstTry ? "" : ", kept while the database failed,", code, why.c_str(),
           aside.c_str());
}

// Call with mutex_ held. The counters are lowered by the entry's own flags, so this must come
// before the erase, and the iterator is invalid afterwards. A device's set is removed with its
// last serial.
void KeptOutcomes::forget(std::map<unsigned long long, Entry>::iterator at) {
  auto device = byDevice_.find(at->second.outcome.deviceId);
  if (device != byDevice_.end() && (device->second.erase(at->first), device->second.empty())) byDevice_.erase(device);
  refused_ -= at->second.outcome.refused;
  unsaved_ -= !at->second.onDisk;
  asideDue_ -= at->second.outcome.asideDue;
  kept_.erase(at);
}

// Books the outcome, then writes its line. Returns whether the journal took everything, and only
// if not does `error` mean anything; `waiting` is the count of unrefused outcomes just after this
// one went in.
bool KeptOutcomes::add(KeptOutcome& k, size_t& waiting, int& error) {
  std::vector<unsigned long long> dropped;
  {
    std::lock_guard lock(mutex_);
    k.serial = ++next_;
    // Claimed until the journal has it: no retry lets it go before its line is written.
    kept_[k.serial] = Entry{k, true, true};
    byDevice_[k.deviceId].insert(k.serial);
    refused_ += k.refused;
    asideDue_ += k.asideDue;
    // The oldest refused beyond the bound is forgotten: its work may be sent again.
    for (auto at = kept_.begin(); refused_ > kMostRefused && at != kept_.end();) {
      // The successor is taken first because forget erases `at`. The map runs in serial order, so
      // the oldest go first; claimed entries are passed over, which also protects the one just
      // added.
      auto next = std::next(at);
      if (at->second.outcome.refused && !at->second.claimed) {
        dropped.push_back(at->first);
        forget(at);
      }
      at = next;
    }
    waiting = kept_.size() - refused_;
  }
  if (!dropped.empty())
    qarv_log(3, 7, kTag, "%zu refused outcome(s) are forgotten, beyond %zu: their work may be sent again.",
             dropped.size(), kMostRefused);
  // When the first write fails the second is not tried. When only the second fails, the outcome
  // still counts as not on disk and its line is appended again later, which is harmless: on
  // reading, the last line of a serial wins.
  const bool journaled = journal_.kept(k) && journal_.letGo(dropped);
  error = errno;
  std::lock_guard lock(mutex_);
  if (auto at = kept_.find(k.serial); at != kept_.end()) {
    at->second.claimed = false;
    if (!journaled) {
      at->second.onDisk = false;
      ++unsaved_;
    }
  }
  // Without their let-go lines the dropped outcomes would come back at the next start, so their
  // serials are held until saveUnsaved gets them written.
  if (!journaled) unsavedLetGo_.insert(dropped.begin(), dropped.end());
  return journaled;
}

// True only when the write succeeded at once. On false the outcome is in the book, waiting or
// refused, even if the journal could not take it.
bool KeptOutcomes::writeOrKeep(DbConnection* conn, KeptOutcome outcome) {
  if (writer_(conn, outcome)) return true;
  const int code = db_get_last_errno(conn);
  const std::string why = db_get_last_error(conn);
  if (failureOf(conn) == Failure::Refused) refuse(conn, outcome, true);
  size_t waiting = 0;
  int error = 0;
  const bool journaled = add(outcome, waiting, error);
  if (!outcome.refused)
    qarv_log(3, 7, kTag,
             "the outcome of %s of device %s could not be written ([%d] {%s}): kept, to be written once the database "
             "is back; it is not sent to the device again meanwhile.",
             outcome.what.c_str(), outcome.deviceKey.c_str(), code, why.c_str());
  if (!journaled)
    qarv_log(2, 7, kTag,
             "the outcome of %s of device %s cannot be kept in %s (%s): it is held in memory until it can, and no "
             "work is given to CPEs meanwhile.",
             outcome.what.c_str(), outcome.deviceKey.c_str(), journal_.path().c_str(), std::strerror(error));
  // Equality, not >=, so the log speaks when the bound is reached and not for each outcome beyond
  // it.
  if (!outcome.refused && waiting == kMostKept)
    qarv_log(2, 7, kTag, "%zu outcomes are kept: no further work is given to CPEs until they are written.", waiting);
  return false;
}

// Takes up to kBatch unclaimed outcomes with serials above `after`, as copies the caller can work
// on without the lock. Device 0 means all devices and leaves out the refused; a named device gets
// its refused ones too. With serials 3, 5 and 9 and 5 claimed elsewhere, it returns 3 and 9.
// Whatever is returned must go through release, or it stays claimed.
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
  for (auto e = kept_.upper_bound(after); e != kept_.end() && due.size() < kBatch; ++e)
    if (!e->second.outcome.refused) take(e->second);
  return due;
}

// Ends a claim: `updated` stay in the book in their new state, `done` leave it. Only entries whose
// steps or flags changed, or whose line the file lacks, cost a journal write.
void KeptOutcomes::release(const std::vector<KeptOutcome>& updated, const std::vector<unsigned long long>& done) {
  std::vector<const KeptOutcome*> moved;
  {
    std::lock_guard lock(mutex_);
    for (const KeptOutcome& k : updated) {
      auto at = kept_.find(k.serial);
      if (at == kept_.end()) continue;
      Entry& e = at->second;
      if (e.outcome.stepsDone != k.stepsDone || e.outcome.refused != k.refused ||
          e.outcome.asideDue != k.asideDue || !e.onDisk)
        moved.push_back(&k);
      refused_ += k.refused && !e.outcome.refused;
      // Can move either way: a new refusal may add one, and a late success in putting aside takes
      // one off. With 2 due, an entry going from due to not due gives 2 + 0 - 1 = 1.
      asideDue_ = asideDue_ + k.asideDue - e.outcome.asideDue;
      e.outcome = k;
    }
    for (unsigned long long serial : done)
      if (auto at = kept_.find(serial); at != kept_.end()) forget(at);
  }
  // Written while the outcomes are still claimed: no other retry writes their later steps, nor lets them
  // go, before their lines here are in the file (a line after its let-go would redo those steps).
  std::set<unsigned long long> written;
  for (const KeptOutcome* k : moved)
    if (journal_.kept(*k)) written.insert(k->serial);
  const bool gone = journal_.letGo(done);
  std::lock_guard lock(mutex_);
  for (const KeptOutcome* k : moved) {
    auto at = kept_.find(k->serial);
    if (at == kept_.end()) continue;
    const bool onDisk = written.count(k->serial) > 0;
    // Counts only changes of state: on disk to not adds one, the reverse takes one off, and an
    // entry that stays as it was changes nothing.
    unsaved_ += at->second.onDisk && !onDisk;
    unsaved_ -= !at->second.onDisk && onDisk;
    at->second.onDisk = onDisk;
  }
  for (const KeptOutcome& k : updated)
    if (auto at = kept_.find(k.serial); at != kept_.end()) at->second.claimed = false;
  // These are gone from memory but not from the file, where a restart would find them and write
  // them again; saveUnsaved retries their let-go lines.
  if (!gone) unsavedLetGo_.insert(done.begin(), done.end());
}

// Catches up on what the files did not take: outcome lines, lines for the file beside, and let-go
// lines. Entries claimed by another call are skipped, since that call's release deals with them.
void KeptOutcomes::saveUnsaved() {
  std::vector<KeptOutcome> claimed;
  std::vector<unsigned long long> gone;
  {
    std::lock_guard lock(mutex_);
    if (unsaved_ == 0 && asideDue_ == 0 && unsavedLetGo_.empty()) return;
    for (auto& [serial, e] : kept_) {
      if (e.claimed || (e.onDisk && !e.outcome.asideDue)) continue;
      e.claimed = true;
      claimed.push_back(e.outcome);
    }
    gone.assign(unsavedLetGo_.begin(), unsavedLetGo_.end());
  }
  for (KeptOutcome& k : claimed)
    if (k.asideDue && journal_.putAside(k, "refused by the database")) {
      k.asideDue = false;
      qarv_log(5, 7, kTag, "the refused outcome of %s of device %s is put aside in %s.aside now.", k.what.c_str(),
               k.deviceKey.c_str(), journal_.path().c_str());
    }
  release(claimed, {});  // the lines the file lacks are written there
  const bool goneWritten = gone.empty() || journal_.letGo(gone);
  std::lock_guard lock(mutex_);
  // Erases just the serials copied above; others may have joined the set while the lock was
  // released.
  if (goneWritten)
    for (unsigned long long serial : gone) unsavedLetGo_.erase(serial);
}

std::vector<KeptOutcome> KeptOutcomes::live() {
  std::vector<KeptOutcome> all;
  std::lock_guard lock(mutex_);
  all.reserve(kept_.size());
  for (const auto& [serial, e] : kept_) all.push_back(e.outcome);
  return all;
}

// Tries each due outcome at most once a call: failures stay in the book, and moving `after` past
// each batch keeps the loop from claiming them again.
void KeptOutcomes::retry(DbPool* pool, int deviceId) {
  saveUnsaved();
  std::optional<qarv::modules::PooledConnection> db;
  bool letGo = false;
  for (unsigned long long after = 0;;) {
    std::vector<KeptOutcome> due = claim(deviceId, after);
    if (due.empty()) break;
    after = due.back().serial;
    // One connection serves all batches, and none is taken from the pool when nothing is due.
    if (!db) db.emplace(pool);
    std::vector<KeptOutcome> updated;
    std::vector<unsigned long long> done;
    bool away = !*db;
    for (KeptOutcome& k : due) {
      if (!away && writer_(db->get(), k)) {
        done.push_back(k.serial);
        if (k.refused && note_) note_(db->get(), k, false, "");
        qarv_log(5, 7, kTag, "the outcome of %s of device %s, %s, is written now.", k.what.c_str(),
                 k.deviceKey.c_str(), k.refused ? "refused by the database before" : "kept while the database failed");
        continue;
      }
      if (!away && failureOf(db->get()) == Failure::Refused) {
        // One refused before is not put aside or logged a second time.
        if (!k.refused) refuse(db->get(), k, false);
      } else {
        // The rest of the batch skips the writer but still goes into `updated`, so its claims are
        // released. If the third of four finds the database away, the first two may be done while
        // the third and fourth wait.
        away = true;  // the database is still away: the rest wait with it
      }
      updated.push_back(k);
    }
    release(updated, done);
    letGo = letGo || !done.empty();
    if (away) break;
  }
  size_t waiting = 0, all = 0;
  {
    std::lock_guard lock(mutex_);
    all = kept_.size();
    waiting = all - refused_;
  }
  journal_.tidy(letGo, waiting, all, [this] { return live(); });
}

// Refused and currently claimed outcomes count as well, so work whose result is being retried is
// still reported as held.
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

bool KeptOutcomes::full() { return size() >= kMostKept; }

// Checks the book's own backlog before asking the journal, since room in the file says nothing
// about lines it has yet to receive.
std::string KeptOutcomes::noRoomWhy() {
  {
    std::lock_guard lock(mutex_);
    if (unsaved_ > 0)
      return std::to_string(unsaved_) + " outcome(s) are kept in memory alone: " + journal_.path() +
             " cannot take them";
    if (!unsavedLetGo_.empty())
      return std::to_string(unsavedLetGo_.size()) + " outcome(s) written are not yet let go in " + journal_.path();
  }
  return journal_.noRoomWhy();
}

std::string KeptOutcomes::whyNoWork() {
  if (const size_t waiting = size(); waiting >= kMostKept)
    return std::to_string(waiting) + " outcomes wait to be written: no work is given to CPEs until fewer wait";
  const std::string why = noRoomWhy();
  return why.empty() ? why : why + ": no work is given to CPEs until outcomes can be kept there again";
}

// Counts only outcomes waiting for the database; refused ones are left out so that they cannot
// fill the bound and stop work for all devices.
size_t KeptOutcomes::size() {
  std::lock_guard lock(mutex_);
  return kept_.size() - refused_;
}

size_t KeptOutcomes::refusedCount() {
  std::lock_guard lock(mutex_);
  return refused_;
}
