// A working day's mends in the real client against the real servers: a CPU monitor set up in Add
// Monitor gets its samples from a CPE that has the parameter; the system parameters are saved as
// installed, with the general password off; an exported sheet of devices already in the inventory
// is imported again without a failure, in the summary or in the operation log.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/toolbelt/ini.h"
#include "plugins/host/langtext.h"
#include "server/modules/common/oplog/oplog.h"
#include "server/modules/telemetry/sample_months.h"
#include "tests/cpe/connection_request.h"
#include "tests/e2e/client_stage.h"

namespace e2e {
namespace {

using qarv::test::ClientDriver;
using qarv::test::waitFor;

class SamplesSettingsImportDay : public ClientStage {
 protected:
  void TearDown() override {
    if (client.alive()) client.kill();
    ClientStage::TearDown();
  }
  std::string acs() const { return "http://127.0.0.1:" + std::to_string(acsPort) + "/acs"; }
  std::string deviceId(const std::string& serial) {
    return db.scalar("SELECT ID FROM t_device WHERE SERIALNUMBER = '" + serial + "'");
  }
  // Every box shown until `text` is among them (or the time is up).
  std::string boxesUntil(const std::string& text, int ms = kClientMs) {
    std::string said;
    waitFor([&] { return (said += boxes(driver)).find(text) != std::string::npos; }, ms);
    return said;
  }
  void logInAsAdmin(const std::string& socket) { startAsAdmin(client, driver, socket); }
  void closeClient() { ClientStage::closeClient(client, driver); }

  qarv::test::RunningProgram client;
  ClientDriver driver;
};

TEST_F(SamplesSettingsImportDay, ACpuMonitorGetsSamplesFromTheCpe) {
  qarv::testcpe::ConnectionRequestListener wake;
  ASSERT_NE(wake.start(), 0);
  CpeDriver cpe("CPUDAY1", acs(), wake);
  ASSERT_TRUE(cpe.boot().ok);
  cpe.startAnswering();
  const std::string id = deviceId("CPUDAY1");
  ASSERT_FALSE(id.empty());
  ASSERT_NO_FATAL_FAILURE(logInAsAdmin("cpu-day.sock"));

  ASSERT_TRUE(driver.run({"click", "mmMonitorInformationItem"})) << driver.last();
  ASSERT_TRUE(windowIs(driver, "MonitorInforForm")) << window(driver);
  ASSERT_TRUE(driver.run({"click", "btnAdd"})) << driver.last();
  ASSERT_TRUE(windowIs(driver, "AddMonitorForm")) << window(driver);
  ASSERT_TRUE(driver.run({"tick", "cbCPUUtilizationRate", "1"})) << driver.last();
  ASSERT_TRUE(driver.run({"tick", "cbMemoryUtilization", "1"})) << driver.last();
  ASSERT_TRUE(driver.run({"type", "edtPollInterval", "10"})) << driver.last();
  ASSERT_TRUE(driver.run({"click", "btnSelectDev"})) << driver.last();
  ASSERT_TRUE(windowIs(driver, "SelectDeviceForm")) << window(driver);
  ASSERT_TRUE(driver.run({"type", "edtCondition", "00AABB-CPUDAY1"})) << driver.last();
  ASSERT_TRUE(driver.run({"click", "btnSearch"})) << driver.last();
  ASSERT_TRUE(driver.run({"click", "btnAll"})) << driver.last();
  ASSERT_TRUE(driver.run({"click", "btnOk"})) << driver.last();
  ASSERT_TRUE(windowIs(driver, "AddMonitorForm")) << window(driver);
  boxes(driver);
  ASSERT_TRUE(driver.run({"click", "bbtnOk"})) << driver.last();
  ASSERT_TRUE(windowIs(driver, "MonitorInforForm")) << window(driver) << " " << boxes(driver);

  // The monitor poll wakes the CPE, which is read in its session: 37 % CPU, 75 % of its memory used.
  const std::string table = telemetry::sampleTableFor(std::time(nullptr));
  const std::string samples = "SELECT GROUP_CONCAT(DISTINCT CONCAT(ITEMTYPE, '=', DATA) ORDER BY ITEMTYPE) FROM " +
                              table + " WHERE DEVICEID = " + id;
  const std::string tableThere = "SELECT COUNT(*) FROM information_schema.tables WHERE table_schema = '" + db.name() +
                                 "' AND table_name = '" + table + "'";
  std::string seen;
  EXPECT_TRUE(waitFor([&] { return db.scalar(tableThere) == "1" && (seen = db.scalar(samples)) == "0=37,1=75"; },
                      120000))
      << seen << "\n" << cpe.errors();

  // The monitor view opens on the CPU monitor with its chart.
  std::vector<std::string> monitors;
  ASSERT_TRUE(driver.waitFor({"rows", "lvDataStatDevice"}, [&](const std::string&) {
    monitors = driver.records();
    return monitors.size() == 2;
  }, 10000)) << driver.last();
  ASSERT_TRUE(driver.run({"choose", "lvDataStatDevice", "1"})) << driver.last();
  ASSERT_TRUE(driver.run({"click", "pmViewDetail"})) << driver.last();
  ASSERT_TRUE(windowIs(driver, "PerfMonitorForm")) << window(driver);
  EXPECT_TRUE(driver.run({"exists", "UtilizationChartForm"})) << driver.last();
  ASSERT_TRUE(driver.run({"close"}));
  ASSERT_TRUE(windowIs(driver, "MonitorInforForm")) << window(driver);
  ASSERT_TRUE(driver.run({"close"}));
  ASSERT_TRUE(windowIs(driver, "MainForm")) << window(driver);
  cpe.stop();
  EXPECT_EQ(cpe.errors(), "");
  ASSERT_NO_FATAL_FAILURE(closeClient());
}

TEST_F(SamplesSettingsImportDay, SystemParametersAreSavedWithTheGeneralPasswordOff) {
  ASSERT_EQ(db.scalar("SELECT CONCAT(PASSSTATUS, '/', GENERALPASSWORD) FROM t_system_param"), "1/")
      << "as installed: off, no password";
  // The stage polls and notifies faster than the form takes: the shipped times, as installed.
  ini_t ini = ini_open(tree.path("conf/systemParam.ini").c_str());
  ASSERT_NE(ini, nullptr);
  ini_set_int_value(ini, "POLL", "StatusPollTime", 5);
  ini_set_int_value(ini, "NOTIFY", "CycleNotifyTime", 300);
  ASSERT_EQ(ini_save(ini), 1);
  ini_close(ini);
  ASSERT_NO_FATAL_FAILURE(logInAsAdmin("settings-day.sock"));
  ASSERT_TRUE(driver.run({"click", "mmSystemParameterItem"})) << driver.last();
  ASSERT_TRUE(windowIs(driver, "SysParameterForm")) << window(driver);
  ASSERT_TRUE(driver.run({"type", "edtOperatorIdle", "45"})) << driver.last();
  boxes(driver);
  ASSERT_TRUE(driver.run({"click", "btnOk"})) << driver.last();
  const std::string said = boxesUntil(LoadLangString(9));
  // A new idle lock: the success says when the other operators' clients take it.
  EXPECT_EQ(said, "Prompt\t" + LoadLangString(9) + "\\n" + LoadLangString(63565));
  EXPECT_EQ(db.scalar("SELECT CONCAT(OPERATORIDLE, '/', PASSSTATUS) FROM t_system_param"), "45/1");

  // Switched on without a password, it is refused, and the box says where.
  ASSERT_TRUE(driver.run({"choose", "cmbPassStatus", LoadLangString(38027)})) << driver.last();
  ASSERT_TRUE(driver.run({"click", "btnOk"})) << driver.last();
  const std::string refused = boxesUntil(LoadLangString(38032));
  EXPECT_NE(refused.find(LoadLangString(38040)), std::string::npos) << "names the page: " << refused;
  EXPECT_EQ(db.scalar("SELECT PASSSTATUS FROM t_system_param"), "1");
  ASSERT_TRUE(driver.run({"close"}));
  ASSERT_TRUE(windowIs(driver, "MainForm")) << window(driver);
  ASSERT_NO_FATAL_FAILURE(closeClient());
}

// A TCP port below 9000 that nothing listens on and that could be bound a moment ago.
int freePortBelow9000() {
  for (int port = 5000 + static_cast<int>(std::time(nullptr) % 3000); port < 9000; ++port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    if (free) return port;
  }
  return 0;
}

// The depot of many installations listens below 9000 (80, 443, 8080): the form shows that port and
// saves the other settings with it; a port outside TCP's is refused by the field's name.
TEST_F(SamplesSettingsImportDay, SystemParametersAreSavedWithTheDepotBelow9000) {
  console.terminate(30000);
  depotPort = freePortBelow9000();
  ASSERT_GT(depotPort, 0);
  writeSettings();
  // The stage polls and notifies faster than the form takes: the shipped times, as installed.
  ini_t ini = ini_open(tree.path("conf/systemParam.ini").c_str());
  ASSERT_NE(ini, nullptr);
  ini_set_int_value(ini, "POLL", "StatusPollTime", 5);
  ini_set_int_value(ini, "NOTIFY", "CycleNotifyTime", 300);
  ASSERT_EQ(ini_save(ini), 1);
  ini_close(ini);
  ASSERT_TRUE(console.start(tree, "console"));
  ASSERT_TRUE(waitFor([&] {
    return qarv::test::portOpen(hubPort) && qarv::test::portOpen(acsPort) && qarv::test::portOpen(depotPort);
  }, kStartMs)) << tree.logText();
  ASSERT_NO_FATAL_FAILURE(logInAsAdmin("settings-depot.sock"));
  ASSERT_TRUE(driver.run({"click", "mmSystemParameterItem"})) << driver.last();
  ASSERT_TRUE(windowIs(driver, "SysParameterForm")) << window(driver);
  ASSERT_TRUE(driver.run({"text", "edtFilePort"})) << driver.last();
  EXPECT_EQ(driver.last(), std::to_string(depotPort)) << "the port the depot listens on";
  ASSERT_TRUE(driver.run({"type", "edtHeartTime", "25"})) << driver.last();
  ASSERT_TRUE(driver.run({"type", "edtOperatorIdle", "40"})) << driver.last();
  boxes(driver);
  ASSERT_TRUE(driver.run({"click", "btnOk"})) << driver.last();
  EXPECT_EQ(boxesUntil(LoadLangString(9)), "Prompt\t" + LoadLangString(9) + "\\n" + LoadLangString(63565));
  EXPECT_EQ(db.scalar("SELECT CONCAT(HEARTTIME, '/', OPERATORIDLE, '/', FILEPORT) FROM t_system_param"),
            "25/40/" + std::to_string(depotPort));
  EXPECT_TRUE(qarv::test::portOpen(depotPort)) << "the depot still serves there";

  // Beyond TCP's ports: refused, and the box names the field.
  ASSERT_TRUE(driver.run({"type", "edtFilePort", "70000"})) << driver.last();
  ASSERT_TRUE(driver.run({"click", "btnOk"})) << driver.last();
  const std::string refused = boxesUntil(LoadLangFormat(17, "%s%s", "1", "65535"));
  EXPECT_NE(refused.find(LoadLangString(38008)), std::string::npos) << "names the field: " << refused;
  EXPECT_EQ(db.scalar("SELECT FILEPORT FROM t_system_param"), std::to_string(depotPort));
  ASSERT_TRUE(driver.run({"close"}));
  ASSERT_TRUE(windowIs(driver, "MainForm")) << window(driver);
  ASSERT_NO_FATAL_FAILURE(closeClient());
}

// The first CPE authentication user makes every CPE prove a pair: the real client asks before it
// saves, with the devices that have proved none; No saves nothing, Yes adds the user.
TEST_F(SamplesSettingsImportDay, TheFirstCpeUserIsAskedForWithTheDevicesItCutsOff) {
  ASSERT_EQ(db.scalar("SELECT COUNT(*) FROM t_device_auth_user"), "0");
  for (int i = 1; i <= 4; ++i)
    db.exec("INSERT INTO t_device (NAME, OUI, SERIALNUMBER) VALUES ('basic cpe', '00AABB', 'FIRSTUSER-" +
            std::to_string(i) + "')");
  const std::string unproved = db.scalar("SELECT COUNT(*) FROM t_device WHERE AUTHUSERID = 0");
  ASSERT_NO_FATAL_FAILURE(logInAsAdmin("settings-cpeuser.sock"));
  ASSERT_TRUE(driver.run({"click", "mmCPEAuthenticatedUserItem"})) << driver.last();
  ASSERT_TRUE(windowClassIs(driver, "qarv::admin::TCPEAuthenticatedUserForm")) << window(driver);
  ASSERT_TRUE(driver.run({"click", "btnAdd"})) << driver.last();
  ASSERT_TRUE(windowClassIs(driver, "qarv::admin::TAddCPEAuthenticatedUserForm")) << window(driver);
  ASSERT_TRUE(driver.run({"type", "edtUserName", "fieldcpe"})) << driver.last();
  ASSERT_TRUE(driver.run({"type", "edtPassword", "field-pw-1"})) << driver.last();
  boxes(driver);
  const std::string question = LoadLangFormat(37114, "%d", std::stoi(unproved));
  ASSERT_TRUE(driver.run({"answer", "7"}));  // No
  ASSERT_TRUE(driver.run({"click", "bbtnOk"})) << driver.last();
  EXPECT_NE(boxesUntil(question).find(question), std::string::npos);
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM t_device_auth_user"), "0") << "No: nothing saved";
  ASSERT_TRUE(driver.run({"answer", "6"}));  // Yes
  ASSERT_TRUE(driver.run({"click", "bbtnOk"})) << driver.last();
  EXPECT_NE(boxesUntil(LoadLangString(37109)).find(LoadLangString(37109)), std::string::npos);
  EXPECT_EQ(db.scalar("SELECT USERNAME FROM t_device_auth_user"), "fieldcpe");
  ASSERT_TRUE(windowClassIs(driver, "qarv::admin::TCPEAuthenticatedUserForm")) << window(driver);
  ASSERT_TRUE(driver.run({"close"}));
  ASSERT_TRUE(windowIs(driver, "MainForm")) << window(driver);
  ASSERT_NO_FATAL_FAILURE(closeClient());
}

TEST_F(SamplesSettingsImportDay, ReimportingPresentDevicesFailsNoneAndLogsThemAsPresent) {
  const std::vector<std::string> serials = {"SHEET1", "SHEET2", "SHEET3"};
  for (const std::string& serial : serials) {
    qarv::testcpe::CpeConfig config;
    config.identity.serialNumber = serial;
    config.acsUrl = acs();
    qarv::testcpe::TestCpe cpe(config);
    ASSERT_TRUE(cpe.runSession({"0 BOOTSTRAP", "1 BOOT"}).ok) << serial;
  }
  const std::string nextId = db.scalar("SELECT AUTO_INCREMENT FROM information_schema.tables WHERE table_schema = '" +
                                       db.name() + "' AND table_name = 't_device'");
  ASSERT_NO_FATAL_FAILURE(logInAsAdmin("import-day.sock"));
  ASSERT_TRUE(driver.waitFor({"rows", "lvInformation"}, [&](const std::string&) {
    return driver.records().size() >= serials.size();
  }, kPushMs)) << driver.last();

  const std::string sheet = tree.path("tmp/devices.xlsx");
  ASSERT_TRUE(driver.run({"click", "pmExportItem"})) << driver.last();
  ASSERT_TRUE(windowClassIs(driver, "QFileDialog")) << window(driver);
  ASSERT_TRUE(driver.run({"file", sheet})) << driver.last();
  boxesUntil(LoadLangString(40211));
  ASSERT_TRUE(std::filesystem::exists(sheet));

  const int64_t since = std::time(nullptr);
  ASSERT_TRUE(driver.run({"click", "pmImportItem"})) << driver.last();
  ASSERT_TRUE(windowClassIs(driver, "QFileDialog")) << window(driver);
  ASSERT_TRUE(driver.run({"file", sheet})) << driver.last();
  const std::string summary = LoadLangFormat(63302, "%d%d%d%d", 0, 3, 0, 3);
  const std::string said = boxesUntil(summary);
  EXPECT_NE(said.find(summary), std::string::npos) << said;

  // One row a device, as the summary counts it: there already, no failure; no id was spent.
  const std::string table = GOperLog::tableNameFor(since);
  EXPECT_EQ(db.scalar("SELECT GROUP_CONCAT(CONCAT(OPERDESC, RESULT) ORDER BY OPERDESC SEPARATOR ' ') FROM " + table +
                      " WHERE OPERDESC LIKE '60101;%' OR OPERDESC LIKE '60112;%'"),
            "60112;00AABB-SHEET1;1 60112;00AABB-SHEET2;1 60112;00AABB-SHEET3;1");
  EXPECT_EQ(db.scalar("SELECT AUTO_INCREMENT FROM information_schema.tables WHERE table_schema = '" + db.name() +
                      "' AND table_name = 't_device'"),
            nextId);
  ASSERT_NO_FATAL_FAILURE(closeClient());
}

}  // namespace
}  // namespace e2e
