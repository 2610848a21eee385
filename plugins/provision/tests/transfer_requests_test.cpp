// Software images through the real hub: the library's requests, the upload and download with their
// progress messages, the download's temporary file, and the links between tasks and images.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/vcl/formmessages.h"
#include "platform/vcl/tests/qtapp.h"
#include "plugins/provision/deploy_task_requests.h"
#include "plugins/provision/software_requests.h"
#include "plugins/provision/tests/provision_hub.h"
#include "tests/support/testenv.h"

using namespace qarv::provision;

namespace provision_test {
namespace {

namespace fs = std::filesystem;

// The transfer dialog's side of the progress messages.
struct ProgressWindow : vcl::MessageDispatcher {
  std::vector<std::pair<int, int>> got;
  void Dispatch(vcl::TMessage& m) override {
    if (m.Msg == ProgressMessage) got.emplace_back(static_cast<int>(m.WParam), static_cast<int>(m.LParam));
  }
  // The last fragment's message is in, and whatever was posted before it.
  bool atTheEnd() const { return !got.empty() && got.back().first == got.back().second; }
  // The first and the last fragment, and between them one message each 2 s of the transfer at most:
  // a loaded machine may stretch the transfer, never the pace.
  void expectPaced(std::chrono::steady_clock::duration took) const {
    ASSERT_GE(got.size(), 2u);
    EXPECT_EQ(got.front(), (std::pair<int, int>{got.front().first, 1}));
    EXPECT_EQ(got.back(), (std::pair<int, int>{got.front().first, got.front().first}));
    EXPECT_LE(static_cast<long long>(got.size()) - 2, took / std::chrono::seconds(2)) << got.size() << " messages";
  }
};

class SoftwareTransfers : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { vcltest::app(); }
  void SetUp() override {
    ASSERT_NE(hub.hubPort(), 0);
    ASSERT_EQ(hub.logIn(kOperator, hub.adminPassword()), 1);
  }

  // An image record and its file uploaded; the record as the module keeps it.
  SoftwareData addImage(const std::string& name, const std::string& data, const std::string& description = "") {
    SoftwareData s;
    s.name = name;
    s.type = 2;
    s.version = "1.0.4";
    s.size = static_cast<int>(data.size());
    s.suitableDeviceType = "GW-1000;GW-2000";
    s.storageTime = s.modifyTime = 1700000000;
    s.description = description;
    EXPECT_EQ(addSoftwareRequest(kHubHost, hub.port(), kOperator, s), 1);
    EXPECT_GT(s.id, 0);
    EXPECT_EQ(addSoftwareContentRequest(kHubHost, hub.port(), kOperator, writeTempFile(dir, name, data), s, nullptr),
              1);
    return s;
  }

  ProvisionHub hub;
  std::string dir = qarv::test::makeTempDir("provsoft");
};

TEST_F(SoftwareTransfers, ProgressIsPostedForTheFirstAndLastFragmentAndAtMostEveryTwoSecondsBetween) {
  const std::string data = pattern(100 * 4050);
  SoftwareData s;
  s.name = "Fw-Progress.bin";
  s.size = static_cast<int>(data.size());
  ASSERT_EQ(addSoftwareRequest(kHubHost, hub.port(), kOperator, s), 1);
  ProgressWindow window;
  vcl::FormMessageBridge bridge(window);
  auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(addSoftwareContentRequest(kHubHost, hub.port(), kOperator, writeTempFile(dir, "up.bin", data), s, &bridge),
            1);
  auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(vcltest::processUntil([&] { return window.atTheEnd(); }));
  vcltest::processUntil([] { return false; }, 50);
  EXPECT_EQ(window.got.front().first, 100);
  window.expectPaced(took);
  EXPECT_TRUE(hub.file("softwarelibrary/Fw-Progress.bin") == data);

  window.got.clear();
  SoftwareData out;
  out.id = s.id;
  const std::string target = dir + "/down.bin";
  started = std::chrono::steady_clock::now();
  ASSERT_EQ(exportSoftwareRequest(kHubHost, hub.port(), target, out, &bridge), 1);
  took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(vcltest::processUntil([&] { return window.atTheEnd(); }));
  vcltest::processUntil([] { return false; }, 50);
  window.expectPaced(took);
  EXPECT_EQ(out.size, s.size);
  EXPECT_TRUE(readFile(target) == data);
}

TEST_F(SoftwareTransfers, LibraryRequestsAndResults) {
  const SoftwareData kept = addImage("Fw-Base.bin", pattern(4051), "");
  SoftwareData twin;
  twin.name = "Fw-Base.bin";
  twin.id = 77;
  EXPECT_EQ(addSoftwareRequest(kHubHost, hub.port(), kOperator, twin), -1);  // name in use
  EXPECT_EQ(twin.id, 0);

  SoftwareData changed = kept;
  changed.version = "1.0.5";
  changed.description = "field release";
  ASSERT_EQ(modifySoftwareRequest(kHubHost, hub.port(), kOperator, changed), 1);
  addImage("Fw-Next.bin", pattern(10), "");

  std::vector<SoftwareData> list(1);
  ASSERT_EQ(querySoftwareListRequest(kHubHost, hub.port(), list), 1);
  ASSERT_EQ(list.size(), 3u);  // appended behind what was there
  EXPECT_EQ(list[1].name, "Fw-Base.bin");
  EXPECT_EQ(list[1].version, "1.0.5");
  EXPECT_EQ(list[1].description, "field release");
  EXPECT_EQ(list[1].suitableDeviceType, "GW-1000;GW-2000");
  EXPECT_EQ(list[1].size, 0);  // not on the list's wire
  EXPECT_EQ(list[2].description, "");  // sent as NULL

  // A task's image: none, linked, replaced.
  TaskData task;
  task.name = "Soft-Link";
  task.type = 1;
  ASSERT_EQ(addDeploySoftTaskRequest(kHubHost, hub.port(), kOperator, task, kept.name), 1);
  SoftwareData ofTask;
  ofTask.name = "unchanged";
  EXPECT_EQ(queryTaskSoftwareRequest(kHubHost, hub.port(), task.id, ofTask), 0);
  EXPECT_EQ(ofTask.name, "unchanged");
  ASSERT_EQ(addDeployTaskSoftwareRequest(kHubHost, hub.port(), kOperator, task.id, kept.id), 1);
  ofTask.size = 4242;
  ASSERT_EQ(queryTaskSoftwareRequest(kHubHost, hub.port(), task.id, ofTask), 1);
  EXPECT_EQ(ofTask.name, "Fw-Base.bin");
  EXPECT_EQ(ofTask.version, "1.0.5");
  EXPECT_EQ(ofTask.size, 4242);
  ASSERT_EQ(modifyDeployTaskSoftwareRequest(kHubHost, hub.port(), kOperator, task.id, list[2].id), 1);
  ASSERT_EQ(queryTaskSoftwareRequest(kHubHost, hub.port(), task.id, ofTask), 1);
  EXPECT_EQ(ofTask.name, "Fw-Next.bin");

  // The longest texts the module keeps come back although they exceed 512 bytes.
  SoftwareData big = kept;
  big.name = std::string(64, 'n');
  big.version = std::string(64, 'v');
  big.suitableDeviceType = std::string(256, 't');
  big.description = std::string(256, 'd');
  ASSERT_EQ(modifySoftwareRequest(kHubHost, hub.port(), kOperator, big), 1);
  ASSERT_EQ(modifyDeployTaskSoftwareRequest(kHubHost, hub.port(), kOperator, task.id, kept.id), 1);
  ASSERT_EQ(queryTaskSoftwareRequest(kHubHost, hub.port(), task.id, ofTask), 1);
  EXPECT_EQ(ofTask.description, big.description);
  EXPECT_EQ(ofTask.suitableDeviceType, big.suitableDeviceType);

  // An upload whose bytes do not match the record's size is not stored.
  SoftwareData shortImage;
  shortImage.name = "Fw-Short.bin";
  shortImage.size = 100;
  ASSERT_EQ(addSoftwareRequest(kHubHost, hub.port(), kOperator, shortImage), 1);
  EXPECT_EQ(addSoftwareContentRequest(kHubHost, hub.port(), kOperator, writeTempFile(dir, "short.bin", pattern(99)),
                                      shortImage, nullptr),
            0);
  EXPECT_FALSE(std::filesystem::exists(hub.tree().path("softwarelibrary/Fw-Short.bin")));
  EXPECT_EQ(addSoftwareContentRequest(kHubHost, hub.port(), kOperator, dir + "/absent.bin", shortImage, nullptr), -1);

  ASSERT_EQ(deleteSoftwareRequest(kHubHost, hub.port(), kOperator, {list[2].id, shortImage.id}), 1);
  list.clear();
  ASSERT_EQ(querySoftwareListRequest(kHubHost, hub.port(), list), 1);
  EXPECT_EQ(list.size(), 1u);
}

TEST_F(SoftwareTransfers, AFailedDownloadLeavesTheOperatorsFileAsItWas) {
  const SoftwareData image = addImage("Fw-Keep.bin", pattern(9000));
  const std::string target = dir + "/chosen.bin";
  struct Case {
    const char* name;
    std::function<void()> arrange;
    int id;
  } cases[] = {
      {"no such image", [] {}, image.id + 100},
      {"stored file shorter than its size",
       [&] { fs::resize_file(hub.tree().path("softwarelibrary/Fw-Keep.bin"), 5000); }, image.id},
      {"operator without the export right",
       [&] {
         hub.addOperator("ann.example", "Ann-pass-1", {"CFG_SOFT_EX"});
         ASSERT_EQ(hub.logIn("ann.example", "Ann-pass-1", 4010), 1);  // the latest session of this address
       },
       image.id},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(target, std::ios::binary | std::ios::trunc) << "older image";
    c.arrange();
    SoftwareData s;
    s.id = c.id;
    EXPECT_EQ(exportSoftwareRequest(kHubHost, hub.port(), target, s, nullptr), 0);
    EXPECT_EQ(readFile(target), "older image");
    EXPECT_EQ(filesIn(dir), (std::vector<std::string>{"Fw-Keep.bin", "chosen.bin"})) << "no temporary file left";
  }
  SoftwareData s;
  s.id = image.id;
  EXPECT_EQ(exportSoftwareRequest(kHubHost, hub.port(), dir + "/no-such-folder/x.bin", s, nullptr), 0);
}

}  // namespace
}  // namespace provision_test
