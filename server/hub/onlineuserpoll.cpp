#include "server/hub/onlineuserpoll.h"

#include <chrono>
#include <ctime>
#include <vector>

#include "platform/toolbelt/ini.h"
#include "server/hub/onlineoperdata.h"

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
  for (const OnlineOperData& row : rows) {
    long long limit = static_cast<long long>(row.POLLTIME) + 4LL * heartTime.read();
    if (clock() > limit && deleteOnlineOperData(conn, row.ID) == kOnlineOperDeleted) ++deleted;
  }
  return deleted;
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
  while (self.running()) {
    const auto t0 = steady_clock::now();
    if (DbConnection* conn = db_get_connection(pool_)) {
      purgeStaleSessions(conn, heartTime_);
      db_free_connection(pool_, conn);
    }
    const auto next = t0 + seconds(userPollTime_ > 0 ? userPollTime_ : 0);
    while (self.running() && steady_clock::now() < next)
      self.sleepFor(duration_cast<milliseconds>(next - steady_clock::now()) + milliseconds(1));
    self.sleepFor(milliseconds(1));
  }
}
