#include "server/modules/common/tests/acting_operator.h"

#include <gtest/gtest.h>

#include <map>

#include "platform/toolbelt/secrets.h"
#include "server/modules/common/session_secret.h"
#include "tests/support/sessionsecret.h"

namespace qarv::modules::test {

namespace {

std::string quoted(qarv::test::TestDatabase& db, const std::string& s) {
  std::string out(s.size() * 2 + 1, '\0');
  out.resize(mysql_real_escape_string(db.connection(), out.data(), s.data(), s.size()));
  return "'" + out + "'";
}

std::map<int, std::string>& secrets() {
  static std::map<int, std::string> bySession;
  return bySession;
}

}  // namespace

int insertOperator(qarv::test::TestDatabase& db, const std::string& login, const std::vector<std::string>& rights,
                   int groupId) {
  db.exec("INSERT INTO t_operator (LOGINNAME, GROUPID) VALUES (" + quoted(db, login) + ", " + std::to_string(groupId) +
          ")");
  const std::string id = db.scalar("SELECT ID FROM t_operator WHERE LOGINNAME = " + quoted(db, login));
  for (const std::string& r : rights)
    db.exec("INSERT INTO t_operator_auth (OPERATORID, RIGHTID) VALUES (" + id + ", " + quoted(db, r) + ")");
  return std::stoi(id);
}

int insertGroup(qarv::test::TestDatabase& db, const std::string& name, const std::vector<std::string>& rights) {
  db.exec("INSERT INTO t_opergroup (NAME, AUTHORITYTYPE, DESCRIPTION) VALUES (" + quoted(db, name) + ", 0, '')");
  const std::string id = db.scalar("SELECT ID FROM t_opergroup WHERE NAME = " + quoted(db, name));
  for (const std::string& r : rights)
    db.exec("INSERT INTO t_opergroup_auth (GROUPID, RIGHTID) VALUES (" + id + ", " + quoted(db, r) + ")");
  return std::stoi(id);
}

int insertSession(qarv::test::TestDatabase& db, const std::string& login, int operatorId, const std::string& address,
                  long long pollTime, int listenPort) {
  if (pollTime < 0) pollTime = std::time(nullptr);
  const std::string secret = qarv::modules::newSessionSecret();
  db.exec("INSERT INTO t_onlineoperator (LOGINNAME, LOGINIP, LISTENPORT, LOGINTIME, POLLTIME, OPERATORID, SECRETHASH,"
          " PUSHSECRET) VALUES (" +
          quoted(db, login) + ", " + quoted(db, address) + ", " + std::to_string(listenPort) + ", " +
          std::to_string(pollTime) + ", " +
          std::to_string(pollTime) + ", " + std::to_string(operatorId) + ", " +
          quoted(db, qarv::modules::sessionSecretHash(secret)) + ", " +
          quoted(db, toolbelt::pushSecretOf(secret)) + ")");
  const int id = std::stoi(db.scalar("SELECT MAX(ID) FROM t_onlineoperator"));
  secrets()[id] = secret;
  qarv::test::setSessionSecret(secret);
  return id;
}

void actAs(int sessionId) { qarv::test::setSessionSecret(secrets()[sessionId]); }

std::string secretOfSession(int sessionId) { return secrets()[sessionId]; }

int openActingSession(qarv::test::TestDatabase& db, const std::string& login) {
  std::string id = db.scalar("SELECT ID FROM t_operator WHERE LOGINNAME = " + quoted(db, login));
  if (id.empty()) {
    id = std::to_string(insertOperator(db, login, {}));
    db.exec("INSERT INTO t_operator_auth (OPERATORID, RIGHTID) SELECT " + id +
            ", RIGHTID FROM t_default_authority WHERE AUTHORITYTYPE = 0");
  }
  return insertSession(db, login, std::stoi(id));
}

}  // namespace qarv::modules::test
