#pragma once
// The file under run/ that keeps outcomes across restarts of the endpoint, as a journal: a line is
// appended for each outcome kept (or whose progress changed, or refused for good) and for each let go,
// so a keep costs one short write, not a rewrite of all the others. At the start it is read back and
// written anew with only the outcomes still kept. Mode 0600 (results may hold a CPE's values), an
// existing file's too. An append writes a whole line or nothing: a short write (a full disk) is cut
// back, and room for the next lines is reserved beyond the file's end, so that outcomes are still kept
// while the disk is full. A link (or anything but a file) at its name is refused: never followed, never
// replaced, named in the log. Lines that cannot be read, and outcomes the database refused for good,
// go to a file beside it (".aside"), where an administrator finds them; while that file cannot be
// written they stay in the journal.
#include <sys/types.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "server/cpegate/kept_outcome.h"

class KeptJournal {
 public:
  // The room reserved beyond the file's end; below half of it the journal says it has no room.
  static constexpr size_t kRoom = 1 << 20;

  explicit KeptJournal(size_t room = kRoom) : room_(room) {}
  ~KeptJournal();
  KeptJournal(const KeptJournal&) = delete;
  KeptJournal& operator=(const KeptJournal&) = delete;

  // Reads what the file holds: the outcomes still kept or refused (each with its serial); lines that
  // cannot be read are set aside (the log says how many, and where). Then writes it anew and keeps it
  // open to append to. Empty path: nothing.
  std::vector<KeptOutcome> open(const std::string& path);
  // Appends: the outcome kept (or as it stands now, or refused); the outcomes of these serials let go.
  // False when the line could not be written whole (the file is then as before).
  bool kept(const KeptOutcome& outcome);
  bool letGo(const std::vector<unsigned long long>& serials);
  // Empty while further outcomes can be kept in the file (it is open and its reserved room holds), else
  // why not. Tries to reserve room again (or to open the file, once a refused link is gone) first.
  std::string noRoomWhy();
  // Lines that could not be set aside are tried again. Then, after outcomes were let go, the file is
  // written anew with only the outcomes still kept or refused, `live()` of them (`liveCount`, of which
  // `waiting` wait to be written), once it has grown to many times their lines, or none waits any
  // more; so it is once lines that waited in it are set aside. `live` is taken while nothing is
  // appended.
  void tidy(bool afterLetGo, size_t waiting, size_t liveCount, const std::function<std::vector<KeptOutcome>()>& live);
  // The outcome's line in the file beside, with why it is there; false (said in the log) when that file
  // cannot be written.
  bool putAside(KeptOutcome outcome, const std::string& why);
  const std::string& path() const { return path_; }

 private:
  bool append(const std::string& text);
  bool rewrite(const std::vector<KeptOutcome>& live);  // with mutex_ held
  bool aside(const std::string& text);                 // with mutex_ held
  bool reserve();                                      // with mutex_ held
  bool openFile();                                     // with mutex_ held

  const size_t room_;
  std::mutex mutex_;
  std::string path_;
  int fd_ = -1;
  size_t lines_ = 0;
  off_t end_ = 0;                     // the file's size
  off_t reservedEnd_ = 0;             // the file's room is reserved up to here
  bool reserveWorks_ = true;          // false where the file system cannot reserve
  bool ragged_ = false;               // a cut-back failed: the file may end inside a line
  bool refused_ = false;              // a link or other non-file at the name
  std::vector<std::string> unsetAside_;  // unreadable lines the file beside did not take yet
};
