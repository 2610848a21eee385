#pragma once
// The operation-log query that the client sends as SELECT text: accepted only in the shape that
// the client builds, and turned into its terms, which the module runs with bound values.
//
//   SELECT ID,OPERATOR,IPADDRESS,MODULEID,OPERTIME,OPERDESC,RESULT FROM t_operate_note202612
//   [WHERE <terms joined by AND>] ORDER BY OPERTIME DESC[;]
//
// Terms, each at most once and in this order: OPERATOR='<text>', (OPERTIME>=<n> AND OPERTIME<=<n>),
// IPADDRESS='<dotted IPv4>', MODULEID=<n>, RESULT=<n>. Keywords and column names in any letter
// case, blanks anywhere between tokens. In a text literal every quote and every backslash is
// doubled ('' and \\); anything else is refused.

#include <optional>
#include <string>
#include <string_view>

namespace admin {

struct OperLogQuery {
  std::string table;
  std::optional<std::string> operatorName;
  std::optional<long long> timeFrom, timeTo;
  std::optional<std::string> address;
  std::optional<int> module;
  std::optional<int> result;
};

// The terms of an accepted text; nothing for any other text.
std::optional<OperLogQuery> parseOperLogSelect(std::string_view text);

// Whether a name is that of a month table of the operation log, "t_operate_note" with a
// four-digit year and a month 01 to 12.
bool isOperLogTableName(std::string_view name);

}  // namespace admin
