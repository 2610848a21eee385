// The client's session requests against the real hub and administration module: what each gives
// for a live session, a lost one, a refused peer and a hub that is not there.
#include "plugins/admin/admin_requests.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "tests/support/pluginhub.h"
#include "tests/support/testenv.h"

using namespace qarv::admin;

namespace {

const char kAdminPassword[] = "Hub-Admin-4096";

class AdminRequestsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(hub.port(), 0); }

  LoginSession logIn(int listenPort = 4200) {
    LoginSession s;
    EXPECT_EQ(loginRequest("127.0.0.1", hub.port(), "admin", kAdminPassword, listenPort, s), kAdminOk);
    return s;
  }

  qarv::test::PluginHub hub{"adminreq", kAdminPassword};
};

TEST_F(AdminRequestsTest, LoginRefusalsLeaveTheSessionValuesAlone) {
  struct Case {
    const char* name;
    std::string login, password;
    int result;
  } cases[] = {
      {"wrong password", "admin", "not-it", 3},
      {"no such operator", "nobody", kAdminPassword, 2},
      {"name too long for the request", std::string(120, 'n'), kAdminPassword, kAdminFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string password = c.password;
    int algorithm = 77, id = 88;
    EXPECT_EQ(loginRequest("127.0.0.1", hub.port(), c.login, password, algorithm, id, 4200), c.result);
    EXPECT_EQ(password, c.password);
    EXPECT_EQ(algorithm, 77);
    EXPECT_EQ(id, 88);
  }
  EXPECT_EQ(hub.db().rowCount("SELECT ID FROM t_onlineoperator"), 0);
}

TEST_F(AdminRequestsTest, AcceptedLoginsGiveTheSessionRowAndTheTextsForUnlocking) {
  // "admin" stores its password with algorithm 0 (key text follows); an operator of algorithm 1 gets none.
  hub.addOperatorHolding("viewer", "view-pw", {});
  struct Case {
    const char* login;
    const char* password;
    int algorithm;
    bool keyText;
  } cases[] = {{"admin", kAdminPassword, 0, true}, {"viewer", "view-pw", 1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.login);
    LoginSession s;
    ASSERT_EQ(loginRequest("127.0.0.1", hub.port(), c.login, c.password, 4300, s), kAdminOk);
    EXPECT_EQ(std::to_string(s.operatorId),
              hub.db().scalar(std::string("SELECT ID FROM t_onlineoperator WHERE LOGINNAME = '") + c.login + "'"));
    // The credential computed from the typed password, never the stored hash.
    EXPECT_EQ(s.password, loginCredential(c.algorithm, c.password, s.keyText));
    EXPECT_NE(s.password, hub.db().scalar(std::string("SELECT PASSWORD FROM t_operator WHERE LOGINNAME = '") +
                                          c.login + "'"));
    EXPECT_EQ(s.passwordAlgorithm, c.algorithm);
    EXPECT_EQ(!s.keyText.empty(), c.keyText);
    EXPECT_EQ(s.secret.size(), 32u);
    // The credential logs in again, in the same session place (same address and listen port).
    LoginSession again;
    EXPECT_EQ(loginRequest("127.0.0.1", hub.port(), c.login, s.password, 4300, again), kAdminOk);
    EXPECT_EQ(hub.db().rowCount(std::string("SELECT ID FROM t_onlineoperator WHERE LOGINNAME = '") + c.login + "'"), 1);
  }
}

TEST_F(AdminRequestsTest, KeepAliveAndLogoutFollowTheSessionRow) {
  LoginSession s = logIn();
  EXPECT_EQ(keepAliveRequest("127.0.0.1", hub.port(), s.operatorId), kAdminOk);
  EXPECT_EQ(deleteOnlineOperatorRequest("127.0.0.1", hub.port(), "admin", s.operatorId), kAdminOk);
  EXPECT_EQ(hub.db().rowCount("SELECT ID FROM t_onlineoperator"), 0);
  // The session is gone: the client is told to log in again.
  EXPECT_EQ(keepAliveRequest("127.0.0.1", hub.port(), s.operatorId), 4);
}

TEST_F(AdminRequestsTest, StartUpReadsGiveWhatTheDatabaseHolds) {
  LoginSession s = logIn();
  hub.db().exec("UPDATE t_system_param SET OPERATORIDLE = 45, HEARTTIME = 7, GENERALPASSWORD = 'gen-Pass-1',"
                " FILEIP = '192.0.2.44' WHERE ID = 1");
  SystemParam p;
  ASSERT_EQ(querySystemParamRequest("127.0.0.1", hub.port(), p), kAdminOk);
  EXPECT_EQ(p.operatorIdle, 45);
  EXPECT_EQ(p.heartTime, 30) << "the keep-alive interval of systemParam.ini, by which the hub purges sessions";
  EXPECT_EQ(p.fileIP, "192.0.2.44");
  EXPECT_EQ(p.generalPassword, "gen-Pass-1");
  EXPECT_EQ(std::to_string(p.cycleNotifyTime), hub.db().scalar("SELECT CYCLENOTIFYTIME FROM t_system_param"));

  std::vector<std::string> rights{"KEPT"};
  ASSERT_EQ(queryOperatorAuthRequest("127.0.0.1", hub.port(), "admin", rights), kAdminOk);
  const long stored = hub.db().rowCount(
      "SELECT a.RIGHTID FROM t_operator_auth a JOIN t_operator o ON o.ID = a.OPERATORID WHERE o.LOGINNAME = 'admin'");
  ASSERT_GT(stored, 50);  // more than one packet of rights
  EXPECT_EQ(static_cast<long>(rights.size()), stored + 1);
  EXPECT_EQ(rights.front(), "KEPT");  // appended, never emptied

  std::map<int, std::vector<std::string>> defaults;
  ASSERT_EQ(queryDefaultAuthorityRequest("127.0.0.1", hub.port(), defaults), kAdminOk);
  for (int type : {0, 1, 2}) {
    EXPECT_EQ(static_cast<long>(defaults[type].size()),
              hub.db().rowCount("SELECT RIGHTID FROM t_default_authority WHERE AUTHORITYTYPE = " + std::to_string(type)))
        << type;
  }
  EXPECT_EQ(s.passwordAlgorithm, 0);
}

TEST_F(AdminRequestsTest, NoHubAndRefusedPeersAreToldApart) {
  // No session from this address yet: the module answers the reads with a bare header.
  SystemParam p;
  p.heartTime = 99;
  EXPECT_EQ(querySystemParamRequest("127.0.0.1", hub.port(), p), kAdminFailed);
  EXPECT_EQ(p.heartTime, 99);
  std::vector<std::string> rights;
  EXPECT_EQ(queryOperatorAuthRequest("127.0.0.1", hub.port(), "admin", rights), kAdminFailed);
  EXPECT_TRUE(rights.empty());

  const int closed = qarv::test::freeTcpPort();
  struct Case {
    const char* name;
    int result;
  } cases[] = {
      {"keep-alive", keepAliveRequest("127.0.0.1", closed, 5)},
      {"logout", deleteOnlineOperatorRequest("127.0.0.1", closed, "admin", 5)},
      {"system parameters", querySystemParamRequest("127.0.0.1", closed, p)},
      {"login", [&] {
         LoginSession s;
         return loginRequest("127.0.0.1", closed, "admin", kAdminPassword, 0, s);
       }()},
      {"rights", queryOperatorAuthRequest("127.0.0.1", closed, "admin", rights)},
  };
  for (const Case& c : cases) EXPECT_EQ(c.result, std::string(c.name) == "rights" ? kAdminFailed : kAdminUnreachable) << c.name;
  EXPECT_EQ(p.heartTime, 99);
}

TEST_F(AdminRequestsTest, OperatorsAreAddedListedChangedAndDeleted) {
  logIn();  // the acting operator's session from this address
  const std::string adminGroup = hub.db().scalar("SELECT NAME FROM t_opergroup ORDER BY ID LIMIT 1");
  UserData u;
  u.loginName = "night-shift";
  u.passwordAlgorithm = 1;
  u.password = "bmlnaHQtcHc=";
  u.groupName = adminGroup;
  u.accessStrategy = 1;
  ASSERT_EQ(addOperatorRequest("127.0.0.1", hub.port(), "admin", u), 1);
  EXPECT_EQ(std::to_string(u.id), hub.db().scalar("SELECT ID FROM t_operator WHERE LOGINNAME = 'night-shift'"));
  UserData again = u;
  EXPECT_EQ(addOperatorRequest("127.0.0.1", hub.port(), "admin", again), 61011);

  auto listed = [&]() -> UserData {
    std::vector<UserData> users;
    EXPECT_EQ(queryAllOperatorRequest("127.0.0.1", hub.port(), users), 1);
    for (const UserData& x : users)
      if (x.loginName == "night-shift") return x;
    ADD_FAILURE() << "not listed";
    return {};
  };
  UserData seen = listed();
  EXPECT_EQ(seen.id, u.id);
  EXPECT_TRUE(seen.fullName.empty());
  EXPECT_TRUE(seen.description.empty());
  EXPECT_EQ(seen.accessStrategy, 1);
  EXPECT_EQ(seen.groupName, adminGroup);

  u.fullName = "夜班值守员";
  u.description = "Covers the Example Networks lab";
  u.accessStrategy = 0;
  ASSERT_EQ(modifyOperatorRequest("127.0.0.1", hub.port(), "admin", u), 1);
  seen = listed();
  EXPECT_EQ(seen.fullName, u.fullName);
  EXPECT_EQ(seen.description, u.description);
  EXPECT_EQ(seen.accessStrategy, 0);

  std::vector<std::string> groups;
  ASSERT_EQ(queryGroupNamesRequest("127.0.0.1", hub.port(), groups), 1);
  EXPECT_NE(std::find(groups.begin(), groups.end(), adminGroup), groups.end());

  EXPECT_EQ(deleteOperatorRequest("127.0.0.1", hub.port(), "admin", "night-shift", adminGroup), 1);
  EXPECT_EQ(deleteOperatorRequest("127.0.0.1", hub.port(), "admin", "night-shift", adminGroup), 2);
}

TEST_F(AdminRequestsTest, OperatorTextsOverTheirStoredLengthAreNotSent) {
  logIn();
  struct Case {
    const char* name;
    std::function<void(UserData&)> change;
  } cases[] = {
      {"31-byte login name", [](UserData& u) { u.loginName = std::string(31, 'l'); }},
      {"full name of 17 Chinese characters (51 bytes)", [](UserData& u) { u.fullName = "一二三四五六七八九十一二三四五六七"; }},
      {"257-byte description", [](UserData& u) { u.description = std::string(257, 'd'); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UserData u;
    u.loginName = "too-long";
    u.passwordAlgorithm = 2;
    u.password = "0123456789ABCDEF0123456789ABCDEF";
    c.change(u);
    EXPECT_EQ(addOperatorRequest("127.0.0.1", hub.port(), "admin", u), 0);
  }
  EXPECT_EQ(hub.db().rowCount("SELECT ID FROM t_operator"), 1);
}

}  // namespace
