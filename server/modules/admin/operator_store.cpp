#include "server/modules/admin/operator_store.h"

#include <map>

#include "platform/datavault/bind.h"
#include "server/modules/common/operator_session.h"

namespace admin {

namespace {

constexpr const char* kSelect =
    "SELECT o.ID, o.LOGINNAME, o.FULLNAME, o.ALGOTYPE, o.KEYTEXT, o.PASSWORD, o.GROUPID, COALESCE(g.NAME, ''),"
    " o.ACCESSSTRATEGY, o.DESCRIPTION, o.PWDFORM, o.MODIFYSEQ FROM t_operator o"
    " LEFT JOIN t_opergroup g ON g.ID = o.GROUPID";

OperatorRow currentRow(DbConnection* conn) {
  OperatorRow r;
  r.id = db_field_int(conn, 1);
  r.loginName = db_field_text(conn, 2);
  r.fullName = db_field_text(conn, 3);
  r.algorithm = db_field_int(conn, 4);
  r.keyText = db_field_text(conn, 5);
  r.password = db_field_text(conn, 6);
  r.groupId = db_field_int(conn, 7);
  r.groupName = db_field_text(conn, 8);
  r.accessStrategy = db_field_int(conn, 9);
  r.description = db_field_text(conn, 10);
  r.passwordForm = db_field_int(conn, 11);
  r.modifySeq = db_field_int(conn, 12);
  return r;
}

}  // namespace

std::optional<OperatorRow> findOperator(DbConnection* conn, const std::string& loginName, bool* failed) {
  if (failed) *failed = false;
  std::string sql = std::string(kSelect) + " WHERE o.LOGINNAME = ?";
  if (db_query_bind(conn, sql.c_str(), loginName) != 0) {
    if (failed) *failed = true;
    return std::nullopt;
  }
  if (db_move_next_row(conn) != 0) return std::nullopt;
  return currentRow(conn);
}

bool allOperators(DbConnection* conn, std::vector<OperatorRow>& rows) {
  std::string sql = std::string(kSelect) + " ORDER BY o.ID";
  if (db_query(conn, sql.c_str()) != 0) return false;
  while (db_move_next_row(conn) == 0) rows.push_back(currentRow(conn));
  // Live as the access check finds sessions: the question before a deletion names who is logged in.
  if (db_query_bind(conn,
                    "SELECT OPERATORID, COUNT(*) FROM t_onlineoperator WHERE ENDED = ? AND POLLTIME >= ?"
                    " GROUP BY OPERATORID",
                    qarv::modules::kSessionLive, qarv::modules::liveSince()) != 0)
    return false;
  std::map<int, int> live;
  while (db_move_next_row(conn) == 0) live[db_field_int(conn, 1)] = db_field_int(conn, 2);
  for (OperatorRow& r : rows)
    if (auto it = live.find(r.id); it != live.end()) r.liveSessions = it->second;
  return true;
}

int groupIdOf(DbConnection* conn, const std::string& groupName) {
  if (groupName.empty()) return 0;
  if (db_query_bind(conn, "SELECT ID FROM t_opergroup WHERE NAME = ?", groupName) != 0) return 0;
  return db_move_next_row(conn) == 0 ? db_field_int(conn, 1) : 0;
}

}  // namespace admin
