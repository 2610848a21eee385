#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "server/modules/provision/staged_file.h"
#include "tests/support/testenv.h"

namespace {

class StagedFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = qarv::test::makeTempDir("staged");
    target_ = dir_ + "/image.bin";
    std::ofstream(target_) << "old";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string target() const {
    std::ifstream in(target_);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  size_t files() const {
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(dir_), {}));
  }
  std::string dir_, target_;
};

TEST_F(StagedFileTest, TargetChangesOnlyAtCommit) {
  provision::StagedFile f;
  ASSERT_TRUE(f.open(target_));
  ASSERT_TRUE(f.write("new ", 4));
  ASSERT_TRUE(f.write("bytes", 5));
  EXPECT_EQ(f.size(), 9u);
  EXPECT_EQ(target(), "old");
  EXPECT_EQ(files(), 2u);
  ASSERT_TRUE(f.commit(target_));
  EXPECT_EQ(target(), "new bytes");
  EXPECT_EQ(files(), 1u);
  struct stat st {};
  ASSERT_EQ(stat(target_.c_str(), &st), 0);
  mode_t mask = umask(022);
  umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

TEST_F(StagedFileTest, DiscardedOrDroppedUploadLeavesTheTarget) {
  {
    provision::StagedFile f;
    ASSERT_TRUE(f.open(target_));
    ASSERT_TRUE(f.write("partial", 7));
  }
  provision::StagedFile g;
  ASSERT_TRUE(g.open(target_));
  g.discard();
  EXPECT_EQ(target(), "old");
  EXPECT_EQ(files(), 1u);
}

TEST_F(StagedFileTest, MissingFolderCannotBeOpened) {
  provision::StagedFile f;
  EXPECT_FALSE(f.open(dir_ + "/missing/x"));
  EXPECT_FALSE(f.write("x", 1));
  EXPECT_FALSE(f.commit(dir_ + "/missing/x"));
}

}  // namespace
