#pragma once
// The operation-log rows a module test has caused, for comparing as text.
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/testdb.h"

namespace qarv::modules::test {

// "OPERATOR|IPADDRESS|MODULEID|OPERDESC|RESULT|FAILREASON" of every row in the month tables of
// `since` and of now (a test may cross midnight of a month's end), oldest first.
std::vector<std::string> operLogRowsSince(qarv::test::TestDatabase& db, int64_t since);

}  // namespace qarv::modules::test
