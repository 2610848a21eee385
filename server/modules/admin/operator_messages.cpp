// Operators: add, modify, delete and the two lists of group 1.
#include "platform/datavault/bind.h"
#include "server/modules/admin/grant_rules.h"
#include "server/modules/admin/admin_oplog.h"
#include "server/modules/admin/handlers.h"
#include "server/modules/admin/operator_store.h"
#include "server/modules/admin/passwords.h"
#include "server/modules/common/change_mark.h"
#include "server/modules/common/module_frame.h"
#include "server/modules/common/operator_session.h"

namespace admin {

namespace {

// AddOperator's answer for a login name that is taken (the operator editor tells it apart).
constexpr int kLoginNameTaken = 61011;
constexpr int kNoSuchOperator = 2;

// Field widths the request may carry at all; the stored widths are checked after reading.
constexpr int kWireText = 1000;

struct OperatorFields {
  std::string acting;
  int id = 0;
  OperatorRow row;
  int seq = qarv::modules::kNoChangeCheck;  // ModifyOperator: the counter the editor read
};

// 1.1.2 and 1.1.4 share their fields; 1.1.4 carries the id after the acting operator.
bool readOperatorFields(const Request& req, bool withId, OperatorFields& f) {
  qarv::packet::FieldReader r = req.reader();
  OperatorRow& o = f.row;
  if (!r.readText("Login operator", f.acting, kWireText)) return false;
  if (withId && !r.readInt("id", f.id)) return false;
  if (!r.readBitText("Login name", o.loginName, kWireText) ||
      !r.readNullOrBitText("Full name", o.fullName, kWireText) || !r.readInt("Algorithm", o.algorithm))
    return false;
  if (o.algorithm == 0 && !r.readBitText("Key", o.keyText, kWireText)) return false;
  return r.readBitText("Password", o.password, kWireText) && r.readBitText("Group name", o.groupName, kWireText) &&
         r.readNullOrBitText("Description", o.description, kWireText) &&
         r.readInt("Access strategy", o.accessStrategy) && (!withId || qarv::modules::readChangeSeq(r, f.seq));
}

// An empty password is allowed only where it means "keep the stored one" (ModifyOperator).
bool fitsColumns(const OperatorRow& o, bool passwordRequired = true) {
  return !o.loginName.empty() && o.loginName.size() <= kLoginNameChars && o.fullName.size() <= kFullNameChars &&
         o.algorithm >= 0 && o.algorithm <= 2 && o.keyText.size() <= kKeyTextChars &&
         (!passwordRequired || !o.password.empty()) && o.password.size() <= kPasswordChars &&
         o.groupName.size() <= kGroupNameChars &&
         o.description.size() <= kDescriptionChars && (o.accessStrategy == 0 || o.accessStrategy == 1);
}

}  // namespace

void addOperator(const Request& req) {
  OperatorFields f;
  if (!readOperatorFields(req, false, f)) return;
  PooledConnection db(req);
  if (!db) return;
  DbConnection* conn = db.get();
  const OperatorRow& o = f.row;
  int result = 0, id = 0;
  bool failed = false;
  if (!fitsColumns(o)) {
    result = 0;
  } else if (findOperator(conn, o.loginName, &failed) || failed) {
    result = failed ? 0 : kLoginNameTaken;
  } else if (const std::string stored = hashCredential(o.password);
             stored.empty() ||
             db_exec_bind(conn,
                          "INSERT INTO t_operator (LOGINNAME, FULLNAME, ALGOTYPE, KEYTEXT, PASSWORD, GROUPID,"
                          " ACCESSSTRATEGY, DESCRIPTION, PWDFORM) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
                          o.loginName, o.fullName, o.algorithm, o.keyText, stored, groupIdOf(conn, o.groupName),
                          o.accessStrategy, o.description, kPasswordFormHashed) != 0) {
    result = db_get_last_errno(conn) == DB_ERR_DUPLICATE_KEY ? kLoginNameTaken : 0;
  } else {
    id = static_cast<int>(db_increase_id(conn));
    result = commit(conn) ? 1 : 0;
    if (result != 1) id = 0;
  }
  db_rollback(conn);
  writeOperLog(conn, req, kLogAddOperator, {o.loginName}, result == 1, result == kLoginNameTaken ? 65008 : 65003);
  db.release();
  replyInts(req, 100, {{"retcode", result}, {"id", id}});
}

void modifyOperator(const Request& req) {
  OperatorFields f;
  if (!readOperatorFields(req, true, f)) return;
  PooledConnection db(req);
  if (!db) return;
  DbConnection* conn = db.get();
  OperatorRow& o = f.row;
  int result = 0;
  qarv::modules::ChangeMark mark;
  const Reach reach = mayChangeOperator(conn, req.actor, f.id);
  if (reach == Reach::Refused) return qarv::modules::refuseRequest(conn, req, req.replyWanted());
  if (reach == Reach::Allowed && fitsColumns(o, false) &&
      db_query_bind(conn, "SELECT ALGOTYPE, KEYTEXT, PASSWORD, PWDFORM FROM t_operator WHERE ID = ?", f.id) == 0) {
    if (db_move_next_row(conn) != 0) {
      result = kNoSuchOperator;
    } else {
      std::string stored;
      int form = kPasswordFormHashed;
      if (o.password.empty()) {
        // The lists never carry password texts, so an editor that left the password alone sends
        // none: the stored text stays with the algorithm and key it was made with.
        o.algorithm = db_field_int(conn, 1);
        o.keyText = db_field_text(conn, 2);
        stored = db_field_text(conn, 3);
        form = db_field_int(conn, 4);
      } else {
        stored = hashCredential(o.password);
      }
      db_release_result(conn);
      // The login name stays: it cannot be changed.
      if (!stored.empty())
        result = qarv::modules::execChange(
            conn, {"t_operator", f.id, f.seq, req.actor.loginName, qarv::modules::now()},
            "FULLNAME = ?, ALGOTYPE = ?, KEYTEXT = ?, PASSWORD = ?, PWDFORM = ?, GROUPID = ?, ACCESSSTRATEGY = ?,"
            " DESCRIPTION = ?",
            mark, o.fullName, o.algorithm, o.keyText, stored, form, groupIdOf(conn, o.groupName), o.accessStrategy,
            o.description);
    }
  }
  db_rollback(conn);
  writeOperLog(conn, req, kLogModifyOperator, {o.loginName}, result == 1, reasonOf(result, 65004));
  db.release();
  if (result == qarv::modules::kChangedMeanwhile) return qarv::modules::replyChangedMeanwhile(req, mark);
  replyInts(req, 100, {{"retcode", result}});
}

void deleteOperator(const Request& req) {
  qarv::packet::FieldReader r = req.reader();
  std::string acting, login, groupName;
  if (!r.readText("Login operator", acting, kWireText) || !r.readBitText("Login name", login, kWireText) ||
      !r.readBitText("Group name", groupName, kWireText))
    return;
  PooledConnection db(req);
  if (!db) return;
  DbConnection* conn = db.get();
  int result = 0;
  bool failed = false;
  std::optional<OperatorRow> op = findOperator(conn, login, &failed);
  const Reach reach = op ? mayChangeOperator(conn, req.actor, op->id) : Reach::Allowed;
  if (op && (op->loginName == kBuiltInAdmin || op->id == req.actor.operatorId || reach == Reach::Refused))
    return qarv::modules::refuseRequest(conn, req, req.replyWanted());
  if (reach == Reach::Failed) {
    result = 0;
  } else if (!failed && !op) {
    result = kNoSuchOperator;
  } else if (op && db_exec_bind(conn, "DELETE FROM t_operator_auth WHERE OPERATORID = ?", op->id) == 0 &&
             db_exec_bind(conn, "DELETE FROM t_operator_access WHERE OPERATORID = ?", op->id) == 0 &&
             // Its sessions stay, marked, until their clients learn it at their next keep-alive.
             db_exec_bind(conn, "UPDATE t_onlineoperator SET ENDED = ? WHERE OPERATORID = ?",
                          qarv::modules::kSessionAccountRemoved, op->id) == 0 &&
             db_exec_bind(conn, "DELETE FROM t_operator WHERE ID = ?", op->id) == 0 && commit(conn)) {
    result = 1;
  }
  db_rollback(conn);
  writeOperLog(conn, req, kLogDeleteOperator, {login}, result == 1, reasonOf(result, 65005));
  db.release();
  replyInts(req, 100, {{"retcode", result}});
}

void queryAllOperator(const Request& req) {
  PooledConnection db(req);
  if (!db) return;
  std::vector<OperatorRow> rows;
  bool ok = allOperators(db.get(), rows);
  db.release();
  if (!ok) return replyFailure(req);
  replyList(req, 5, rows.size(), [&](qarv::packet::PacketWriter& w, size_t i) {
    const OperatorRow& o = rows[i];
    auto bits = [&w](const char* field, const std::string& s) {
      return w.addBitString(field, s.data(), static_cast<int>(s.size()));
    };
    auto nullOrBits = [&](const char* field, const std::string& s) {
      return s.empty() ? w.addNull(field) : bits(field, s);
    };
    // The INTEGER behind the password is the access strategy, which the operator editor reads back.
    // Password texts open their accounts at login, so none leaves in a list.
    return w.addInt("id", o.id) && bits("Login name", o.loginName) && nullOrBits("Full name", o.fullName) &&
           w.addInt("Algorithm", o.algorithm) && bits("Password", std::string()) &&
           w.addInt("Access strategy", o.accessStrategy) && nullOrBits("Description", o.description) &&
           bits("Group name", o.groupName) && w.addInt("ModifySeq", o.modifySeq) &&
           w.addInt("Online", o.liveSessions);
  });
}

void queryGroupNames(const Request& req) {
  PooledConnection db(req);
  if (!db) return;
  DbConnection* conn = db.get();
  std::vector<std::string> names;
  bool ok = db_query(conn, "SELECT NAME FROM t_opergroup ORDER BY ID") == 0;
  while (ok && db_move_next_row(conn) == 0) names.push_back(db_field_text(conn, 1));
  db.release();
  if (!ok) return replyFailure(req);
  replyList(req, 10, names.size(), [&](qarv::packet::PacketWriter& w, size_t i) {
    return w.addBitString("Group name", names[i].data(), static_cast<int>(names[i].size()));
  });
}

}  // namespace admin
