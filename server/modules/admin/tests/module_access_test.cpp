// Who may act through the modules: every request but the login needs the secret of a live session
// of its operator, from the address of the session's login, and a change needs the right with which
// the client gates it. Refused
// requests are answered as failures, leave an operation-log row and change nothing.
#include <ctime>
#include <functional>
#include <filesystem>
#include <fstream>

#include "platform/wirelink/packet_header.h"
#include "platform/wirelink/tcp.h"
#include "server/modules/admin/admin.h"
#include "server/modules/admin/passwords.h"
#include "server/modules/admin/tests/admin_fixture.h"
#include "server/modules/common/access_rules.h"
#include "server/modules/common/tests/acting_operator.h"
#include "server/modules/common/tests/oplog_rows.h"
#include "server/modules/inventory/inventory.h"
#include "server/modules/provision/provision.h"
#include "server/modules/telemetry/telemetry.h"
#include "tests/support/sessionsecret.h"
#include "tests/support/testenv.h"

namespace admin::test {
namespace {

// The hub's dispatch by header byte 1.
void hubDispatch(wirelink_server* server, wirelink_conn* conn, DbPool* pool, const unsigned char* packet, int length) {
  switch (packet[1]) {
    case 1: return adminRequestMain(server, conn, pool, packet, length);
    case 2: return inventoryRequestMain(server, conn, pool, packet, length);
    case 3: return provisionRequestMain(server, conn, pool, packet, length);
    case 5: return telemetryRequestMain(server, conn, pool, packet, length);
  }
}

Packet toModule(Packet p, int module) {
  p[1] = static_cast<unsigned char>(module);
  return p;
}

// One change message of a module, sent in the name of an operator.
struct Message {
  const char* name;
  int module;
  int moduleId;  // MODULEID of its operation-log rows
  const char* right;
  Packet (*build)(const std::string& login);
  const char* changed;  // rows that the message adds
  size_t replyInts;     // INTEGER fields of its answer
};

const Message kMessages[] = {
    {"AddOperGroup", 1, 2, "SYS_OM_GRP_ADD",
     [](const std::string& login) { return request(4, 2, {Octets{login}, Octets{"night shift"}, 1, Octets{""}}); },
     "SELECT * FROM t_opergroup WHERE NAME = 'night shift'", 2},
    {"AddDeviceGroup", 2, 3, "DEV_GRP_ADD",
     [](const std::string& login) {
       return toModule(request(2, 1, {Octets{login}, Octets{"roof"}, Octets{"d"}, -2, 0}), 2);
     },
     "SELECT * FROM t_device_group WHERE NAME = 'roof'", 2},
    {"AddDataStatDevice", 5, 6, "PERF_MONI",
     [](const std::string& login) { return toModule(request(1, 1, {Octets{login}, 1, 77, 300, 0, 1}), 5); },
     "SELECT * FROM t_data_stat_devices WHERE DEVICEID = 77", 1},
    {"AddConfigTemplate", 3, 4, "CFG_TEMP_ADD",
     [](const std::string& login) {
       return toModule(request(1, 1, {Octets{login}, Octets{"gateway"}, 1, Octets{"d"}}), 3);
     },
     "SELECT * FROM t_device_tempalte WHERE NAME = 'gateway'", 3},
};

class ModuleAccessTest : public AdminTest {
 protected:
  void SetUp() override {
    AdminTest::SetUp();
    hub = std::make_unique<qarv::test::ModuleServer>(&hubDispatch, pool);
    startTime = std::time(nullptr);
  }
  void TearDown() override {
    hub.reset();
    AdminTest::TearDown();
  }

  // An operator added and given rights through the module, as the administrator does it: in the
  // group "crew", which holds every right of the catalogue.
  int addOperatorWithRights(const std::string& login, const std::vector<std::string>& rights) {
    if (db->scalar("SELECT COUNT(*) FROM t_opergroup WHERE NAME = 'crew'") == "0") {
      const int crew = qarv::modules::test::insertGroup(*db, "crew", {});
      db->exec("INSERT INTO t_opergroup_auth (GROUPID, RIGHTID) SELECT " + std::to_string(crew) +
               ", RIGHTID FROM t_default_authority WHERE AUTHORITYTYPE = 0");
    }
    const int id = addOperator(login, login + "-pw", 2, 0, "crew");
    std::vector<std::vector<Field>> items;
    for (const std::string& r : rights) items.push_back({id, Octets{r}});
    if (!items.empty()) {
      const std::string acting = qarv::test::sessionSecret();
      actAsAdmin();
      EXPECT_EQ(ask(port(), chunked(2, 3, {Octets{"admin"}}, items, 50)).result(), 1);
      qarv::test::setSessionSecret(acting);
    }
    return id;
  }
  // Logs the operator in as the client does and acts in the new session; the session id.
  int logIn(const std::string& login) {
    Single s = this->login(login, login + "-pw");
    EXPECT_EQ(s.result(), 1) << login;
    if (s.result() == 1) actIn(s);
    return s.body.size() > 1 ? s.body[1].value : 0;
  }

  // "OPERATOR|IPADDRESS|MODULEID|OPERDESC|RESULT|FAILREASON" of the operation-log rows so far.
  std::vector<std::string> operLogRows() { return qarv::modules::test::operLogRowsSince(*db, startTime); }

  std::unique_ptr<qarv::test::ModuleServer> hub;
  int64_t startTime = 0;
};

// A refusal for a right names the rights that would have let the request through.
std::string refusal(const std::string& login, int moduleId, int reason, const std::string& message,
                    const std::string& rights) {
  const std::string text =
      reason == 65011 ? "65032;" + message + ";" + rights + ";" : std::to_string(reason) + ";" + message + ";";
  return login + "|127.0.0.1|" + std::to_string(moduleId) + "|" + text + "|0|" + text;
}

TEST_F(ModuleAccessTest, ChangeRequestsNeedALiveSessionOfTheNamedOperatorAndTheRight) {
  struct Situation {
    const char* what;
    bool granted;     // olive holds the message's right
    const char* sql;  // applied to olive's session after her login
    const char* sender;
    int reason;  // 0: accepted
  };
  const Situation situations[] = {
      {"session from another address", true, "UPDATE t_onlineoperator SET LOGINIP = '10.9.8.7' WHERE LOGINNAME = 'olive'",
       "olive", 65010},
      // Beyond four heart times with 15 s to spare, as its twin below is within them: the database's
      // clock and the hub's are read apart, a second's edge is no test of the rule.
      {"session older than four heart times", true,
       "UPDATE t_onlineoperator SET POLLTIME = UNIX_TIMESTAMP() - 95 WHERE LOGINNAME = 'olive'", "olive", 65010},
      {"request names another operator", true, nullptr, "peter", 65010},
      {"operator without the right", false, nullptr, "olive", 65011},
      // Beyond three heart times, within four with 15 s to spare: the age grows while the request
      // travels, and a slow run must not push it past the edge.
      {"session within four heart times", true,
       "UPDATE t_onlineoperator SET POLLTIME = UNIX_TIMESTAMP() - 65 WHERE LOGINNAME = 'olive'", "olive", 0},
  };
  for (const Message& m : kMessages) {
    for (const Situation& s : situations) {
      SCOPED_TRACE(std::string(m.name) + ": " + s.what);
      db->exec("DELETE FROM t_onlineoperator WHERE LOGINNAME <> 'admin'");
      db->exec("DELETE FROM t_operator_auth WHERE OPERATORID IN (SELECT ID FROM t_operator WHERE LOGINNAME <> 'admin')");
      db->exec("DELETE FROM t_opergroup");
      db->exec("DELETE FROM t_device_group");
      db->exec("DELETE FROM t_data_stat_devices");
      db->exec("DELETE FROM t_device_tempalte");
      if (db->scalar("SELECT COUNT(*) FROM t_operator WHERE LOGINNAME = 'olive'") == "0") {
        addOperatorWithRights("olive", {});
        addOperatorWithRights("peter", {});  // holds the right (below), never logged in
      }
      const std::string olive = db->scalar("SELECT ID FROM t_operator WHERE LOGINNAME = 'olive'");
      const std::string peter = db->scalar("SELECT ID FROM t_operator WHERE LOGINNAME = 'peter'");
      db->exec(std::string("INSERT INTO t_operator_auth VALUES (") + peter + ", '" + m.right + "')");
      if (s.granted) db->exec(std::string("INSERT INTO t_operator_auth VALUES (") + olive + ", '" + m.right + "')");
      logIn("olive");
      if (s.sql) db->exec(s.sql);
      const size_t rowsBefore = operLogRows().size();

      Single reply = ask(hub->port(), m.build(s.sender));
      ASSERT_TRUE(reply.received);
      // Byte 4 of the reply's header marks a refusal for a right, and only that: the client tells the
      // operator so, naming the right from the text behind the answer's own fields; a session that
      // does not hold is no missing right.
      const bool forRight = s.reason == 65011;
      ASSERT_EQ(reply.body.size(), m.replyInts + (forRight ? 1 : 0));
      if (forRight) EXPECT_EQ(reply.body.back().text, m.right);
      ASSERT_GE(reply.header.size(), 5u);
      EXPECT_EQ(reply.header[4], forRight ? qarv::packet::kRefusedForRight : 0);
      if (s.reason == 0) {
        EXPECT_EQ(reply.result(), 1);
        EXPECT_EQ(db->rowCount(m.changed), 1);
        continue;
      }
      EXPECT_EQ(reply.result(), 0);
      for (size_t i = 1; i < m.replyInts; ++i) EXPECT_EQ(reply.body[i].value, 0);
      EXPECT_EQ(db->rowCount(m.changed), 0);
      std::vector<std::string> rows = operLogRows();
      ASSERT_EQ(rows.size(), rowsBefore + 1);
      EXPECT_EQ(rows.back(), refusal(s.sender, m.moduleId, s.reason, m.name, m.right));
    }
  }
}

TEST_F(ModuleAccessTest, RightsAreTheOperatorsOwnNotItsGroupsNorTheAuthorityTypes) {
  // Groups made directly: type 2 looks only, type 0 holds every right by default. What the operator
  // editor shows (QueryOperatorAuth) is what counts: the operator's own rights.
  db->exec("INSERT INTO t_opergroup (ID, NAME, AUTHORITYTYPE) VALUES (71, 'viewers', 2), (72, 'chiefs', 0)");
  db->exec("INSERT INTO t_opergroup_auth VALUES (71, 'DEV_GRP_ADD'), (72, 'PERF_MONI')");
  struct Case {
    const char* login;
    int group;
    std::vector<std::string> own;
    int module;  // the message of kMessages sent
    int result;
  };
  const Case cases[] = {
      {"viewer", 71, {"SYS_OM_GRP_ADD"}, 1, 0},  // AddDeviceGroup: only granted to the group
      {"viewer", 71, {"SYS_OM_GRP_ADD"}, 0, 1},  // AddOperGroup: its own right
      {"chief", 72, {}, 2, 0},                   // AddDataStatDevice: type 0's default and the group's
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.login) + " " + kMessages[c.module].name);
    if (db->scalar(std::string("SELECT COUNT(*) FROM t_operator WHERE LOGINNAME = '") + c.login + "'") == "0") {
      addOperatorWithRights(c.login, c.own);
      db->exec("UPDATE t_operator SET GROUPID = " + std::to_string(c.group) + " WHERE LOGINNAME = '" + c.login + "'");
      logIn(c.login);
    }
    EXPECT_EQ(ask(hub->port(), kMessages[c.module].build(c.login)).result(), c.result);
  }
}

TEST_F(ModuleAccessTest, AnOperationQueuedForADeviceNeedsTheRightOfItsOwnMethod) {
  // One message carries the data-model form's operations, Reboot and Factory Reset: each needs the
  // right that gates its own client action, not any of the three.
  db->exec("INSERT INTO t_device (ID, OUI, SERIALNUMBER) VALUES (501, '00AA11', 'RIGHTS-501')");
  struct Case {
    const char* held;
    const char* method;
    bool granted;
  };
  const Case cases[] = {
      {"DEV_RESET", "Reboot", false},     {"DEV_REBOOT", "Reboot", true},
      {"DEV_REBOOT", "FactoryReset", false}, {"DEV_RESET", "FactoryReset", true},
      {"DEV_RESET", "GetParameterValues", false}, {"DEV_DATAM", "GetParameterValues", true},
      {"DEV_DATAM", "Reboot", false},
  };
  addOperatorWithRights("olive", {});
  const std::string olive = db->scalar("SELECT ID FROM t_operator WHERE LOGINNAME = 'olive'");
  logIn("olive");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.held) + " " + c.method);
    db->exec("DELETE FROM t_operator_auth WHERE OPERATORID = " + olive);
    db->exec("DELETE FROM t_rpc_operator");
    db->exec("INSERT INTO t_operator_auth VALUES (" + olive + ", '" + c.held + "')");
    const bool parameters = std::string(c.method) == "GetParameterValues";
    Packet p = toModule(request(6, 1, {Octets{"olive"}, 501, Octets{c.method},
                                       parameters ? Field(Octets{"InternetGatewayDevice.\r\nGetParameterValues:DeviceSummary;"})
                                                  : Field(Null{})}),
                        2);
    Single reply = ask(hub->port(), p);
    ASSERT_TRUE(reply.received);
    ASSERT_GE(reply.header.size(), 5u);
    EXPECT_EQ(reply.result(), c.granted ? 1 : 0);
    EXPECT_EQ(reply.header[4], c.granted ? 0 : qarv::packet::kRefusedForRight);
    // The refusal names the one right of the method, not the three that let the message in.
    if (!c.granted) {
      const char* right = std::string(c.method) == "Reboot" ? "DEV_REBOOT"
                          : std::string(c.method) == "FactoryReset" ? "DEV_RESET" : "DEV_DATAM";
      EXPECT_EQ(reply.body.back().text, right);
    }
    EXPECT_EQ(db->rowCount("SELECT * FROM t_rpc_operator"), c.granted ? 1 : 0);
  }
}

// A right held through the group goes with the group: once the group "crew" loses Data Model, Device
// Diagnosis and Reboot, its member is refused a reboot at once, with the refusal marked as one for a
// right. A member of another group keeps them, and so does the built-in admin, who is in "crew" too.
TEST_F(ModuleAccessTest, ARightTakenFromAGroupIsTakenFromItsMembers) {
  db->exec("INSERT INTO t_device (ID, OUI, SERIALNUMBER) VALUES (502, '00AA11', 'RIGHTS-502')");
  const std::vector<std::string> field = {"DEV_REBOOT", "DEV_RESET", "DEV_DATAM", "DEV_DIAG"};
  const int member = addOperatorWithRights("fieldop", field);
  const int other = addOperatorWithRights("officer", field);
  const int office = qarv::modules::test::insertGroup(*db, "office", field);
  const std::string crew = db->scalar("SELECT ID FROM t_opergroup WHERE NAME = 'crew'");
  db->exec("UPDATE t_operator SET GROUPID = " + std::to_string(office) + " WHERE ID = " + std::to_string(other));
  db->exec("UPDATE t_operator SET GROUPID = " + crew + " WHERE LOGINNAME = 'admin'");
  db->exec("COMMIT");
  const std::string adminRights = db->scalar(
      "SELECT COUNT(*) FROM t_operator_auth a JOIN t_operator o ON o.ID = a.OPERATORID WHERE o.LOGINNAME = 'admin'");
  auto reboot = [&](const std::string& login) {
    return ask(hub->port(), toModule(request(6, 1, {Octets{login}, 502, Octets{"Reboot"}, Null{}}), 2));
  };
  auto rightsOf = [&](int id) {
    return db->scalar("SELECT GROUP_CONCAT(RIGHTID ORDER BY RIGHTID) FROM t_operator_auth WHERE OPERATORID = " +
                      std::to_string(id));
  };
  logIn("fieldop");
  ASSERT_EQ(reboot("fieldop").result(), 1);

  std::vector<std::vector<Field>> kept;
  for (const std::string& r : {"DEV", "DEV_RESET", "DEV_ADD", "SYS", "SYS_LOCK"}) kept.push_back({std::stoi(crew), Octets{r}});
  actAsAdmin();
  ASSERT_EQ(ask(port(), chunked(5, 3, {Octets{"admin"}}, kept, 50)).result(), 1);

  logIn("fieldop");
  Single refused = reboot("fieldop");
  ASSERT_TRUE(refused.received);
  EXPECT_EQ(refused.result(), 0);
  ASSERT_GE(refused.header.size(), 5u);
  EXPECT_EQ(refused.header[4], qarv::packet::kRefusedForRight);
  EXPECT_EQ(refused.body.back().text, "DEV_REBOOT");
  EXPECT_EQ(rightsOf(member), "DEV_RESET");
  EXPECT_EQ(rightsOf(other), "DEV_DATAM,DEV_DIAG,DEV_REBOOT,DEV_RESET");
  EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM t_operator_auth a JOIN t_operator o ON o.ID = a.OPERATORID"
                       " WHERE o.LOGINNAME = 'admin'"),
            adminRights);
  logIn("officer");
  EXPECT_EQ(reboot("officer").result(), 1);
}

TEST_F(ModuleAccessTest, TheClientsRoadLoginThenRequestsWorksEndToEnd) {
  addOperatorWithRights("olive", {"SYS_OM_GRP_ADD", "DEV_GRP_ADD", "PERF_MONI", "CFG_TEMP_ADD"});
  const int session = logIn("olive");
  for (const Message& m : kMessages) {
    SCOPED_TRACE(m.name);
    EXPECT_EQ(ask(hub->port(), m.build("olive")).result(), 1);
    EXPECT_EQ(db->rowCount(m.changed), 1);
  }
  EXPECT_EQ(askList(hub->port(), request(4, 1, {})).records.size(), 2u);  // QueryAllOperGroup: crew and the new one
  EXPECT_EQ(ask(hub->port(), request(1, 17, {session, 0})).result(), 1);   // KeepAlive
  // The telemetry change is logged under the operator of the session.
  std::vector<std::string> rows = operLogRows();
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows.back(), "olive|127.0.0.1|6|60501;#77;@55105;|1|");
}

// The operation log of an operator's day: every login, granted or refused, and every change of the
// administration and inventory modules leaves one record naming what was done to what.
TEST_F(ModuleAccessTest, EveryLoginAndChangeOfTheDayLeavesOneRecord) {
  addOperatorWithRights("olive", {});
  int deviceId = 0;
  struct Step {
    const char* what;
    std::function<int()> act;  // the result code
    int result;
    std::string row;  // "OPERATOR|IPADDRESS|MODULEID|OPERDESC|RESULT|FAILREASON"
  };
  const std::vector<Step> steps = {
      {"login", [&] { return login("olive", "olive-pw").result(); }, 1, "olive|127.0.0.1|2|60001;olive;|1|"},
      {"wrong password", [&] { return login("olive", "not-hers").result(); }, 3,
       "olive|127.0.0.1|2|60001;olive;|0|65015"},
      {"unknown login", [&] { return login("nobody", "x-pw-123").result(); }, 2,
       "|127.0.0.1|2|60020|0|65014"},  // the name typed is not kept: it may be a password
      {"new group", [&] { return ask(hub->port(), kMessages[0].build("admin")).result(); }, 1,
       "admin|127.0.0.1|2|60012;night shift;|1|"},
      {"group name taken", [&] { return ask(hub->port(), kMessages[0].build("admin")).result(); }, -1,
       "admin|127.0.0.1|2|60012;night shift;|0|65008"},
      {"new operator", [&] { return addOperator("pat.example", "pat-pw-1", 1, 0, "night shift") > 0 ? 1 : 0; }, 1,
       "admin|127.0.0.1|2|60002;pat.example;|1|"},
      {"rights", [&] {
         const std::string id = db->scalar("SELECT ID FROM t_operator WHERE LOGINNAME = 'pat.example'");
         // Only a right of the operator's group can be given.
         db->exec("INSERT INTO t_opergroup_auth (GROUPID, RIGHTID) SELECT ID, 'SYS' FROM t_opergroup"
                  " WHERE NAME = 'night shift'");
         return ask(hub->port(), chunked(2, 3, {Octets{"admin"}}, {{std::stoi(id), Octets{"SYS"}}}, 50)).result();
       }, 1, "admin|127.0.0.1|2|60007;pat.example;|1|"},
      {"new device", [&] {
         Single s = ask(hub->port(), toModule(request(1, 1, {Octets{"admin"}, Octets{"day-9"}, Octets{"Example Networks"},
                                                        Octets{"00AABB"}, Octets{"DAY9"}, Octets{"GW-1000"}, -1}),
                                         2));
         deviceId = s.body.size() > 1 ? s.body[1].value : 0;
         return s.result();
       }, 1, "admin|127.0.0.1|3|60101;00AABB-DAY9;|1|"},
      {"device there already", [&] {
         return ask(hub->port(), toModule(request(1, 1, {Octets{"admin"}, Octets{"day-9"}, Octets{"Example Networks"},
                                                        Octets{"00AABB"}, Octets{"DAY9"}, Octets{"GW-1000"}, -1}),
                                         2))
             .result();
       }, -1, "admin|127.0.0.1|3|60112;00AABB-DAY9;|1|"},
      {"reboot", [&] {
         return ask(hub->port(), toModule(request(6, 1, {Octets{"admin"}, deviceId, Octets{"Reboot"}, Null{}}), 2)).result();
       }, 1, "admin|127.0.0.1|3|60110;Reboot;00AABB-DAY9;|1|"},
      {"ping", [&] {
         return ask(hub->port(), toModule(request(5, 1, {Octets{"admin"}, Octets{"WAN"}, Octets{"192.0.2.1"}, 3, 5000, 32,
                                                    0, deviceId}),
                                     2))
             .result();
       }, 1, "admin|127.0.0.1|3|60111;00AABB-DAY9;192.0.2.1;|1|"},
      {"delete device", [&] {
         std::vector<Packet> packets = chunked(1, 3, {Octets{"admin"}}, {{deviceId}}, 50);
         for (Packet& p : packets) p = toModule(p, 2);
         return ask(hub->port(), packets).result();
       }, 1, "admin|127.0.0.1|3|60103;00AABB-DAY9;|1|"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    const size_t before = operLogRows().size();
    EXPECT_EQ(step.act(), step.result);
    const std::vector<std::string> rows = operLogRows();
    ASSERT_EQ(rows.size(), before + 1);
    EXPECT_EQ(rows.back(), step.row);
  }
}

TEST_F(ModuleAccessTest, QueriesNeedALiveSessionFromTheClientsAddress) {
  addOperatorWithRights("quinn", {});
  db->exec("UPDATE t_onlineoperator SET LOGINIP = '10.9.8.7'");  // every session is of another address
  // Answered with the bare header that fails a list query.
  Single refused = ask(hub->port(), request(4, 1, {}));  // QueryAllOperGroup
  EXPECT_TRUE(refused.received);
  EXPECT_TRUE(refused.body.empty());
  Single groups = ask(hub->port(), toModule(request(2, 4, {}), 2));  // QueryAllDeviceGroup
  EXPECT_TRUE(groups.received);
  EXPECT_TRUE(groups.body.empty());
  EXPECT_EQ(operLogRows().back(), "|127.0.0.1|3|65010;QueryAllDeviceGroup;|0|65010;QueryAllDeviceGroup;");
  // The login needs no session, and opens the one the queries need.
  logIn("quinn");
  List listed = askList(hub->port(), request(4, 1, {}));
  EXPECT_TRUE(listed.complete);
}

TEST_F(ModuleAccessTest, KeepAliveAndLogoutActOnTheClientsOwnLiveSession) {
  addOperatorWithRights("olive", {});
  const int olive = logIn("olive");
  const int admin = std::stoi(db->scalar("SELECT ID FROM t_onlineoperator WHERE LOGINNAME = 'admin'"));
  // A session of another address, and one past its time, are not kept alive: the client logs in again.
  db->exec("UPDATE t_onlineoperator SET LOGINIP = '10.9.8.7' WHERE ID = " + std::to_string(admin));
  EXPECT_EQ(ask(port(), request(1, 17, {admin, 0})).result(), 4);
  db->exec("UPDATE t_onlineoperator SET LOGINIP = '127.0.0.1' WHERE ID = " + std::to_string(admin));
  db->exec("UPDATE t_onlineoperator SET POLLTIME = UNIX_TIMESTAMP() - 100 WHERE ID = " + std::to_string(olive));
  EXPECT_EQ(ask(port(), request(1, 17, {olive, 0})).result(), 4);
  db->exec("UPDATE t_onlineoperator SET POLLTIME = UNIX_TIMESTAMP() WHERE ID = " + std::to_string(olive));
  EXPECT_EQ(ask(port(), request(1, 17, {olive, 0})).result(), 1);
  // Kicking out another operator needs the right; ending one's own session does not.
  EXPECT_EQ(ask(port(), request(1, 16, {Octets{"olive"}, admin})).result(), 0);
  EXPECT_EQ(db->rowCount("SELECT ID FROM t_onlineoperator WHERE ID = " + std::to_string(admin)), 1);
  EXPECT_EQ(ask(port(), request(1, 16, {Octets{"olive"}, olive})).result(), 1);
  EXPECT_EQ(db->rowCount("SELECT ID FROM t_onlineoperator WHERE ID = " + std::to_string(olive)), 0);
}

TEST_F(ModuleAccessTest, ARefusedRequestOverSeveralPacketsIsAnsweredOnceAfterItsLastPacket) {
  const int olive = addOperatorWithRights("olive", {});
  logIn("olive");
  const size_t rowsBefore = operLogRows().size();  // the login's own records
  std::vector<std::vector<Field>> items(60, std::vector<Field>{olive, Octets{"SYS"}});
  std::vector<Packet> packets = chunked(2, 3, {Octets{"olive"}}, items, 50);
  ASSERT_EQ(packets.size(), 2u);
  Single reply = ask(port(), packets);
  EXPECT_EQ(reply.result(), 0);
  EXPECT_EQ(db->rowCount("SELECT * FROM t_operator_auth WHERE OPERATORID = " + std::to_string(olive)), 0);
  std::vector<std::string> rows = operLogRows();
  ASSERT_EQ(rows.size(), rowsBefore + 1);  // one request, one record: the second packet was read as part of it
  EXPECT_EQ(rows.back(), refusal("olive", 2, 65011, "SetOperatorAuth", "SYS_OM_OPER_ADD SYS_OM_OPER_MOD"));
  // The module takes the next request as usual.
  actAsAdmin();
  EXPECT_EQ(ask(port(), chunked(2, 3, {Octets{"admin"}}, {{olive, Octets{"SYS"}}}, 50)).result(), 1);
}

TEST_F(ModuleAccessTest, TheHeartTimeComesFromTheSettingsFile) {
  addOperatorWithRights("olive", {"SYS_OM_GRP_ADD"});
  logIn("olive");
  db->exec("UPDATE t_onlineoperator SET POLLTIME = UNIX_TIMESTAMP() - 30 WHERE LOGINNAME = 'olive'");
  struct Case {
    const char* heartTime;  // null: no HeartTime key
    int result;
  };
  // Four heart times: 20 s with 5, 80 s by default and for a text that is no number, 4 s for 0.
  for (Case c : {Case{"5", 0}, Case{nullptr, 1}, Case{"0", 0}, Case{"x", 1}, Case{"10", 1}}) {
    SCOPED_TRACE(c.heartTime ? c.heartTime : "none");
    const std::string dir = qarv::test::makeTempDir("access-conf");
    std::ofstream(dir + "/systemParam.ini") << "[BASE]\n" << (c.heartTime ? std::string("HeartTime=") + c.heartTime : "")
                                            << "\n";
    setConfFolder(dir);
    db->exec("DELETE FROM t_opergroup");
    EXPECT_EQ(ask(hub->port(), kMessages[0].build("olive")).result(), c.result);
  }
}

TEST_F(ModuleAccessTest, EveryRightOfTheTableIsOneTheCatalogueGrants) {
  // A right id that the catalogue does not hold could never be granted: its message would be closed to all.
  for (const qarv::modules::AccessRule& rule : qarv::modules::accessRules()) {
    for (const char* right : rule.rights) {
      if (!right) continue;
      SCOPED_TRACE(std::to_string(rule.module) + "/" + std::to_string(rule.group) + "/" + std::to_string(rule.command));
      EXPECT_EQ(db->scalar(std::string("SELECT COUNT(*) FROM t_default_authority WHERE AUTHORITYTYPE = 0 AND RIGHTID = '") +
                           right + "'"),
                "1")
          << right;
    }
  }
}

}  // namespace
}  // namespace admin::test
