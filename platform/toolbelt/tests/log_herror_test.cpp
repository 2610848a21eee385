#include <gtest/gtest.h>

#include <string>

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

}  // namespace
