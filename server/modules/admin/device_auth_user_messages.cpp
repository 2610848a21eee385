// CPE authentication users (group 6): the user names and passwords that the CWMP endpoint checks
// CPEs' management-server credentials against (t_device_auth_user).
#include <vector>

#include "platform/datavault/bind.h"
#include "platform/toolbelt/passwordstore.h"
#include "server/modules/admin/admin_oplog.h"
#include "server/modules/admin/handlers.h"
#include "server/modules/admin/operator_store.h"
#include "server/modules/common/change_mark.h"

namespace admin {

namespace {

constexpr int kUserChars = 64;
// What the client's forms accept (6 to 16 characters); the protected form takes at least that much.
constexpr int kPasswordShortest = 6;
constexpr int kPasswordChars = 16;
static_assert(kPasswordChars <= PASSWORD_STORE_MAX_PLAIN);
constexpr int kWireText = 1000;
constexpr int kUsersPerPacket = 5;
constexpr int kNameInUse = -1;  // also what CheckDeviceAuthUserName answers for a taken name
constexpr int kNoSuchUser = 2;

struct DeviceAuthUser {
  int id = 0;
  std::string userName, password, description;
  int seq = 0;  // the change counter
};

bool fits(const DeviceAuthUser& u) {
  return !u.userName.empty() && u.userName.size() <= kUserChars && u.password.size() >= kPasswordShortest &&
         u.password.size() <= kPasswordChars &&
         u.description.size() <= kDescriptionChars;
}

void replyUsers(const Request& req, DbConnection* conn, bool ok, PooledConnection& db) {
  std::vector<DeviceAuthUser> users;
  while (ok && db_move_next_row(conn) == 0)
    users.push_back({db_field_int(conn, 1), db_field_text(conn, 2),
                     toolbelt::passwordFromStoredOrClear(db_field_text(conn, 3)),  // older rows: clear
                     db_field_text(conn, 4), db_field_int(conn, 5)});
  db.release();
  if (!ok) return replyFailure(req);
  replyList(req, kUsersPerPacket, users.size(), [&](qarv::packet::PacketWriter& w, size_t i) {
    const DeviceAuthUser& u = users[i];
    return w.addInt("id", u.id) && w.addString("User name", u.userName) && w.addString("Password", u.password) &&
           w.addString("Description", u.description) && w.addInt("ModifySeq", u.seq);
  });
}

}  // namespace

void queryAllDeviceAuthUser(const Request& req) {
  PooledConnection db(req);
  if (!db) return;
  bool ok = db_query(db.get(), "SELECT ID, USERNAME, PASSWORD, DESCRIPTION, MODIFYSEQ FROM t_device_auth_user"
                                    " ORDER BY ID") == 0;
  replyUsers(req, db.get(), ok, db);
}

void queryDeviceAuthUser(const Request& req) {
  qarv::packet::FieldReader r = req.reader();
  std::string name;
  if (!r.readText("User name", name, kWireText)) return;
  PooledConnection db(req);
  if (!db) return;
  bool ok = db_query_bind(db.get(), "SELECT ID, USERNAME, PASSWORD, DESCRIPTION, MODIFYSEQ"
                                    " FROM t_device_auth_user WHERE USERNAME = ?",
                          name) == 0;
  replyUsers(req, db.get(), ok, db);
}

void addDeviceAuthUser(const Request& req) {
  qarv::packet::FieldReader r = req.reader();
  std::string acting;
  DeviceAuthUser u;
  if (!r.readText("Login operator", acting, kWireText) || !r.readText("User name", u.userName, kWireText) ||
      !r.readText("Password", u.password, kWireText) || !r.readText("Description", u.description, kWireText))
    return;
  PooledConnection db(req);
  if (!db) return;
  DbConnection* conn = db.get();
  int result = 0, id = 0;
  std::string stored;
  if (fits(u) && toolbelt::passwordToStored(u.password, stored)) {
    if (db_exec_bind(conn, "INSERT INTO t_device_auth_user (USERNAME, PASSWORD, DESCRIPTION) VALUES (?, ?, ?)",
                     u.userName, stored, u.description) != 0) {
      if (db_get_last_errno(conn) == DB_ERR_DUPLICATE_KEY) result = kNameInUse;
    } else {
      id = static_cast<int>(db_increase_id(conn));
      result = commit(conn) ? 1 : 0;
      if (result != 1) id = 0;
    }
  }
  db_rollback(conn);
  writeOperLog(conn, req, kLogAddCpeUser, {u.userName}, result == 1, reasonOf(result, 65003));
  db.release();
  replyInts(req, 100, {{"retcode", result}, {"id", id}});
}

void deleteDeviceAuthUser(const Request& req) {
  qarv::packet::FieldReader r = req.reader();
  std::string acting;
  int id = 0;
  if (!r.readText("Login operator", acting, kWireText) || !r.readInt("id", id)) return;
  PooledConnection db(req);
  if (!db) return;
  DbConnection* conn = db.get();
  int result = 0;
  const std::string name = cpeUserNameOf(conn, id);
  // Its devices stay bound to the id of no user: each takes the user of its next proof, and the CWMP
  // endpoint writes a row when it does. The operator learns here how many that leaves open.
  long long unbound = 0;
  if (db_query_bind(conn, "SELECT COUNT(*) FROM t_device WHERE AUTHUSERID = ?", id) == 0) {
    if (db_move_next_row(conn) == 0) unbound = db_field_int(conn, 1);
    db_release_result(conn);
  }
  if (db_exec_bind(conn, "DELETE FROM t_device_auth_user WHERE ID = ?", id) == 0) {
    long long deleted = db_affected_rows(conn);
    if (commit(conn)) result = deleted > 0 ? 1 : kNoSuchUser;
  }
  db_rollback(conn);
  writeOperLog(conn, req, kLogDeleteCpeUserUnbinding, {name, std::to_string(result == 1 ? unbound : 0)}, result == 1,
               reasonOf(result, 65005));
  db.release();
  replyInts(req, 100, {{"retcode", result}});
}

void modifyDeviceAuthUser(const Request& req) {
  qarv::packet::FieldReader r = req.reader();
  std::string acting;
  DeviceAuthUser u;
  u.seq = qarv::modules::kNoChangeCheck;
  if (!r.readText("Login operator", acting, kWireText) || !r.readInt("id", u.id) ||
      !r.readText("User name", u.userName, kWireText) || !r.readText("Password", u.password, kWireText) ||
      !r.readText("Description", u.description, kWireText) || !qarv::modules::readChangeSeq(r, u.seq))
    return;
  PooledConnection db(req);
  if (!db) return;
  DbConnection* conn = db.get();
  int result = 0;
  std::string stored;
  qarv::modules::ChangeMark mark;
  if (fits(u) && toolbelt::passwordToStored(u.password, stored)) {
    const int found = qarv::modules::readChangeMark(conn, "t_device_auth_user", "ID", u.id, mark);
    if (found == 0) {
      result = kNoSuchUser;
    } else if (found == 1) {
      result = qarv::modules::execChange(conn, {"t_device_auth_user", u.id, u.seq, req.actor.loginName,
                                                qarv::modules::now()},
                                         "USERNAME = ?, PASSWORD = ?, DESCRIPTION = ?", mark, u.userName, stored,
                                         u.description);
      if (result == 0 && db_get_last_errno(conn) == DB_ERR_DUPLICATE_KEY) result = kNameInUse;
    }
  }
  db_rollback(conn);
  writeOperLog(conn, req, kLogModifyCpeUser, {u.userName}, result == 1, reasonOf(result, 65004));
  db.release();
  if (result == qarv::modules::kChangedMeanwhile) return qarv::modules::replyChangedMeanwhile(req, mark);
  replyInts(req, 100, {{"retcode", result}});
}

void checkDeviceAuthUserName(const Request& req) {
  qarv::packet::FieldReader r = req.reader();
  std::string name;
  if (!r.readText("User name", name, kWireText)) return;
  PooledConnection db(req);
  if (!db) return;
  DbConnection* conn = db.get();
  int result = 0;
  if (db_query_bind(conn, "SELECT ID FROM t_device_auth_user WHERE USERNAME = ?", name) == 0)
    result = db_move_next_row(conn) == 0 ? kNameInUse : 1;
  db.release();
  replyInts(req, 100, {{"retcode", result}});
}

// What a change of the users means for the devices, told before it is made: how many users there
// are, and how many devices are bound to user `id` (0: to no user there is, so none that has proved
// one of the pairs kept now).
void countDeviceAuthUserDevices(const Request& req) {
  qarv::packet::FieldReader r = req.reader();
  int id = 0;
  if (!r.readInt("id", id)) return;
  PooledConnection db(req);
  if (!db) return;
  DbConnection* conn = db.get();
  auto count = [conn](bool ok) {
    long long n = -1;
    if (ok && db_move_next_row(conn) == 0) n = db_field_int(conn, 1);
    db_release_result(conn);
    return n;
  };
  const long long users = count(db_query(conn, "SELECT COUNT(*) FROM t_device_auth_user") == 0);
  const long long devices =
      id > 0 ? count(db_query_bind(conn, "SELECT COUNT(*) FROM t_device WHERE AUTHUSERID = ?", id) == 0)
             : count(db_query(conn, "SELECT COUNT(*) FROM t_device d WHERE NOT EXISTS"
                                    " (SELECT 1 FROM t_device_auth_user u WHERE u.ID = d.AUTHUSERID)") == 0);
  db.release();
  const bool ok = users >= 0 && devices >= 0;
  replyInts(req, 100, {{"retcode", ok ? 1 : 0}, {"users", ok ? static_cast<int>(users) : 0},
                       {"devices", ok ? static_cast<int>(devices) : 0}});
}

}  // namespace admin
