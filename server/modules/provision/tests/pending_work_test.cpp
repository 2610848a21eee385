// The work pending for a device in a CWMP session: template items, software images, backups.
#include "server/modules/provision/pending_work.h"
#include "server/modules/provision/software_store.h"
#include "server/modules/provision/template_store.h"
#include "server/modules/provision/tests/task_fixture.h"

namespace provtest {
namespace {

class PendingWorkTest : public TaskTest {
 protected:
  void SetUp() override {
    TaskTest::SetUp();
    if (HasFatalFailure()) return;
    device_ = addDevice("00AABB", "SN1");
  }

  int addTemplate(const std::string& name, int type, const std::string& content) {
    TProvisionTemplate t;
    t.NAME = name;
    t.TYPE = type;
    t.DESCRIPTION = "about " + name;
    EXPECT_EQ(t.addProvisionTemplate(conn_), 1);
    writeFile(templateFile(name), content);
    return t.ID;
  }

  // A configuration task of one template holding the device.
  int configTask(const std::string& name, int templateId, int status = 1, int way = 0, int minutes = 0) {
    int id = addDeployTask(name, status, way, minutes);
    std::vector<int> devices{device_};
    TDeployTask any;
    EXPECT_EQ(any.addDeployDeviceCfg(conn_, id, templateId), 1);
    EXPECT_EQ(any.addDeployDevices(conn_, id, devices), 1);
    return id;
  }

  // The image "fw.bin" (type 2, 4 bytes) in the library and its file; its id.
  int addFirmware() {
    TSoftwareLibrary s;
    s.name = "fw.bin";
    s.type = 2;
    s.size = 4;
    EXPECT_EQ(s.addSoftware(conn_), 1);
    writeFile(softwareFile("fw.bin"), "FW01");
    return s.id;
  }

  std::vector<TConfigContent> content() {
    std::vector<TConfigContent> items;
    EXPECT_EQ(getProvisionContent(conn_, "00AABB", "SN1", items), 1);
    return items;
  }

  int device_ = 0;
};

TEST_F(PendingWorkTest, ParameterTemplateLinesBecomeItems) {
  const std::string longName(1100, 'x');
  const std::string file =
      "SetParameterValues:Early:string:e;\r\n"
      "InternetGatewayDevice.LANDevice.1.\r\n"
      "SetParameterValues:Enable:boolean:1;\r\n"
      "GetParameterNames:true;\r\n"
      "AddObject:WLANConfiguration.;\r\n"
      "InternetGatewayDevice.LANDevice.1.WLANConfiguration.{i}.\r\n"
      "SetParameterValues:SSID:string:guest net;\r\n"
      "GetParameterValues:SSID:string:;\r\n"
      "DeleteObject:X.;\r\n"
      "SetParameterAttributes:Notif:int:2;\r\n"
      "Reboot;\r\n"
      "GetParameterValues:" + longName + ";\r\n";
  const int tpl = addTemplate("Wifi", 0, file);
  const int task = configTask("cfg", tpl);

  const std::vector<TConfigContent> items = content();
  struct Expect {
    const char* rpc;
    std::string name, type, value;
  } expect[] = {
      {"SetParameterValues", "Early", "string", "e"},
      {"SetParameterValues", "InternetGatewayDevice.LANDevice.1.Enable", "boolean", "1"},
      {"GetParameterNames", "InternetGatewayDevice.LANDevice.1.", "", "true"},
      {"AddObject", "InternetGatewayDevice.LANDevice.1.WLANConfiguration.", "", ""},
      {"SetParameterValues", "InternetGatewayDevice.LANDevice.1.WLANConfiguration.{i}.SSID", "string", "guest net"},
      {"GetParameterValues", "InternetGatewayDevice.LANDevice.1.WLANConfiguration.{i}.SSID", "", ""},
      {"DeleteObject", "InternetGatewayDevice.LANDevice.1.WLANConfiguration.{i}.X.", "", ""},
      {"SetParameterAttributes", "InternetGatewayDevice.LANDevice.1.WLANConfiguration.{i}.Notif", "int", "2"},
      {"Reboot;\r\n", "InternetGatewayDevice.LANDevice.1.WLANConfiguration.{i}.", "", ""},
  };
  // The line of 1100 bytes is read as a piece of 1023 bytes without ";" (an object path) and the rest.
  ASSERT_EQ(items.size(), std::size(expect) + 1);
  for (size_t i = 0; i < std::size(expect); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(items[i].rpcName, expect[i].rpc);
    EXPECT_EQ(items[i].paramName, expect[i].name);
    EXPECT_EQ(items[i].paramType, expect[i].type);
    EXPECT_EQ(items[i].paramValue, expect[i].value);
    EXPECT_EQ(items[i].DEPLOY_TASK_ID, task);
    EXPECT_EQ(items[i].NAME, "Wifi");
    EXPECT_EQ(items[i].TYPE, 0);
    EXPECT_EQ(items[i].fileSize, 0);
    EXPECT_EQ(items[i].DESCRIPTION, "about Wifi");
  }
  const std::string firstPiece = ("GetParameterValues:" + longName).substr(0, 1023);
  EXPECT_EQ(items.back().rpcName, std::string(longName.size() + 19 - 1023, 'x') + ";\r\n");
  EXPECT_EQ(items.back().paramName, firstPiece);
}

TEST_F(PendingWorkTest, WholeFileTemplateIsOneDownloadWithItsCopy) {
  const std::string data = pattern(2048);
  configTask("file task", addTemplate("ROUTERA", 1, data));
  const std::vector<TConfigContent> items = content();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].TYPE, 1);
  EXPECT_EQ(items[0].fileSize, 2048);
  EXPECT_EQ(items[0].rpcName, "");
  EXPECT_EQ(readFile(downloadFile("ROUTERA.cfg")), data);

  // Without its file nothing can be sent: the one item says why, and carries nothing to send.
  std::filesystem::remove(templateFile("ROUTERA"));
  std::filesystem::remove(downloadFile("ROUTERA.cfg"));
  const std::vector<TConfigContent> gone = content();
  ASSERT_EQ(gone.size(), 1u);
  EXPECT_EQ(gone[0].unreadable, templateUnreadableReason("ROUTERA"));
  EXPECT_FALSE(std::filesystem::exists(downloadFile("ROUTERA.cfg")));
}

TEST_F(PendingWorkTest, OnlyPendingRowsOfServableTasks) {
  const int tpl = addTemplate("T", 0, "AddObject:A.;\r\n");
  const int running = configTask("running", tpl);
  configTask("suspending", tpl, 2);
  configTask("suspended", tpl, 3);
  configTask("not yet due", tpl, 1, 1, 60);
  const int due = configTask("due", tpl, 1, 1, 0);
  const int done = configTask("done", tpl);
  const int failed = configTask("failed", tpl);
  const int unheard = configTask("unheard", tpl);
  TDeployTask::updateDeviceDeployStatus(conn_, done, device_, 3);
  TDeployTask::updateDeviceDeployStatus(conn_, failed, device_, 2);
  TDeployTask::markDeviceWakeFailed(conn_, unheard, device_);

  std::vector<int> tasks;
  for (const TConfigContent& c : content()) tasks.push_back(c.DEPLOY_TASK_ID);
  EXPECT_EQ(tasks, (std::vector<int>{running, due, unheard}));

  std::vector<TConfigContent> none;
  EXPECT_EQ(getProvisionContent(conn_, "00AABB", "NOPE", none), 0);
  EXPECT_EQ(getProvisionContent(nullptr, "00AABB", "SN1", none), 0);
  EXPECT_TRUE(none.empty());
}

TEST_F(PendingWorkTest, SoftwareOfPendingTasksWithTheTaskOwnCopy) {
  const int firmware = addFirmware();
  int task = addDeployTask("soft");
  std::vector<int> devices{device_};
  TDeployTask any;
  ASSERT_EQ(TDeployTask::addTaskSoftware(conn_, task, firmware), 1);
  ASSERT_EQ(any.addDeployDevices(conn_, task, devices), 1);
  const std::string copy = "tasks/task" + std::to_string(task) + "-fw.bin";
  std::filesystem::remove(downloadFile(copy));  // a copy lost since: made again

  std::vector<TConfigSoftware> items;
  ASSERT_EQ(getProvisionSoftware(conn_, "00AABB", "SN1", items), 1);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].DEPLOY_TASK_ID, task);
  EXPECT_EQ(items[0].NAME, "fw.bin");
  EXPECT_EQ(items[0].TYPE, 2);
  EXPECT_EQ(items[0].SIZE, 4);
  EXPECT_EQ(items[0].DOWNLOADNAME, copy);
  EXPECT_EQ(readFile(downloadFile(copy)), "FW01");

  TDeployTask::updateDeviceDeployStatus(conn_, task, device_, 3);
  items.clear();
  ASSERT_EQ(getProvisionSoftware(conn_, "00AABB", "SN1", items), 1);
  EXPECT_TRUE(items.empty());
}

TEST_F(PendingWorkTest, BackupsOfPendingTasks) {
  const int cfg = addBackupTask("cfg backup", 0, "C:|bk");
  const int log = addBackupTask("log backup", 1, "D:|");
  const int held = addBackupTask("held", 0, "C:|bk", 3);
  for (int id : {cfg, log, held}) {
    std::vector<int> devices{device_};
    ASSERT_EQ(TBackupDevices::addBackupTaskDevices(conn_, "op", id, devices), 1);
  }
  std::vector<TBackupDevice> items;
  ASSERT_EQ(getBackupDevice(conn_, "00AABB", "SN1", items), 1);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].BACKUP_TASK_ID, cfg);
  EXPECT_EQ(items[0].NAME, "cfg backup");
  EXPECT_EQ(items[0].TYPE, 0);
  EXPECT_EQ(items[0].BACKUPDIR, "C:|bk");
  EXPECT_EQ(items[1].TYPE, 1);

  int first = 0;
  ASSERT_EQ(getBackupTaskID(conn_, "00AABB", "SN1", first), 1);
  EXPECT_EQ(first, cfg);

  // A device whose upload name would leave the upload folder gets no backup.
  const int bad = addDevice("00AABB", "a|b");
  std::vector<int> devices{bad};
  int cfgId = cfg;
  TBackupDevices::addBackupTaskDevices(conn_, "op", cfgId, devices);
  items.clear();
  EXPECT_EQ(getBackupDevice(conn_, "00AABB", "a|b", items), 0);
  EXPECT_TRUE(items.empty());
}

// The three lists of a device in one statement equal the three queries' own, item by item.
TEST_F(PendingWorkTest, OneQueryGivesWhatTheThreeQueriesGive) {
  const int wifi = addTemplate("Wifi", 0, "InternetGatewayDevice.LANDevice.1.\r\nSetParameterValues:Enable:boolean:1;\r\n"
                                          "AddObject:WLANConfiguration.;\r\n");
  const int whole = addTemplate("ROUTERA", 1, pattern(300));
  const int other = addTemplate("Other", 0, "Reboot;\r\n");
  configTask("cfg", wifi);
  int two = configTask("two templates", whole);
  int otherId = other;
  TDeployTask any;
  ASSERT_EQ(any.addDeployDeviceCfg(conn_, two, otherId), 1);
  configTask("held", wifi, 3);
  const int done = configTask("done", other);
  TDeployTask::updateDeviceDeployStatus(conn_, done, device_, 3);
  const int firmware = addFirmware();
  std::vector<int> devices{device_};
  for (const char* name : {"soft", "soft too"}) {
    int task = addDeployTask(name);
    ASSERT_EQ(TDeployTask::addTaskSoftware(conn_, task, firmware), 1);
    ASSERT_EQ(any.addDeployDevices(conn_, task, devices), 1);
  }
  for (int id : {addBackupTask("cfg backup", 0, "C:|bk"), addBackupTask("log backup", 1, "D:|"),
                 addBackupTask("held backup", 0, "C:|bk", 3)})
    ASSERT_EQ(TBackupDevices::addBackupTaskDevices(conn_, "op", id, devices), 1);

  std::vector<TConfigContent> content;
  std::vector<TConfigSoftware> software;
  std::vector<TBackupDevice> backups;
  ASSERT_EQ(getProvisionContent(conn_, device_, content), 1);
  ASSERT_EQ(getProvisionSoftware(conn_, device_, software), 1);
  ASSERT_EQ(getBackupDevice(conn_, device_, backups), 1);
  ASSERT_EQ(content.size(), 4u);
  ASSERT_EQ(software.size(), 2u);
  ASSERT_EQ(backups.size(), 2u);
  auto contentKey = [](const TConfigContent& c) {
    return std::tie(c.DEPLOY_TASK_ID, c.NAME, c.TYPE, c.fileSize, c.DESCRIPTION, c.rpcName, c.paramName, c.paramType,
                    c.paramValue);
  };
  struct Case {
    bool deploy, backup;
  } cases[] = {{true, true}, {true, false}, {false, true}, {false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.deploy) + std::to_string(c.backup));
    std::vector<TConfigContent> oneContent;
    std::vector<TConfigSoftware> oneSoftware;
    std::vector<TBackupDevice> oneBackups;
    ASSERT_EQ(getProvisionWork(conn_, device_, c.deploy, c.backup, oneContent, oneSoftware, oneBackups), 1);
    ASSERT_EQ(oneContent.size(), c.deploy ? content.size() : 0);
    for (size_t i = 0; i < oneContent.size(); ++i) EXPECT_EQ(contentKey(oneContent[i]), contentKey(content[i])) << i;
    ASSERT_EQ(oneSoftware.size(), c.deploy ? software.size() : 0);
    for (size_t i = 0; i < oneSoftware.size(); ++i) {
      const TConfigSoftware &a = oneSoftware[i], &b = software[i];
      EXPECT_EQ(std::tie(a.DEPLOY_TASK_ID, a.NAME, a.TYPE, a.SIZE, a.DOWNLOADNAME, a.unreadable),
                std::tie(b.DEPLOY_TASK_ID, b.NAME, b.TYPE, b.SIZE, b.DOWNLOADNAME, b.unreadable));
    }
    ASSERT_EQ(oneBackups.size(), c.backup ? backups.size() : 0);
    for (size_t i = 0; i < oneBackups.size(); ++i) {
      const TBackupDevice &a = oneBackups[i], &b = backups[i];
      EXPECT_EQ(std::tie(a.BACKUP_TASK_ID, a.NAME, a.TYPE, a.BACKUPDIR),
                std::tie(b.BACKUP_TASK_ID, b.NAME, b.TYPE, b.BACKUPDIR));
    }
  }
  std::vector<TConfigContent> none;
  std::vector<TConfigSoftware> noSoftware;
  std::vector<TBackupDevice> noBackups;
  EXPECT_EQ(getProvisionWork(nullptr, device_, true, true, none, noSoftware, noBackups), 0);
  ASSERT_EQ(getProvisionWork(conn_, device_ + 100, true, true, none, noSoftware, noBackups), 1);
  EXPECT_TRUE(none.empty() && noSoftware.empty() && noBackups.empty());
}

}  // namespace
}  // namespace provtest
