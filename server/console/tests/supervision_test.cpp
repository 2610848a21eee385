// Supervision of real child processes (stand-ins of hub, cpegate and filedepot that report
// through the process shell): start order, failure reports, watchdog restarts with a growing
// delay, Stop, bounded kills, and the file depot's settings-changed message.
#include <gtest/gtest.h>
#include <signal.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <fstream>
#include <future>

#include "consoletest.h"
#include "platform/win32/winmsg.h"
#include "server/common/langlib.h"
#include "server/common/processshell.h"
#include "server/console/Mainfrm.h"
#include "server/console/consoleglobals.h"
#include "server/filedepot/factorypassword.h"
#include "tests/support/testenv.h"

using namespace consoletest;

namespace {

class ConsoleSupervision : public ::testing::Test {
 protected:
  void SetUp() override {
    // No database answers on this port: the console's pool simply stays closed. A port merely free a
    // moment ago might meanwhile be another test's server, which would hold the console in its log-in.
    tree.setInt("server.ini", "CORE", "DataBasePort", noDatabase.port());
  }
  void TearDown() override {
    for (const char* v : {"STANDIN_HUB_REPORT", "STANDIN_CPEGATE_REPORT", "STANDIN_FILEDEPOT_REPORT",
                          "STANDIN_HUB_REPORT_AFTER_STARTS", "STANDIN_CPEGATE_REPORT_AFTER_STARTS",
                          "STANDIN_FILEDEPOT_REPORT_AFTER_STARTS",
                          "STANDIN_CPEGATE_EXIT_AFTER_MS", "STANDIN_HUB_IGNORE_TERM", "STANDIN_LANGUAGE_DIR",
                          "STANDIN_HUB_THEN_REPORT", "STANDIN_CPEGATE_THEN_REPORT"})
      unsetenv(v);
  }
  bool running(TMainForm& form) {
    return processUntil([&] { return form.supervision.state == 1 && form.StopAction->isEnabled(); });
  }
  qarv::test::ClosedTcpPort noDatabase;
  ConsoleTree tree;
  MessageBoxes boxes;
};

}  // namespace

TEST_F(ConsoleSupervision, StartsHubThenCpegateAndFiledepotAndRuns) {
  TMainForm form;
  ASSERT_TRUE(form.RendezvousRegistered());
  form.StartActionExecute();
  EXPECT_FALSE(form.StartAction->isEnabled());
  ASSERT_TRUE(running(form));
  // The two children report in either order.
  ASSERT_TRUE(processUntil([&] {
    return tree.starts().size() == 3 && form.supervision.table[1].state == 1 && form.supervision.table[2].state == 1;
  }));

  auto starts = tree.starts();
  EXPECT_EQ(starts[0].program, "hub");
  for (auto& s : starts) {
    EXPECT_EQ(s.show + s.report + s.language, "011033") << s.program;
    EXPECT_GE(s.ms, starts[0].ms);
  }
  for (auto& e : form.supervision.table) {
    EXPECT_EQ(e.state, 1) << e.exeName;
    EXPECT_NE(e.processHandle, nullptr) << e.exeName;
  }
  EXPECT_EQ(form.StatusPanels[1]->text(), LangText(7));
  EXPECT_TRUE(form.runTimer->isActive());
  EXPECT_FALSE(form.StartAction->isEnabled());
  EXPECT_TRUE(boxes.calls.empty());
}

TEST_F(ConsoleSupervision, FileDepotIsNotStartedWhenItsServerStatusIsZero) {
  tree.setInt("systemParam.ini", "FILE", "ServerStatus", 0);
  TMainForm form;
  form.StartActionExecute();
  ASSERT_TRUE(running(form));
  processFor(600);
  EXPECT_TRUE(tree.startsOf("filedepot").empty());
  EXPECT_EQ(form.supervision.table[2].processHandle, nullptr);
}

TEST_F(ConsoleSupervision, FailureReportsKillTheOthersAndShowTheirText) {
  struct Case {
    const char* variable;
    const char* report;
    unsigned text;
    std::vector<std::string> started;
  } cases[] = {
      {"STANDIN_HUB_REPORT", "2 0", 2, {"hub"}},
      {"STANDIN_CPEGATE_REPORT", "4 0", 4, {"hub", "cpegate", "filedepot"}},
      {"STANDIN_FILEDEPOT_REPORT", "5 0", 5, {"hub", "cpegate", "filedepot"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variable);
    ConsoleTree own;
    own.setInt("server.ini", "CORE", "DataBasePort", noDatabase.port());
    setenv(c.variable, c.report, 1);
    // The failing child reports once every child the console starts has recorded its start: the
    // console kills the others at the report, on a busy machine maybe before they could write.
    const std::string afterStarts = std::string(c.variable) + "_AFTER_STARTS";
    setenv(afterStarts.c_str(), std::to_string(c.started.size()).c_str(), 1);
    MessageBoxes shown;
    {
      TMainForm form;
      form.StartActionExecute();
      ASSERT_TRUE(processUntil([&] { return !shown.calls.empty(); }));
      EXPECT_EQ(shown.calls[0].text, LangText(c.text));
      EXPECT_EQ(shown.calls[0].caption, LangText(1));
      // A report may come while the start sequence still has a step pending: the state settles after it.
      EXPECT_TRUE(processUntil([&] { return form.StartAction->isEnabled() && !form.StopAction->isEnabled(); }));
      // Every child that was started is gone; nothing was left behind to restart.
      ASSERT_TRUE(processUntil([&] {
        for (auto& s : own.starts())
          if (!processGone(s.pid)) return false;
        return true;
      }));
      std::vector<std::string> programs;
      for (auto& s : own.starts()) programs.push_back(s.program);
      std::sort(programs.begin(), programs.end());
      auto expected = c.started;
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(programs, expected);
      for (auto& e : form.supervision.table) EXPECT_EQ(e.processHandle, nullptr) << e.exeName;
    }
    unsetenv(c.variable);
    unsetenv(afterStarts.c_str());
  }
}

// A child that reports that it waits for its database is neither killed nor shown as failed: the
// status bar says that it waits, Stop may end it, and once it reports its start the server runs.
TEST_F(ConsoleSupervision, AChildThatWaitsForItsDatabaseIsShownWaitingAndGoesOnOnceItStarts) {
  struct Case {
    const char* name;
    const char* report;  // the variable of the first report (2 2), then the second (own text, 1)
    const char* then;
    const char* started;
    std::vector<std::string> whileWaiting;  // the programs started while it waits
  } cases[] = {
      {"hub", "STANDIN_HUB_REPORT", "STANDIN_HUB_THEN_REPORT", "3 1", {"hub"}},
      {"cpegate", "STANDIN_CPEGATE_REPORT", "STANDIN_CPEGATE_THEN_REPORT", "4 1", {"cpegate", "filedepot", "hub"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConsoleTree own;
    own.setInt("server.ini", "CORE", "DataBasePort", noDatabase.port());
    setenv(c.report, "2 2", 1);
    setenv(c.then, c.started, 1);
    MessageBoxes shown;
    {
      TMainForm form;
      form.StartActionExecute();
      const QString waiting = QString(c.name) + ": waiting for the database";
      ASSERT_TRUE(processUntil([&] { return form.StatusPanels[0]->text().contains(waiting); }))
          << form.StatusPanels[0]->text().toStdString();
      ASSERT_TRUE(processUntil([&] { return own.starts().size() == c.whileWaiting.size(); }));
      processFor(300);  // nothing else follows while it waits
      std::vector<std::string> programs;
      for (auto& s : own.starts()) programs.push_back(s.program);
      std::sort(programs.begin(), programs.end());
      EXPECT_EQ(programs, c.whileWaiting);
      for (auto& s : own.starts()) EXPECT_FALSE(processGone(s.pid)) << s.program << " is not killed";
      EXPECT_TRUE(shown.calls.empty());
      EXPECT_TRUE(form.StopAction->isEnabled()) << "Stop ends a wait";
      EXPECT_FALSE(form.StartAction->isEnabled());

      std::ofstream(own.root + "/go-" + c.name).put('\n');
      ASSERT_TRUE(running(form));
      ASSERT_TRUE(processUntil([&] { return own.starts().size() == 3; }));
      EXPECT_TRUE(processUntil([&] { return !form.StatusPanels[0]->text().contains("waiting"); }))
          << form.StatusPanels[0]->text().toStdString();
      EXPECT_EQ(form.StatusPanels[1]->text(), LangText(7));
      EXPECT_TRUE(shown.calls.empty());
      for (auto& e : form.supervision.table) EXPECT_NE(e.processHandle, nullptr) << e.exeName;
    }
    unsetenv(c.report);
    unsetenv(c.then);
  }
}

TEST_F(ConsoleSupervision, WatchdogRestartsAKilledChildHiddenAndWithoutReport) {
  TMainForm form;
  form.StartActionExecute();
  ASSERT_TRUE(running(form));
  // Killed only after its start report was handled: the file depot's report may come first.
  ASSERT_TRUE(processUntil([&] { return tree.startsOf("cpegate").size() == 1 && form.supervision.table[1].state == 1; }));
  int first = tree.startsOf("cpegate")[0].pid;
  ASSERT_EQ(::kill(first, SIGKILL), 0);
  ASSERT_TRUE(processUntil([&] { return tree.startsOf("cpegate").size() == 2; }));
  auto restarted = tree.startsOf("cpegate")[1];
  EXPECT_EQ(restarted.show + restarted.report + restarted.language, "001033");
  EXPECT_EQ(form.supervision.table[1].processId, restarted.pid);
  EXPECT_EQ(form.supervision.table[1].state, 1);
  EXPECT_EQ(form.supervision.state, 1);
}

TEST_F(ConsoleSupervision, AChildThatKeepsCrashingWaitsLongerEachTime) {
  setenv("STANDIN_CPEGATE_EXIT_AFTER_MS", "150", 1);
  TMainForm form;
  form.SetRestartPolicy({300, 5000, 60000});
  form.StartActionExecute();
  QString statusWhileWaiting;
  ASSERT_TRUE(processUntil(
      [&] {
        if (!form.StatusPanels[3]->text().isEmpty()) statusWhileWaiting = form.StatusPanels[3]->text();
        return tree.startsOf("cpegate").size() >= 5;
      },
      20000));
  auto s = tree.startsOf("cpegate");
  // Each start follows the previous one's exit (150 ms) plus the restart delay: none, then
  // 300, 600 and 1200 ms.
  const long long delays[] = {0, 300, 600, 1200};
  for (int i = 0; i < 4; ++i) EXPECT_GE(s[i + 1].ms - s[i].ms, 150 + delays[i]) << "restart " << i + 1;
  EXPECT_GT(s[4].ms - s[3].ms, s[2].ms - s[1].ms);
  EXPECT_TRUE(statusWhileWaiting.contains("cpegate")) << statusWhileWaiting.toStdString();
  EXPECT_EQ(form.supervision.state, 1);
}

// A menu or tool hint has the whole status bar while it shows; the panels come back after it.
TEST_F(ConsoleSupervision, AHintTakesTheWholeStatusBar) {
  TMainForm form;
  form.resize(694, 570);
  form.show();
  const QString hint = form.StopAction->statusTip();
  ASSERT_FALSE(hint.isEmpty());
  QStatusTipEvent shown(hint);
  QApplication::sendEvent(&form, &shown);
  for (int i = 1; i < 4; ++i) EXPECT_FALSE(form.StatusPanels[i]->isVisible()) << i;
  EXPECT_EQ(form.statusBar()->currentMessage(), hint);
  QApplication::processEvents();
  EXPECT_GE(form.statusBar()->width() - 20, form.statusBar()->fontMetrics().horizontalAdvance(hint)) << "room for it";
  QStatusTipEvent gone{QString()};
  QApplication::sendEvent(&form, &gone);
  for (int i = 1; i < 4; ++i) EXPECT_TRUE(form.StatusPanels[i]->isVisible()) << i;
}

TEST_F(ConsoleSupervision, StopEndsEveryChildAndTheRunningState) {
  TMainForm form;
  form.StartActionExecute();
  ASSERT_TRUE(running(form));
  ASSERT_TRUE(processUntil([&] { return tree.starts().size() == 3; }));
  form.StopActionExecute();
  for (auto& s : tree.starts()) EXPECT_TRUE(processGone(s.pid)) << s.program;
  for (auto& e : form.supervision.table) {
    EXPECT_EQ(e.processHandle, nullptr);
    EXPECT_EQ(e.state, 2);
  }
  EXPECT_EQ(form.supervision.state, 2);
  EXPECT_EQ(form.StatusPanels[1]->text(), LangText(8));
  EXPECT_FALSE(form.runTimer->isActive());
  EXPECT_FALSE(form.StopAction->isEnabled());
  ASSERT_TRUE(processUntil([&] { return form.StartAction->isEnabled(); }));
  // Stopped children are not brought back.
  processFor(700);
  EXPECT_EQ(tree.starts().size(), 3u);
}

TEST_F(ConsoleSupervision, AChildThatIgnoresTerminationIsKilledWithinTheBound) {
  setenv("STANDIN_HUB_IGNORE_TERM", "1", 1);
  TMainForm form;
  form.StartActionExecute();
  ASSERT_TRUE(running(form));
  int hub = tree.startsOf("hub").at(0).pid;
  QElapsedTimer t;
  t.start();
  form.StopActionExecute();
  EXPECT_LT(t.elapsed(), 8000);
  EXPECT_TRUE(processGone(hub));
}

TEST_F(ConsoleSupervision, AStartReportThatComesAfterStopChangesNothing) {
  TMainForm form;
  form.StartActionExecute();
  ASSERT_TRUE(running(form));
  // Stop only once every child recorded its start: one killed before could not.
  ASSERT_TRUE(processUntil([&] { return tree.starts().size() == 3; }));
  form.StopActionExecute();
  ASSERT_TRUE(processUntil([&] { return form.StartAction->isEnabled(); }));
  // Reports of children that were already being killed when Stop came.
  for (unsigned msg : {WM_CPEGATE_START_RESULT, WM_FILEDEPOT_START_RESULT, WM_HUB_START_RESULT}) {
    for (long ok : {1L, 0L}) {
      auto sent = std::async(std::launch::async, [msg, ok] {
        auto w = qarv::win32::FindWindowA("TMainForm", LoadLangString(502).c_str());
        return w ? qarv::win32::SendMessageA(w, msg, 4, ok) : -1;
      });
      ASSERT_TRUE(
          processUntil([&] { return sent.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; }));
      EXPECT_NE(sent.get(), -1);
    }
  }
  EXPECT_EQ(form.supervision.state, 2);
  EXPECT_TRUE(form.StartAction->isEnabled());
  EXPECT_FALSE(form.StopAction->isEnabled());
  EXPECT_FALSE(form.runTimer->isActive());
  EXPECT_TRUE(boxes.calls.empty());
  EXPECT_EQ(tree.starts().size(), 3u);  // nothing started anew
}

// The file depot started again for its new settings may fail while the server runs: every child goes,
// and the window shows the server stopped, its run time no longer counting.
TEST_F(ConsoleSupervision, AFailureReportWhileRunningShowsTheServerStopped) {
  TMainForm form;
  form.StartActionExecute();
  ASSERT_TRUE(running(form));
  ASSERT_TRUE(processUntil([&] {
    return tree.starts().size() == 3 && form.supervision.table[1].state == 1 && form.supervision.table[2].state == 1;
  }));
  ASSERT_TRUE(form.runTimer->isActive());
  auto sent = std::async(std::launch::async, [] {
    auto w = qarv::win32::FindWindowA("TMainForm", LoadLangString(502).c_str());
    return w ? qarv::win32::SendMessageA(w, WM_FILEDEPOT_START_RESULT, 5, 0) : -1;
  });
  ASSERT_TRUE(processUntil([&] { return sent.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; }));
  EXPECT_NE(sent.get(), -1);
  ASSERT_TRUE(processUntil([&] { return !boxes.calls.empty(); }));
  EXPECT_EQ(boxes.calls[0].text, LangText(5));
  for (auto& s : tree.starts()) EXPECT_TRUE(processGone(s.pid)) << s.program;
  for (auto& e : form.supervision.table) {
    EXPECT_EQ(e.processHandle, nullptr) << e.exeName;
    EXPECT_EQ(e.state, 2) << e.exeName;
  }
  EXPECT_EQ(form.supervision.state, 2);
  EXPECT_EQ(form.StatusPanels[1]->text(), LangText(8));
  EXPECT_FALSE(form.runTimer->isActive());
  EXPECT_TRUE(processUntil([&] { return form.StartAction->isEnabled() && !form.StopAction->isEnabled(); }));
}

TEST_F(ConsoleSupervision, SettingsChangedMessageStartsRestartsAndStopsTheFileDepot) {
  TMainForm form;
  auto send1224 = [&] {
    auto sent = std::async(std::launch::async, [] {
      auto w = qarv::win32::FindWindowA("TMainForm", LoadLangString(502).c_str());
      return w ? qarv::win32::SendMessageA(w, WM_FILESERVER_SETTINGS_CHANGED, 0, 0) : -1;
    });
    EXPECT_TRUE(processUntil([&] { return sent.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; }));
    EXPECT_NE(sent.get(), -1);
  };
  // Stopped server, ServerStatus 1: the file depot alone starts and its report switches on running.
  send1224();
  ASSERT_TRUE(processUntil([&] { return form.supervision.state == 1; }));
  EXPECT_EQ(tree.startsOf("filedepot").size(), 1u);
  EXPECT_TRUE(tree.startsOf("hub").empty());
  EXPECT_EQ(form.supervision.table[2].state, 1);
  EXPECT_EQ(form.supervision.table[0].state, 1);
  EXPECT_EQ(form.StatusPanels[1]->text(), LangText(7));

  // Running file depot, ServerStatus 1 again: replaced by a new one, and the server's run time goes on.
  int first = tree.startsOf("filedepot")[0].pid;
  form.RunSeconds = 5000;
  send1224();
  EXPECT_TRUE(processGone(first));
  ASSERT_TRUE(processUntil([&] { return tree.startsOf("filedepot").size() == 2 && form.supervision.table[2].state == 1; }));
  EXPECT_GE(form.RunSeconds, 5000) << "a depot started for its settings is no start of the server";

  // A value other than 0 or 1 changes nothing.
  tree.setInt("systemParam.ini", "FILE", "ServerStatus", 5);
  send1224();
  processFor(300);
  EXPECT_EQ(tree.startsOf("filedepot").size(), 2u);
  EXPECT_NE(form.supervision.table[2].processHandle, nullptr);

  // ServerStatus 0: stopped.
  tree.setInt("systemParam.ini", "FILE", "ServerStatus", 0);
  int second = tree.startsOf("filedepot")[1].pid;
  send1224();
  EXPECT_TRUE(processGone(second));
  EXPECT_EQ(form.supervision.table[2].state, 2);
  EXPECT_EQ(form.supervision.table[2].processHandle, nullptr);
}

TEST_F(ConsoleSupervision, ChildrenFindTheConsoleWithoutItsLanguageLibrary) {
  std::string empty = qarv::test::makeTempDir("console-nolang");
  setenv("QARV_LANGUAGE_DIR", empty.c_str(), 1);
  setenv("STANDIN_LANGUAGE_DIR", (qarv::test::root() + "/language").c_str(), 1);
  tree.setInt("server.ini", "MAIN", "LanguageID", 1033);
  TMainForm form;
  EXPECT_FALSE(HasLangLibrary());
  EXPECT_EQ(GLanguageID, 1033);
  EXPECT_EQ(form.windowTitle(), "XELT Server");
  EXPECT_TRUE(qarv::win32::FindWindowA("TMainForm", "XELT Server Console"));
  form.StartActionExecute();
  ASSERT_TRUE(running(form));
  EXPECT_EQ(form.lvGuide->item(0)->text(), "Home");
}

TEST_F(ConsoleSupervision, AutoStartStartsTheServerWithTheHomePageShown) {
  tree.setInt("server.ini", "MAIN", "AutoStart", 1);
  TMainForm form;
  EXPECT_EQ(ShownPageIndex, 0);
  ASSERT_TRUE(running(form));
}

TEST_F(ConsoleSupervision, ClosingWhileRunningAsksAndNoKeepsEverything) {
  TMainForm form;
  form.show();
  form.StartActionExecute();
  ASSERT_TRUE(running(form));
  boxes.answer = vcl::IDNO;
  form.close();
  EXPECT_TRUE(form.isVisible());
  ASSERT_EQ(boxes.calls.size(), 1u);
  EXPECT_EQ(boxes.calls[0].text, LangText(10));
  EXPECT_EQ(boxes.calls[0].type & 0xF, vcl::MB_YESNO);
  for (auto& e : form.supervision.table) EXPECT_NE(e.processHandle, nullptr);
  boxes.answer = vcl::IDYES;
  form.close();
  EXPECT_FALSE(form.isVisible());
}

TEST_F(ConsoleSupervision, RunTimeIsCountedInDaysHoursMinutesSeconds) {
  TMainForm form;
  form.RunSeconds = 86400 + 3 * 3600 + 4 * 60 + 4;
  form.runTimerTimer();
  EXPECT_EQ(form.StatusPanels[2]->text().toStdString(), FormatLangString(14, "%d%d%d%d", 1, 3, 4, 5));
  // The panel shows a long run time whole, in both languages.
  for (int language : {1033, 2052}) {
    SCOPED_TRACE(language);
    ASSERT_EQ(LoadLangLibrary(language), 0);
    form.InitGUILanguageResource();
    form.RunSeconds = 365 * 86400 + 23 * 3600 + 58 * 60 + 58;
    form.runTimerTimer();
    QLabel* panel = form.StatusPanels[2];
    EXPECT_GE(panel->width(), 200);
    EXPECT_LE(panel->fontMetrics().horizontalAdvance(panel->text()), panel->contentsRect().width()) << panel->text().toStdString();
  }
}

// The shipped settings check the depot's transfers with the factory password: the first status
// panel warns for as long as the depot runs so, and stays empty with a password of the tree's own.
TEST_F(ConsoleSupervision, APanelWarnsWhileTheDepotServesWithTheShippedPassword) {
  for (bool own : {false, true}) {
    SCOPED_TRACE(own ? "own password" : "shipped password");
    if (own) tree.setString("systemParam.ini", "FILE", "AuthPassword", "QmFja3Vw");
    TMainForm form;
    form.StartActionExecute();
    ASSERT_TRUE(running(form));
    ASSERT_TRUE(processUntil([&] { return form.supervision.table[2].state == 1; }));
    EXPECT_EQ(form.StatusPanels[0]->text().isEmpty(), own) << form.StatusPanels[0]->text().toStdString();
    EXPECT_EQ(form.StatusPanels[0]->toolTip().toStdString(), own ? "" : filedepot::kFactoryPasswordWarning);
    form.StopActionExecute();
    EXPECT_TRUE(form.StatusPanels[0]->text().isEmpty()) << "no depot runs";
    ASSERT_TRUE(processUntil([&] { return form.StartAction->isEnabled(); }));
  }
}
