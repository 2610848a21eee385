// Language texts: the libraries' texts by id, the per-program library, and formatting that a
// faulty translation cannot crash.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/win32/dynlib.h"
#include "platform/win32/langtext.h"
#include "tests/support/testenv.h"

using namespace qarv::win32;

namespace {

std::string languages() { return qarv::test::root() + "/language"; }

class LanguageFolder : public ::testing::Test {
 protected:
  void SetUp() override { setenv("QARV_LANGUAGE_DIR", languages().c_str(), 1); }
};

}  // namespace

TEST(DynamicLibraries, LoadErrorsCarryErrorNumbers) {
  std::string dir = qarv::test::makeTempDir("win32-dl");
  EXPECT_EQ(LoadLibraryA((dir + "/missing.so").c_str()), nullptr);
  EXPECT_EQ(GetLastError(), ENOENT);
  std::ofstream(dir + "/not-a-library.so") << "text";
  EXPECT_EQ(LoadLibraryA((dir + "/not-a-library.so").c_str()), nullptr);
  EXPECT_EQ(GetLastError(), ENOEXEC);
  EXPECT_FALSE(LastLoadErrorText().empty());
  EXPECT_EQ(LoadLibraryA(dir.c_str()), nullptr);
  EXPECT_EQ(GetLastError(), ENOEXEC);
  EXPECT_FALSE(FreeLibrary(nullptr));
  std::filesystem::remove_all(dir);
}

TEST(DynamicLibraries, ExportsAreFoundByName) {
  HMODULE h = LoadLibraryA((languages() + "/english.so").c_str());
  ASSERT_NE(h, nullptr) << LastLoadErrorText();
  EXPECT_NE(GetProcAddress(h, "qarv_language_text"), nullptr);
  EXPECT_EQ(GetProcAddress(h, "no_such_export"), nullptr);
  EXPECT_EQ(GetLastError(), ENOENT);
  EXPECT_TRUE(FreeLibrary(h));
}

TEST(DynamicLibraries, AnExportOfALibraryItDependsOnIsNotTheModules) {
  // The language library depends on the C and maths libraries, which export these.
  HMODULE h = LoadLibraryA((languages() + "/english.so").c_str());
  ASSERT_NE(h, nullptr) << LastLoadErrorText();
  for (const char* foreign : {"cos", "strlen"}) {
    SCOPED_TRACE(foreign);
    EXPECT_EQ(GetProcAddress(h, foreign), nullptr);
    EXPECT_EQ(GetLastError(), ENOENT);
  }
  EXPECT_NE(GetProcAddress(h, "qarv_language_text"), nullptr);
  EXPECT_TRUE(FreeLibrary(h));
}

struct StringCase {
  const char* library;
  TextDomain domain;
  unsigned id;
  int size;
  const char* expected;
};

void PrintTo(const StringCase& c, std::ostream* os) {
  *os << c.library << " " << c.id << " size " << c.size;
}

class LoadStrings : public ::testing::TestWithParam<StringCase> {};

TEST_P(LoadStrings, CopyTheTextOfTheId) {
  const auto& c = GetParam();
  HMODULE h = LoadLibraryA((languages() + "/" + c.library).c_str());
  ASSERT_NE(h, nullptr);
  char buffer[64];
  std::memset(buffer, 'x', sizeof buffer);
  int n = LoadStringA(h, c.id, buffer, c.size, c.domain);
  EXPECT_STREQ(buffer, c.expected);
  EXPECT_EQ(n, static_cast<int>(std::strlen(c.expected)));
  FreeLibrary(h);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LoadStrings,
    ::testing::Values(StringCase{"english.so", TextDomain::Server, 502, 64, "XELT Server Console"},
                      StringCase{"chinese.so", TextDomain::Server, 502, 64, "XELT 服务器控制台"},
                      StringCase{"english.so", TextDomain::Client, 65003, 64, "Saving to the database failed."},
                      StringCase{"english.so", TextDomain::Server, 9, 64, ""},       // absent id
                      StringCase{"english.so", TextDomain::Client, 502, 64, ""},     // other id space
                      StringCase{"english.so", TextDomain::Server, 502, 5, "XELT"},  // cut to size - 1
                      // "XELT 服" is 8 bytes; 10 bytes of room must not cut into "务".
                      StringCase{"chinese.so", TextDomain::Server, 502, 10, "XELT 服"},
                      StringCase{"chinese.so", TextDomain::Server, 502, 12, "XELT 服务"}));

TEST(LoadStrings, NullModuleGivesAnEmptyText) {
  char buffer[16] = "junk";
  EXPECT_EQ(LoadStringA(nullptr, 502, buffer, sizeof buffer, TextDomain::Server), 0);
  EXPECT_STREQ(buffer, "");
}

TEST_F(LanguageFolder, LibraryChoiceFollowsTheLanguageId) {
  struct Case {
    int languageId;
    const char* text502;
  };
  LanguageLibrary lib(TextDomain::Server);
  for (const Case& c : {Case{1033, "XELT Server Console"}, Case{2052, "XELT 服务器控制台"},
                        Case{9999, "XELT Server Console"}, Case{0, "XELT Server Console"}}) {
    ASSERT_EQ(lib.load(c.languageId), 0) << c.languageId;
    EXPECT_TRUE(lib.loaded());
    EXPECT_EQ(lib.text(502), c.text502) << c.languageId;
  }
  EXPECT_EQ(lib.text(9), "");
  EXPECT_TRUE(lib.free());
  EXPECT_FALSE(lib.free());
  EXPECT_EQ(lib.text(502), "");
}

TEST_F(LanguageFolder, MissingLibraryLeavesNoneLoaded) {
  std::string empty = qarv::test::makeTempDir("win32-nolang");
  LanguageLibrary lib(TextDomain::Server);
  ASSERT_EQ(lib.load(1033), 0);
  setenv("QARV_LANGUAGE_DIR", empty.c_str(), 1);
  EXPECT_EQ(lib.load(2052), ENOENT);
  EXPECT_FALSE(lib.loaded());
  EXPECT_EQ(lib.text(502), "");
  EXPECT_EQ(lib.format(1004, "%d%d%d%d%d", 3, 1, 3, 1, 1), "");
  // A file that is no language library is refused as well.
  std::ofstream(empty + "/english.so") << "not a library";
  EXPECT_EQ(lib.load(1033), ENOEXEC);
  EXPECT_FALSE(lib.loaded());
  std::filesystem::remove_all(empty);
}

TEST_F(LanguageFolder, FormatsGoodTranslations) {
  LanguageLibrary zh(TextDomain::Server);
  ASSERT_EQ(zh.load(2052), 0);
  EXPECT_EQ(zh.format(1004, "%d%d%d%d%d", 3, 1, 3, 1, 1), "共 3 条，当前 1-3 条，第 1/1 页。");
  EXPECT_EQ(zh.format(13, "%s%s", "1024", "65535"), "数值必须在 1024 与 65535 之间。");
  EXPECT_EQ(zh.text(1209), "CPU(%)");
}

// Calls the formatter without the compiler's format check, as a caller with an unusual format.
std::string unchecked(const LanguageLibrary& l, unsigned id, const char* expected, ...) {
  va_list args;
  va_start(args, expected);
  std::string out = l.vformat(id, expected, args);
  va_end(args);
  return out;
}

struct FaultCase {
  TextDomain domain;
  unsigned id;
  std::string (*format)(const LanguageLibrary&);
  const char* expected;
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << "id " << c.id; }

class FaultyTranslations : public ::testing::TestWithParam<FaultCase> {
 protected:
  void SetUp() override { setenv("QARV_LANGUAGE_DIR", FAULTY_LANGUAGE_DIR, 1); }
};

TEST_P(FaultyTranslations, FallBackInsteadOfMisusingTheArguments) {
  LanguageLibrary lib(GetParam().domain);
  ASSERT_EQ(lib.load(1033), 0);
  EXPECT_EQ(GetParam().format(lib), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FaultyTranslations,
    ::testing::Values(
        // %s and %n against five ints: the built-in English text is used.
        FaultCase{TextDomain::Server, 1004,
                  [](const LanguageLibrary& l) { return l.format(1004, "%d%d%d%d%d", 3, 1, 3, 1, 1); },
                  "Total: 3, Current: 1-3, Page: 1/1."},
        FaultCase{TextDomain::Server, 13,
                  [](const LanguageLibrary& l) { return l.format(13, "%s%s", "1024", "65535"); },
                  "The value must lie between 1024 and 65535."},
        FaultCase{TextDomain::Client, 60204,
                  [](const LanguageLibrary& l) { return l.format(60204, "%s", "T1"); },
                  "Delete configuration template T1"},
        // No English text to fall back on: the text without its conversions, then the arguments.
        FaultCase{TextDomain::Server, 9000,
                  [](const LanguageLibrary& l) { return l.format(9000, "%s", "abc"); }, "? and ? (abc)"},
        FaultCase{TextDomain::Server, 9001,
                  [](const LanguageLibrary& l) { return l.format(9001, "%s%s", "a", "b"); },
                  "? of ? (a b)"},
        // Fitting texts are used as they are.
        FaultCase{TextDomain::Server, 9001,
                  [](const LanguageLibrary& l) { return l.format(9001, "%d%d", 2, 5); }, "2 of 5"},
        FaultCase{TextDomain::Server, 702,
                  [](const LanguageLibrary& l) { return unchecked(l, 702, ""); }, "plain text"},
        FaultCase{TextDomain::Server, 702,
                  [](const LanguageLibrary& l) { return unchecked(l, 702, "%d", 4); },
                  "plain text (4)"},
        // A caller whose own format is refused gets no formatting at all.
        FaultCase{TextDomain::Server, 9001,
                  [](const LanguageLibrary& l) { return unchecked(l, 9001, "%n", nullptr); }, "? of ?"}));
