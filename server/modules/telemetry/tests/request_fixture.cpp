#include "server/modules/telemetry/tests/request_fixture.h"

#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "platform/toolbelt/log.h"
#include "server/modules/common/oplog/oplog.h"
#include "server/modules/common/tests/acting_operator.h"
#include "tests/support/testenv.h"

namespace telemetry::test {

void RequestTest::SetUp() {
  startTime = std::time(nullptr);
  logDir = qarv::test::makeTempDir("telemetry-log");
  ASSERT_EQ(set_logfile_path(logDir.c_str()), 1);
  tdb = std::make_unique<TelemetryDb>();
  ASSERT_NE(tdb->pool(), nullptr);
  qarv::modules::test::openActingSession(tdb->db());
  server = std::make_unique<TelemetryServer>(tdb->pool());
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
  // The rows of every month the test has run in (a test may cross midnight of a month's end).
  std::set<std::string> tables{GOperLog::tableNameFor(startTime), GOperLog::tableNameFor(std::time(nullptr))};
  std::vector<std::string> rows;
  for (const std::string& t : tables) {
    if (tdb->db().scalar("SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE()"
                         " AND TABLE_NAME = '" +
                         t + "'") != "1")
      continue;
    MYSQL* c = tdb->db().connection();
    std::string sql =
        "SELECT CONCAT_WS('|', OPERATOR, IPADDRESS, MODULEID, OPERDESC, RESULT, FAILREASON) FROM " + t + " ORDER BY ID";
    if (mysql_query(c, sql.c_str()) != 0) {
      ADD_FAILURE() << mysql_error(c);
      continue;
    }
    MYSQL_RES* r = mysql_store_result(c);
    while (MYSQL_ROW row = mysql_fetch_row(r)) rows.push_back(row[0] ? row[0] : "");
    mysql_free_result(r);
  }
  return rows;
}

}  // namespace telemetry::test
