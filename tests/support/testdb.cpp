#include "testdb.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <map>
#include <cstdio>
#include <filesystem>
#include <random>
#include <sstream>
#include <stdexcept>

#include "testenv.h"

namespace qarv::test {

namespace {

std::map<std::string, std::string> readConf() {
  std::ifstream in(std::string(QARV_TEST_DB_DIR) + "/test.conf");
  if (!in) throw std::runtime_error("test database not started (no test.conf); run the suite through ctest");
  std::map<std::string, std::string> m;
  std::string line;
  while (std::getline(in, line)) {
    auto p = line.find('=');
    if (p != std::string::npos) m[line.substr(0, p)] = line.substr(p + 1);
  }
  return m;
}

void run(MYSQL* c, const std::string& sql) {
  if (mysql_real_query(c, sql.data(), sql.size()) != 0)
    throw std::runtime_error("SQL failed: " + std::string(mysql_error(c)) + " in: " + sql.substr(0, 200));
  // Drain every result of a multi-statement text.
  do {
    if (MYSQL_RES* r = mysql_store_result(c)) mysql_free_result(r);
  } while (mysql_next_result(c) == 0);
  if (mysql_errno(c)) throw std::runtime_error("SQL failed: " + std::string(mysql_error(c)));
}

}  // namespace

TestDatabase::TestDatabase(const std::string& suite, bool loadSchema) {
  auto conf = readConf();
  host_ = conf["host"];
  port_ = std::stoi(conf["port"]);
  user_ = conf["user"];
  password_ = conf["password"];
  // A pid comes back on a busy machine, and an earlier database under it may not drop: MariaDB now and
  // then leaves a "<table>.TRG-" file in the folder of a database with triggers dropped beside others
  // ("Directory not empty"). A random part makes every database new.
  char unique[16];
  std::snprintf(unique, sizeof unique, "_%08x", static_cast<unsigned>(std::random_device{}()));
  name_ = "t_" + suite + "_" + std::to_string(getpid()) + unique;
  conn_ = mysql_init(nullptr);
  if (!mysql_real_connect(conn_, host_.c_str(), user_.c_str(), password_.c_str(), nullptr, port_, nullptr,
                          CLIENT_MULTI_STATEMENTS))
    throw std::runtime_error("cannot reach the test database: " + std::string(mysql_error(conn_)));
  run(conn_, "DROP DATABASE IF EXISTS `" + name_ + "`");
  run(conn_, "CREATE DATABASE `" + name_ + "` CHARACTER SET utf8mb4");
  if (mysql_select_db(conn_, name_.c_str()) != 0) throw std::runtime_error("USE failed");
  if (loadSchema) {
    std::ifstream in(sourceDir() + "/db/schema.sql");
    std::stringstream ss;
    ss << in.rdbuf();
    if (!ss.str().empty()) run(conn_, ss.str());
  }
}

TestDatabase::~TestDatabase() {
  if (conn_) {
    try {
      run(conn_, "DROP DATABASE IF EXISTS `" + name_ + "`");
    } catch (...) {
      // MariaDB now and then leaves a "<table>.TRG-" file behind the tables it dropped, and then
      // cannot remove the database's folder ("Directory not empty"): the files go, the drop again.
      std::error_code ec;
      for (const auto& e : std::filesystem::directory_iterator(std::string(QARV_TEST_DB_DIR) + "/data/" + name_, ec)) {
        const std::string file = e.path().filename().string();
        if (file.size() > 5 && file.compare(file.size() - 5, 5, ".TRG-") == 0) std::filesystem::remove(e.path(), ec);
      }
      try {
        run(conn_, "DROP DATABASE IF EXISTS `" + name_ + "`");
      } catch (...) {
      }
    }
    mysql_close(conn_);
  }
}

void TestDatabase::exec(const std::string& sql) {
  try {
    run(conn_, sql);
  } catch (const std::exception& e) {
    ADD_FAILURE() << e.what();
  }
}

void TestDatabase::inTransaction(const std::function<void()>& work) {
  exec("START TRANSACTION");
  work();
  exec("COMMIT");
}

void TestDatabase::execBound(const std::string& sql, const std::vector<std::string>& values) {
  MYSQL_STMT* st = mysql_stmt_init(conn_);
  ASSERT_NE(st, nullptr);
  if (mysql_stmt_prepare(st, sql.c_str(), sql.size()) != 0) {
    ADD_FAILURE() << mysql_stmt_error(st) << " in: " << sql;
    mysql_stmt_close(st);
    return;
  }
  std::vector<MYSQL_BIND> binds(values.size());
  std::vector<unsigned long> lengths(values.size());
  for (size_t i = 0; i < values.size(); ++i) {
    std::memset(&binds[i], 0, sizeof(MYSQL_BIND));
    lengths[i] = values[i].size();
    binds[i].buffer_type = MYSQL_TYPE_STRING;
    binds[i].buffer = const_cast<char*>(values[i].data());
    binds[i].buffer_length = lengths[i];
    binds[i].length = &lengths[i];
  }
  EXPECT_EQ(mysql_stmt_bind_param(st, binds.data()), 0) << mysql_stmt_error(st);
  EXPECT_EQ(mysql_stmt_execute(st), 0) << mysql_stmt_error(st);
  mysql_stmt_close(st);
  mysql_commit(conn_);
}

MYSQL_RES* TestDatabase::query(const std::string& sql) {
  if (mysql_real_query(conn_, sql.data(), sql.size()) != 0) {
    ADD_FAILURE() << "query failed: [" << mysql_errno(conn_) << "] " << mysql_error(conn_) << " in: " << sql;
    return nullptr;
  }
  // No result set: a statement that is no query, or a link lost while the rows came. Either way
  // the check that follows would compare nothing.
  MYSQL_RES* r = mysql_store_result(conn_);
  if (!r)
    ADD_FAILURE() << "query gave no result: "
                  << (mysql_errno(conn_) ? "[" + std::to_string(mysql_errno(conn_)) + "] " + mysql_error(conn_)
                                         : std::string("not a query"))
                  << " in: " << sql;
  // A multi-statement text's further results are not wanted, but must not be left for the next query.
  while (mysql_more_results(conn_) && mysql_next_result(conn_) == 0)
    if (MYSQL_RES* more = mysql_store_result(conn_)) mysql_free_result(more);
  return r;
}

std::string TestDatabase::scalar(const std::string& sql) {
  MYSQL_RES* r = query(sql);
  if (!r) return "";
  std::string v;
  if (MYSQL_ROW row = mysql_fetch_row(r)) v = row[0] ? row[0] : "NULL";
  mysql_free_result(r);
  return v;
}

std::vector<std::string> TestDatabase::column(const std::string& sql) {
  std::vector<std::string> values;
  MYSQL_RES* r = query(sql);
  if (!r) return values;
  while (MYSQL_ROW row = mysql_fetch_row(r)) values.push_back(row[0] ? row[0] : "NULL");
  mysql_free_result(r);
  return values;
}

long TestDatabase::rowCount(const std::string& sql) {
  MYSQL_RES* r = query(sql);
  if (!r) return -1;
  long n = static_cast<long>(mysql_num_rows(r));
  mysql_free_result(r);
  return n;
}

}  // namespace qarv::test
