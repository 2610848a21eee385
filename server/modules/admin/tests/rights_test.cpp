// Operator groups, rights by operator and group, and the default rights by authority type.
#include <map>
#include <set>

#include "server/modules/admin/tests/admin_fixture.h"
#include "server/modules/common/tests/acting_operator.h"

namespace admin::test {
namespace {

class RightsTest : public AdminTest {
 protected:
  // n distinct right ids of the catalogue's form.
  static std::vector<std::string> rightIds(int n) {
    std::vector<std::string> ids;
    for (int i = 0; i < n; ++i)
      ids.push_back(std::string("R_") + char('A' + i / 26 % 26) + char('A' + i % 26));
    return ids;
  }
  static std::vector<std::string> texts(const List& l, size_t field) {
    std::vector<std::string> out;
    for (const Body& r : l.records) out.push_back(r.at(field).text);
    return out;
  }
  // The acting "admin" grants only what it holds: it is given these invented ids as well.
  void adminHolds(const std::vector<std::string>& rights) {
    for (const std::string& r : rights)
      db->exec("INSERT IGNORE INTO t_operator_auth (OPERATORID, RIGHTID) SELECT ID, '" + r +
               "' FROM t_operator WHERE LOGINNAME = 'admin'");
  }
  // A group whose operators may be given `rights`.
  void groupHolding(const std::string& name, const std::vector<std::string>& rights) {
    qarv::modules::test::insertGroup(*db, name, rights);
    adminHolds(rights);
  }
  int addGroup(const std::string& name, int type, int* result = nullptr) {
    Single r = ask(port(), request(4, 2, {Octets{"admin"}, Octets{name}, type, Octets{"group"}}));
    if (result) *result = r.result();
    return r.body.size() > 1 ? r.body[1].value : 0;
  }
};

TEST_F(RightsTest, OperatorRightsOverSeveralPackets) {
  // As many rights as the catalogue holds, the most a request sets.
  const std::vector<std::string> rights = rightIds(99);
  std::vector<std::string> held = rights;
  held.insert(held.end(), {"SYS", "DEV"});
  groupHolding("wide", held);
  const int op = addOperator("righty", "pass-word", 2, 0, "wide");
  std::vector<std::vector<Field>> items;
  for (const std::string& r : rights) items.push_back({op, Octets{r}});
  // The writer decides how many items go into a packet: 40, 40 and 19.
  std::vector<Packet> packets = chunked(2, 3, {Octets{"admin"}}, items, 40);
  ASSERT_EQ(packets.size(), 3u);
  Single set = ask(port(), packets);
  ASSERT_TRUE(set.received);
  EXPECT_EQ(set.result(), 1);

  List got = askList(port(), request(2, 2, {Octets{"righty"}}));
  ASSERT_TRUE(got.complete);
  const std::vector<std::string> received = texts(got, 0);
  EXPECT_EQ(received.size(), 99u);
  EXPECT_EQ(std::set<std::string>(received.begin(), received.end()),
            std::set<std::string>(rights.begin(), rights.end()));
  EXPECT_EQ(got.counts.size(), 2u);  // 50 a reply packet

  // Setting again replaces the set.
  EXPECT_EQ(ask(port(), chunked(2, 3, {Octets{"admin"}}, {{op, Octets{"SYS"}}, {op, Octets{"DEV"}}}, 50)).result(), 1);
  EXPECT_EQ(texts(askList(port(), request(2, 2, {Octets{"righty"}})), 0), (std::vector<std::string>{"SYS", "DEV"}));
}

TEST_F(RightsTest, SetterRefusalsChangeNothing) {
  groupHolding("keepers", {"SYS"});
  const int op = addOperator("keeper", "pass-word", 2, 0, "keepers");
  ASSERT_EQ(ask(port(), chunked(2, 3, {Octets{"admin"}}, {{op, Octets{"SYS"}}}, 50)).result(), 1);
  struct Case {
    const char* what;
    std::vector<std::vector<Field>> items;
    int result;
  };
  const Case cases[] = {
      {"unknown operator", {{op + 1000, Octets{"SYS"}}}, 2},
      {"not a right id", {{op, Octets{"sys'; DROP"}}}, 0},
      {"empty list", {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ask(port(), chunked(2, 3, {Octets{"admin"}}, c.items, 50)).result(), c.result);
  }
  EXPECT_EQ(texts(askList(port(), request(2, 2, {Octets{"keeper"}})), 0), std::vector<std::string>{"SYS"});
}

TEST_F(RightsTest, GroupsAndTheirRights) {
  int result = 0;
  const int g = addGroup("operators", 1, &result);
  EXPECT_EQ(result, 1);
  addGroup("operators", 2, &result);
  EXPECT_EQ(result, -1);

  std::vector<std::vector<Field>> items;
  adminHolds(rightIds(60));
  for (const std::string& r : rightIds(60)) items.push_back({g, Octets{r}});
  EXPECT_EQ(ask(port(), chunked(5, 3, {Octets{"admin"}}, items, 50)).result(), 1);
  EXPECT_EQ(askList(port(), request(5, 2, {g})).records.size(), 60u);
  EXPECT_EQ(askList(port(), request(2, 1, {Octets{"operators"}})).records.size(), 60u);

  // ModifyOperGroup sends no name and answers the id.
  Single mod = ask(port(), request(4, 3, {Octets{"admin"}, g, 2, Octets{"changed"}}));
  EXPECT_EQ(mod.result(), 1);
  EXPECT_EQ(mod.body.at(1).value, g);
  List groups = askList(port(), request(4, 1, {}));
  ASSERT_EQ(groups.records.size(), 1u);
  EXPECT_EQ(groups.records[0].at(1).text, "operators");
  EXPECT_EQ(groups.records[0].at(2).value, 2);
  EXPECT_EQ(groups.records[0].at(3).text, "changed");
  // The operator editor's group choice (1.1.3) lists the group names.
  List names = askList(port(), request(1, 3, {}));
  ASSERT_EQ(names.records.size(), 1u);
  EXPECT_EQ(names.records[0].at(0).type, 3);
  EXPECT_EQ(names.records[0].at(0).text, "operators");

  // A group with operators stays; without them it goes with its rights.
  addOperator("member", "pass-word", 2, 0, "operators");
  EXPECT_EQ(ask(port(), request(4, 4, {Octets{"admin"}, g})).result(), 3);
  EXPECT_EQ(ask(port(), request(1, 5, {Octets{"admin"}, Bits{"member"}, Bits{"operators"}})).result(), 1);
  EXPECT_EQ(ask(port(), request(4, 4, {Octets{"admin"}, g})).result(), 1);
  EXPECT_EQ(db->rowCount("SELECT * FROM t_opergroup_auth"), 0);
  EXPECT_EQ(ask(port(), request(4, 4, {Octets{"admin"}, g})).result(), 2);
}

TEST_F(RightsTest, DefaultRightsOfEveryAuthorityType) {
  List l = askList(port(), request(5, 1, {}));
  ASSERT_TRUE(l.complete);
  std::map<int, std::vector<std::string>> byType;
  for (const Body& r : l.records) byType[r.at(0).value].push_back(r.at(1).text);
  ASSERT_EQ(byType.size(), 3u);
  EXPECT_EQ(byType[0].size(), 99u);  // the whole catalogue, in its order
  EXPECT_EQ(byType[0].front(), "SYS");
  EXPECT_EQ(byType[0].back(), "HELP_ABOUT");
  EXPECT_LT(byType[2].size(), byType[1].size());
  EXPECT_LT(byType[1].size(), byType[0].size());
  for (int type : {1, 2})
    for (const std::string& r : byType[type]) EXPECT_NE(r, "SYS_OM_OPER_ADD") << type;
}

}  // namespace
}  // namespace admin::test
