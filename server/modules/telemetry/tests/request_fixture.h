#pragma once
// The module behind a real wirelink server with a real test database, and its program log in a
// folder of the test's own.

#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "server/modules/telemetry/tests/store_fixture.h"
#include "server/modules/telemetry/tests/wire_client.h"

namespace telemetry::test {

class RequestTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  int port() const { return server->port(); }
  // The program log so far.
  std::string logText() const;
  // Waits until the log holds `text`; false after 5 s.
  bool waitForLog(const std::string& text) const;
  // Operation-log rows written since the test began, oldest first:
  // "OPERATOR|IPADDRESS|MODULEID|OPERDESC|RESULT|FAILREASON".
  std::vector<std::string> operLogRows();

  std::unique_ptr<TelemetryDb> tdb;
  std::unique_ptr<qarv::test::ModuleServer> server;
  std::string logDir;
  int64_t startTime = 0;
};

}  // namespace telemetry::test
