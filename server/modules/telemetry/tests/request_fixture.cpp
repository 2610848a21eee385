#include "server/modules/telemetry/tests/request_fixture.h"

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/toolbelt/log.h"
#include "server/modules/common/tests/acting_operator.h"
#include "server/modules/common/tests/oplog_rows.h"
#include "server/modules/telemetry/telemetry.h"
#include "tests/support/testenv.h"

namespace telemetry::test {

void RequestTest::SetUp() {
  startTime = std::time(nullptr);
  logDir = qarv::test::makeTempDir("telemetry-log");
  ASSERT_EQ(set_logfile_path(logDir.c_str()), 1);
  tdb = std::make_unique<TelemetryDb>();
  ASSERT_NE(tdb->pool(), nullptr);
  qarv::modules::test::openActingSession(tdb->db());
  server = std::make_unique<qarv::test::ModuleServer>(&telemetryRequestMain, tdb->pool());
  ASSERT_NE(server->port(), 0);
}

void RequestTest::TearDown() {
  server.reset();
  tdb.reset();
}

std::string RequestTest::logText() const {
  std::ifstream in(get_logfile_name());
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool RequestTest::waitForLog(const std::string& text) const {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < deadline) {
    if (logText().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

std::vector<std::string> RequestTest::operLogRows() {
  return qarv::modules::test::operLogRowsSince(tdb->db(), startTime);
}

}  // namespace telemetry::test
