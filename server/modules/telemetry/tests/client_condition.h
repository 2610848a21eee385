#pragma once
// The condition text as the operator's monitor list builds it for the monitor-item query:
// a clause per filter that is set, each followed by " AND", the name trimmed and escaped for a
// string literal (\\ \' \") and for LIKE (\% \_). objectIndex and statusIndex are the indexes of
// the two drop-down lists (0: no filter; else the value plus 1).

#include <string>

namespace telemetry::test {

inline std::string clientCondition(int objectIndex, int statusIndex, const std::string& rawName) {
  size_t b = rawName.find_first_not_of(' ');
  size_t e = rawName.find_last_not_of(' ');
  std::string name = b == std::string::npos ? "" : rawName.substr(b, e - b + 1);
  std::string text;
  auto add = [&](const std::string& clause) {
    if (!text.empty()) text += ' ';
    text += clause + " AND";
  };
  if (objectIndex > 0) add("ITEMTYPE=" + std::to_string(objectIndex - 1));
  if (statusIndex > 0) add("t_data_stat_devices.STATUS=" + std::to_string(statusIndex - 1));
  if (!name.empty()) {
    std::string esc;
    for (char c : name) {
      if (c == '\\' || c == '\'' || c == '"' || c == '%' || c == '_') esc += '\\';
      esc += c;
    }
    add("t_device.NAME LIKE '%" + esc + "%'");
  }
  return text;
}

}  // namespace telemetry::test
