#include "platform/toolbelt/atomicfile.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "platform/toolbelt/ini.h"
#include "testfiles.h"
#include "tests/support/testenv.h"

using toolbelt_test::listFolder;
using toolbelt_test::readFile;
using toolbelt_test::TempFolder;
using toolbelt_test::writeFile;

namespace {

using qarv::test::FileSizeLimit;

const std::string kOld = "; settings\n[CORE]\nDataBasePWD=Vx7kPq2rMw==\n";

TEST(AtomicSave, FailedWriteLeavesOldFileWhole) {
  TempFolder dir("atomic");
  std::string path = dir.file("server.ini");
  writeFile(path, kOld);
  ini_t ini = ini_open(path.c_str());
  ASSERT_NE(ini, nullptr);
  ASSERT_EQ(ini_set_string_value(ini, "CORE", "Big", std::string(4000, 'v').c_str()), 1);
  int saved;
  {
    FileSizeLimit limit(1024);
    saved = ini_save(ini);
  }
  ini_close(ini);
  EXPECT_EQ(saved, 0);
  EXPECT_EQ(readFile(path), kOld);
  EXPECT_EQ(listFolder(dir.path()).size(), 1u) << "the temporary file is removed";
}

TEST(AtomicSave, UnwritableFolderLeavesOldFileWhole) {
  if (geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  TempFolder dir("atomic");
  std::string path = dir.file("server.ini");
  writeFile(path, kOld);
  ini_t ini = ini_open(path.c_str());
  ini_set_string_value(ini, "CORE", "k", "v");
  ASSERT_EQ(chmod(dir.path().c_str(), 0555), 0);
  EXPECT_EQ(ini_save(ini), 0);
  chmod(dir.path().c_str(), 0755);
  ini_close(ini);
  EXPECT_EQ(readFile(path), kOld);
}

TEST(AtomicSave, ReadersSeeOldOrNewNeverPart) {
  TempFolder dir("atomic");
  std::string path = dir.file("f.ini");
  const std::string a = "[A]\n" + std::string(20000, 'a') + "=1\n";
  const std::string b = "[B]\n" + std::string(30000, 'b') + "=2\n";
  writeFile(path, a);
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!done) {
      std::string seen = readFile(path);
      if (seen != a && seen != b) ++torn;
    }
  });
  for (int i = 0; i < 200; ++i) {
    ASSERT_TRUE(toolbelt::writeFileAtomically(path, i % 2 ? a : b, 0644));
  }
  done = true;
  reader.join();
  EXPECT_EQ(torn, 0);
}

TEST(AtomicSave, SymbolicLinkStaysAndTargetChanges) {
  TempFolder dir("atomic");
  std::string target = dir.file("real.ini");
  std::string link = dir.file("link.ini");
  writeFile(target, "[A]\nk=1\n");
  ASSERT_EQ(symlink("real.ini", link.c_str()), 0);
  ini_t ini = ini_open(link.c_str());
  ini_set_string_value(ini, "A", "k", "2");
  ASSERT_EQ(ini_save(ini), 1);
  ini_close(ini);
  struct stat st;
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(readFile(target), "[A]\nk=2\n");
}

TEST(AtomicSave, CreateNewKeepsExistingFile) {
  TempFolder dir("atomic");
  std::string path = dir.file("key");
  ASSERT_TRUE(toolbelt::writeFileAtomically(path, "first", 0600, toolbelt::AtomicMode::CreateNew));
  errno = 0;
  EXPECT_FALSE(toolbelt::writeFileAtomically(path, "second", 0600, toolbelt::AtomicMode::CreateNew));
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(readFile(path), "first");
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(listFolder(dir.path()).size(), 1u);
}

}  // namespace
