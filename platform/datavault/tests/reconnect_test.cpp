// A connection that the server dropped: connected again on next use, unless changes were pending.
#include "platform/datavault/tests/pool_fixture.h"
#include "tests/support/dbproxy.h"

namespace dvtest {
namespace {

class ReconnectTest : public PoolTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    PoolTest::SetUp();
    db_->exec("CREATE TABLE t_r (ID INT PRIMARY KEY)");
  }
  bool bound() const { return GetParam(); }
  int insert(int id) {
    return bound() ? db_exec_bind(conn_, "INSERT INTO t_r VALUES (?)", id)
                   : db_exec(conn_, ("INSERT INTO t_r VALUES (" + std::to_string(id) + ")").c_str());
  }
  int count() {
    int rc = bound() ? db_query_bind(conn_, "SELECT COUNT(*) FROM t_r WHERE ID > ?", 0)
                     : db_query(conn_, "SELECT COUNT(*) FROM t_r");
    if (rc != 0) return -1;
    EXPECT_EQ(db_move_next_row(conn_), 0);
    int n = db_field_int(conn_, 1);
    db_release_result(conn_);
    return n;
  }
};

TEST_P(ReconnectTest, IdleConnectionKilledIsReconnectedOnNextUse) {
  ASSERT_EQ(count(), 0);  // the bound form now has its statement prepared on the old link
  ASSERT_EQ(db_rollback(conn_), 0);
  long long before = connectionId(conn_);
  killConnection(before);

  EXPECT_EQ(count(), 0) << db_get_last_error(conn_);
  EXPECT_NE(connectionId(conn_), before);
  // The new link is set up like the first: automatic commit off, utf8mb4.
  ASSERT_EQ(insert(1), 0);
  EXPECT_EQ(db_->rowCount("SELECT * FROM t_r"), 0);
  ASSERT_EQ(db_commit(conn_), 0);
  EXPECT_EQ(db_->rowCount("SELECT * FROM t_r"), 1);
  ASSERT_EQ(db_query(conn_, "SELECT @@character_set_connection"), 0);
  ASSERT_EQ(db_move_next_row(conn_), 0);
  EXPECT_EQ(db_field_text(conn_, 1), "utf8mb4");
}

TEST_P(ReconnectTest, LossWithUncommittedChangesIsReportedNotHidden) {
  ASSERT_EQ(insert(1), 0);
  killConnection(connectionId(conn_));

  EXPECT_EQ(insert(2), 1);  // the first insert is gone with the link: no silent retry
  EXPECT_NE(db_get_last_errno(conn_), 0);
  EXPECT_EQ(db_rollback(conn_), 0);

  ASSERT_EQ(insert(3), 0) << db_get_last_error(conn_);
  ASSERT_EQ(db_commit(conn_), 0);
  EXPECT_EQ(db_->scalar("SELECT GROUP_CONCAT(ID) FROM t_r"), "3");
}

TEST_P(ReconnectTest, CommitAfterLossFails) {
  ASSERT_EQ(insert(1), 0);
  killConnection(connectionId(conn_));
  EXPECT_EQ(db_commit(conn_), 1);
  EXPECT_EQ(db_->rowCount("SELECT * FROM t_r"), 0);
  EXPECT_EQ(count(), 0);  // and the connection is usable again
}

TEST_P(ReconnectTest, BrokenConnectionGoesBackToThePoolAndWorksAfterwards) {
  ASSERT_EQ(insert(1), 0);
  killConnection(connectionId(conn_));
  db_free_connection(pool_, conn_);
  // The pool hands out the most recently returned connection first.
  conn_ = db_get_connection(pool_);
  ASSERT_NE(conn_, nullptr);
  ASSERT_EQ(insert(2), 0) << db_get_last_error(conn_);
  ASSERT_EQ(db_commit(conn_), 0);
  EXPECT_EQ(db_->scalar("SELECT GROUP_CONCAT(ID) FROM t_r"), "2");
}

// A statement that fails because the server cannot be reached says so, on a link that was open and on
// a new one alike; one that the server refused does not.
TEST_F(PoolTest, AFailureSaysWhetherTheServerWasReached) {
  qarv::test::DbProxy relay(db_->host(), db_->port());
  DbPool* pool = db_open(2, 1, 1, db_->name().c_str(), "127.0.0.1", relay.port(), db_->user().c_str(),
                         db_->password().c_str());
  ASSERT_NE(pool, nullptr) << db_get_last_error(nullptr);
  DbConnection* conn = db_get_connection(pool);
  ASSERT_NE(conn, nullptr);
  EXPECT_NE(db_query(conn, "SELECT ID FROM t_none"), 0);
  EXPECT_FALSE(db_server_away(db_get_last_errno(conn))) << db_get_last_errno(conn);
  EXPECT_NE(db_exec(conn, "INSERT INTO t_none VALUES (1)"), 0);
  EXPECT_FALSE(db_server_away(db_get_last_errno(conn))) << db_get_last_errno(conn);
  db_rollback(conn);
  relay.cut();
  for (int round = 0; round < 2; ++round) {
    EXPECT_NE(db_query(conn, "SELECT 1"), 0);
    EXPECT_TRUE(db_server_away(db_get_last_errno(conn)))
        << "round " << round << ": [" << db_get_last_errno(conn) << "] " << db_get_last_error(conn);
  }
  db_free_connection(pool, conn);
  db_close(pool);
}

INSTANTIATE_TEST_SUITE_P(Paths, ReconnectTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "bound" : "plain"; });

}  // namespace
}  // namespace dvtest
