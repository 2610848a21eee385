// The operator's day in the real client against the real server, seventh round: an operator whom an
// administrator kicks out from the console is told so, is back at the login form, and logs in again
// only through it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/datavault/datavault.h"
#include "plugins/host/langtext.h"
#include "server/hub/onlineoperdata.h"
#include "tests/e2e/client_stage.h"

namespace e2e {
namespace {

using qarv::test::ClientDriver;
using qarv::test::waitFor;

constexpr char kFieldPassword[] = "Field-Ops-31";

class ClientDay : public ClientStage {
 protected:
  void TearDown() override {
    if (client.alive()) client.kill();
    ClientStage::TearDown();
  }

  std::string liveSession(const std::string& login) {
    return db.scalar("SELECT COALESCE(MAX(ID), '') FROM t_onlineoperator WHERE ENDED = 0 AND LOGINNAME = '" + login + "'");
  }

  qarv::test::RunningProgram client;
  ClientDriver driver;
};

// Kick Out as the console's Online User page does it: the client says at its next keep-alive that an
// administrator logged it out and shows its login form; it has not logged in again by itself (no live
// session of the operator), and the login form opens a new session.
TEST_F(ClientDay, AKickedOutClientSaysSoAndLogsInAgainOnlyThroughItsLoginForm) {
  addOperator("fieldtech", kFieldPassword, {"SYS", "SYS_EXIT", "DEV", "DEV_DETAIL", "HELP", "HELP_ABOUT"});
  ASSERT_NO_FATAL_FAILURE(startClient(client, driver, "client-day.sock"));
  ASSERT_NO_FATAL_FAILURE(logInThroughForm(driver, "fieldtech", kFieldPassword));
  const std::string kicked = liveSession("fieldtech");
  ASSERT_FALSE(kicked.empty());
  boxes(driver);

  DbPool* pool = db_open(2, 1, 1, db.name().c_str(), db.host().c_str(), db.port(), db.user().c_str(),
                         db.password().c_str());
  ASSERT_NE(pool, nullptr);
  DbConnection* conn = db_get_connection(pool);
  ASSERT_NE(conn, nullptr);
  EXPECT_EQ(endOnlineOperData(conn, std::stoi(kicked)), kOnlineOperDeleted);
  db_free_connection(pool, conn);
  db_close(pool);

  // The keep-alive learns it within its interval; the bound leaves room for a loaded machine.
  const std::string said = LoadLangString(36615);
  std::string shown;
  EXPECT_TRUE(waitFor([&] { return (shown += boxes(driver)).find(said) != std::string::npos; }, 120000)) << shown;
  ASSERT_TRUE(windowIs(driver, "UserLoginForm")) << window(driver);
  EXPECT_EQ(liveSession("fieldtech"), "") << "not logged in again by itself";
  EXPECT_EQ(db.scalar("SELECT ENDED FROM t_onlineoperator WHERE ID = " + kicked), "1");

  ASSERT_NO_FATAL_FAILURE(logInThroughForm(driver, "fieldtech", kFieldPassword));
  const std::string again = liveSession("fieldtech");
  EXPECT_FALSE(again.empty());
  EXPECT_NE(again, kicked);
  ASSERT_TRUE(driver.run({"answer", "6"}));
  ASSERT_TRUE(driver.run({"close"})) << driver.last();
  EXPECT_EQ(client.waitExit(kClientMs), 0);
}

}  // namespace
}  // namespace e2e
