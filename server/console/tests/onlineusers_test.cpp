// The Online users page over a real database: paging, kick-out, and a fresh connection after
// Stop and Start.
#include <gtest/gtest.h>

#include "consoletest.h"
#include "platform/toolbelt/passwordstore.h"
#include "server/common/langlib.h"
#include "server/console/Mainfrm.h"
#include "server/console/Onlineusersfrm.h"
#include "server/console/consoleglobals.h"
#include "tests/support/testdb.h"

using namespace consoletest;

namespace {

class ConsoleOnlineUsers : public ::testing::Test {
 protected:
  void SetUp() override {
    db.exec(
        "CREATE TABLE IF NOT EXISTS t_onlineoperator (ID INT NOT NULL AUTO_INCREMENT, LOGINNAME VARCHAR(30) NOT NULL, "
        "SESSIONID VARCHAR(50) NOT NULL DEFAULT '', LOGINIP VARCHAR(49) NOT NULL DEFAULT '', LISTENPORT INT NOT NULL "
        "DEFAULT 0, CONNECTPORT INT NOT NULL DEFAULT 0, LOGINTIME BIGINT NOT NULL DEFAULT 0, POLLTIME BIGINT NOT NULL "
        "DEFAULT 0, ENDED TINYINT NOT NULL DEFAULT 0, PRIMARY KEY (ID))");
    std::string stored;
    ASSERT_TRUE(toolbelt::passwordToStored(db.password(), stored));
    tree.setString("server.ini", "CORE", "DataBaseName", db.name());
    tree.setString("server.ini", "CORE", "DataBaseHost", db.host());
    tree.setInt("server.ini", "CORE", "DataBasePort", db.port());
    tree.setString("server.ini", "CORE", "DataBaseUser", db.user());
    tree.setString("server.ini", "CORE", "DataBasePWD", stored);
  }
  void sessions(int count, const char* firstName = "oper") {
    for (int i = 1; i <= count; ++i) {
      std::string name = i == 1 ? firstName : "oper" + std::to_string(i);
      db.exec("INSERT INTO t_onlineoperator (LOGINNAME, SESSIONID, LOGINIP, LISTENPORT, CONNECTPORT, LOGINTIME, POLLTIME) "
              "VALUES ('" + name + "', 'S" + std::to_string(i) + "', '10.0.0." + std::to_string(i) + "', 4000, " +
              std::to_string(5000 + i) + ", 1700000000, 1700000000)");
    }
  }
  // A running server: the stand-ins report and the console opens its pool.
  void start(TMainForm& form) {
    form.StartActionExecute();
    ASSERT_TRUE(processUntil([&] { return form.supervision.state == 1 && GDbPool != nullptr; }));
  }
  TOnlineUsersForm* page(TMainForm& form) {
    form.OnlineUsersActionExecute();
    return _OnlineUsersForm;
  }
  void select(TOnlineUsersForm* p, int row) { p->lvOnlineUser->selectRow(row); }
  std::string info(int a, int b, int c, int d, int e) {
    return FormatLangString(1004, "%d%d%d%d%d", a, b, c, d, e);
  }

  qarv::test::TestDatabase db{"console_online"};
  ConsoleTree tree;
  MessageBoxes boxes{vcl::IDYES};
};

}  // namespace

TEST_F(ConsoleOnlineUsers, SevenSessionsFivePerPage) {
  sessions(7);
  TMainForm form;
  start(form);
  TOnlineUsersForm* p = page(form);
  EXPECT_EQ(p->lblPageInfo->text().toStdString(), info(7, 1, 5, 1, 2));
  EXPECT_FALSE(p->btnHome->isEnabled());
  EXPECT_FALSE(p->btnPrior->isEnabled());
  EXPECT_TRUE(p->btnNext->isEnabled());
  EXPECT_TRUE(p->btnEnd->isEnabled());
  EXPECT_EQ(p->Model->cellText(0, 1), "oper");
  EXPECT_EQ(p->Model->cellText(0, 4), "10.0.0.1");
  EXPECT_EQ(p->Model->cellText(0, 5), "4000") << "the push port, not the login's source port";
  EXPECT_FALSE(p->Model->cellText(0, 3).isEmpty());
  p->btnNextClick();
  EXPECT_EQ(p->lblPageInfo->text().toStdString(), info(7, 6, 7, 2, 2));
  EXPECT_EQ(p->Model->itemCount(), 2);
  EXPECT_EQ(p->Model->cellText(1, 1), "oper7");
  EXPECT_EQ(p->Model->cellText(0, 0), "6");  // numbered on from the page before
  EXPECT_EQ(p->Model->cellText(1, 0), "7");
  EXPECT_TRUE(p->btnHome->isEnabled());
  EXPECT_FALSE(p->btnNext->isEnabled());
}

// A session that an administrator ended stays in the table until its keep-alives stop; it is
// no longer online.
TEST_F(ConsoleOnlineUsers, SessionsEndedByAnAdministratorAreNotListed) {
  sessions(3);
  db.exec("UPDATE t_onlineoperator SET ENDED = 1 WHERE LOGINNAME = 'oper2'");
  TMainForm form;
  start(form);
  TOnlineUsersForm* p = page(form);
  ASSERT_EQ(p->Model->itemCount(), 2);
  EXPECT_EQ(p->lblPageInfo->text().toStdString(), info(2, 1, 2, 1, 1));
  EXPECT_EQ(p->Model->cellText(0, 1), "oper");
  EXPECT_EQ(p->Model->cellText(1, 1), "oper3");
  // The list numbers its rows, whatever ids the sessions between them had.
  EXPECT_EQ(p->Model->cellText(0, 0), "1");
  EXPECT_EQ(p->Model->cellText(1, 0), "2");
  db.exec("UPDATE t_onlineoperator SET ENDED = 1 WHERE LOGINNAME = 'oper3'");
  p->bbtnRefreshClick();
  EXPECT_EQ(p->Model->itemCount(), 1);
  EXPECT_EQ(p->TotalCount, 1);
}

TEST_F(ConsoleOnlineUsers, KickingOutTheOnlyRowOfPageTwoGoesBackToPageOne) {
  sessions(6);
  TMainForm form;
  start(form);
  TOnlineUsersForm* p = page(form);
  p->btnEndClick();
  ASSERT_EQ(p->Model->itemCount(), 1);
  select(p, 0);
  p->bbtnKickOutClick();
  EXPECT_EQ(boxes.lastText().toStdString(), FormatLangString(1012, "%s", "oper6"));
  // Ended, not deleted: its client learns at its next keep-alive that it was logged out.
  EXPECT_EQ(db.scalar("SELECT ENDED FROM t_onlineoperator WHERE LOGINNAME='oper6'"), "1");
  EXPECT_EQ(p->CurrentPage, 1);
  EXPECT_EQ(p->PageCount, 1);
  EXPECT_EQ(p->Model->itemCount(), 5);
  EXPECT_EQ(p->lblPageInfo->text().toStdString(), info(5, 1, 5, 1, 1));
}

TEST_F(ConsoleOnlineUsers, AdminStaysOtherCaseIsKickedNothingWithoutSelectionOrOnNo) {
  sessions(1, "admin");
  sessions(1, "Admin");
  TMainForm form;
  start(form);
  TOnlineUsersForm* p = page(form);
  ASSERT_EQ(p->TotalCount, 2);

  p->bbtnKickOutClick();
  EXPECT_EQ(boxes.lastText(), LangText(11));

  select(p, 0);
  p->bbtnKickOutClick();
  EXPECT_EQ(boxes.lastText(), LangText(1013));
  EXPECT_EQ(db.rowCount("SELECT ID FROM t_onlineoperator WHERE ENDED = 0"), 2);

  select(p, 1);
  boxes.answer = vcl::IDNO;
  p->bbtnKickOutClick();
  EXPECT_EQ(db.rowCount("SELECT ID FROM t_onlineoperator WHERE ENDED = 0"), 2);

  boxes.answer = vcl::IDYES;
  p->bbtnKickOutClick();
  EXPECT_EQ(db.scalar("SELECT ENDED FROM t_onlineoperator WHERE LOGINNAME='Admin'"), "1");
  EXPECT_EQ(db.rowCount("SELECT ID FROM t_onlineoperator WHERE ENDED = 0"), 1);
  EXPECT_EQ(p->TotalCount, 1);
}

TEST_F(ConsoleOnlineUsers, PageSizeChangeKeepsTheFirstRowShown) {
  sessions(20);
  TMainForm form;
  start(form);
  TOnlineUsersForm* p = page(form);
  p->btnNextClick();
  p->cbPerPage->setCurrentIndex(1);  // 15
  EXPECT_EQ(p->lblPageInfo->text().toStdString(), info(20, 1, 15, 1, 2));
}

TEST_F(ConsoleOnlineUsers, AfterStopAndStartTheListComesThroughTheNewPool) {
  sessions(2);
  TMainForm form;
  start(form);
  TOnlineUsersForm* p = page(form);
  ASSERT_EQ(p->TotalCount, 2);
  DbPool* firstPool = GDbPool;

  form.StopActionExecute();
  EXPECT_EQ(GDbPool, nullptr);
  EXPECT_FALSE(p->HasConnection());
  p->bbtnRefreshClick();  // no pool: an empty page, no use of the closed one
  EXPECT_EQ(p->TotalCount, 0);

  ASSERT_TRUE(processUntil([&] { return form.StartAction->isEnabled(); }));
  sessions(1);
  start(form);
  ASSERT_NE(GDbPool, nullptr);
  p->bbtnRefreshClick();
  EXPECT_EQ(p->TotalCount, 3);
  EXPECT_EQ(p->ConnectionPool, GDbPool);
  EXPECT_NE(p->ConnectionPool, firstPool);
}

// Stop with operators logged in asks first, naming how many; No keeps every program running. The
// page shows the sessions as soon as a Start opened the new pool, without a Refresh.
TEST_F(ConsoleOnlineUsers, StopAsksWhileOperatorsAreOnlineAndStartShowsThemAtOnce) {
  sessions(3);
  TMainForm form;
  start(form);
  TOnlineUsersForm* p = page(form);
  ASSERT_EQ(p->TotalCount, 3);
  boxes.answer = vcl::IDNO;
  form.StopActionExecute();
  EXPECT_EQ(boxes.lastText().toStdString(), FormatLangString(1014, "%d", 3));
  EXPECT_EQ(form.supervision.state, 1) << "No: nothing stopped";
  EXPECT_NE(GDbPool, nullptr);
  boxes.answer = vcl::IDYES;
  form.StopActionExecute();
  EXPECT_EQ(GDbPool, nullptr);
  EXPECT_EQ(p->TotalCount, 0);
  ASSERT_TRUE(processUntil([&] { return form.StartAction->isEnabled(); }));
  start(form);
  EXPECT_EQ(p->TotalCount, 3) << "read at the start, no Refresh";
}

TEST_F(ConsoleOnlineUsers, RefreshAfterEveryoneLeftShowsAnEmptyPage) {
  sessions(3);
  TMainForm form;
  start(form);
  TOnlineUsersForm* p = page(form);
  db.exec("DELETE FROM t_onlineoperator");
  p->bbtnRefreshClick();
  EXPECT_EQ(p->TotalCount, 0);
  EXPECT_EQ(p->PageCount, 1);
  EXPECT_EQ(p->Model->itemCount(), 0);
  for (QPushButton* b : {p->btnHome, p->btnPrior, p->btnNext, p->btnEnd}) EXPECT_FALSE(b->isEnabled());
}
