#pragma once
// The filter text of the monitor-item query. The operator's client builds it from up to three
// clauses, each followed by the keyword AND:
//   ITEMTYPE=<n> AND t_data_stat_devices.STATUS=<n> AND t_device.NAME LIKE '%<name>%' AND
// with the name escaped for a string literal (\' \" \\) and for LIKE (\% \_). The text is never
// run as SQL: it is read into these terms, whose values the query then binds.

#include <optional>
#include <string>
#include <string_view>

namespace telemetry {

struct DataStatDeviceFilter {
  std::optional<int> itemType;      // ITEMTYPE equal
  std::optional<int> status;        // t_data_stat_devices.STATUS equal
  std::optional<std::string> name;  // t_device.NAME contains this text literally
  bool operator==(const DataStatDeviceFilter&) const = default;
};

// Reads the filter text. Keywords and column names in any letter case; blanks around "=" and
// between words; empty clauses (a leading AND, two in a row) are skipped; each term at most once.
// Any other text is refused (false, out untouched).
bool parseDataStatDeviceFilter(std::string_view text, DataStatDeviceFilter& out);

}  // namespace telemetry
