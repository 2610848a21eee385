/*
 * Exercises the inventory server's group messages (requests opening with 2) and device type
 * messages (opening with 3) through the InventoryTest fixture. Each test builds a request, passes
 * it to call or callList, decodes the reply and often checks the database tables as well. Replies
 * start with a result code: 1 for done, -1 for a name already in use, 0 for other refusals. Steps
 * within a test build on each other, because ids returned by earlier adds feed later requests, so
 * their order matters.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "server/modules/inventory/tests/inventory_fixture.h"

namespace inventory::test {
namespace {

using GroupMessages = InventoryTest;
using TypeMessages = InventoryTest;

// A parent of -2 puts the group at the top of the tree. The reply holds the result code and then,
// on success, the new group's id, which is why callers take element [1].
Packet addGroup(const std::string& name, int parent, int level = 0) {
  return request(2, 1, {std::string("admin"), name, std::string("desc of ") + name, parent, level});
}

// Field order matters: it matches the order in which the record is read from a packet, and the
// push test fills this struct by position.
struct WireGroup {
  int id, parent;
  std::string name;
  int level;
  std::string description;
};

TEST_F(GroupMessages, GroupsAreListedParentsBeforeChildren) {
  // Groups added under their parents; then A is hung below B1, a group made after it, so that ids no
  // longer follow the tree.
  std::vector<int> got = ints(call(addGroup("A", -2)));
  ASSERT_EQ(got.size(), 2u);
  ASSERT_EQ(got[0], 1);
  const int a = got[1];
  const int b = ints(call(addGroup("B", -2)))[1];
  const int a1 = ints(call(addGroup("A1", a, 1)))[1];
  const int b1 = ints(call(addGroup("B1", b, 1)))[1];
  const int a11 = ints(call(addGroup("A11", a1, 2)))[1];
  const int a2 = ints(call(addGroup("A2", a, 1)))[1];
  // Re-hang A under B1 directly in the table: A's children now come before their new ancestor by id.
  db_->exec("UPDATE t_device_group SET PARENTID = " + std::to_string(b1) + " WHERE ID = " + std::to_string(a));
  for (int i = 0; i < 4; ++i) call(addGroup("G" + std::to_string(i), -2));  // 10 groups: two packets

  std::vector<Packet> packets = callList(request(2, 4, {}));
  std::vector<WireGroup> groups;
  for (const Packet& p : packets) {
    auto r = readerOf(p);
    int total = 0, number = 0;
    ASSERT_TRUE(r.readInt("t", total) && r.readInt("n", number));
    // Each packet repeats the total and number header, then carries its own share of the records,
    // so the loop runs until this packet has no more.
    while (r.nextSequence("Parse Device Group")) {
      WireGroup g;
      ASSERT_TRUE(r.readInt("id", g.id) && r.readInt("parent", g.parent) && r.readString("name", g.name, 101) &&
                  r.readInt("level", g.level) && r.readString("description", g.description, 257));
      groups.push_back(g);
    }
  }
  ASSERT_EQ(groups.size(), 10u);
  EXPECT_EQ(packets.size(), 2u);
  // Seeded with -2 so that top-level groups count as having their parent listed already.
  std::vector<int> seen = {-2};
  for (const WireGroup& g : groups) {
    EXPECT_NE(std::find(seen.begin(), seen.end(), g.parent), seen.end()) << g.name << " before its parent";
    seen.push_back(g.id);
  }
  // The listing goes depth first: B is followed by its child B1 rather than by G0, and A11 comes
  // before its parent's sibling A2. G0 to G3 fill the remaining four places.
  EXPECT_EQ(groups[0].name, "B");
  EXPECT_EQ(groups[1].id, b1);
  EXPECT_EQ(groups[2].id, a);
  EXPECT_EQ(groups[3].id, a1);
  EXPECT_EQ(groups[4].id, a11);
  EXPECT_EQ(groups[5].id, a2);
  // Moving A left A1 three steps below the top (B, B1, A, A1), yet the list reports the stored
  // level and does not recompute it from the tree.
  EXPECT_EQ(groups[3].level, 1);  // as stored when it was added
  EXPECT_EQ(groups[1].description, "desc of B1");
}

TEST_F(GroupMessages, AddAndModifyRefusals) {
  const int a = ints(call(addGroup("A", -2)))[1];
  const int b = ints(call(addGroup("B", a, 7)))[1];
  // The level 7 sent in the request is ignored; the stored level is one more than that of parent
  // A, which is 0.
  EXPECT_EQ(db_->scalar("SELECT GROUPLEVEL FROM t_device_group WHERE ID = " + std::to_string(b)), "1");
  // The packets are all built before the first is sent, so they rely on a and b existing already.
  // Names must be unique across the whole tree, not just among siblings: A cannot take the name of
  // its own child B.
  struct Case {
    const char* what;
    Packet packet;
    int result;
  } cases[] = {
      {"add: name taken", addGroup("A", -2), -1},
      {"add: parent missing", addGroup("C", 999), 0},
      {"add: empty name", addGroup("", -2), 0},
      {"modify: name of another group", request(2, 2, {std::string("admin"), std::string("B"), std::string("d"), a}), -1},
      {"modify: keeps its own name", request(2, 2, {std::string("admin"), std::string("A"), std::string("new"), a}), 1},
      {"modify: missing group", request(2, 2, {std::string("admin"), std::string("Z"), std::string("d"), 999}), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(ints(call(c.packet))[0], c.result) << c.what;
  EXPECT_EQ(db_->scalar("SELECT DESCRIPTION FROM t_device_group WHERE ID = " + std::to_string(a)), "new");
}

TEST_F(GroupMessages, DeletingAGroupMovesItsDevicesToNoGroup) {
  const int a = ints(call(addGroup("A", -2)))[1];
  const int b = ints(call(addGroup("B", a)))[1];
  insertDevice("00AABB", "S1", "d1", "", b);
  insertDevice("00AABB", "S2", "d2", "", a);
  // Returns only the result code. The id is the group to delete.
  auto del = [&](int id) { return ints(call(request(2, 3, {std::string("admin"), id})))[0]; };
  EXPECT_EQ(del(a), 0) << "a group with a child group stays";
  EXPECT_EQ(del(b), 1);
  EXPECT_EQ(del(b), 0) << "already gone";
  EXPECT_EQ(db_->scalar("SELECT GROUPID FROM t_device WHERE SERIALNUMBER = 'S1'"), "-1");
  // S2 still sits in A, so deleting B moved only B's own devices.
  EXPECT_EQ(db_->scalar("SELECT GROUPID FROM t_device WHERE SERIALNUMBER = 'S2'"), std::to_string(a));
  EXPECT_EQ(del(a), 1);
  // Counts both devices: S1 was moved when B went, S2 when A went.
  EXPECT_EQ(db_->rowCount("SELECT ID FROM t_device WHERE GROUPID = -1"), 2);
}

// Every logged-in operator's client hears of a group added, renamed or deleted, with the group's
// record as the list carries it and each session's own secret; a refused change is not pushed.
TEST_F(GroupMessages, ChangesArePushedToEveryLoggedInOperator) {
  addOnlineOperator("admin");
  addOnlineOperator("other");
  const int a = ints(call(addGroup("North", -2)))[1];
  // The expected count is cumulative, with two pushes per accepted change, one for each operator.
  // Waiting after each change keeps the pushes in pairs, which the comparison below depends on.
  ASSERT_TRUE(waitForPushes(2));
  const int b = ints(call(addGroup("North-East", a)))[1];
  ASSERT_TRUE(waitForPushes(4));
  ASSERT_EQ(ints(call(request(2, 2, {std::string("admin"), std::string("North Side"), std::string("renamed"), a})))[0], 1);
  ASSERT_TRUE(waitForPushes(6));
  ASSERT_EQ(ints(call(request(2, 2, {std::string("admin"), std::string("North Side"), std::string("d"), b})))[0], -1);
  ASSERT_EQ(ints(call(request(2, 3, {std::string("admin"), a})))[0], 0) << "has a child group";
  ASSERT_EQ(ints(call(request(2, 3, {std::string("admin"), b})))[0], 1);
  ASSERT_TRUE(waitForPushes(8));
  EXPECT_FALSE(waitForPushes(9, 300)) << "refusals push nothing";

  // One entry per accepted change, in order. The command equals the second number of the request
  // that caused it. A delete carries the record as it stood before removal, and its unchanged
  // description shows that the refused rename wrote nothing.
  struct Want {
    int command;
    WireGroup group;
  } wants[] = {
      {1, {a, -2, "North", 0, "desc of North"}},
      {1, {b, a, "North-East", 1, "desc of North-East"}},
      {2, {a, -2, "North Side", 0, "renamed"}},
      {3, {b, a, "North-East", 1, "desc of North-East"}},
  };
  const std::vector<Packet> got = pushes();
  const std::vector<std::string> secrets = pushSecrets();
  ASSERT_EQ(got.size(), 8u);
  for (size_t i = 0; i < got.size(); ++i) {
    // Two pushes share one expected entry: pushes 4 and 5 both map to wants[2], the rename.
    const Want& w = wants[i / 2];
    SCOPED_TRACE(i);
    EXPECT_EQ(std::vector<int>(got[i].begin(), got[i].begin() + 4), (std::vector<int>{2, 2, 2, w.command}));
    auto r = readerOf(got[i]);
    WireGroup g{};
    ASSERT_TRUE(r.readInt("id", g.id) && r.readInt("parent", g.parent) && r.readString("name", g.name, 101) &&
                r.readInt("level", g.level) && r.readString("description", g.description, 257));
    EXPECT_EQ(g.id, w.group.id);
    EXPECT_EQ(g.parent, w.group.parent);
    EXPECT_EQ(g.name, w.group.name);
    EXPECT_EQ(g.level, w.group.level);
    EXPECT_EQ(g.description, w.group.description);
    // Nothing may follow the description, so a push holds exactly one record.
    EXPECT_EQ(r.remaining(), 0);
  }
  EXPECT_NE(secrets[0], secrets[1]) << "each client hears it with its own session's secret";
}

// An empty table still gets a reply, which lets a client tell "no groups" from the failed read in
// the next test, where no reply content comes back.
TEST_F(GroupMessages, AnEmptyListIsOnePacketZeroOfZero) {
  std::vector<Packet> packets = callList(request(2, 4, {}));
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(ints(packets[0]), (std::vector<int>{0, 0}));
}

TEST_F(GroupMessages, AListThatCannotBeReadIsNotAnsweredAsEmpty) {
  db_->exec("DROP TABLE t_device_group");
  EXPECT_TRUE(call(request(2, 4, {}), 500).empty());
}

Packet addType(const std::string& name, const std::string& oui = "00AABB") {
  return request(3, 1, {std::string("admin"), name, oui, std::string("Acme"), std::string("S1"), std::string("a type")});
}

TEST_F(TypeMessages, AddListModifyAndDelete) {
  EXPECT_EQ(ints(call(addType("GW-1000"))), std::vector<int>{1});
  EXPECT_EQ(ints(call(addType("GW-1000"))), std::vector<int>{-1});
  EXPECT_EQ(ints(call(addType("AX3000"))), std::vector<int>{1});
  EXPECT_TRUE(call(addType("T", "00AABBC"), 500).empty()) << "an OUI over 6 characters is not read";

  // Uses EXPECT rather than ASSERT because a fatal gtest assertion returns without a value, which
  // a lambda returning a vector cannot do.
  auto list = [&] {
    std::vector<std::pair<int, std::string>> out;
    for (const Packet& p : callList(request(3, 2, {}))) {
      auto r = readerOf(p);
      int total = 0, number = 0;
      EXPECT_TRUE(r.readInt("t", total) && r.readInt("n", number));
      while (r.nextSequence("Parse Device Type")) {
        int id = 0;
        std::string name, oui, manufacturer, series, description;
        EXPECT_TRUE(r.readInt("id", id) && r.readString("name", name, 65) && r.readString("oui", oui, 7) &&
                    r.readString("m", manufacturer, 65) && r.readString("s", series, 65) &&
                    r.readString("d", description, 257));
        out.emplace_back(id, name);
      }
    }
    return out;
  };
  auto types = list();
  // Adding a type returns no id, so the list supplies it. Two entries also show that the duplicate
  // and the overlong OUI stored nothing.
  ASSERT_EQ(types.size(), 2u);
  EXPECT_EQ(types[0].second, "GW-1000");
  const int ax = types[1].first;

  // The id comes before the name here, whereas the group modify request puts it last.
  auto modify = [&](int id, const std::string& name) {
    return ints(call(request(3, 4, {std::string("admin"), id, name, std::string("00AABB"), std::string("M"),
                                    std::string("S"), std::string("D")})))[0];
  };
  EXPECT_EQ(modify(ax, "GW-1000"), -1);
  EXPECT_EQ(modify(ax, "AX3000"), 1);
  EXPECT_EQ(modify(ax, "AX6000"), 1);
  EXPECT_EQ(modify(999, "X"), 0);
  EXPECT_EQ(db_->scalar("SELECT CONCAT(NAME,'|',MANUFACTURER) FROM t_device_type WHERE ID = " + std::to_string(ax)),
            "AX6000|M");

  // Types are deleted by name, not id, so the renamed type must be addressed as AX6000.
  auto remove = [&](const std::string& name) { return ints(call(request(3, 3, {std::string("admin"), name})))[0]; };
  EXPECT_EQ(remove("AX6000"), 1);
  EXPECT_EQ(remove("AX6000"), 0);
  EXPECT_EQ(list().size(), 1u);
}

}  // namespace
}  // namespace inventory::test
