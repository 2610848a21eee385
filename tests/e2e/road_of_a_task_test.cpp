// The road of a task through the real programs on loopback: the console starts and watches the hub,
// the CWMP endpoint and the file depot of a throw-away installation; an operator logs in over the hub
// protocol with a push listener of its own, fills the software and template libraries and creates a
// configuration deploy task, a software deploy task and a backup task for five test CPEs; the CPEs,
// woken by connection request, run their sessions, transfer their files through the depot and report
// the transfers; the operator receives the backups and the device status; the hub's polls close the
// tasks; the operation log holds the operator's changes.
#include <gtest/gtest.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "server/modules/common/oplog/oplog.h"
#include "platform/wirelink/packet_reader.h"
#include "server/modules/common/tests/oplog_rows.h"
#include "tests/e2e/road_stage.h"

namespace e2e {
namespace {

constexpr int kCpes = 5;

TEST_F(EndToEnd, DeployAndBackupTasksTravelFromTheOperatorToTheCpesAndBack) {
  PushListener pushes;
  ASSERT_NE(pushes.port(), 0);
  qarv::testcpe::ConnectionRequestListener wake;
  wake.setCredentials(kWakeUser, kWakePassword);
  ASSERT_NE(wake.start(), 0);

  // The operator logs in; the hub now knows where its client listens.
  OperatorSession op(hubPort, "admin");
  ASSERT_EQ(op.logIn(kAdminPassword, pushes.port()), 1);
  ASSERT_EQ(db.scalar("SELECT CONCAT(LOGINIP, ':', LISTENPORT) FROM t_onlineoperator WHERE LOGINNAME='admin'"),
            "127.0.0.1:" + std::to_string(pushes.port()));

  // The CPEs register through their own boot sessions; the operator hears of each new device.
  std::vector<std::unique_ptr<CpeDriver>> cpes;
  std::vector<int> deviceIds;
  for (int i = 1; i <= kCpes; ++i) {
    cpes.push_back(std::make_unique<CpeDriver>("E2E" + std::to_string(i), "http://127.0.0.1:" +
                                                   std::to_string(acsPort) + "/acs", wake));
    auto boot = cpes.back()->boot();
    ASSERT_TRUE(boot.ok) << boot.error;
    const std::string id = deviceIdOf(cpes.back()->serial());
    ASSERT_NE(id, "");
    deviceIds.push_back(std::stoi(id));
  }
  EXPECT_TRUE(waitFor([&] { return pushes.inventoryPushes().size() >= kCpes; }, 5000));
  for (auto& cpe : cpes) cpe->startAnswering();

  // The software image (over the hub in fragments), the configuration template with one line set on
  // every device, and a configuration deploy task, a software deploy task and a backup task for all.
  const std::string image = imageBytes(10000);
  const int softwareId = op.addSoftware("fw-e2e.bin", image);
  ASSERT_NE(softwareId, 0);
  const std::string lines = "InternetGatewayDevice.Time.\r\nSetParameterValues:NTPServer1:string:10.20.30.40;\r\n";
  const int templateId = op.addTemplate("NTP-E2E", 0, lines);
  ASSERT_NE(templateId, 0);
  ASSERT_EQ(op.deployTemplate("NTP-E2E", templateId, "e2e-config", deviceIds), 1);
  const int softTaskId = op.deploySoftware("fw-e2e.bin", softwareId, "e2e-firmware", deviceIds);
  ASSERT_NE(softTaskId, 0);
  const int backupTaskId = op.backupTask("e2e-backup", "C:|backup", deviceIds);
  ASSERT_NE(backupTaskId, 0);

  // Every CPE was woken by each task, ran its sessions and sent its backup home.
  for (auto& cpe : cpes)
    EXPECT_TRUE(waitFor([&] { return wake.accepted(cpe->wakePath()) >= 3; }, kRoadMs)) << cpe->serial();
  ASSERT_TRUE(waitFor([&] { return pushes.files().size() >= kCpes; }, kRoadMs))
      << pushes.files().size() << " backup files arrived";
  // Their last session has ended: they are left alone from here on.
  for (auto& cpe : cpes) cpe->stop();
  for (auto& cpe : cpes) {
    SCOPED_TRACE(cpe->serial());
    EXPECT_EQ(cpe->errors(), "");
    EXPECT_EQ(cpe->parameter(kNtpParam), "10.20.30.40");
    const auto downloads = cpe->downloads();
    ASSERT_EQ(downloads.size(), 1u);
    EXPECT_EQ(downloads[0].size(), image.size());
    EXPECT_TRUE(downloads[0] == image) << "the downloaded image differs from the uploaded one";
    // A Download of the task's copy of the image and an Upload of the configuration, both at the depot
    // with its credentials.
    std::vector<RpcSeen> transfers;
    for (const RpcSeen& rpc : cpe->rpcs())
      if (rpc.method == "Download" || rpc.method == "Upload") transfers.push_back(rpc);
    ASSERT_EQ(transfers.size(), 2u);
    if (transfers[0].method == "Upload") std::swap(transfers[0], transfers[1]);
    const std::string depot = "http://127.0.0.1:" + std::to_string(depotPort);
    const std::string downloadUrl = transfers[0].fields.at("URL");
    EXPECT_EQ(downloadUrl.rfind(depot + "/download/", 0), 0u) << downloadUrl;
    EXPECT_NE(downloadUrl.find("fw-e2e.bin"), std::string::npos) << downloadUrl;
    EXPECT_EQ(transfers[0].fields.at("FileType"), "1 Firmware Upgrade Image");
    EXPECT_EQ(transfers[1].method, "Upload");
    EXPECT_EQ(transfers[1].fields.at("URL"),
              depot + "/upload/task" + std::to_string(backupTaskId) + "-00AABB-" + cpe->serial() + ".cfg");
    for (const RpcSeen& rpc : transfers) {
      EXPECT_EQ(rpc.fields.at("Username"), kDepotUser);
      EXPECT_EQ(rpc.fields.at("Password"), kDepotPassword);
    }
    const auto files = pushes.files();
    auto file = files.find("C:|backup|00AABB-" + cpe->serial() + ".cfg");
    ASSERT_NE(file, files.end());
    EXPECT_TRUE(file->second.complete);
    EXPECT_EQ(file->second.bytes, cpe->configText());
    EXPECT_EQ(file->second.size, static_cast<int>(cpe->configText().size()));
  }
  EXPECT_EQ(pushes.broken(), 0);

  // The hub's polls close the tasks: every device done (deploy RESULT 2 and backup RESULT 2: all
  // successful).
  auto taskState = [&](const std::string& table, int id) {
    return db.scalar("SELECT CONCAT(STATUS, '/', RESULT) FROM " + table + " WHERE ID=" + std::to_string(id));
  };
  const std::string configTaskId = db.scalar("SELECT ID FROM t_deploy_task WHERE NAME='e2e-config'");
  ASSERT_NE(configTaskId, "");
  EXPECT_TRUE(waitFor([&] { return taskState("t_deploy_task", std::stoi(configTaskId)) == "4/2"; }, kRoadMs))
      << taskState("t_deploy_task", std::stoi(configTaskId));
  EXPECT_TRUE(waitFor([&] { return taskState("t_deploy_task", softTaskId) == "4/2"; }, kRoadMs))
      << taskState("t_deploy_task", softTaskId);
  EXPECT_TRUE(waitFor([&] { return taskState("t_backup_task", backupTaskId) == "4/2"; }, kRoadMs))
      << taskState("t_backup_task", backupTaskId);
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM t_deploy_devices WHERE FINISH_STATUS=3"), std::to_string(2 * kCpes));
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM t_backup_devices WHERE FINISH_STATUS=3"), std::to_string(kCpes));
  // The operator's client sees the same over the hub: the backup task list.
  auto list = request(3, 4, 3);
  list->addString("login", op.login());
  bool seen = false;
  for (const Packet& p : op.askList(*list)) {
    qarv::packet::FieldReader r(qarv::packet::LogContext{}, p.data(), static_cast<int>(p.size()));
    int v = 0;
    r.readInt("total", v);
    r.readInt("number", v);
    while (r.nextSequence("task")) {
      int id = 0, status = 0, result = 0;
      std::string name, text;
      ASSERT_TRUE(r.readInt("id", id) && r.readString("name", name, 4096) && r.readInt("type", v) &&
                  r.readInt("ct", v) && r.readInt("dw", v) && r.readInt("dt", v) &&
                  r.readString("creator", text, 4096) && r.readInt("status", status) &&
                  r.readString("dir", text, 4096) && r.readInt("start", v) && r.readInt("end", v) &&
                  r.readString("description", text, 4096) && r.readInt("result", result) &&
                  r.readInt("seq", v) && r.readString("receivers", text, 4096));
      if (id != backupTaskId) continue;
      seen = true;
      EXPECT_EQ(name, "e2e-backup");
      EXPECT_EQ(status, 4);
      EXPECT_EQ(result, 2);  // every device's backup succeeded
    }
  }
  EXPECT_TRUE(seen);
  // The uploads left the depot's folder once they were pushed.
  EXPECT_TRUE(waitFor([&] {
    for (auto& cpe : cpes)
      if (std::filesystem::exists(tree.path("httproot/upload/task" + std::to_string(backupTaskId) + "-00AABB-" +
                                            cpe->serial() + ".cfg")))
        return false;
    return true;
  }, 5000));

  // The CPEs go away: their status poll finds them unreachable and the operator is told.
  wake.stop();
  ASSERT_TRUE(waitFor([&] { return pushes.statusPushes().size() >= kCpes; }, kRoadMs))
      << pushes.statusPushes().size() << " status pushes";
  std::vector<std::string> offline;
  for (const StatusPush& s : pushes.statusPushes()) offline.push_back(s.oui + "-" + s.serialNumber + ":" + std::to_string(s.status));
  std::sort(offline.begin(), offline.end());
  std::vector<std::string> expected;
  for (auto& cpe : cpes) expected.push_back("00AABB-" + cpe->serial() + ":0");
  EXPECT_EQ(offline, expected);
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM t_device WHERE STATUS=0"), std::to_string(kCpes));

  // The operation log: the operator's changes, each from the client's address and successful.
  // Every month table from the test's start on: a test that crosses a month's end finds its rows.
  const std::vector<std::string> log = qarv::modules::test::operLogRowsSince(db, db.created());
  std::string all;
  for (const std::string& row : log) all += row + "\n";
  EXPECT_NE(all.find("admin|127.0.0.1|4|60208;NTP-E2E;e2e-config;|1|"), std::string::npos) << all;
  EXPECT_NE(all.find("admin|127.0.0.1|4|60226;fw-e2e.bin;e2e-firmware;|1|"), std::string::npos) << all;
  for (const std::string& row : log) {  // OPERATOR|IPADDRESS|MODULEID|OPERDESC|RESULT|FAILREASON
    const size_t reason = row.rfind('|');
    const size_t result = row.rfind('|', reason - 1);
    EXPECT_EQ(row.substr(result + 1, reason - result - 1), "1") << row;
  }

  // Stopping the console stops what it started.
  EXPECT_TRUE(console.terminate(15000));
  EXPECT_TRUE(waitFor([&] {
    return !qarv::test::portOpen(hubPort) && !qarv::test::portOpen(acsPort) && !qarv::test::portOpen(depotPort);
  }, 10000));
}

// The same depot with Digest authentication: CPEs of one task fetch one image at the same moment.
class EndToEndDigest : public EndToEnd {
 protected:
  EndToEndDigest() { depotAuthMode = 2; }
};

TEST_F(EndToEndDigest, SimultaneousDownloadsOfOneFileAreAllServed) {
  tree.writeFile("httproot/download/shared.bin", imageBytes(50000));
  RpcSeen download;
  download.method = "Download";
  download.fields = {{"URL", "http://127.0.0.1:" + std::to_string(depotPort) + "/download/shared.bin"},
                     {"Username", kDepotUser},
                     {"Password", kDepotPassword}};
  std::vector<long> statuses(kCpes * 4, 0);
  std::vector<std::thread> fetchers;
  for (size_t i = 0; i < statuses.size(); ++i)
    fetchers.emplace_back([&, i] {
      qarv::testcpe::CpeConfig config;
      config.identity.serialNumber = "D" + std::to_string(i);
      qarv::testcpe::TestCpe cpe(config);
      statuses[i] = cpe.fetch(download).status;
    });
  for (auto& t : fetchers) t.join();
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 200L), static_cast<long>(statuses.size()));
}

}  // namespace
}  // namespace e2e
