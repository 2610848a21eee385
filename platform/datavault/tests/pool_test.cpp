// The connection pool: opening, handing out, waiting, closing, many threads.
#include <future>
#include <set>
#include <vector>

#include "platform/datavault/tests/pool_fixture.h"

namespace dvtest {
namespace {

using Clock = std::chrono::steady_clock;

TEST_F(PoolTest, OpenWithWrongPasswordFailsAndSaysWhy) {
  DbPool* p = db_open(2, 1, 1, db_->name().c_str(), db_->host().c_str(), db_->port(), db_->user().c_str(),
                      "not-the-password");
  EXPECT_EQ(p, nullptr);
  // Opening failed, so there is no connection to ask; a null one gives the last error without a
  // connection.
  EXPECT_EQ(db_get_last_errno(nullptr), 1045);  // access denied
  EXPECT_STRNE(db_get_last_error(nullptr), "");
}

TEST_F(PoolTest, NullOrClosedPoolGivesNoConnection) {
  EXPECT_EQ(db_get_connection(nullptr), nullptr);
  EXPECT_NE(db_get_last_errno(nullptr), 0);

  // A pool of its own, since the teardown closes pool_ and must not find it closed already.
  DbPool* p = openPool(1);
  ASSERT_NE(p, nullptr);
  DbConnection* held = db_get_connection(p);
  ASSERT_NE(held, nullptr);
  db_close(p);
  auto start = Clock::now();
  EXPECT_EQ(db_get_connection(p), nullptr);
  // A closed pool has to refuse at once and not sit out the waiting time, even though its only
  // connection is still held.
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));
  db_free_connection(p, held);  // a connection taken before the close can still be given back
}

TEST_F(PoolTest, ExhaustedPoolWaitsOnlyItsBoundedTime) {
  db_set_connection_wait(pool_, 200);
  std::vector<DbConnection*> taken;
  // Starts at 1 because the fixture already holds one of the four, so three more empty the pool.
  for (int i = 1; i < kPoolSize; ++i) {
    taken.push_back(db_get_connection(pool_));
    ASSERT_NE(taken.back(), nullptr);
  }
  auto start = Clock::now();
  EXPECT_EQ(db_get_connection(pool_), nullptr);
  auto waited = Clock::now() - start;
  // The limit is 200 ms; 10 ms less is accepted for timer inaccuracy, and the wide upper bound
  // allows for a slow machine.
  EXPECT_GE(waited, std::chrono::milliseconds(190));
  EXPECT_LT(waited, std::chrono::seconds(3));
  EXPECT_NE(std::string(db_get_last_error(nullptr)).find("no free database connection"), std::string::npos);
  for (DbConnection* c : taken) db_free_connection(pool_, c);
}

// The pool is empty when the thread asks, so the only connection it can get is the one given back.
// That holds whether it starts waiting before or after the return.
TEST_F(PoolTest, WaiterGetsTheConnectionGivenBack) {
  std::vector<DbConnection*> taken;
  for (int i = 1; i < kPoolSize; ++i) taken.push_back(db_get_connection(pool_));
  auto waiter = std::async(std::launch::async, [&] { return db_get_connection(pool_); });
  db_free_connection(pool_, taken.back());
  DbConnection* got = waiter.get();
  EXPECT_EQ(got, taken.back());
  taken.back() = got;
  for (DbConnection* c : taken) db_free_connection(pool_, c);
}

TEST_F(PoolTest, GivingBackTwiceDoesNotHandOutOneConnectionTwice) {
  db_free_connection(pool_, conn_);
  db_free_connection(pool_, conn_);
  std::set<DbConnection*> seen;
  std::vector<DbConnection*> taken;
  // With no waiting time the loop below ends as soon as the pool is empty.
  db_set_connection_wait(pool_, 0);
  while (DbConnection* c = db_get_connection(pool_)) {
    // A connection listed twice as free would turn up here a second time, and the total would
    // exceed four.
    EXPECT_TRUE(seen.insert(c).second);
    taken.push_back(c);
  }
  EXPECT_EQ(taken.size(), static_cast<size_t>(kPoolSize));
  for (DbConnection* c : taken) db_free_connection(pool_, c);
  // Takes one again so that the teardown has a connection to return.
  conn_ = db_get_connection(pool_);
}

TEST_F(PoolTest, ReturnedConnectionLosesItsUncommittedChanges) {
  db_->exec("CREATE TABLE t_x (ID INT PRIMARY KEY)");
  ASSERT_EQ(db_exec_bind(conn_, "INSERT INTO t_x VALUES (?)", 1), 0);
  db_free_connection(pool_, conn_);
  // Already returned, so the teardown must not give it back again.
  conn_ = nullptr;
  EXPECT_EQ(db_->rowCount("SELECT * FROM t_x"), 0);
}

TEST_F(PoolTest, ManyThreadsShareThePool) {
  db_->exec("CREATE TABLE t_x (ID INT AUTO_INCREMENT PRIMARY KEY, WORKER INT, SEQ INT, UNIQUE (WORKER, SEQ))");
  // Frees the fixture's connection, so that the 12 threads compete for all four.
  db_free_connection(pool_, conn_);
  conn_ = nullptr;
  constexpr int kThreads = 12, kEach = 60;
  std::vector<std::future<int>> workers;
  for (int w = 0; w < kThreads; ++w) {
    workers.push_back(std::async(std::launch::async, [this, w] {
      // Each thread counts its failures and returns them, which leaves the checking to the main
      // thread.
      int failures = 0;
      for (int i = 0; i < kEach; ++i) {
        DbConnection* c = db_get_connection(pool_);
        if (!c) {
          ++failures;
          continue;
        }
        // The unique key on WORKER and SEQ makes a row inserted twice fail here.
        if (db_exec_bind(c, "INSERT INTO t_x (WORKER, SEQ) VALUES (?, ?)", w, i) != 0 || db_increase_id(c) <= 0 ||
            db_commit(c) != 0)
          ++failures;
        // Each connection sees what its own thread committed.
        if (db_query_bind(c, "SELECT COUNT(*) FROM t_x WHERE WORKER=?", w) != 0 || db_move_next_row(c) != 0 ||
            db_field_int(c, 1) != i + 1)
          ++failures;
        // Given back on each round, so a thread may work on a different connection every time.
        db_free_connection(pool_, c);
      }
      return failures;
    }));
  }
  for (auto& f : workers) EXPECT_EQ(f.get(), 0);
  // 12 threads with 60 rows each make 720; a lost or repeated insert would change the total.
  EXPECT_EQ(db_->scalar("SELECT COUNT(*) FROM t_x"), std::to_string(kThreads * kEach));
}

}  // namespace
}  // namespace dvtest
