// Operator sessions: login, keep-alive, the online list, ending a session and the password change.
#include <algorithm>
#include <ctime>

#include "platform/datavault/bind.h"
#include "platform/toolbelt/secrets.h"
#include "server/modules/admin/admin_oplog.h"
#include "server/modules/admin/access_check.h"
#include "server/modules/admin/handlers.h"
#include "server/modules/admin/login_throttle.h"
#include "server/modules/admin/operator_store.h"
#include "server/modules/admin/passwords.h"
#include "server/modules/admin/system_param_store.h"
#include "server/modules/common/database_outages.h"
#include "server/modules/common/module_frame.h"
#include "server/modules/common/operator_session.h"
#include "server/modules/common/session_secret.h"

namespace admin {

namespace {

// Login results; the client counts 2 and 3 towards its three refused attempts.
enum LoginResult {
  kLoginFailed = 0,
  kLoginOk = 1,
  kLoginUnknownOperator = 2,
  kLoginWrongPassword = 3,
  kLoginAlreadyOnline = 5,
  kLoginAddressRefused = 6,
  // Wrong passwords paused the name from this address (or the address): the seconds it lasts yet
  // follow; the client tells the operator and does not count it as a refusal.
  kLoginPaused = 7,
};

// A login that found no turn at the derivations is paused this long.
constexpr int kBusyPauseSeconds = 2;

// Live sessions of one operator at most: a login beyond them ends the oldest (a script logging in
// again and again leaves a bounded number of rows).
constexpr size_t kLiveSessionsPerOperator = 16;

// KeepAlive: 4 tells the client that its session is gone and that it should log in again.
constexpr int kKeepAliveOk = 1;
constexpr int kKeepAliveNoSession = 4;
// The session was ended by an administrator, or its operator's account deleted: the client says
// which and shows the login instead of logging in again by itself.
constexpr int kKeepAliveEnded = 7;
constexpr int kKeepAliveAccountRemoved = 8;

// Texts as long as the client's 100-byte request buffer can carry.
constexpr int kRequestTextChars = 100;

// 16 random bytes as 32 hex digits; empty when none could be had.
std::string newSessionId() { return toolbelt::randomHex(16); }

// Ends the earlier sessions of the operator that are stale or come from the same client (a
// re-login); false in `allowed` when a live session of another client stands in the way. Of the
// others, the oldest are ended as an administrator ends a session (their clients learn it at their
// next keep-alive), so that the new one makes at most kLiveSessionsPerOperator.
bool clearEarlierSessions(DbConnection* conn, const Request& req, int operatorId, const std::string& address,
                          int listenPort, bool oneSessionOnly, int heartTime, bool& allowed) {
  allowed = true;
  if (db_query_bind(conn,
                    "SELECT ID, LOGINIP, LISTENPORT, POLLTIME, ENDED FROM t_onlineoperator WHERE OPERATORID = ?"
                    " ORDER BY ID",
                    operatorId) != 0)
    return false;
  struct Row {
    int id;
    bool replace;
  };
  std::vector<Row> rows;
  // The hub's purge rule.
  const long long liveSince =
      qarv::modules::liveSinceAt(std::time(nullptr), 4LL * (heartTime < 1 ? 1 : heartTime));
  while (db_move_next_row(conn) == 0) {
    bool sameClient = db_field_text(conn, 2) == address && db_field_int(conn, 3) == listenPort;
    bool stale = db_field_int64(conn, 4) < liveSince;
    bool ended = db_field_int(conn, 5) != 0;
    rows.push_back({db_field_int(conn, 1), sameClient || stale || ended});
  }
  std::vector<int> live;  // oldest first
  for (const Row& r : rows) {
    if (r.replace) {
      if (db_exec_bind(conn, "DELETE FROM t_onlineoperator WHERE ID = ?", r.id) != 0) return false;
    } else if (oneSessionOnly) {
      allowed = false;
    } else {
      live.push_back(r.id);
    }
  }
  for (size_t i = 0; allowed && live.size() - i >= kLiveSessionsPerOperator; ++i) {
    if (db_exec_bind(conn, "UPDATE t_onlineoperator SET ENDED = 1 WHERE ID = ?", live[i]) != 0) return false;
    req.log.note("session %d ended: its operator holds at most %zu live sessions.", live[i], kLiveSessionsPerOperator);
  }
  return true;
}

// The reply of the login: the password field stays empty (the client computes its credential from
// what was typed), and the session's secret follows the fields that the client has always read.
void replyLogin(const Request& req, const OperatorRow& op, int sessionId, const std::string& secret) {
  qarv::packet::PacketWriter w(req.log, 512);
  w.setReplyHeaderFor(req.packet);
  if (!w.addInt("retcode", kLoginOk) || !w.addInt("Operator id", sessionId) || !w.addBitString("Password", "", 0) ||
      !w.addInt("Algorithm", op.algorithm))
    return;
  if (op.algorithm == 0 && !w.addBitString("Key", op.keyText.data(), static_cast<int>(op.keyText.size()))) return;
  if (!w.addString("Session secret", secret)) return;
  w.sendTo(req.conn);
}

// Refuses a login: the name and the address in the log (what was typed as password stays out),
// the operation log's row on a connection of its own, and the code, with the seconds of a pause. A
// flood of refusals leaves a line and a row a minute per address and reason (the first refusals of
// a name one each). `named`: the login names an operator.
void refuseLogin(const Request& req, const std::string& login, int code, int pauseSeconds = 0, bool named = true) {
  long refusals = 1;
  bool byName = false;
  const std::string address = req.peerAddress();
  if (code == kLoginFailed || recordThisRefusedLogin(login, named, throttleAddress(address), code, refusals, byName)) {
    if (code != kLoginFailed && refusals > 1)
      req.log.note("login of '%s' from %s refused (%d), %ld such %s since the last line.", login.c_str(),
                   address.c_str(), code, refusals, byName ? "of the name" : "from there");
    else if (code != kLoginFailed)
      req.log.note("login of '%s' from %s refused (%d).", login.c_str(), address.c_str(), code);
    PooledConnection db(req);
    if (db) writeLoginOperLog(db.get(), req, login, code, refusals, byName);
  }
  if (code == kLoginPaused)
    replyInts(req, 100, {{"retcode", code}, {"Seconds", std::max(1, pauseSeconds)}});
  else
    replyInts(req, 100, {{"retcode", code}});
}

// A login that a failed statement stopped, with the failure in the log: answered as every request
// is while the database is away, so that the client says so rather than a bare failure.
void refuseLoginForDatabase(const Request& req, DbConnection* conn, PooledConnection& db, const std::string& login) {
  req.log.note("database failure : [%d] {%s}.", db_get_last_errno(conn), db_get_last_error(conn));
  db_rollback(conn);
  db.release();
  {
    PooledConnection record(req);
    if (record) writeLoginOperLog(record.get(), req, login, kLoginFailed, 1, false);
  }
  qarv::modules::answerDatabaseFailed(req);
}

}  // namespace

void userLogin(const Request& req) {
  qarv::packet::FieldReader r = req.reader();
  std::string login, password;
  int hubPort = 0, listenPort = 0;
  if (!r.readBitText("Login name", login, kRequestTextChars) ||
      !r.readBitText("Password", password, kRequestTextChars) || !r.readInt("Hub port", hubPort) ||
      !r.readInt("Listen port", listenPort))
    return;
  const std::string address = req.peerAddress();

  // The operator is read on a connection of its own: the password is checked without one, so that
  // a crowd of logins does not hold the pool while it derives.
  std::optional<OperatorRow> op;
  {
    PooledConnection db(req);
    if (!db) return;
    bool failed = false;
    op = findOperator(db.get(), login, &failed);
    if (failed) return refuseLoginForDatabase(req, db.get(), db, login);
    db_rollback(db.get());
  }
  LoginThrottle& throttle = loginThrottle();
  const auto attempt = LoginThrottle::Clock::now();
  const std::string from = throttleAddress(address);
  if (!op) {
    throttle.failedAddress(from, attempt);
    return refuseLogin(req, login, kLoginUnknownOperator, 0, false);
  }
  const LoginThrottle::Verdict verdict = throttle.check(op->loginName, from, attempt);
  if (verdict.refused()) {
    const auto seconds = std::chrono::ceil<std::chrono::seconds>(verdict.pause).count();
    return refuseLogin(req, login, kLoginPaused, static_cast<int>(seconds));
  }
  // A name tried from many addresses: every login of it waits a little, the right one too, but for
  // one from a desk where the name logged in before, which also keeps its own turns.
  LoginClaim claim;
  claim.name = op->loginName;
  claim.address = from;
  claim.knownDesk = throttle.knownDesk(op->loginName, from, attempt);
  if (!claim.knownDesk) claim.delay = std::chrono::duration_cast<std::chrono::milliseconds>(verdict.delay);
  switch (checkPassword(op->algorithm, op->keyText, op->password, op->passwordForm, password, &claim)) {
    case PasswordCheck::Accepted:
      break;
    case PasswordCheck::Busy:
      return refuseLogin(req, login, kLoginPaused, kBusyPauseSeconds);
    case PasswordCheck::Wrong:
      throttle.failed(op->loginName, from, LoginThrottle::Clock::now());
      return refuseLogin(req, login, kLoginWrongPassword);
  }
  throttle.succeeded(op->loginName, from, LoginThrottle::Clock::now());
  // A row of an older database is hashed by its first login (the hub also does it when it starts).
  const std::string rehashed = op->passwordForm != kPasswordFormHashed ? hashCredential(op->password) : std::string();
  if (op->passwordForm != kPasswordFormHashed && rehashed.empty()) return refuseLogin(req, login, kLoginFailed);

  PooledConnection db(req);
  if (!db) return;
  DbConnection* conn = db.get();
  auto answer = [&](int code) {
    db_rollback(conn);
    db.release();
    refuseLogin(req, login, code);
  };
  auto databaseFailed = [&] { refuseLoginForDatabase(req, conn, db, login); };
  if (!rehashed.empty() &&
      db_exec_bind(conn, "UPDATE t_operator SET PASSWORD = ?, PWDFORM = ? WHERE ID = ? AND PWDFORM = ?", rehashed,
                   kPasswordFormHashed, op->id, kPasswordFormSent) != 0)
    return databaseFailed();
  switch (checkLoginAddress(conn, op->id, op->accessStrategy, address)) {
    case Access::Permitted:
      break;
    case Access::Refused:
      return answer(kLoginAddressRefused);
    case Access::Failed:
      return databaseFailed();
  }
  SystemParam param;
  if (!loadSystemParam(conn, param)) return databaseFailed();
  // The session's random texts are made before the operator's row is locked: the operator's other
  // logins wait for that lock.
  const std::string sessionKey = newSessionId();
  const std::string secret = qarv::modules::newSessionSecret();
  const std::string pushSecret = toolbelt::pushSecretOf(secret);
  if (sessionKey.empty() || secret.empty() || pushSecret.empty()) {
    req.log.note("no random bytes for the session of '%s'.", login.c_str());
    return answer(kLoginFailed);
  }
  // Logins of one operator take turns from here to the commit, so two cannot both find no session.
  if (db_query_bind(conn, "SELECT ID FROM t_operator WHERE ID = ? FOR UPDATE", op->id) != 0)
    return databaseFailed();
  bool allowed = true;
  if (!clearEarlierSessions(conn, req, op->id, address, listenPort, param.operSame == 1, param.heartTime, allowed))
    return databaseFailed();
  if (!allowed) return answer(kLoginAlreadyOnline);
  const long long now = std::time(nullptr);
  // LOGINIP and CONNECTPORT: where the client's connection came from (the hub's own port, which the
  // request also names, is the same for every session).
  if (db_exec_bind(conn,
                   "INSERT INTO t_onlineoperator (LOGINNAME, SESSIONID, LOGINIP, LISTENPORT, CONNECTPORT, LOGINTIME,"
                   " POLLTIME, OPERATORID, SECRETHASH, PUSHSECRET) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                   op->loginName, sessionKey, address, listenPort, req.peerPort(), now, now, op->id,
                   qarv::modules::sessionSecretHash(secret), pushSecret) != 0)
    return databaseFailed();
  int sessionId = static_cast<int>(db_increase_id(conn));
  if (!commit(conn)) return databaseFailed();
  writeLoginOperLog(conn, req, op->loginName, kLoginOk);
  db.release();
  replyLogin(req, *op, sessionId, secret);
}

// The access check found the session by the connection's secret and checked that the id sent is
// that session's.
void keepAlive(const Request& req) {
  qarv::packet::FieldReader r = req.reader();
  int sessionId = 0, clientTime = 0;
  if (!r.readInt("Operator id", sessionId) || !r.readInt("Time", clientTime)) return;
  if (req.actor.ended)
    return replyInts(req, 200, {{"retcode", req.actor.accountRemoved ? kKeepAliveAccountRemoved : kKeepAliveEnded}});
  PooledConnection db(req);
  if (!db) return;
  DbConnection* conn = db.get();
  int result = 0;
  // The purge compares POLLTIME with the server's clock, so that clock is what is stored.
  if (db_exec_bind(conn, "UPDATE t_onlineoperator SET POLLTIME = ? WHERE ID = ? AND ENDED = ?",
                   static_cast<long long>(std::time(nullptr)), req.actor.sessionId, qarv::modules::kSessionLive) == 0) {
    const long long updated = db_affected_rows(conn);
    if (commit(conn)) result = updated > 0 ? kKeepAliveOk : kKeepAliveNoSession;
  }
  if (result == 0)
    req.log.note("database failure : [%d] {%s}.", db_get_last_errno(conn), db_get_last_error(conn));
  db_rollback(conn);
  db.release();
  // A failed statement is not a lost session: the client stays and waits for the database.
  if (result == 0) return qarv::modules::answerDatabaseFailed(req);
  replyInts(req, 200, {{"retcode", result}});
}

void queryOnlineOperator(const Request& req) {
  PooledConnection db(req);
  if (!db) return;
  DbConnection* conn = db.get();
  struct Row {
    int id;
    std::string loginName, sessionId, loginIp;
    int listenPort, connectPort, loginTime;
  };
  std::vector<Row> rows;
  if (db_query(conn,
               "SELECT ID, LOGINNAME, SESSIONID, LOGINIP, LISTENPORT, CONNECTPORT, LOGINTIME FROM t_onlineoperator"
               " WHERE ENDED = 0 ORDER BY ID") != 0) {
    db.release();
    return replyFailure(req);
  }
  while (db_move_next_row(conn) == 0)
    rows.push_back({db_field_int(conn, 1), db_field_text(conn, 2), db_field_text(conn, 3), db_field_text(conn, 4),
                    db_field_int(conn, 5), db_field_int(conn, 6), db_field_int(conn, 7)});
  db.release();
  replyList(req, 5, rows.size(), [&](qarv::packet::PacketWriter& w, size_t i) {
    const Row& s = rows[i];
    return w.addInt("ID", s.id) && w.addString("LoginName", s.loginName) && w.addString("SessionID", s.sessionId) &&
           w.addString("LoginIP", s.loginIp) && w.addInt("ListenPort", s.listenPort) &&
           w.addInt("ConnectPort", s.connectPort) && w.addInt("LoginTime", s.loginTime);
  });
}

void deleteOnlineOperator(const Request& req) {
  qarv::packet::FieldReader r = req.reader();
  std::string acting;
  int sessionId = 0;
  if (!r.readText("Login operator", acting, kRequestTextChars) || !r.readInt("Operator id", sessionId)) return;
  PooledConnection db(req);
  if (!db) return;
  DbConnection* conn = db.get();
  int result = 0;
  const std::string ended = sessionLoginOf(conn, sessionId);
  // One's own logout ends the row; another's session is marked ended, so that its client learns
  // at its next keep-alive that it was logged out and does not log in again by itself. The purge
  // removes the marked row once its keep-alives stop.
  const int rc = sessionId == req.actor.sessionId
                     ? db_exec_bind(conn, "DELETE FROM t_onlineoperator WHERE ID = ?", sessionId)
                     : db_exec_bind(conn, "UPDATE t_onlineoperator SET ENDED = 1 WHERE ID = ? AND ENDED = 0", sessionId);
  if (rc == 0) {
    long long changed = db_affected_rows(conn);
    if (commit(conn)) result = changed > 0 ? 1 : 2;  // 2: no such session
  } else {
    db_rollback(conn);
  }
  writeOperLog(conn, req, kLogEndSession, {ended}, result == 1, reasonOf(result, 65005));
  db.release();
  replyInts(req, 200, {{"retcode", result}});
}

void modifyPassword(const Request& req) {
  qarv::packet::FieldReader r = req.reader();
  std::string login, oldPassword, newPassword;
  if (!r.readText("Login operator", login, 255) || !r.readText("Old password", oldPassword, 255) ||
      !r.readText("New password", newPassword, 255))
    return;
  PooledConnection db(req);
  if (!db) return;
  DbConnection* conn = db.get();
  int result = 0;
  bool failed = false;
  std::optional<OperatorRow> op = findOperator(conn, login, &failed);
  // Only one's own password changes here; others' go through ModifyOperator and its reach.
  if (op && op->id != req.actor.operatorId) return qarv::modules::refuseRequest(conn, req, req.replyWanted());
  if (failed) {
    result = 0;
  } else if (!op) {
    result = 2;  // no such operator
  } else if (const PasswordCheck check =
                 checkPassword(op->algorithm, op->keyText, op->password, op->passwordForm, oldPassword);
             check != PasswordCheck::Accepted) {
    result = check == PasswordCheck::Wrong ? 3 : 0;  // 3: the old password is not the stored one
  } else if (newPassword.empty() || newPassword.size() > kPasswordChars) {
    result = 0;
  } else if (const std::string stored = hashCredential(newPassword);
             !stored.empty() &&
             db_exec_bind(conn, "UPDATE t_operator SET PASSWORD = ?, PWDFORM = ? WHERE ID = ?", stored,
                          kPasswordFormHashed, op->id) == 0 &&
             commit(conn)) {
    result = 1;
  }
  db_rollback(conn);
  // The password texts stay out of the record.
  writeOperLog(conn, req, kLogModifyPassword, {login}, result == 1,
            result == 2 ? kReasonUnknownOperator : result == 3 ? kReasonWrongPassword : 65004);
  db.release();
  replyInts(req, 100, {{"retcode", result}});
}

}  // namespace admin
