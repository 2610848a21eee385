// Rights cannot grow: what an operator may grant, and whom it may change, delete or bound, through
// the wire with operators of their own sessions.
#include <functional>
#include <map>

#include "server/modules/admin/passwords.h"
#include "server/modules/admin/tests/admin_fixture.h"
#include "server/modules/common/tests/acting_operator.h"
#include "server/modules/common/tests/oplog_rows.h"

namespace admin::test {
namespace {


using qarv::modules::test::insertGroup;
using qarv::modules::test::insertOperator;
using qarv::modules::test::insertSession;

// Sets up groups, operators and access lists whose rights overlap only in part, so that a refusal
// can be traced to one right. Operators made by actor() get a session and can send requests; vic
// and wes have none and serve only as targets. The helpers build request packets or read the
// stored state back as text, which lets a test compare the reply with what the database really
// holds.
class GrantRulesTest : public AdminTest {
 protected:
  void SetUp() override {
    AdminTest::SetUp();
    // Lower bound for the operation-log reads, taken before a request is sent so that no refusal
    // row falls outside it.
    startTime = std::time(nullptr);
    // Eleven rights, a number the case where gina strips this group counts on: after the refusal
    // the table must still hold 11 rows for it. Change both together.
    desk = insertGroup(*db, "desk",
                       {"SYS", "SYS_OM", "SYS_OM_OPER", "SYS_OM_OPER_VIEW", "SYS_OM_OPER_ADD", "SYS_OM_OPER_MOD",
                        "SYS_OM_OPER_DEL", "SYS_OM_MPW", "SYS_OM_GRP", "SYS_OM_GRP_MOD", "SYS_SM"});
    // Bounds what carol2, vic and wes can be given. SYS_OM_OPER_ADD is left out on purpose of the
    // cases: carol holds it, yet cannot pass it to carol2.
    viewers = insertGroup(*db, "viewers", {"SYS_OM_OPER", "SYS_OM_OPER_VIEW", "SYS_OM_OPER_MOD", "SYS_OM_MPW"});
    spare = insertGroup(*db, "spare", {"SYS_OM_OPER"});
    admin = std::stoi(db->scalar("SELECT ID FROM t_operator WHERE LOGINNAME = 'admin'"));
    carol = actor("carol", {"SYS_OM_OPER", "SYS_OM_OPER_ADD"}, desk);
    carol2 = actor("carol2", {}, viewers);
    bob = actor("bob", {"SYS_OM_OPER_MOD"}, desk);
    dora = actor("dora", {"SYS_OM_OPER_DEL", "SYS_OM_OPER_VIEW"}, desk);
    gina = actor("gina", {"SYS_OM_GRP_MOD", "SYS_OM_OPER", "SYS_OM_OPER_VIEW"}, desk);
    vic = insertOperator(*db, "vic", {"SYS_OM_OPER_MOD"}, viewers);
    wes = insertOperator(*db, "wes", {"SYS_OM_OPER_VIEW"}, viewers);
    adminList = accessList("admin-desk", admin);
    vicList = accessList("vic-desk", vic);
    // Holder 0 means that no operator is bound by the list.
    freeList = accessList("anywhere", 0);
  }

  // Inserts an operator and a session for it, and files the session id under the login. The tests
  // pass that id to actAs() before sending, so a login that was not created here has no entry to
  // act with.
  int actor(const std::string& login, const std::vector<std::string>& rights, int group) {
    const int id = insertOperator(*db, login, rights, group);
    sessions[login] = insertSession(*db, login, id);
    return id;
  }
  std::map<std::string, int> sessions;  // of each actor
  // The name goes into the SQL as it is, so it must hold no quote, and it must be unique because
  // the new row's id is read back by name. A non-zero holder is bound to the list through
  // t_operator_access.
  int accessList(const std::string& name, int holder) {
    db->exec("INSERT INTO t_access_list (NAME, STARTIP, ENDIP, TYPE, DESCRIPTION) VALUES ('" + name +
             "', '10.0.0.1', '10.0.0.9', 0, '')");
    const std::string id = db->scalar("SELECT ID FROM t_access_list WHERE NAME = '" + name + "'");
    if (holder != 0)
      db->exec("INSERT INTO t_operator_access (OPERATORID, ACCESSLISTID) VALUES (" + std::to_string(holder) + ", " +
               id + ")");
    return std::stoi(id);
  }
  // Reads only the operator's own rows, not its group's. Sorting makes the text comparable, so
  // expected values must be in the same order, and COALESCE turns the NULL that GROUP_CONCAT gives
  // for no rows into an empty text.
  std::string rightsOf(int operatorId) {
    return db->scalar("SELECT COALESCE(GROUP_CONCAT(RIGHTID ORDER BY RIGHTID), '') FROM t_operator_auth"
                      " WHERE OPERATORID = " + std::to_string(operatorId));
  }
  std::string groupRightsOf(int groupId) {
    return db->scalar("SELECT COALESCE(GROUP_CONCAT(RIGHTID ORDER BY RIGHTID), '') FROM t_opergroup_auth"
                      " WHERE GROUPID = " + std::to_string(groupId));
  }
  // Here `group` is the first number of the request, not an operator group: 2 sends
  // SetOperatorAuth and 5 sends SetOperGroupAuth. `owner` is accordingly an operator id or a group
  // id, repeated in each item beside one right.
  static std::vector<Packet> setRights(int group, const std::string& by, int owner,
                                       const std::vector<std::string>& rights) {
    std::vector<std::vector<Field>> items;
    for (const std::string& r : rights) items.push_back({owner, Octets{r}});
    return chunked(group, 3, {Octets{by}}, items, 50);
  }
  // Carries no change counter at the end, so the save is not compared with an earlier read and a
  // refusal can only be about rights. Callers pass the operator's present login, which leaves the
  // password as the change to look for.
  static std::vector<Packet> modifyOperator(const std::string& by, int id, const std::string& login,
                                            const std::string& password) {
    return {request(1, 4, {Octets{by}, id, Bits{login}, Null{}, 2, Bits{encodePassword(2, password, 0)}, Bits{""},
                           Null{}, 0})};
  }
  static std::vector<Packet> modifyList(const std::string& by, int id, const std::string& name) {
    return {request(3, 2, {Octets{by}, Octets{name}, id, Octets{"10.0.0.0"}, Octets{"10.255.255.255"}, 0,
                           Octets{""}})};
  }

  int64_t startTime = 0;
  int desk = 0, viewers = 0, spare = 0;
  int admin = 0, carol = 0, carol2 = 0, bob = 0, dora = 0, gina = 0, vic = 0, wes = 0;
  int adminList = 0, vicList = 0, freeList = 0;
};

TEST_F(GrantRulesTest, RightsCannotGrowAndStrongerOperatorsAreOutOfReach) {
  // Whether an operator's stored password is still the one it had before the cases.
  std::map<std::string, std::string> before;
  // Each login given to password() below must be in this list. For another one, before[login]
  // would add an empty text and the probe would compare against that.
  for (const char* login : {"admin", "carol", "vic"}) before[login] = storedPassword(login);
  // Returns a probe that reads the password when it is called, after the request, and compares it
  // with the snapshot. The snapshot is never renewed, so a "kept" case for a login has to come
  // before the case that changes it, as with admin.
  const auto password = [&](const char* login) {
    return [this, &before, login] { return storedPassword(login) == before[login] ? "kept" : "changed"; };
  };
  // refusedMessage decides the expected result and also names the message in the expected log row.
  // The probe runs for accepted and refused requests alike.
  struct Case {
    const char* what;
    const char* by;
    std::vector<Packet> packets;
    const char* refusedMessage;  // null: accepted with result 1
    std::function<std::string()> probe;
    std::string after;  // what the probe reads after the request
  };
  const auto list = [&](int id) {
    return [this, id] { return db->scalar("SELECT NAME FROM t_access_list WHERE ID = " + std::to_string(id)); };
  };
  // The cases share one database and build on each other. At first carol holds OPER and ADD, while
  // the viewers group allows OPER, VIEW, MOD and MPW: VIEW fails because carol lacks it, ADD
  // because the group does, and OPER passes both. Once admin has given carol2 three rights, carol2
  // still cannot change carol, who holds ADD; even a request for MOD alone is refused. Likewise
  // bob, holding only MOD, reaches vic, who holds just that, but not carol.
  const Case cases[] = {
      {"carol grants carol2 a right carol lacks", "carol",
       setRights(2, "carol", carol2, {"SYS_OM_OPER", "SYS_OM_OPER_VIEW"}), "SetOperatorAuth",
       [&] { return rightsOf(carol2); }, ""},
      {"carol grants carol2 a right outside its group", "carol",
       setRights(2, "carol", carol2, {"SYS_OM_OPER", "SYS_OM_OPER_ADD"}), "SetOperatorAuth",
       [&] { return rightsOf(carol2); }, ""},
      {"carol grants carol2 a right of both", "carol", setRights(2, "carol", carol2, {"SYS_OM_OPER"}), nullptr,
       [&] { return rightsOf(carol2); }, "SYS_OM_OPER"},
      {"admin grants carol2 rights of its group", "admin",
       setRights(2, "admin", carol2, {"SYS_OM_OPER", "SYS_OM_OPER_MOD", "SYS_OM_MPW"}), nullptr,
       [&] { return rightsOf(carol2); }, "SYS_OM_MPW,SYS_OM_OPER,SYS_OM_OPER_MOD"},
      {"carol2 then gives carol more", "carol2",
       setRights(2, "carol2", carol, {"SYS_OM_OPER", "SYS_OM_OPER_ADD", "SYS_OM_OPER_MOD"}), "SetOperatorAuth",
       [&] { return rightsOf(carol); }, "SYS_OM_OPER,SYS_OM_OPER_ADD"},
      {"carol2 gives carol only rights carol2 holds", "carol2", setRights(2, "carol2", carol, {"SYS_OM_OPER_MOD"}),
       "SetOperatorAuth", [&] { return rightsOf(carol); }, "SYS_OM_OPER,SYS_OM_OPER_ADD"},
      {"bob sets admin's password", "bob", modifyOperator("bob", admin, "admin", "taken-over"), "ModifyOperator",
       password("admin"), "kept"},
      {"bob modifies carol, who holds a right bob lacks", "bob", modifyOperator("bob", carol, "carol", "taken-over"),
       "ModifyOperator", password("carol"), "kept"},
      {"bob modifies vic, who holds nothing bob lacks", "bob", modifyOperator("bob", vic, "vic", "vic-new"), nullptr,
       password("vic"), "changed"},
      {"bob sets admin's access lists", "bob", chunked(3, 6, {Octets{"bob"}, admin}, {{freeList}}, 10),
       "SetOperatorAccessList",
       [&] { return db->scalar("SELECT GROUP_CONCAT(ACCESSLISTID) FROM t_operator_access WHERE OPERATORID = " +
                               std::to_string(admin)); },
       std::to_string(adminList)},
      {"bob changes a list that bounds admin", "bob", modifyList("bob", adminList, "wide-open"), "ModifyAccessList",
       list(adminList), "admin-desk"},
      {"bob deletes a list that bounds admin", "bob", {request(3, 3, {Octets{"bob"}, Octets{"admin-desk"}, adminList})},
       "DeleteAccessList", list(adminList), "admin-desk"},
      {"bob changes a list that bounds vic", "bob", modifyList("bob", vicList, "vic-wide"), nullptr, list(vicList),
       "vic-wide"},
      {"dora deletes carol", "dora", {request(1, 5, {Octets{"dora"}, Bits{"carol"}, Bits{"desk"}})}, "DeleteOperator",
       [&] { return db->scalar("SELECT COUNT(*) FROM t_operator WHERE LOGINNAME = 'carol'"); }, "1"},
      {"dora deletes wes", "dora", {request(1, 5, {Octets{"dora"}, Bits{"wes"}, Bits{"viewers"}})}, nullptr,
       [&] { return db->scalar("SELECT COUNT(*) FROM t_operator WHERE LOGINNAME = 'wes'"); }, "0"},
      {"gina gives a group a right she lacks", "gina", setRights(5, "gina", spare, {"SYS_OM_OPER", "SYS_SM"}),
       "SetOperGroupAuth", [&] { return groupRightsOf(spare); }, "SYS_OM_OPER"},
      {"gina strips a group of rights she lacks", "gina", setRights(5, "gina", desk, {"SYS_OM_OPER"}),
       "SetOperGroupAuth", [&] { return db->scalar("SELECT COUNT(*) FROM t_opergroup_auth WHERE GROUPID = " +
                                                   std::to_string(desk)); },
       "11"},
      {"gina gives a group rights she holds", "gina", setRights(5, "gina", spare, {"SYS_OM_OPER", "SYS_OM_OPER_VIEW"}),
       nullptr, [&] { return groupRightsOf(spare); }, "SYS_OM_OPER,SYS_OM_OPER_VIEW"},
      {"admin sets admin's own password", "admin", modifyOperator("admin", admin, "admin", "admin-new"), nullptr,
       password("admin"), "changed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // admin has no entry in the map. Testing with count() keeps operator[] from adding one with
    // session id 0 and acting with it.
    if (sessions.count(c.by))
      qarv::modules::test::actAs(sessions[c.by]);
    else
      actAsAdmin();
    // Counted anew for each case, since rows of earlier cases stay in the log and would otherwise
    // be taken for this one's.
    const size_t rowsBefore = qarv::modules::test::operLogRowsSince(*db, startTime).size();
    Single reply = ask(port(), c.packets);
    ASSERT_TRUE(reply.received);
    EXPECT_EQ(reply.result(), c.refusedMessage ? 0 : 1);
    // Checked apart from the result: a request that answers 0 but had already stored part of its
    // change would fail here.
    EXPECT_EQ(c.probe(), c.after);
    if (c.refusedMessage) {
      const std::vector<std::string> rows = qarv::modules::test::operLogRowsSince(*db, startTime);
      // Exactly one new row for a refusal, even if the request came in several packets. ASSERT
      // also keeps rows.back() below from running on an empty list.
      ASSERT_EQ(rows.size(), rowsBefore + 1);
      const std::string text = std::string("65032;") + c.refusedMessage + ";" + refusedRights(c.refusedMessage) + ";";
      EXPECT_EQ(rows.back(), std::string(c.by) + "|127.0.0.1|2|" + text + "|0|" + text);
    }
  }
}

// A group's rights the actor lacks stay as they are; what it adds or takes is the actor's own, and a
// member who loses a right with the group must be in the actor's reach. In turn, on "viewers".
TEST_F(GrantRulesTest, AGroupKeepsWhatTheActorLacksAndItsMembersStayInReach) {
  // vic now holds MOD, which gina lacks, and OPER, which she holds. Taking OPER from the group
  // would thus take it from an operator out of her reach; without this row vic would lose nothing
  // and the fourth case would not test that.
  db->exec("INSERT INTO t_operator_auth (OPERATORID, RIGHTID) VALUES (" + std::to_string(vic) + ", 'SYS_OM_OPER')");
  struct Case {
    const char* what;
    std::vector<std::string> rights;
    bool accepted;
    std::string groupAfter, wesAfter, vicAfter;
  };
  // Each list is the whole set the group is to have, so a right left out is a right taken away.
  // The group starts with MPW, OPER, MOD and VIEW; gina adds GRP_MOD, then fails to drop MPW,
  // which she lacks. Dropping VIEW also empties wes's own list, and vic is no obstacle because he
  // does not hold VIEW. Dropping OPER fails because of vic, and GRP_MOD goes last, as no member
  // holds it.
  const Case cases[] = {
      {"gina adds a right she holds, keeping two she lacks",
       {"SYS_OM_GRP_MOD", "SYS_OM_MPW", "SYS_OM_OPER", "SYS_OM_OPER_MOD", "SYS_OM_OPER_VIEW"}, true,
       "SYS_OM_GRP_MOD,SYS_OM_MPW,SYS_OM_OPER,SYS_OM_OPER_MOD,SYS_OM_OPER_VIEW", "SYS_OM_OPER_VIEW",
       "SYS_OM_OPER,SYS_OM_OPER_MOD"},
      {"gina leaves out a right she lacks", {"SYS_OM_GRP_MOD", "SYS_OM_OPER", "SYS_OM_OPER_MOD", "SYS_OM_OPER_VIEW"},
       false, "SYS_OM_GRP_MOD,SYS_OM_MPW,SYS_OM_OPER,SYS_OM_OPER_MOD,SYS_OM_OPER_VIEW", "SYS_OM_OPER_VIEW",
       "SYS_OM_OPER,SYS_OM_OPER_MOD"},
      {"gina takes a right from wes, who is in her reach",
       {"SYS_OM_GRP_MOD", "SYS_OM_MPW", "SYS_OM_OPER", "SYS_OM_OPER_MOD"}, true,
       "SYS_OM_GRP_MOD,SYS_OM_MPW,SYS_OM_OPER,SYS_OM_OPER_MOD", "", "SYS_OM_OPER,SYS_OM_OPER_MOD"},
      {"gina takes a right from vic, who holds one she lacks", {"SYS_OM_GRP_MOD", "SYS_OM_MPW", "SYS_OM_OPER_MOD"},
       false, "SYS_OM_GRP_MOD,SYS_OM_MPW,SYS_OM_OPER,SYS_OM_OPER_MOD", "", "SYS_OM_OPER,SYS_OM_OPER_MOD"},
      {"gina takes a right nobody but the group holds", {"SYS_OM_MPW", "SYS_OM_OPER", "SYS_OM_OPER_MOD"}, true,
       "SYS_OM_MPW,SYS_OM_OPER,SYS_OM_OPER_MOD", "", "SYS_OM_OPER,SYS_OM_OPER_MOD"},
  };
  qarv::modules::test::actAs(sessions["gina"]);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Single reply = ask(port(), setRights(5, "gina", viewers, c.rights));
    ASSERT_TRUE(reply.received);
    EXPECT_EQ(reply.result(), c.accepted ? 1 : 0);
    // The group and both members are compared in every case, so a refused request that had touched
    // a member, or an accepted one that took too much, shows up.
    EXPECT_EQ(groupRightsOf(viewers), c.groupAfter);
    EXPECT_EQ(rightsOf(wes), c.wesAfter);
    EXPECT_EQ(rightsOf(vic), c.vicAfter);
  }
}

}  // namespace
}  // namespace admin::test
