#pragma once
// The throw-away installation of the end-to-end tests: settings on free loopback ports, a private
// database, the first operator made by adminsetup, and the console, which starts the hub, the CWMP
// endpoint and the file depot. On failure every log of the installation is printed.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/installtree.h"
#include "tests/support/testdb.h"
#include "tests/support/testenv.h"

namespace e2e {

inline constexpr int kStartMs = 20000;
inline constexpr char kAdminPassword[] = "e2e-Admin-77";
inline constexpr char kDepotUser[] = "depot-user";
inline constexpr char kDepotPassword[] = "depot-Secret-5";
inline constexpr char kWakeUser[] = "cr-user";
inline constexpr char kWakePassword[] = "cr-Secret-9";

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Settings on free ports, the first operator, and the environment the console hands its children.
  void prepareInstallation();
  void choosePorts();
  void writeSettings();
  void createFirstOperator();
  std::string deviceIdOf(const std::string& serial);

  qarv::test::TestDatabase db{"e2e"};
  qarv::test::InstallTree tree{"e2e", {"console", "hub", "cpegate", "filedepot", "adminsetup", "client"}};
  qarv::test::RunningProgram console;
  int hubPort = 0, acsPort = 0, depotPort = 0;
  // Digest, as a protected depot would run.
  int depotAuthMode = 2;
  // Extra logs to print on failure (the client's standard error).
  std::string extraLogs;
};

}  // namespace e2e
