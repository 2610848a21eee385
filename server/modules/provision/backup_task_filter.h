#pragma once
// The filter text with which a client narrows the backup-task list. Two spellings are accepted, each
// with or without the name part (keywords and AND in any letter case, blanks around "=" allowed):
//
//   NAME='<name>' AND TYPE=<n>   the name as an SQL string literal, every ' and \ doubled
//   name=<name> and type=<n>     the name unquoted: all text up to the last " and type="
//   TYPE=<n>  /  type=<n>
//
// <n> is an optional "-" and one to ten digits within the 32-bit range. A name that opens with a quote
// is read as a literal only, so an unquoted name cannot start with one. Any other text is refused;
// the parts are only ever bound as values.

#include <optional>
#include <string>
#include <string_view>

namespace provision {

struct BackupTaskFilter {
  std::optional<std::string> name;
  int type = 0;
};

std::optional<BackupTaskFilter> parseBackupTaskFilter(std::string_view text);

}  // namespace provision
