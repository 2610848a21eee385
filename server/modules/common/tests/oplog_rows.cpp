/*
 * Reads operation-log rows from the month tables as '|'-joined text and picks out those of one
 * description. Each result keeps the full list beside the picked rows, so a failed comparison can
 * print the whole log.
 */
#include "server/modules/common/tests/oplog_rows.h"

#include <gtest/gtest.h>

#include <ctime>
#include <set>

#include "server/modules/common/oplog/oplog.h"

namespace qarv::modules::test {

std::vector<std::string> operLogRowsSince(qarv::test::TestDatabase& db, int64_t since) {
  // Within one month both names are equal and the set keeps one, so no row is read twice.
  std::set<std::string> tables{GOperLog::tableNameFor(since), GOperLog::tableNameFor(std::time(nullptr))};
  std::vector<std::string> rows;
  for (const std::string& t : tables) {
    // A month's table may not exist; selecting from it would be an error, so it is passed over.
    if (db.scalar("SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = '" +
                  t + "'") != "1")
      continue;
    for (std::string& row : db.column(
             "SELECT CONCAT_WS('|', OPERATOR, IPADDRESS, MODULEID, OPERDESC, RESULT, FAILREASON) FROM " + t +
             " ORDER BY ID"))
      rows.push_back(std::move(row));
  }
  return rows;
}

OperLogRowsOf operLogRowsOf(qarv::test::TestDatabase& db, int64_t since, const std::string& operDesc) {
  OperLogRowsOf out;
  out.all = operLogRowsSince(db, since);
  for (const std::string& row : out.all) {
    std::vector<std::string> fields;
    for (size_t start = 0;;) {
      const size_t bar = row.find('|', start);
      fields.push_back(row.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
      if (bar == std::string::npos) break;
      start = bar + 1;
    }
    // CONCAT_WS leaves out NULL columns, so such a row has fewer than six fields and stays in
    // out.all only.
    if (fields.size() != 6 || fields[3] != operDesc) continue;
    out.rows += (out.count++ ? "," : "") + fields[0] + "|" + fields[1] + "|" + fields[2] + "|" + fields[4] + "|" + fields[5];
  }
  return out;
}

std::ostream& operator<<(std::ostream& out, const OperLogRowsOf& r) {
  out << '"' << r.rows << "\" (the log holds " << r.all.size() << " row(s)";
  for (const std::string& row : r.all) out << "\n  " << row;
  return out << ")";
}

}  // namespace qarv::modules::test
