#include "server/modules/common/operator_session.h"

#include <chrono>
#include <ctime>
#include <mutex>

#include "platform/datavault/bind.h"
#include "platform/toolbelt/ini.h"
#include "server/modules/common/database_outages.h"
#include "server/modules/common/session_secret.h"

namespace qarv::modules {

namespace {

constexpr int kDefaultHeartTime = 20;
constexpr auto kHeartTimeRefresh = std::chrono::seconds(5);

struct Settings {
  std::mutex mutex;
  std::string folder = "../conf";
  int heartTime = kDefaultHeartTime;
  bool read = false;
  std::chrono::steady_clock::time_point readAt;
};

Settings& settings() {
  static Settings s;
  return s;
}

int readHeartTime(const std::string& folder) {
  ini_t ini = ini_open((folder + "/systemParam.ini").c_str());
  int value = ini_get_int_value(ini, "BASE", "HeartTime", kDefaultHeartTime);  // a null handle gives the default
  ini_close(ini);
  return value < 1 ? 1 : value;
}

}  // namespace

long long liveSince() { return liveSinceAt(static_cast<long long>(std::time(nullptr)), 4LL * heartTimeSeconds()); }

void setConfFolder(const std::string& folder) {
  Settings& s = settings();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.folder = folder;
  s.read = false;
}

std::string confFolder() {
  Settings& s = settings();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.folder;
}

int heartTimeSeconds() {
  Settings& s = settings();
  std::lock_guard<std::mutex> lock(s.mutex);
  const auto now = std::chrono::steady_clock::now();
  if (!s.read || now - s.readAt >= kHeartTimeRefresh) {
    s.heartTime = readHeartTime(s.folder);
    s.read = true;
    s.readAt = now;
  }
  return s.heartTime;
}

Lookup findSessionBySecret(DbConnection* conn, std::string_view secret, const std::string& address,
                           ActingOperator& session) {
  if (secret.empty()) return Lookup::None;
  const std::string hash = sessionSecretHash(secret);
  if (hash.empty()) return Lookup::Failed;
  if (db_query_bind(conn,
                    "SELECT ID, OPERATORID, LOGINNAME, ENDED FROM t_onlineoperator"
                    " WHERE SECRETHASH = ? AND LOGINIP = ? AND POLLTIME >= ?",
                    hash, address, liveSince()) != 0)
    return Lookup::Failed;
  if (db_move_next_row(conn) != 0) return Lookup::None;
  session.sessionId = db_field_int(conn, 1);
  session.operatorId = db_field_int(conn, 2);
  session.loginName = db_field_text(conn, 3);
  const int ended = db_field_int(conn, 4);
  session.ended = ended != kSessionLive;
  session.accountRemoved = ended == kSessionAccountRemoved;
  db_release_result(conn);
  return Lookup::Found;
}

Lookup sessionOfSecret(DbConnection* conn, std::string_view secret, const std::string& address) {
  if (secret.empty()) return Lookup::None;
  const std::string hash = sessionSecretHash(secret);
  if (hash.empty()) return Lookup::Failed;
  if (db_query_bind(conn, "SELECT 1 FROM t_onlineoperator WHERE SECRETHASH = ? AND LOGINIP = ? LIMIT 1", hash,
                    address) != 0)
    return Lookup::Failed;
  const bool found = db_move_next_row(conn) == 0;
  db_release_result(conn);
  return found ? Lookup::Found : Lookup::None;
}

Lookup holdsAnyRight(DbConnection* conn, int operatorId, const char* const* rights, int count) {
  // Up to four alternatives a statement; each statement binds them as one list.
  constexpr int kPerQuery = 4;
  for (int first = 0; first < count; first += kPerQuery) {
    std::string ids[kPerQuery];
    int n = 0;
    for (int i = first; i < count && i < first + kPerQuery; ++i)
      if (rights[i]) ids[n++] = rights[i];
    if (n == 0) continue;
    for (int i = n; i < kPerQuery; ++i) ids[i] = ids[0];
    // The operator's own rights only: the set that QueryOperatorAuth shows and the operator editor
    // changes. A deleted operator holds nothing, whatever rows are left for its id.
    if (db_query_bind(conn,
                      "SELECT 1 FROM t_operator o JOIN t_operator_auth a ON a.OPERATORID = o.ID"
                      " WHERE o.ID = ? AND a.RIGHTID IN (?, ?, ?, ?) LIMIT 1",
                      operatorId, ids[0], ids[1], ids[2], ids[3]) != 0)
      return Lookup::Failed;
    if (db_move_next_row(conn) == 0) return Lookup::Found;
  }
  return Lookup::None;
}

}  // namespace qarv::modules
