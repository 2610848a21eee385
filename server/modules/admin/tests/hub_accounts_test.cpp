// Operator accounts, rights and secrets through the real hub with the real modules, requests sent
// raw as a modified client would send them: no password text leaves in a list, reads of other
// operators' data and of secrets need the right of the form that shows them, the rights checked are
// exactly the rights listed, the server refuses what the client's guards refuse, wrong passwords
// are throttled, and system parameters change in the file and the database together.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>

#include "platform/toolbelt/passwordstore.h"
#include "platform/wirelink/session_packet.h"
#include "tests/support/hostile.h"
#include "tests/support/testenv.h"
#include "server/hub/tests/hub_tree.h"
#include "server/modules/admin/passwords.h"
#include "server/modules/admin/tests/admin_client.h"
#include "server/modules/common/tests/acting_operator.h"
#include "server/modules/common/tests/oplog_rows.h"
#include "tests/support/sessionsecret.h"

namespace admin::test {
namespace {


using hubtest::ConsoleStandIn;
using hubtest::HubTree;

constexpr int kAdminLogModule = 2;  // MODULEID of the administration module's operation-log rows

// Every right of the catalogue (the defaults of authority type 0).
constexpr const char* kAllRights = "SELECT RIGHTID FROM t_default_authority WHERE AUTHORITYTYPE = 0";

// The seventeen system parameters as the system-parameter form sends them.
std::vector<Field> systemParamFields(const std::string& acting, const std::string& fileIp,
                                     const std::string& accessPassword) {
  return {Octets{acting}, 30, 0, 20, 0, Octets{fileIp}, 9090, 1, Octets{"depot"}, Octets{"depot-pw1"}, 5, 60, 60,
          Octets{"acs-user"}, Octets{accessPassword}, 0, 0, Octets{"general-pw1"}};
}

class HubAccounts : public ::testing::Test {
 protected:
  void SetUp() override {
    if (failStores) setenv("QARV_TEST_FAIL_SYSTEM_PARAM_STORE", "1", 1);
    admin = addOperator("admin", "admin-pw", kAllRights);
    bob = addOperator("bob", "bob-pw", nullptr);
    db.exec("INSERT INTO t_opergroup (NAME, AUTHORITYTYPE, DESCRIPTION) VALUES ('night desk', 0, '')");
    const std::string group = db.scalar("SELECT ID FROM t_opergroup WHERE NAME = 'night desk'");
    db.exec("INSERT INTO t_opergroup_auth (GROUPID, RIGHTID) SELECT " + group + ", RIGHTID FROM t_default_authority"
            " WHERE AUTHORITYTYPE = 0");
    carol = addOperator("carol", "carol-pw", nullptr);
    db.exec("UPDATE t_operator SET GROUPID = " + group + " WHERE ID = " + std::to_string(carol));
    erin = addOperator("erin", "erin-pw",
                       "SELECT RIGHTID FROM t_default_authority WHERE AUTHORITYTYPE = 0 AND RIGHTID LIKE 'SYS_OM_OPER%'");
    frank = addOperator("frank", "frank-pw", nullptr);
    db.exec("UPDATE t_operator SET GROUPID = " + group + " WHERE ID = " + std::to_string(frank));
    db.exec("UPDATE t_system_param SET FILEPASSWORD = 'stored-file-pw', CONNPASSWORD = 'stored-acs-pw',"
            " GENERALPASSWORD = 'stored-general-pw' WHERE ID = 1");

    port = qarv::test::freeTcpPort();
    tree.writeServerIni(HubTree::coreSettings(db.host(), db.port(), db.name(), db.user(), db.password(), port, extraCore));
    tree.writeSystemParamIni(kSystemParamIni);
    console = std::make_unique<ConsoleStandIn>();
    ASSERT_TRUE(tree.start("0 0 1033"));
    ASSERT_TRUE(hubtest::waitForListener(port));
    startTime = std::time(nullptr);
  }
  void TearDown() override {
    EXPECT_TRUE(tree.terminate());
    unsetenv("QARV_TEST_FAIL_SYSTEM_PARAM_STORE");
  }

  // An operator whose password is stored as MD5 (algorithm 2) with the rights that `rightsQuery`
  // selects as its own; its id.
  int addOperator(const std::string& name, const std::string& password, const char* rightsQuery) {
    const int id = qarv::modules::test::insertOperator(db, name, {});
    db.exec("UPDATE t_operator SET ALGOTYPE = 2, PASSWORD = '" + encodePassword(2, password, 0) + "' WHERE ID = " +
            std::to_string(id));
    if (rightsQuery)
      db.exec("INSERT INTO t_operator_auth (OPERATORID, RIGHTID) SELECT " + std::to_string(id) + ", q.RIGHTID FROM (" +
              rightsQuery + ") q");
    return id;
  }
  Single login(const std::string& name, const std::string& password) {
    return ask(port, request(1, 1, {Bits{name}, Bits{password}, port, 0}));
  }
  // Logs in; the test's connections then open with the new session's secret, the last field of the
  // login reply, and act for this operator.
  void logIn(const std::string& name) {
    Single r = login(name, name + "-pw");
    ASSERT_EQ(r.result(), 1) << name;
    ASSERT_FALSE(r.body.empty());
    qarv::test::setSessionSecret(r.body.back().text);
  }
  std::string rights(int operatorId) {
    return db.scalar("SELECT COALESCE(GROUP_CONCAT(RIGHTID ORDER BY RIGHTID), '') FROM t_operator_auth WHERE OPERATORID = " +
                     std::to_string(operatorId));
  }
  std::vector<std::string> operLogRows() { return qarv::modules::test::operLogRowsSince(db, startTime); }
  static std::string refusal(const std::string& login, const std::string& message) {
    const std::string text = "65032;" + message + ";" + refusedRights(message) + ";";
    return login + "|127.0.0.1|" + std::to_string(kAdminLogModule) + "|" + text + "|0|" + text;
  }
  std::string logText() { return tree.logText(); }
  std::string systemParamIni() {
    std::ifstream in(tree.dir() + "/conf/systemParam.ini");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  static constexpr const char* kSystemParamIni =
      "[BASE]\nHeartTime=20\n[FILE]\nServerStatus=1\nServerIP=10.0.0.1\n[DEVICE]\nAccessPassword=old-clear-pw\n";

  bool failStores = false;
  qarv::test::IniValues extraCore;  // server.ini keys beside the harness's
  qarv::test::TestDatabase db{"hub_accounts"};
  HubTree tree;
  std::unique_ptr<ConsoleStandIn> console;
  int port = 0;
  int admin = 0, bob = 0, carol = 0, erin = 0, frank = 0;
  int64_t startTime = 0;
};

// Two operators with one record open: admin saves, then carol saves from the copy she opened before.
// Her save is refused with who changed the record and when, and admin's change stays; a save from a
// fresh read goes through, and a request without a counter (an older client) is not compared.
TEST_F(HubAccounts, ASaveOfWhatAnotherOperatorChangedMeanwhileIsRefusedNamingWhoAndWhen) {
  db.exec("INSERT INTO t_operator_auth (OPERATORID, RIGHTID) SELECT " + std::to_string(carol) + ", RIGHTID FROM " +
          "t_default_authority WHERE AUTHORITYTYPE = 0");
  const std::string group = db.scalar("SELECT ID FROM t_opergroup WHERE NAME = 'night desk'");
  db.exec("INSERT INTO t_device_auth_user (USERNAME, PASSWORD, DESCRIPTION) VALUES ('cpe-one', '', 'lab')");
  const int cpeUser = std::stoi(db.scalar("SELECT ID FROM t_device_auth_user WHERE USERNAME = 'cpe-one'"));
  db.exec("INSERT INTO t_access_list (NAME, STARTIP, ENDIP) VALUES ('office', '10.1.0.0', '10.1.0.255')");
  const int accessList = std::stoi(db.scalar("SELECT ID FROM t_access_list WHERE NAME = 'office'"));
  struct Case {
    const char* record;
    std::function<int()> seq;  // the counter a list gives now
    std::function<Packet(const std::string& acting, const std::string& value, int seq)> save;
    std::string stored;  // the SELECT of the saved value
  };
  auto listedSeq = [&](const Packet& list, int id, size_t idField, size_t seqField) {
    for (const Body& r : askList(port, list).records)
      if (r.size() > seqField && r[idField].value == id) return r[seqField].value;
    return -100;
  };
  const Case cases[] = {
      {"operator", [&] { return listedSeq(request(1, 7, {}), bob, 0, 8); },
       [&](const std::string& acting, const std::string& value, int seq) {
         std::vector<Field> f = {Octets{acting}, bob, Bits{"bob"}, Bits{value}, 2, Bits{""}, Bits{""}, Null{}, 0};
         if (seq != -1) f.push_back(seq);
         return request(1, 4, f);
       },
       "SELECT FULLNAME FROM t_operator WHERE ID = " + std::to_string(bob)},
      {"group", [&] { return listedSeq(request(4, 1, {}), std::stoi(group), 0, 4); },
       [&](const std::string& acting, const std::string& value, int seq) {
         std::vector<Field> f = {Octets{acting}, std::stoi(group), 0, Octets{value}};
         if (seq != -1) f.push_back(seq);
         return request(4, 3, f);
       },
       "SELECT DESCRIPTION FROM t_opergroup WHERE ID = " + group},
      {"system parameters", [&] { return ask(port, request(7, 1, {})).body.at(17).value; },
       [&](const std::string& acting, const std::string& value, int seq) {
         std::vector<Field> f = systemParamFields(acting, "10.0.0.7", "acs-pw-" + value);
         if (seq != -1) f.push_back(seq);
         return request(7, 2, f);
       },
       "SELECT CONNPASSWORD FROM t_system_param WHERE ID = 1"},
      {"CPE authentication user", [&] { return listedSeq(request(6, 1, {}), cpeUser, 0, 4); },
       [&](const std::string& acting, const std::string& value, int seq) {
         std::vector<Field> f = {Octets{acting}, cpeUser, Octets{"cpe-one"}, Octets{"pw-of-" + acting}, Octets{value}};
         if (seq != -1) f.push_back(seq);
         return request(6, 4, f);
       },
       "SELECT CONCAT_WS('|', PASSWORD, DESCRIPTION) FROM t_device_auth_user WHERE ID = " + std::to_string(cpeUser)},
      {"IP access list", [&] { return listedSeq(request(3, 4, {}), accessList, 0, 6); },
       [&](const std::string& acting, const std::string& value, int seq) {
         std::vector<Field> f = {Octets{acting}, Octets{"office"}, accessList, Octets{"10.1.0.0"},
                                 Octets{"10.1.1.255"}, 0, Octets{value}};
         if (seq != -1) f.push_back(seq);
         return request(3, 2, f);
       },
       "SELECT CONCAT_WS('|', ENDIP, DESCRIPTION) FROM t_access_list WHERE ID = " + std::to_string(accessList)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record);
    logIn("admin");
    const int opened = c.seq();
    ASSERT_GE(opened, 0);
    const std::time_t before = std::time(nullptr);
    Single first = ask(port, c.save("admin", "admins", opened));
    EXPECT_EQ(first.result(), 1);
    const std::string afterAdmin = db.scalar(c.stored);
    logIn("carol");
    Single later = ask(port, c.save("carol", "carols", opened));
    ASSERT_EQ(later.result(), -2);
    ASSERT_EQ(later.body.size(), 3u);
    EXPECT_EQ(later.body[1].text, "admin");
    EXPECT_GE(later.body[2].value, before);
    EXPECT_LE(later.body[2].value, std::time(nullptr));
    EXPECT_EQ(db.scalar(c.stored), afterAdmin) << "admin's change stays";
    // Read again, her save goes through; so does one without a counter.
    const int fresh = c.seq();
    EXPECT_EQ(fresh, opened + 1);
    EXPECT_EQ(ask(port, c.save("carol", "carols", fresh)).result(), 1);
    EXPECT_NE(db.scalar(c.stored), afterAdmin);
    EXPECT_EQ(ask(port, c.save("carol", "anyone", -1)).result(), 1);
  }
  const std::vector<std::string> rows = operLogRows();
  // Each refusal is in carol's log, with its reason.
  auto refusedForAChange = [](const std::string& r) {
    const auto ends = [&](const std::string& tail) {
      return r.size() >= tail.size() && r.compare(r.size() - tail.size(), tail.size(), tail) == 0;
    };
    return r.rfind("carol|", 0) == 0 && (ends("|0|65020") || ends("|0|65020;"));
  };
  EXPECT_EQ(std::count_if(rows.begin(), rows.end(), refusedForAChange), 5) << ::testing::PrintToString(rows);
}

TEST_F(HubAccounts, PasswordTextsNeverLeaveInTheOperatorList) {
  // Without a right of the operator forms the list is refused outright.
  logIn("bob");
  List refused = askList(port, request(1, 7, {}));
  EXPECT_TRUE(refused.records.empty());
  EXPECT_FALSE(refused.complete);

  // With one the list comes, without a password text; what it holds opens no account.
  logIn("erin");
  List list = askList(port, request(1, 7, {}));
  ASSERT_TRUE(list.complete);
  ASSERT_EQ(list.records.size(), 5u);
  for (const Body& r : list.records) {
    ASSERT_EQ(r.size(), 10u);
    EXPECT_EQ(r[4].text, "") << r[1].text;
    EXPECT_EQ(login(r[1].text, r[4].text).result(), 3) << r[1].text;
  }
  // The login reply gives no password text; the credential the client computes from what was typed
  // logs it in again, the stored text does not.
  Single own = login("bob", "bob-pw");
  ASSERT_EQ(own.result(), 1);
  EXPECT_EQ(own.body.at(2).text, "");
  EXPECT_EQ(own.body.back().text.size(), 32u) << "a secret of 128 bits";
  EXPECT_EQ(login("bob", encodePassword(2, "bob-pw", 0)).result(), 1);
  const std::string stored = db.scalar("SELECT PASSWORD FROM t_operator WHERE ID = " + std::to_string(bob));
  EXPECT_EQ(stored.rfind("pbkdf2-sha256$", 0), 0u) << "hashed when the hub started";
  EXPECT_EQ(login("bob", stored).result(), 3);
}

TEST_F(HubAccounts, ReadsOfSecretsAndOtherOperatorsNeedTheRightOfTheirForm) {
  struct Case {
    const char* what;
    Packet packet;
    const char* right;  // a right of the form that shows it
  };
  const Case cases[] = {
      {"QueryAllOperator", request(1, 7, {}), "SYS_OM_OPER_VIEW"},
      {"QueryOnlineOperator", request(1, 9, {}), "SYS_OM_OL"},
      {"QueryGroupAuthByName", request(2, 1, {Octets{"night desk"}}), "SYS_OM_OPER"},
      {"QueryOperatorAuth of another", request(2, 2, {Octets{"admin"}}), "SYS_OM_OPER_MOD"},
      {"QueryAllAccessList", request(3, 4, {}), "SYS_OM_OPER_ADD"},
      {"QueryOperatorAccessList", request(3, 5, {1}), "SYS_OM_OPER_FRESH"},
      {"QueryAllDeviceAuthUser", request(6, 1, {}), "SYS_SM_CPE"},
      {"QueryDeviceAuthUser", request(6, 5, {Octets{"cpe-one"}}), "SYS_SM_CPE"},
      {"QueryOperLog",
       request(8, 1, {Octets{"SELECT ID,OPERATOR,IPADDRESS,MODULEID,OPERTIME,OPERDESC,RESULT FROM t_operate_note200001"
                             " ORDER BY OPERTIME DESC;"}}),
       "SYS_SM_OLOG"},
  };
  logIn("bob");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    List l = askList(port, c.packet);
    EXPECT_FALSE(l.complete) << "answered without the right";
  }
  Single detail = ask(port, request(8, 2, {1, Octets{"t_operate_note200001"}}));
  EXPECT_EQ(detail.result(), 0);
  // The failure's one field, then the right that would have let it through.
  ASSERT_EQ(detail.body.size(), 2u);
  EXPECT_EQ(detail.body[1].text, "SYS_SM_OLOG");

  // The client's start-up reads the operator's own rights, which needs none.
  List own = askList(port, request(2, 2, {Octets{"bob"}}));
  EXPECT_TRUE(own.complete);
  EXPECT_TRUE(own.records.empty());

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    db.exec("DELETE FROM t_operator_auth WHERE OPERATORID = " + std::to_string(bob));
    db.exec(std::string("INSERT INTO t_operator_auth (OPERATORID, RIGHTID) VALUES (") + std::to_string(bob) + ", '" +
            c.right + "')");
    EXPECT_TRUE(askList(port, c.packet).complete) << "refused with " << c.right;
  }
}

TEST_F(HubAccounts, SystemParameterPasswordsGoOnlyToThoseWhoMayChangeThem) {
  struct Case {
    const char* who;
    const char* right;  // besides none
    std::vector<std::string> passwords;
  };
  const Case cases[] = {
      {"bob", nullptr, {"", "", ""}},
      {"bob", "SYS_SM_PARA", {"", "", ""}},
      // The access password is the one systemParam.ini gives the CWMP endpoint; the file holds no
      // depot password, so the stored one shows.
      {"bob", "SYS_SM_PARA_OK", {"stored-file-pw", "old-clear-pw", "stored-general-pw"}},
      {"carol", nullptr, {"", "", ""}},  // her group's rights are not hers
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.who) + " " + (c.right ? c.right : "-"));
    const int id = std::string(c.who) == "bob" ? bob : carol;
    db.exec("DELETE FROM t_operator_auth WHERE OPERATORID = " + std::to_string(id));
    if (c.right)
      db.exec("INSERT INTO t_operator_auth (OPERATORID, RIGHTID) VALUES (" + std::to_string(id) + ", '" + c.right +
              "')");
    logIn(c.who);
    Single p = ask(port, request(7, 1, {}));
    ASSERT_EQ(p.body.size(), 18u);  // the seventeen parameters, then the change counter
    EXPECT_EQ(p.body[2].value, 20);  // the keep-alive interval that start-up reads
    EXPECT_EQ(p.body[8].text, c.passwords[0]);
    EXPECT_EQ(p.body[13].text, c.passwords[1]);
    EXPECT_EQ(p.body[16].text, c.passwords[2]);
  }
}

TEST_F(HubAccounts, RightsCheckedAreExactlyTheRightsListed) {
  // carol's group is of authority type 0 and holds every right; her own list is empty.
  logIn("carol");
  const std::vector<std::string> loggedIn = operLogRows();  // the login's own record
  List listed = askList(port, request(2, 2, {Octets{"carol"}}));
  ASSERT_TRUE(listed.complete);
  EXPECT_TRUE(listed.records.empty());
  Single set = ask(port, request(7, 2, systemParamFields("carol", "10.0.0.9", "new-acs-pw")));
  EXPECT_EQ(set.result(), 0);
  std::vector<std::string> expected = loggedIn;
  expected.push_back(refusal("carol", "SetSystemParam"));
  EXPECT_EQ(operLogRows(), expected);
  EXPECT_EQ(db.scalar("SELECT FILEIP FROM t_system_param WHERE ID = 1"), "0.0.0.0");
  EXPECT_EQ(systemParamIni(), kSystemParamIni);

  // Once the right is in her list, the same request goes through.
  db.exec("INSERT INTO t_operator_auth (OPERATORID, RIGHTID) VALUES (" + std::to_string(carol) + ", 'SYS_SM_PARA_OK')");
  EXPECT_EQ(ask(port, request(7, 2, systemParamFields("carol", "10.0.0.9", "new-acs-pw"))).result(), 1);
}

TEST_F(HubAccounts, ServerRefusesWhatTheClientsGuardsRefuse) {
  const std::string erinsRights = rights(erin), franksAccess = "SELECT COUNT(*) FROM t_operator_access";
  db.exec("INSERT INTO t_access_list (NAME, STARTIP, ENDIP, TYPE, DESCRIPTION) VALUES ('wide', '0.0.0.0',"
          " '255.255.255.255', 0, '')");
  const int list = std::stoi(db.scalar("SELECT ID FROM t_access_list WHERE NAME = 'wide'"));
  struct Case {
    const char* what;
    const char* actor;
    std::vector<Packet> packets;
    const char* message;  // the message named in the refusal's log row
  };
  const Case cases[] = {
      {"admin deletes admin", "admin", {request(1, 5, {Octets{"admin"}, Bits{"admin"}, Bits{""}})}, "DeleteOperator"},
      {"erin deletes admin", "erin", {request(1, 5, {Octets{"erin"}, Bits{"admin"}, Bits{""}})}, "DeleteOperator"},
      {"erin deletes herself", "erin", {request(1, 5, {Octets{"erin"}, Bits{"erin"}, Bits{""}})}, "DeleteOperator"},
      {"erin gives herself every right", "erin",
       chunked(2, 3, {Octets{"erin"}}, {{erin, Octets{"SYS_SM_PARA_OK"}}, {erin, Octets{"SYS_OM_OPER_ADD"}}}, 50),
       "SetOperatorAuth"},
      {"erin's own rights hidden behind another operator's", "erin",
       chunked(2, 3, {Octets{"erin"}}, {{frank, Octets{"SYS_SM"}}, {erin, Octets{"SYS_SM_PARA_OK"}}}, 1),
       "SetOperatorAuth"},
      {"erin sets her own access lists", "erin", chunked(3, 6, {Octets{"erin"}, erin}, {{list}}, 10),
       "SetOperatorAccessList"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    logIn(c.actor);
    const size_t rowsBefore = operLogRows().size();
    Single r = ask(port, c.packets);
    ASSERT_TRUE(r.received);
    EXPECT_EQ(r.result(), 0);
    std::vector<std::string> rows = operLogRows();
    ASSERT_EQ(rows.size(), rowsBefore + 1);
    EXPECT_EQ(rows.back(), refusal(c.actor, c.message));
    EXPECT_EQ(db.rowCount("SELECT * FROM t_operator WHERE LOGINNAME IN ('admin', 'erin')"), 2);
    EXPECT_EQ(rights(erin), erinsRights);
    EXPECT_EQ(rights(frank), "");
    EXPECT_EQ(db.scalar(franksAccess), "0");
  }
  // The same requests for another operator go through, with a right erin holds herself.
  logIn("erin");
  EXPECT_EQ(ask(port, chunked(2, 3, {Octets{"erin"}}, {{frank, Octets{"SYS_OM_OPER_VIEW"}}}, 50)).result(), 1);
  EXPECT_EQ(ask(port, chunked(3, 6, {Octets{"erin"}, frank}, {{list}}, 10)).result(), 1);
  EXPECT_EQ(ask(port, request(1, 5, {Octets{"erin"}, Bits{"frank"}, Bits{""}})).result(), 1);
}

TEST_F(HubAccounts, ThreeWrongPasswordsPauseTheNameForTheAddress) {
  struct Step {
    const char* source;
    const char* password;
    int result;
  };
  const Step steps[] = {
      {"127.0.0.1", "guess-one", 3},   {"127.0.0.1", "guess-two", 3}, {"127.0.0.1", "guess-three", 3},
      {"127.0.0.1", "guess-four", 7},  // paused, and told so
      {"127.0.0.1", "frank-pw", 7},    // paused: the right password is refused as well
      {"127.0.0.2", "frank-pw", 1},    // another address
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(std::string(s.source) + " " + s.password);
    EXPECT_EQ(loginFrom(s.source, port, "frank", s.password), s.result);
  }
  // Another name from the locked address is not affected.
  EXPECT_EQ(login("bob", "bob-pw").result(), 1);

  const std::string log = logText();
  EXPECT_NE(log.find("login of 'frank' from 127.0.0.1 refused (3)"), std::string::npos);
  for (const char* typed : {"guess-one", "guess-four", "frank-pw"})
    EXPECT_EQ(log.find(typed), std::string::npos) << typed << " reached the log";
}

TEST_F(HubAccounts, FailuresFromRotatingAddressesNeverRefuseTheRightPasswordFromAFreshOne) {
  db.exec("UPDATE t_system_param SET OPERSAME = 0 WHERE ID = 1");
  int wrongFrom = 0, rightFrom = 0;
  auto address = [](const char* net, int& n) { return std::string(net) + std::to_string(++n); };
  // Wrong passwords for frank from addresses that never come back, the right one from fresh ones
  // between them; from the tenth failure on the name is slowed.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(loginFrom(address("127.0.1.", wrongFrom).c_str(), port, "frank", "guess"), 3);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(loginFrom(address("127.0.2.", rightFrom).c_str(), port, "frank", "frank-pw"), 1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4)) << "at most a short delay";
  }
  // The pair that failed three times is paused, right password or not, and says for how long.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(loginFrom("127.0.3.1", port, "frank", "guess"), 3);
  const LoginAnswer paused = loginAnswerFrom("127.0.3.1", port, "frank", "frank-pw");
  EXPECT_EQ(paused.result, 7);
  EXPECT_GE(paused.seconds, 290);
  EXPECT_LE(paused.seconds, 300);
  EXPECT_EQ(loginFrom("127.0.3.2", port, "frank", "frank-pw"), 1) << "the next address is not paused";
  EXPECT_NE(logText().find("login of 'frank' from 127.0.3.1 refused (7)"), std::string::npos);
  bool recorded = false;
  for (const std::string& row : operLogRows())
    recorded = recorded || (row.rfind("frank|127.0.3.1|", 0) == 0 && row.ends_with("|65019"));
  EXPECT_TRUE(recorded) << "the operation log says the login was paused";
}

TEST_F(HubAccounts, AnAddressFailingWithManyNamesIsPausedForEveryName) {
  for (int i = 0; i < 9; ++i) EXPECT_EQ(loginFrom("127.0.4.1", port, "nobody-" + std::to_string(i), "x"), 2);
  EXPECT_EQ(loginFrom("127.0.4.1", port, "frank", "guess"), 3) << "the tenth failure";
  const LoginAnswer paused = loginAnswerFrom("127.0.4.1", port, "bob", "bob-pw");
  EXPECT_EQ(paused.result, 7);
  EXPECT_EQ(paused.seconds, 1);
  EXPECT_EQ(loginFrom("127.0.4.2", port, "bob", "bob-pw"), 1);
}

TEST_F(HubAccounts, ModifyOperatorWithoutPasswordKeepsTheStoredOne) {
  const std::string before = db.scalar("SELECT CONCAT_WS('|', ALGOTYPE, KEYTEXT, PASSWORD) FROM t_operator WHERE ID = " +
                                       std::to_string(frank));
  logIn("erin");
  // The editor sends the algorithm selected in its list (here 0 with a key) and no password text.
  Single mod = ask(port, request(1, 4, {Octets{"erin"}, frank, Bits{"frank"}, Bits{"Frank F."}, 0, Bits{"4321"},
                                        Bits{""}, Bits{""}, Null{}, 0}));
  EXPECT_EQ(mod.result(), 1);
  EXPECT_EQ(db.scalar("SELECT CONCAT_WS('|', ALGOTYPE, KEYTEXT, PASSWORD) FROM t_operator WHERE ID = " +
                      std::to_string(frank)),
            before);
  EXPECT_EQ(db.scalar("SELECT FULLNAME FROM t_operator WHERE ID = " + std::to_string(frank)), "Frank F.");
  EXPECT_EQ(login("frank", "frank-pw").result(), 1);
  // An empty password is still refused where it would be the new one.
  EXPECT_EQ(ask(port, request(1, 2, {Octets{"erin"}, Bits{"hank"}, Null{}, 2, Bits{""}, Bits{""}, Null{}, 0})).result(),
            0);
}

TEST_F(HubAccounts, StoredAccessPasswordIsProtected) {
  logIn("admin");
  ASSERT_EQ(ask(port, request(7, 2, systemParamFields("admin", "10.0.0.1", "new-acs-pw"))).result(), 1);
  const std::string file = systemParamIni();
  EXPECT_EQ(file.find("new-acs-pw"), std::string::npos);
  EXPECT_EQ(file.find("depot-pw1"), std::string::npos);
  ini_t ini = ini_open((tree.dir() + "/conf/systemParam.ini").c_str());
  ASSERT_NE(ini, nullptr);
  const std::string stored = ini_get_string_value(ini, "DEVICE", "AccessPassword", "");
  EXPECT_TRUE(toolbelt::isProtectedStored(stored)) << stored;
  EXPECT_EQ(std::string(ini_get_password_or_clear_value(ini, "DEVICE", "AccessPassword")), "new-acs-pw");
  ini_close(ini);
  EXPECT_FALSE(std::filesystem::exists(tree.dir() + "/conf/systemParam.ini.new"));
  // [FILE] changed, so the console was told.
  EXPECT_NE(console->reports().find("1224:"), std::string::npos) << console->reports();
}

class HubAccountsOverIpv6 : public HubAccounts {
 protected:
  HubAccountsOverIpv6() { extraCore = {{"CORE/ListenAF", "TCPIPv6"}, {"CORE/ListenAddr", "::"}}; }
};

// An operator with an access list logs in over IPv6 when the list holds the address, and only then.
TEST_F(HubAccountsOverIpv6, AnAccessListOfIpv6RangesLetsItsAddressesIn) {
  // ::1 in its longest spelling, as an administrator may type it.
  db.exec("INSERT INTO t_access_list (NAME, STARTIP, ENDIP, TYPE) VALUES ('v6 desk', "
          "'0000:0000:0000:0000:0000:0000:0000:0001', '0000:0000:0000:0000:0000:0000:0000:0001', 0)");
  db.exec("INSERT INTO t_operator_access (OPERATORID, ACCESSLISTID) SELECT " + std::to_string(frank) +
          ", ID FROM t_access_list WHERE NAME = 'v6 desk'");
  db.exec("UPDATE t_operator SET ACCESSSTRATEGY = 0 WHERE ID = " + std::to_string(frank));
  EXPECT_EQ(loginFrom("::1", port, "frank", "frank-pw"), 1) << "inside the IPv6 range";
  EXPECT_EQ(loginFrom("127.0.0.1", port, "frank", "frank-pw"), 6) << "an IPv4 peer is in no IPv6 range";
  db.exec("UPDATE t_access_list SET STARTIP = '2001:db8::1', ENDIP = '2001:db8::ff' WHERE NAME = 'v6 desk'");
  EXPECT_EQ(loginFrom("::1", port, "frank", "frank-pw"), 6) << "outside it";
  EXPECT_EQ(loginFrom("::1", port, "bob", "bob-pw"), 1) << "an operator without lists";
}

class HubAccountsFailingStore : public HubAccounts {
 protected:
  HubAccountsFailingStore() { failStores = true; }
};

TEST_F(HubAccountsFailingStore, SystemParametersChangeInFileAndDatabaseTogetherOrNotAtAll) {
  logIn("admin");
  // A new file server address would make the console restart the file depot.
  Single r = ask(port, request(7, 2, systemParamFields("admin", "10.0.0.9", "new-acs-pw")));
  EXPECT_EQ(r.result(), 0);
  EXPECT_EQ(systemParamIni(), kSystemParamIni);
  EXPECT_FALSE(std::filesystem::exists(tree.dir() + "/conf/systemParam.ini.new"));
  EXPECT_EQ(db.scalar("SELECT FILEIP FROM t_system_param WHERE ID = 1"), "0.0.0.0");
  EXPECT_EQ(console->reports().find("1224:"), std::string::npos) << console->reports();
}

}  // namespace
}  // namespace admin::test

namespace admin::test {
namespace {

// Requests of a session act only through the session's secret, sent first on their connection.
class HubSessions : public HubAccounts {
 protected:
  struct Session {
    int id = 0;
    std::string secret;
  };
  Session open(const std::string& name) {
    Single r = login(name, name + "-pw");
    EXPECT_EQ(r.result(), 1) << name;
    if (r.body.size() < 2) return {};
    qarv::test::setSessionSecret(r.body.back().text);
    return {r.body[1].value, r.body.back().text};
  }
  static std::string noSession(const std::string& login, const std::string& message) {
    const std::string text = "65010;" + message + ";";
    return login + "|127.0.0.1|" + std::to_string(kAdminLogModule) + "|" + text + "|0|" + text;
  }
  int keepAlive(int sessionId) { return ask(port, request(1, 17, {sessionId, 0})).result(); }
  Packet addOperatorNaming(const std::string& actor, const std::string& login) {
    return request(1, 2, {Octets{actor}, Bits{login}, Null{}, 2, Bits{"MD5-TEXT-OF-IT"}, Bits{""}, Null{}, 0});
  }
};

TEST_F(HubSessions, RequestsActOnlyForTheSessionWhoseSecretOpensTheirConnection) {
  const Session admins = open("admin");
  struct Case {
    const char* what;
    std::string secret;  // the connection's
    Packet packet;
    int result;
    std::string logRow;  // the refusal's operation-log row; empty: none (a refusal without a session from
                         // the same address within the minute, counted into the next record)
  };
  const Case cases[] = {
      {"no secret, admin's address, AddOperator naming admin", "", addOperatorNaming("admin", "mallory"), 0,
       noSession("admin", "AddOperator")},
      {"a made-up secret", std::string(32, 'a'), addOperatorNaming("admin", "mallory"), 0, ""},
      {"admin's secret naming another operator", admins.secret, addOperatorNaming("bob", "mallory"), 0,
       noSession("bob", "AddOperator")},
      {"no secret, admin's session ended", "", request(1, 16, {Octets{"admin"}, admins.id}), 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    qarv::test::setSessionSecret(c.secret);
    const size_t rowsBefore = operLogRows().size();
    Single r = ask(port, c.packet);
    ASSERT_TRUE(r.received);
    EXPECT_EQ(r.result(), c.result);
    const std::vector<std::string> rows = operLogRows();
    ASSERT_EQ(rows.size(), rowsBefore + (c.logRow.empty() ? 0 : 1));
    if (!c.logRow.empty()) {
      EXPECT_EQ(rows.back(), c.logRow);
    }
    EXPECT_EQ(db.rowCount("SELECT * FROM t_operator WHERE LOGINNAME = 'mallory'"), 0);
  }
  qarv::test::setSessionSecret(admins.secret);
  EXPECT_EQ(keepAlive(admins.id), 1) << "admin's session stands";
  EXPECT_EQ(ask(port, addOperatorNaming("admin", "mallory")).result(), 1) << "and acts with its secret";
}

TEST_F(HubSessions, AnotherSessionOfTheAddressCannotBorrowItsIdOrRights) {
  const Session admins = open("admin");  // holds every right
  const Session bobs = open("bob");  // later, same address, no rights
  EXPECT_EQ(keepAlive(admins.id), 4) << "admin's id with bob's secret";
  Single p = ask(port, request(7, 1, {}));
  ASSERT_EQ(p.body.size(), 18u);
  for (int field : {8, 13, 16}) EXPECT_EQ(p.body[field].text, "") << "field " << field;
  EXPECT_EQ(keepAlive(bobs.id), 1);
  // admin's secret still reads them.
  qarv::test::setSessionSecret(admins.secret);
  EXPECT_EQ(ask(port, request(7, 1, {})).body.at(8).text, "stored-file-pw");
}

TEST_F(HubSessions, AKickedClientLearnsItAndDoesNotActAnyMore) {
  const Session bobs = open("bob");
  const Session admins = open("admin");
  EXPECT_EQ(ask(port, request(1, 16, {Octets{"admin"}, bobs.id})).result(), 1);
  List online = askList(port, request(1, 9, {}));
  ASSERT_TRUE(online.complete);
  for (const Body& r : online.records) EXPECT_NE(r.at(1).text, "bob") << "the ended session is not listed";

  qarv::test::setSessionSecret(bobs.secret);
  EXPECT_EQ(keepAlive(bobs.id), 7) << "told that an administrator ended it";
  EXPECT_FALSE(askList(port, request(2, 2, {Octets{"bob"}})).complete) << "and it reads nothing";
  EXPECT_EQ(keepAlive(bobs.id), 7) << "until it logs in again";
  const Session again = open("bob");
  EXPECT_NE(again.secret, bobs.secret);
  EXPECT_EQ(keepAlive(again.id), 1);
  // One's own logout needs no right and ends the row.
  EXPECT_EQ(ask(port, request(1, 16, {Octets{"bob"}, again.id})).result(), 1);
  EXPECT_EQ(db.rowCount("SELECT * FROM t_onlineoperator WHERE LOGINNAME = 'bob' AND ENDED = 0"), 0);
  qarv::test::setSessionSecret(admins.secret);
  EXPECT_EQ(keepAlive(admins.id), 1);
}

// An operator deleted while logged in: the list said it was logged in, its client learns at its
// next keep-alive that the account was removed (not a session to log in again), and acts no more.
TEST_F(HubSessions, ADeletedOperatorsClientLearnsThatItsAccountWasRemoved) {
  const Session franks = open("frank");
  const Session admins = open("admin");
  auto listedOnline = [&] {
    std::map<std::string, int> online;
    List all = askList(port, request(1, 7, {}));
    EXPECT_TRUE(all.complete);
    for (const Body& r : all.records) online[r.at(1).text] = r.back().value;
    return online;
  };
  std::map<std::string, int> before = listedOnline();
  EXPECT_EQ(before["frank"], 1);
  EXPECT_EQ(before["admin"], 1);
  EXPECT_EQ(before["bob"], 0) << "never logged in";
  EXPECT_EQ(ask(port, request(1, 5, {Octets{"admin"}, Bits{"frank"}, Bits{"night desk"}})).result(), 1);
  EXPECT_EQ(listedOnline().count("frank"), 0u);

  qarv::test::setSessionSecret(franks.secret);
  EXPECT_EQ(keepAlive(franks.id), 8) << "told that its account was removed";
  EXPECT_FALSE(askList(port, request(2, 2, {Octets{"frank"}})).complete) << "and it reads nothing";
  EXPECT_EQ(keepAlive(franks.id), 8);
  EXPECT_EQ(login("frank", "frank-pw").result(), 2) << "no such operator any more";
  qarv::test::setSessionSecret(admins.secret);
  EXPECT_EQ(keepAlive(admins.id), 1);
}

TEST_F(HubSessions, TheSecretCountsOnlyFromTheAddressOfTheLogin) {
  const Session admins = open("admin");
  const Packet probe = request(1, 17, {admins.id, 0});
  int fd = qarv::test::connectFrom(port, "127.0.0.2");
  ASSERT_GE(fd, 0);
  const std::vector<unsigned char> session = qarv::packet::sessionPacket(1, admins.secret);
  ASSERT_EQ(::send(fd, session.data(), session.size(), 0), static_cast<ssize_t>(session.size()));
  ASSERT_EQ(::send(fd, probe.data(), probe.size(), 0), static_cast<ssize_t>(probe.size()));
  timeval wait{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  unsigned char reply[64];
  ssize_t got = 0, n;
  while (got < 11 && (n = recv(fd, reply + got, sizeof reply - got, 0)) > 0) got += n;
  const bool closedAfter = recv(fd, reply, sizeof reply, 0) == 0;
  close(fd);
  ASSERT_GE(got, 11);
  EXPECT_EQ(reply[10], 4) << "no session from there";
  EXPECT_TRUE(closedAfter) << "and the connection ends";
  EXPECT_EQ(keepAlive(admins.id), 1);
}

}  // namespace
}  // namespace admin::test
