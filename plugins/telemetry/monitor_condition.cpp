/*
 * Turns the filter choices into clauses that each end in AND, so the result is a prefix for a
 * further condition; with no filter set it is empty.
 */
#include "plugins/telemetry/monitor_condition.h"

namespace qarv::telemetry {

std::string trimmedDeviceName(const std::string& name) {
  const size_t b = name.find_first_not_of(' ');
  // A name of blanks only becomes empty and so adds no clause.
  if (b == std::string::npos) return "";
  const size_t e = name.find_last_not_of(' ');
  return name.substr(b, e - b + 1);
}

std::string buildMonitorCondition(int objectIndex, int statusIndex, const std::string& deviceName) {
  std::string text;
  auto add = [&](const std::string& clause) {
    if (!text.empty()) text += ' ';
    text += clause;
    text += " AND";
  };
  // Index 3 gives ITEMTYPE=2.
  if (objectIndex > 0) add("ITEMTYPE=" + std::to_string(objectIndex - 1));
  if (statusIndex > 0) add("t_data_stat_devices.STATUS=" + std::to_string(statusIndex - 1));
  const std::string name = trimmedDeviceName(deviceName);
  if (!name.empty()) {
    std::string escaped;
    for (char c : name) {
      // Typed a_b becomes a\_b, so the underscore stops being a wildcard.
      if (c == '\\' || c == '\'' || c == '"' || c == '%' || c == '_') escaped += '\\';
      escaped += c;
    }
    add("t_device.NAME LIKE '%" + escaped + "%'");
  }
  return text;
}

}  // namespace qarv::telemetry
