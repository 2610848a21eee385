#pragma once
// The module behind a real wirelink server with a real test database, its settings folder and its
// program log in folders of the test's own.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "server/modules/admin/tests/admin_client.h"
#include "tests/support/testdb.h"

namespace admin::test {

class AdminTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  int port() const { return server->port(); }
  std::string logText() const;

  // AddOperator as the operator editor sends it, the password encoded by `algorithm`; the new id.
  int addOperator(const std::string& login, const std::string& plain, int algorithm, int strategy = 0,
                  const std::string& group = "");
  // UserLogin as the client sends it.
  Single login(const std::string& login, const std::string& password, int listenPort = 5000);
  // The test's requests act in the session of this login reply (its secret opens their connections).
  void actIn(const Single& loginReply);
  // ... or in admin's.
  void actAsAdmin();
  // The stored encoded password of an operator.
  std::string storedPassword(const std::string& login);

  // The requests act as "admin", who holds every right and a live session from loopback; off for
  // tests that begin with an empty operator table.
  bool withActingOperator = true;
  int adminSession = 0;

  std::unique_ptr<qarv::test::TestDatabase> db;
  DbPool* pool = nullptr;
  std::unique_ptr<qarv::test::ModuleServer> server;
  std::string confDir;
  std::string logDir;
};

}  // namespace admin::test
