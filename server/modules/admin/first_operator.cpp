#include "server/modules/admin/first_operator.h"

#include "platform/datavault/bind.h"
#include "platform/toolbelt/encrypt.h"
#include "server/modules/admin/passwords.h"

namespace admin {

namespace {

constexpr const char* kAdmin = "admin";

bool run(DbConnection* conn, const std::string& password, bool& created) {
  created = false;
  // A locking read: a second set-up running at the same time waits here and then finds the operator.
  if (db_query(conn, "SELECT ID FROM t_operator ORDER BY ID LIMIT 1 FOR UPDATE") != 0) return false;
  if (db_move_next_row(conn) == 0) return true;
  if (db_exec_bind(conn, "INSERT IGNORE INTO t_opergroup (NAME, AUTHORITYTYPE, DESCRIPTION) VALUES (?, 0, '')",
                   kAdmin) != 0 ||
      db_query_bind(conn, "SELECT ID FROM t_opergroup WHERE NAME = ?", kAdmin) != 0 || db_move_next_row(conn) != 0)
    return false;
  const int groupId = db_field_int(conn, 1);
  const unsigned short key = TOOLBELT_DEFAULT_PASSWORD_KEY;
  const std::string encoded = encodePassword(0, password, key);
  const std::string stored = encoded.empty() ? std::string() : hashCredential(encoded);
  if (stored.empty() ||
      db_exec_bind(conn,
                   "INSERT IGNORE INTO t_opergroup_auth (GROUPID, RIGHTID)"
                   " SELECT ?, RIGHTID FROM t_default_authority WHERE AUTHORITYTYPE = 0",
                   groupId) != 0 ||
      db_exec_bind(conn,
                   "INSERT INTO t_operator (LOGINNAME, FULLNAME, ALGOTYPE, KEYTEXT, PASSWORD, GROUPID, ACCESSSTRATEGY,"
                   " DESCRIPTION, PWDFORM) VALUES (?, '', 0, ?, ?, ?, 0, '', ?)",
                   kAdmin, std::to_string(key), stored, groupId, kPasswordFormHashed) != 0)
    return false;
  const long long operatorId = db_increase_id(conn);
  if (db_exec_bind(conn,
                   "INSERT INTO t_operator_auth (OPERATORID, RIGHTID)"
                   " SELECT ?, RIGHTID FROM t_default_authority WHERE AUTHORITYTYPE = 0",
                   operatorId) != 0 ||
      db_commit(conn) != 0)
    return false;
  created = true;
  return true;
}

}  // namespace

FirstOperator createFirstOperator(DbConnection* conn, const std::string& password) {
  if (!conn) return FirstOperator::Failed;
  bool created = false;
  bool ok = run(conn, password, created);
  db_rollback(conn);
  if (!ok) return FirstOperator::Failed;
  return created ? FirstOperator::Created : FirstOperator::AlreadyThere;
}

}  // namespace admin
