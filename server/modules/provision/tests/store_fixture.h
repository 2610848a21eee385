#pragma once
// A fresh database, a pool on it and an installation tree of its own (configtemplate/,
// softwarelibrary/) that the module's files go to.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "platform/datavault/datavault.h"
#include "server/modules/provision/paths.h"
#include "tests/support/testdb.h"
#include "tests/support/testenv.h"

namespace provtest {

class StoreTest : public ::testing::Test {
 protected:
  static constexpr int kPoolSize = 8;

  void SetUp() override {
    db_ = std::make_unique<qarv::test::TestDatabase>("provision");
    pool_ = db_open(2, 1, kPoolSize, db_->name().c_str(), db_->host().c_str(), db_->port(), db_->user().c_str(),
                    db_->password().c_str());
    ASSERT_NE(pool_, nullptr) << db_get_last_error(nullptr);
    conn_ = db_get_connection(pool_);
    ASSERT_NE(conn_, nullptr);
    root_ = qarv::test::makeTempDir("provision");
    std::filesystem::create_directories(root_ + "/configtemplate");
    std::filesystem::create_directories(root_ + "/softwarelibrary");
    provision::setInstallRoot(root_);
  }

  void TearDown() override {
    provision::setInstallRoot("..");
    if (conn_) db_free_connection(pool_, conn_);
    if (pool_) db_close(pool_);
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  std::string templateFile(const std::string& name) const { return root_ + "/configtemplate/" + name + ".cfg"; }
  std::string softwareFile(const std::string& name) const { return root_ + "/softwarelibrary/" + name; }

  static void writeFile(const std::string& path, const std::string& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << data;
  }
  static std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static bool exists(const std::string& path) { return std::filesystem::exists(path); }
  // Names of the files in a folder of the tree (temporary upload files included).
  size_t filesIn(const std::string& folder) const {
    size_t n = 0;
    for (auto& e : std::filesystem::directory_iterator(root_ + "/" + folder)) n += e.is_regular_file() ? 1 : 0;
    return n;
  }

  std::unique_ptr<qarv::test::TestDatabase> db_;
  DbPool* pool_ = nullptr;
  DbConnection* conn_ = nullptr;
  std::string root_;
};

// Bytes 0..n-1 of a recognisable pattern.
inline std::string pattern(size_t n, unsigned seed = 1) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 31 + seed * 7 + i / 251) & 0xff);
  return s;
}

}  // namespace provtest
