#pragma once
// The file under run/ that keeps outcomes across restarts of the endpoint, as a journal: a line is
// appended for each outcome kept (or whose progress changed) and for each let go, so a keep costs one
// short write, not a rewrite of all the others. At the start it is read back and written anew with only
// the outcomes still kept. Mode 0600 (results may hold a CPE's values), an existing file's too, and a
// link at its name is never followed: it is replaced by the file. Lines that cannot be read, and
// outcomes the database refused for good, go to a file beside it (".aside"), where an administrator
// finds them.
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "server/cpegate/kept_outcome.h"

class KeptJournal {
 public:
  KeptJournal() = default;
  ~KeptJournal();
  KeptJournal(const KeptJournal&) = delete;
  KeptJournal& operator=(const KeptJournal&) = delete;

  // Reads what the file holds: the outcomes still kept (each with its serial), and how many lines could
  // not be read (kept aside). Then writes it anew and keeps it open to append to. Empty path: nothing.
  std::vector<KeptOutcome> open(const std::string& path, size_t& unreadable);
  // Appends: the outcome kept (or as it stands now); the outcomes of these serials let go.
  bool kept(const KeptOutcome& outcome);
  bool letGo(const std::vector<unsigned long long>& serials);
  // The file written anew with only the outcomes still kept, `live()` of them, once it has grown to many
  // times their lines (or they are none). `live` is taken while nothing is appended.
  void rewriteIfLong(size_t liveCount, const std::function<std::vector<KeptOutcome>()>& live);
  // The outcome's line in the file beside, with why it is there.
  void putAside(const KeptOutcome& outcome, const std::string& why);
  const std::string& path() const { return path_; }

 private:
  bool append(const std::string& text);
  bool rewrite(const std::vector<KeptOutcome>& live);  // with mutex_ held
  void aside(const std::string& text);

  std::mutex mutex_;
  std::string path_;
  int fd_ = -1;
  size_t lines_ = 0;
};
