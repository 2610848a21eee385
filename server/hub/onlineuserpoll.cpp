#include "server/hub/onlineuserpoll.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <vector>

#include "platform/toolbelt/ini.h"
#include "server/hub/onlineoperdata.h"
#include "server/modules/common/database_outages.h"

int HeartTimeReader::read() {
  ini_t ini = ini_open(path_.c_str());
  if (!ini) return lastGood_;
  int value = ini_get_int_value(ini, "BASE", "HeartTime", kDefault);
  ini_close(ini);
  lastGood_ = value < 1 ? 1 : value;
  return lastGood_;
}

long long purgeClockNow() { return static_cast<long long>(std::time(nullptr)); }

int purgeStaleSessions(DbConnection* conn, HeartTimeReader& heartTime, PurgeClock clock) {
  if (!conn) return 0;
  std::vector<OnlineOperData> rows;
  if (queryAllOnlineOperData(conn, rows) != 1) return 0;
  int deleted = 0;
  // One bound for the pass: the heart time is a file read, the outages a walk under a lock.
  const long long liveSince = qarv::modules::liveSinceAt(clock(), 4LL * heartTime.read());
  for (const OnlineOperData& row : rows) {
    if (row.POLLTIME < liveSince && deleteOnlineOperData(conn, row.ID) == kOnlineOperDeleted) ++deleted;
  }
  return deleted;
}

bool probeDatabase(DbConnection* conn, PurgeClock clock) {
  const bool reached = db_query(conn, "SELECT 1") == 0;
  db_release_result(conn);
  db_rollback(conn);
  if (reached)
    qarv::modules::noteDatabaseReached(clock());
  else if (db_server_away(db_get_last_errno(conn)))
    qarv::modules::noteDatabaseAway(clock());
  return reached;
}

namespace {
std::unique_ptr<GOnlineUserPoll> gOnlineUserPoll;
}

GOnlineUserPoll* GOnlineUserPoll::getInstance(DbPool* pool, int userPollTime, const std::string& systemParamPath) {
  if (!gOnlineUserPoll) gOnlineUserPoll.reset(new GOnlineUserPoll(pool, userPollTime, systemParamPath));
  return gOnlineUserPoll.get();
}

GOnlineUserPoll* GOnlineUserPoll::instance() { return gOnlineUserPoll.get(); }

void GOnlineUserPoll::stopInstance() {
  if (gOnlineUserPoll) gOnlineUserPoll->thread_.stop();
  gOnlineUserPoll.reset();
}

GOnlineUserPoll::GOnlineUserPoll(DbPool* pool, int userPollTime, const std::string& systemParamPath)
    : pool_(pool), userPollTime_(userPollTime), heartTime_(systemParamPath) {
  thread_.start([this](PollThread& self) { loop(self); });
}

GOnlineUserPoll::~GOnlineUserPoll() { thread_.stop(); }

void GOnlineUserPoll::loop(PollThread& self) {
  using namespace std::chrono;
  // The database is looked at every second, so that an outage is known to the second; the purge
  // follows the user poll time.
  constexpr auto kProbeEvery = seconds(1);
  auto nextPurge = steady_clock::now();
  while (self.running()) {
    bool reached = false;
    if (DbConnection* conn = db_get_connection(pool_)) {
      reached = probeDatabase(conn);
      if (reached && steady_clock::now() >= nextPurge) {
        const auto t0 = steady_clock::now();
        purgeStaleSessions(conn, heartTime_);
        nextPurge = t0 + seconds(userPollTime_ > 0 ? userPollTime_ : 0);
      }
      db_free_connection(pool_, conn);
    }
    // A database away is looked at again a second later, not at the purge's pace.
    const auto soonest = steady_clock::now() + kProbeEvery;
    const auto next = reached ? std::min(nextPurge, soonest) : soonest;
    while (self.running() && steady_clock::now() < next)
      self.sleepFor(duration_cast<milliseconds>(next - steady_clock::now()) + milliseconds(1));
    self.sleepFor(milliseconds(1));
  }
}
