// Folders of the installation: found from the program file, whatever the working directory.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "platform/win32/paths.h"

namespace {

namespace fs = std::filesystem;

// Runs the test from another working directory and puts the old one back.
struct InFolder {
  explicit InFolder(const char* folder) : before(fs::current_path()) { fs::current_path(folder); }
  ~InFolder() { fs::current_path(before); }
  fs::path before;
};

TEST(InstallFolder, IsBesideTheProgramsFolderWhereverTheProgramRuns) {
  unsetenv("QARV_INSTALL_ROOT");
  const fs::path root = fs::path(qarv::win32::programFolder()).parent_path();
  for (const char* cwd : {"/", "/tmp"}) {
    SCOPED_TRACE(cwd);
    InFolder in(cwd);
    EXPECT_EQ(qarv::win32::installFolder("tmp"), (root / "tmp").string());
    EXPECT_EQ(qarv::win32::installFolder("configtemplate"), (root / "configtemplate").string());
  }
}

TEST(InstallFolder, TheRootCanBeGivenToAProgramOutsideTheTree) {
  setenv("QARV_INSTALL_ROOT", "/srv/acs", 1);
  EXPECT_EQ(qarv::win32::installFolder("tmp"), "/srv/acs/tmp");
  setenv("QARV_INSTALL_ROOT", "", 1);
  EXPECT_EQ(qarv::win32::installFolder("tmp"), (fs::path(qarv::win32::programFolder()).parent_path() / "tmp").string());
  unsetenv("QARV_INSTALL_ROOT");
}

}  // namespace
