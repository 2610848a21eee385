// Deploy and backup work in sessions, with the provisioning module: downloads, template lines with
// the new instance of an AddObject, the finish status of each task, and tasks kept apart from
// operator RPCs of the same id.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "platform/datavault/datavault.h"
#include "platform/http/http_client.h"
#include "platform/toolbelt/log.h"
#include "server/cpegate/tests/cpegate_tree.h"
#include "server/modules/provision/wake_devices.h"
#include "tests/cpe/connection_request.h"
#include "tests/cpe/testcpe.h"

using namespace cpegatetest;
using qarv::testcpe::ConnectionRequestListener;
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
  // A software deploy task of the device, its image in the library.
  void deploySoftware(int taskId, const std::string& name, const std::string& image) {
    std::filesystem::create_directories(tree.dir + "/softwarelibrary");
    writeFile(tree.dir + "/softwarelibrary/" + name, image);
    db.exec("INSERT INTO t_device_software (NAME, TYPE, SOFTWAREDIR, SIZE) VALUES ('" + name + "', 0, "
            "'..|softwarelibrary|" + name + "', " + std::to_string(image.size()) + ")");
    const std::string softwareId = db.scalar("SELECT ID FROM t_device_software WHERE NAME='" + name + "'");
    db.exec("INSERT INTO t_deploy_task (ID, NAME, TYPE, STATUS, DESCRIPTION) VALUES (" + std::to_string(taskId) +
            ", 'task" + std::to_string(taskId) + "', 1, 0, 'deploy " + name + "')");
    db.exec("INSERT INTO t_deploy_devices (DEPLOY_TASK_ID, DEVICE_ID, FINISH_STATUS) VALUES (" +
            std::to_string(taskId) + ", " + device + ", -1)");
    db.exec("INSERT INTO t_deploy_device_software (DEPLOY_TASK_ID, DEVICE_SOFTWARE_ID) VALUES (" +
            std::to_string(taskId) + ", " + softwareId + ")");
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

// After an AddObject answered with instance 2, a line names the new instance where it asks for it
// ("{i}") or names a parameter of the table itself; a line that names an instance already keeps it.
TEST_F(ProvisionSession, LinesAfterAnAddObjectKeepTheInstancesTheyName) {
  deployTemplate(21, "NAMES", 0,
                 kPpp + "\r\nAddObject:;\r\n" + kPpp + "1.\r\nSetParameterValues:Username:string:first;\r\n" + kPpp +
                     "{i}.\r\nSetParameterValues:Username:string:second;\r\n" + kPpp +
                     "\r\nSetParameterValues:Enable:boolean:1;\r\n" + kPpp + "1.\r\nDeleteObject:;\r\n");
  cpe->model().addObject(kPpp);  // instance 1 exists; the task's object becomes 2
  auto r = cpe->runSession({"6 CONNECTION REQUEST"});
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_EQ(r.rpcs.size(), 5u);
  EXPECT_EQ(r.rpcs[0].instance, 2u);
  const std::vector<std::pair<std::string, std::string>> sent = {
      {"AddObject", kPpp}, {"SetParameterValues", kPpp + "1.Username"}, {"SetParameterValues", kPpp + "2.Username"},
      {"SetParameterValues", kPpp + "2.Enable"}, {"DeleteObject", kPpp + "1."}};
  for (size_t i = 0; i < sent.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(r.rpcs[i].method, sent[i].first);
    EXPECT_EQ(r.rpcs[i].args.at(0), sent[i].second);
    EXPECT_EQ(r.rpcs[i].faultCode, 0);
  }
  EXPECT_EQ(cpe->model().value(kPpp + "2.Username"), "second");
  EXPECT_FALSE(cpe->model().has(kPpp + "1.Username"));  // instance 1 deleted, as the line asked
  EXPECT_EQ(finishStatus("t_deploy_devices", "DEPLOY_TASK_ID", 21), "3");
}

// A template that adds two objects of one table: each AddObject goes as written, and each line names
// the instance of the AddObject before it.
TEST_F(ProvisionSession, TwoAddObjectsOfOneTableEachGiveTheirLinesTheirOwnInstance) {
  deployTemplate(22, "TWOPPP", 0,
                 kPpp + "\r\nAddObject:;\r\n" + kPpp + "{i}.\r\nSetParameterValues:Username:string:first;\r\n" + kPpp +
                     "\r\nAddObject:;\r\n" + kPpp + "{i}.\r\nSetParameterValues:Username:string:second;\r\n" + kPpp +
                     "\r\nSetParameterValues:Enable:boolean:1;\r\n");
  auto r = cpe->runSession({"6 CONNECTION REQUEST"});
  ASSERT_TRUE(r.ok) << r.error;
  const std::vector<std::pair<std::string, std::string>> sent = {{"AddObject", kPpp},
                                                                 {"SetParameterValues", kPpp + "1.Username"},
                                                                 {"AddObject", kPpp},
                                                                 {"SetParameterValues", kPpp + "2.Username"},
                                                                 {"SetParameterValues", kPpp + "2.Enable"}};
  ASSERT_EQ(r.rpcs.size(), sent.size());
  for (size_t i = 0; i < sent.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(r.rpcs[i].method, sent[i].first);
    EXPECT_EQ(r.rpcs[i].args.at(0), sent[i].second);
    EXPECT_EQ(r.rpcs[i].faultCode, 0);
  }
  EXPECT_EQ(r.rpcs[2].instance, 2u);
  EXPECT_EQ(cpe->model().value(kPpp + "1.Username"), "first");
  EXPECT_EQ(cpe->model().value(kPpp + "2.Username"), "second");
  EXPECT_EQ(finishStatus("t_deploy_devices", "DEPLOY_TASK_ID", 22), "3");
}

// A SetParameterAttributes line goes as one struct the schema takes (the strict CPE refuses any other),
// its notification from the line; its row is done only when the CPE answered it. A line without a
// notification the CPE takes is refused before anything of its template is sent.
TEST_F(ProvisionSession, ASetParameterAttributesLineSetsItsNotification) {
  struct Case {
    int task;
    std::string lines;
    size_t rpcs;
    int fault;
    const char* row;
    const char* reason;
  };
  const std::string time = "InternetGatewayDevice.Time.\r\n";
  const Case cases[] = {
      {60, time + "SetParameterAttributes:NTPServer1:int:2;\r\n", 1, 0, "3|0", ""},
      {61, time + "SetParameterAttributes:NoSuchServer:int:1;\r\n", 1, 9005, "2|9005", "Invalid parameter name"},
      {62, time + "SetParameterValues:NTPServer1:string:10.0.0.9;\r\nSetParameterAttributes:NTPServer1:int:7;\r\n",
       0, 0, "2|0", "has a line SetParameterAttributes whose notification \"7\" is not 0, 1 or 2"},
      {63, time + "SetParameterAttributes:NTPServer1:int:;\r\n", 0, 0, "2|0", "whose notification \"\" is not"},
      {64, "SetParameterAttributes::int:1;\r\n", 0, 0, "2|0", "has a line SetParameterAttributes without a name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.task);
    cpe->model().setNotification("InternetGatewayDevice.Time.NTPServer1", 0);
    deployTemplate(c.task, "ATTR" + std::to_string(c.task), 0, c.lines);
    auto r = cpe->runSession({"6 CONNECTION REQUEST"});
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.rpcs.size(), c.rpcs);
    if (c.rpcs == 1) {
      EXPECT_EQ(r.rpcs[0].method, "SetParameterAttributes");
      EXPECT_EQ(r.rpcs[0].args.at(1), c.fault ? "1" : "2");
      EXPECT_EQ(r.rpcs[0].faultCode, c.fault);
    }
    EXPECT_EQ(cpe->model().get("InternetGatewayDevice.Time.NTPServer1")->notification, c.fault || !c.rpcs ? 0 : 2);
    EXPECT_EQ(cpe->model().value("InternetGatewayDevice.Time.NTPServer1"), "pool.ntp.org");
    EXPECT_EQ(db.scalar("SELECT CONCAT_WS('|', FINISH_STATUS, FAULTCODE) FROM t_deploy_devices WHERE DEPLOY_TASK_ID=" +
                        std::to_string(c.task)),
              c.row);
    const std::string text =
        db.scalar("SELECT FAULTSTRING FROM t_deploy_devices WHERE DEPLOY_TASK_ID=" + std::to_string(c.task));
    EXPECT_NE(text.find(c.reason), std::string::npos) << text;
  }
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

// A task whose template was deleted after the task was made, or whose file cannot be read, does not
// leave its devices waiting for ever: the device's row fails in its session with the reason, and a
// good task of the same session still goes out.
TEST_F(ProvisionSession, ATaskWhoseTemplateCannotBeReadFailsWithTheReason) {
  struct Case {
    int task;
    const char* name;
    bool rowGone;  // else only its file is
    const char* reason;
  } cases[] = {
      {60, "GONE60", true, "The configuration template of the task no longer exists"},
      {61, "NOFILE61", false, "The configuration template \"NOFILE61\" of the task could not be read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string task = std::to_string(c.task);
    deployTemplate(c.task, c.name, 0,
                   "InternetGatewayDevice.LANDevice.1.WLANConfiguration.1.\r\n"
                   "SetParameterValues:Channel:unsignedInt:6;");
    deployTemplate(c.task + 100, std::string("GOOD") + task, 0,
                   "InternetGatewayDevice.LANDevice.1.WLANConfiguration.1.\r\nSetParameterValues:SSID:string:Shop;");
    if (c.rowGone)
      db.exec(std::string("DELETE FROM t_device_tempalte WHERE NAME='") + c.name + "'");
    else
      std::filesystem::remove(tree.dir + "/configtemplate/" + c.name + ".cfg");
    db.exec("COMMIT");
    auto r = cpe->runSession({"6 CONNECTION REQUEST"});
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.rpcs.size(), 1u);
    EXPECT_EQ(r.rpcs[0].key, "cfg:" + std::to_string(c.task + 100) + ":" + device);
    EXPECT_EQ(finishStatus("t_deploy_devices", "DEPLOY_TASK_ID", c.task), "2");
    const std::string text = db.scalar("SELECT FAULTSTRING FROM t_deploy_devices WHERE DEPLOY_TASK_ID=" + task);
    EXPECT_EQ(text.rfind(c.reason, 0), 0u) << text;
    auto again = cpe->runSession({"6 CONNECTION REQUEST"});
    ASSERT_TRUE(again.ok) << again.error;
    EXPECT_TRUE(again.rpcs.empty());
  }
}

// So does a software task whose image was deleted from the library after the task was made, beside a
// template task and a software task that still go out in the same session.
TEST_F(ProvisionSession, ATaskWhoseSoftwareIsGoneFailsWithTheReason) {
  struct Case {
    int task;
    const char* kind;  // of the good task beside it
    std::string key;
  } cases[] = {
      {70, "software", "sw:170:" + device},
      {71, "template", "cfg:171:" + device},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    const std::string task = std::to_string(c.task);
    deploySoftware(c.task, "FWGONE" + task + ".bin", "image");
    if (std::string(c.kind) == "software")
      deploySoftware(c.task + 100, "FWGOOD" + task + ".bin", "good image");
    else
      deployTemplate(c.task + 100, "GOOD" + task, 0,
                     "InternetGatewayDevice.LANDevice.1.WLANConfiguration.1.\r\nSetParameterValues:SSID:string:Shop;");
    db.exec("DELETE FROM t_device_software WHERE NAME='FWGONE" + task + ".bin'");
    db.exec("COMMIT");
    auto r = cpe->runSession({"6 CONNECTION REQUEST"});
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.rpcs.size(), 1u);
    EXPECT_EQ(r.rpcs[0].key, c.key);
    EXPECT_EQ(db.scalar("SELECT CONCAT_WS('|', FINISH_STATUS, FAULTCODE, FAULTSTRING) FROM t_deploy_devices WHERE "
                        "DEPLOY_TASK_ID=" + task),
              "2|0|The software of the task no longer exists (it was deleted from the library after the task was "
              "made): nothing was sent.");
    EXPECT_EQ(db.scalar("SELECT STATUS FROM t_deploy_task WHERE ID=" + task), "1");  // it ran
    if (r.rpcs[0].method == "Download") {
      auto reported = cpe->reportTransferComplete(r.rpcs[0]);
      ASSERT_TRUE(reported.ok) << reported.error;
    }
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
  EXPECT_EQ(r.rpcs[1].fields["URL"], "http://10.0.0.5:9090/upload/task7-00AABB-SN1.cfg");
  EXPECT_EQ(finishStatus("t_deploy_devices", "DEPLOY_TASK_ID", 7), "3");
  EXPECT_EQ(finishStatus("t_backup_devices", "BACKUP_TASK_ID", 7), "2");
  EXPECT_EQ(db.scalar("SELECT RESULT FROM t_rpc_operator WHERE ID=7"), "Fault 9005: Invalid parameter name");
  EXPECT_EQ(db.scalar("SELECT GROUP_CONCAT(CONCAT(OPERTYPE, ':', DESCRIPTION) ORDER BY ID) FROM t_interaction_notes"
                      " WHERE DEVICEID=" + device + " AND OPERTYPE IN (1, 3, 4)"),
            "4:Fail!,1:deploy SEVEN,3:backup seven");
}

// At set-up the installation has a pair for waking CPEs ([DEVICE], the password stored protected). A new
// CPE, TR-098 or TR-181, is given it in its first session, its device record keeps it, and a task's
// wake reaches the CPE with it (Digest, as a CPE asks). A wake the CPE does not accept leaves one line
// naming the device and why, however often it fails within the hour.
TEST(WakePair, ANewCpeIsGivenThePairItIsWokenWith) {
  qarv::test::TestDatabase db("cpegate_wake");
  CpegateTree tree(db);
  tree.systemParam += "[DEVICE]\nAccessUsername=cr-acs7\nAccessPassword=" + stored("Wk-8a1Pq2Lm3") + "\n";
  ASSERT_TRUE(tree.start());
  const std::string logDir = qarv::test::makeTempDir("wake-log");
  ASSERT_EQ(set_logfile_path(logDir.c_str()), 1);
  http_client_set_timeouts(1, 2);
  DbPool* pool = db_open(2, 1, 2, db.name().c_str(), db.host().c_str(), db.port(), db.user().c_str(),
                         db.password().c_str());
  ASSERT_NE(pool, nullptr);
  DbConnection* conn = db_get_connection(pool);
  ASSERT_NE(conn, nullptr);
  ConnectionRequestListener listener;
  ASSERT_NE(listener.start(), 0);
  db.exec("INSERT INTO t_deploy_task (ID, NAME, TYPE, STATUS, DESCRIPTION) VALUES (70, 'wake', 0, 0, 'wake')");
  db.exec("COMMIT");
  auto wake = [&](const std::string& id) {
    db.exec("INSERT INTO t_deploy_devices (DEPLOY_TASK_ID, DEVICE_ID, FINISH_STATUS) VALUES (70, " + id + ", -1)");
    db.exec("COMMIT");
    db_rollback(conn);  // a fresh snapshot: the endpoint registered the device meanwhile
    provision::wakeTaskDevices(conn, 70, {std::stoi(id)}, provision::WakeKind::Deploy);
  };

  for (const bool tr181 : {false, true}) {
    SCOPED_TRACE(tr181 ? "TR-181" : "TR-098");
    const std::string serial = tr181 ? "WAKE181" : "WAKE098";
    CpeConfig config;
    config.identity.serialNumber = serial;
    config.acsUrl = tree.acsUrl();
    config.tr181 = tr181;
    TestCpe cpe(config);
    const std::string m = cpe.model().root() + "ManagementServer.";
    cpe.model().set(m + "ConnectionRequestURL", listener.urlFor(serial), 1, false);
    auto first = cpe.runSession({"0 BOOTSTRAP", "1 BOOT"});
    ASSERT_TRUE(first.ok) << first.error;
    const std::string id = db.scalar("SELECT ID FROM t_device WHERE SERIALNUMBER='" + serial + "'");
    ASSERT_FALSE(first.rpcs.empty());
    EXPECT_EQ(first.rpcs[0].method, "SetParameterValues");
    EXPECT_EQ(first.rpcs[0].args, (std::vector<std::string>{m + "ConnectionRequestUsername", "1", "cr-acs7",
                                                             m + "ConnectionRequestPassword", "1", "Wk-8a1Pq2Lm3"}));
    EXPECT_EQ(first.rpcs[0].key, "cr:" + id);
    EXPECT_EQ(db.scalar("SELECT USERNAME FROM t_device WHERE ID=" + id), "cr-acs7");
    EXPECT_EQ(db.scalar("SELECT LEFT(PASSWORD, 4) FROM t_device WHERE ID=" + id), "{P1}");
    // A later session of the device does not set it again.
    auto later = cpe.runSession({"2 PERIODIC"});
    ASSERT_TRUE(later.ok) << later.error;
    for (const auto& rpc : later.rpcs) EXPECT_NE(rpc.key, "cr:" + id);
    // The listener asks what the CPE was given.
    listener.setCredentials(cpe.model().value(m + "ConnectionRequestUsername"),
                            cpe.model().value(m + "ConnectionRequestPassword"));
    const int refusedBefore = listener.refused();
    wake(id);
    EXPECT_EQ(listener.accepted("/" + serial), 1);
    EXPECT_EQ(listener.refused(), refusedBefore);
  }

  // Wakes that are not accepted, each of a device of its own: refused credentials, a busy CPE, no
  // answer, nobody listening.
  int silentPort = 0;
  const int silent = listenOnLoopback(silentPort);  // takes connections, never answers
  int closedPort = 0;
  close(listenOnLoopback(closedPort));
  struct Case {
    std::string serial, url;
    int status;  // what the listener answers with (0: as the credentials decide)
    std::string why;
  };
  const Case cases[] = {
      {"WAKE401", listener.urlFor("WAKE401"), 0, "the CPE refused the credentials (401)"},
      {"WAKE503", listener.urlFor("WAKE503"), 503, "the CPE is busy (503)"},
      {"WAKESILENT", "http://127.0.0.1:" + std::to_string(silentPort) + "/cr", 0, "no answer within 2 s"},
      {"WAKECLOSED", "http://127.0.0.1:" + std::to_string(closedPort) + "/cr", 0, "connection refused"},
  };
  listener.setCredentials("cr-other", "another-secret");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.serial);
    CpeConfig config;
    config.identity.serialNumber = c.serial;
    config.acsUrl = tree.acsUrl();
    TestCpe cpe(config);
    cpe.model().set("InternetGatewayDevice.ManagementServer.ConnectionRequestURL", c.url, 1, false);
    ASSERT_TRUE(cpe.runSession({"0 BOOTSTRAP", "1 BOOT"}).ok);
    const std::string id = db.scalar("SELECT ID FROM t_device WHERE SERIALNUMBER='" + c.serial + "'");
    listener.answerWith(c.status);
    wake(id);
    wake(id);  // a second failure within the hour is counted, not written
    listener.answerWith(0);
    std::stringstream text;
    text << std::ifstream(get_logfile_name()).rdbuf();
    const std::string line = "connection request to device 00AABB-" + c.serial + " not accepted: " + c.why;
    const size_t at = text.str().find(line);
    EXPECT_NE(at, std::string::npos) << text.str();
    EXPECT_EQ(text.str().find("connection request to device 00AABB-" + c.serial + " ", at + 1), std::string::npos);
    EXPECT_EQ(text.str().find("Wk-8a1Pq2Lm3"), std::string::npos);
  }
  close(silent);
  // A CPE that refuses the pair is named in the endpoint's log.
  CpeConfig config;
  config.identity.serialNumber = "WAKEREFUSE";
  config.acsUrl = tree.acsUrl();
  TestCpe refusing(config);
  refusing.setFault("SetParameterValues", 9008, "Attempt to set a non-writable parameter");
  ASSERT_TRUE(refusing.runSession({"0 BOOTSTRAP", "1 BOOT"}).ok);
  EXPECT_TRUE(waitFor([&] {
    return tree.logText().find("device 00AABB-WAKEREFUSE did not take its connection-request credentials (Fault 9008: "
                               "Attempt to set a non-writable parameter)") != std::string::npos;
  })) << tree.logText();
  EXPECT_EQ(tree.logText().find("Wk-8a1Pq2Lm3"), std::string::npos);  // the endpoint never logs the password
  db_free_connection(pool, conn);
  db_close(pool);
}

}  // namespace
