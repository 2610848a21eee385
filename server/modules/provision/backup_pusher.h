#pragma once
// The hub's pushes of uploaded backup files to operators' clients, on a few workers of their own: the
// backup poll offers what waits in the upload folder each pass and never waits for a client itself,
// nor does any CPE session. A file that no client took is offered again after a wait that grows from
// a few seconds to a minute, for as long as an operator of its task is logged in (the file is the
// operator's data: it never leaves unread); a delivered file's rows are written by the next pass, on
// the poll's connection, and only then does the file leave. A row that waits for a file no longer
// there fails.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/datavault/datavault.h"
#include "server/modules/provision/backup_return.h"

namespace provision {

class BackupPusher {
 public:
  explicit BackupPusher(int workers = 4);
  ~BackupPusher();
  BackupPusher(const BackupPusher&) = delete;
  BackupPusher& operator=(const BackupPusher&) = delete;

  // One pass on the caller's connection: settles the files delivered since the last, then hands the
  // waiting files whose turn came to the workers. The number of files handed over.
  int offer(DbConnection* conn);
  // Files queued or in a push now.
  size_t inFlight();

 private:
  struct Delivered {
    BackupPush push;
    std::string claim;
  };
  void run();
  bool due(const std::string& name, long long nowMs) const;  // mu_ held
  void later(const std::string& name, long long nowMs);      // mu_ held

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<BackupPush> queue_;
  std::set<std::string> busy_;  // file names queued or in a push
  struct Retry {
    long long atMs = 0;
    int waitMs = 0;
  };
  std::map<std::string, Retry> retries_;
  std::vector<Delivered> delivered_;
  std::vector<BackupPush> notTaken_;  // pushes that no receiver took, their rows written by the next pass
  std::vector<std::thread> workers_;
  bool stop_ = false;
  std::atomic<bool> stopping_{false};  // pushes that run end soon: the hub that stops waits for no client
};

}  // namespace provision
