// IP access lists: the list messages, the setter over several packets and the check at login.
#include <map>

#include "server/modules/admin/access_check.h"
#include "server/modules/admin/tests/admin_fixture.h"

namespace admin::test {
namespace {

class AccessTest : public AdminTest {
 protected:
  // AddAccessList; the new id (0 when refused).
  int addList(const std::string& name, const std::string& start, const std::string& end, int type,
              int* result = nullptr) {
    Single r = ask(port(), request(3, 1, {Octets{"admin"}, Octets{name}, Octets{start}, Octets{end}, type,
                                          Octets{"desc"}}));
    EXPECT_EQ(r.body.size(), 2u);
    if (result) *result = r.result();
    return r.body.size() > 1 ? r.body[1].value : 0;
  }
  int setLists(int operatorId, const std::vector<int>& ids) {
    std::vector<std::vector<Field>> items;
    for (int id : ids) items.push_back({id});
    return ask(port(), chunked(3, 6, {Octets{"admin"}, operatorId}, items, 10)).result();
  }
  // What the check says of each peer for an operator of strategy 0 and one of strategy 1.
  struct PeerCase {
    const char* peer;
    Access permitting;  // strategy 0
    Access refusing;    // strategy 1
  };
  void expectPeers(int permitOp, int refuseOp, const std::vector<PeerCase>& cases) {
    DbConnection* conn = db_get_connection(pool);
    ASSERT_NE(conn, nullptr);
    for (const PeerCase& c : cases) {
      SCOPED_TRACE(c.peer);
      EXPECT_EQ(checkLoginAddress(conn, permitOp, 0, c.peer), c.permitting);
      EXPECT_EQ(checkLoginAddress(conn, refuseOp, 1, c.peer), c.refusing);
    }
    db_free_connection(pool, conn);
  }
  std::vector<int> listsOf(int operatorId) {
    List l = askList(port(), request(3, 5, {operatorId}));
    EXPECT_TRUE(l.complete);
    std::vector<int> ids;
    for (const Body& r : l.records) ids.push_back(r.at(0).value);
    return ids;
  }
};

TEST_F(AccessTest, LoginAddressIsCheckedAgainstTheListsOfTheOperatorsStrategy) {
  const int permitOther = addList("permit-other", "10.0.0.0", "10.0.0.255", 0);
  const int permitHere = addList("permit-here", "127.0.0.1", "127.0.0.1", 0);
  const int refuseHere = addList("refuse-here", "127.0.0.0", "127.255.255.255", 1);
  const int refuseOther = addList("refuse-other", "192.168.0.0", "192.168.255.255", 1);
  struct Case {
    const char* what;
    int strategy;
    std::vector<int> lists;
    int result;
  };
  const Case cases[] = {
      {"no lists", 0, {}, 1},
      {"outside the only permitting list", 0, {permitOther}, 6},
      {"inside one of the permitting lists", 0, {permitOther, permitHere}, 1},
      {"refusing lists do not count for strategy 0", 0, {refuseHere}, 1},
      {"inside a refusing list", 1, {refuseOther, refuseHere}, 6},
      {"outside every refusing list", 1, {refuseOther}, 1},
      {"permitting lists do not count for strategy 1", 1, {permitOther}, 1},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string name = "acc" + std::to_string(n++);
    int id = addOperator(name, "pass-word", 2, c.strategy);
    ASSERT_EQ(setLists(id, c.lists), 1);
    EXPECT_EQ(login(name, "pass-word").result(), c.result);
  }
}

// Peers as a dual-stack listener reports them: IPv4-mapped addresses compare as IPv4; what cannot
// be compared with the ranges never passes a list.
TEST_F(AccessTest, MappedAndIpv6PeersAreComparedAndTheRestRefused) {
  const int permit = addList("permit-lab", "10.0.0.0", "10.0.0.255", 0);
  const int refuse = addList("refuse-lab", "10.0.0.0", "10.0.0.255", 1);
  const int permitOp = addOperator("permit-op", "pass-word", 2, 0);
  const int refuseOp = addOperator("refuse-op", "pass-word", 2, 1);
  ASSERT_EQ(setLists(permitOp, {permit}), 1);
  ASSERT_EQ(setLists(refuseOp, {refuse}), 1);
  // Strategy 0: the range permitted; strategy 1: the same range refused.
  expectPeers(permitOp, refuseOp, {
      {"10.0.0.7", Access::Permitted, Access::Refused},
      {"10.0.1.7", Access::Refused, Access::Permitted},
      {"::ffff:10.0.0.7", Access::Permitted, Access::Refused},
      {"::FFFF:10.0.0.7", Access::Permitted, Access::Refused},
      {"::ffff:10.0.1.7", Access::Refused, Access::Permitted},
      {"::ffff:a00:7", Access::Permitted, Access::Refused},  // 10.0.0.7 in hex groups
      {"2001:db8::7", Access::Refused, Access::Refused},     // IPv6 against IPv4 ranges
      {"fe80::1%eth0", Access::Refused, Access::Refused},
      {"", Access::Refused, Access::Refused},
      {"not an address", Access::Refused, Access::Refused},
  });
}

// IPv6 ranges are stored as typed and compared with IPv6 peers; a range of two families, or one
// whose end lies before its start, is refused; IPv4 rows read as before.
TEST_F(AccessTest, Ipv6RangesAreStoredAndMatched) {
  struct Range {
    const char *name, *start, *end;
    int result;  // of AddAccessList
  };
  const Range ranges[] = {
      {"v6-lab", "2001:db8::", "2001:db8::ffff", 1},
      {"v6-longest", "ffff:ffff:ffff:ffff:ffff:ffff:255.255.255.0", "ffff:ffff:ffff:ffff:ffff:ffff:255.255.255.255", 1},
      {"v6-upper", "2001:DB8:1::", "2001:DB8:1::FF", 1},
      {"mixed", "10.0.0.0", "2001:db8::1", 3},
      {"v6-reversed", "2001:db8::2", "2001:db8::1", 3},
      {"v6-zone", "fe80::1%eth0", "fe80::2", 3},
      {"v6-bad-group", "2001:db8::10000", "2001:db8::1", 3},
  };
  std::map<std::string, int> ids;
  for (const Range& r : ranges) {
    int result = 0;
    ids[r.name] = addList(r.name, r.start, r.end, 0, &result);
    EXPECT_EQ(result, r.result) << r.name;
  }
  List all = askList(port(), request(3, 4, {}));
  ASSERT_TRUE(all.complete);
  ASSERT_EQ(all.records.size(), 3u);
  EXPECT_EQ(all.records[1].at(3).text, "ffff:ffff:ffff:ffff:ffff:ffff:255.255.255.255") << "the longest text, whole";

  const int permitOp = addOperator("v6-permit", "pass-word", 2, 0);
  const int refuseOp = addOperator("v6-refuse", "pass-word", 2, 1);
  const int permitV4 = addList("v4-lab", "10.0.0.0", "10.0.0.255", 0);
  const int refuseV6 = addList("v6-refuse", "2001:db8::", "2001:db8::ffff", 1);
  ASSERT_EQ(setLists(permitOp, {ids["v6-lab"], ids["v6-upper"], permitV4}), 1);
  ASSERT_EQ(setLists(refuseOp, {refuseV6}), 1);
  // Strategy 0: v6-lab, v6-upper and an IPv4 range permitted; strategy 1: 2001:db8::/112 refused.
  expectPeers(permitOp, refuseOp, {
      {"2001:db8::7", Access::Permitted, Access::Refused},
      {"2001:0db8:0000::00ff", Access::Permitted, Access::Refused},  // another spelling
      {"2001:db8::ffff", Access::Permitted, Access::Refused},        // the end itself
      {"2001:db8::1:0", Access::Refused, Access::Permitted},         // just past the end
      {"2001:db8:1::80", Access::Permitted, Access::Permitted},     // in the upper-case range
      {"::1", Access::Refused, Access::Permitted},
      {"10.0.0.7", Access::Permitted, Access::Refused},  // against an IPv6 range: unknown refuses
      {"::ffff:10.0.0.7", Access::Permitted, Access::Refused},
  });
}

TEST_F(AccessTest, SetterReadsEveryPacketAndTheEmptyListClears) {
  int op = addOperator("lister", "pass-word", 2);
  std::vector<int> ids;
  for (int i = 0; i < 25; ++i) ids.push_back(addList("list" + std::to_string(i), "10.0.0." + std::to_string(i),
                                                     "10.0.0." + std::to_string(i), i % 2));
  // 25 ids go out as three packets of 10, 10 and 5.
  ASSERT_EQ(chunked(3, 6, {Octets{"admin"}, op}, std::vector<std::vector<Field>>(25, {1}), 10).size(), 3u);
  EXPECT_EQ(setLists(op, ids), 1);
  EXPECT_EQ(listsOf(op), ids);
  // The empty list is one packet "0 of 0" with the lead only.
  ASSERT_EQ(chunked(3, 6, {Octets{"admin"}, op}, {}, 10).size(), 1u);
  EXPECT_EQ(setLists(op, {}), 1);
  EXPECT_TRUE(listsOf(op).empty());
  List empty = askList(port(), request(3, 5, {op}));
  EXPECT_EQ(empty.counts, std::vector<int>{0});
  EXPECT_EQ(empty.numbers, std::vector<int>{0});
  // Unknown operators and lists are refused and change nothing.
  EXPECT_EQ(setLists(op, {ids[0], 99999}), 2);
  EXPECT_EQ(setLists(99999, {ids[0]}), 2);
  EXPECT_TRUE(listsOf(op).empty());
}

TEST_F(AccessTest, ListMessagesKeepTheRecords) {
  int result = 0;
  const int id = addList("office", "10.1.0.0", "10.1.0.255", 0, &result);
  EXPECT_EQ(result, 1);
  struct Refusal {
    const char *name, *start, *end;
    int result;
  };
  for (Refusal r : {Refusal{"office", "10.2.0.0", "10.2.0.1", -1}, Refusal{"rev", "10.0.0.2", "10.0.0.1", 3},
                    Refusal{"bad", "10.0.0.1 ", "10.0.0.2", 3}, Refusal{"", "10.0.0.1", "10.0.0.2", 0}}) {
    addList(r.name, r.start, r.end, 0, &result);
    EXPECT_EQ(result, r.result) << r.name;
  }
  // ModifyAccessList carries the name before the id and answers the id.
  Single mod = ask(port(), request(3, 2, {Octets{"admin"}, Octets{"office"}, id, Octets{"10.1.0.0"},
                                          Octets{"10.1.1.255"}, 0, Octets{"wider"}}));
  EXPECT_EQ(mod.result(), 1);
  EXPECT_EQ(mod.body.at(1).value, id);
  List all = askList(port(), request(3, 4, {}));
  ASSERT_TRUE(all.complete);
  ASSERT_EQ(all.records.size(), 1u);
  const Body& rec = all.records[0];
  ASSERT_EQ(rec.size(), 7u);
  EXPECT_EQ(rec[1].text, "office");
  EXPECT_EQ(rec[3].text, "10.1.1.255");
  EXPECT_EQ(rec[5].text, "wider");
  EXPECT_EQ(rec[6].value, 1);  // the change counter: one save

  int op = addOperator("member", "pass-word", 2);
  ASSERT_EQ(setLists(op, {id}), 1);
  EXPECT_EQ(ask(port(), request(3, 3, {Octets{"admin"}, Octets{"office"}, id})).result(), 1);
  EXPECT_TRUE(listsOf(op).empty());  // the assignment went with the list
  EXPECT_EQ(ask(port(), request(3, 3, {Octets{"admin"}, Octets{"office"}, id})).result(), 2);
}

}  // namespace
}  // namespace admin::test
