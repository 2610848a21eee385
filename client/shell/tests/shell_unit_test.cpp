// Pieces of the main window that need no hub: the online-time text, the About box, the rights
// catalogue's tree, and the help books of every client help key.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QRegularExpression>
#include <filesystem>

#include "plugins/host/formhelp.h"
#include "plugins/host/langtext.h"
#include "plugins/host/rights_catalogue.h"
#include "client/shell/Aboutfrm.h"
#include "client/shell/onlinetime.h"
#include "client/shell/onlineuserpoll.h"
#include "platform/vcl/tests/qtapp.h"
#include "tests/support/testenv.h"

namespace {

// The staged tree's bin/ as working directory and a language library in force.
class InStagedTree {
 public:
  explicit InStagedTree(int languageId) : old_(std::filesystem::current_path()) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    vcltest::app();
    setenv("QARV_LANGUAGE_DIR", (qarv::test::root() + "/language").c_str(), 1);
    std::filesystem::current_path(qarv::test::root() + "/bin");
    SetLanguageId(languageId);
    LoadLangLibrary(languageId);
  }
  ~InStagedTree() {
    FreeLangLibrary();
    std::filesystem::current_path(old_);
  }

 private:
  std::filesystem::path old_;
};

std::string t(unsigned id) { return LoadLangString(id); }

}  // namespace

TEST(OnlineTime, DaysHoursMinutesSecondsWithTheirUnits) {
  InStagedTree tree(1033);
  struct Case {
    std::uint32_t seconds;
    const char* d;
    const char* h;
    const char* m;
    const char* s;
  } cases[] = {{1, "0", "0", "0", "1"},         {59, "0", "0", "0", "59"},     {60, "0", "0", "1", "0"},
               {3600, "0", "1", "0", "0"},      {86399, "0", "23", "59", "59"}, {86400, "1", "0", "0", "0"},
               {90061, "1", "1", "1", "1"},     {4294967295u, "49710", "6", "28", "15"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(formatOnlineTime(c.seconds),
              std::string(c.d) + t(22) + c.h + t(23) + c.m + t(24) + c.s + t(25));
  }
  EXPECT_NE(t(22), "");
}

// What one keep-alive cycle shows after each state for each answer: the hub's database away is said
// once, is never a lost connection, and ends with the next good cycle; only a broken exchange after a
// cycle the hub answered (its database away or not) closes the client, and only a gone session logs
// in again.
TEST(KeepAliveCycle, EachAnswerAfterEachStateShowsWhatItMeans) {
  using E = GOnlineUserPoll::Effect;
  constexpr int kAway = GOnlineUserPoll::kDatabaseAway;
  struct Case {
    int last, result;
    E effect;
    bool relogin;
  };
  const Case cases[] = {
      {1, 1, E::None, false},
      {1, 4, E::SessionGone, false},
      {1, 0, E::ConnectionLost, false},
      {1, kAway, E::DatabaseAway, false},
      {1, 3, E::None, false},
      {kAway, kAway, E::None, false},  // said once
      {kAway, 1, E::Cleared, false},
      {kAway, 4, E::SessionGone, false},
      {kAway, 0, E::ConnectionLost, false},  // the hub answered the last cycle
      {4, 1, E::Cleared, false},
      {4, 4, E::None, true},
      {4, 0, E::None, true},
      {4, kAway, E::DatabaseAway, true},  // the re-login met the database away
      {0, 1, E::Cleared, false},
      {0, 0, E::None, false},
      {0, 4, E::SessionGone, false},
      {0, kAway, E::DatabaseAway, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.last) + " then " + std::to_string(c.result));
    EXPECT_EQ(GOnlineUserPoll::effectOf(c.last, c.result), c.effect);
    EXPECT_EQ(GOnlineUserPoll::reloginDue(c.last, c.result), c.relogin);
  }
}

TEST(AboutBox, PictureAndCaptionsFollowTheLanguage) {
  for (int language : {1033, 2052}) {
    SCOPED_TRACE(language);
    InStagedTree tree(language);
    TAboutForm form(nullptr, language == 2052);
    EXPECT_TRUE(form.pictureLoaded());
    EXPECT_EQ(form.picturePath(), language == 2052 ? "../images/login_chs.bmp" : "../images/login_enu.bmp");
    EXPECT_EQ(form.windowTitle().toStdString(), t(31051));
    EXPECT_EQ(form.Label2->text().toStdString(), t(31058));
    // This build's own version and day, not another product's.
    EXPECT_EQ(form.lblVersion->text().toStdString(), QARV_TEST_PROJECT_VERSION);
    EXPECT_TRUE(QRegularExpression("^20\\d\\d-[01]\\d-[0-3]\\d$").match(form.lblRelease->text()).hasMatch())
        << form.lblRelease->text().toStdString();
    EXPECT_LE(QDate::fromString(form.lblRelease->text(), Qt::ISODate), QDateTime::currentDateTimeUtc().date());
    EXPECT_NE(form.lblCompileInfo->text().toStdString().find(__VERSION__), std::string::npos);
    for (QLabel* empty : {form.lblCopyright, form.lblSercviceSupport, form.lblServiceCall})
      EXPECT_TRUE(empty->text().isEmpty());
  }
}

TEST(RightsCatalogue, NinetyNineIdsEachUnderItsParent) {
  ASSERT_EQ(kRightsCatalogueCount, 99);
  std::set<std::string> seen;
  for (int i = 0; i < kRightsCatalogueCount; ++i) {
    const std::string id = kRightsCatalogue[i].id;
    SCOPED_TRACE(id);
    EXPECT_TRUE(seen.insert(id).second);
    const std::string parent = RightCatalogueParent(id);
    // Depth first: the parent came before, and every node between it and this one is its descendant.
    if (!parent.empty()) {
      EXPECT_EQ(seen.count(parent), 1u);
      EXPECT_EQ(RightCatalogueParent(kRightsCatalogue[i - 1].id).rfind(parent, 0) == 0 ||
                    kRightsCatalogue[i - 1].id == parent,
                true);
    }
  }
  for (const char* top : {"SYS", "DEV", "CFG", "PERF", "HELP"}) EXPECT_EQ(seen.count(top), 1u);
}

TEST(ClientHelpBooks, EveryHelpKeyOfTheLanguageTextsOpensAPageOfItsBook) {
  for (int language : {1033, 2052}) {
    SCOPED_TRACE(language);
    InStagedTree tree(language);
    HelpIndex index;
    LoadHelpIndex(index, ClientHelpIndexFile(language));
    ASSERT_FALSE(index.empty());
    int keys = 0;
    for (unsigned id = 59001; id <= 59040; ++id) {
      const std::string key = LoadLangString(id);
      if (key.empty()) continue;
      ++keys;
      SCOPED_TRACE(key);
      auto it = index.find(key);
      ASSERT_NE(it, index.end());
      EXPECT_TRUE(std::filesystem::is_regular_file(HelpPagePath(ClientHelpFile(language == 2052), it->second)));
    }
    EXPECT_GE(keys, 20);  // the keys of the windows built so far
  }
}
