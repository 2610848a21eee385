/*
 * Turns device records into spreadsheet rows and reads a group cell back into a group id, with the
 * file name and closing text that go with them. GroupPaths takes a copy of all paths from the
 * tree, and DeviceSheetRow then works from that copy and the record alone.
 */
#include "client/devices/device_sheet.h"

#include <QTreeWidgetItem>
#include <algorithm>
#include <cctype>
#include <string_view>

#include "plugins/host/langtext.h"
#include "plugins/host/plugin_context.h"
#include "platform/toolbelt/timetext.h"

std::string GroupPathText(const PluginContext& ctx, int groupId) {
  if (groupId == -1) return {};
  auto node = ctx.nodesByGroup.find(groupId);
  if (node == ctx.nodesByGroup.end()) return LoadLangString(3);
  std::string path;
  // The walk stops at the node without a parent, so the root's own name stays out: B under A under
  // the root gives "A/B", and the root itself gives an empty path.
  for (QTreeWidgetItem* n = node->second; n && n->parent(); n = n->parent())
    path = path.empty() ? n->text(0).toStdString() : n->text(0).toStdString() + "/" + path;
  return path;
}

std::map<int, std::string> GroupPaths(const PluginContext& ctx) {
  std::map<int, std::string> paths;
  for (const auto& [id, node] : ctx.nodesByGroup) paths[id] = GroupPathText(ctx, id);
  return paths;
}

std::vector<std::string> DeviceSheetRow(int number, const DeviceData& d, const std::map<int, std::string>& paths) {
  std::string firstOnline;
  if (d.firstOnlineTime != 0) {
    char text[32] = {};
    gmt_datetime_to_string(d.firstOnlineTime, text);
    firstOnline = text;
  }
  std::string group;
  if (d.groupId != -1) {
    auto p = paths.find(d.groupId);
    group = p != paths.end() ? p->second : LoadLangString(3);
  }
  // The order of the cells is the order of kSheetHeaderIds; a cell added or moved here needs the
  // same change there.
  return {std::to_string(number), d.deviceName, d.oui, d.serialNumber, d.productClass, d.ipAddress,
          d.manufacturer, d.softwareVersion, firstOnline, group, LoadLangString(d.status == 1 ? 30079 : 30080)};
}

std::string ExportFileName(const std::string& chosen) {
  constexpr std::string_view kExtension = ".xlsx", kOlder = ".xls";
  auto endsWith = [&](std::string_view ending) {
    if (chosen.size() < ending.size()) return false;
    std::string tail = chosen.substr(chosen.size() - ending.size());
    std::transform(tail.begin(), tail.end(), tail.begin(), [](unsigned char c) { return std::tolower(c); });
    return tail == ending;
  };
  // The name comes back as typed, so "a.XLSX" keeps its capitals.
  if (endsWith(kExtension)) return chosen;
  // "a.xls" names the file "a"; a bare ".xls" (or "dir/.xls") names none, so it stays a name.
  const std::string stem = endsWith(kOlder) ? chosen.substr(0, chosen.size() - kOlder.size()) : chosen;
  const bool named = !stem.empty() && stem.back() != '/';
  return (named ? stem : chosen) + std::string(kExtension);
}

// For 10 rows with 6 accepted, 1 existing and 2 refused here, 3 failed; 1 of these is left for the
// second line.
std::string ImportSummary(int rows, int accepted, int existing, int refusedHere) {
  // Devices that are there already are no failure: they are counted apart.
  const int failed = rows - accepted - existing;
  std::string text = LoadLangFormat(63302, "%d%d%d%d", accepted, existing, failed, rows);
  const int other = failed - refusedHere;
  if (other > 0) text += "\n" + LoadLangFormat(40217, "%d", other);
  return text;
}

int ImportGroupId(const std::string& cell, const std::map<int, std::string>& namesById) {
  const auto slash = cell.rfind('/');
  const std::string name = slash == std::string::npos ? cell : cell.substr(slash + 1);
  // An empty cell, or one that ends in "/", names no group.
  if (name.empty()) return -1;
  for (const auto& [id, text] : namesById)
    if (text == name) return id == -2 ? -1 : id;
  return -1;
}
