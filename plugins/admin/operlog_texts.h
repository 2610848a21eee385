#pragma once
// What the operation-log forms show of a stored row, and the SELECT text they send.
// Easy to get wrong: the writer names the month tables by the UTC month of a row's time, so the
// readers do too (a row written at 20:00 UTC on the last day of a month lies in that month's
// table, whatever the local date); and stored texts are never used as printf formats.
#include <optional>
#include <string>

namespace qarv::admin {

// Months' tables: "t_operate_note" + four-digit year + two-digit month, of the UTC month.
std::string operLogTableNameFor(long long seconds);
std::string currentOperLogTableName();

// The display text of a stored description or failure reason ("id;arg;arg;"): the language text
// of the id with its "%s" places filled by the arguments as plain text, at most five; for id 60051
// the texts of the ids of its ","-list follow, separated by blanks. An empty text gives "".
std::string formatOperLogRow(const std::string& stored);

// Display texts of a row's codes and time ("" for unknown codes and for time 0).
std::string operLogModuleName(int moduleId);
std::string operLogResultName(int result);
std::string operLogTimeText(int seconds);

// The conditions of a query, each used when present.
struct OperLogConditions {
  std::optional<std::string> operatorName;
  std::optional<long long> timeFrom, timeTo;  // both or none
  std::optional<std::string> address;          // must be a dotted IPv4 address
  std::optional<int> moduleId;
  std::optional<int> result;
};

// The SELECT text of 1.8.1 for one month table: the seven columns, the conditions joined by AND in
// the order of the record above, texts quoted with every quote and backslash doubled, newest first.
std::string buildOperLogSelect(const std::string& tableName, const OperLogConditions& conditions = {});

}  // namespace qarv::admin
