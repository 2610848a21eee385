// Saves guarded by a row's change counter, on a real database: what is stored, and what a save
// that matched no row is told.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "server/modules/common/change_mark.h"
#include "server/modules/common/tests/pool_fixture.h"

namespace {

using qarv::modules::ChangeMark;
using qarv::modules::kChangedMeanwhile;
using qarv::modules::kNoChangeCheck;
using qarv::modules::RowChange;

class ChangeMarkTest : public modtest::PoolTest {
 protected:
  ChangeMarkTest() : PoolTest("change_mark") {}
  void SetUp() override {
    PoolTest::SetUp();
    if (HasFatalFailure()) return;
    db_->exec(
        "CREATE TABLE t_change_case (ID INT NOT NULL PRIMARY KEY, NAME VARCHAR(32) NOT NULL, STATUS INT NOT NULL,"
        " MODIFYSEQ INT NOT NULL DEFAULT 0, MODIFIER VARCHAR(32) NOT NULL DEFAULT '', MODIFYTIME BIGINT NOT NULL"
        " DEFAULT 0) ENGINE=InnoDB");
  }
  // Row 1 as bea left it: counter 4, status 1.
  void resetRow() {
    db_->exec("DELETE FROM t_change_case");
    db_->exec("INSERT INTO t_change_case VALUES (1, 'old', 1, 4, 'bea', 1000)");
  }
  std::string row() {
    return db_->scalar("SELECT CONCAT_WS(' ', NAME, MODIFYSEQ, MODIFIER, MODIFYTIME) FROM t_change_case");
  }
};

TEST(ChangedSince, ComparesOnlyACounterTheFormRead) {
  struct Case {
    int stored, seq;
    bool changed;
  } cases[] = {{4, 4, false}, {5, 4, true}, {3, 4, true}, {4, kNoChangeCheck, false}, {0, 0, false}};
  for (const Case& c : cases)
    EXPECT_EQ(qarv::modules::changedSince(c.stored, c.seq), c.changed) << c.stored << " read as " << c.seq;
}

// Carol saves row 1, which bea last changed (counter 4, status 1), at time 2000.
TEST_F(ChangeMarkTest, ASaveIsStoredOnlyOnTheCounterItsFormReadAndIsToldWhoCameFirst) {
  struct Case {
    const char* what;
    int id, seq;
    std::optional<int> whileStatus;
    const char* sets;
    int result;
    std::string stored;  // row 1 afterwards
  } cases[] = {
      {"the counter as read", 1, 4, std::nullopt, "NAME = ?", 1, "new 5 carol 2000"},
      {"no counter: not compared", 1, kNoChangeCheck, std::nullopt, "NAME = ?", 1, "new 5 carol 2000"},
      {"changed since", 1, 3, std::nullopt, "NAME = ?", kChangedMeanwhile, "old 4 bea 1000"},
      {"no such row", 99, 4, std::nullopt, "NAME = ?", 0, "old 4 bea 1000"},
      {"status and counter as read", 1, 4, 1, "NAME = ?", 1, "new 5 carol 2000"},
      {"status moved on", 1, 4, 2, "NAME = ?", -1, "old 4 bea 1000"},
      {"status moved on, no counter", 1, kNoChangeCheck, 2, "NAME = ?", -1, "old 4 bea 1000"},
      {"status and counter moved", 1, 3, 2, "NAME = ?", kChangedMeanwhile, "old 4 bea 1000"},
      {"no such row, with a status", 99, 4, 1, "NAME = ?", 0, "old 4 bea 1000"},
      {"the statement fails", 1, 4, std::nullopt, "NOSUCHCOLUMN = ?", 0, "old 4 bea 1000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    resetRow();
    ChangeMark mark;
    EXPECT_EQ(qarv::modules::execChange(conn_, RowChange("t_change_case", c.id, c.seq, "carol", 2000, c.whileStatus),
                                        c.sets, mark, std::string("new")),
              c.result);
    EXPECT_EQ(row(), c.stored);
    if (c.result == kChangedMeanwhile) {
      EXPECT_EQ(mark.seq, 4);
      EXPECT_EQ(mark.modifier, "bea");
      EXPECT_EQ(mark.time, 1000);
    }
  }
  ChangeMark mark;
  EXPECT_EQ(qarv::modules::execChange(nullptr, RowChange("t_change_case", 1, 4, "carol", 2000), "NAME = ?", mark,
                                      std::string("new")),
            0);
}

// The rest of a save kept elsewhere: stored and the counter moved only when the row's counter is
// still the one its form read; otherwise nothing of it stays.
TEST_F(ChangeMarkTest, ARestSavedUnderTheHeldRowIsStoredOnlyOnTheCounterItsFormRead) {
  db_->exec("CREATE TABLE t_change_rest (ROWID INT NOT NULL, TEXT VARCHAR(32) NOT NULL) ENGINE=InnoDB");
  struct Case {
    const char* what;
    int id, seq;
    bool stores;  // what the rest's own write gives
    int result, seqAfter;
    std::string stored, rest;
  } cases[] = {
      {"the counter as read", 1, 4, true, 1, 5, "old 5 carol 2000", "1"},
      {"no counter: not compared", 1, kNoChangeCheck, true, 1, 5, "old 5 carol 2000", "1"},
      {"changed since", 1, 3, true, kChangedMeanwhile, 4, "old 4 bea 1000", "0"},
      {"no such row", 99, 4, true, 0, -1, "old 4 bea 1000", "0"},
      {"the rest fails", 1, 4, false, 0, -1, "old 4 bea 1000", "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    resetRow();
    db_->exec("DELETE FROM t_change_rest");
    ChangeMark mark;
    const int result = qarv::modules::execHeldChange(conn_, RowChange("t_change_case", c.id, c.seq, "carol", 2000),
                                                     mark, [&] {
                                                       return db_exec_bind(conn_, "INSERT INTO t_change_rest VALUES (?, ?)",
                                                                           c.id, std::string("rest")) == 0 &&
                                                              c.stores;
                                                     });
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(row(), c.stored);
    EXPECT_EQ(db_->scalar("SELECT COUNT(*) FROM t_change_rest"), c.rest);
    if (c.seqAfter >= 0) EXPECT_EQ(mark.seq, c.seqAfter);
    if (c.result == kChangedMeanwhile) EXPECT_EQ(mark.modifier, "bea");
  }
}

// The servers' own status writes: a row that already holds the values still counts as matched.
TEST_F(ChangeMarkTest, AGuardedWriteCountsTheRowsItMatched) {
  resetRow();
  const char* sql = "UPDATE t_change_case SET NAME = ? WHERE ID = 1 AND STATUS = ?";
  EXPECT_EQ(qarv::modules::execGuarded(conn_, sql, "old", 1), 1);
  EXPECT_EQ(qarv::modules::execGuarded(conn_, sql, "new", 2), -1);
  EXPECT_EQ(qarv::modules::execGuarded(conn_, "UPDATE t_change_case SET NOSUCHCOLUMN = 1"), 0);
  EXPECT_EQ(qarv::modules::execGuarded(nullptr, sql, "new", 1), 0);
  EXPECT_EQ(row(), "old 4 bea 1000");
}

}  // namespace
