// The server programs' language library and texts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "server/common/langlib.h"
#include "tests/support/testenv.h"

namespace {

class LangLib : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("QARV_LANGUAGE_DIR", (qarv::test::root() + "/language").c_str(), 1);
  }
  void TearDown() override { FreeLangLibrary(); }
};

}  // namespace

TEST_F(LangLib, LanguageIdChoosesTheLibrary) {
  struct Case {
    int languageId;
    unsigned id;
    const char* text;
  };
  for (const Case& c : {Case{1033, 502, "XELT Server Console"}, Case{2052, 502, "XELT 服务器控制台"},
                        Case{9999, 502, "XELT Server Console"}, Case{2052, 7, "运行中"},
                        Case{1033, 5, "The HTTP file server could not be started. Please check the "
                                      "file server settings and that its port is free."}}) {
    ASSERT_EQ(LoadLangLibrary(c.languageId), 0) << c.languageId;
    EXPECT_TRUE(LangLibraryLoaded());
    EXPECT_EQ(LoadLangString(c.id), c.text) << c.languageId << "/" << c.id;
  }
}

TEST_F(LangLib, AbsentIdGivesAnEmptyText) {
  ASSERT_EQ(LoadLangLibrary(1033), 0);
  EXPECT_EQ(LoadLangString(9), "");
  EXPECT_EQ(LoadLangString(60204), "");  // a client text, not one of the server's
}

TEST_F(LangLib, MissingLibraryGivesAnErrorNumberAndEmptyTexts) {
  std::string empty = qarv::test::makeTempDir("langlib");
  setenv("QARV_LANGUAGE_DIR", empty.c_str(), 1);
  EXPECT_EQ(LoadLangLibrary(2052), ENOENT);
  EXPECT_FALSE(LangLibraryLoaded());
  EXPECT_EQ(LoadLangString(502), "");
  EXPECT_EQ(FormatLangString(14, "%d%d%d%d", 0, 1, 2, 3), "");
  EXPECT_EQ(LangLibraryHandle(), nullptr);
  EXPECT_FALSE(FreeLangLibrary());
  std::filesystem::remove_all(empty);
}

TEST_F(LangLib, FreeReportsWhetherALibraryWasFreed) {
  ASSERT_EQ(LoadLangLibrary(1033), 0);
  EXPECT_NE(LangLibraryHandle(), nullptr);
  EXPECT_TRUE(FreeLangLibrary());
  EXPECT_FALSE(FreeLangLibrary());
  EXPECT_EQ(LoadLangString(502), "");
}

TEST_F(LangLib, FormatsTextsWithTheirArguments) {
  ASSERT_EQ(LoadLangLibrary(1033), 0);
  EXPECT_EQ(FormatLangString(14, "%d%d%d%d", 1, 2, 3, 4),
            "Run time: 1 day(s) 2 hour(s) 3 minute(s) 4 second(s)");
  EXPECT_EQ(FormatLangString(1012, "%s", "bob"),
            "Do you really want to kick out the operator bob? Its client is told at its next heartbeat (within the "
            "heartbeat time of the system parameters) and goes back to its login form.");
  ASSERT_EQ(LoadLangLibrary(2052), 0);
  EXPECT_EQ(FormatLangString(13, "%s%s", "10", "5000"), "数值必须在 10 与 5000 之间。");
}
