// Field values of each kind, NULL, cut texts and outputs too small, on both query paths.
#include "platform/datavault/tests/pool_fixture.h"

namespace dvtest {
namespace {

// One call of db_get_field_value: size is the output size it is told, expected the text left in
// the output, and result the return value. Failing cases expect an empty text.
struct FieldCase {
  const char* label;
  int column;
  int kind;
  int size;
  const char* expected;
  int result;
};

// Columns: 1 I INT, 2 B BIGINT, 3 S SMALLINT, 4 T VARCHAR, 5 N (NULL), 6 E (empty text).
const FieldCase kCases[] = {
    {"int", 1, DB_FIELD_INT, 16, "-123", 0},
    {"int64 after 2038", 2, DB_FIELD_INT64, 24, "4102444800", 0},
    {"small int", 3, DB_FIELD_SMALLINT, 8, "7", 0},
    {"small int other code", 3, DB_FIELD_SMALLINT2, 8, "7", 0},
    {"text whole", 4, DB_FIELD_TEXT, 64, "h\xC3\xA9llo \xE4\xB8\xAD\xE6\x96\x87", 0},
    {"text exactly fits", 4, DB_FIELD_TEXT, 14, "h\xC3\xA9llo \xE4\xB8\xAD\xE6\x96\x87", 0},
    {"text cut after a whole character", 4, DB_FIELD_TEXT, 11, "h\xC3\xA9llo \xE4\xB8\xAD", 0},
    {"text cut before a split three-byte character", 4, DB_FIELD_TEXT, 13, "h\xC3\xA9llo \xE4\xB8\xAD", 0},
    {"text cut before a split character", 4, DB_FIELD_TEXT, 9, "h\xC3\xA9llo ", 0},
    {"text cut inside a two-byte character", 4, DB_FIELD_TEXT, 3, "h", 0},
    {"text into one byte", 4, DB_FIELD_TEXT, 1, "", 0},
    {"NULL as text", 5, DB_FIELD_TEXT, 8, "", 0},
    {"NULL as int", 5, DB_FIELD_INT, 8, "", 0},
    {"empty text", 6, DB_FIELD_TEXT, 8, "", 0},
    {"number exactly fits", 2, DB_FIELD_INT64, 11, "4102444800", 0},
    {"number too long for the output", 2, DB_FIELD_INT64, 10, "", 1},
    {"negative number too long", 1, DB_FIELD_INT, 4, "", 1},
    {"column 0", 0, DB_FIELD_INT, 8, "", 1},
    {"column past the end", 7, DB_FIELD_INT, 8, "", 1},
    {"unknown kind", 1, 99, 8, "", 1},
};

// The parameter picks the query path: true for bound values, false for plain text. Both must give
// identical results.
class FieldTest : public PoolTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    PoolTest::SetUp();
    db_->exec("CREATE TABLE t_f (I INT, B BIGINT, S SMALLINT, T VARCHAR(50), N VARCHAR(10), E VARCHAR(10)) "
              "DEFAULT CHARSET=utf8mb4");
    // The text in T is 13 bytes long: 7 up to and including the space, then two characters of 3
    // bytes. It therefore fits size 14 whole, while size 13 leaves room for 12 and is cut back to
    // 10.
    db_->exec("INSERT INTO t_f VALUES (-123, 4102444800, 7, 'h\xC3\xA9llo \xE4\xB8\xAD\xE6\x96\x87', NULL, '')");
  }
  int query() {
    // The condition matches the only row, so both forms return the same values.
    return GetParam() ? db_query_bind(conn_, "SELECT I, B, S, T, N, E FROM t_f WHERE I=?", -123)
                      : db_query(conn_, "SELECT I, B, S, T, N, E FROM t_f");
  }
};

TEST_P(FieldTest, ValuesByKindAndOutputSize) {
  ASSERT_EQ(query(), 0) << db_get_last_error(conn_);
  // One row serves all cases, since reading a field, even in vain, does not move the position.
  ASSERT_EQ(db_move_next_row(conn_), 0);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.label);
    std::string out(c.size + 8, '#');  // room past the given size shows any write beyond it
    EXPECT_EQ(db_get_field_value(conn_, c.column, c.kind, out.data(), c.size), c.result);
    // Compares up to the first zero byte, so a missing terminator would show up as trailing #
    // characters.
    EXPECT_STREQ(out.c_str(), c.expected);
    EXPECT_EQ(out.substr(c.size), std::string(8, '#'));
  }
}

// Walks through each state without a row: before the first, past the last and after the release.
// It ends with a missing connection and a missing output.
TEST_P(FieldTest, NoCurrentRowGivesFailure) {
  char out[16] = "unchanged";
  ASSERT_EQ(query(), 0);
  EXPECT_EQ(db_get_field_value(conn_, 1, DB_FIELD_INT, out, sizeof out), 1);  // before the first row
  // The earlier content is gone although the call failed.
  EXPECT_STREQ(out, "");
  ASSERT_EQ(db_move_next_row(conn_), 0);
  ASSERT_EQ(db_move_next_row(conn_), 1);
  EXPECT_EQ(db_get_field_value(conn_, 1, DB_FIELD_INT, out, sizeof out), 1);  // past the last
  // The release sets the column count to 0, so the next read already fails the range check.
  db_release_result(conn_);
  EXPECT_EQ(db_get_field_value(conn_, 1, DB_FIELD_INT, out, sizeof out), 1);
  EXPECT_EQ(db_get_field_value(nullptr, 1, DB_FIELD_INT, out, sizeof out), 1);
  EXPECT_EQ(db_get_field_value(conn_, 1, DB_FIELD_INT, nullptr, 8), 1);
}

TEST_P(FieldTest, WholeValuesForCpp) {
  ASSERT_EQ(query(), 0);
  ASSERT_EQ(db_move_next_row(conn_), 0);
  EXPECT_EQ(db_field_int(conn_, 1), -123);
  EXPECT_EQ(db_field_int64(conn_, 2), 4102444800LL);
  // 4102444800 is above the 32-bit limit of 2147483647.
  EXPECT_EQ(db_field_int(conn_, 2), INT32_MAX);  // clamped, not wrapped
  EXPECT_EQ(db_field_text(conn_, 4), "h\xC3\xA9llo \xE4\xB8\xAD\xE6\x96\x87");
  EXPECT_EQ(db_field_int(conn_, 4), 0);  // no number
  // The next two checks separate NULL from an empty text, which db_get_field_value shows alike.
  EXPECT_TRUE(dv::fieldIsNull(conn_, 5));
  EXPECT_FALSE(dv::fieldIsNull(conn_, 6));
  EXPECT_EQ(db_field_text(conn_, 5), "");
}

// Names the two runs plain and bound, so a failure tells which path it came from.
INSTANTIATE_TEST_SUITE_P(Paths, FieldTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "bound" : "plain"; });

}  // namespace
}  // namespace dvtest
