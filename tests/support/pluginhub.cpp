/*
 * Writes operators and devices straight into the hub's database with bound values, while a login
 * goes over the network to the running hub. A login that succeeds leaves its secret under the
 * login name, and actAs takes it from there to change operators without logging in again.
 */
#include "tests/support/pluginhub.h"

#include "platform/toolbelt/base64.h"
#include "plugins/host/hub_session.h"
#include "plugins/admin/admin_requests.h"
#include "tests/support/sessionsecret.h"

using namespace qarv::admin;

namespace qarv::test {

void PluginHub::addOperator(const std::string& login, const std::string& password,
                            const std::vector<std::string>& withheld) {
  db().execBound("INSERT INTO t_operator (LOGINNAME, FULLNAME, ALGOTYPE, PASSWORD) VALUES (?, ?, 1, ?)",
                 {login, login, toolbelt::base64Encode(password)});
  // Joins the operator's row with each distinct default right, so the operator's insert has to
  // come first.
  std::string sql =
      "INSERT INTO t_operator_auth (OPERATORID, RIGHTID) SELECT o.ID, r.RIGHTID FROM t_operator o, "
      "(SELECT DISTINCT RIGHTID FROM t_default_authority) r WHERE o.LOGINNAME = ?";
  std::vector<std::string> values{login};
  for (const auto& r : withheld) {
    // Placeholder and value are added together to stay in step: two withheld rights give three
    // placeholders, the login bound first.
    sql += " AND r.RIGHTID <> ?";
    values.push_back(r);
  }
  db().execBound(sql, values);
}

void PluginHub::addOperatorHolding(const std::string& login, const std::string& password,
                                   const std::vector<std::string>& rights) {
  db().execBound("INSERT INTO t_operator (LOGINNAME, FULLNAME, ALGOTYPE, PASSWORD) VALUES (?, ?, 1, ?)",
                 {login, login, toolbelt::base64Encode(password)});
  for (const auto& r : rights)
    db().execBound("INSERT INTO t_operator_auth (OPERATORID, RIGHTID) SELECT ID, ? FROM t_operator"
                   " WHERE LOGINNAME = ?",
                   {r, login});
}

int PluginHub::logIn(const std::string& login, const std::string& password, int listenPort) {
  LoginSession session;
  const int result = loginRequest("127.0.0.1", port(), login, password, listenPort, session);
  // A refused login leaves the current secret and the one kept for this operator as they were.
  if (result == 1) {
    // The test's own connections belong to it as well.
    setSessionSecret(session.secret);
    secrets_[login] = session.secret;
  }
  return result;
}

void PluginHub::actAs(const std::string& login) {
  const std::string& secret = secrets_[login];
  qarv::plugin::SetHubSessionSecret(nullptr, secret);
  setSessionSecret(secret);
}

int PluginHub::addDevice(const std::string& oui, const std::string& serial, const std::string& name,
                         const std::string& productClass, const std::string& ipAddress) {
  db().execBound("INSERT INTO t_device (NAME, OUI, SERIALNUMBER, PRODUCTCLASS, IPADDRESS, GROUPID)"
                 " VALUES (?, ?, ?, ?, ?, -1)",
                 {name, oui, serial, productClass, ipAddress});
  // LAST_INSERT_ID() is kept per connection, so it must be read on the one that inserted; the
  // hub's own inserts do not change it.
  return std::stoi(db().scalar("SELECT LAST_INSERT_ID()"));
}

}  // namespace qarv::test
