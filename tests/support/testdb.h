#pragma once
#include <mysql.h>

#include <ctime>
#include <functional>
#include <string>
#include <vector>

namespace qarv::test {

// A database of its own on the private test server, with db/schema.sql loaded, dropped again
// when the object goes. The name is unique per process, so tests of one suite may run in parallel.
class TestDatabase {
 public:
  explicit TestDatabase(const std::string& suite, bool loadSchema = true);
  ~TestDatabase();
  TestDatabase(const TestDatabase&) = delete;
  TestDatabase& operator=(const TestDatabase&) = delete;

  const std::string& name() const { return name_; }
  const std::string& host() const { return host_; }
  int port() const { return port_; }
  // When the database was made: the earliest time of anything the test under it wrote (the month
  // tables of the operation log from then on hold its rows).
  std::time_t created() const { return created_; }
  const std::string& user() const { return user_; }
  const std::string& password() const { return password_; }

  // A plain connection to this database for checking what the code under test wrote.
  MYSQL* connection() { return conn_; }
  // Runs fixed SQL (test fixtures only); fails the test on error.
  void exec(const std::string& sql);
  // Runs one statement with every value bound (texts as given, numbers as their decimal texts) and
  // commits; fails the test on error.
  void execBound(const std::string& sql, const std::vector<std::string>& values);
  // Runs `work`'s exec() calls as one transaction, so that a running server sees all of them or none
  // (a hub's poll that reads a task between its row and its device rows rewrites the task).
  // execBound commits: it does not belong inside.
  void inTransaction(const std::function<void()>& work);
  // The first column of the first row of a query, "" when there is none ("NULL" for NULL). A query
  // that fails or gives no result set fails the test with the server's error, and gives "".
  std::string scalar(const std::string& sql);
  // The first column of every row of a query, in order; fails the test as scalar does.
  std::vector<std::string> column(const std::string& sql);
  // Number of rows the query returns; -1, the test failed as scalar does, when it gives none.
  long rowCount(const std::string& sql);

 private:
  // The stored result of a query, nullptr (the test failed with the server's error) when none came.
  MYSQL_RES* query(const std::string& sql);

  std::string name_, host_, user_, password_;
  int port_ = 0;
  std::time_t created_ = std::time(nullptr);
  MYSQL* conn_ = nullptr;
};

}  // namespace qarv::test
