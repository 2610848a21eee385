// The help index line rule and the help window's refusal of pages outside the help folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QWidget>
#include <filesystem>
#include <fstream>

#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QScreen>

#include "platform/htmlhelp/helpwindow.h"
#include "qtapp.h"
#include "tests/support/testenv.h"

namespace {

// A tree with bin/ (the working directory while it lives) and help/.
class HelpTree {
 public:
  HelpTree() : dir_(qarv::test::makeTempDir("htmlhelp")) {
    std::filesystem::create_directories(dir_ + "/bin");
    std::filesystem::create_directories(dir_ + "/help/book_enu");
    old_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_ + "/bin");
  }
  ~HelpTree() {
    std::filesystem::current_path(old_);
    std::filesystem::remove_all(dir_);
  }
  void write(const std::string& relative, const std::string& bytes) {
    std::ofstream(dir_ + "/" + relative, std::ios::binary) << bytes;
  }

 private:
  std::string dir_;
  std::filesystem::path old_;
};

}  // namespace

TEST(HelpIndexLine, CutsKeyAndTopic) {
  struct Case {
    const char* line;
    const char* key;
    const char* topic;
  } cases[] = {
      {"a=topic1\tword key1", "key1", "topic1"},
      {"a=page.html", "a=page.html", "page.html"},               // no blank: the whole line is the key
      {"a=p.html y\tz KEY", "y\tz KEY", "p.html y"},             // a blank inside the topic starts the key
      {"page.html\tw KEY", "KEY", "page.html"},                  // no "=": the topic starts the line
      {"plain KEY", "KEY", "plain KEY"},                         // neither "=" nor tab
      {"x\ty=topic z KEY", "z KEY", "topic z KEY"},              // the tab before the "="
      {"", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    auto [key, topic] = SplitHelpIndexLine(c.line);
    EXPECT_EQ(key, c.key);
    EXPECT_EQ(topic, c.topic);
  }
}

TEST(HelpIndexFile, FirstLineOfAKeyWinsAndLineEndsCarryNoCr) {
  HelpTree tree;
  tree.write("help/index.txt", "a=first.html\tw KEY_A\r\nb=second.html\tw KEY_A\r\nc=third.html\tw KEY_B\r\n");
  HelpIndex index;
  LoadHelpIndex(index, "index.txt");
  EXPECT_EQ(index, (HelpIndex{{"KEY_A", "first.html"}, {"KEY_B", "third.html"}}));

  HelpIndex kept{{"k", "v"}};
  LoadHelpIndex(kept, "missing.txt");
  EXPECT_EQ(kept, (HelpIndex{{"k", "v"}}));
}

TEST(HelpWindow, ShowsPagesOfTheBookOnly) {
  vcltest::app();
  HelpTree tree;
  tree.write("help/book_enu/main.html", "<h1>Main</h1>");
  const HelpIndex index{{"MAIN", "main.html"},     {"UP", "../../etc/passwd"}, {"ROOT", "/etc/passwd"},
                        {"BACK", "\\etc\\passwd"}, {"EMPTY", ""},              {"DEEP", "sub/../../x.html"}};
  EXPECT_EQ(ShowFormHelp("MAIN", index, "book_enu.chm"), "../help/book_enu/main.html");
  EXPECT_EQ(ShownHelpPage(), "../help/book_enu/main.html");
  for (const char* refused : {"UP", "ROOT", "BACK", "EMPTY", "DEEP", "NO_SUCH_KEY"}) {
    SCOPED_TRACE(refused);
    EXPECT_EQ(ShowFormHelp(refused, index, "book_enu.chm"), "");
  }
  EXPECT_EQ(ShowHelpTopic("../book_enu.chm", "main.html"), "");
}

// The caption names the page shown, never the program; a page without a title gives its file name.
TEST(HelpWindow, CaptionIsThePagesTitle) {
  vcltest::app();
  HelpTree tree;
  tree.write("help/book_enu/tasks.html", "<html><head><title>Backup tasks</title></head><body>x</body></html>");
  tree.write("help/book_enu/plain.html", "<h1>Plain</h1>");
  struct Case {
    const char* topic;
    const char* caption;
  } cases[] = {{"tasks.html", "Backup tasks"}, {"plain.html", "plain"}, {"tasks.html", "Backup tasks"}};
  for (const Case& c : cases) {
    ASSERT_NE(ShowHelpTopic("book_enu.chm", c.topic), "");
    QWidget* window = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->objectName() == "HelpWindow") window = w;
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle().toStdString(), c.caption) << c.topic;
  }
}

// Help asked for in a modal form is usable while the form is open (a modal form blocks every other
// window), goes with the form, and is the program's own again afterwards.
TEST(HelpWindow, OverAModalFormBelongsToIt) {
  vcltest::app();
  HelpTree tree;
  tree.write("help/book_enu/main.html", "<h1>Main</h1>");
  const HelpIndex index{{"MAIN", "main.html"}};
  auto helpWindow = [] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->objectName() == "HelpWindow" && w->isVisible()) return w;
    return static_cast<QWidget*>(nullptr);
  };
  auto* form = new QDialog;
  form->setModal(true);
  form->show();
  ASSERT_EQ(QApplication::activeModalWidget(), form);
  ASSERT_EQ(ShowFormHelp("MAIN", index, "book_enu.chm"), "../help/book_enu/main.html");
  ASSERT_NE(helpWindow(), nullptr);
  EXPECT_EQ(helpWindow()->parentWidget(), form);
  EXPECT_TRUE(helpWindow()->isWindow());
  delete form;
  EXPECT_EQ(ShownHelpPage(), "");
  ASSERT_EQ(ShowFormHelp("MAIN", index, "book_enu.chm"), "../help/book_enu/main.html");
  ASSERT_NE(helpWindow(), nullptr);
  EXPECT_EQ(helpWindow()->parentWidget(), nullptr);
  helpWindow()->close();
}

// A window that would reach past the screen's edge is moved in, and made smaller only where the
// screen is smaller than it.
TEST(HelpWindowPlace, StaysWithinTheAvailableRoom) {
  const QRect screen(0, 0, 1600, 1000);
  struct Case {
    QRect wanted, placed;
  } cases[] = {
      {{300, 475, 680, 540}, {300, 460, 680, 540}},   // below the bottom edge: moved up
      {{1200, 100, 680, 540}, {920, 100, 680, 540}},  // past the right edge: moved left
      {{-50, -20, 680, 540}, {0, 0, 680, 540}},       // above and left of the screen
      {{100, 100, 680, 540}, {100, 100, 680, 540}},   // inside: left as it is
      {{100, 100, 1800, 1200}, {0, 0, 1600, 1000}},   // larger than the screen: its size
  };
  for (const Case& c : cases) EXPECT_EQ(FitWindowFrame(c.wanted, screen), c.placed) << c.wanted.y();
  // A room that does not start at the origin (a panel on top, a second screen).
  EXPECT_EQ(FitWindowFrame({1700, 900, 680, 540}, {1600, 40, 1280, 984}), QRect(1700, 484, 680, 540));
}

// The window opens within the screen, comes back there when it was moved out, and Escape closes it.
TEST(HelpWindow, OpensWithinTheScreenAndEscapeClosesIt) {
  vcltest::app();
  HelpTree tree;
  tree.write("help/book_enu/main.html", "<h1>Main</h1>");
  auto helpWindow = [] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->objectName() == "HelpWindow" && w->isVisible()) return w;
    return static_cast<QWidget*>(nullptr);
  };
  ASSERT_NE(ShowHelpTopic("book_enu.chm", "main.html"), "");
  QWidget* window = helpWindow();
  ASSERT_NE(window, nullptr);
  const QRect room = window->screen()->availableGeometry();
  EXPECT_TRUE(room.contains(window->frameGeometry())) << window->frameGeometry().y();
  window->move(room.left() + 10, room.bottom() - 60);
  ASSERT_NE(ShowHelpTopic("book_enu.chm", "main.html"), "");
  EXPECT_TRUE(room.contains(window->frameGeometry())) << window->frameGeometry().y();

  QKeyEvent other(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a");
  QApplication::sendEvent(window, &other);
  EXPECT_EQ(ShownHelpPage(), "../help/book_enu/main.html");
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(window, &escape);
  EXPECT_EQ(ShownHelpPage(), "");
}
