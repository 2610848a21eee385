#pragma once
// The operation-log rows a module test has caused, for comparing as text.
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/testdb.h"

namespace qarv::modules::test {

// "OPERATOR|IPADDRESS|MODULEID|OPERDESC|RESULT|FAILREASON" of every row in the month tables of
// `since` and of now (a test may cross midnight of a month's end), oldest first.
std::vector<std::string> operLogRowsSince(qarv::test::TestDatabase& db, int64_t since);

// The rows of one OPERDESC among those, as "OPERATOR|IPADDRESS|MODULEID|RESULT|FAILREASON" joined by
// ',' ("" when none), compared as that text; printed, it shows every row of the log beside them, so
// that a mismatch says what the log holds.
struct OperLogRowsOf {
  std::string rows;
  size_t count = 0;
  std::vector<std::string> all;
  bool operator==(const std::string& expected) const { return rows == expected; }
};
std::ostream& operator<<(std::ostream& out, const OperLogRowsOf& r);
OperLogRowsOf operLogRowsOf(qarv::test::TestDatabase& db, int64_t since, const std::string& operDesc);

}  // namespace qarv::modules::test
