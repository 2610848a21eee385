// The credentials that newly registered devices get, as read from systemParam.ini [DEVICE]: the
// protected form that the administration module writes, and the clear form of older files.
#include <gtest/gtest.h>

#include <fstream>

#include "platform/toolbelt/passwordstore.h"
#include "server/cpegate/cwmpsettings.h"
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

}  // namespace
