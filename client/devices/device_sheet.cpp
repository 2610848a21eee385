#include "client/devices/device_sheet.h"

#include <QTreeWidgetItem>
#include <algorithm>
#include <cctype>

#include "plugins/host/langtext.h"
#include "plugins/host/plugin_context.h"
#include "platform/toolbelt/timetext.h"

std::string GroupPathText(const PluginContext& ctx, int groupId) {
  if (groupId == -1) return {};
  auto node = ctx.nodesByGroup.find(groupId);
  if (node == ctx.nodesByGroup.end()) return LoadLangString(3);
  std::string path;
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
  return {std::to_string(number), d.deviceName, d.oui, d.serialNumber, d.productClass, d.ipAddress,
          d.manufacturer, d.softwareVersion, firstOnline, group, LoadLangString(d.status == 1 ? 30079 : 30080)};
}

std::string ExportFileName(const std::string& chosen) {
  constexpr const char* kExtension = ".xlsx";
  std::string tail = chosen.size() >= 5 ? chosen.substr(chosen.size() - 5) : std::string();
  std::transform(tail.begin(), tail.end(), tail.begin(), [](unsigned char c) { return std::tolower(c); });
  return tail == kExtension ? chosen : chosen + kExtension;
}

std::string ImportSummary(int rows, int accepted, int existing, int refusedHere) {
  std::string text = LoadLangFormat(40205, "%d%d%d", accepted, rows - accepted, rows);
  const int other = rows - accepted - existing - refusedHere;
  if (existing > 0) text += "\n" + LoadLangFormat(40216, "%d", existing);
  if (other > 0) text += "\n" + LoadLangFormat(40217, "%d", other);
  return text;
}

int ImportGroupId(const std::string& cell, const std::map<int, std::string>& namesById) {
  const auto slash = cell.rfind('/');
  const std::string name = slash == std::string::npos ? cell : cell.substr(slash + 1);
  if (name.empty()) return -1;
  for (const auto& [id, text] : namesById)
    if (text == name) return id == -2 ? -1 : id;
  return -1;
}
