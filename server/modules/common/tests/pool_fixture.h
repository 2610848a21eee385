#pragma once
// A database of its own without the schema (a test makes the tables it needs), and a connection of
// a pool on it as the modules take theirs.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

#include "platform/datavault/datavault.h"
#include "tests/support/testdb.h"

namespace modtest {

class PoolTest : public ::testing::Test {
 protected:
  explicit PoolTest(std::string suite) : suite_(std::move(suite)) {}

  void SetUp() override {
    db_ = std::make_unique<qarv::test::TestDatabase>(suite_, false);
    pool_ = db_open(2, 1, 2, db_->name().c_str(), db_->host().c_str(), db_->port(), db_->user().c_str(),
                    db_->password().c_str());
    ASSERT_NE(pool_, nullptr) << db_get_last_error(nullptr);
    conn_ = db_get_connection(pool_);
    ASSERT_NE(conn_, nullptr);
  }
  void TearDown() override {
    if (conn_) db_free_connection(pool_, conn_);
    if (pool_) db_close(pool_);
  }

  std::string suite_;
  std::unique_ptr<qarv::test::TestDatabase> db_;
  DbPool* pool_ = nullptr;
  DbConnection* conn_ = nullptr;
};

}  // namespace modtest
