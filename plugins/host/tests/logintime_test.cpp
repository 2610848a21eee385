// The login time as the status bar shows it: the language's short date and long time, with no time
// zone name standing among them.
#include <gtest/gtest.h>

#include <QDateTime>

#include "plugins/host/langtext.h"
#include "plugins/host/logintime.h"

namespace {

TEST(LoginTime, ShowsTheLocalTimeWithoutAZoneName) {
  const long long moment = QDateTime(QDate(2026, 12, 24), QTime(17, 51, 9)).toSecsSinceEpoch();
  for (int language : {2052, 1033}) {
    SCOPED_TRACE(language);
    SetLanguageId(language);
    const std::string text = LoginTimeText(moment);
    EXPECT_NE(text.find("17:51:09"), std::string::npos) << text;
    EXPECT_EQ(text.find("UTC"), std::string::npos) << text;
    EXPECT_EQ(text.find("GMT"), std::string::npos) << text;
    EXPECT_NE(text.find("2026"), std::string::npos) << text;
  }
  SetLanguageId(1033);
}

}  // namespace
