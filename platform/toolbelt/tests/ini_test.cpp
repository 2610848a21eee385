#include "platform/toolbelt/ini.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <ostream>
#include <string>
#include <utility>

#include "testfiles.h"

using toolbelt_test::readFile;
using toolbelt_test::TempFolder;
using toolbelt_test::writeFile;

namespace {

class IniFile : public ::testing::Test {
 protected:
  TempFolder dir{"ini"};
  std::string path = dir.file("settings.ini");

  ini_t openWith(const std::string& text) {
    writeFile(path, text);
    return ini_open(path.c_str());
  }
};

struct ReadCase {
  const char* name;
  const char* text;
  const char* section;
  const char* key;
  const char* expected;  // null: the default comes back
};

std::ostream& operator<<(std::ostream& o, const ReadCase& c) { return o << c.name; }

class IniRead : public IniFile, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(IniRead, GivesValueOrDefault) {
  const ReadCase& c = GetParam();
  ini_t ini = openWith(c.text);
  ASSERT_NE(ini, nullptr);
  EXPECT_STREQ(ini_get_string_value(ini, c.section, c.key, "<default>"), c.expected ? c.expected : "<default>");
  ini_close(ini);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IniRead,
    ::testing::Values(
        ReadCase{"plain", "[CORE]\nListenPort=3030\n", "CORE", "ListenPort", "3030"},
        ReadCase{"spaces_around", "  [ CORE ]  \n  ListenAddr  =  0.0.0.0  \n", "CORE", "ListenAddr", "0.0.0.0"},
        ReadCase{"crlf", "[CORE]\r\nDataBaseUser=root\r\n", "CORE", "DataBaseUser", "root"},
        ReadCase{"bom", "\xEF\xBB\xBF[MAIN]\nLanguageID=2052\n", "MAIN", "LanguageID", "2052"},
        ReadCase{"no_final_newline", "[A]\nk=v", "A", "k", "v"},
        ReadCase{"case_of_names", "[Core]\nlistenport=1\n", "CORE", "ListenPort", "1"},
        ReadCase{"empty_value", "[A]\nk=\n", "A", "k", ""},
        ReadCase{"value_keeps_comment_chars", "[A]\npw=a;b#c=d\n", "A", "pw", "a;b#c=d"},
        ReadCase{"comment_lines_skipped", "[A]\n;k=1\n#k=2\nk=3\n", "A", "k", "3"},
        ReadCase{"first_of_duplicates", "[A]\nk=1\nk=2\n", "A", "k", "1"},
        ReadCase{"section_repeated", "[A]\nx=1\n[B]\ny=2\n[A]\nz=3\n", "A", "z", "3"},
        ReadCase{"other_section", "[A]\nk=1\n[B]\n", "B", "k", nullptr},
        ReadCase{"missing_key", "[A]\nk=1\n", "A", "q", nullptr},
        ReadCase{"key_above_first_header", "k=1\n[A]\n", "A", "k", nullptr},
        ReadCase{"key_under_broken_header", "[A]\nk=1\n[B\nk2=2\n", "A", "k2", nullptr},
        ReadCase{"key_under_empty_header", "[A]\n[]\nk=1\n", "A", "k", nullptr},
        ReadCase{"malformed_line_between", "[A]\njunk line\nk=1\n", "A", "k", "1"},
        ReadCase{"empty_file", "", "A", "k", nullptr}),
    [](const auto& info) { return info.param.name; });

struct IntCase {
  const char* value;
  int expected;  // with default 99
};

std::ostream& operator<<(std::ostream& o, const IntCase& c) { return o << '"' << c.value << '"'; }

class IniInt : public IniFile, public ::testing::WithParamInterface<IntCase> {};

TEST_P(IniInt, DecimalOrDefault) {
  ini_t ini = openWith(std::string("[A]\nn=") + GetParam().value + "\n");
  ASSERT_NE(ini, nullptr);
  EXPECT_EQ(ini_get_int_value(ini, "A", "n", 99), GetParam().expected) << "value '" << GetParam().value << "'";
  ini_close(ini);
}

INSTANTIATE_TEST_SUITE_P(Cases, IniInt,
                         ::testing::Values(IntCase{"42", 42}, IntCase{" -7 ", -7}, IntCase{"+3", 3},
                                           IntCase{"007", 7}, IntCase{"0000000000000042", 42}, IntCase{"2147483647", 2147483647},
                                           IntCase{"-2147483648", -2147483647 - 1}, IntCase{"2147483648", 99},
                                           IntCase{"99999999999999", 99}, IntCase{"", 99}, IntCase{"12a", 99},
                                           IntCase{"90a0", 99}, IntCase{"0x10", 99}, IntCase{"1.5", 99},
                                           IntCase{"abc", 99}, IntCase{"-", 99}));

TEST_F(IniFile, MissingKeyGivesIntDefault) {
  ini_t ini = openWith("[A]\n");
  EXPECT_EQ(ini_get_int_value(ini, "A", "n", 1033), 1033);
  ini_close(ini);
}

TEST_F(IniFile, ReturnedTextsStayValidUntilClose) {
  ini_t ini = openWith("[A]\nk=first\n");
  const char* before = ini_get_string_value(ini, "A", "k", "");
  ASSERT_EQ(ini_set_string_value(ini, "A", "k", "second"), 1);
  const char* after = ini_get_string_value(ini, "A", "k", "");
  EXPECT_STREQ(before, "first");
  EXPECT_STREQ(after, "second");
  ini_close(ini);
}

TEST_F(IniFile, UnusableFilesGiveNoHandle) {
  EXPECT_EQ(ini_open(dir.file("absent.ini").c_str()), nullptr);
  EXPECT_EQ(ini_open(dir.path().c_str()), nullptr);  // a folder
  EXPECT_EQ(ini_open(""), nullptr);
  EXPECT_EQ(ini_open(nullptr), nullptr);
  std::string fifo = dir.file("fifo.ini");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(ini_open(fifo.c_str()), nullptr);  // and it does not hang
  std::string big = dir.file("big.ini");
  writeFile(big, "[A]\n" + std::string(5 * 1024 * 1024, ';') + "\n");
  EXPECT_EQ(ini_open(big.c_str()), nullptr);
}

TEST_F(IniFile, NullHandleIsHarmless) {
  EXPECT_STREQ(ini_get_string_value(nullptr, "A", "k", "d"), "d");
  EXPECT_STREQ(ini_get_string_value(nullptr, "A", "k", nullptr), "");
  EXPECT_EQ(ini_get_int_value(nullptr, "A", "k", 5), 5);
  EXPECT_EQ(ini_set_string_value(nullptr, "A", "k", "v"), 0);
  EXPECT_EQ(ini_set_int_value(nullptr, "A", "k", 1), 0);
  EXPECT_EQ(ini_save(nullptr), 0);
  EXPECT_EQ(ini_error(nullptr), 1);
  ini_close(nullptr);
}

TEST_F(IniFile, ErrorFlagMarksLinesNotUnderstood) {
  using namespace std::string_literals;
  const std::pair<std::string, int> cases[] = {{"; fine\n[A]\nk=v\n\n", 0},
                                               {"[A]\njunk\n", 1},
                                               {"[A]\n=value\n", 1},
                                               {"[A\nk=v\n", 1},
                                               {"[]\n", 1},
                                               {"[A]\nk=v\0w\n"s, 1}};
  for (const auto& [text, error] : cases) {
    ini_t ini = openWith(text);
    ASSERT_NE(ini, nullptr) << text;
    EXPECT_EQ(ini_error(ini), error) << text;
    ini_close(ini);
  }
}

TEST_F(IniFile, OverLongLineIsIgnoredAndKept) {
  std::string longValue(40 * 1024, 'x');
  std::string text = "[A]\nlong=" + longValue + "\nshort=1\n";
  ini_t ini = openWith(text);
  ASSERT_NE(ini, nullptr);
  EXPECT_EQ(ini_error(ini), 1);
  EXPECT_STREQ(ini_get_string_value(ini, "A", "long", "<default>"), "<default>");
  EXPECT_STREQ(ini_get_string_value(ini, "A", "short", ""), "1");
  EXPECT_EQ(ini_set_string_value(ini, "A", "other", longValue.c_str()), 0);
  ASSERT_EQ(ini_set_int_value(ini, "A", "short", 2), 1);
  ASSERT_EQ(ini_save(ini), 1);
  ini_close(ini);
  EXPECT_EQ(readFile(path), "[A]\nlong=" + longValue + "\nshort=2\n");
}

TEST_F(IniFile, RefusesWhatWouldInjectLines) {
  const std::string text = "[A]\nk=v\n";
  ini_t ini = openWith(text);
  struct {
    const char* section;
    const char* key;
    const char* value;
  } bad[] = {{"A", "k", "x\n[B]\nk=y"}, {"A", "k", "x\ry"}, {"A\n", "k", "v"}, {"A]", "k", "v"},
             {"A", "k=1", "v"},        {"A", "[k", "v"},   {"A", ";k", "v"},   {"A", "#k", "v"},
             {"", "k", "v"},            {"A", " ", "v"},    {"A", "k", nullptr}};
  for (const auto& b : bad) EXPECT_EQ(ini_set_string_value(ini, b.section, b.key, b.value), 0) << b.key;
  ASSERT_EQ(ini_save(ini), 1);
  ini_close(ini);
  EXPECT_EQ(readFile(path), text);
}

struct RoundTrip {
  const char* name;
  const char* before;
  std::function<void(ini_t)> change;
  const char* after;
};

std::ostream& operator<<(std::ostream& o, const RoundTrip& c) { return o << c.name; }

class IniRoundTrip : public IniFile, public ::testing::WithParamInterface<RoundTrip> {};

TEST_P(IniRoundTrip, SavesOnlyWhatChanged) {
  ini_t ini = openWith(GetParam().before);
  ASSERT_NE(ini, nullptr);
  GetParam().change(ini);
  ASSERT_EQ(ini_save(ini), 1);
  ini_close(ini);
  EXPECT_EQ(readFile(path), GetParam().after);
}

const char* const kServerIni =
    "; Console language\n"
    "[MAIN]\n"
    "LanguageID=1033\n"
    "AutoStart = 0\n"
    "\n"
    "; Hub\n"
    "[CORE]\n"
    "ListenPort=3030\n"
    "# pool\n"
    "DataBasePWD=Vx7kPq2rMw==\n"
    "\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, IniRoundTrip,
    ::testing::Values(
        RoundTrip{"untouched", kServerIni, [](ini_t) {}, kServerIni},
        RoundTrip{"change_keeps_spacing_and_comments", kServerIni,
                  [](ini_t i) {
                    ini_set_int_value(i, "MAIN", "AutoStart", 1);
                    ini_set_string_value(i, "core", "LISTENPORT", "4040");
                  },
                  "; Console language\n[MAIN]\nLanguageID=1033\nAutoStart = 1\n\n; Hub\n[CORE]\nListenPort=4040\n"
                  "# pool\nDataBasePWD=Vx7kPq2rMw==\n\n"},
        RoundTrip{"new_key_after_last_entry_of_section", kServerIni,
                  [](ini_t i) { ini_set_int_value(i, "MAIN", "Extra", 5); },
                  "; Console language\n[MAIN]\nLanguageID=1033\nAutoStart = 0\nExtra=5\n\n; Hub\n[CORE]\n"
                  "ListenPort=3030\n# pool\nDataBasePWD=Vx7kPq2rMw==\n\n"},
        RoundTrip{"new_section_at_end", "[A]\nk=1", [](ini_t i) { ini_set_string_value(i, "B", "x", "y"); },
                  "[A]\nk=1\n\n[B]\nx=y\n"},
        RoundTrip{"new_section_after_blank_line", "[A]\nk=1\n\n",
                  [](ini_t i) { ini_set_string_value(i, "B", "x", "y"); }, "[A]\nk=1\n\n[B]\nx=y\n"},
        RoundTrip{"new_key_into_empty_file", "", [](ini_t i) { ini_set_string_value(i, "S", "k", ""); },
                  "[S]\nk=\n"},
        RoundTrip{"crlf_and_bom_kept", "\xEF\xBB\xBF[A]\r\nk=1\r\n",
                  [](ini_t i) {
                    ini_set_string_value(i, "A", "k", "2");
                    ini_set_string_value(i, "A", "n", "3");
                  },
                  "\xEF\xBB\xBF[A]\r\nk=2\r\nn=3\r\n"},
        RoundTrip{"duplicate_changes_first_only", "[A]\nk=1\nk=2\n",
                  [](ini_t i) { ini_set_string_value(i, "A", "k", "9"); }, "[A]\nk=9\nk=2\n"},
        RoundTrip{"malformed_lines_kept", "[A]\njunk\n[B\nk=1\n",
                  [](ini_t i) { ini_set_string_value(i, "A", "k", "2"); }, "[A]\njunk\nk=2\n[B\nk=1\n"},
        RoundTrip{"repeated_section_gets_key_in_first", "[A]\nx=1\n[B]\n[A]\ny=2\n",
                  [](ini_t i) { ini_set_string_value(i, "A", "z", "3"); }, "[A]\nx=1\nz=3\n[B]\n[A]\ny=2\n"}),
    [](const auto& info) { return info.param.name; });

TEST_F(IniFile, SaveKeepsModeOfFile) {
  writeFile(path, "[A]\nk=1\n");
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  ini_t ini = ini_open(path.c_str());
  ini_set_string_value(ini, "A", "k", "2");
  ASSERT_EQ(ini_save(ini), 1);
  ini_close(ini);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(toolbelt_test::listFolder(dir.path()).size(), 1u) << "no temporary file is left";
}

TEST_F(IniFile, NamesPaddedWithBlanksAreFoundBeforeAndAfterAReload) {
  ini_t ini = openWith("[A]\nk=v\n");
  struct {
    const char* section;
    const char* key;
    const char* value;
  } padded[] = {{" A", "k ", "1"}, {"\tB\t", " n", "2"}, {"C ", "\tm\t", "3"}};
  for (const auto& p : padded) {
    ASSERT_EQ(ini_set_string_value(ini, p.section, p.key, p.value), 1) << p.key;
    EXPECT_STREQ(ini_get_string_value(ini, p.section, p.key, "<none>"), p.value) << p.key;
  }
  ASSERT_EQ(ini_save(ini), 1);
  ini_close(ini);
  EXPECT_EQ(readFile(path), "[A]\nk=1\n\n[B]\nn=2\n\n[C]\nm=3\n");
  ini = ini_open(path.c_str());
  ASSERT_NE(ini, nullptr);
  for (const auto& p : padded) EXPECT_STREQ(ini_get_string_value(ini, p.section, p.key, "<none>"), p.value) << p.key;
  EXPECT_STREQ(ini_get_string_value(ini, "B", "n", "<none>"), "2");
  ini_close(ini);
}

TEST_F(IniFile, SavedFileReadsBackTheSame) {
  ini_t ini = openWith(kServerIni);
  ini_set_string_value(ini, "CWMPD", "RegisterDir", "/acs");
  ini_set_int_value(ini, "CWMPD", "ListenPort", -8090);
  ASSERT_EQ(ini_save(ini), 1);
  ini_close(ini);
  ini = ini_open(path.c_str());
  ASSERT_NE(ini, nullptr);
  EXPECT_STREQ(ini_get_string_value(ini, "CWMPD", "RegisterDir", ""), "/acs");
  EXPECT_EQ(ini_get_int_value(ini, "CWMPD", "ListenPort", 0), -8090);
  EXPECT_STREQ(ini_get_string_value(ini, "CORE", "DataBasePWD", ""), "Vx7kPq2rMw==");
  EXPECT_EQ(ini_error(ini), 0);
  ini_close(ini);
}

}  // namespace
