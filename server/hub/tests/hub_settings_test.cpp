// The hub's settings reader: [CORE] values and defaults, the listen family, the stored password.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/toolbelt/log.h"
#include "platform/toolbelt/passwordstore.h"
#include "server/hub/hubsettings.h"
#include "tests/support/testenv.h"

namespace {

class HubSettingsFile : public ::testing::Test {
 protected:
  void SetUp() override { dir = qarv::test::makeTempDir("hubsettings"); }
  void TearDown() override { std::filesystem::remove_all(dir); }
  bool read(const std::string& text, HubSettings& s) {
    std::ofstream(dir + "/server.ini") << text;
    return readHubSettings(dir + "/server.ini", dir, s);
  }
  std::string dir;
};

std::string stored(const char* plain) {
  char out[PASSWORD_STORED_SIZE] = {};
  EXPECT_GT(password_to_stored(plain, out, sizeof out), 0);
  return out;
}

}  // namespace

TEST_F(HubSettingsFile, MissingKeysGiveTheDefaults) {
  HubSettings s;
  ASSERT_TRUE(read("[CORE]\n", s));
  EXPECT_EQ(s.listenFamily, 1);
  EXPECT_EQ(s.listenAddr, "0.0.0.0");
  EXPECT_EQ(s.listenPort, 3030);
  EXPECT_EQ(s.maxConnection, 100);
  EXPECT_EQ(s.userPollTime, 30);
  EXPECT_EQ(s.poolSize, 20);
  EXPECT_EQ(s.dataBaseName, "xelt_db");
  EXPECT_EQ(s.dataBaseHost, "127.0.0.1");
  EXPECT_EQ(s.dataBasePort, 3539);
  EXPECT_EQ(s.dataBaseUser, "root");
  EXPECT_EQ(s.dataBasePassword, "") << "no password is built into the hub";
  EXPECT_NE(std::string(get_logfile_name()).find(dir + "/log1/"), std::string::npos);
}

TEST_F(HubSettingsFile, ListenFamilyIsIPv6OnlyForExactlyTCPIPv6) {
  struct Case {
    const char* text;
    int family;
  };
  for (const Case& c : {Case{"TCPIPv6", 2}, Case{"tcpipv6", 1}, Case{"TCPIPV6", 1}, Case{"TCPIPv4", 1},
                        Case{"", 1}, Case{"IPv6", 1}}) {
    HubSettings s;
    ASSERT_TRUE(read(std::string("[CORE]\nListenAF=") + c.text + "\n", s));
    EXPECT_EQ(s.listenFamily, c.family) << c.text;
  }
}

TEST_F(HubSettingsFile, IdleTimeAndShareOfOneAddressHaveSoundDefaults) {
  struct Case {
    const char* keys;
    int timeout;
    int share;
  };
  for (const Case& c : {Case{"", 5, 25}, Case{"DefaultTimeout=0\nMaxConnectionPerAddress=0\n", 5, 25},
                        Case{"DefaultTimeout=-3\n", 5, 25}, Case{"DefaultTimeout=12\nMaxConnectionPerAddress=7\n", 12, 7},
                        Case{"MaxConnection=10\nMaxConnectionPerAddress=50\n", 5, 10},
                        Case{"MaxConnection=3\n", 5, 1}, Case{"MaxConnection=400\n", 5, 100}}) {
    HubSettings s;
    ASSERT_TRUE(read(std::string("[CORE]\n") + c.keys, s));
    EXPECT_EQ(s.defaultTimeout, c.timeout) << c.keys;
    EXPECT_EQ(s.maxConnectionPerAddress, c.share) << c.keys;
  }
}

TEST_F(HubSettingsFile, PasswordsInBothStoredForms) {
  struct Case {
    std::string value;
    const char* plain;
  };
  for (const Case& c : {Case{stored("s3cret-Pw"), "s3cret-Pw"}, Case{"c2VjcmV0", "secret"}, Case{"", ""}}) {
    HubSettings s;
    ASSERT_TRUE(read("[CORE]\nDataBasePWD=" + c.value + "\n", s));
    EXPECT_EQ(s.dataBasePassword, c.plain) << c.value;
  }
}

TEST_F(HubSettingsFile, LogFolderStaysInsideTheInstallation) {
  struct Case {
    const char* value;
    const char* folder;
  };
  for (const Case& c : {Case{"logs", "/logs/"}, Case{"../../etc", "/log1/"}, Case{"a/b", "/log1/"},
                        Case{"..", "/log1/"}}) {
    HubSettings s;
    ASSERT_TRUE(read(std::string("[LOG]\nLogDirName=") + c.value + "\n", s));
    EXPECT_NE(std::string(get_logfile_name()).find(dir + c.folder), std::string::npos) << c.value;
  }
}

TEST_F(HubSettingsFile, AnUnreadableFileLeavesEverythingEmpty) {
  HubSettings s;
  EXPECT_FALSE(readHubSettings(dir + "/none.ini", dir, s));
  EXPECT_EQ(s.listenPort, 0);
  EXPECT_EQ(s.listenAddr, "");
  EXPECT_EQ(s.poolSize, 0);
}
