#pragma once
// Outcomes the CPE gave whose write failed (the database went away between the answer and its
// write): each is kept and written again until it holds, also across restarts of this program (a
// file of their own under run/, mode 0600: results may hold a CPE's values). Meanwhile the work it
// belongs to is not sent to the device again: the CPE has applied it.
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "platform/datavault/datavault.h"

class CwmpEndpoint;

struct KeptOutcome {
  enum Kind {
    kOperatorResult = 0,  // an operator RPC's result: ok, text
    kTaskRow = 1,         // a task's device row: finish, code, text, linesApplied, lineCount
    kTransferWait = 2     // a transfer the CPE accepted for later: key, since
  };
  int kind = kOperatorResult;
  int deviceId = 0;
  std::string deviceKey;
  int taskKind = 0;  // TaskKind of a task row or a transfer; 0 for an operator RPC
  int ownerId = 0;   // the operator RPC's or the task's id
  std::string what;  // the RPC and its owner, for the log ("SetParameterValues of operator RPC 41")
  bool ok = false;
  int finish = 0, code = 0, linesApplied = 0, lineCount = 0;
  std::string text;
  std::string key;
  long long since = 0;
  unsigned long long serial = 0;  // set when kept
};

// Stores the outcome on the connection (null when the pool gave none): true once it holds.
bool write_kept_outcome(CwmpEndpoint& ep, DbConnection* conn, const KeptOutcome& outcome);

class KeptOutcomes {
 public:
  // At most this many are kept; a further one is logged as lost.
  static constexpr size_t kMostKept = 10000;

  // The file that keeps them across restarts; those it holds are taken in (to be written at the next
  // retry). Empty: none.
  void keepIn(const std::string& path);
  // Keeps an outcome whose first write just failed on `conn`, and says so in the log.
  void keep(KeptOutcome outcome, DbConnection* conn);
  // Tries the kept outcomes again (those of one device, or all with deviceId 0) on a pooled connection;
  // each that holds now is let go, with a line in the log.
  void retry(CwmpEndpoint& ep, int deviceId = 0);
  // True when an outcome of this work of the device waits to be written (RpcKind kRpcOperator with
  // taskKind 0, or kRpcTask with the task's kind).
  bool holds(int deviceId, int rpcKind, int taskKind, int ownerId);
  size_t size();

 private:
  void save();  // with mutex_ held

  std::mutex mutex_;
  std::vector<KeptOutcome> kept_;
  unsigned long long next_ = 0;
  std::string path_;
  std::mutex retrying_;  // one retry at a time: an outcome is never written twice at once
};

// Writes the outcome now; when that fails it is kept for later. True when it was written now.
bool write_or_keep(CwmpEndpoint& ep, DbConnection* conn, KeptOutcome outcome);
