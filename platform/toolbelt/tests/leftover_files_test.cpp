#include "platform/toolbelt/leftover_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "testfiles.h"

using toolbelt_test::TempFolder;
using toolbelt_test::writeFile;

namespace {

bool endsInLeft(const std::string& name) {
  return name.size() > 5 && name.compare(name.size() - 5, 5, ".left") == 0;
}

// Of a tree with leftovers in its folder and below, behind links and as folder names: only the regular
// files the rule names go, those below only when asked, and nothing a link points at.
TEST(LeftoverFiles, OnlyRegularFilesTheRuleNamesGoNeverThroughALink) {
  namespace fs = std::filesystem;
  const char* const kFiles[] = {"keep.txt", "a.left", "sub/b.left", "sub/keep.txt", "dir.left/c.left"};
  struct Case {
    bool subfolders;
    std::set<std::string> removed;
  } cases[] = {
      {false, {"a.left"}},
      {true, {"a.left", "sub/b.left", "dir.left/c.left"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.subfolders ? "with subfolders" : "the folder only");
    TempFolder dir("leftovers");
    const std::string top = dir.file("top"), outside = dir.file("outside");
    fs::create_directories(top + "/sub");
    fs::create_directories(top + "/dir.left");
    fs::create_directories(outside);
    for (const char* f : kFiles) writeFile(top + "/" + f, "x");
    writeFile(outside + "/x.left", "kept");
    fs::create_symlink(outside + "/x.left", top + "/link.left");
    fs::create_symlink(outside, top + "/linked");
    EXPECT_EQ(toolbelt::removeLeftoverFiles(top, c.subfolders, endsInLeft), static_cast<int>(c.removed.size()));
    for (const char* f : kFiles) EXPECT_EQ(fs::exists(top + "/" + f), c.removed.count(f) == 0) << f;
    EXPECT_TRUE(fs::is_symlink(top + "/link.left"));
    EXPECT_TRUE(fs::is_directory(top + "/dir.left"));
    EXPECT_TRUE(fs::exists(outside + "/x.left"));
  }
  EXPECT_EQ(toolbelt::removeLeftoverFiles("/nonexistent/leftovers", true, endsInLeft), 0);
}

}  // namespace
