#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

// Written within an open folder: the folder cannot be swapped for a link meanwhile, and a link in the
// target's place is replaced, never followed.
TEST_F(StagedFileTest, WithinAnOpenFolderALinkInTheTargetsPlaceIsReplacedNotFollowed) {
  const std::string outside = dir_ + "/outside.txt";
  std::ofstream(outside) << "kept";
  std::filesystem::create_directories(dir_ + "/sub");
  std::filesystem::create_symlink(outside, dir_ + "/sub/backup.cfg");
  const int folder = open((dir_ + "/sub").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(folder, 0);
  provision::StagedFile f;
  ASSERT_TRUE(f.openAt(folder, "backup.cfg"));
  close(folder);  // the file keeps its own handle of the folder
  std::filesystem::rename(dir_ + "/sub", dir_ + "/moved");
  std::filesystem::create_symlink(dir_, dir_ + "/sub");  // a link where the folder was
  ASSERT_TRUE(f.write("backup", 6));
  ASSERT_TRUE(f.commit("backup.cfg"));
  std::ifstream in(dir_ + "/moved/backup.cfg");
  std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(written, "backup");
  EXPECT_FALSE(std::filesystem::is_symlink(dir_ + "/moved/backup.cfg"));
  std::ifstream kept(outside);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>()), "kept");
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/backup.cfg"));
  provision::StagedFile g;
  EXPECT_FALSE(g.openAt(-1, "x"));
  EXPECT_FALSE(g.openAt(AT_FDCWD, "a/b")) << "a name, not a path";
}

}  // namespace
