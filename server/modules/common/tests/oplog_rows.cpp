#include "server/modules/common/tests/oplog_rows.h"

#include <gtest/gtest.h>

#include <ctime>
#include <set>

#include "server/modules/common/oplog/oplog.h"

namespace qarv::modules::test {

std::vector<std::string> operLogRowsSince(qarv::test::TestDatabase& db, int64_t since) {
  std::set<std::string> tables{GOperLog::tableNameFor(since), GOperLog::tableNameFor(std::time(nullptr))};
  std::vector<std::string> rows;
  for (const std::string& t : tables) {
    if (db.scalar("SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = '" +
                  t + "'") != "1")
      continue;
    MYSQL* c = db.connection();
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

}  // namespace qarv::modules::test
