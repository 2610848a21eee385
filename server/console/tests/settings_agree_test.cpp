// One hand-edited server.ini read by the console, the hub and cpegate: a key that is missing means the
// same to each of them, and no program makes up a password for a missing key.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>

#include "server/console/serversettings.h"
#include "server/console/tests/consoletest.h"
#include "server/cpegate/cwmpsettings.h"
#include "server/hub/hubsettings.h"

namespace {

using consoletest::ConsoleTree;

struct Case {
  const char* what;
  const char* ini;
};

TEST(ServerIniDefaults, ConsoleHubAndCpegateReadOneFileAlike) {
  const Case cases[] = {
      {"only the sections", "[CORE]\n[CWMPD]\n"},
      {"ports alone", "[CORE]\nListenPort=4030\n[CWMPD]\nListenPort=8190\n"},
      {"a database elsewhere", "[CORE]\nDataBaseHost=192.0.2.5\nDataBasePort=3600\n"
                               "[CWMPD]\nDataBaseHost=192.0.2.5\nDataBasePort=3600\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ConsoleTree tree;
    const std::string ini = tree.conf("server.ini");
    std::ofstream(ini) << c.ini;
    ServerSettings console;
    int language = 0;
    ASSERT_TRUE(ReadServerIni(ini, console, language));
    HubSettings hub;
    ASSERT_TRUE(readHubSettings(ini, tree.root, hub));
    CwmpSettings cpegate;
    ASSERT_TRUE(read_server_settings(ini, tree.root, cpegate));

    EXPECT_EQ(console.CoreListenPort, hub.listenPort);
    EXPECT_EQ(console.CoreMaxConnection, hub.maxConnection);
    EXPECT_EQ(console.UserPollTime, hub.userPollTime);
    EXPECT_EQ(console.CwmpdListenPort, cpegate.listenPort);
    EXPECT_EQ(console.CwmpdMaxConnection, cpegate.maxConnection);
    EXPECT_EQ(console.CwmpdDefaultTimeout, cpegate.defaultTimeout);
    EXPECT_EQ(console.ConnRequestAuthMode, cpegate.authMode);
    EXPECT_EQ(console.ConnRequestUsername, cpegate.cpeUser);
    EXPECT_EQ(console.RegisterDir, cpegate.registerDir);
    EXPECT_EQ(console.MaxEnvelopes, cpegate.maxEnvelopes);
    EXPECT_EQ(console.DataBaseType, hub.dataBaseType);
    EXPECT_EQ(console.DataBaseType, cpegate.dataBaseType);
    EXPECT_EQ(console.CoreDataBaseConnPoolSize, hub.poolSize);
    EXPECT_EQ(console.CwmpdDataBaseConnPoolSize, cpegate.poolSize);
    for (const auto& [name, host, port, user] :
         {std::tuple{hub.dataBaseName, hub.dataBaseHost, hub.dataBasePort, hub.dataBaseUser},
          std::tuple{cpegate.dataBaseName, cpegate.dataBaseHost, cpegate.dataBasePort, cpegate.dataBaseUser}}) {
      EXPECT_EQ(console.DataBaseName, name);
      EXPECT_EQ(console.DataBaseHost, host);
      EXPECT_EQ(console.DataBasePort, port);
      EXPECT_EQ(console.DataBaseUser, user);
    }
    // A missing password is no password, to every program alike.
    EXPECT_EQ(console.DataBasePWD, "");
    EXPECT_EQ(hub.dataBasePassword, "");
    EXPECT_EQ(cpegate.dataBasePassword, "");
    EXPECT_EQ(console.ConnRequestPassword, "");
    EXPECT_EQ(cpegate.cpePassword, "");
  }
}

}  // namespace
