// The credentials that newly registered devices get, as read from systemParam.ini [DEVICE]: the
// protected form that the administration module writes, and the clear form of older files; and the
// depot's pair of [FILE] that CPEs are given.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>

#include "platform/toolbelt/passwordstore.h"
#include "server/cpegate/cwmpsettings.h"
#include "server/filedepot/depotsettings.h"
#include "tests/support/testenv.h"

namespace {

TEST(NewDeviceSettings, AccessPasswordIsReadProtectedOrClear) {
  std::string protectedForm;
  ASSERT_TRUE(toolbelt::passwordToStored("wake;secret", protectedForm));
  const std::pair<std::string, const char*> cases[] = {
      {protectedForm, "wake;secret"}, {"older-clear", "older-clear"}, {"", ""}};
  const std::string path = qarv::test::makeTempDir("newdevice") + "/systemParam.ini";
  for (const auto& [stored, plain] : cases) {
    SCOPED_TRACE(plain);
    std::ofstream(path) << "[DEVICE]\nAccessUsername=acs-user\nAccessPassword=" << stored << "\n";
    NewDeviceSettings s = read_new_device_settings(path);
    ASSERT_TRUE(s.read);
    EXPECT_EQ(s.accessUser, "acs-user");
    EXPECT_EQ(s.accessPassword, plain);
  }
}

// A new device gets intervals that its detail form accepts (inform 90 to 65535 s, poll 30 to
// 65535 s), whatever the file says; without the file it gets the defaults.
TEST(NewDeviceSettings, IntervalsAreBroughtIntoTheDetailFormsRanges) {
  struct Case {
    const char* file;
    int inform, poll;
  };
  const Case cases[] = {
      {"[NOTIFY]\nCycleNotifyTime=60\n[POLL]\nStatusPollTime=5\n", 90, 300},
      {"[NOTIFY]\nCycleNotifyTime=90\n[POLL]\nStatusPollTime=1\n", 90, 60},
      {"[NOTIFY]\nCycleNotifyTime=86400\n[POLL]\nStatusPollTime=1500\n", 65535, 65535},
      {"[NOTIFY]\nCycleNotifyTime=-5\n[POLL]\nStatusPollTime=0\n", 90, 30},
      {"[NOTIFY]\nCycleNotifyTime=3600\n[POLL]\nStatusPollTime=1092\n", 3600, 65520},
      {"", 300, 300},
  };
  const std::string path = qarv::test::makeTempDir("newdevice") + "/systemParam.ini";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::ofstream(path) << c.file;
    const NewDeviceSettings s = read_new_device_settings(path);
    EXPECT_EQ(s.informInterval, c.inform);
    EXPECT_EQ(s.pollInterval, c.poll);
  }
  const NewDeviceSettings missing = read_new_device_settings(path + ".gone");
  EXPECT_FALSE(missing.read);
  EXPECT_EQ(missing.informInterval, 300);
  EXPECT_EQ(missing.pollInterval, 300);
}

// The shipped file registers devices with intervals the detail form accepts, taken as they stand.
TEST(NewDeviceSettings, TheShippedFileGivesASavableInformInterval) {
  const NewDeviceSettings s = read_new_device_settings(qarv::test::sourceDir() + "/conf/systemParam.ini");
  ASSERT_TRUE(s.read);
  EXPECT_EQ(s.informInterval, 300);
  EXPECT_EQ(s.pollInterval, 300);
}

// The file is read again whenever it changed, also when it was rewritten in place, at the same size,
// with its old modification time put back (as a copy that keeps times leaves it).
TEST(NewDeviceSettings, AFileRewrittenWithItsOldTimeIsReadAgain) {
  const std::string path = qarv::test::makeTempDir("newdevice") + "/systemParam.ini";
  const timespec old[2] = {{1700000000, 0}, {1700000000, 0}};
  for (const char* user : {"first-user", "other-user", "first-user"}) {
    SCOPED_TRACE(user);
    std::ofstream(path) << "[DEVICE]\nAccessUsername=" << user << "\n";
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), old, 0), 0);
    for (int read = 0; read < 2; ++read) EXPECT_EQ(read_new_device_settings(path).accessUser, user);
  }
}

}  // namespace

namespace {

// The depot's pair that CPEs are given in their Download and Upload URLs is the one the depot checks,
// whichever keys a hand-edited [FILE] leaves out.
TEST(TransferSettings, CpesAreGivenThePairTheDepotChecks) {
  const std::string path = qarv::test::makeTempDir("transfer") + "/systemParam.ini";
  const char* cases[] = {
      "AuthMode=2\nAuthUsername=files\nAuthPassword=QmFja3Vw\n",
      "AuthMode=2\n",                         // the factory pair
      "AuthMode=1\nAuthUsername=files\n",     // the factory password
      "AuthMode=2\nAuthPassword=QmFja3Vw\n",  // the factory user
  };
  for (const char* lines : cases) {
    SCOPED_TRACE(lines);
    std::ofstream(path) << "[FILE]\nServerPort=9191\n" << lines;
    const TransferSettings given = read_transfer_settings(path);
    filedepot::DepotSettings checked;
    ASSERT_TRUE(filedepot::readDepotSettings(path, &checked));
    ASSERT_TRUE(given.read);
    EXPECT_EQ(given.authMode, checked.authMode);
    EXPECT_EQ(given.user, checked.user);
    EXPECT_EQ(given.password, checked.password);
    EXPECT_EQ(given.serverPort, checked.port);
  }
}

}  // namespace
