#pragma once
// The session purge: deletes the t_onlineoperator rows of operators whose keep-alives stopped
// (POLLTIME older than four heart times, the seconds the database was away left out), once every
// user poll time; the database is looked at every second so that its outages are known.
#include <memory>
#include <string>

#include "platform/datavault/datavault.h"
#include "server/hub/pollthread.h"

// [BASE] HeartTime of systemParam.ini, in seconds (default 20, at least 1). A file that cannot be
// read gives the last value read (at first the default): a passing read failure must not make the
// purge take every session for stale.
class HeartTimeReader {
 public:
  static constexpr int kDefault = 20;
  explicit HeartTimeReader(std::string systemParamPath) : path_(std::move(systemParamPath)) {}
  int read();

 private:
  std::string path_;
  int lastGood_ = kDefault;
};

// Seconds since 1970, as the purge sees them (tests pass their own).
using PurgeClock = long long (*)();
long long purgeClockNow();

// One purge pass on `conn`: every row whose POLLTIME + 4 x heart time lies before now is deleted,
// the database's outages not counted (database_outages.h). Returns the number of rows deleted;
// nothing happens without a connection.
int purgeStaleSessions(DbConnection* conn, HeartTimeReader& heartTime, PurgeClock clock = purgeClockNow);
// One look at the database on `conn`, noted as reached or away. True when it answered.
bool probeDatabase(DbConnection* conn, PurgeClock clock = purgeClockNow);

class GOnlineUserPoll {
 public:
  // Get-or-create; creating starts the thread, which looks at the database every second and makes a
  // pass with a connection of `pool` every `userPollTime` seconds (1 ms apart when that is 0 or less).
  static GOnlineUserPoll* getInstance(DbPool* pool, int userPollTime, const std::string& systemParamPath);
  static GOnlineUserPoll* instance();
  // Clears the running flag, waits for the thread and deletes the singleton.
  static void stopInstance();

  ~GOnlineUserPoll();

 private:
  GOnlineUserPoll(DbPool* pool, int userPollTime, const std::string& systemParamPath);
  void loop(PollThread& self);

  DbPool* pool_;
  int userPollTime_;
  HeartTimeReader heartTime_;
  PollThread thread_;
};
