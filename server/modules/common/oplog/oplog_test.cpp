// The operation-log writer against the test database.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <memory>

#include "server/modules/common/oplog/oplog.h"
#include "server/modules/common/tests/pool_fixture.h"

namespace {

struct NameCase {
  int64_t time;
  const char* table;
};

TEST(OperLogTable, MonthIsTheUtcMonthOfTheRecordsTime) {
  // A zone far from UTC shows that the local month plays no part.
  const char* oldTz = std::getenv("TZ");
  std::string saved = oldTz ? oldTz : "";
  setenv("TZ", "Asia/Shanghai", 1);
  tzset();
  const NameCase cases[] = {
      {0, "t_operate_note197001"},
      {2001196799, "t_operate_note203305"},  // last second of May 2033, UTC
      {2001196800, "t_operate_note203306"},
      {2019686399, "t_operate_note203312"},
      {2019686400, "t_operate_note203401"},
      {2147483648LL, "t_operate_note203801"},
      {4102444800LL, "t_operate_note210001"},
  };
  for (const auto& c : cases) EXPECT_EQ(GOperLog::tableNameFor(c.time), c.table) << c.time;
  GOperLog rec;
  rec.OPERTIME = 2001196800;
  EXPECT_EQ(rec.tableName(), "t_operate_note203306");
  if (oldTz)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

TEST(OperLogText, TextIdForms) {
  EXPECT_EQ(GOperLog::textId(60204, {"Template A"}), "60204;Template A;");
  EXPECT_EQ(GOperLog::textId(60210, {"task", "dev 1"}), "60210;task;dev 1;");
  EXPECT_EQ(GOperLog::textId(65003), "65003");
  EXPECT_EQ(GOperLog::textId(60601, {"00AABB-SN1"}, false), "60601;00AABB-SN1");
}

class OperLogTest : public modtest::PoolTest {
 protected:
  OperLogTest() : PoolTest("oplog") {}
  bool tableExists(const std::string& name) {
    return db_->scalar("SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA='" + db_->name() +
                       "' AND TABLE_NAME='" + name + "'") == "1";
  }
  static GOperLog record(int64_t time) {
    GOperLog r;
    r.OPERATOR = "admin";
    r.IPADDRESS = "192.168.1.20";
    r.MODULEID = OPERLOG_MODULE_PROVISION;
    r.OPERTIME = time;
    r.OPERDESC = GOperLog::textId(60204, {"Template A"});
    r.RESULT = 1;
    return r;
  }
};

TEST_F(OperLogTest, NewRecordIsEmpty) {
  GOperLog r;
  EXPECT_EQ(r.ID, 0);
  EXPECT_EQ(r.MODULEID, 0);
  EXPECT_EQ(r.OPERTIME, 0);
  EXPECT_EQ(r.RESULT, 0);
  EXPECT_TRUE(r.OPERATOR.empty() && r.IPADDRESS.empty() && r.OPERDESC.empty() && r.FAILREASON.empty());
}

TEST_F(OperLogTest, FirstWriteOfAMonthCreatesItsTableAndTheNextFindsIt) {
  const std::string table = "t_operate_note203305";
  ASSERT_FALSE(tableExists(table));
  GOperLog first = record(1999944000);  // 2033-05-17
  ASSERT_EQ(first.addOperLog(conn_), 1) << db_get_last_error(conn_);
  EXPECT_TRUE(tableExists(table));
  EXPECT_EQ(first.ID, 1);

  GOperLog second = record(2001196799);  // same month, last second
  second.RESULT = 0;
  second.FAILREASON = GOperLog::textId(65005);
  ASSERT_EQ(second.addOperLog(conn_), 1);
  EXPECT_EQ(second.ID, 2);
  EXPECT_EQ(db_->rowCount("SELECT * FROM " + table), 2);
  EXPECT_FALSE(tableExists("t_operate_note203306"));
}

TEST_F(OperLogTest, FieldsRoundTrip) {
  GOperLog r = record(4102444800LL);  // past 2038
  r.OPERATOR = "管理员 o'neil \\";
  r.MODULEID = OPERLOG_MODULE_CWMP;
  r.OPERDESC = GOperLog::textId(60601, {"00AABB-SN'1"}, false);
  r.RESULT = 0;
  r.FAILREASON = GOperLog::textId(65009);
  ASSERT_EQ(r.addOperLog(conn_), 1);
  const std::string where = " FROM t_operate_note210001 WHERE ID=" + std::to_string(r.ID);
  EXPECT_EQ(db_->scalar("SELECT OPERATOR" + where), r.OPERATOR);
  EXPECT_EQ(db_->scalar("SELECT IPADDRESS" + where), "192.168.1.20");
  EXPECT_EQ(db_->scalar("SELECT MODULEID" + where), "7");
  EXPECT_EQ(db_->scalar("SELECT OPERTIME" + where), "4102444800");
  EXPECT_EQ(db_->scalar("SELECT OPERDESC" + where), "60601;00AABB-SN'1");
  EXPECT_EQ(db_->scalar("SELECT RESULT" + where), "0");
  EXPECT_EQ(db_->scalar("SELECT FAILREASON" + where), "65009");
}

TEST_F(OperLogTest, TimeZeroIsStoredAsNowInThisMonthsTable) {
  GOperLog r = record(0);
  const int64_t before = std::time(nullptr);
  ASSERT_EQ(r.addOperLog(conn_), 1);
  const int64_t after = std::time(nullptr);
  EXPECT_GE(r.OPERTIME, before);
  EXPECT_LE(r.OPERTIME, after);
  const std::string table = r.tableName();
  EXPECT_TRUE(table == GOperLog::tableNameFor(before) || table == GOperLog::tableNameFor(after));
  EXPECT_EQ(db_->scalar("SELECT OPERTIME FROM " + table + " WHERE ID=" + std::to_string(r.ID)),
            std::to_string(r.OPERTIME));
}

TEST_F(OperLogTest, OverLongTextsAreCutToTheirColumnsNotLost) {
  GOperLog r = record(1999944000);
  std::string chinese;
  for (int i = 0; i < 40; ++i) chinese += "操";
  r.OPERATOR = chinese;
  r.IPADDRESS = std::string(60, '1');
  r.OPERDESC = "60204;" + std::string(300, 'd') + ";";
  std::string reason = std::string(511, 'r');
  for (int i = 0; i < 10; ++i) reason += "\xF0\x9F\x98\x80";  // four-byte characters across the limit
  r.FAILREASON = reason;
  ASSERT_EQ(r.addOperLog(conn_), 1) << db_get_last_error(conn_);
  const std::string where = " FROM t_operate_note203305 WHERE ID=" + std::to_string(r.ID);
  EXPECT_EQ(db_->scalar("SELECT CHAR_LENGTH(OPERATOR)" + where), "30");
  EXPECT_EQ(db_->scalar("SELECT OPERATOR" + where), chinese.substr(0, 30 * 3));
  EXPECT_EQ(db_->scalar("SELECT CHAR_LENGTH(IPADDRESS)" + where), "50");
  EXPECT_EQ(db_->scalar("SELECT CHAR_LENGTH(OPERDESC)" + where), "256");
  EXPECT_EQ(db_->scalar("SELECT FAILREASON" + where), std::string(511, 'r') + "\xF0\x9F\x98\x80");
}

TEST_F(OperLogTest, TextThatIsNotUtf8IsStoredMended) {
  GOperLog r = record(1999944000);
  r.OPERATOR = "op\xFF\xFEname";
  ASSERT_EQ(r.addOperLog(conn_), 1) << db_get_last_error(conn_);
  EXPECT_EQ(db_->scalar("SELECT OPERATOR FROM t_operate_note203305"), "op??name");
}

TEST_F(OperLogTest, TableDroppedMeanwhileIsCreatedAgain) {
  GOperLog first = record(1999944000);
  ASSERT_EQ(first.addOperLog(conn_), 1);
  db_->exec("DROP TABLE t_operate_note203305");
  GOperLog again = record(1999944000);
  ASSERT_EQ(again.addOperLog(conn_), 1) << db_get_last_error(conn_);
  EXPECT_EQ(again.ID, 1);
}

TEST_F(OperLogTest, FailuresStoreNothingAndLeaveIdZero) {
  GOperLog noConn = record(1999944000);
  EXPECT_EQ(noConn.addOperLog(nullptr), 0);
  EXPECT_EQ(noConn.ID, 0);

  // A table of the month's name that does not fit the record makes the insert fail.
  db_->exec("CREATE TABLE t_operate_note203403 (X INT)");
  GOperLog r = record(2025993600);  // March 2034
  ASSERT_EQ(r.tableName(), "t_operate_note203403");
  EXPECT_EQ(r.addOperLog(conn_), 0);
  EXPECT_EQ(r.ID, 0);
  EXPECT_EQ(db_->rowCount("SELECT * FROM t_operate_note203403"), 0);
  // The connection is clean for its next user.
  GOperLog ok = record(1999944000);
  EXPECT_EQ(ok.addOperLog(conn_), 1);
}

// The month's table is made on a connection of its own: the caller's open transaction (a device's
// registration with its check's record) is neither committed nor rolled back by it.
TEST_F(OperLogTest, AMonthsFirstRecordLeavesTheCallersTransactionAsItWas) {
  db_->exec("CREATE TABLE t_caller_work (X INT)");
  for (bool commit : {false, true}) {
    SCOPED_TRACE(commit ? "committed" : "rolled back");
    GOperLog r = record(commit ? 2007633600 : 2005041600);  // 2033-08-14, 2033-07-15: months without a table
    const std::string table = r.tableName();
    ASSERT_FALSE(tableExists(table));
    ASSERT_EQ(db_exec(conn_, "INSERT INTO t_caller_work VALUES (1)"), 0);
    ASSERT_EQ(r.addOperLogUncommitted(conn_), 1) << db_get_last_error(conn_);
    EXPECT_TRUE(tableExists(table));
    ASSERT_EQ(commit ? db_commit(conn_) : db_rollback(conn_), 0);
    EXPECT_EQ(db_->rowCount("SELECT * FROM t_caller_work"), commit ? 1 : 0);
    EXPECT_EQ(db_->rowCount("SELECT * FROM " + table), commit ? 1 : 0);
  }
}

TEST_F(OperLogTest, CreateTableIsIdempotent) {
  GOperLog r = record(1999944000);
  r.createTable(conn_);
  r.createTable(conn_);
  EXPECT_TRUE(tableExists("t_operate_note203305"));
  r.createTable(nullptr);
}

}  // namespace
