// The operation-log queries through the wire, over rows written by the modules' log writer.
#include <ctime>

#include "server/modules/common/oplog/oplog.h"
#include "server/modules/admin/tests/admin_fixture.h"

namespace admin::test {
namespace {

// Seeds three log rows through GOperLog and then reads them back over the hub's port, with request
// 8,1 carrying a whole SELECT text and request 8,2 asking for one row's failure reason. SetUp
// leaves the row ids, the month's table name and one fixed base time in the fixture, and the tests
// build their queries and expected values from these. A text in the accepted form gets a counted
// list, even an empty one, while other texts get a reply with no fields.
class OperLogQueryTest : public AdminTest {
 protected:
  void SetUp() override {
    AdminTest::SetUp();
    DbConnection* conn = db_get_connection(pool);
    ASSERT_NE(conn, nullptr);
    struct Row {
      const char* op;
      const char* ip;
      int module;
      int64_t time;
      int result;
      const char* reason;
    };
    // Oldest first, so ids[2] is the newest row and a query returns them in reverse. Operator,
    // address, module and result overlap between rows, so a filter has to combine conditions to
    // single one out.
    const Row rows[] = {
        {"alice", "10.0.0.1", 4, now - 30, 1, ""},
        {"o'brien", "10.0.0.2", 6, now - 20, 0, "65003"},
        {"alice", "10.0.0.2", 4, now - 10, 0, "65005"},
    };
    for (const Row& r : rows) {
      GOperLog log;
      log.OPERATOR = r.op;
      log.IPADDRESS = r.ip;
      log.MODULEID = r.module;
      log.OPERTIME = r.time;
      log.OPERDESC = GOperLog::textId(60202, {"thing"});
      log.RESULT = r.result;
      log.FAILREASON = r.reason;
      ASSERT_EQ(log.addOperLog(conn), 1);
      // addOperLog fills in ID, so it can be read only after the call.
      ids.push_back(log.ID);
    }
    db_free_connection(pool, conn);
    table = GOperLog::tableNameFor(now);
  }
  // The SELECT text as the operation-log forms build it.
  std::string select(const std::string& where) {
    // The column order fixes the field indexes used below: 0 is ID, 1 OPERATOR, up to 6 RESULT.
    return "SELECT ID,OPERATOR,IPADDRESS,MODULEID,OPERTIME,OPERDESC,RESULT FROM " + table + where +
           " ORDER BY OPERTIME DESC;";
  }
  std::vector<std::string> operators(const List& l) {
    std::vector<std::string> out;
    for (const Body& r : l.records) out.push_back(r.at(1).text);
    return out;
  }
  int64_t now = std::time(nullptr) - 60;  // inside this month unless the test starts right at its turn
  std::vector<int> ids;
  std::string table;
};

TEST_F(OperLogQueryTest, TheClientsQueriesSelectTheirRowsNewestFirst) {
  struct Case {
    std::string where;
    std::vector<std::string> operators;
  };
  // Covers the rows at now - 20 and now - 10 and leaves out the one at now - 30.
  const std::string span = "(OPERTIME>=" + std::to_string(now - 25) + " AND OPERTIME<=" + std::to_string(now) + ")";
  // The doubled quote in o''brien is SQL's escape for one quote. In the combined case the span
  // leaves two rows and the operator then leaves only the last.
  const Case cases[] = {
      {"", {"alice", "o'brien", "alice"}},
      {" WHERE OPERATOR='alice'", {"alice", "alice"}},
      {" WHERE OPERATOR='o''brien'", {"o'brien"}},
      {" WHERE " + span, {"alice", "o'brien"}},
      {" WHERE OPERATOR='alice' AND " + span + " AND IPADDRESS='10.0.0.2' AND MODULEID=4 AND RESULT=0", {"alice"}},
      {" WHERE OPERATOR='nobody'", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    List l = askList(port(), request(8, 1, {Octets{select(c.where)}}));
    ASSERT_TRUE(l.complete);
    EXPECT_EQ(operators(l), c.operators);
  }
  List all = askList(port(), request(8, 1, {Octets{select("")}}));
  ASSERT_EQ(all.records.size(), 3u);
  const Body& newest = all.records[0];
  ASSERT_EQ(newest.size(), 7u);
  EXPECT_EQ(newest[0].value, ids[2]);
  EXPECT_EQ(newest[2].text, "10.0.0.2");
  EXPECT_EQ(newest[3].value, 4);
  EXPECT_EQ(newest[4].value, now - 10);
  EXPECT_EQ(newest[5].text, "60202;thing;");
  EXPECT_EQ(newest[6].value, 0);
}

TEST_F(OperLogQueryTest, OtherTextsAreRefusedAndRunNothing) {
  // The first adds a condition, the second a further statement, and the third differs from an
  // accepted text only in its table.
  const std::string refused[] = {
      select(" WHERE OPERATOR='a' OR 1=1"),
      select("; DELETE FROM t_operator"),
      "SELECT ID,OPERATOR,IPADDRESS,MODULEID,OPERTIME,OPERDESC,RESULT FROM t_operator ORDER BY OPERTIME DESC;",
  };
  for (const std::string& t : refused) {
    SCOPED_TRACE(t);
    Single r = ask(port(), request(8, 1, {Octets{t}}));
    ASSERT_TRUE(r.received);
    EXPECT_TRUE(r.body.empty());  // a reply without a count: the client's query fails at once
  }
  EXPECT_EQ(db->rowCount("SELECT * FROM " + table), 3);
}

TEST_F(OperLogQueryTest, AMonthWithoutATableHasNoRows) {
  std::string old = "SELECT ID,OPERATOR,IPADDRESS,MODULEID,OPERTIME,OPERDESC,RESULT FROM t_operate_note199001"
                    " ORDER BY OPERTIME DESC;";
  List l = askList(port(), request(8, 1, {Octets{old}}));
  EXPECT_TRUE(l.complete);
  // One reply packet with a count of 0, unlike a refusal, which has no count.
  EXPECT_EQ(l.counts, std::vector<int>{0});
  EXPECT_TRUE(l.records.empty());
}

TEST_F(OperLogQueryTest, DetailGivesTheFailureReasonOfOneRow) {
  struct Case {
    int id;
    std::string table;
    int result;
    std::string reason;
  };
  // The result is that of the lookup, not the logged one: ids[1] was logged with RESULT 0 and
  // still answers 1. A missing row or month table gives 2, a name that is not a log table's gives
  // 0.
  const Case cases[] = {
      {ids[1], table, 1, "65003"},
      {ids[0], table, 1, ""},
      {99999, table, 2, ""},
      {ids[1], "t_operate_note199001", 2, ""},
      {ids[1], "t_operator", 0, ""},
      {ids[1], table + " WHERE 1=1 --", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    Single r = ask(port(), request(8, 2, {c.id, Octets{c.table}}));
    ASSERT_EQ(r.body.size(), 2u);
    EXPECT_EQ(r.result(), c.result);
    EXPECT_EQ(r.body[1].text, c.reason);
  }
}

}  // namespace
}  // namespace admin::test
