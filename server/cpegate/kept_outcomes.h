#pragma once
// Outcomes the CPE gave whose write failed (the database went away between the answer and its
// write): each is kept with the write that stores it and tried again until it holds. Meanwhile the
// work it belongs to is not sent to the device again: the CPE has applied it.
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/datavault/datavault.h"

class CwmpEndpoint;

struct KeptOutcome {
  int deviceId = 0;
  std::string deviceKey;
  // The work it belongs to, as its queued RPC names it (RpcKind, TaskKind, owner id).
  int kind = 0;
  int taskKind = 0;
  int ownerId = 0;
  std::string what;  // the RPC and its owner, for the log ("SetParameterValues of operator RPC 41")
  // Stores the outcome on the connection (null when the pool gave none): true once it holds.
  std::function<bool(CwmpEndpoint&, DbConnection*)> write;
  unsigned long long serial = 0;  // set when kept
};

class KeptOutcomes {
 public:
  // At most this many are kept; a further one is logged as lost.
  static constexpr size_t kMostKept = 10000;

  // Keeps an outcome whose first write just failed on `conn`, and says so in the log.
  void keep(KeptOutcome outcome, DbConnection* conn);
  // Tries the kept outcomes again (those of one device, or all with deviceId 0) on a pooled connection;
  // each that holds now is let go, with a line in the log.
  void retry(CwmpEndpoint& ep, int deviceId = 0);
  // True when an outcome of this work of the device waits to be written.
  bool holds(int deviceId, int kind, int taskKind, int ownerId);
  size_t size();

 private:
  std::mutex mutex_;
  std::vector<KeptOutcome> kept_;
  unsigned long long next_ = 0;
  std::mutex retrying_;  // one retry at a time: an outcome is never written twice at once
};

// Writes the outcome now; when that fails it is kept for later. True when it was written now.
bool write_or_keep(CwmpEndpoint& ep, DbConnection* conn, KeptOutcome outcome);
