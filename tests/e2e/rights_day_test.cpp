// Rights and times on a working day in the real client against the real server: rights an
// administrator takes away while an operator works leave that operator's menus at the next login,
// the client's own re-login included, and the hub's refusal says why; the device detail shows the
// time of the CPE's last visit as stored, also after a visit that changed nothing else.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/toolbelt/base64.h"
#include "platform/toolbelt/timetext.h"
#include "plugins/admin/admin_requests.h"
#include "plugins/admin/group_requests.h"
#include "plugins/host/langtext.h"
#include "tests/cpe/testcpe.h"
#include "tests/e2e/client_stage.h"

namespace e2e {
namespace {

using qarv::test::ClientDriver;
using qarv::test::waitFor;

constexpr char kDeskPassword[] = "Desk-Owl-42";
// What the operator holds at the start of the day.
const std::vector<std::string> kDeskRights = {"SYS",      "SYS_OM",     "SYS_OM_MPW",     "SYS_LOCK",  "SYS_EXIT",
                                              "DEV",      "DEV_DETAIL", "DEV_DETAIL_MOD", "DEV_DATAM", "DEV_DIAG",
                                              "DEV_INCORD", "HELP",     "HELP_ABOUT"};

class RightsDay : public ClientStage {
 protected:
  void TearDown() override {
    if (client.alive()) client.kill();
    ClientStage::TearDown();
  }

  void takeAway(const std::string& login, const std::string& right) {
    db.exec("DELETE FROM t_operator_auth WHERE RIGHTID = '" + right +
            "' AND OPERATORID = (SELECT ID FROM t_operator WHERE LOGINNAME = '" + login + "')");
  }

  // A CPE that registers itself by its boot session; its device id.
  std::string bootCpe(qarv::testcpe::TestCpe& cpe) {
    const auto boot = cpe.runSession({"0 BOOTSTRAP", "1 BOOT"});
    EXPECT_TRUE(boot.ok) << boot.error;
    return db.scalar("SELECT ID FROM t_device WHERE SERIALNUMBER = '" + cpe.config().identity.serialNumber + "'");
  }
  static qarv::testcpe::CpeConfig cpeConfig(const std::string& serial, int acsPort) {
    qarv::testcpe::CpeConfig config;
    config.identity.serialNumber = serial;
    config.acsUrl = "http://127.0.0.1:" + std::to_string(acsPort) + "/acs";
    return config;
  }

  // The boxes shown until one says `text`, and those of a second more: room for a box that must not
  // follow it.
  std::string boxesWith(const std::string& text) {
    std::string said;
    EXPECT_TRUE(waitFor([&] { return (said += boxes(driver)).find(text) != std::string::npos; }, kClientMs))
        << said;
    std::this_thread::sleep_for(std::chrono::seconds(1));
    return said + boxes(driver);
  }

  // "1" or "0"; the driver's word when it found no such element.
  std::string visible(const std::string& item) {
    driver.run({"visible", item});
    return driver.last();
  }
  // The device list's row of device `id` chosen (the list of every device).
  void chooseDevice(const std::string& id) {
    ASSERT_TRUE(driver.run({"rows", "tvControl"}));
    ASSERT_FALSE(driver.records().empty()) << driver.last();
    const std::string all = driver.records()[0];
    ASSERT_TRUE(waitFor([&] {
      for (const std::string& r : listRows(driver, all))
        if (cells(r)[0] == id) return true;
      return false;
    }, kPushMs)) << "device " << id << " is not listed";
    ASSERT_TRUE(driver.run({"choose", "lvInformation", id})) << driver.last();
  }
  // The detail of device `id`: its Last Update Time as shown, the form closed again.
  std::string shownLastUpdate(const std::string& id) {
    chooseDevice(id);
    if (!driver.run({"click", "pmDetailItem"})) return "click: " + driver.last();
    if (!windowIs(driver, "ModifyDeviceDetailForm")) return "window: " + window(driver);
    const std::string shown = driver.run({"text", "edtLastUpdateTime"}) ? driver.last() : "text: " + driver.last();
    driver.run({"close"});
    windowIs(driver, "MainForm");
    return shown;
  }
  static std::string timeText(const std::string& seconds) {
    char buf[32] = {0};
    gmt_datetime_to_string(std::stoi(seconds), buf);
    return buf;
  }

  qarv::test::RunningProgram client;
  ClientDriver driver;
};

// A right taken away stays out of the operator's menus from the next login on, whether the client
// logs in again by itself (the hub purged the session) or through its login form (an administrator
// ended it); a command still on screen before then is refused by the hub, and the client says why.
TEST_F(RightsDay, ARightTakenAwayLeavesTheMenusAtTheNextLoginAndItsRefusalSaysSo) {
  addOperator("deskowl", kDeskPassword, kDeskRights);
  qarv::testcpe::TestCpe cpe(cpeConfig("RIGHTS1", acsPort));
  const std::string id = bootCpe(cpe);
  ASSERT_FALSE(id.empty());
  startClient(client, driver, "rights-day.sock");
  ASSERT_NO_FATAL_FAILURE(logInThroughForm(driver, "deskowl", kDeskPassword));
  for (const char* item : {"pmDataModel", "mmDeviceDiagnosisItem", "tbtnDeviceDiagnosis", "pmDetailItem"})
    EXPECT_EQ(visible(item), "1") << item;

  // Taken away while the detail's Modify is on screen: the hub refuses it, and the client says in the
  // form's one box that the operator lacks the right, named as the rights tree shows it.
  takeAway("deskowl", "DEV_DETAIL_MOD");
  chooseDevice(id);
  ASSERT_TRUE(driver.run({"click", "pmDetailItem"})) << driver.last();
  ASSERT_TRUE(windowIs(driver, "ModifyDeviceDetailForm")) << window(driver);
  ASSERT_TRUE(driver.run({"type", "memoRemarks", "not mine to change"})) << driver.last();
  boxes(driver);
  ASSERT_TRUE(driver.run({"click", "btnModify"})) << driver.last();
  const std::string named = LoadLangFormat(63204, "%s", "Device > Detail > Modify");
  const std::string said = boxesWith(named);
  EXPECT_EQ(std::count(said.begin(), said.end(), '\t'), 1) << "one box: " << said;
  EXPECT_EQ(db.scalar("SELECT REMARKS FROM t_device WHERE ID = " + id), "");
  ASSERT_TRUE(driver.run({"close"}));
  ASSERT_TRUE(windowIs(driver, "MainForm")) << window(driver);

  struct Case {
    const char* how;
    const char* right;
    std::vector<const char*> gone;  // the elements the right showed
  };
  const Case cases[] = {
      {"the client's own re-login after the session was purged", "DEV_DIAG",
       {"mmDeviceDiagnosisItem", "tbtnDeviceDiagnosis"}},
      {"the login form after an administrator ended the session", "DEV_DATAM", {"pmDataModel", "N6"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    const std::string session = db.scalar("SELECT ID FROM t_onlineoperator WHERE LOGINNAME = 'deskowl'");
    ASSERT_FALSE(session.empty());
    takeAway("deskowl", c.right);
    for (const char* item : c.gone) EXPECT_EQ(visible(item), "1") << item << " goes only with a login";
    if (std::string(c.right) == "DEV_DIAG") {
      db.exec("DELETE FROM t_onlineoperator WHERE LOGINNAME = 'deskowl'");
    } else {
      db.exec("UPDATE t_onlineoperator SET ENDED = 1 WHERE LOGINNAME = 'deskowl'");
      // The client says the session was ended and shows its login form.
      ASSERT_NO_FATAL_FAILURE(logInThroughForm(driver, "deskowl", kDeskPassword));
    }
    // The keep-alive notices within two of its intervals; the bound leaves room for a loaded machine.
    EXPECT_TRUE(waitFor([&] { return visible(c.gone[0]) == "0"; }, 120000)) << c.gone[0];
    EXPECT_NE(db.scalar("SELECT ID FROM t_onlineoperator WHERE LOGINNAME = 'deskowl'"), session) << "a new login";
    for (const char* item : c.gone) EXPECT_EQ(visible(item), "0") << item;
    EXPECT_EQ(visible("pmDetailItem"), "1") << "what the operator still holds stays";
  }
  ASSERT_TRUE(driver.run({"answer", "6"}));
  ASSERT_TRUE(driver.run({"close"})) << driver.last();
  EXPECT_EQ(client.waitExit(kClientMs), 0);
}

// Rights taken from a group leave its member as the group's editor saves them: the member, still
// logged in with Reboot in its menu, is refused by the hub, and the one box names the right.
TEST_F(RightsDay, ARightTakenFromTheGroupRefusesItsMemberInOneBoxNamingIt) {
  std::vector<std::string> rights = kDeskRights;
  rights.push_back("DEV_REBOOT");
  addOperator("fieldowl", kDeskPassword, rights);
  qarv::testcpe::TestCpe cpe(cpeConfig("GROUP1", acsPort));
  const std::string id = bootCpe(cpe);
  ASSERT_FALSE(id.empty());
  startClient(client, driver, "group-day.sock");
  ASSERT_NO_FATAL_FAILURE(logInThroughForm(driver, "fieldowl", kDeskPassword));
  EXPECT_EQ(visible("pmReboot"), "1");

  // The administrator unticks Data Model, Device Diagnosis and Reboot in the member's group.
  {
    const int group = std::stoi(db.scalar("SELECT ID FROM t_opergroup WHERE NAME = 'fieldowl-crew'"));
    std::vector<qarv::admin::TGroupAuthItem> kept;
    for (const std::string& r : rights)
      if (r != "DEV_DATAM" && r != "DEV_DIAG" && r != "DEV_REBOOT") kept.push_back({group, r});
    std::string password = kAdminPassword;
    int algorithm = 0, session = 0;
    ASSERT_EQ(qarv::admin::loginRequest("127.0.0.1", hubPort, "admin", password, algorithm, session, 0), 1);
    EXPECT_EQ(qarv::admin::setOperGroupAuthRequest("127.0.0.1", hubPort, "admin", kept), 1);
    ASSERT_EQ(qarv::admin::deleteOnlineOperatorRequest("127.0.0.1", hubPort, "admin", session), 1);
  }
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM t_operator_auth a JOIN t_operator o ON o.ID = a.OPERATORID"
                      " WHERE o.LOGINNAME = 'fieldowl' AND a.RIGHTID IN ('DEV_DATAM', 'DEV_DIAG', 'DEV_REBOOT')"),
            "0");

  // The menu still shows Reboot until the next login; the hub refuses it.
  chooseDevice(id);
  boxes(driver);
  ASSERT_TRUE(driver.run({"click", "pmReboot"})) << driver.last();
  const std::string said = boxesWith(LoadLangFormat(63204, "%s", "Device > Reboot"));
  EXPECT_EQ(said.find(LoadLangString(8)), std::string::npos) << said;
  EXPECT_EQ(said.find("queued"), std::string::npos) << said;
  EXPECT_NE(said.find(LoadLangString(30112)), std::string::npos) << said;
  EXPECT_EQ(std::count(said.begin(), said.end(), '\t'), 2) << "the question, then one box: " << said;
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM t_rpc_operator WHERE DEVICEID = " + id), "0");
  ASSERT_TRUE(windowIs(driver, "MainForm")) << window(driver);
  ASSERT_TRUE(driver.run({"answer", "6"}));
  ASSERT_TRUE(driver.run({"close"})) << driver.last();
  EXPECT_EQ(client.waitExit(kClientMs), 0);
}

// The CPE's periodic visits change no fact the client hears of, yet each moves the stored time of
// its last update: the detail shows that time as stored when it opens.
TEST_F(RightsDay, TheDetailShowsTheLastUpdateTimeOfALaterVisit) {
  qarv::testcpe::TestCpe cpe(cpeConfig("VISIT1", acsPort));
  const std::string id = bootCpe(cpe);
  ASSERT_FALSE(id.empty());
  // The boot an hour ago, as the client loads it at its start.
  const std::string hourAgo = std::to_string(std::time(nullptr) - 3600);
  db.exec("UPDATE t_device SET LASTUPDATETIME = " + hourAgo + " WHERE ID = " + id);
  startClient(client, driver, "visit-day.sock");
  ASSERT_NO_FATAL_FAILURE(logInThroughForm(driver, "admin", kAdminPassword));
  EXPECT_EQ(shownLastUpdate(id), timeText(hourAgo));

  const auto visit = cpe.runSession({"2 PERIODIC"});
  ASSERT_TRUE(visit.ok) << visit.error;
  const std::string stored = db.scalar("SELECT LASTUPDATETIME FROM t_device WHERE ID = " + id);
  ASSERT_NE(stored, hourAgo) << "the visit moved the stored time";
  EXPECT_EQ(shownLastUpdate(id), timeText(stored));
  ASSERT_TRUE(driver.run({"answer", "6"}));
  ASSERT_TRUE(driver.run({"close"})) << driver.last();
  EXPECT_EQ(client.waitExit(kClientMs), 0);
}

}  // namespace
}  // namespace e2e
