// The provisioning requests against the real hub, provisioning and administration modules, after a
// real login: templates, deploy tasks and backup tasks, the packets they put on the wire (seen by
// a relay in front of the hub), refusals, and texts the module would not read.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <functional>

#include "platform/wirelink/packet_reader.h"
#include "plugins/provision/backup_requests.h"
#include "plugins/provision/caches.h"
#include "plugins/provision/deploy_task_requests.h"
#include "plugins/provision/software_requests.h"
#include "plugins/provision/template_requests.h"
#include "plugins/provision/tests/provision_hub.h"
#include "tests/support/testenv.h"

using namespace qarv::provision;

namespace provision_test {
namespace {

using qarv::packet::FieldReader;

// What a kept request packet holds at its head, and its items.
struct Seen {
  int kind = 0, flag = 0, count = 0, number = 0, items = 0;
  std::string login;
};

// Reads count, number and login, then `fixedInts` integers, then the SEQUENCE items.
Seen readItemPacket(const Bytes& p, int fixedInts) {
  Seen s;
  s.kind = p[0];
  s.flag = p[5];
  FieldReader r({}, p.data(), static_cast<int>(p.size()));
  EXPECT_TRUE(r.readInt("count", s.count) && r.readInt("number", s.number) && r.readString("login", s.login, 101));
  for (int i = 0, v = 0; i < fixedInts; ++i) EXPECT_TRUE(r.readInt("fixed", v));
  while (r.nextSequence("item")) {
    int id = 0;
    EXPECT_TRUE(r.readInt("id", id));
    ++s.items;
  }
  return s;
}

class ProvisionRequests : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(hub.hubPort(), 0);
    ASSERT_EQ(hub.logIn(kOperator, hub.adminPassword()), 1);
    GTaskDeque::releaseInstance();
    GTemplateDeque::releaseInstance();
  }
  void TearDown() override {
    GTaskDeque::releaseInstance();
    GTemplateDeque::releaseInstance();
  }

  int addTemplate(const std::string& name, int type = 0, const std::string& description = "Lab gateways") {
    DevTemplateData t;
    t.name = name;
    t.type = type;
    t.description = description;
    EXPECT_EQ(addConfigTemplateRequest(kHubHost, hub.port(), kOperator, t), 1) << name;
    return t.id;
  }
  // A software deploy task of this name; its id.
  int addSoftTask(const std::string& name) {
    TaskData t;
    t.name = name;
    t.type = 1;
    t.creator = kOperator;
    t.createTime = t.startTime = t.endTime = 1700000000;
    EXPECT_EQ(addDeploySoftTaskRequest(kHubHost, hub.port(), kOperator, t, "Fw-Base"), 1);
    EXPECT_GT(t.id, 0);
    return t.id;
  }
  std::vector<DeviceData> addDevices(int n, const std::string& prefix) {
    std::vector<DeviceData> devices(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) devices[i].id = hub.addDevice("00AABB", prefix + std::to_string(i));
    return devices;
  }

  ProvisionHub hub;
  std::string dir = qarv::test::makeTempDir("provreq");
};

TEST_F(ProvisionRequests, TemplateAddListChangeAndTheTemplateOfATask) {
  DevTemplateData t;
  t.name = "Office-GW";
  t.type = 0;
  t.description = "Lab gateways";
  t.templateDir = "stale";
  ASSERT_EQ(addConfigTemplateRequest(kHubHost, hub.port(), kOperator, t), 1);
  EXPECT_GT(t.id, 0);
  EXPECT_GT(t.createTime, 0);
  EXPECT_EQ(t.templateDir, "");
  DevTemplateData again = t;
  EXPECT_EQ(addConfigTemplateRequest(kHubHost, hub.port(), kOperator, again), -1);  // name in use
  EXPECT_EQ(again.id, 0);

  std::vector<DevTemplateData> listed;
  ASSERT_EQ(queryConfigTemplateListRequest(kHubHost, hub.port(), listed), 1);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].name, "Office-GW");
  EXPECT_EQ(listed[0].description, "Lab gateways");
  std::map<std::string, DevTemplateData> byName;
  ASSERT_EQ(queryConfigTemplateMapRequest(kHubHost, hub.port(), byName), 1);
  EXPECT_EQ(byName.at("Office-GW").id, t.id);

  DevTemplateData changed = t;
  changed.type = 1;
  changed.description = "Branch gateways";
  ASSERT_EQ(modifyConfigTemplateRequest(kHubHost, hub.port(), kOperator, changed), 1);
  // The requests run on workers: the template cache is the form's to fill, on the GUI thread.
  EXPECT_TRUE(GTemplateDeque::getInstance()->templateDeque.empty());
  EXPECT_EQ(hub.db().scalar("SELECT DESCRIPTION FROM t_device_tempalte WHERE ID = " + std::to_string(t.id)),
            "Branch gateways");

  // A configuration deploy task with the template; then the template of that task.
  DeployTemp task;
  task.name = "Cfg-Roll";
  task.templateName = t.name;
  task.creator = kOperator;
  task.templateId = t.id;
  for (const DeviceData& d : addDevices(3, "CFG")) task.deviceIds.push_back(d.id);
  ASSERT_EQ(addConfigTaskRequest(kHubHost, hub.port(), kOperator, task), 1);
  EXPECT_EQ(addConfigTaskRequest(kHubHost, hub.port(), kOperator, task), -1);  // name in use
  const int taskId = std::stoi(hub.db().scalar("SELECT ID FROM t_deploy_task WHERE NAME = 'Cfg-Roll'"));
  EXPECT_EQ(hub.db().rowCount("SELECT DEVICE_ID FROM t_deploy_devices WHERE DEPLOY_TASK_ID = " +
                              std::to_string(taskId)),
            3);
  DevTemplateData ofTask;
  ASSERT_EQ(queryTaskConfigTemplateRequest(kHubHost, hub.port(), taskId, ofTask), 1);
  EXPECT_EQ(ofTask.id, t.id);
  EXPECT_EQ(ofTask.name, "Office-GW");
  EXPECT_EQ(ofTask.description, "Branch gateways");
  DevTemplateData none;
  none.name = "unchanged";
  EXPECT_EQ(queryTaskConfigTemplateRequest(kHubHost, hub.port(), addSoftTask("No-Template"), none), 0);
  EXPECT_EQ(none.name, "unchanged");
}

TEST_F(ProvisionRequests, UploadGoesInFragmentsOf4050AndComesBackWhole) {
  struct Case {
    std::size_t bytes;
    int packets;
    int lastFlag;
  } cases[] = {{0, 1, 0}, {4050, 1, 0}, {4051, 2, 1}, {8100, 2, 0}, {8101, 3, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    const std::string name = "Shape-" + std::to_string(c.bytes);
    int id = addTemplate(name);
    const std::string data = pattern(c.bytes);
    const std::string local = writeTempFile(dir, name + ".cfg", data);
    hub.relay().settle();
    hub.relay().clear();
    const int sent = id;
    const int seqBefore = std::stoi(hub.db().scalar("SELECT MODIFYSEQ FROM t_device_tempalte WHERE ID = " + std::to_string(id)));
    int seq = seqBefore;
    ASSERT_EQ(addTemplateContentRequest(kHubHost, hub.port(), kOperator, 0, local, id, seq), 1);
    EXPECT_EQ(id, sent);
    EXPECT_EQ(seq, seqBefore + 1) << "every content stored moves the template's counter";
    ASSERT_TRUE(hub.relay().settle());
    const std::vector<Bytes> packets = hub.relay().requests();
    ASSERT_EQ(static_cast<int>(packets.size()), c.packets);
    for (std::size_t i = 0; i < packets.size(); ++i) {
      const Seen s = readItemPacket(packets[i], 2);
      EXPECT_EQ(s.kind, 4);
      EXPECT_EQ(s.count, c.packets);
      EXPECT_EQ(s.number, static_cast<int>(i + 1));
      EXPECT_EQ(s.flag, i + 1 == packets.size() ? c.lastFlag : 0);
      EXPECT_LE(packets[i].size(), 4096u);
    }
    EXPECT_EQ(hub.relay().replies().size(), 1u);
    EXPECT_TRUE(hub.file("configtemplate/" + name + ".cfg") == data);
    if (c.bytes == 0) continue;  // the module sends no content for an empty file
    std::string content = "";
    ASSERT_EQ(exportTemplateContentRequest(kHubHost, hub.port(), id, content), 1);
    EXPECT_TRUE(content == data);
    std::string prefilled = "kept:";
    ASSERT_EQ(exportTemplateContentRequest(kHubHost, hub.port(), id, prefilled), 1);
    EXPECT_TRUE(prefilled == "kept:" + data);
  }
  int missing = 5, seq = 0;
  EXPECT_EQ(addTemplateContentRequest(kHubHost, hub.port(), kOperator, 0, dir + "/absent.cfg", missing, seq), -1);
  EXPECT_EQ(missing, 5);
}

TEST_F(ProvisionRequests, IdListsGoInPacketsOfTheirSizeWithOneReply) {
  // 301 templates deleted: 300 ids and 1, both packets announcing 2.
  for (int i = 0; i < 301; ++i)
    hub.db().exec("INSERT INTO t_device_tempalte (NAME, TEMPLATEDIR) VALUES ('Bulk-" + std::to_string(i) +
                  "', '..|configtemplate|Bulk-" + std::to_string(i) + ".cfg')");
  std::vector<int> ids;
  for (int i = 0; i < 301; ++i)
    ids.push_back(std::stoi(hub.db().scalar("SELECT ID FROM t_device_tempalte WHERE NAME = 'Bulk-" +
                                            std::to_string(i) + "'")));
  hub.relay().settle();
  hub.relay().clear();
  ASSERT_EQ(deleteConfigTemplateRequest(kHubHost, hub.port(), kOperator, ids), 1);
  ASSERT_TRUE(hub.relay().settle());
  std::vector<Bytes> packets = hub.relay().requests();
  ASSERT_EQ(packets.size(), 2u);
  const int perPacket[] = {300, 1};
  for (std::size_t i = 0; i < 2; ++i) {
    const Seen s = readItemPacket(packets[i], 0);
    EXPECT_EQ(s.count, 2);
    EXPECT_EQ(s.number, static_cast<int>(i + 1));
    EXPECT_EQ(s.items, perPacket[i]);
    EXPECT_EQ(s.login, kOperator);
    EXPECT_EQ(s.flag, 1);
  }
  EXPECT_EQ(hub.relay().replies().size(), 1u);
  EXPECT_EQ(hub.db().rowCount("SELECT ID FROM t_device_tempalte"), 0);

  // 120 devices added to a task: 50, 50 and 20, each packet led by count, number, login, opercode, task.
  const int task = addSoftTask("Soft-Roll");
  const std::vector<DeviceData> devices = addDevices(120, "DEV");
  hub.relay().settle();
  hub.relay().clear();
  ASSERT_EQ(addTaskDevicesRequest(kHubHost, hub.port(), kOperator, task, devices, 1), 1);
  ASSERT_TRUE(hub.relay().settle());
  packets = hub.relay().requests();
  ASSERT_EQ(packets.size(), 3u);
  const int sizes[] = {50, 50, 20};
  for (std::size_t i = 0; i < 3; ++i) {
    const Seen s = readItemPacket(packets[i], 2);
    EXPECT_EQ(s.count, 3);
    EXPECT_EQ(s.number, static_cast<int>(i + 1));
    EXPECT_EQ(s.items, sizes[i]);
  }
  EXPECT_EQ(hub.relay().replies().size(), 1u);
  EXPECT_EQ(hub.db().rowCount("SELECT DEVICE_ID FROM t_deploy_devices WHERE DEPLOY_TASK_ID = " +
                              std::to_string(task)),
            120);

  std::vector<DeployTaskDeviceData> read{DeployTaskDeviceData{}};
  ASSERT_EQ(queryDeployTaskDevicesRequest(kHubHost, hub.port(), task, read), 1);
  ASSERT_EQ(read.size(), 121u);  // appended behind what was there
  EXPECT_EQ(read[1].taskId, task);
  EXPECT_EQ(read[1].finishStatus, kDeviceAwaitingInform) << "a device without a connection-request URL waits";
  EXPECT_EQ(read[1].faultCode, 0);
  // Every row failed with the longest fault text a row keeps, of three-byte characters: fewer rows
  // go to a packet, and every text arrives whole.
  std::string longest;
  for (int i = 0; i < 256; ++i) longest += "\u5931";
  hub.db().exec("UPDATE t_deploy_devices SET FINISH_STATUS = 2, FAULTCODE = 9010, FAULTSTRING = '" + longest +
                "', WAKE_FAILED = 0, LINESAPPLIED = 3, LINECOUNT = 4 WHERE DEPLOY_TASK_ID = " + std::to_string(task));
  read.clear();
  ASSERT_EQ(queryDeployTaskDevicesRequest(kHubHost, hub.port(), task, read), 1);
  ASSERT_EQ(read.size(), 120u);
  for (const DeployTaskDeviceData& d : read) {
    EXPECT_EQ(d.finishStatus, 2);
    EXPECT_EQ(d.faultCode, 9010);
    EXPECT_EQ(d.faultString, longest);
    EXPECT_EQ(d.linesApplied, 3);
    EXPECT_EQ(d.lineCount, 4);
  }
  ASSERT_EQ(deleteDeployTaskDevicesRequest(kHubHost, hub.port(), kOperator, task), 1);
  read.clear();
  ASSERT_EQ(queryDeployTaskDevicesRequest(kHubHost, hub.port(), task, read), 1);
  EXPECT_TRUE(read.empty());
}

// A template, a deploy task and a backup task, each read by two operators and saved by both: the
// later save gets kChangedMeanwhile with who and when and stores nothing; read again, it goes through.
TEST_F(ProvisionRequests, TheLaterOfTwoSavesOfOneRecordIsRefusedNamingWhoAndWhen) {
  hub.addOperator("bea.example", "Bea-pass-1");
  ASSERT_EQ(hub.logIn("bea.example", "Bea-pass-1", 4011), 1);
  hub.actAs(kOperator);
  const int templateId = addTemplate("Two-desk", 0, "first");
  const int taskId = addSoftTask("Two-desk task");
  BackupDeviceTaskData backup;
  backup.name = "Two-desk backup";
  backup.creator = kOperator;
  backup.backupDir = "|srv|backups";
  ASSERT_EQ(addBackupDeviceTaskRequest(kHubHost, hub.port(), kOperator, backup), 1);
  auto readTemplate = [&] {
    std::vector<DevTemplateData> all;
    EXPECT_EQ(queryConfigTemplateListRequest(kHubHost, hub.port(), all), 1);
    for (const DevTemplateData& t : all)
      if (t.id == templateId) return t;
    return DevTemplateData{};
  };
  auto readTask = [&] {
    std::vector<TaskData> all;
    EXPECT_EQ(queryTaskListRequest(kHubHost, hub.port(), all), 1);
    for (const TaskData& t : all)
      if (t.id == taskId) return t;
    return TaskData{};
  };
  struct Case {
    const char* record;
    std::function<int(const std::string& login, const std::string& text, qarv::plugin::ChangedMeanwhile* who)> save;
    std::string stored;  // the SELECT of what the saves change
  };
  auto readBackup = [&] {
    std::vector<BackupDeviceTaskData> all;
    EXPECT_EQ(queryAllBackupDeviceTaskRequest(kHubHost, hub.port(), all), 1);
    for (const BackupDeviceTaskData& t : all)
      if (t.id == backup.id) return t;
    return BackupDeviceTaskData{};
  };
  DevTemplateData templateCopy;
  TaskData taskCopy;
  BackupDeviceTaskData backupCopy;
  const Case cases[] = {
      {"template",
       [&](const std::string& login, const std::string& text, qarv::plugin::ChangedMeanwhile* who) {
         DevTemplateData t = templateCopy;
         t.description = text;
         return modifyConfigTemplateRequest(kHubHost, hub.port(), login, t, who);
       },
       "SELECT DESCRIPTION FROM t_device_tempalte WHERE ID = " + std::to_string(templateId)},
      {"task",
       [&](const std::string& login, const std::string& text, qarv::plugin::ChangedMeanwhile* who) {
         TaskData t = taskCopy;
         t.description = text;
         return modifyTaskRequest(kHubHost, hub.port(), login, t, 3, who);
       },
       "SELECT DESCRIPTION FROM t_deploy_task WHERE ID = " + std::to_string(taskId)},
      {"backup task",
       [&](const std::string& login, const std::string& text, qarv::plugin::ChangedMeanwhile* who) {
         BackupDeviceTaskData t = backupCopy;
         t.description = text;
         return modifyBackupDeviceTaskRequest(kHubHost, hub.port(), login, t, who);
       },
       "SELECT DESCRIPTION FROM t_backup_task WHERE ID = " + std::to_string(backup.id)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record);
    templateCopy = readTemplate();
    taskCopy = readTask();
    backupCopy = readBackup();
    const long long before = std::time(nullptr);
    hub.actAs(kOperator);
    ASSERT_EQ(c.save(kOperator, "admin's", nullptr), 1);
    hub.actAs("bea.example");
    qarv::plugin::ChangedMeanwhile who;
    EXPECT_EQ(c.save("bea.example", "bea's", &who), qarv::plugin::kChangedMeanwhile);
    EXPECT_EQ(who.modifier, kOperator);
    EXPECT_GE(who.time, before);
    EXPECT_LE(who.time, std::time(nullptr));
    EXPECT_EQ(hub.db().scalar(c.stored), "admin's");
    templateCopy = readTemplate();
    taskCopy = readTask();
    backupCopy = readBackup();
    EXPECT_EQ(c.save("bea.example", "bea's", nullptr), 1);
    EXPECT_EQ(hub.db().scalar(c.stored), "bea's");
  }
  hub.actAs(kOperator);
}

TEST_F(ProvisionRequests, TaskListReadsEveryTaskAndChangesNeedTheRight) {
  std::vector<TaskData> tasks;
  ASSERT_EQ(queryTaskListRequest(kHubHost, hub.port(), tasks), 1);  // no tasks: "0 of 0", not a time-out
  EXPECT_TRUE(tasks.empty());

  std::vector<int> ids;
  for (int i = 0; i < 23; ++i) ids.push_back(addSoftTask("Task-" + std::to_string(100 + i)));
  ASSERT_EQ(queryTaskListRequest(kHubHost, hub.port(), tasks), 1);
  ASSERT_EQ(tasks.size(), 23u);
  EXPECT_EQ(tasks[22].name, "Task-122");
  EXPECT_EQ(tasks[22].creator, kOperator);
  EXPECT_EQ(tasks[22].type, 1);

  // The same change by an operator without the right, then by one with it.
  hub.addOperator("ann.example", "Ann-pass-1",
                  {"CFG_DEPLOY_EXE", "CFG_DEPLOY_HANG", "CFG_DEPLOY_RESUME", "CFG_DEPLOY_MOD"});
  ASSERT_EQ(hub.logIn("ann.example", "Ann-pass-1", 4010), 1);
  TaskData change = tasks[5];
  change.description = "moved to the night window";
  struct Case {
    const char* login;
    int result;
    const char* stored;
  } cases[] = {
      {"ann.example", 0, ""},
      {"ghost.example", 0, ""},  // never logged in: not the session's login
      {kOperator, 1, "moved to the night window"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.login);
    hub.actAs(c.login);
    TaskData stored;
    EXPECT_EQ(modifyTaskReadBackRequest(kHubHost, hub.port(), c.login, change, 3, stored), c.result);
    EXPECT_EQ(hub.db().scalar("SELECT DESCRIPTION FROM t_deploy_task WHERE ID = " + std::to_string(change.id)),
              c.stored);
    // Read back only after the module answered.
    EXPECT_EQ(stored.id, c.result == 1 ? change.id : 0);
    if (c.result == 1) {
      EXPECT_EQ(stored.description, c.stored);
    }
  }
  // The requests run on workers: the task cache is the form's to fill, on the GUI thread.
  EXPECT_TRUE(GTaskDeque::getInstance()->taskDeque.empty());

  std::vector<int> doomed(ids.begin(), ids.begin() + 3);
  ASSERT_EQ(deleteTaskRequest(kHubHost, hub.port(), kOperator, doomed), 1);
  EXPECT_EQ(hub.db().rowCount("SELECT ID FROM t_deploy_task"), 20);
}

TEST_F(ProvisionRequests, BackupTasksAndTheirDevices) {
  BackupDeviceTaskData t;
  t.name = std::string(29, 'b');  // the longest name the module reads
  t.type = 0;
  t.creator = kOperator;
  t.backupDir = "|srv|backups|task";
  t.description = "nightly";
  ASSERT_EQ(addBackupDeviceTaskRequest(kHubHost, hub.port(), kOperator, t), 1);
  ASSERT_GT(t.id, 0);
  BackupDeviceTaskData twin = t;
  EXPECT_EQ(addBackupDeviceTaskRequest(kHubHost, hub.port(), kOperator, twin), -1);
  EXPECT_EQ(twin.id, 0);
  BackupDeviceTaskData logs;
  logs.name = "Logs and \"and\" more";
  logs.type = 1;
  logs.creator = kOperator;
  logs.backupDir = "|srv|logs";
  ASSERT_EQ(addBackupDeviceTaskRequest(kHubHost, hub.port(), kOperator, logs), 1);

  std::vector<BackupDeviceTaskData> all;
  ASSERT_EQ(queryAllBackupDeviceTaskRequest(kHubHost, hub.port(), all), 1);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].name, t.name);
  EXPECT_EQ(all[0].backupDir, "|srv|backups|task");
  EXPECT_EQ(all[0].creator, kOperator);

  struct Query {
    std::string condition;
    std::vector<std::string> names;
  } queries[] = {
      {"type=1", {logs.name}},
      {"name=" + logs.name + " and type=1", {logs.name}},
      {"name=" + logs.name + " and type=0", {}},
      {"name=Logs and type=1", {}},
  };
  for (const Query& q : queries) {
    SCOPED_TRACE(q.condition);
    std::vector<BackupDeviceTaskData> found;
    ASSERT_EQ(queryBackupDeviceTaskRequest(kHubHost, hub.port(), q.condition, found), 1);
    std::vector<std::string> names;
    for (const auto& f : found) names.push_back(f.name);
    EXPECT_EQ(names, q.names);
  }

  t.description = "weekly";
  t.dispatchWay = 2;
  ASSERT_EQ(modifyBackupDeviceTaskRequest(kHubHost, hub.port(), kOperator, t), 1);
  EXPECT_EQ(hub.db().scalar("SELECT DESCRIPTION FROM t_backup_task WHERE ID = " + std::to_string(t.id)), "weekly");

  const std::vector<DeviceData> devices = addDevices(51, "BK");
  hub.relay().settle();
  hub.relay().clear();
  ASSERT_EQ(addBackupTaskDevicesRequest(kHubHost, hub.port(), kOperator, 0, t.id, devices), 1);
  ASSERT_TRUE(hub.relay().settle());
  ASSERT_EQ(hub.relay().requests().size(), 2u);
  EXPECT_EQ(readItemPacket(hub.relay().requests()[1], 2).items, 1);
  std::vector<BackupTaskDeviceData> read;
  ASSERT_EQ(queryBackupTaskDevicesRequest(kHubHost, hub.port(), t.id, read), 1);
  ASSERT_EQ(read.size(), 51u);
  EXPECT_EQ(read[0].taskId, t.id);
  ASSERT_EQ(deleteBackupTaskDevicesRequest(kHubHost, hub.port(), kOperator, t.id), 1);
  read.clear();
  ASSERT_EQ(queryBackupTaskDevicesRequest(kHubHost, hub.port(), t.id, read), 1);
  EXPECT_TRUE(read.empty());
  ASSERT_EQ(deleteBackupDeviceTaskRequest(kHubHost, hub.port(), kOperator, t.id), 1);
  all.clear();
  ASSERT_EQ(queryAllBackupDeviceTaskRequest(kHubHost, hub.port(), all), 1);
  EXPECT_EQ(all.size(), 1u);
}

TEST_F(ProvisionRequests, TextsTheModuleWouldNotReadAndEmptyIdListsNeverConnect) {
  const std::string chinese10 = "配置模板名称配置模板名";  // 11 characters, 33 bytes
  const std::vector<DeviceData> noDevices;
  const std::vector<int> noIds;
  struct Case {
    const char* name;
    std::function<int()> call;
  } cases[] = {
      {"template name of 31 bytes",
       [&] {
         DevTemplateData t;
         t.name = std::string(31, 't');
         return addConfigTemplateRequest(kHubHost, hub.port(), kOperator, t);
       }},
      {"template name of 11 characters in 33 bytes",
       [&] {
         DevTemplateData t;
         t.name = chinese10;
         return addConfigTemplateRequest(kHubHost, hub.port(), kOperator, t);
       }},
      {"template description of 257 bytes",
       [&] {
         DevTemplateData t;
         t.id = 1;
         t.description = std::string(257, 'd');
         return modifyConfigTemplateRequest(kHubHost, hub.port(), kOperator, t);
       }},
      {"backup name of 30 bytes",
       [&] {
         BackupDeviceTaskData t;
         t.name = std::string(30, 'b');
         return addBackupDeviceTaskRequest(kHubHost, hub.port(), kOperator, t);
       }},
      {"backup creator of 31 bytes",
       [&] {
         BackupDeviceTaskData t;
         t.name = "ok";
         t.creator = std::string(31, 'c');
         return modifyBackupDeviceTaskRequest(kHubHost, hub.port(), kOperator, t);
       }},
      {"condition of 200 bytes",
       [&] {
         std::vector<BackupDeviceTaskData> v;
         return queryBackupDeviceTaskRequest(kHubHost, hub.port(), "name=" + std::string(195, 'n'), v);
       }},
      {"software name of 65 bytes",
       [&] {
         SoftwareData s;
         s.name = std::string(65, 's');
         return addSoftwareRequest(kHubHost, hub.port(), kOperator, s);
       }},
      {"task description of 257 bytes",
       [&] {
         TaskData t;
         t.description = std::string(257, 'd');
         return modifyTaskRequest(kHubHost, hub.port(), kOperator, t, 3);
       }},
      {"configuration task name of 31 bytes",
       [&] {
         DeployTemp t;
         t.name = std::string(31, 'n');
         return addConfigTaskRequest(kHubHost, hub.port(), kOperator, t);
       }},
      {"configuration task with more ids than a packet holds",
       [&] {
         DeployTemp t;
         t.name = "Too-Many";
         t.deviceIds.assign(700, 2000000000);  // six bytes each
         return addConfigTaskRequest(kHubHost, hub.port(), kOperator, t);
       }},
      {"upload with a login of 101 bytes",
       [&] {
         int id = 1, seq = 0;
         return addTemplateContentRequest(kHubHost, hub.port(), std::string(101, 'l'), 0,
                                          writeTempFile(dir, "x.cfg", "x"), id, seq);
       }},
      {"delete no templates", [&] { return deleteConfigTemplateRequest(kHubHost, hub.port(), kOperator, noIds); }},
      {"delete no tasks", [&] { return deleteTaskRequest(kHubHost, hub.port(), kOperator, noIds); }},
      {"delete no images", [&] { return deleteSoftwareRequest(kHubHost, hub.port(), kOperator, noIds); }},
      {"add no task devices",
       [&] { return addTaskDevicesRequest(kHubHost, hub.port(), kOperator, 1, noDevices, 0); }},
      {"add no backup devices",
       [&] { return addBackupTaskDevicesRequest(kHubHost, hub.port(), kOperator, 0, 1, noDevices); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int before = hub.relay().connections();
    EXPECT_EQ(c.call(), 0);
    EXPECT_EQ(hub.relay().connections(), before) << "no connection opened";
  }
  // The longest texts the module reads still go through.
  DevTemplateData longest;
  longest.name = chinese10.substr(0, 30);  // 10 characters, 30 bytes
  longest.description = std::string(256, 'd');
  EXPECT_EQ(addConfigTemplateRequest(kHubHost, hub.port(), kOperator, longest), 1);
}

}  // namespace
}  // namespace provision_test
