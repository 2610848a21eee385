#pragma once
// Outcomes the CPE gave whose write failed because the database was away (it went between the answer
// and its write): each is kept and written again once the database is back, also across restarts of
// this program (kept_journal.h). Meanwhile the work it belongs to is not sent to the device again: the
// CPE has applied it. An outcome the database refuses for good (a constraint, a trigger, its work
// deleted) is logged with the device and the RPC, put aside and let go: the others go on. It is still
// remembered, and tried again at each session of its device: while the database refuses it, its work
// is not sent to the device again. While an outcome can be kept neither in the database nor on disk,
// no work is given out (noRoomWhy()).
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/datavault/datavault.h"
#include "server/cpegate/kept_journal.h"
#include "server/cpegate/kept_outcome.h"

class KeptOutcomes {
 public:
  // Stores the outcome on the connection (null when the pool gave none): true once it holds. Records in
  // `outcome` the steps it wrote, so that a later try writes none of them twice.
  using Writer = std::function<bool(DbConnection* conn, KeptOutcome& outcome)>;
  // Told on the connection that the database refused the outcome for good (`refused`, with why), or
  // that a refused one is written now.
  using RefusalNote = std::function<void(DbConnection* conn, const KeptOutcome& outcome, bool refused,
                                         const std::string& why)>;

  // Beyond this many, no further work is given to CPEs until fewer are kept (full()): an outcome is
  // never lost for the bound, and its work is never sent again.
  static constexpr size_t kMostKept = 10000;
  // Outcomes written (or tried) at a time, between which others may keep theirs.
  static constexpr size_t kBatch = 64;

  // Refused outcomes remembered at most; beyond, the oldest is forgotten (its work may be sent again).
  static constexpr size_t kMostRefused = 10000;

  // `room`: what the file reserves for further outcomes (kept_journal.h).
  explicit KeptOutcomes(Writer writer, size_t room = KeptJournal::kRoom, RefusalNote note = nullptr);

  // The file that keeps them across restarts; those it holds are taken in (to be written at the next
  // retry). Empty: none.
  void keepIn(const std::string& path);
  // Writes the outcome now. When the database is away it is kept for later (and said in the log); when
  // the database refuses it for good it is logged and put aside. True when it was written now.
  bool writeOrKeep(DbConnection* conn, KeptOutcome outcome);
  // Tries the kept outcomes again (those of one device, refused ones too, or all kept while the database
  // failed with deviceId 0) on a connection of the pool, none that another retry is writing; each that
  // holds now is let go, with a line in the log. First writes to the file what it could not take
  // before. Holds no lock while it writes.
  void retry(DbPool* pool, int deviceId = 0);
  // True when an outcome of this work of the device waits to be written, or is refused (RpcKind
  // kRpcOperator with taskKind 0, or kRpcTask with the task's kind).
  bool holds(int deviceId, int rpcKind, int taskKind, int ownerId);
  // At the bound (kMostKept waiting to be written).
  bool full();
  // Why an outcome could now be kept neither in the database nor on disk (one is kept in memory alone,
  // or the file has no room for the next); empty while it could.
  std::string noRoomWhy();
  // Why no work is to be given to CPEs now (at the bound, or noRoomWhy()); empty while it may.
  std::string whyNoWork();
  // Waiting to be written; refused ones apart.
  size_t size();
  size_t refusedCount();

 private:
  struct Entry {
    KeptOutcome outcome;
    bool claimed = false;   // a retry (or its keeper) works on it
    bool onDisk = true;     // the file holds it as it stands
  };
  enum class Failure { Away, Refused };
  Failure failureOf(DbConnection* conn) const;
  // The outcome just failed on `conn` for good: logged, put aside and marked refused.
  void refuse(DbConnection* conn, KeptOutcome& outcome, bool firstTry);
  // A new entry for the outcome, journaled; true when the file took it (else `error` says why).
  bool add(KeptOutcome& outcome, size_t& waiting, int& error);
  // The unclaimed outcomes of the device (0: all kept while the database failed) after serial `after`,
  // at most kBatch, now claimed.
  std::vector<KeptOutcome> claim(int deviceId, unsigned long long after);
  void release(const std::vector<KeptOutcome>& updated, const std::vector<unsigned long long>& done);
  // What the file could not take before, and refused outcomes not yet put aside, tried again.
  void saveUnsaved();
  void forget(std::map<unsigned long long, Entry>::iterator at);  // with mutex_ held
  std::vector<KeptOutcome> live();

  const Writer writer_;
  const RefusalNote note_;
  KeptJournal journal_;
  std::mutex mutex_;
  std::map<unsigned long long, Entry> kept_;  // by serial: oldest first
  std::unordered_map<int, std::set<unsigned long long>> byDevice_;
  size_t refused_ = 0;  // entries refused
  size_t unsaved_ = 0;  // entries the file does not hold as they stand
  size_t asideDue_ = 0;  // refused entries not yet in the file beside
  std::set<unsigned long long> unsavedLetGo_;  // let go, and the file has not said so yet
  unsigned long long next_ = 0;
  bool pathSet_ = false;
};
