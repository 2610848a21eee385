// A fifth round of the operator's day in the real client against the real servers: the statistics
// report shows the CPU and memory samples the CWMP endpoint stored; a device detail saved after a
// change of its remark keeps the device's authentication type, so the wake that follows still
// carries the device's pair; a reboot of a device that cannot be reached is withdrawn after the box
// said it would be, and the operation log says it did not run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "platform/toolbelt/ini.h"
#include "plugins/host/langtext.h"
#include "server/modules/common/tests/oplog_rows.h"
#include "server/modules/telemetry/sample_months.h"
#include "tests/cpe/connection_request.h"
#include "tests/e2e/client_stage.h"

namespace e2e {
namespace {

using qarv::test::ClientDriver;
using qarv::test::waitFor;

class WakeRebootReportDay : public ClientStage {
 protected:
  void TearDown() override {
    if (client.alive()) client.kill();
    ClientStage::TearDown();
  }
  std::string acs() const { return "http://127.0.0.1:" + std::to_string(acsPort) + "/acs"; }
  void logInAsAdmin(const std::string& socket) { startAsAdmin(client, driver, socket); }
  void closeClient() { ClientStage::closeClient(client, driver); }
  // Every box shown until `text` is among them (or the time is up).
  std::string boxesUntil(const std::string& text, int ms = kClientMs) {
    std::string said;
    waitFor([&] { return (said += boxes(driver) + "\n").find(text) != std::string::npos; }, ms);
    return said;
  }
  // The device list's id cell of the device `serial`, once it is listed (empty when it is not).
  std::string listedId(const std::string& serial) {
    std::string id;
    waitFor([&] {
      const std::vector<std::string> nodes = rows(driver, "tvControl");
      if (nodes.empty()) return false;
      for (const std::string& r : listRows(driver, nodes[0]))
        if (cells(r).size() > 3 && cells(r)[3] == serial) id = cells(r)[0];
      return !id.empty();
    }, kPushMs);
    return id;
  }

  // Text `id` of the language table the client shows for `language` (its source, as shipped).
  static std::string languageText(const std::string& language, unsigned id) {
    std::ifstream in(qarv::test::sourceDir() + (language == "2052" ? "/language/chinese.txt" : "/language/english.txt"));
    const std::string key = std::to_string(id) + "\t";
    for (std::string line; std::getline(in, line);)
      if (line.rfind(key, 0) == 0) return line.substr(key.size());
    return "<no text " + std::to_string(id) + ">";
  }

  qarv::test::RunningProgram client;
  ClientDriver driver;
};

// Monitors of CPU and memory, polled by the endpoint every 10 s: their samples are in the report.
TEST_F(WakeRebootReportDay, TheReportShowsTheCpuAndMemorySamplesTheEndpointStored) {
  qarv::testcpe::ConnectionRequestListener wake;
  ASSERT_NE(wake.start(), 0);
  wake.setCredentials(kWakeUser, kWakePassword);
  CpeDriver cpe("RPTDAY1", acs(), wake);
  ASSERT_TRUE(cpe.boot().ok);
  cpe.startAnswering();
  const std::string id = db.scalar("SELECT ID FROM t_device WHERE SERIALNUMBER = 'RPTDAY1'");
  ASSERT_FALSE(id.empty());
  for (int item : {0, 1})
    db.exec("INSERT INTO t_data_stat_devices (ITEMTYPE, DEVICEID, POLLINTERVAL, LASTTIME, STATUS) VALUES (" +
            std::to_string(item) + ", " + id + ", 10, 0, 0)");
  // The item objects Add Monitor stores from the shipped item file.
  db.exec("INSERT INTO t_data_statitemobject (ITEMTYPE, DEVICETYPE, PORTNUM, RPCNAME, OBJNAME, VALUETYPE) VALUES"
          " (0, 'default', 1, 'GetParameterValues', 'InternetGatewayDevice.DeviceInfo.ProcessStatus.CPUUsage',"
          " 'unsignedInt'), (1, 'default', 1, 'GetParameterValues',"
          " 'InternetGatewayDevice.DeviceInfo.MemoryStatus.Free', 'unsignedInt')");
  db.exec("COMMIT");
  const std::string table = telemetry::sampleTableFor(std::time(nullptr));
  const std::string tableThere = "SELECT COUNT(*) FROM information_schema.tables WHERE table_schema = '" + db.name() +
                                 "' AND table_name = '" + table + "'";
  const std::string samples = "SELECT GROUP_CONCAT(DISTINCT CONCAT(ITEMTYPE, '=', DATA) ORDER BY ITEMTYPE) FROM " +
                              table + " WHERE DEVICEID = " + id;
  std::string seen;
  ASSERT_TRUE(waitFor([&] { return db.scalar(tableThere) == "1" && (seen = db.scalar(samples)) == "0=37,1=75"; },
                      120000))
      << seen << "\n" << cpe.errors();

  // In English, then in Chinese: the same monitors, reported with their samples and no word of any
  // left out.
  for (const char* language : {"1033", "2052"}) {
    SCOPED_TRACE(language);
    ini_t ini = ini_open(tree.path("conf/client.ini").c_str());
    ASSERT_NE(ini, nullptr);
    ini_set_int_value(ini, "MAIN", "LanguageID", std::atoi(language));
    ASSERT_EQ(ini_save(ini), 1);
    ini_close(ini);
    ASSERT_NO_FATAL_FAILURE(logInAsAdmin(std::string("report-day-") + language + ".sock"));
    ASSERT_TRUE(driver.run({"click", "mmStatisticalReportItem"})) << driver.last();
    ASSERT_TRUE(windowClassIs(driver, "TReportSettingsForm")) << window(driver);
    const std::vector<std::string> monitors = rows(driver, "tvMonitor");
    ASSERT_EQ(monitors.size(), 3u) << driver.last();
    ASSERT_TRUE(driver.run({"tick", "tvMonitor", "1", monitors[0]})) << driver.last();
    ASSERT_TRUE(driver.run({"type", "edtReportTitle", "Load today"})) << driver.last();
    boxes(driver);
    ASSERT_TRUE(driver.run({"click", "bbtnOk"})) << driver.last();
    ASSERT_TRUE(windowClassIs(driver, "TStaticsReportForm", 30000)) << window(driver) << " " << boxes(driver);
    EXPECT_EQ(boxes(driver), "") << "no monitor is left out";
    ASSERT_TRUE(driver.run({"text", "CppWebBrowser"})) << driver.last();
    const std::string report = driver.last();
    EXPECT_NE(report.find("Load today"), std::string::npos);
    for (unsigned item : {55104u, 55105u}) {
      const std::string title = languageText(language, item);
      EXPECT_NE(report.find(title), std::string::npos) << title << " in " << report;
    }
    // The samples' values as the table shows them ("37%", or with decimals).
    for (const char* value : {"37", "75"})
      EXPECT_TRUE(report.find(std::string(value) + "%") != std::string::npos ||
                  report.find(std::string(value) + ".0") != std::string::npos)
          << value << " in " << report;
    ASSERT_TRUE(driver.run({"close"}));
    ASSERT_TRUE(windowClassIs(driver, "TReportSettingsForm")) << window(driver);
    ASSERT_TRUE(driver.run({"close"}));
    ASSERT_TRUE(windowIs(driver, "MainForm")) << window(driver);
    ASSERT_NO_FATAL_FAILURE(closeClient());
  }
  cpe.stop();
  EXPECT_EQ(cpe.errors(), "");
}

// A device registered by its CPE has the empty authentication type: its wakes carry the pair of the
// installation's [DEVICE] settings. Its detail shows that as the default, a Modify of the remark
// keeps it, and the reboot that follows wakes the CPE through its Digest challenge.
TEST_F(WakeRebootReportDay, ADetailModifyKeepsTheAuthenticationTypeAndTheWakeCarriesThePair) {
  qarv::testcpe::ConnectionRequestListener wake;
  ASSERT_NE(wake.start(), 0);
  wake.setCredentials(kWakeUser, kWakePassword);  // Digest, as TR-069 has a CPE ask
  CpeDriver cpe("AUTHDAY1", acs(), wake);
  ASSERT_TRUE(cpe.boot().ok);
  cpe.startAnswering();
  ASSERT_EQ(db.scalar("SELECT CONCAT('[', AUTHTYPE, ']', USERNAME) FROM t_device WHERE SERIALNUMBER = 'AUTHDAY1'"),
            std::string("[]") + kWakeUser);
  ASSERT_NO_FATAL_FAILURE(logInAsAdmin("auth-day.sock"));
  const std::string id = listedId("AUTHDAY1");
  ASSERT_FALSE(id.empty());

  ASSERT_TRUE(driver.run({"choose", "lvInformation", id})) << driver.last();
  ASSERT_TRUE(driver.run({"click", "pmDetailItem"})) << driver.last();
  ASSERT_TRUE(windowIs(driver, "ModifyDeviceDetailForm")) << window(driver);
  ASSERT_TRUE(driver.run({"text", "cbAuthType"}));
  EXPECT_EQ(driver.last(), LoadLangString(40145));
  ASSERT_TRUE(driver.run({"enabled", "edtUserName"}));
  EXPECT_EQ(driver.last(), "1") << "the pair that is sent is open to edit";
  ASSERT_TRUE(driver.run({"type", "memoRemarks", "cabinet 3"})) << driver.last();
  ASSERT_TRUE(driver.run({"click", "btnModify"})) << driver.last();
  const std::string saved = boxesUntil(LoadLangString(40131));
  EXPECT_NE(saved.find(LoadLangString(40131)), std::string::npos) << saved;
  ASSERT_TRUE(windowIs(driver, "MainForm")) << window(driver);
  EXPECT_EQ(db.scalar("SELECT CONCAT('[', AUTHTYPE, ']', USERNAME, '|', REMARKS) FROM t_device"
                      " WHERE SERIALNUMBER = 'AUTHDAY1'"),
            std::string("[]") + kWakeUser + "|cabinet 3");

  // The reboot's wake answers the Digest challenge; the CPE's session runs it at once.
  const int acceptedBefore = wake.accepted("/AUTHDAY1");
  ASSERT_TRUE(driver.run({"choose", "lvInformation", id})) << driver.last();
  ASSERT_TRUE(driver.run({"answer", "6"}));
  ASSERT_TRUE(driver.run({"click", "pmReboot"})) << driver.last();
  EXPECT_TRUE(waitFor([&] {
    for (const RpcSeen& rpc : cpe.rpcs())
      if (rpc.method == "Reboot") return true;
    return false;
  }, kPushMs)) << "refused wakes: " << wake.refused() << "\n" << cpe.errors();
  EXPECT_GT(wake.accepted("/AUTHDAY1"), acceptedBefore);
  EXPECT_EQ(wake.refused(), 0) << "every wake carried the pair";
  EXPECT_EQ(wake.basicCredentialsSeen(), 0);
  // Reached in time: its log record stays succeeded after the withdrawal's housekeeping.
  const auto logged = qarv::modules::test::operLogRowsOf(db, db.created(), "60110;Reboot;00AABB-AUTHDAY1;");
  EXPECT_EQ(logged.count, 1u) << logged;
  EXPECT_TRUE(waitFor([&] { return db.scalar("SELECT COUNT(*) FROM t_rpc_operator") == "0"; }, kPushMs));
  const auto after = qarv::modules::test::operLogRowsOf(db, db.created(), "60110;Reboot;00AABB-AUTHDAY1;");
  EXPECT_NE(after.rows.find("|1|"), std::string::npos) << after;
  cpe.stop();
  EXPECT_EQ(cpe.errors(), "");
  ASSERT_NO_FATAL_FAILURE(closeClient());
}

// A device whose connection-request port is closed: the box says that a device not reached within
// 10 s is not rebooted, the operation is withdrawn after them, the log record of its queueing says
// it did not run, and the device's next session gets no reboot.
TEST_F(WakeRebootReportDay, ARebootOfADeviceNotReachedIsWithdrawnAndTheLogSaysSo) {
  auto wake = std::make_unique<qarv::testcpe::ConnectionRequestListener>();
  ASSERT_NE(wake->start(), 0);
  CpeDriver cpe("GONEDAY1", acs(), *wake);
  ASSERT_TRUE(cpe.boot().ok);
  wake.reset();  // nobody answers the wake any more
  ASSERT_NO_FATAL_FAILURE(logInAsAdmin("gone-day.sock"));
  const std::string id = listedId("GONEDAY1");
  ASSERT_FALSE(id.empty());

  ASSERT_TRUE(driver.run({"choose", "lvInformation", id})) << driver.last();
  ASSERT_TRUE(driver.run({"answer", "6"}));
  ASSERT_TRUE(driver.run({"click", "pmReboot"})) << driver.last();
  const std::string box = LoadLangFormat(30151, "%d", 1);
  const std::string said = boxesUntil(box);
  EXPECT_NE(said.find(box), std::string::npos) << said;
  EXPECT_EQ(said.find("succeeded"), std::string::npos) << said;

  // Ten seconds later the client withdraws it, and the record says so.
  std::string logged;
  EXPECT_TRUE(waitFor([&] {
    logged = qarv::modules::test::operLogRowsOf(db, db.created(), "60110;Reboot;00AABB-GONEDAY1;").rows;
    return logged.find("|0|65060;") != std::string::npos;
  }, 30000)) << logged;
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM t_rpc_operator"), "0");
  ASSERT_TRUE(driver.run({"click", "mmOperationLogItem"})) << driver.last();
  ASSERT_TRUE(windowIs(driver, "OperationLogForm")) << window(driver);
  std::string logRow;
  for (const std::string& r : rows(driver, "lvOperationLog"))
    if (r.find("Queue Reboot for device 00AABB-GONEDAY1") != std::string::npos) logRow = r;
  ASSERT_FALSE(logRow.empty()) << driver.last();
  EXPECT_EQ(cells(logRow).at(5), "Failed") << logRow;
  ASSERT_TRUE(driver.run({"close"}));
  ASSERT_TRUE(windowIs(driver, "MainForm")) << window(driver);

  // The device comes back on its own: its session brings no reboot.
  qarv::testcpe::CpeConfig config;
  config.identity.serialNumber = "GONEDAY1";
  config.acsUrl = acs();
  qarv::testcpe::TestCpe back(config);
  const auto session = back.runSession({"2 PERIODIC"});
  ASSERT_TRUE(session.ok) << session.error;
  for (const RpcSeen& rpc : session.rpcs) EXPECT_NE(rpc.method, "Reboot");
  ASSERT_NO_FATAL_FAILURE(closeClient());
}

}  // namespace
}  // namespace e2e
