#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/toolbelt/herror.h"
#include "platform/toolbelt/log.h"
#include "testfiles.h"

namespace {

TEST(Herror, CarriesCodeAndFormattedText) {
  herror_t e = herror_new(7, "bind %s:%d failed", "0.0.0.0", 8090);
  EXPECT_EQ(herror_code(e), 7);
  EXPECT_STREQ(herror_message(e), "bind 0.0.0.0:8090 failed");
  herror_release(e);
  EXPECT_STREQ(herror_message(nullptr), "");
  EXPECT_EQ(herror_code(nullptr), 0);
  herror_release(nullptr);
}

TEST(Log, LevelOfTagFiltersEntries) {
  toolbelt_test::TempFolder dir("log");
  init_logging();
  ASSERT_EQ(set_logfile_path((dir.path() + "/log1").c_str()), 1);
  set_log_level("CORE", 3);
  qarv_log(3, 7, "CORE", "kept %d", 1);
  qarv_log(4, 7, "CORE", "dropped %d", 2);
  qarv_log(7, 7, "OTHER", "untagged level %d", 3);
  std::string text = toolbelt_test::readFile(get_logfile_name());
  shutdown_logging();
  EXPECT_NE(text.find("ERR [CORE] kept 1"), std::string::npos) << text;
  EXPECT_EQ(text.find("dropped"), std::string::npos);
  EXPECT_NE(text.find("DEBUG [OTHER] untagged level 3"), std::string::npos);
}

// Texts from outside land in the log as one line each, whatever they hold.
TEST(Log, ControlCharactersInLoggedTextsAreEscaped) {
  toolbelt_test::TempFolder dir("log");
  ASSERT_EQ(set_logfile_path((dir.path() + "/escape").c_str()), 1);
  struct Case {
    const char* sent;
    const char* logged;
  };
  const Case cases[] = {
      {"a/b.cfg\n2026-12-18 06:00:00.000 ERR [CORE] forged", "a/b.cfg\\n2026-12-18 06:00:00.000 ERR [CORE] forged"},
      {"carriage\rreturn", "carriage\\rreturn"},
      {"escape \x1b[2J and bell \x07", "escape \\x1b[2J and bell \\x07"},
      {"delete \x7f", "delete \\x7f"},
      {"a tab\tstays", "a tab\tstays"},
      {"UTF-8 stays: \xe8\xae\xbe\xe5\xa4\x87", "UTF-8 stays: \xe8\xae\xbe\xe5\xa4\x87"},
      {"C1 byte \x9b" "2J", "C1 byte \\x9b2J"},
      {"C1 character \xc2\x9b" "2J and \xc2\x85", "C1 character \\xc2\\x9b2J and \\xc2\\x85"},
      {"override \xe2\x80\xae" "txt.exe", "override \\xe2\\x80\\xaetxt.exe"},
      {"isolate \xe2\x81\xa7 and mark \xe2\x80\x8e", "isolate \\xe2\\x81\\xa7 and mark \\xe2\\x80\\x8e"},
      {"line separator \xe2\x80\xa8", "line separator \\xe2\\x80\\xa8"},
      {"not UTF-8 \xff\xfe, cut \xe8\xae", "not UTF-8 \\xff\\xfe, cut \\xe8\\xae"},
      {"overlong \xc0\xaf and surrogate \xed\xa0\x80", "overlong \\xc0\\xaf and surrogate \\xed\\xa0\\x80"},
      {"four bytes stay \xf0\x9f\x98\x80", "four bytes stay \xf0\x9f\x98\x80"},
  };
  for (const Case& c : cases) qarv_log(4, 7, "CASE", "path \"%s\" refused", c.sent);
  qarv_log(4, 7, "END", "libmicrohttpd's messages end in a line end\n");
  std::string text = toolbelt_test::readFile(get_logfile_name());
  shutdown_logging();
  std::vector<std::string> lines;
  for (size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
    lines.push_back(text.substr(at, nl - at));
  ASSERT_EQ(lines.size(), std::size(cases) + 1) << text;
  EXPECT_TRUE(lines.back().ends_with("[END] libmicrohttpd's messages end in a line end")) << lines.back();
  lines.pop_back();
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string tail = std::string("WARNING [CASE] path \"") + cases[i].logged + "\" refused";
    EXPECT_EQ(lines[i].substr(lines[i].size() - std::min(lines[i].size(), tail.size())), tail) << cases[i].sent;
  }
}

TEST(Log, AFullFileIsMovedAsideAndTheOldestDropped) {
  toolbelt_test::TempFolder dir("log");
  ASSERT_EQ(set_logfile_path((dir.path() + "/rotate").c_str()), 1);
  set_log_rotation(1000, 2);
  for (int i = 0; i < 100; ++i) qarv_log(4, 7, "ROT", "entry %03d %s", i, std::string(40, 'x').c_str());
  const std::string path = get_logfile_name();
  std::string current = toolbelt_test::readFile(path);
  std::string older = toolbelt_test::readFile(path + ".1");
  std::string oldest = toolbelt_test::readFile(path + ".2");
  set_log_rotation(10L * 1024 * 1024, 5);
  shutdown_logging();
  EXPECT_LT(current.size(), 1100u);
  EXPECT_GE(older.size(), 1000u);
  EXPECT_LT(older.size(), 1100u);
  EXPECT_FALSE(oldest.empty());
  EXPECT_EQ(toolbelt_test::listFolder(dir.path() + "/rotate").size(), 3u) << "the log and two older files";
  EXPECT_NE(current.find("entry 099"), std::string::npos);
  EXPECT_NE(older.find("entry 0"), std::string::npos);
}

// A log file on a full disk: said once on standard error, the lost lines counted once the log takes
// lines again.
TEST(Log, AFileThatCannotBeWrittenIsSaidOnceAndItsLostLinesCounted) {
  toolbelt_test::TempFolder dir("log");
  const std::string full = dir.path() + "/full";
  ASSERT_EQ(set_logfile_path(full.c_str()), 1);
  const std::string name = get_logfile_name();
  shutdown_logging();
  std::remove(name.c_str());
  ASSERT_EQ(symlink("/dev/full", name.c_str()), 0);
  ASSERT_EQ(set_logfile_path(full.c_str()), 1);
  testing::internal::CaptureStderr();
  for (int i = 0; i < 3; ++i) qarv_log(3, 7, "DISK", "line %d", i);
  const bool refused = log_cannot_be_written() == 1;
  ASSERT_EQ(set_logfile_path((dir.path() + "/room").c_str()), 1);
  qarv_log(3, 7, "DISK", "after");
  const std::string said = testing::internal::GetCapturedStderr();
  const std::string text = toolbelt_test::readFile(get_logfile_name());
  const bool writable = log_cannot_be_written() == 0;
  shutdown_logging();
  EXPECT_TRUE(refused);
  EXPECT_TRUE(writable);
  const auto first = said.find("cannot be written (No space left on device)");
  ASSERT_NE(first, std::string::npos) << said;
  EXPECT_EQ(said.find("cannot be written", first + 1), std::string::npos) << said;
  EXPECT_NE(said.find("line 0"), std::string::npos) << said;
  EXPECT_NE(text.find("3 log line(s) lost"), std::string::npos) << text;
  EXPECT_NE(text.find("[DISK] after"), std::string::npos) << text;
}

}  // namespace
