// Statements: bound values stored verbatim, transactions, ids, failures, result reading.
#include <optional>

#include "platform/datavault/tests/pool_fixture.h"

namespace dvtest {
namespace {

// Writes two capital digits per byte, the form the server's HEX() returns. The loop variable is
// unsigned so that bytes from 0x80 up give an index of 0 to 15: 0xC3 becomes 12 and 3, hence "C3".
std::string hex(std::string_view s) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char ch : s) {
    out += digits[ch >> 4];
    out += digits[ch & 15];
  }
  return out;
}

class StatementTest : public PoolTest {
 protected:
  void SetUp() override {
    // Must run first, as it creates the database that the table goes into.
    PoolTest::SetUp();
    db_->exec(
        "CREATE TABLE t_v (ID INT AUTO_INCREMENT PRIMARY KEY, T VARCHAR(200), B BLOB, N BIGINT, D DOUBLE) "
        "DEFAULT CHARSET=utf8mb4");
  }
};

struct TextCase {
  const char* label;
  std::string text;
};

// Each text makes the trip in both directions: stored as a bound value, checked byte by byte over
// the other link, then found again by comparing with the same bound value.
TEST_F(StatementTest, BoundTextsAreStoredVerbatim) {
  const TextCase cases[] = {
      {"quotes", "it's \"quoted\" ''"},
      {"backslashes", "C:\\path\\to\\ \\' \\\\"},
      {"injection", "x'); DROP TABLE t_v; --"},
      {"chinese", "配置模板 中文"},
      {"four-byte", "\xF0\x9F\x98\x80 smile"},
      {"control characters", "tab\there\x01\x1f\x7f\r\nend"},
      {"wildcards", "100% _done_"},
      {"empty", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_EQ(db_exec_bind(conn_, "INSERT INTO t_v (T) VALUES (?)", c.text), 0) << db_get_last_error(conn_);
    long long id = db_increase_id(conn_);
    // The check below uses another link, which cannot see the row before the commit.
    ASSERT_EQ(db_commit(conn_), 0);
    // Comparing hex digits keeps character set conversion and unprintable characters out of the
    // result.
    EXPECT_EQ(db_->scalar("SELECT HEX(T) FROM t_v WHERE ID=" + std::to_string(id)), hex(c.text));
    ASSERT_EQ(db_query_bind(conn_, "SELECT T FROM t_v WHERE T=?", c.text), 0);
    ASSERT_EQ(db_move_next_row(conn_), 0);
    EXPECT_EQ(db_field_text(conn_, 1), c.text);
  }
}

TEST_F(StatementTest, BinaryBytesRoundTripInBlob) {
  std::string bytes;
  // Covers the byte values 1 to 255. Many of these are not valid UTF-8, which is why they go into
  // the BLOB column and not into T.
  for (int b = 1; b < 256; ++b) bytes += static_cast<char>(b);
  // The length is passed explicitly, and the parameter refers to the memory of bytes, which has to
  // outlive the execution.
  DbParam p = db_param_text_n(bytes.data(), static_cast<long>(bytes.size()));
  ASSERT_EQ(db_exec_params(conn_, "INSERT INTO t_v (B) VALUES (?)", &p, 1), 0) << db_get_last_error(conn_);
  ASSERT_EQ(db_commit(conn_), 0);
  EXPECT_EQ(db_->scalar("SELECT HEX(B) FROM t_v"), hex(bytes));
  ASSERT_EQ(db_query(conn_, "SELECT B FROM t_v"), 0);
  ASSERT_EQ(db_move_next_row(conn_), 0);
  EXPECT_EQ(db_field_text(conn_, 1), bytes);
}

// Three different kinds of nothing must all become NULL, and whole numbers must arrive unchanged
// up to the largest 64-bit value.
TEST_F(StatementTest, NumbersAndNullsAreBoundByType) {
  struct Case {
    const char* label;
    DbParam value;
    const char* stored;  // as the server shows it
  };
  const Case cases[] = {
      {"null", dv::param(nullptr), "NULL"},
      {"empty optional", dv::param(std::optional<long long>{}), "NULL"},
      {"null text pointer", dv::param(static_cast<const char*>(nullptr)), "NULL"},
      {"negative", dv::param(-42), "-42"},
      {"32-bit limit", dv::param(2147483647L), "2147483647"},
      {"after 2038", dv::param(2147483648LL), "2147483648"},
      {"year 2100", dv::param(4102444800LL), "4102444800"},
      {"int64 max", dv::param(9223372036854775807LL), "9223372036854775807"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // A single value is passed as an array of one.
    ASSERT_EQ(db_exec_params(conn_, "INSERT INTO t_v (N) VALUES (?)", &c.value, 1), 0) << db_get_last_error(conn_);
    long long id = db_increase_id(conn_);
    ASSERT_EQ(db_commit(conn_), 0);
    EXPECT_EQ(db_->scalar("SELECT N FROM t_v WHERE ID=" + std::to_string(id)), c.stored);
  }
  // 1.5 has an exact binary form, so the text read back can be compared directly.
  ASSERT_EQ(db_exec_bind(conn_, "INSERT INTO t_v (D) VALUES (?)", 1.5), 0);
  ASSERT_EQ(db_commit(conn_), 0);
  // The rows from the loop above have no D, so the condition leaves only the last insert.
  EXPECT_EQ(db_->scalar("SELECT D FROM t_v WHERE D IS NOT NULL"), "1.5");
}

TEST_F(StatementTest, TimesAfter2038ReadBackAsInt64) {
  // Both sides of the signed 32-bit limit, a date far beyond it, zero and a negative value.
  const long long times[] = {0, 2147483647LL, 2147483648LL, 4102444800LL, -1};
  for (long long t : times) {
    ASSERT_EQ(db_exec_bind(conn_, "INSERT INTO t_v (N) VALUES (?)", t), 0);
    long long id = db_increase_id(conn_);
    ASSERT_EQ(db_commit(conn_), 0);
    ASSERT_EQ(db_query_bind(conn_, "SELECT N FROM t_v WHERE ID=?", id), 0);
    ASSERT_EQ(db_move_next_row(conn_), 0);
    // The longest 64-bit number takes 20 characters with its sign, plus the terminator.
    char out[24];
    ASSERT_EQ(db_get_field_value(conn_, 1, DB_FIELD_INT64, out, sizeof out), 0);
    EXPECT_EQ(out, std::to_string(t));
    EXPECT_EQ(db_field_int64(conn_, 1), t);
  }
}

// A bound and a plain insert on one connection belong to the same transaction, so a single
// rollback removes both.
TEST_F(StatementTest, RollbackDiscardsAndCommitKeeps) {
  ASSERT_EQ(db_exec_bind(conn_, "INSERT INTO t_v (T) VALUES (?)", "dropped"), 0);
  ASSERT_EQ(db_exec(conn_, "INSERT INTO t_v (T) VALUES ('dropped too')"), 0);
  ASSERT_EQ(db_rollback(conn_), 0);
  EXPECT_EQ(db_->rowCount("SELECT * FROM t_v"), 0);

  ASSERT_EQ(db_exec_bind(conn_, "INSERT INTO t_v (T) VALUES (?)", "kept"), 0);
  EXPECT_EQ(db_->rowCount("SELECT * FROM t_v"), 0);  // not yet visible to others: automatic commit is off
  ASSERT_EQ(db_commit(conn_), 0);
  EXPECT_EQ(db_->scalar("SELECT T FROM t_v"), "kept");
}

// The table is new for each test, so the ids run 1, 2, 3, and both execution paths must report
// them.
TEST_F(StatementTest, IncreaseIdGivesTheNewRowsId) {
  EXPECT_EQ(db_increase_id(nullptr), 0);
  ASSERT_EQ(db_exec_bind(conn_, "INSERT INTO t_v (T) VALUES (?)", "a"), 0);
  EXPECT_EQ(db_increase_id(conn_), 1);
  ASSERT_EQ(db_exec(conn_, "INSERT INTO t_v (T) VALUES ('b')"), 0);
  EXPECT_EQ(db_increase_id(conn_), 2);
  ASSERT_EQ(db_exec_bind(conn_, "INSERT INTO t_v (T) VALUES (?)", "c"), 0);
  EXPECT_EQ(db_increase_id(conn_), 3);
  ASSERT_EQ(db_commit(conn_), 0);
  // ID<3 matches the rows 1 and 2; the third keeps its c, as the last check shows.
  ASSERT_EQ(db_exec_bind(conn_, "UPDATE t_v SET T=? WHERE ID<?", "z", 3), 0);
  EXPECT_EQ(db_affected_rows(conn_), 2);
  // The same update again changes nothing, yet the count stays 2, because it is the number of rows
  // matched and not of rows altered.
  ASSERT_EQ(db_exec_bind(conn_, "UPDATE t_v SET T=? WHERE ID<?", "z", 3), 0);
  EXPECT_EQ(db_affected_rows(conn_), 2) << "rows that already hold the values are still counted";
  ASSERT_EQ(db_commit(conn_), 0);
  EXPECT_EQ(db_->scalar("SELECT GROUP_CONCAT(T ORDER BY ID) FROM t_v"), "z,z,c");
}

TEST_F(StatementTest, FailuresReturnOneWithTheServersError) {
  db_->exec("CREATE TABLE t_u (NAME VARCHAR(20) PRIMARY KEY)");
  ASSERT_EQ(db_exec_bind(conn_, "INSERT INTO t_u VALUES (?)", "x"), 0);
  ASSERT_EQ(db_commit(conn_), 0);

  // The first x is committed, so the primary key rejects this one.
  EXPECT_EQ(db_exec_bind(conn_, "INSERT INTO t_u VALUES (?)", "x"), 1);
  EXPECT_EQ(db_get_last_errno(conn_), 1062);  // duplicate entry
  // The error of a connection can also be read without naming it.
  EXPECT_EQ(db_get_last_errno(nullptr), 1062);
  EXPECT_EQ(db_rollback(conn_), 0);

  EXPECT_EQ(db_query(conn_, "SELEC nonsense"), 1);
  // The server's code for a syntax error, here from the plain path.
  EXPECT_EQ(db_get_last_errno(conn_), 1064);
  EXPECT_EQ(db_query_bind(conn_, "SELECT * FROM t_missing WHERE A=?", 1), 1);
  // The code for a missing table, here from a bound query.
  EXPECT_EQ(db_get_last_errno(conn_), 1146);
  // A wrong number of values is refused by bindAndExecute before the statement is executed.
  EXPECT_EQ(db_exec_bind(conn_, "INSERT INTO t_u VALUES (?)", "a", "b"), 1);  // too many values
  EXPECT_EQ(db_exec_bind(conn_, "INSERT INTO t_u VALUES (?)"), 1);            // too few
  EXPECT_EQ(db_exec(nullptr, "SELECT 1"), 1);
  EXPECT_EQ(db_query(nullptr, "SELECT 1"), 1);

  // The connection stays usable after its failures.
  ASSERT_EQ(db_query_bind(conn_, "SELECT COUNT(*) FROM t_u WHERE NAME=?", "x"), 0);
  ASSERT_EQ(db_move_next_row(conn_), 0);
  // Exactly one x, so none of the failed inserts left a row behind.
  EXPECT_EQ(db_field_int(conn_, 1), 1);
  // A statement that succeeds clears the error of the one before.
  EXPECT_EQ(db_get_last_errno(conn_), 0);
}

// Rows read the same way whether the query was plain text or bound.
class RowReadingTest : public StatementTest, public ::testing::WithParamInterface<bool> {
 protected:
  // Ids start at 1, so the bound condition lets every row through and both forms read the same
  // result.
  int query() {
    return GetParam() ? db_query_bind(conn_, "SELECT ID, T FROM t_v WHERE ID > ? ORDER BY ID", 0)
                      : db_query(conn_, "SELECT ID, T FROM t_v ORDER BY ID");
  }
};

TEST_P(RowReadingTest, WalksRowsOfAnyLengthAndStartsOver) {
  // Lengths rise and fall on purpose. On the bound path the 64-byte buffer grows to 150 and then
  // to 300, and the short texts in between must not show remains of the longer ones.
  const std::string texts[] = {"short", std::string(150, 'x'), "s", std::string(190, 'y'), ""};
  for (const auto& t : texts) ASSERT_EQ(db_exec_bind(conn_, "INSERT INTO t_v (T) VALUES (?)", t), 0);
  ASSERT_EQ(db_commit(conn_), 0);

  ASSERT_EQ(query(), 0);
  EXPECT_EQ(db_get_rows(conn_), 5);
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    // The first pass starts from a fresh result; the second has run past the end and must come
    // back through db_move_first_row.
    ASSERT_EQ(pass == 0 ? db_move_next_row(conn_) : db_move_first_row(conn_), 0);
    for (int i = 0; i < 5; ++i) {
      if (i > 0) {
        ASSERT_EQ(db_move_next_row(conn_), 0);
      }
      EXPECT_EQ(db_field_int(conn_, 1), i + 1);
      EXPECT_EQ(db_field_text(conn_, 2), texts[i]);
    }
    EXPECT_EQ(db_move_next_row(conn_), 1);
    // Asking again past the end gives the same answer and does not wrap round to the first row.
    EXPECT_EQ(db_move_next_row(conn_), 1);
  }
  db_release_result(conn_);
  // After the release there is no result, which counts as no rows and not as an error.
  EXPECT_EQ(db_get_rows(conn_), 0);
  EXPECT_EQ(db_move_next_row(conn_), 1);
}

// A query without matches still succeeds; only the moves report that there is no row.
TEST_P(RowReadingTest, EmptyResult) {
  ASSERT_EQ(query(), 0);
  EXPECT_EQ(db_get_rows(conn_), 0);
  EXPECT_EQ(db_move_first_row(conn_), 1);
  EXPECT_EQ(db_move_next_row(conn_), 1);
}

// Nothing is released between the queries here, as each new statement does that itself. The
// results differ in column count, so stale state from the one before would show.
TEST_P(RowReadingTest, NextQueryReleasesAnUnreleasedResult) {
  ASSERT_EQ(db_exec_bind(conn_, "INSERT INTO t_v (T) VALUES (?)", "one"), 0);
  ASSERT_EQ(db_commit(conn_), 0);
  ASSERT_EQ(query(), 0);
  ASSERT_EQ(db_move_next_row(conn_), 0);
  ASSERT_EQ(db_query_bind(conn_, "SELECT ?", "second"), 0);
  ASSERT_EQ(db_move_next_row(conn_), 0);
  EXPECT_EQ(db_field_text(conn_, 1), "second");
  // On the bound path this text has run before, so its cached statement has to work again after
  // its unread result was dropped.
  ASSERT_EQ(query(), 0);
  ASSERT_EQ(db_move_next_row(conn_), 0);
  EXPECT_EQ(db_field_text(conn_, 2), "one");
}

INSTANTIATE_TEST_SUITE_P(Paths, RowReadingTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "bound" : "plain"; });

// Runs 300 different texts, then all of them again. Each result depends on its own text, 1000 to
// 1299, so a statement found under the wrong text would give a wrong sum. Texts pushed out of the
// cache in the first round must be prepared again in the second.
TEST_F(StatementTest, ManyDistinctStatementsOutgrowTheCache) {
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 300; ++i) {
      std::string sql = "SELECT ? + " + std::to_string(i);
      ASSERT_EQ(db_query_bind(conn_, sql.c_str(), 1000), 0) << db_get_last_error(conn_);
      ASSERT_EQ(db_move_next_row(conn_), 0);
      ASSERT_EQ(db_field_int(conn_, 1), 1000 + i);
    }
  }
}

TEST_F(StatementTest, CachedStatementFollowsATableChange) {
  ASSERT_EQ(db_exec_bind(conn_, "INSERT INTO t_v (T) VALUES (?)", "row"), 0);
  ASSERT_EQ(db_commit(conn_), 0);
  // The star matters: the same text yields five columns now and six after the table change, so
  // what was cached for it no longer fits.
  const char* sql = "SELECT * FROM t_v WHERE ID=?";
  ASSERT_EQ(db_query_bind(conn_, sql, 1), 0);
  ASSERT_EQ(db_move_next_row(conn_), 0);
  EXPECT_EQ(db_field_text(conn_, 2), "row");
  db_release_result(conn_);
  ASSERT_EQ(db_rollback(conn_), 0);  // ends the read, which holds the table until then
  db_->exec("ALTER TABLE t_v ADD COLUMN EXTRA VARCHAR(10) NOT NULL DEFAULT 'more'");
  ASSERT_EQ(db_query_bind(conn_, sql, 1), 0) << db_get_last_error(conn_);
  ASSERT_EQ(db_move_next_row(conn_), 0);
  // EXTRA is column 6, which would be out of range if the old five-column layout were still in
  // use.
  EXPECT_EQ(db_field_text(conn_, 6), "more");
}

}  // namespace
}  // namespace dvtest
