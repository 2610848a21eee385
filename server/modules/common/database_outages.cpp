#include "server/modules/common/database_outages.h"

#include <algorithm>
#include <deque>
#include <mutex>

namespace qarv::modules {

namespace {

// Older outages no longer reach back into a live window of any heart time one sets.
constexpr size_t kOutagesKept = 32;

struct Outage {
  long long from = 0, to = 0;  // to 0: under way
};

struct Ledger {
  std::mutex mutex;
  long long lastReached = 0;
  std::deque<Outage> outages;  // oldest first
};

Ledger& ledger() {
  static Ledger l;
  return l;
}

}  // namespace

void noteDatabaseReached(long long now) {
  Ledger& l = ledger();
  std::lock_guard lock(l.mutex);
  l.lastReached = now;
  if (!l.outages.empty() && l.outages.back().to == 0) l.outages.back().to = std::max(now, l.outages.back().from);
}

void noteDatabaseAway(long long now) {
  Ledger& l = ledger();
  std::lock_guard lock(l.mutex);
  if (!l.outages.empty() && l.outages.back().to == 0) return;
  l.outages.push_back({l.lastReached > 0 ? std::min(l.lastReached, now) : now, 0});
  while (l.outages.size() > kOutagesKept) l.outages.pop_front();
}

long long liveSinceAt(long long now, long long liveFor) {
  Ledger& l = ledger();
  std::lock_guard lock(l.mutex);
  // Walk back from now through the seconds the database was there until they make liveFor.
  long long cursor = now, left = liveFor;
  for (auto it = l.outages.rbegin(); it != l.outages.rend(); ++it) {
    const long long to = std::min(it->to == 0 ? now : it->to, cursor);
    if (cursor - to >= left) break;
    left -= cursor - to;
    cursor = std::min(it->from, cursor);
  }
  return cursor - left;
}

void forgetDatabaseOutages() {
  Ledger& l = ledger();
  std::lock_guard lock(l.mutex);
  l.lastReached = 0;
  l.outages.clear();
}

}  // namespace qarv::modules
