#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/support/testenv.h"

#include "server/modules/provision/paths.h"
#include "server/modules/provision/template_store.h"

namespace {

struct ParseCase {
  const char* stored;
  const char* before;
  const char* expected;
};

TEST(ParseDir, TurnsBarsIntoDoubleSlashes) {
  const ParseCase cases[] = {
      {"..|configtemplate|Plan.cfg", "", "..//configtemplate//Plan.cfg"},
      {"plain/path", "", "plain/path"},
      {"plain", "old", "plain"},  // no "|": the result is the path itself
      {"a||b", "", "a////b"},
      {"a|", "", "a//"},
      {"|a", "", "//a"},
      {"a|b", "x", "xa//b"},  // appended to what the caller holds
      {"", "kept", "kept"},   // empty: result untouched
  };
  for (const auto& c : cases) {
    std::string r = c.before;
    TProvisionTemplate::ParseDir(c.stored, r);
    EXPECT_EQ(r, c.expected) << c.stored;
    std::string free = c.before;
    parseDir(c.stored, free);
    EXPECT_EQ(free, r);
  }
}

TEST(FileNames, RefusesWhatCouldLeaveTheFolder) {
  const char* refused[] = {"", ".", "..", "../x", "a/b", "a\\b", "a|b", "x..y", "tab\there", "nl\n", "del\x7f"};
  for (const char* n : refused) EXPECT_FALSE(provision::isSafeFileName(n)) << n;
  const char* accepted[] = {"Plan", "fw-1.2.bin", ".hidden", "a b", "固件"};
  for (const char* n : accepted) EXPECT_TRUE(provision::isSafeFileName(n)) << n;
}

TEST(FileNames, LibraryPathOnlyForItsOwnFolderAndSafeNames) {
  provision::setInstallRoot("/r");
  std::string p = "unchanged";
  EXPECT_TRUE(provision::libraryFilePath("..|softwarelibrary|fw.bin", "softwarelibrary", p));
  EXPECT_EQ(p, "/r//softwarelibrary//fw.bin");
  p = "unchanged";
  EXPECT_FALSE(provision::libraryFilePath("..|softwarelibrary|..|conf|x", "softwarelibrary", p));
  EXPECT_FALSE(provision::libraryFilePath("..|configtemplate|a.cfg", "softwarelibrary", p));
  EXPECT_FALSE(provision::libraryFilePath("/etc/passwd", "softwarelibrary", p));
  EXPECT_FALSE(provision::libraryFilePath("..|softwarelibrary|", "softwarelibrary", p));
  EXPECT_EQ(p, "unchanged");
  provision::setInstallRoot("..");
  EXPECT_TRUE(provision::libraryFilePath("..|configtemplate|Plan.cfg", "configtemplate", p));
  EXPECT_EQ(p, "..//configtemplate//Plan.cfg");
}

TEST(UnfinishedUploads, OnlyTheTemporaryFilesOfCutUploadsAreRemoved) {
  namespace fs = std::filesystem;
  const std::string root = qarv::test::makeTempDir("partfiles");
  struct Case {
    const char* folder;
    const char* name;
    bool removed;
  };
  const Case cases[] = {
      {"softwarelibrary", "fw.bin.part-Ab12Cd", true},
      {"configtemplate", "Plan.cfg.part-x0Y1z2", true},
      {"softwarelibrary", "fw.bin", false},
      {"softwarelibrary", "fw.part-", false},
      {"softwarelibrary", "notes.part-2026-12-18", false},
      {"softwarelibrary", ".part-Ab12Cd", false},
      {"conf", "server.ini.part-Ab12Cd", false},  // not a library folder
  };
  for (const Case& c : cases) {
    fs::create_directories(root + "/" + c.folder);
    std::ofstream(root + "/" + c.folder + "/" + c.name) << "x";
  }
  std::ofstream(root + "/outside.txt") << "kept";
  fs::create_symlink(root + "/outside.txt", root + "/softwarelibrary/link.bin.part-Ab12Cd");
  provision::setInstallRoot(root);
  EXPECT_EQ(provision::removeUnfinishedUploads(), 2);
  provision::setInstallRoot("..");
  for (const Case& c : cases) EXPECT_EQ(fs::exists(root + "/" + c.folder + "/" + c.name), !c.removed) << c.name;
  EXPECT_TRUE(fs::is_symlink(root + "/softwarelibrary/link.bin.part-Ab12Cd"));
  EXPECT_TRUE(fs::exists(root + "/outside.txt"));
  fs::remove_all(root);
}

}  // namespace
