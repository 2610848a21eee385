// The private test server and the schema: every table loads, and values survive a round trip.
#include <gtest/gtest.h>

#include <filesystem>

#include "testdb.h"
#include "testenv.h"

using qarv::test::TestDatabase;

TEST(Schema, LoadsTwiceWithoutError) {
  TestDatabase db("schema");
  // Set-up loads the schema again on every start; a second load must change nothing.
  std::string before = db.scalar("SELECT COUNT(*) FROM information_schema.tables WHERE table_schema=DATABASE()");
  TestDatabase again("schema_again");
  EXPECT_EQ(before, again.scalar("SELECT COUNT(*) FROM information_schema.tables WHERE table_schema=DATABASE()"));
}

TEST(Schema, TextAndTimeRoundTrip) {
  TestDatabase db("roundtrip");
  db.exec("CREATE TABLE rt (ID INT PRIMARY KEY, NAME VARCHAR(64), T BIGINT) CHARACTER SET utf8mb4");
  db.exec("INSERT INTO rt VALUES (1, 'O''B\\\\x 中文', 4102444800)");
  EXPECT_EQ("O'B\\x 中文", db.scalar("SELECT NAME FROM rt WHERE ID=1"));
  // Times after 2038 need 64 bits.
  EXPECT_EQ("4102444800", db.scalar("SELECT T FROM rt WHERE ID=1"));
}

TEST(InstallTree, StagedFolders) {
  for (const char* sub : {"bin", "conf", "language", "images", "help", "datamodel", "configtemplate",
                          "softwarelibrary", "httproot/download", "httproot/upload", "log", "tmp", "run"})
    EXPECT_TRUE(std::filesystem::is_directory(qarv::test::root() + "/" + sub)) << sub;
}
