#pragma once
// The statistics report's tables as they read: heading, device, column groups (one per port) and
// rows of cell texts. The window writes its HTML from them and the print lays its sheets out from
// them, so screen and paper always show the same texts.
//
// Easy to get wrong: a group's lists may differ in length; the rows follow the longest and a
// shorter list leaves its cells empty, while a row's time is that of the first list reaching it.
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "client/report/report_records.h"
#include "client/report/report_run_data.h"

struct ReportTable {
  std::string heading;                          // the item type's text ("(bps)" after a traffic one)
  std::string device;                           // ip(oui-serial)
  std::vector<std::string> groups;              // "Port1", ...; empty: one group without a caption
  std::vector<std::string> columns;             // the headings of one group's columns
  std::vector<std::string> times;               // one a row
  std::vector<std::vector<std::string>> cells;  // a row's cells: group by group, column by column

  int groupCount() const { return groups.empty() ? 1 : static_cast<int>(groups.size()); }
};

// The texts the tables take from outside the run: language texts and device labels.
struct ReportTableTexts {
  std::function<std::string(int itemType)> itemTitle;
  std::function<std::string(int deviceId)> deviceLabel;
  std::function<std::string(int textId)> text;
};

// Consecutive lists with the same device id and item type form one group; key the device id.
template <class Record>
std::multimap<int, StatInfo> groupResultLists(const std::vector<std::vector<Record>>& table) {
  std::multimap<int, StatInfo> groups;
  if (table.empty()) return groups;
  int device = table[0][0].deviceId;
  StatInfo info{table[0][0].itemType, 1, 0};
  for (size_t i = 1; i < table.size(); ++i) {
    if (table[i][0].deviceId == device && table[i][0].itemType == info.itemType) {
      ++info.count;
      continue;
    }
    groups.emplace(device, info);
    device = table[i][0].deviceId;
    info = StatInfo{table[i][0].itemType, 1, static_cast<int>(i)};
  }
  groups.emplace(device, info);
  return groups;
}

// The texts of a table that can be the widest of their column: one of each shape (a shape is the
// text with every digit as 0, digits being equally wide in the report's fonts), so a month of rows
// is measured in a few texts a column. `time` for the time column, `columns` for each group column.
struct ReportTableShapes {
  std::vector<std::string> time;
  std::vector<std::vector<std::string>> columns;
};
ReportTableShapes reportTableShapes(const ReportTable& table);

// Every table of a run in the report's order: traffic, port status, utilisation. The run's lists
// are sorted latest first in place when its order is descending.
std::vector<ReportTable> buildReportTables(ReportRunData& run, const ReportTableTexts& texts);

// A time of the report: "yyyy-mm-dd hh:mm:ss" local.
std::string reportTimeText(int seconds);
// A rate in bit/s with a K, M or G unit, at most two decimals, cut.
std::string rateToText(double value);
