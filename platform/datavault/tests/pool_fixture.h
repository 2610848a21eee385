/*
 * Gives each test its own database, a pool of four connections on it and one connection already
 * taken. Tests act through conn_ and check the outcome through db_, a separate link that sees only
 * what was committed. A test that gives conn_ back for good must set it to null, because the
 * teardown returns whatever is still there before it closes the pool.
 */
#pragma once
// A fresh test database and a datavault pool on it.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/datavault/bind.h"
#include "platform/datavault/datavault.h"
#include "tests/support/testdb.h"

namespace dvtest {

class PoolTest : public ::testing::Test {
 protected:
  static constexpr int kPoolSize = 4;

  void SetUp() override {
    db_ = std::make_unique<qarv::test::TestDatabase>("datavault", false);
    pool_ = openPool(kPoolSize);
    ASSERT_NE(pool_, nullptr) << db_get_last_error(nullptr);
    conn_ = db_get_connection(pool_);
    ASSERT_NE(conn_, nullptr);
  }
  void TearDown() override {
    if (conn_) db_free_connection(pool_, conn_);
    db_close(pool_);
  }

  DbPool* openPool(int size) {
    return db_open(2, 1, size, db_->name().c_str(), db_->host().c_str(), db_->port(), db_->user().c_str(),
                   db_->password().c_str());
  }

  // Server-side id of a pooled connection.
  long long connectionId(DbConnection* c) {
    EXPECT_EQ(db_query(c, "SELECT CONNECTION_ID()"), 0) << db_get_last_error(c);
    EXPECT_EQ(db_move_next_row(c), 0);
    long long id = db_field_int64(c, 1);
    db_release_result(c);
    return id;
  }

  // Kills a connection from the test's own link and waits until the server has let it go.
  void killConnection(long long id) {
    db_->exec("KILL " + std::to_string(id));
    waitFor([&] {
      return db_->rowCount("SELECT ID FROM information_schema.PROCESSLIST WHERE ID=" + std::to_string(id)) == 0;
    });
  }

  // Polls every 5 ms for up to 10 seconds. The assertion needs a void function and leaves only
  // this one, so after a timeout the calling test carries on, marked as failed.
  static void waitFor(const std::function<bool()>& cond) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!cond()) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "condition not met in time";
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  std::unique_ptr<qarv::test::TestDatabase> db_;
  DbPool* pool_ = nullptr;
  DbConnection* conn_ = nullptr;
};

}  // namespace dvtest
