// The operation-log writer.
#include "server/modules/common/oplog/oplog.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <set>

#include "platform/datavault/bind.h"
#include "platform/toolbelt/log.h"
#include "platform/toolbelt/utf8text.h"

namespace {

constexpr int kNoSuchTable = 1146;

// Month tables known to exist, so that a record costs one statement and no DDL. A table dropped
// behind our back is noticed by the failing insert and created again.
std::mutex knownMutex;
std::set<std::string> knownTables;

bool isKnown(const std::string& table) {
  std::lock_guard lock(knownMutex);
  return knownTables.count(table) != 0;
}

void setKnown(const std::string& table, bool known) {
  std::lock_guard lock(knownMutex);
  if (known)
    knownTables.insert(table);
  else
    knownTables.erase(table);
}

// On a connection of its own: DDL commits the transaction it runs in, and the caller's may be open.
bool createTableNamed(DbConnection* like, const std::string& table) {
  DbConnection* conn = db_connect_apart(like);
  if (!conn) return false;
  // The name is built from numbers only, so it may go into the statement text.
  const std::string sql = "CREATE TABLE IF NOT EXISTS " + table +
                          " ("
                          "ID int(11) NOT NULL auto_increment,"
                          "OPERATOR varchar(30) NOT NULL default '',"
                          "IPADDRESS varchar(50) NOT NULL,"
                          "MODULEID int(11) NOT NULL default '0',"
                          "OPERTIME bigint(20) NOT NULL,"
                          "OPERDESC varchar(256) NOT NULL,"
                          "RESULT tinyint(4) NOT NULL default '0',"
                          "FAILREASON varchar(512) NOT NULL,"
                          "PRIMARY KEY (ID));";
  const bool created = db_exec(conn, sql.c_str()) != 1;
  if (created) setKnown(table, true);
  db_close_apart(conn);
  return created;
}

}  // namespace

std::string GOperLog::tableNameFor(int64_t time) {
  const time_t t = static_cast<time_t>(time);
  struct tm parts {};
  gmtime_r(&t, &parts);
  char name[48];
  std::snprintf(name, sizeof name, "t_operate_note%d%02d", parts.tm_year + 1900, parts.tm_mon + 1);
  return name;
}

std::string GOperLog::tableName() const {
  return tableNameFor(OPERTIME != 0 ? OPERTIME : static_cast<int64_t>(std::time(nullptr)));
}

void GOperLog::createTable(DbConnection* conn) const {
  if (conn) createTableNamed(conn, tableName());
}

int GOperLog::addOperLog(DbConnection* conn) { return store(conn, true); }

int GOperLog::addOperLogUncommitted(DbConnection* conn) { return store(conn, false); }

int GOperLog::store(DbConnection* conn, bool commit) {
  if (!conn) return 0;
  if (OPERTIME == 0) OPERTIME = static_cast<int64_t>(std::time(nullptr));
  const std::string table = tableName();
  if (!isKnown(table)) createTableNamed(conn, table);

  const std::string sql = "INSERT INTO " + table +
                          " (OPERATOR, IPADDRESS, MODULEID, OPERTIME, OPERDESC, RESULT, FAILREASON)"
                          " VALUES (?, ?, ?, ?, ?, ?, ?)";
  const std::string op = toolbelt::cutChars(OPERATOR, kOperatorChars);
  const std::string ip = toolbelt::cutChars(IPADDRESS, kIpAddressChars);
  const std::string desc = toolbelt::cutChars(OPERDESC, kOperDescChars);
  const std::string reason = toolbelt::cutChars(FAILREASON, kFailReasonChars);
  const int result = std::clamp(RESULT, -128, 127);  // a tinyint column
  auto insert = [&] { return db_exec_bind(conn, sql.c_str(), op, ip, MODULEID, OPERTIME, desc, result, reason); };

  int rc = insert();
  if (rc == 1 && db_get_last_errno(conn) == kNoSuchTable) {
    setKnown(table, false);
    if (createTableNamed(conn, table)) rc = insert();
  }
  if (rc == 1) {
    if (commit) db_rollback(conn);
    return 0;
  }
  const long long id = db_increase_id(conn);
  if (commit && db_commit(conn) != 0) {
    db_rollback(conn);
    return 0;
  }
  ID = static_cast<int>(id);
  return 1;
}

int GOperLog::updateOutcome(DbConnection* conn, int64_t operTime, int id, int result, const std::string& failReason) {
  if (!conn || id <= 0) return 0;
  const std::string sql = "UPDATE " + tableNameFor(operTime) + " SET RESULT = ?, FAILREASON = ? WHERE ID = ?";
  return db_exec_commit(conn, sql.c_str(), std::clamp(result, -128, 127), toolbelt::cutChars(failReason, kFailReasonChars),
                        id);
}

std::string GOperLog::argument(std::string_view text) {
  std::string out;
  for (char c : toolbelt::visibleText(text)) {
    if (c == ';') out += "\\x3b";
    else out += c;
  }
  return out;
}

std::string GOperLog::textId(int id, std::initializer_list<std::string_view> args, bool lastSemicolon) {
  std::string out = std::to_string(id);
  if (args.size() == 0) return out;
  for (std::string_view a : args) {
    out += ';';
    out.append(a);
  }
  if (lastSemicolon) out += ';';
  return out;
}
