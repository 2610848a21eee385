// The road of a backup task from the operator's add dialog: the client's own push listener and the
// provisioning plug-in's dialog and receiver against the real console, hub, CWMP endpoint and file
// depot; test CPEs upload their configuration, and the files land in the folder the operator chose.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>

#include "plugins/host/standalone_context.h"
#include "client/shell/pushlistener.h"
#include "platform/vcl/tests/qtapp.h"
#include "plugins/admin/admin_requests.h"
#include "plugins/provision/Addprovisionbackuptaskfrm.h"
#include "plugins/provision/backup_requests.h"
#include "plugins/provision/file_choice.h"
#include "plugins/provision/tests/form_driving.h"
#include "tests/e2e/road_stage.h"

using namespace qarv::admin;
using namespace qarv::provision;

namespace e2e {
namespace {

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class BackupRoad : public EndToEnd {
 protected:
  // The client's push listener open on `context`, and `login` logged in with its port, as the login
  // form leaves the context.
  void openClient(StandaloneContext& context, const std::string& login, const std::string& password) {
    context.listenFamily = 1;
    context.listenAddress = "127.0.0.1";
    context.listenMinPort = qarv::test::freeTcpPort();
    context.listenMaxPort = context.listenMinPort + 40;
    context.maxConnection = 10;
    setenv("QARV_PLUGIN_DIR", tree.binDir().c_str(), 1);
    openListenServer(context);
    ASSERT_NE(context.listenPort, 0);
    LoginSession session;
    ASSERT_EQ(loginRequest("127.0.0.1", hubPort, login, password, context.listenPort, session), 1);
    context.SetSessionSecret(session.secret);  // as the login form keeps it
    context.hubHost = "127.0.0.1";
    context.hubPort = hubPort;
    context.loginName = login;
  }
};

TEST_F(BackupRoad, BackupTaskOfTheAddDialogLeavesEveryCpesFileInItsFolder) {
  vcltest::app();
  qarv::testcpe::ConnectionRequestListener wake;
  wake.setCredentials(kWakeUser, kWakePassword);
  ASSERT_NE(wake.start(), 0);

  // The client: its push listener open, its operator logged in with the listener's port.
  StandaloneContext context;
  ASSERT_NO_FATAL_FAILURE(openClient(context, "admin", kAdminPassword));

  // Two CPEs register through their boot sessions and become devices the client knows.
  std::vector<std::unique_ptr<CpeDriver>> cpes;
  std::set<int> ids;
  for (const char* serial : {"BKROAD1", "BKROAD2"}) {
    cpes.push_back(std::make_unique<CpeDriver>(serial, "http://127.0.0.1:" + std::to_string(acsPort) + "/acs", wake));
    auto boot = cpes.back()->boot();
    ASSERT_TRUE(boot.ok) << boot.error;
    DeviceData d;
    d.id = std::stoi(deviceIdOf(serial));
    d.oui = "00AABB";
    d.serialNumber = d.deviceName = serial;
    d.groupId = -1;
    context.devices[MakeDeviceKey(d)] = d;
    ids.insert(d.id);
  }
  for (auto& cpe : cpes) cpe->startAnswering();

  // The operator orders the backup into a folder of this computer.
  const std::string folder = qarv::test::makeTempDir("road-backup");
  provision_forms::SetFileChoiceHook([&](provision_forms::FileChoice, const QString&) {
    return QString::fromStdString(folder);
  });
  TAddProvisionBackupTaskForm form(nullptr, &context);
  form.edtTaskName->setText("road-backup");
  form.btnSelect->click();
  provision_test::pickDevicesWhenShown(ids);
  form.gbDeviceList->btnSelectDev->click();
  provision_test::ShownBoxes boxes;
  form.bbtnAdd->click();
  provision_forms::SetFileChoiceHook({});
  EXPECT_EQ(boxes.all(), provision_test::ShownBoxes::of({48125}));

  for (auto& cpe : cpes) {
    SCOPED_TRACE(cpe->serial());
    const std::string file = folder + "/00AABB-" + cpe->serial() + ".cfg";
    EXPECT_TRUE(waitFor([&] { return std::filesystem::exists(file) && readText(file) == cpe->configText(); },
                        kRoadMs))
        << (std::filesystem::exists(file) ? readText(file) : "no file") << "\n" << cpe->errors();
  }
  for (auto& cpe : cpes) cpe->stop();
  closeListenServer();
}

// Two operators: the first makes a backup task (its client's listener a plain one), the second, in
// the real client with the provisioning plug-in, chooses the task's folder anew on its computer. The
// module sends the task's files to the second from then on, and that client takes them: the CPE's
// file lands in the second operator's folder whole, and the first gets nothing.
TEST_F(BackupRoad, ABackupTaskWhoseFolderAnotherOperatorChoseReachesThatOperatorsFolder) {
  vcltest::app();
  qarv::testcpe::ConnectionRequestListener wake;
  wake.setCredentials(kWakeUser, kWakePassword);
  ASSERT_NE(wake.start(), 0);
  constexpr char kDeskPassword[] = "Desk-Bee-42";
  addOperator("deskbee", kDeskPassword, {"CFG", "CFG_BACK", "CFG_BACK_VIEW", "CFG_BACK_MOD"});

  CpeDriver cpe("BKTWO1", "http://127.0.0.1:" + std::to_string(acsPort) + "/acs", wake);
  auto boot = cpe.boot();
  ASSERT_TRUE(boot.ok) << boot.error;
  const int device = std::stoi(deviceIdOf("BKTWO1"));

  // The first operator makes the task into a folder of its own computer.
  PushListener first;
  ASSERT_NE(first.port(), 0);
  OperatorSession creator(hubPort, "admin");
  ASSERT_EQ(creator.logIn(kAdminPassword, first.port()), 1);
  const int task = creator.backupTask("two-desks", "|srv|backup-of-admin", {device});
  ASSERT_NE(task, 0);

  // The second operator's client, logged in with its listener's port.
  StandaloneContext context;
  ASSERT_NO_FATAL_FAILURE(openClient(context, "deskbee", kDeskPassword));

  // Its folder for the task, chosen on its computer, in the stored form (pieces joined by "|").
  const std::string folder = qarv::test::makeTempDir("two-desks");
  std::string stored;
  for (const auto& piece : std::filesystem::path(folder))
    if (piece != "/") stored += "|" + piece.string();
  std::vector<BackupDeviceTaskData> tasks;
  ASSERT_EQ(queryAllBackupDeviceTaskRequest("127.0.0.1", hubPort, tasks), 1);
  auto mine = std::find_if(tasks.begin(), tasks.end(), [&](const BackupDeviceTaskData& t) { return t.id == task; });
  ASSERT_NE(mine, tasks.end());
  EXPECT_EQ(mine->creator, "admin");
  mine->backupDir = stored;
  ASSERT_EQ(modifyBackupDeviceTaskRequest("127.0.0.1", hubPort, "deskbee", *mine), 1);

  // Only now does the CPE answer the task's connection request and upload.
  cpe.startAnswering();
  const std::string file = folder + "/00AABB-BKTWO1.cfg";
  EXPECT_TRUE(waitFor([&] { return std::filesystem::exists(file) && readText(file) == cpe.configText(); }, kRoadMs))
      << (std::filesystem::exists(file) ? readText(file) : "no file") << "\n" << cpe.errors() << tree.logText();
  EXPECT_TRUE(waitFor(
      [&] {
        return db.scalar("SELECT FINISH_STATUS FROM t_backup_devices WHERE BACKUP_TASK_ID = " + std::to_string(task)) ==
               "3";
      },
      kRoadMs));
  EXPECT_TRUE(first.files().empty());
  cpe.stop();
  closeListenServer();
}

}  // namespace
}  // namespace e2e
