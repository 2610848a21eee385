#include "server/modules/provision/task_creation.h"

#include <cstdlib>
#include <ctime>
#include <map>
#include <utility>
#include <mutex>
#include <string>
#include <vector>

#include "platform/datavault/bind.h"
#include "platform/toolbelt/steadyclock.h"

namespace provision {

namespace {

// Wall and steady clocks may part by this much between two sweeps without counting as a step.
constexpr long long kStepSeconds = 10;

// The clocks as the last sweep of each table saw them.
struct Seen {
  CreationClock clock;
  bool known = false;
};
std::mutex gSeenMutex;
std::map<std::string, Seen>& seen() {
  static auto* tables = new std::map<std::string, Seen>;
  return *tables;
}

// Whether the wall clock was set since the table's last sweep.
bool steppedSinceLastSweep(const char* table, CreationClock now) {
  std::lock_guard lock(gSeenMutex);
  Seen& last = seen()[table];
  const bool stepped =
      last.known && std::llabs((now.wallSeconds - last.clock.wallSeconds) -
                               (now.steadyMs - last.clock.steadyMs) / 1000) > kStepSeconds;
  last = {now, true};
  return stepped;
}

}  // namespace

CreationClock creationClockNow() { return {static_cast<long long>(std::time(nullptr)), toolbelt::steadyMs()}; }

int finishTaskCreation(DbConnection* conn, const char* table, int id, int (*remove)(DbConnection* conn, int id)) {
  if (!conn) return 0;
  // The table names are the stores' constants, never outside input.
  const std::string update = std::string("UPDATE ") + table + " SET UNFINISHED = 0 WHERE ID = ? AND UNFINISHED <> 0";
  if (!db_exec_commit(conn, update.c_str(), id)) return 0;
  const std::string there = std::string("SELECT 1 FROM ") + table + " WHERE ID = ?";
  if (db_query_bind(conn, there.c_str(), id) != 0) return 0;
  const bool found = db_move_next_row(conn) == 0;
  db_release_result(conn);
  db_rollback(conn);
  if (found) return 1;
  // Rows stored for a task no longer there would be work of no task.
  remove(conn, id);
  return 0;
}

int removeUnfinishedTasks(DbConnection* conn, const char* table, CreationClock now,
                          int (*remove)(DbConnection* conn, int id)) {
  if (!conn) return -1;
  const std::string t = table;
  const std::string select = "SELECT ID, UNFINISHED FROM " + t + " WHERE UNFINISHED > 0";
  if (db_query_bind(conn, select.c_str()) != 0) return -1;
  std::vector<std::pair<int, long long>> unfinished;
  while (db_move_next_row(conn) == 0) unfinished.emplace_back(db_field_int(conn, 1), db_field_int64(conn, 2));
  db_release_result(conn);
  db_rollback(conn);
  // The time of half-made tasks starts again after a step of the wall clock, and for a stamp ahead of it.
  const bool stepped = steppedSinceLastSweep(table, now);
  const long long before = now.wallSeconds - kUnfinishedTaskSeconds;
  const std::string restamp = "UPDATE " + t + " SET UNFINISHED = ? WHERE ID = ? AND UNFINISHED > 0";
  // Each row is held from the look to its delete: a creation's last request made meanwhile waits, then
  // finds its task gone; one made before the look keeps it.
  const std::string hold = "SELECT ID FROM " + t + " WHERE ID = ? AND UNFINISHED > 0 AND UNFINISHED < ? FOR UPDATE";
  int removed = 0;
  for (const auto& [id, stamp] : unfinished) {
    if (stepped || stamp > now.wallSeconds) {
      if (!db_exec_commit(conn, restamp.c_str(), now.wallSeconds, id)) return -1;
      continue;
    }
    if (stamp >= before) continue;
    if (db_query_bind(conn, hold.c_str(), id, before) != 0) return -1;
    const bool still = db_move_next_row(conn) == 0;
    db_release_result(conn);
    if (!still) {
      db_rollback(conn);
      continue;
    }
    if (remove(conn, id) != 1) return -1;
    ++removed;
  }
  return removed;
}

}  // namespace provision
