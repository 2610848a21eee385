// Names a URL has to carry as data, through the real programs: a template and a firmware image whose
// names hold spaces, '#', '%', brackets and UTF-8, and a CPE whose serial holds a space and a '#'.
// The CPE fetches and sends its files by the exact URLs it was given (its parser strict by RFC 3986),
// resumes the image by byte ranges, and its backup comes home under its own name; paths that decode
// to a way out of the depot's folder stay closed.
#include <gtest/gtest.h>

#include <set>

#include "tests/e2e/road_stage.h"

namespace e2e {
namespace {

const std::string kSerial = "SN 7#1";
const std::string kTemplate = "Office WiFi #2 50% B\xC3\xBCro";            // "Büro"
const std::string kImage = "fw v2 (beta) 100% \xE9\x85\x8D\xE7\xBD\xAE.bin";  // "配置"

TEST_F(EndToEnd, NamesWithSpacesHashPercentAndUtf8TravelByTheUrlsTheCpeReceives) {
  PushListener pushes;
  ASSERT_NE(pushes.port(), 0);
  qarv::testcpe::ConnectionRequestListener wake;
  wake.setCredentials(kWakeUser, kWakePassword);
  ASSERT_NE(wake.start(), 0);
  OperatorSession op(hubPort, "admin");
  ASSERT_EQ(op.logIn(kAdminPassword, pushes.port()), 1);

  CpeDriver cpe(kSerial, "http://127.0.0.1:" + std::to_string(acsPort) + "/acs", wake);
  auto boot = cpe.boot();
  ASSERT_TRUE(boot.ok) << boot.error;
  const std::string device = deviceIdOf(kSerial);
  ASSERT_NE(device, "");
  cpe.startAnswering();

  const std::string configFile = "whole configuration of the office\n";
  const std::string image = imageBytes(70000);
  const int templateId = op.addTemplate(kTemplate, 1, configFile);
  ASSERT_NE(templateId, 0);
  const int softwareId = op.addSoftware(kImage, image);
  ASSERT_NE(softwareId, 0);
  const std::vector<int> devices{std::stoi(device)};
  ASSERT_EQ(op.deployTemplate(kTemplate, templateId, "names-config", devices), 1);
  const int softTaskId = op.deploySoftware(kImage, softwareId, "names-firmware", devices);
  ASSERT_NE(softTaskId, 0);
  const int backupTaskId = op.backupTask("names-backup", "C:|backup", devices);
  ASSERT_NE(backupTaskId, 0);

  // Both downloads and the upload went through and were reported: every row of the device done.
  const std::string backupName = "C:|backup|00AABB-" + kSerial + ".cfg";
  EXPECT_TRUE(waitFor([&] { return pushes.files().count(backupName) == 1; }, kRoadMs)) << cpe.errors();
  auto done = [&] {
    return db.scalar("SELECT COUNT(*) FROM t_deploy_devices WHERE FINISH_STATUS=3 AND DEVICE_ID=" + device) + "/" +
           db.scalar("SELECT COUNT(*) FROM t_backup_devices WHERE FINISH_STATUS=3 AND DEVICE_ID=" + device);
  };
  EXPECT_TRUE(waitFor([&] { return done() == "2/1"; }, kRoadMs)) << done() << "\n" << cpe.errors();
  cpe.stop();
  EXPECT_EQ(cpe.errors(), "");
  const auto files = pushes.files();
  ASSERT_EQ(files.count(backupName), 1u);
  EXPECT_TRUE(files.at(backupName).complete);
  EXPECT_EQ(files.at(backupName).bytes, cpe.configText());
  const auto downloads = cpe.downloads();
  EXPECT_EQ(std::set<std::string>(downloads.begin(), downloads.end()), (std::set<std::string>{configFile, image}));

  // The URLs as the CPE received them: every name percent-encoded, byte by byte for UTF-8.
  const std::string depot = "http://127.0.0.1:" + std::to_string(depotPort);
  std::map<std::string, RpcSeen> byType;
  for (const RpcSeen& rpc : cpe.rpcs())
    if (rpc.method == "Download" || rpc.method == "Upload") byType[rpc.fields.at("FileType")] = rpc;
  ASSERT_EQ(byType.size(), 3u);
  const RpcSeen& configDownload = byType["3 Vendor Configuration File"];
  const RpcSeen& imageDownload = byType["1 Firmware Upgrade Image"];
  EXPECT_EQ(configDownload.fields.at("URL"), depot + "/download/Office%20WiFi%20%232%2050%25%20B%C3%BCro.cfg");
  EXPECT_EQ(configDownload.fields.at("TargetFileName"), kTemplate + ".cfg");
  EXPECT_EQ(imageDownload.fields.at("URL"), depot + "/download/tasks/task" + std::to_string(softTaskId) +
                                                "-fw%20v2%20%28beta%29%20100%25%20%E9%85%8D%E7%BD%AE.bin");
  EXPECT_EQ(imageDownload.fields.at("TargetFileName"), kImage);
  EXPECT_EQ(byType["1 Vendor Configuration File"].fields.at("URL"),
            depot + "/upload/task" + std::to_string(backupTaskId) + "-00AABB-SN%207%231.cfg");

  // The image resumed by the URL the CPE was given: a part, the rest from an offset, the last bytes,
  // and a range past the end.
  qarv::testcpe::TestCpe fetcher(qarv::testcpe::CpeConfig{});
  struct RangeCase {
    const char* range;
    long status;
    std::string body;
  } ranges[] = {
      {"1000-1999", 206, image.substr(1000, 1000)},
      {"65536-", 206, image.substr(65536)},
      {"-100", 206, image.substr(image.size() - 100)},
      {"70000-", 416, "The requested range lies beyond the file"},
  };
  for (const RangeCase& c : ranges) {
    SCOPED_TRACE(c.range);
    const auto reply = fetcher.fetch(imageDownload, c.range);
    ASSERT_TRUE(reply.ok) << reply.error;
    EXPECT_EQ(reply.status, c.status);
    EXPECT_TRUE(reply.body == c.body) << reply.body.size() << " bytes";
  }

  // With the depot's credentials, paths that decode to a way out of its folder find nothing.
  struct Attempt {
    const char* path;
    long status;
  } attempts[] = {
      {"/download/%2E%2E/%2E%2E/conf/systemParam.ini", 404},
      {"/download/..%2F..%2Fconf%2FsystemParam.ini", 404},
      {"/download/tasks/%2E%2E%2F%2E%2E%2F%2E%2E%2Fconf%2Fserver.ini", 404},
      {"/download/..%5C..%5Cconf%5Cserver.ini", 404},
      {"/download/%252E%252E/%252E%252E/conf/server.ini", 404},
      {"/download/Office%20WiFi%20%232%2050%25%20B%C3%BCro.cfg%00.txt", 400},
  };
  for (const Attempt& a : attempts) {
    SCOPED_TRACE(a.path);
    RpcSeen probe = imageDownload;
    probe.fields["URL"] = depot + a.path;
    const auto reply = fetcher.fetch(probe);
    ASSERT_TRUE(reply.ok) << reply.error;
    EXPECT_EQ(reply.status, a.status);
    EXPECT_EQ(reply.body.find("AuthPassword"), std::string::npos);
    EXPECT_EQ(reply.body.find("DataBasePWD"), std::string::npos);
  }
}

}  // namespace
}  // namespace e2e
