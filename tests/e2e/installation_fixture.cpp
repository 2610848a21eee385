#include "tests/e2e/installation_fixture.h"

#include <sys/wait.h>

#include <cstdlib>
#include <iostream>

namespace e2e {

using qarv::test::waitFor;

void EndToEnd::SetUp() {
  prepareInstallation();
  if (HasFatalFailure()) return;
  // A port found free may be taken by another program before the server binds it: the console then
  // stops what it started, and the installation is started again on other ports.
  bool up = false;
  for (int attempt = 0; attempt < 3 && !up; ++attempt) {
    if (attempt > 0) {
      console.terminate(15000);
      choosePorts();
      writeSettings();
    }
    ASSERT_TRUE(console.start(tree, "console"));
    up = waitFor([&] {
      return qarv::test::portOpen(hubPort) && qarv::test::portOpen(acsPort) && qarv::test::portOpen(depotPort);
    }, kStartMs);
  }
  ASSERT_TRUE(up) << "the console did not bring up hub, cpegate and filedepot\n" << tree.logText();
}

// Settings on free ports, the first operator, and the environment the console hands its children.
void EndToEnd::prepareInstallation() {
  choosePorts();
  writeSettings();
  createFirstOperator();
  if (HasFatalFailure()) return;
  // The console finds its children beside itself and gives them its environment.
  setenv("QARV_RUN_DIR", tree.path("run").c_str(), 1);
  unsetenv("QARV_LANGUAGE_DIR");
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // The device status poll's minute and the monitor poll's step, shortened so that a status change
  // and a monitor's sample are seen at once.
  setenv("QARV_CPEGATE_MINUTE_MS", "300", 1);
  setenv("QARV_CPEGATE_MONITOR_STEP_MS", "500", 1);
}

void EndToEnd::choosePorts() {
  hubPort = qarv::test::freeTcpPort();
  do acsPort = qarv::test::freeTcpPort(); while (acsPort == hubPort);
  do depotPort = qarv::test::freeTcpPort(); while (depotPort == hubPort || depotPort == acsPort);
}

void EndToEnd::TearDown() {
  if (HasFailure()) std::cerr << "logs of the installation:\n" << tree.logText() << extraLogs;
}

void EndToEnd::writeSettings() {
  const std::string dbPassword = qarv::test::storedPassword(db.password());
  const std::string dbPort = std::to_string(db.port());
  tree.writeIni("conf/server.ini",
                {{"MAIN/LanguageID", "1033"},
                 {"MAIN/AutoStart", "1"},
                 {"LOG/LogDirName", "log"},
                 {"CORE/ListenAddr", "127.0.0.1"},
                 {"CORE/ListenPort", std::to_string(hubPort)},
                 {"CORE/DataBaseConnPoolSize", "8"},
                 {"CORE/DataBaseName", db.name()},
                 {"CORE/DataBaseHost", db.host()},
                 {"CORE/DataBasePort", dbPort},
                 {"CORE/DataBaseUser", db.user()},
                 {"CORE/DataBasePWD", dbPassword},
                 {"CWMPD/ListenAF", "TCPIPv4"},
                 {"CWMPD/ListenAddr", "127.0.0.1"},
                 {"CWMPD/ListenPort", std::to_string(acsPort)},
                 {"CWMPD/MaxConnection", "50"},
                 {"CWMPD/DefaultTimeout", "10"},
                 {"CWMPD/RegisterDir", "/acs"},
                 {"CWMPD/DataBaseConnPoolSize", "8"},
                 {"CWMPD/DataBaseName", db.name()},
                 {"CWMPD/DataBaseHost", db.host()},
                 {"CWMPD/DataBasePort", dbPort},
                 {"CWMPD/DataBaseUser", db.user()},
                 {"CWMPD/DataBasePWD", dbPassword}});
  tree.writeIni("conf/systemParam.ini",
                {{"FILE/ServerStatus", "1"},
                 {"FILE/ListenAF", "TCPIPv4"},
                 {"FILE/ServerIP", "127.0.0.1"},
                 {"FILE/ServerPort", std::to_string(depotPort)},
                 {"FILE/AuthMode", std::to_string(depotAuthMode)},
                 {"FILE/AuthUsername", kDepotUser},
                 {"FILE/AuthPassword", qarv::test::storedPassword(kDepotPassword)},
                 {"FILE/FileDir", "../httproot"},
                 {"POLL/StatusPollTime", "1"},
                 {"NOTIFY/CycleNotifyTime", "60"},
                 {"DEVICE/AccessUsername", kWakeUser},
                 {"DEVICE/AccessPassword", kWakePassword},
                 {"CPE/AutoAddCPE", "0"}});
}

void EndToEnd::createFirstOperator() {
  setenv("QARV_ADMIN_PASSWORD", kAdminPassword, 1);
  const std::string command = tree.binDir() + "/adminsetup 2>" + tree.path("log/adminsetup.txt");
  const int status = std::system(command.c_str());
  unsetenv("QARV_ADMIN_PASSWORD");
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << tree.readFile("log/adminsetup.txt");
}

std::string EndToEnd::deviceIdOf(const std::string& serial) {
  return db.scalar("SELECT ID FROM t_device WHERE OUI='00AABB' AND SERIALNUMBER='" + serial + "'");
}


}  // namespace e2e
