// The admin plug-in's requests of the CPE users, system parameters, operation log, sessions,
// password, rights and access lists against the real hub and administration module; packet shapes
// that the module cannot show are read off a scripted hub.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <ctime>

#include "plugins/host/langtext.h"
#include "plugins/host/password_encoding.h"
#include "platform/wirelink/packet_reader.h"
#include "plugins/admin/access_list_requests.h"
#include "plugins/admin/cpe_user_requests.h"
#include "plugins/admin/group_requests.h"
#include "plugins/admin/online_operator_requests.h"
#include "plugins/admin/operlog_requests.h"
#include "plugins/admin/operlog_texts.h"
#include "plugins/admin/system_param_requests.h"
#include "plugins/admin/tests/settings_fixture.h"

#include "plugins/host/hub_session.h"
#include "plugins/common/tests/scripted_hub.h"
#include "server/modules/common/oplog/oplog.h"

using namespace qarv::admin;

namespace {

// Log times are shown in the local time of the client's machine, here UTC+8.
const bool kShanghai = [] {
  // The last argument replaces any TZ already set, and tzset makes the C library take it up. As
  // the initializer of a namespace-scope constant, this runs before the tests do.
  setenv("TZ", "Asia/Shanghai", 1);
  tzset();
  return true;
}();

using admin_test::SettingsHub;
using qarv::plugin::test::Bytes;
using qarv::plugin::test::ScriptedHub;
using qarv::plugin::test::replyWriter;

// Adds the hub's address to the fixture. Session tests also rely on its value, since a login made
// over it is listed with loginIp 127.0.0.1.
class SettingsRequests : public SettingsHub {
 protected:
  std::string host = "127.0.0.1";
};

// Walks two users through add, query, modify and delete. The result codes tell outcomes apart: 1
// is done, -1 a name already taken, 2 no such user, and 0 a request that does not fit its packet.
TEST_F(SettingsRequests, CpeUsersAreAddedQueriedChangedAndRemoved) {
  const int port = hub.port();
  // Both go in with id 0, and a successful add writes the new id back into the struct. The later
  // modify and delete calls depend on that id.
  DeviceAuthUserData north{0, "cpe-north-01", "north-pw-1", "north branch"};
  DeviceAuthUserData lab{0, "cpe-lab", "lab-pw-22", std::string(256, 'd')};
  ASSERT_EQ(addDeviceAuthUserRequest(host, port, "admin", north), 1);
  ASSERT_EQ(addDeviceAuthUserRequest(host, port, "admin", lab), 1);
  EXPECT_GT(north.id, 0);
  EXPECT_NE(north.id, lab.id);

  // The requests run while this array is being initialised, from top to bottom, so all of them are
  // finished before the loop compares anything. Each must leave the stored users as they were: had
  // the last case deleted north, the query below would give two entries instead of three.
  struct Case {
    const char* name;
    int result;
    int expected;
  } cases[] = {
      {"taken name on add", [&] { DeviceAuthUserData again{0, "cpe-lab", "x-pw-123", ""}; return addDeviceAuthUserRequest(host, port, "admin", again); }(), -1},
      {"taken name on modify", [&] { DeviceAuthUserData m = north; m.userName = "cpe-lab"; return modifyDeviceAuthUserRequest(host, port, "admin", m); }(), -1},
      {"modify of no such user", [&] { DeviceAuthUserData m{999999, "ghost", "ghost-pw", ""}; return modifyDeviceAuthUserRequest(host, port, "admin", m); }(), 2},
      {"name check of a taken name", checkDeviceAuthUserNameRequest(host, port, "cpe-lab"), -1},
      {"name check of a free name", checkDeviceAuthUserNameRequest(host, port, "cpe-free"), 1},
      {"delete of no such user", deleteDeviceAuthUserRequest(host, port, "admin", 999999), 2},
      {"operator name over the 100-byte request", deleteDeviceAuthUserRequest(host, port, std::string(100, 'o'), north.id), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(c.result, c.expected) << c.name;

  std::vector<DeviceAuthUserData> users{{7, "kept", "", ""}};
  ASSERT_EQ(queryAllDeviceAuthUserRequest(host, port, users), 1);
  ASSERT_EQ(users.size(), 3u);  // appended behind what the caller held
  // The seeded entry is at index 0 and north at 1, so index 2 is lab. Its 256-character
  // description must come back uncut.
  EXPECT_EQ(users[2].description, std::string(256, 'd'));
  std::vector<DeviceAuthUserData> found;
  EXPECT_EQ(queryDeviceAuthUserRequest(host, port, "cpe-north-01", found), 1);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].password, "north-pw-1");
  found.clear();
  // A name that matches nobody gives 2 and adds no entry, unlike the operation log query, which
  // answers 1 for an empty result.
  EXPECT_EQ(queryDeviceAuthUserRequest(host, port, "nobody", found), 2);
  EXPECT_TRUE(found.empty());

  // north still holds its id and other fields from the add, so the modify sends a complete record
  // in which only the description differs.
  north.description = "moved";
  EXPECT_EQ(modifyDeviceAuthUserRequest(host, port, "admin", north), 1);
  EXPECT_EQ(deleteDeviceAuthUserRequest(host, port, "admin", lab.id), 1);
  // The query appends, so without this the count below would include the three entries from
  // before.
  users.clear();
  ASSERT_EQ(queryAllDeviceAuthUserRequest(host, port, users), 1);
  ASSERT_EQ(users.size(), 1u);
  EXPECT_EQ(users[0].description, "moved");
}

// Starts from the parameters the hub holds and changes two of them, so the other fields go back
// with the values just read.
TEST_F(SettingsRequests, SystemParametersAreStoredOrRefusedOutOfRange) {
  SystemParam p;
  ASSERT_EQ(querySystemParamRequest(host, hub.port(), p), 1);
  p.heartTime = 17;
  p.generalPassword = "general-9";
  EXPECT_EQ(setSystemParamRequest(host, hub.port(), "admin", p), 1);
  SystemParam back;
  ASSERT_EQ(querySystemParamRequest(host, hub.port(), back), 1);
  EXPECT_EQ(back.heartTime, 17);
  EXPECT_EQ(back.generalPassword, "general-9");
  // A value out of range is refused with 2, while the oversized request further down gives 0.
  p.heartTime = 1;
  EXPECT_EQ(setSystemParamRequest(host, hub.port(), "admin", p), 2);
  // Restores an accepted value so that the length of fileIP is the only thing left to fail.
  p.heartTime = 17;
  p.fileIP = std::string(600, '1');  // does not fit the 512-byte request
  EXPECT_EQ(setSystemParamRequest(host, hub.port(), "admin", p), 0);
}

// Writes one row that meets all the terms and five that each miss exactly one of them. A term
// dropped from the select would let an extra row through and break the count of one.
TEST_F(SettingsRequests, OperationLogQueriesTheWritersRowsByTheirTerms) {
  const long long now = std::time(nullptr) - 120;
  const std::string table = GOperLog::tableNameFor(now);
  ASSERT_EQ(table, operLogTableNameFor(now));
  // The text is O'B\x, with a quote and a backslash, so the name has to be escaped properly in the
  // select to match its own row and nothing else.
  const std::string tricky = "O'B\\x";
  // The returned row ID identifies the expected match later on. The last argument is a text id,
  // which the detail query below returns as the text of 65003.
  const int match = writeLog(tricky, "198.51.100.7", 4, now - 10, GOperLog::textId(60202, {"obj"}), 0, "65003");
  writeLog(tricky, "198.51.100.7", 4, now - 10, GOperLog::textId(60202, {"obj"}), 1);      // another result
  writeLog(tricky, "198.51.100.8", 4, now - 10, GOperLog::textId(60202, {"obj"}), 0);      // another address
  writeLog("O'B", "198.51.100.7", 4, now - 10, GOperLog::textId(60202, {"obj"}), 0);       // another operator
  writeLog(tricky, "198.51.100.7", 6, now - 10, GOperLog::textId(60202, {"obj"}), 0);      // another module
  writeLog(tricky, "198.51.100.7", 4, now - 100, GOperLog::textId(60202, {"obj"}), 0);     // outside the span
  hub.db().exec("DELETE FROM " + table + " WHERE OPERDESC LIKE '60001;%'");  // the fixture's own login

  OperLogConditions all;
  // The span runs from now - 50 to now: rows written at now - 10 fall inside it, and the one at
  // now - 100 falls outside.
  all.operatorName = tricky;
  all.timeFrom = now - 50;
  all.timeTo = now;
  all.address = "198.51.100.7";
  all.moduleId = 4;
  all.result = 0;
  std::vector<OperLog> rows;
  ASSERT_EQ(queryOperLogRequest(host, hub.port(), rows, buildOperLogSelect(table, all)), 1);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].ID, match);
  EXPECT_EQ(rows[0].OPERATOR, tricky);
  // The stored description is a text id followed by its arguments, separated by semicolons. The
  // client turns it into readable text, so the expectation goes through the same formatter.
  EXPECT_EQ(rows[0].OPERDESC, formatOperLogRow("60202;obj;"));

  rows.clear();
  // With no conditions the select returns the whole table, which is the six rows written above
  // once the login row is deleted.
  ASSERT_EQ(queryOperLogRequest(host, hub.port(), rows, buildOperLogSelect(table)), 1);
  EXPECT_EQ(rows.size(), 6u);
  rows.clear();
  EXPECT_EQ(queryOperLogRequest(host, hub.port(), rows, buildOperLogSelect("t_operate_note199901")), 1);
  EXPECT_TRUE(rows.empty());  // a month without a table

  std::string reason = "untouched";
  EXPECT_EQ(queryOperLogDetailRequest(host, hub.port(), match, table, reason), 1);
  EXPECT_EQ(reason, LoadLangString(65003));
  // An unknown ID in a valid log table gives 2. The next call uses an existing ID but names a
  // table that is not an operation log, and gets 0.
  EXPECT_EQ(queryOperLogDetailRequest(host, hub.port(), 999999, table, reason), 2);
  EXPECT_EQ(queryOperLogDetailRequest(host, hub.port(), match, "t_device", reason), 0);
}

TEST_F(SettingsRequests, AnOverlongOperationLogTextOpensNoConnection) {
  ScriptedHub scripted([](ScriptedHub::Session&, const Bytes&) {});
  std::vector<OperLog> rows;
  OperLogConditions c;
  c.operatorName = std::string(260, 'n');
  const std::string select = buildOperLogSelect("t_operate_note202612", c);
  // Guards the premise: if the builder shortened the long name, the select might fit and the
  // refusal below would prove nothing.
  ASSERT_GT(select.size(), 300u);
  EXPECT_EQ(queryOperLogRequest(host, scripted.port(), rows, select), 0);
  EXPECT_EQ(scripted.connections(), 0);
}

TEST_F(SettingsRequests, SessionsCarryTheLoginsIdAndEndOnlyWithTheRight) {
  addOperator("viewer-b", "viewer-pw", {"SYS_OM_OL"});
  // This is the second session beside the fixture's admin login, and its secret is the one the
  // client presents until line-by-line switches below replace it.
  const LoginSession viewer = logIn("viewer-b", "viewer-pw", 4300);
  std::vector<OnUserData> sessions;
  ASSERT_EQ(queryOnlineOperatorRequest(host, hub.port(), sessions), 1);
  ASSERT_EQ(sessions.size(), 2u);
  for (const OnUserData& s : sessions) {
    // Only two sessions exist, so any name other than admin must be the viewer's.
    const LoginSession& mine = s.loginName == "admin" ? admin : viewer;
    EXPECT_EQ(s.id, mine.operatorId) << s.loginName;
    EXPECT_EQ(s.loginIp, "127.0.0.1");
    EXPECT_EQ(s.sessionId.size(), 32u);
  }
  // Without SYS_OM_OL_KICK the viewer's kick is refused (a bare header: 0); admin's goes through, and
  // the viewer's keep-alive learns that an administrator ended the session.
  EXPECT_EQ(deleteOnlineOperatorRequest(host, hub.port(), "viewer-b", admin.operatorId), 0);
  EXPECT_EQ(deleteOnlineOperatorRequest(host, hub.port(), "admin", viewer.operatorId), 0) << "not in admin's session";
  // Naming admin as the acting operator was not enough above, because the rights come from the
  // session whose secret is presented. With admin's secret in place the same call succeeds.
  qarv::plugin::SetHubSessionSecret(nullptr, admin.secret);
  EXPECT_EQ(deleteOnlineOperatorRequest(host, hub.port(), "admin", viewer.operatorId), 1);
  EXPECT_EQ(keepAliveRequest(host, hub.port(), admin.operatorId), 1);
  EXPECT_EQ(keepAliveRequest(host, hub.port(), viewer.operatorId), 4) << "another session's id";
  // The viewer's secret must be back in place first. Under admin's secret the same id gives 4,
  // which says nothing about how the viewer's session ended, whereas here 7 reports the kick.
  qarv::plugin::SetHubSessionSecret(nullptr, viewer.secret);
  EXPECT_EQ(keepAliveRequest(host, hub.port(), viewer.operatorId), 7);
}

TEST_F(SettingsRequests, PasswordChangeTakesEncodedTextsAndTheSessionTextLogsInAgain) {
  const std::string key = admin.keyText;
  const std::string oldText = encodePassword(admin.passwordAlgorithm, hub.adminPassword(), key);
  ASSERT_EQ(oldText, admin.password);  // the login's key encodes as the module stores
  const std::string newText = encodePassword(admin.passwordAlgorithm, "New-Admin-7", key);
  // The wrong old password is tried first, while the stored one is still unchanged. It gives 3,
  // and the correct attempt after it must still work.
  EXPECT_EQ(modifyPasswordRequest(host, hub.port(), "admin", encodePassword(0, "wrong-one", key), newText), 3);
  EXPECT_EQ(modifyPasswordRequest(host, hub.port(), "admin", oldText, newText), 1);
  hub.db().exec("DELETE FROM t_onlineoperator");
  LoginSession again;
  // Login accepts the encoded text as well as the plain password, so both forms of the new
  // password are tried.
  EXPECT_EQ(loginRequest(host, hub.port(), "admin", newText, 4200, again), 1);
  EXPECT_EQ(loginRequest(host, hub.port(), "admin", "New-Admin-7", 4200, again), 1);
}

TEST_F(SettingsRequests, RightsAndAccessListsGoOutInTheirPackets) {
  // Against the module: a group's rights, its lists of ids, and an empty access-list set.
  OperGroupData group{0, "ops-b", 1, "operations"};
  ASSERT_EQ(addOperGroupRequest(host, hub.port(), "admin", group), 1);
  ASSERT_GT(group.id, 0);
  std::vector<std::string> catalogue;
  ASSERT_EQ(queryOperatorAuthRequest(host, hub.port(), "admin", catalogue), 1);
  std::vector<TGroupAuthItem> items;
  for (const std::string& right : catalogue) items.push_back({group.id, right});
  // More than 50 rights makes this set larger than the 50 items per packet seen for an operator's
  // rights below.
  ASSERT_GT(items.size(), 50u);
  EXPECT_EQ(setOperGroupAuthRequest(host, hub.port(), "admin", items), 1);
  std::vector<std::string> back;
  ASSERT_EQ(queryOperGroupAuthRequest(host, hub.port(), group.id, back), 1);
  EXPECT_EQ(back, catalogue);
  std::vector<OperGroupData> groups;
  ASSERT_EQ(queryAllOperGroupRequest(host, hub.port(), groups), 1);
  EXPECT_TRUE(std::any_of(groups.begin(), groups.end(), [](const OperGroupData& g) { return g.name == "ops-b"; }));

  AccessList list{0, "office-b", "198.51.100.1", "198.51.100.99", 0, ""};
  ASSERT_EQ(addAccessListRequest(host, hub.port(), "admin", list), 1);
  addOperator("lists-b", "lists-pw", {});
  const std::string operatorId = hub.db().scalar("SELECT ID FROM t_operator WHERE LOGINNAME = 'lists-b'");
  const int opId = std::atoi(operatorId.c_str());
  ASSERT_EQ(setOperatorAccessListRequest(host, hub.port(), "admin", opId, {list.id}), 1);
  std::vector<int> ids;
  ASSERT_EQ(queryOperatorAccessListRequest(host, hub.port(), opId, ids), 1);
  EXPECT_EQ(ids, std::vector<int>{list.id});
  // An empty set is a valid request that removes the operator's lists, and the query afterwards
  // still answers 1 with no ids.
  EXPECT_EQ(setOperatorAccessListRequest(host, hub.port(), "admin", opId, {}), 1);
  ids.clear();
  ASSERT_EQ(queryOperatorAccessListRequest(host, hub.port(), opId, ids), 1);
  EXPECT_TRUE(ids.empty());

  // The shapes, off a scripted hub that answers 1 after the last packet.
  struct Shape {
    const char* name;
    std::function<int(int port)> send;
    // The expected count and number fields of each packet: how many packets there are and which
    // one this is, from 1. An empty set still sends one packet, marked 0 and 0.
    std::vector<std::pair<int, int>> countAndNumber;
    // Runs parallel to countAndNumber, one entry per packet: 120 rights at 50 each give 50, 50 and
    // 20, and 25 lists at 10 each give 10, 10 and 5.
    std::vector<int> itemsPerPacket;
  } shapes[] = {
      {"120 rights", [](int port) {
         std::vector<TOperAuthItem> rights;
         for (int i = 0; i < 120; ++i) rights.push_back({5, "SYS_R" + std::to_string(i)});
         return setOperatorAuthRequest("127.0.0.1", port, "admin", rights);
       }, {{3, 1}, {3, 2}, {3, 3}}, {50, 50, 20}},
      {"no access lists", [](int port) { return setOperatorAccessListRequest("127.0.0.1", port, "admin", 5, {}); },
       {{0, 0}}, {0}},
      {"25 access lists", [](int port) {
         std::vector<int> many;
         for (int i = 1; i <= 25; ++i) many.push_back(i);
         return setOperatorAccessListRequest("127.0.0.1", port, "admin", 5, many);
       }, {{3, 1}, {3, 2}, {3, 3}}, {10, 10, 5}},
  };
  for (const Shape& s : shapes) {
    SCOPED_TRACE(s.name);
    const size_t packets = s.countAndNumber.size();
    std::atomic<int> replies{0};
    ScriptedHub scripted([&](ScriptedHub::Session& session, const Bytes&) {
      Bytes p;
      // The handler is called with the first packet already read, so only the remaining ones are
      // fetched. With a single packet the loop is skipped and the reply goes out at once.
      for (size_t i = 1; i < packets; ++i)
        if (!session.next(p)) return;
      auto w = replyWriter(100);
      w.addInt("retcode", 1);
      ++replies;  // before the send: the client returns as soon as the reply is in
      session.send(w);
    });
    EXPECT_EQ(s.send(scripted.port()), 1);
    // One reply serves the whole set; the client does not wait for an answer after each packet.
    EXPECT_EQ(replies, 1);
    const std::vector<Bytes> got = scripted.packets();
    ASSERT_EQ(got.size(), packets);
    // Counts items across all packets, whereas items restarts in each one. The first item of the
    // second packet makes it 51, so the right expected there is SYS_R50, which shows that order
    // survives the split.
    int record = 0;
    for (size_t i = 0; i < packets; ++i) {
      qarv::packet::FieldReader r({}, got[i].data(), static_cast<int>(got[i].size()));
      int count = -1, number = -1, owner = 0;
      std::string acting;
      ASSERT_TRUE(r.readInt("count", count) && r.readInt("number", number) && r.readText("acting", acting, 100));
      EXPECT_EQ(std::make_pair(count, number), s.countAndNumber[i]);
      EXPECT_EQ(acting, "admin");
      // Access-list packets name the operator once, ahead of the items. Rights packets have no
      // such field, as each right carries its own id.
      if (std::string(s.name) != "120 rights") {
        ASSERT_TRUE(r.readInt("operator", owner));
      }
      int items = 0;
      while (r.nextSequence("item")) {
        ++items;
        ++record;
        int id = 0;
        ASSERT_TRUE(r.readInt("id", id));
        if (std::string(s.name) == "120 rights") {
          std::string right;
          ASSERT_TRUE(r.readText("right", right, 30));
          EXPECT_EQ(right, "SYS_R" + std::to_string(record - 1));
        }
      }
      EXPECT_EQ(items, s.itemsPerPacket[i]);
    }
  }
}

}  // namespace
