// Context help: the topic-file line rule, and F1 on every page and tab reaching a help page
// that exists.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <fstream>

#include "consoletest.h"
#include "server/console/Configurationfrm.h"
#include "server/console/Mainfrm.h"
#include "server/console/consoleglobals.h"
#include "platform/htmlhelp/helpwindow.h"

using namespace consoletest;

TEST(ConsoleHelp, TopicFileLineRule) {
  ConsoleTree tree;
  {
    std::ofstream out(tree.root + "/help/topics.txt");
    out << "a=first.html\tx KEY_A\n"
        << "a=second.html\tx KEY_A\n"     // the first line of a key wins
        << "noblank=page.html\n"          // no blank: the key is the whole line
        << "x=p.html y\tz KEY_C\n"        // first blank before the tab
        << "plain.html KEY_D\n";          // no "=": the topic starts at the line's start
  }
  HelpIndex topics;
  LoadHelpIndex(topics, "topics.txt");
  EXPECT_EQ(topics["KEY_A"], "first.html");
  EXPECT_EQ(topics["noblank=page.html"], "page.html");
  EXPECT_EQ(topics["y\tz KEY_C"], "p.html y");
  EXPECT_EQ(topics["KEY_D"], "plain.html KEY_D");
  EXPECT_EQ(topics.size(), 4u);

  HelpIndex untouched{{"k", "v"}};
  LoadHelpIndex(untouched, "missing.txt");
  EXPECT_EQ(untouched.size(), 1u);
}

TEST(ConsoleHelp, F1OnEveryPageAndTabOpensAnExistingPage) {
  for (int language : {1033, 2052}) {
    SCOPED_TRACE(language);
    ConsoleTree tree;
    MessageBoxes boxes;
    tree.setInt("server.ini", "MAIN", "LanguageID", language);
    TMainForm form;
    std::set<std::string> pages;
    auto check = [&] {
      std::string page = form.ContextHelpPage();
      ASSERT_FALSE(page.empty()) << form.ContextHelpKey();
      std::ifstream in(page);
      std::string html((std::istreambuf_iterator<char>(in)), {});
      EXPECT_NE(html.find("<h1>"), std::string::npos) << page;
      pages.insert(page);
    };
    // The Configuration item selected before its page was ever opened.
    form.lvGuide->setCurrentRow(1);
    check();
    for (int row = 0; row < 4; ++row) {
      form.lvGuide->setCurrentRow(row);
      form.lvGuideClick();
      if (row == 1) {
        for (int tab = 0; tab < 5; ++tab) {
          _ConfigurationForm->PageControl1->setCurrentIndex(tab);
          check();
        }
      } else {
        check();
      }
    }
    EXPECT_EQ(pages.size(), 8u);
    EXPECT_EQ(ShowFormHelp(form.ContextHelpKey(), form.HelpTopics, "server_help_chs.chm"), form.ContextHelpPage());
    EXPECT_EQ(ShowFormHelp("NO_SUCH_KEY", form.HelpTopics, "server_help_chs.chm"), "");
  }
}

TEST(ConsoleHelp, TopicsThatLeaveTheHelpFolderAreNotShown) {
  ConsoleTree tree;
  HelpIndex topics{{"K1", "../../etc/passwd"}, {"K2", "/etc/passwd"}};
  EXPECT_EQ(ShowFormHelp("K1", topics, "server_help_chs.chm"), "");
  EXPECT_EQ(ShowFormHelp("K2", topics, "server_help_chs.chm"), "");
}

TEST(ConsoleHelp, GuideNavigationKeepsPagesAndIgnoresTheShownOne) {
  ConsoleTree tree;
  MessageBoxes boxes;
  TMainForm form;
  form.ConfigurationActionExecute();
  TConfigurationForm* config = _ConfigurationForm;
  config->edtCoreListenPort->setText("1234");
  form.TaskProcessActionExecute();
  EXPECT_EQ(ShownPageIndex, 3);
  form.lvGuide->setCurrentRow(1);
  form.lvGuideClick();
  EXPECT_EQ(ShownPageIndex, 1);
  EXPECT_EQ(_ConfigurationForm, config);
  EXPECT_EQ(config->edtCoreListenPort->text(), "1234");
  EXPECT_EQ(form.pageStack->currentWidget(), config);
}
