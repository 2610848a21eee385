// Deploy and backup work in sessions, with the provisioning module: downloads, template lines with
// the new instance of an AddObject, the finish status of each task, and tasks kept apart from
// operator RPCs of the same id.
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>

#include "server/cpegate/tests/cpegate_tree.h"
#include "tests/cpe/testcpe.h"

using namespace cpegatetest;
using qarv::testcpe::CpeConfig;
using qarv::testcpe::TestCpe;

namespace {

const std::string kPpp = "InternetGatewayDevice.WANDevice.1.WANConnectionDevice.1.WANPPPConnection.";

class ProvisionSession : public ::testing::Test {
 protected:
  void SetUp() override {
    tree.systemParam =
        "[FILE]\nServerIP=10.0.0.5\nServerPort=9090\nAuthUsername=fileuser\nAuthPassword=" + stored("file-pw") +
        "\n[POLL]\nStatusPollTime=5\n[NOTIFY]\nCycleNotifyTime=60\n[CPE]\nAutoAddCPE=0\n";
    std::filesystem::create_directories(tree.dir + "/configtemplate");
    ASSERT_TRUE(tree.start());
    CpeConfig config;
    config.identity.serialNumber = "SN1";
    config.acsUrl = tree.acsUrl();
    cpe = std::make_unique<TestCpe>(config);
    ASSERT_TRUE(cpe->runSession({"1 BOOT"}).ok);
    device = db.scalar("SELECT ID FROM t_device WHERE SERIALNUMBER='SN1'");
    ASSERT_NE(device, "");
  }
  void TearDown() override {
    if (HasFailure()) std::cerr << "cpegate log:\n" << tree.logText();
  }

  // A deploy task with a template for the device.
  void deployTemplate(int taskId, const std::string& name, int type, const std::string& content) {
    writeFile(tree.dir + "/configtemplate/" + name + ".cfg", content);
    db.exec("INSERT INTO t_device_tempalte (NAME, TYPE, TEMPLATEDIR, DESCRIPTION) VALUES ('" + name + "', " +
            std::to_string(type) + ", '..|configtemplate|" + name + ".cfg', 'template " + name + "')");
    std::string templateId = db.scalar("SELECT ID FROM t_device_tempalte WHERE NAME='" + name + "'");
    db.exec("INSERT INTO t_deploy_task (ID, NAME, TYPE, STATUS, DESCRIPTION) VALUES (" + std::to_string(taskId) +
            ", 'task" + std::to_string(taskId) + "', 0, 0, 'deploy " + name + "')");
    db.exec("INSERT INTO t_deploy_devices (DEPLOY_TASK_ID, DEVICE_ID, FINISH_STATUS) VALUES (" +
            std::to_string(taskId) + ", " + device + ", -1)");
    db.exec("INSERT INTO t_deploy_device_config (DEPLOY_TASK_ID, DEVICE_TEMPALTE_ID) VALUES (" +
            std::to_string(taskId) + ", " + templateId + ")");
    db.exec("COMMIT");
  }
  std::string finishStatus(const char* table, const char* column, int taskId) {
    return db.scalar(std::string("SELECT FINISH_STATUS FROM ") + table + " WHERE " + column + "=" +
                     std::to_string(taskId) + " AND DEVICE_ID=" + device);
  }

  qarv::test::TestDatabase db{"cpegate_prov"};
  CpegateTree tree{db};
  std::unique_ptr<TestCpe> cpe;
  std::string device;
};

TEST_F(ProvisionSession, ConfigurationFileGoesOutAsADownload) {
  deployTemplate(12, "ROUTERA", 1, std::string(2048, 'x'));
  auto r = cpe->runSession({"6 CONNECTION REQUEST"});
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_EQ(r.rpcs.size(), 1u);
  EXPECT_EQ(r.rpcs[0].method, "Download");
  EXPECT_EQ(r.rpcs[0].key, "cfg:12:" + device);
  std::map<std::string, std::string> expected = {{"FileType", "3 Vendor Configuration File"},
                                                 {"URL", "http://10.0.0.5:9090/download/ROUTERA.cfg"},
                                                 {"Username", "fileuser"},
                                                 {"Password", "file-pw"},
                                                 {"FileSize", "2048"},
                                                 {"TargetFileName", "ROUTERA.cfg"},
                                                 {"DelaySeconds", "10"},
                                                 {"SuccessURL", ""},
                                                 {"FailureURL", ""}};
  EXPECT_EQ(r.rpcs[0].fields, expected);
  EXPECT_EQ(readFile(tree.dir + "/httproot/download/ROUTERA.cfg"), std::string(2048, 'x'));
  // Accepted with Status 1: done once the CPE reports the transfer.
  EXPECT_EQ(finishStatus("t_deploy_devices", "DEPLOY_TASK_ID", 12), "-1");
  auto reported = cpe->reportTransferComplete(r.rpcs[0]);
  ASSERT_TRUE(reported.ok) << reported.error;
  EXPECT_EQ(finishStatus("t_deploy_devices", "DEPLOY_TASK_ID", 12), "3");
  EXPECT_EQ(db.scalar("SELECT STATUS FROM t_deploy_task WHERE ID=12"), "1");
  EXPECT_NE(db.scalar("SELECT STARTTIME FROM t_deploy_task WHERE ID=12"), "0");
  EXPECT_EQ(db.scalar("SELECT GROUP_CONCAT(CONCAT(OPERTYPE, ':', DESCRIPTION) ORDER BY ID) FROM t_interaction_notes"
                      " WHERE DEVICEID=" + device + " AND OPERTYPE IN (0, 1)"),
            "1:deploy ROUTERA");
  // The work is done: the next session has none of it.
  auto again = cpe->runSession({"6 CONNECTION REQUEST"});
  ASSERT_TRUE(again.ok) << again.error;
  EXPECT_TRUE(again.rpcs.empty());
}

TEST_F(ProvisionSession, TemplateLinesUseTheInstanceThatAddObjectCreated) {
  deployTemplate(20, "PPP", 0,
                 kPpp + "\r\nAddObject:;\r\n" + kPpp + "{i}.\r\nSetParameterValues:Username:string:alice;\r\n" + kPpp +
                     "\r\nSetParameterValues:Enable:boolean:1;\r\n");
  cpe->model().addObject(kPpp);  // instance 1 exists already; the task's object becomes 2
  auto r = cpe->runSession({"2 PERIODIC"});
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_EQ(r.rpcs.size(), 4u);
  EXPECT_EQ(r.rpcs[0].args[0], "InternetGatewayDevice.ManagementServer.PeriodicInformInterval");
  EXPECT_EQ(r.rpcs[1].method, "AddObject");
  EXPECT_EQ(r.rpcs[1].args, std::vector<std::string>{kPpp});
  EXPECT_EQ(r.rpcs[1].key, "cfg:20:" + device);
  EXPECT_EQ(r.rpcs[2].args[0], kPpp + "2.Username");
  EXPECT_EQ(r.rpcs[3].args[0], kPpp + "2.Enable");
  EXPECT_EQ(cpe->model().value(kPpp + "2.Username"), "alice");
  EXPECT_EQ(cpe->model().value(kPpp + "2.Enable"), "1");
  EXPECT_EQ(finishStatus("t_deploy_devices", "DEPLOY_TASK_ID", 20), "3");
  // With a task in the session, the interval set leaves its note too.
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM t_interaction_notes WHERE DEVICEID=" + device +
                      " AND OPERTYPE=0 AND DESCRIPTION='Set PeriodicInformInterval'"),
            "1");
}

// A task fails when any of its lines failed; the lines the CPE took stay applied, and a failed task
// of several lines keeps how many of them it took, of how many.
TEST_F(ProvisionSession, TaskFailsWhenAnyOfItsRpcsFailedAndKeepsItsAppliedLines) {
  auto set = [](const char* name, const char* value) {
    return std::string("SetParameterValues:") + name + ":string:" + value + ";\r\n";
  };
  const std::string time = "InternetGatewayDevice.Time.";
  struct Case {
    int task;
    std::string lines;
    std::string stored;  // FINISH_STATUS|FAULTCODE|LINESAPPLIED|LINECOUNT
  } cases[] = {
      {30, set("NoSuchServer", "x") + set("NTPServer1", "10.0.0.1"), "2|9003|1|2"},
      {32, set("NoSuchA", "a") + set("NoSuchB", "b") + set("NoSuchC", "c") + set("NTPServer1", "10.0.0.2"),
       "2|9003|1|4"},
      {33, set("NoSuchD", "d"), "2|9003|0|0"},
      {34, set("NTPServer1", "10.0.0.3") + set("NTPServer1", "10.0.0.4"), "3|0|0|0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.task);
    deployTemplate(c.task, "MIXED" + std::to_string(c.task), 0, time + "\r\n" + c.lines);
    auto r = cpe->runSession({"6 CONNECTION REQUEST"});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(db.scalar("SELECT CONCAT_WS('|', FINISH_STATUS, FAULTCODE, LINESAPPLIED, LINECOUNT) FROM "
                        "t_deploy_devices WHERE DEPLOY_TASK_ID=" + std::to_string(c.task)),
              c.stored);
  }
  EXPECT_EQ(cpe->model().value(time + "NTPServer1"), "10.0.0.4");
  // The refused lines of the four are named, each with its fault.
  const std::string text = db.scalar("SELECT FAULTSTRING FROM t_deploy_devices WHERE DEPLOY_TASK_ID=32");
  for (const char* name : {"NoSuchA", "NoSuchB", "NoSuchC"})
    EXPECT_NE(text.find(time + name + ": Fault 9005"), std::string::npos) << text;
}

// Each line of a template is its own SetParameterValues: a CPE that refuses two lines leaves both named
// in the device's row, the first one's code in the code column.
TEST_F(ProvisionSession, EveryRefusedLineOfATemplateStaysWithTheDeviceRow) {
  const std::string wlan = "InternetGatewayDevice.LANDevice.1.WLANConfiguration.9.";
  deployTemplate(31, "TWOLINES", 0, wlan + "\r\nSetParameterValues:Channel:unsignedInt:6;\r\n"
                                    "SetParameterValues:SSID:string:Shop-WiFi;\r\n");
  auto r = cpe->runSession({"6 CONNECTION REQUEST"});
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_EQ(r.rpcs.size(), 2u);
  EXPECT_EQ(db.scalar("SELECT CONCAT_WS('|', FINISH_STATUS, FAULTCODE, FAULTSTRING) FROM t_deploy_devices WHERE "
                      "DEPLOY_TASK_ID=31"),
            "2|9003|Invalid arguments; " + wlan + "Channel: Fault 9005: Invalid parameter name; " + wlan +
                "SSID: Fault 9005: Invalid parameter name");
}

// A template with a line that names no operation a CPE can be sent is not sent at all, not even its
// good lines: the device's row fails in the same session with the reason, which names no value.
TEST_F(ProvisionSession, ATemplateLineWithoutAnOperationFailsTheDeviceAtOnce) {
  struct Case {
    int task;
    const char* line;
    const char* reason;
  } cases[] = {
      {50, ":SSID:string:Shop-WiFi;", "has a line without an operation that cannot be sent to a CPE (under "
                                      "InternetGatewayDevice.LANDevice.1.WLANConfiguration.1.)"},
      {51, "Reboot:now;", "has a line with the operation \"Reboot\" that cannot be sent to a CPE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const std::string name = "BROKEN" + std::to_string(c.task);
    deployTemplate(c.task, name, 0,
                   "InternetGatewayDevice.LANDevice.1.WLANConfiguration.1.\r\n"
                   "SetParameterValues:Channel:unsignedInt:6;\r\n" + std::string(c.line) + "\r\n");
    auto r = cpe->runSession({"6 CONNECTION REQUEST"});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(r.rpcs.empty()) << r.rpcs.size() << " " << r.rpcs[0].method;
    EXPECT_EQ(db.scalar("SELECT CONCAT_WS('|', FINISH_STATUS, FAULTCODE) FROM t_deploy_devices WHERE DEPLOY_TASK_ID=" +
                        std::to_string(c.task)),
              "2|0");
    const std::string text =
        db.scalar("SELECT FAULTSTRING FROM t_deploy_devices WHERE DEPLOY_TASK_ID=" + std::to_string(c.task));
    EXPECT_NE(text.find("Template \"" + name + "\" " + c.reason), std::string::npos) << text;
    EXPECT_EQ(text.find("Shop-WiFi"), std::string::npos) << text;
    EXPECT_NE(db.scalar("SELECT STARTTIME FROM t_deploy_task WHERE ID=" + std::to_string(c.task)), "0");
    // Failed, it is not pending: the next session has nothing of it.
    auto again = cpe->runSession({"6 CONNECTION REQUEST"});
    ASSERT_TRUE(again.ok) << again.error;
    EXPECT_TRUE(again.rpcs.empty());
  }
}

// A failed transfer keeps the CPE's fault code and text with the device's row of the task, whether
// the CPE refused the Download or reported its failure later, and the endpoint's log names them.
TEST_F(ProvisionSession, AFailedTransferKeepsTheCpesFaultWithTheTaskRow) {
  struct Case {
    int task;
    int refusal;      // the CPE's Fault answer to the Download; 0: accepted with Status 1
    int reported;     // the fault of its TransferComplete after an accepted one
    const char* text;
    std::string logged;
  };
  const Case cases[] = {
      {40, 9010, 0, "no room left on flash", "Download of task 40 refused by device 00AABB-SN1: Fault 9010: no room"},
      {41, 0, 9018, "image signature bad", "command key \"cfg:41:" + device + "\": the transfer failed, Fault 9018: image"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.task);
    deployTemplate(c.task, "FW" + std::to_string(c.task), 1, "image");
    cpe->setFault("Download", c.refusal, c.text);
    auto r = cpe->runSession({"6 CONNECTION REQUEST"});
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.rpcs.size(), 1u);
    if (c.reported) {
      auto done = cpe->reportTransferComplete(r.rpcs[0], c.reported, 200, c.text);
      ASSERT_TRUE(done.ok) << done.error;
    }
    const int code = c.refusal ? c.refusal : c.reported;
    EXPECT_EQ(db.scalar("SELECT CONCAT_WS('|', FINISH_STATUS, FAULTCODE, FAULTSTRING) FROM t_deploy_devices WHERE "
                        "DEPLOY_TASK_ID=" + std::to_string(c.task)),
              "2|" + std::to_string(code) + "|" + c.text);
    EXPECT_NE(tree.logText().find(c.logged), std::string::npos) << tree.logText();
  }
  cpe->setFault("Download", 0);
}

TEST_F(ProvisionSession, TasksAndOperatorRpcsOfEqualIdsKeepTheirOwnResults) {
  deployTemplate(7, "SEVEN", 0, "InternetGatewayDevice.Time.\r\nSetParameterValues:NTPServer1:string:10.0.0.7;\r\n");
  db.exec("INSERT INTO t_backup_task (ID, NAME, TYPE, STATUS, DESCRIPTION) VALUES (7, 'backup7', 0, 0, 'backup seven')");
  db.exec("INSERT INTO t_backup_devices (BACKUP_TASK_ID, DEVICE_ID, FINISH_STATUS) VALUES (7, " + device + ", -1)");
  db.exec("INSERT INTO t_rpc_operator (ID, DEVICEID, METHOD, PARAMETERLIST, STATUS) VALUES (7, " + device +
          ", 'GetParameterNames', 'InternetGatewayDevice.Nothing.\\r\\nGetParameterNames:1;', 0)");
  db.exec("COMMIT");
  cpe->setFault("Upload", 9011, "Upload failure");
  auto r = cpe->runSession({"6 CONNECTION REQUEST"});
  ASSERT_TRUE(r.ok) << r.error;
  std::vector<std::string> methods;
  for (const auto& rpc : r.rpcs) methods.push_back(rpc.method);
  EXPECT_EQ(methods, (std::vector<std::string>{"SetParameterValues", "Upload", "GetParameterNames"}));
  EXPECT_EQ(r.rpcs[1].fields["FileType"], "1 Vendor Configuration File");
  EXPECT_EQ(r.rpcs[1].fields["URL"], "http://10.0.0.5:9090/upload/00AABB-SN1.cfg");
  EXPECT_EQ(finishStatus("t_deploy_devices", "DEPLOY_TASK_ID", 7), "3");
  EXPECT_EQ(finishStatus("t_backup_devices", "BACKUP_TASK_ID", 7), "2");
  EXPECT_EQ(db.scalar("SELECT RESULT FROM t_rpc_operator WHERE ID=7"), "Fault 9005: Invalid parameter name");
  EXPECT_EQ(db.scalar("SELECT GROUP_CONCAT(CONCAT(OPERTYPE, ':', DESCRIPTION) ORDER BY ID) FROM t_interaction_notes"
                      " WHERE DEVICEID=" + device + " AND OPERTYPE IN (1, 3, 4)"),
            "4:Fail!,1:deploy SEVEN,3:backup seven");
}

}  // namespace
