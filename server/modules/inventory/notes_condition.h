#pragma once
// The condition of an interaction-record query, as the operator's client builds it: up to two terms, in
// this order, each followed by " and ":
//   name='<device name>'   the name as an SQL literal, every ' and \ of it written twice
//   opertype=<n>           a decimal operation type
// An empty text has no term. Anything else is refused: the text is never placed into a statement.

#include <optional>
#include <string>
#include <string_view>

namespace inventory {

struct NotesCondition {
  std::optional<std::string> deviceName;
  std::optional<int> operationType;
};

// True and the terms in `out` when the text has the documented form.
bool parseNotesCondition(std::string_view text, NotesCondition& out);

}  // namespace inventory
