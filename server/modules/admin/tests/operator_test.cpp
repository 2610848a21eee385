// Operators and CPE authentication users through the wire, and what the module leaves unanswered.
#include "platform/toolbelt/passwordstore.h"
#include "server/modules/admin/passwords.h"
#include "server/modules/admin/tests/admin_fixture.h"
#include "server/modules/common/tests/oplog_rows.h"

namespace admin::test {
namespace {

class OperatorTest : public AdminTest {};

TEST_F(OperatorTest, AddModifyListAndDelete) {
  const int staff = ask(port(), request(4, 2, {Octets{"admin"}, Octets{"staff"}, 1, Octets{""}})).body.at(1).value;
  ASSERT_EQ(ask(port(), chunked(5, 3, {Octets{"admin"}}, {{staff, Octets{"SYS"}}}, 50)).result(), 1);
  const std::string md5 = encodePassword(2, "pass-word", 0);
  Single added = ask(port(), request(1, 2, {Octets{"admin"}, Bits{"olga"}, Null{}, 2, Bits{md5}, Bits{"staff"},
                                            Null{}, 1}));
  ASSERT_EQ(added.result(), 1);
  const int id = added.body.at(1).value;
  EXPECT_GT(id, 0);
  // A taken login name is refused with the code the operator editor tells apart.
  Single again = ask(port(), request(1, 2, {Octets{"admin"}, Bits{"olga"}, Null{}, 1, Bits{"cGFzcw=="},
                                            Bits{"staff"}, Null{}, 0}));
  EXPECT_EQ(again.result(), 61011);
  EXPECT_EQ(again.body.at(1).value, 0);

  // The list holds the fixture's acting operator "admin" first, then olga.
  List all = askList(port(), request(1, 7, {}));
  ASSERT_TRUE(all.complete);
  ASSERT_EQ(all.records.size(), 2u);
  const Body& r = all.records[1];
  ASSERT_EQ(r.size(), 10u);  // the change counter, then the live sessions
  EXPECT_EQ(r[0].value, id);
  EXPECT_EQ(r[1].text, "olga");
  EXPECT_EQ(r[2].type, 5);  // empty full name as NULL
  EXPECT_EQ(r[3].value, 2);
  EXPECT_EQ(r[4].type, 3);
  EXPECT_EQ(r[4].text, "");  // password texts open accounts: none leaves in the list
  EXPECT_EQ(r[5].value, 1);  // the access strategy
  EXPECT_EQ(r[6].type, 5);
  EXPECT_EQ(r[7].text, "staff");
  EXPECT_EQ(r[8].value, 0);
  EXPECT_EQ(r[9].value, 0);  // not logged in

  // ModifyOperator with algorithm 0 carries the key text; the login name stays.
  const std::string enc = encodePassword(0, "new-word", 1234);
  Single mod = ask(port(), request(1, 4, {Octets{"admin"}, id, Bits{"olga-renamed"}, Bits{"Olga O."}, 0,
                                          Bits{"1234"}, Bits{enc}, Bits{"staff"}, Bits{"desk 4"}, 0}));
  EXPECT_EQ(mod.result(), 1);
  EXPECT_EQ(db->scalar("SELECT CONCAT_WS('|', LOGINNAME, FULLNAME, ALGOTYPE, KEYTEXT, DESCRIPTION) FROM t_operator WHERE ID = " +
                       std::to_string(id)),
            "olga|Olga O.|0|1234|desk 4");
  EXPECT_EQ(login("olga", "new-word").result(), 1);
  EXPECT_EQ(ask(port(), request(1, 4, {Octets{"admin"}, id + 100, Bits{"x"}, Null{}, 2, Bits{md5}, Bits{""}, Null{},
                                       0}))
                .result(),
            2);

  // Deleting an operator ends its sessions, marked so that its client learns why, and drops its
  // rights and lists.
  ASSERT_EQ(ask(port(), chunked(2, 3, {Octets{"admin"}}, {{id, Octets{"SYS"}}}, 50)).result(), 1);
  ASSERT_EQ(db->rowCount("SELECT * FROM t_onlineoperator WHERE OPERATORID = " + std::to_string(id)), 1);
  EXPECT_EQ(ask(port(), request(1, 5, {Octets{"admin"}, Bits{"olga"}, Bits{"staff"}})).result(), 1);
  EXPECT_EQ(db->rowCount("SELECT * FROM t_onlineoperator WHERE ENDED <> 2 AND OPERATORID = " + std::to_string(id)), 0);
  EXPECT_EQ(db->rowCount("SELECT * FROM t_onlineoperator WHERE ENDED = 2 AND OPERATORID = " + std::to_string(id)), 1);
  EXPECT_EQ(db->rowCount("SELECT * FROM t_operator_auth WHERE OPERATORID = " + std::to_string(id)), 0);
  EXPECT_EQ(ask(port(), request(1, 5, {Octets{"admin"}, Bits{"olga"}, Bits{"staff"}})).result(), 2);
  List left = askList(port(), request(1, 7, {}));
  EXPECT_TRUE(left.complete);
  ASSERT_EQ(left.records.size(), 1u);
  EXPECT_EQ(left.records[0].at(1).text, "admin");
}

TEST_F(OperatorTest, ManyOperatorsComeInSeveralPackets) {
  for (int i = 0; i < 12; ++i) addOperator("user" + std::to_string(i), "pass-word", 1);
  List all = askList(port(), request(1, 7, {}));
  ASSERT_TRUE(all.complete);
  EXPECT_EQ(all.records.size(), 13u);  // and the acting operator
  EXPECT_EQ(all.counts, (std::vector<int>{3, 3, 3}));
  EXPECT_EQ(all.numbers, (std::vector<int>{1, 2, 3}));
}

TEST_F(OperatorTest, DeviceAuthUsersAsTheCwmpEndpointReadsThem) {
  Single added = ask(port(), request(6, 2, {Octets{"admin"}, Octets{"cpe-user"}, Octets{"cpe-pass"}, Octets{"d"}}));
  ASSERT_EQ(added.result(), 1);
  const int id = added.body.at(1).value;
  EXPECT_EQ(ask(port(), request(6, 2, {Octets{"admin"}, Octets{"cpe-user"}, Octets{"x-pass-1"}, Octets{""}})).result(), -1);
  EXPECT_EQ(ask(port(), request(6, 6, {Octets{"cpe-user"}})).result(), -1);
  EXPECT_EQ(ask(port(), request(6, 6, {Octets{"free-name"}})).result(), 1);
  // The CWMP endpoint reads USERNAME and PASSWORD of every row; the password is kept protected.
  EXPECT_EQ(db->scalar("SELECT USERNAME FROM t_device_auth_user"), "cpe-user");
  const std::string stored = db->scalar("SELECT PASSWORD FROM t_device_auth_user");
  EXPECT_TRUE(toolbelt::isProtectedStored(stored)) << stored;
  EXPECT_EQ(toolbelt::passwordFromStored(stored), "cpe-pass");

  EXPECT_EQ(ask(port(), request(6, 4, {Octets{"admin"}, id, Octets{"cpe-user2"}, Octets{"pw2-pw2"}, Octets{"e"}})).result(),
            1);
  List byName = askList(port(), request(6, 5, {Octets{"cpe-user2"}}));
  ASSERT_EQ(byName.records.size(), 1u);
  EXPECT_EQ(byName.records[0].at(2).text, "pw2-pw2");
  List missing = askList(port(), request(6, 5, {Octets{"cpe-user"}}));
  EXPECT_EQ(missing.counts, std::vector<int>{0});  // the client's "no such user"
  EXPECT_EQ(askList(port(), request(6, 1, {})).records.size(), 1u);
  // Two devices bound to the user and one of another: the deletion's row counts the two it leaves
  // without a user; they keep its id, which no user has any more.
  db->exec("INSERT INTO t_device (NAME, OUI, SERIALNUMBER, AUTHUSERID) VALUES ('00AABB-B1', '00AABB', 'B1', " +
           std::to_string(id) + "), ('00AABB-B2', '00AABB', 'B2', " + std::to_string(id) +
           "), ('00AABB-B3', '00AABB', 'B3', " + std::to_string(id + 1000) + ")");
  db->exec("COMMIT");
  const int64_t since = db->created();
  EXPECT_EQ(ask(port(), request(6, 3, {Octets{"admin"}, id})).result(), 1);
  EXPECT_EQ(ask(port(), request(6, 3, {Octets{"admin"}, id})).result(), 2);
  const auto rows = qarv::modules::test::operLogRowsOf(*db, since, "60021;cpe-user2;2;");
  EXPECT_EQ(rows.count, 1u) << rows;
  EXPECT_NE(rows.rows.find("|2|1|"), std::string::npos) << rows;
  EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM t_device WHERE AUTHUSERID = " + std::to_string(id)), "2");
}

TEST_F(OperatorTest, DeviceAuthUserPasswordsHoldSixToSixteenCharacters) {
  Single kept = ask(port(), request(6, 2, {Octets{"admin"}, Octets{"kept"}, Octets{"kept-pw-1"}, Octets{""}}));
  ASSERT_EQ(kept.result(), 1);
  const int id = kept.body.at(1).value;
  struct Case {
    std::string password;
    int result;  // of an add and of a modify of "kept"
  } cases[] = {{"", 0}, {"ab", 0}, {"abcde", 0}, {"abcdef", 1}, {std::string(16, 'p'), 1}, {std::string(17, 'p'), 0}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.password.size());
    const std::string name = "cpe-" + std::to_string(++n);
    EXPECT_EQ(ask(port(), request(6, 2, {Octets{"admin"}, Octets{name}, Octets{c.password}, Octets{""}})).result(),
              c.result);
    EXPECT_EQ(db->rowCount("SELECT ID FROM t_device_auth_user WHERE USERNAME = '" + name + "'"), c.result);
    EXPECT_EQ(ask(port(), request(6, 4, {Octets{"admin"}, id, Octets{"kept"}, Octets{c.password}, Octets{""}})).result(),
              c.result);
  }
  // A refused change leaves the stored password as it was.
  List back = askList(port(), request(6, 5, {Octets{"kept"}}));
  ASSERT_EQ(back.records.size(), 1u);
  EXPECT_EQ(back.records[0].at(2).text, std::string(16, 'p'));
}

TEST_F(OperatorTest, ChangeRequestsAnswerOnlyWhenAReplyIsWanted) {
  EXPECT_TRUE(noReply(port(), request(6, 2, {Octets{"admin"}, Octets{"quiet"}, Octets{"quiet-pw"}, Octets{""}}, false)));
  EXPECT_EQ(db->rowCount("SELECT * FROM t_device_auth_user WHERE USERNAME = 'quiet'"), 1);
}

TEST_F(OperatorTest, MessagesOutsideTheCatalogueAndBrokenRequestsGetNoReply) {
  const Packet unanswered[] = {
      request(0, 1, {}), request(9, 1, {}), request(1, 6, {}), request(1, 18, {}), request(7, 3, {}),
      request(1, 17, {Octets{"not an id"}}),
  };
  for (const Packet& p : unanswered) EXPECT_TRUE(noReply(port(), p)) << int(p[2]) << "." << int(p[3]);
  EXPECT_NE(logText().find("KeepAlive asn_parse_int 'Operator id' failed"), std::string::npos);
}

}  // namespace
}  // namespace admin::test
