// A transfer day in the real client against the real server and test CPEs: a parameter that has no
// default in the data model put into a template through the editor and deployed; a Download the CPE
// refuses, its fault shown in the task's device list; a device that cannot be woken, which holds its
// task until its own Inform; a template the CPE took in part; a refused reboot's row in the operation
// log.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "server/modules/common/tests/oplog_rows.h"
#include "tests/e2e/client_stage.h"

namespace e2e {
namespace {

using qarv::test::ClientDriver;

constexpr char kSsid[] = "InternetGatewayDevice.LANDevice.1.WLANConfiguration.1.SSID";

class TransferDay : public ClientStage {
 protected:
  void TearDown() override {
    if (client.alive()) client.kill();
    for (auto& cpe : cpes) cpe->stop();
    ClientStage::TearDown();
  }

  // The client logged in, and a CPE of `serial` registered by its boot session, answering its
  // connection requests and listed online in the client. `prepare` runs before the CPE answers.
  CpeDriver& startDay(const std::string& serial, const std::function<void(CpeDriver&)>& prepare = {}) {
    startClient(client, driver, "transfer-day.sock");
    logInThroughForm(driver, "admin", kAdminPassword);
    wake.start();
    return addCpe(serial, prepare);
  }
  // A further CPE, registered; one that `answering` is false for is listed but never woken.
  CpeDriver& addCpe(const std::string& serial, const std::function<void(CpeDriver&)>& prepare = {},
                    bool answering = true) {
    cpes.push_back(
        std::make_unique<CpeDriver>(serial, "http://127.0.0.1:" + std::to_string(acsPort) + "/acs", wake));
    CpeDriver& cpe = *cpes.back();
    if (prepare) prepare(cpe);
    const auto boot = cpe.boot();
    EXPECT_TRUE(boot.ok) << boot.error;
    if (answering) cpe.startAnswering();
    EXPECT_TRUE(waitFor([&] {
      for (const std::string& r : listRows(driver, allDevices()))
        if (cells(r).size() > 9 && cells(r)[3] == serial && (!answering || cells(r)[9] == "Online")) return true;
      return false;
    }, kPushMs)) << serial << " is not listed" << (answering ? " online" : "");
    driver.run({"boxes"});
    return cpe;
  }

  // A configuration template of `type` (0 lines, 1 a whole file) stored over the hub.
  void storeTemplate(const std::string& name, int type, const std::string& content) {
    OperatorSession op(hubPort, "admin");
    ASSERT_EQ(op.logIn(kAdminPassword, 0), 1);
    auto tpl = request(3, 1, 1);
    tpl->addString("login", op.login());
    tpl->addString("name", name);
    tpl->addInt("type", type);
    tpl->addString("description", "template of the day");
    const auto added = op.ask(*tpl, 3);
    ASSERT_EQ(added.size(), 3u);
    ASSERT_EQ(added[0], 1);
    ASSERT_EQ(op.upload(3, 1, 6, {0, added[1]}, content, 2), (std::vector<int>{1, added[1]}));
    EXPECT_EQ(op.logOut(), 1);
  }

  std::vector<std::string> taskRowWhen(const std::string& name, const std::string& status) {
    return ClientStage::taskRowWhen(driver, name, status);
  }
  // The Result of each device of task `name` (by serial) in its Modify dialog, opened from the open
  // task list and closed again; the breaks the list allows in a parameter path left out.
  std::map<std::string, std::string> deviceResults(const std::string& name, size_t devices) {
    std::map<std::string, std::string> results;
    if (!driver.run({"choose", "ListView1", name}) || !driver.run({"click", "btnModify"}) ||
        !windowClassIs(driver, "qarv::provision::TModifyTaskFrom"))
      return {{"", "no dialog: " + driver.last() + " " + window(driver)}};
    std::vector<std::string> listed;
    driver.waitFor({"rows", "lvDevice"}, [&](const std::string&) {
      listed = driver.records();
      return listed.size() == devices;
    }, 5000);
    for (const std::string& r : listed) {
      std::string result = cells(r).back();
      for (size_t at; (at = result.find("\u200B")) != std::string::npos;) result.erase(at, 3);
      results[cells(r).at(4)] = result;
    }
    driver.run({"close"});
    if (!windowIs(driver, "DeployTaskForm")) results[""] = "not back in the list: " + window(driver);
    return results;
  }

  std::string allDevices() {
    const std::vector<std::string> nodes = rows(driver, "tvControl");
    return nodes.empty() ? std::string() : nodes[0];
  }

  // The configuration deploy wizard: the template, the devices whose serial starts with `serial`
  // (`devices` of them), the task's name.
  void deploy(const std::string& templateName, const std::string& serial, const std::string& taskName,
              size_t devices = 1) {
    ASSERT_TRUE(driver.run({"click", "mmDeployDeviceConfigurationItem"})) << driver.last();
    ASSERT_TRUE(windowIs(driver, "DeployProvisionForm")) << window(driver);
    ASSERT_TRUE(driver.run({"choose", "combName", templateName})) << driver.last();
    ASSERT_TRUE(driver.run({"click", "btnSelectDevice"})) << driver.last();
    ASSERT_TRUE(windowIs(driver, "SelectDeviceForm")) << window(driver);
    ASSERT_TRUE(driver.run({"type", "edtCondition", "00AABB-" + serial})) << driver.last();
    ASSERT_TRUE(driver.run({"click", "btnSearch"})) << driver.last();
    ASSERT_TRUE(driver.run({"click", "btnAll"})) << driver.last();
    ASSERT_TRUE(driver.run({"click", "btnOk"})) << driver.last();
    ASSERT_TRUE(windowIs(driver, "DeployProvisionForm")) << window(driver);
    ASSERT_EQ(rows(driver, "ListView1").size(), devices) << driver.last();
    ASSERT_TRUE(driver.run({"click", "btnNext"})) << driver.last();
    ASSERT_TRUE(driver.run({"type", "edtTaskName", taskName})) << driver.last();
    driver.run({"boxes"});
    ASSERT_TRUE(driver.run({"click", "btnFinish"})) << driver.last();
    ASSERT_TRUE(windowIs(driver, "MainForm")) << window(driver) << " " << boxes(driver);
    EXPECT_EQ(cells(boxes(driver)).size(), 2u) << "one word that the task was made";
  }

  qarv::testcpe::ConnectionRequestListener wake;
  std::vector<std::unique_ptr<CpeDriver>> cpes;
  qarv::test::RunningProgram client;
  ClientDriver driver;
};

// The SSID has no default value in the TR-098 model: the editor lists it unticked all the same, the
// operator gives it a value and ticks it, and the deployed template sets it on the CPE.
TEST_F(TransferDay, AParameterWithoutADefaultGoesThroughTheEditorToTheCpe) {
  CpeDriver& cpe = startDay("TDAY1", [](CpeDriver& c) { c.setParameter(kSsid, "factory-net"); });
  ASSERT_FALSE(HasFatalFailure());

  ASSERT_TRUE(driver.run({"click", "mmConfigurateTemplateLibraryItem"})) << driver.last();
  ASSERT_TRUE(windowIs(driver, "ConfigTemplateLibraryForm")) << window(driver);
  ASSERT_TRUE(driver.run({"click", "btnAdd"})) << driver.last();
  ASSERT_TRUE(windowIs(driver, "AddProvisionTemplateForm")) << window(driver);
  ASSERT_TRUE(driver.run({"type", "edtName", "WLAN-E2E"})) << driver.last();
  ASSERT_TRUE(driver.run({"click", "btnEdit"})) << driver.last();
  ASSERT_TRUE(windowIs(driver, "CfgTemplateContentForm")) << window(driver);
  ASSERT_TRUE(driver.run({"choose", "cbChoice", "TR-098"})) << driver.last();
  // The node's caption holds the path from the nearest object shown above it.
  std::string node;
  for (const std::string& r : rows(driver, "tvNode")) {
    const std::string caption = r.substr(r.find_first_not_of('>'));
    const std::string end = "WLANConfiguration.{i}.";
    if (caption.size() >= end.size() && caption.compare(caption.size() - end.size(), end.size(), end) == 0)
      node = caption;
  }
  ASSERT_FALSE(node.empty()) << driver.last();
  ASSERT_TRUE(driver.run({"click", "tvNode", node})) << driver.last();

  // Every writable parameter of the object has its row, SSID among them, unticked and empty.
  std::vector<std::string> listed;
  ASSERT_TRUE(driver.waitFor({"rows", "ListView1"}, [&](const std::string&) {
    listed = driver.records();
    return listed.size() > 1;
  }, 5000)) << driver.last();
  std::string ssidRow;
  for (const std::string& r : listed)
    if (cells(r).size() > 3 && cells(r)[2] == "SSID") ssidRow = r;
  ASSERT_FALSE(ssidRow.empty()) << driver.last();
  EXPECT_EQ(cells(ssidRow)[3], "") << "no default value: " << ssidRow;
  ASSERT_TRUE(driver.run({"checks", "ListView1"}));
  EXPECT_EQ(driver.last().find('1'), std::string::npos) << "nothing ticked before the operator ticks: "
                                                        << driver.last();

  ASSERT_TRUE(driver.run({"click", "ListView1", "SSID"})) << driver.last();
  ASSERT_TRUE(driver.run({"type", "edtInstanceValue", "1;1"})) << driver.last();
  ASSERT_TRUE(driver.run({"type", "edtSetValue", "E2E-Net"})) << driver.last();
  ASSERT_TRUE(driver.run({"click", "btnModify"})) << driver.last();
  ASSERT_TRUE(driver.run({"tick", "ListView1", "1", "SSID"})) << driver.last();
  ASSERT_TRUE(driver.run({"choose", "combOperator", "SetParameterValues"})) << driver.last();
  ASSERT_TRUE(driver.run({"click", "btnNext"})) << driver.last();
  ASSERT_EQ(rows(driver, "ListView2").size(), 1u) << driver.last();
  ASSERT_TRUE(driver.run({"click", "btnFinish"})) << driver.last();
  ASSERT_TRUE(windowIs(driver, "AddProvisionTemplateForm")) << window(driver) << " " << boxes(driver);
  ASSERT_TRUE(driver.run({"text", "memContent"}));
  EXPECT_NE(driver.last().find("SetParameterValues:SSID:string:E2E-Net;"), std::string::npos) << driver.last();
  EXPECT_NE(driver.last().find("InternetGatewayDevice.LANDevice.1.WLANConfiguration.1."), std::string::npos)
      << driver.last();
  ASSERT_TRUE(driver.run({"click", "btnOk"})) << driver.last();
  ASSERT_TRUE(windowIs(driver, "ConfigTemplateLibraryForm")) << window(driver) << " " << boxes(driver);
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM t_device_tempalte WHERE NAME = 'WLAN-E2E'"), "1");
  ASSERT_TRUE(driver.run({"close"}));
  ASSERT_TRUE(windowIs(driver, "MainForm")) << window(driver);
  driver.run({"boxes"});

  ASSERT_NO_FATAL_FAILURE(deploy("WLAN-E2E", "TDAY1", "e2e-wlan"));
  EXPECT_TRUE(waitFor([&] { return cpe.parameter(kSsid) == "E2E-Net"; }, kPushMs))
      << cpe.parameter(kSsid) << "; " << cpe.errors();
  EXPECT_TRUE(waitFor([&] {
    return db.scalar("SELECT d.FINISH_STATUS FROM t_deploy_devices d JOIN t_deploy_task t ON t.ID = d.DEPLOY_TASK_ID"
                     " WHERE t.NAME = 'e2e-wlan'") == "3";
  }, kPushMs));
}

// The CPE refuses the Download of a file template: the task's device list names its fault code
// and text, and the endpoint's log says which device refused which task.
TEST_F(TransferDay, ARefusedDownloadShowsTheCpesFaultInTheTask) {
  ASSERT_NO_FATAL_FAILURE(storeTemplate("FILE-E2E", 1, "ntp=e2e.example\n"));
  startDay("TDAY2", [](CpeDriver& c) { c.setFault("Download", 9010, "Download failure: no room on flash"); });
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_NO_FATAL_FAILURE(deploy("FILE-E2E", "TDAY2", "e2e-file"));
  const std::string row = "SELECT CONCAT_WS('|', d.FINISH_STATUS, d.FAULTCODE, d.FAULTSTRING) FROM t_deploy_devices d"
                          " JOIN t_deploy_task t ON t.ID = d.DEPLOY_TASK_ID WHERE t.NAME = 'e2e-file'";
  EXPECT_TRUE(waitFor([&] { return db.scalar(row).rfind("2|", 0) == 0; }, kPushMs)) << db.scalar(row);
  EXPECT_EQ(db.scalar(row), "2|9010|Download failure: no room on flash");

  // The task list shows it finished; its Modify dialog lists the device with the fault.
  ASSERT_TRUE(driver.run({"click", "mmDeployTasksItem"})) << driver.last();
  ASSERT_TRUE(windowIs(driver, "DeployTaskForm")) << window(driver);
  const std::vector<std::string> taskRow = taskRowWhen("e2e-file", "Finished");
  ASSERT_FALSE(taskRow.empty()) << "no row of the task in the list";
  EXPECT_EQ(taskRow[0], "Finished");
  ASSERT_TRUE(driver.run({"choose", "ListView1", "e2e-file"})) << driver.last();
  ASSERT_TRUE(driver.run({"click", "btnModify"})) << driver.last();
  ASSERT_TRUE(windowClassIs(driver, "qarv::provision::TModifyTaskFrom")) << window(driver);
  std::vector<std::string> devices;
  EXPECT_TRUE(driver.waitFor({"rows", "lvDevice"}, [&](const std::string&) {
    devices = driver.records();
    return devices.size() == 1;
  }, 5000)) << driver.last();
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(cells(devices[0]).back(), "Failed, Fault 9010: Download failure: no room on flash") << devices[0];
  ASSERT_TRUE(driver.run({"close"}));
  ASSERT_TRUE(windowIs(driver, "DeployTaskForm")) << window(driver);
  ASSERT_TRUE(driver.run({"close"}));
  ASSERT_TRUE(windowIs(driver, "MainForm")) << window(driver);

  const std::string task = db.scalar("SELECT ID FROM t_deploy_task WHERE NAME = 'e2e-file'");
  EXPECT_NE(tree.logText().find("Download of task " + task +
                                " refused by device 00AABB-TDAY2: Fault 9010: Download failure: no room on flash"),
            std::string::npos);
}

// A deploy to a CPE that answers and one that cannot be woken: the one not woken is not failed, it
// waits for its next Inform, and the task is running, not finished, until that Inform has run its
// line; then the task is finished, succeeded, with the end time of that moment.
TEST_F(TransferDay, AnUnwokenDeviceWaitsForItsInformAndHoldsItsTaskTillThen) {
  const std::string ntp = "InternetGatewayDevice.Time.NTPServer1";
  ASSERT_NO_FATAL_FAILURE(
      storeTemplate("NTP-WAIT", 0, "InternetGatewayDevice.Time.\r\nSetParameterValues:NTPServer1:string:wait.example;\r\n"));
  startDay("TWAIT1");
  ASSERT_FALSE(HasFatalFailure());
  // Nothing listens at its connection-request address.
  const std::string nowhere = "http://127.0.0.1:" + std::to_string(qarv::test::freeTcpPort()) + "/cr";
  CpeDriver& unwoken = addCpe("TWAIT2", [&](CpeDriver& c) { c.setConnectionRequestUrl(nowhere); }, false);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_NO_FATAL_FAILURE(deploy("NTP-WAIT", "TWAIT", "e2e-wait", 2));

  auto task = [&] {
    return db.scalar("SELECT CONCAT_WS(' ', STATUS, RESULT, ENDTIME) FROM t_deploy_task WHERE NAME = 'e2e-wait'");
  };
  const std::string deviceRows =
      "SELECT GROUP_CONCAT(v.SERIALNUMBER, ' ', d.FINISH_STATUS, ' ', d.WAKE_FAILED ORDER BY v.SERIALNUMBER) FROM "
      "t_deploy_devices d JOIN t_deploy_task t ON t.ID = d.DEPLOY_TASK_ID JOIN t_device v ON v.ID = d.DEVICE_ID "
      "WHERE t.NAME = 'e2e-wait'";
  ASSERT_TRUE(waitFor([&] { return db.scalar(deviceRows) == "TWAIT1 3 0,TWAIT2 -1 1"; }, kPushMs))
      << db.scalar(deviceRows);
  // The hub's poll has seen it (a second a pass) and does not finish it.
  ASSERT_TRUE(waitFor([&] { return task() == "1 1 0"; }, kPushMs)) << task();
  std::this_thread::sleep_for(std::chrono::seconds(3));
  EXPECT_EQ(task(), "1 1 0") << "still running while a device waits";

  ASSERT_TRUE(driver.run({"click", "mmDeployTasksItem"})) << driver.last();
  ASSERT_TRUE(windowIs(driver, "DeployTaskForm")) << window(driver);
  std::vector<std::string> row = taskRowWhen("e2e-wait", "Executing");
  ASSERT_GE(row.size(), 8u);
  EXPECT_EQ(row[0], "Executing");
  EXPECT_EQ(row[6], "") << "no end time";
  EXPECT_EQ(row[7], "") << "no result";
  EXPECT_EQ(deviceResults("e2e-wait", 2),
            (std::map<std::string, std::string>{{"TWAIT1", "Success"},
                                                {"TWAIT2", "Waiting for its next Inform (it could not be woken)"}}));

  // Minutes later, at its periodic Inform, it runs the line: the task is finished then, not before.
  const long long informed = static_cast<long long>(std::time(nullptr));
  unwoken.inform({"2 PERIODIC"});
  EXPECT_EQ(unwoken.errors(), "");
  EXPECT_EQ(unwoken.parameter(ntp), "wait.example");
  ASSERT_TRUE(waitFor([&] { return task().rfind("4 2 ", 0) == 0; }, kPushMs)) << task();
  EXPECT_GE(std::stoll(task().substr(4)), informed);
  EXPECT_EQ(db.scalar(deviceRows), "TWAIT1 3 0,TWAIT2 3 0");
  row = taskRowWhen("e2e-wait", "Finished");
  ASSERT_GE(row.size(), 8u);
  EXPECT_EQ(row[0], "Finished");
  EXPECT_NE(row[6], "");
  EXPECT_EQ(row[7], "Succeeded");
  EXPECT_EQ(deviceResults("e2e-wait", 2),
            (std::map<std::string, std::string>{{"TWAIT1", "Success"}, {"TWAIT2", "Success"}}));
  ASSERT_TRUE(driver.run({"close"}));
  ASSERT_TRUE(windowIs(driver, "MainForm")) << window(driver);
}

// A four-line template on a CPE that lacks three of its parameters: the lines go as one RPC each, the
// fourth is applied, and the device's Result says so beside the faults of the three.
TEST_F(TransferDay, ATemplateTheCpeTookInPartSaysHowMuchOfItWasApplied) {
  const std::string time = "InternetGatewayDevice.Time.";
  std::string lines = time + "\r\n";
  for (const char* name : {"NTPServer2", "NTPServer3", "NTPServer4", "NTPServer1"})
    lines += std::string("SetParameterValues:") + name + ":string:part.example;\r\n";
  ASSERT_NO_FATAL_FAILURE(storeTemplate("NTP-PART", 0, lines));
  CpeDriver& cpe = startDay("TPART1");
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_NO_FATAL_FAILURE(deploy("NTP-PART", "TPART1", "e2e-part"));
  const std::string row = "SELECT CONCAT_WS('|', d.FINISH_STATUS, d.FAULTCODE, d.LINESAPPLIED, d.LINECOUNT) FROM "
                          "t_deploy_devices d JOIN t_deploy_task t ON t.ID = d.DEPLOY_TASK_ID WHERE t.NAME = 'e2e-part'";
  ASSERT_TRUE(waitFor([&] { return db.scalar(row).rfind("2|", 0) == 0; }, kPushMs)) << db.scalar(row);
  EXPECT_EQ(db.scalar(row), "2|9003|1|4");
  EXPECT_EQ(cpe.parameter(time + "NTPServer1"), "part.example") << "the fourth line stays applied";

  ASSERT_TRUE(driver.run({"click", "mmDeployTasksItem"})) << driver.last();
  ASSERT_TRUE(windowIs(driver, "DeployTaskForm")) << window(driver);
  const std::vector<std::string> task = taskRowWhen("e2e-part", "Finished");
  ASSERT_GE(task.size(), 8u);
  EXPECT_EQ(task[7], "Failed");
  std::string refused = "Invalid arguments";
  for (const char* name : {"NTPServer2", "NTPServer3", "NTPServer4"})
    refused += "; " + time + name + ": Fault 9005: Invalid parameter name";
  EXPECT_EQ(deviceResults("e2e-part", 1),
            (std::map<std::string, std::string>{
                {"TPART1", "1 of 4 lines applied; failed: Fault 9003: " + refused}}));
  ASSERT_TRUE(driver.run({"close"}));
  ASSERT_TRUE(windowIs(driver, "MainForm")) << window(driver);
}

// A reboot the CPE refuses: the operation log's row of its queueing turns failed with the CPE's
// fault as the reason once the answer comes.
TEST_F(TransferDay, TheLogRowOfARefusedRebootSaysFailed) {
  startDay("TDAY3", [](CpeDriver& c) { c.setFault("Reboot", 9001, "Request denied"); });
  ASSERT_FALSE(HasFatalFailure());
  std::string id;
  for (const std::string& r : listRows(driver, allDevices()))
    if (cells(r).size() > 3 && cells(r)[3] == "TDAY3") id = cells(r)[0];
  ASSERT_FALSE(id.empty());
  ASSERT_TRUE(driver.run({"choose", "lvInformation", id})) << driver.last();
  ASSERT_TRUE(driver.run({"answer", "6"}));
  ASSERT_TRUE(driver.run({"click", "pmReboot"})) << driver.last();
  std::string said;
  EXPECT_TRUE(waitFor([&] {
    said += boxes(driver) + "\n";
    return said.find("Fault 9001: Request denied") != std::string::npos;
  }, kPushMs)) << said;

  // Every month table from the test's start on: a day that crosses a month's end finds its rows.
  const auto logged = qarv::modules::test::operLogRowsOf(db, db.created(), "60110;Reboot;00AABB-TDAY3;");
  const std::string outcome = "|0|65040;Fault 9001: Request denied;";
  EXPECT_EQ(logged.count, 1u) << logged;
  EXPECT_TRUE(logged.rows.size() > outcome.size() &&
              logged.rows.compare(logged.rows.size() - outcome.size(), outcome.size(), outcome) == 0)
      << logged;

  // The operator reads it so in the log window.
  ASSERT_TRUE(driver.run({"click", "mmOperationLogItem"})) << driver.last();
  ASSERT_TRUE(windowIs(driver, "OperationLogForm")) << window(driver);
  std::string logRow;
  for (const std::string& r : rows(driver, "lvOperationLog"))
    if (r.find("Queue Reboot for device 00AABB-TDAY3") != std::string::npos) logRow = r;
  ASSERT_FALSE(logRow.empty()) << driver.last();
  EXPECT_EQ(cells(logRow).at(5), "Failed") << logRow;
  ASSERT_TRUE(driver.run({"close"}));
  ASSERT_TRUE(windowIs(driver, "MainForm")) << window(driver);
}

}  // namespace
}  // namespace e2e
