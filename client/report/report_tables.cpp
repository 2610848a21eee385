/*
 * Turns a run's result tables into tables of finished cell texts. Traffic and port-status lists
 * are grouped by device and item type, and portTable sets a group's lists side by side while a
 * small function passed in writes the cells of each record. A utilisation list becomes a table of
 * its own without port groups. Lists are taken to hold at least one record, which the aggregation
 * ensures by adding no empty ones. reportTableShapes then cuts a finished table down to the texts
 * worth measuring.
 */
#include "client/report/report_tables.h"

#include <algorithm>
#include <unordered_set>

#include "platform/toolbelt/timetext.h"
#include "plugins/telemetry/number_text.h"

using namespace qarv::telemetry;

namespace {

constexpr int kTextPort = 56106;
constexpr int kTextStatus = 56108, kTextDownCount = 56109, kTextUpCount = 56110;
constexpr int kTextUp = 56111, kTextDown = 56112;
// The cells are written in this same order, which is not the order of the record's fields; change
// both together.
constexpr int kValueColumns[] = {56104, 56102, 56101, 56103};  // value, least, greatest, mean

// The running counts and statistics move with their records, so in a descending table the first
// row holds the totals of the whole period. Records of equal time keep their order.
template <class Record>
void latestFirst(std::vector<Record>& list) {
  std::stable_sort(list.begin(), list.end(), [](const Record& a, const Record& b) { return a.time > b.time; });
}

// Lists are matched by position, not by time. With lists of 2 and 4 records, rows 0 and 1 take
// their times from the first list and rows 2 and 3 from the second.
template <class Record>
std::vector<int> groupRowTimes(const std::vector<std::vector<Record>>& table, const StatInfo& info) {
  std::vector<int> times;
  for (int s = 0; s < info.count; ++s) {
    const auto& list = table[info.first + s];
    for (size_t k = times.size(); k < list.size(); ++k) times.push_back(list[k].time);
  }
  return times;
}

// The common part of a table of port groups; `cell` writes a record's cells of a row.
template <class Record, class Cells>
ReportTable portTable(std::vector<std::vector<Record>>& table, int deviceId, const StatInfo& info, bool descending,
                      const ReportTableTexts& texts, const std::string& headingTail, std::vector<std::string> columns,
                      Cells cells) {
  ReportTable t;
  t.heading = texts.itemTitle(info.itemType) + headingTail;
  t.device = texts.deviceLabel(deviceId);
  for (int s = 0; s < info.count; ++s)
    t.groups.push_back(texts.text(kTextPort) + std::to_string(table[info.first + s][0].portIndex));
  t.columns = std::move(columns);
  // Has to come before the row times are gathered, or times and cells would run in opposite
  // directions.
  if (descending)
    for (int s = 0; s < info.count; ++s) latestFirst(table[info.first + s]);
  const std::vector<int> times = groupRowTimes(table, info);
  const size_t width = t.columns.size();
  t.cells.reserve(times.size());
  for (size_t k = 0; k < times.size(); ++k) {
    t.times.push_back(reportTimeText(times[k]));
    std::vector<std::string> row;
    row.reserve(width * static_cast<size_t>(info.count));
    for (int s = 0; s < info.count; ++s) {
      // A list that has ended still fills its columns with empty cells, so the groups after it
      // stay under their own headings. For the same reason the cell writer must add exactly one
      // text a column.
      const auto& list = table[info.first + s];
      if (k < list.size())
        cells(list[k], row);
      else
        row.resize(row.size() + width);
    }
    t.cells.push_back(std::move(row));
  }
  return t;
}

}  // namespace

std::string reportTimeText(int seconds) {
  char text[30] = {0};
  gmt_datetime_format(seconds, text, sizeof text);
  return text;
}

// Units step by 1024, not 1000: 2222.22 bit/s is divided to 2.1701 and reads "2.17K", while 1023
// keeps no unit.
std::string rateToText(double value) {
  if (value < 1024) return doubleToString(value, 3);
  if (value < 1048576) return doubleToString(value / 1024, 3) + "K";
  if (value < 1073741824) return doubleToString(value / 1048576, 3) + "M";
  return doubleToString(value / 1073741824, 3) + "G";
}

std::vector<ReportTable> buildReportTables(ReportRunData& run, const ReportTableTexts& texts) {
  std::vector<ReportTable> tables;
  // Any order other than 1 counts as ascending.
  const bool descending = run.sortOrder == 1;
  std::vector<std::string> valueColumns;
  for (int id : kValueColumns) valueColumns.push_back(texts.text(id));
  // The multimap is sorted by device id, so tables follow the ids and not the ticks; groups of one
  // device keep the order of their lists.
  for (const auto& [device, info] : groupResultLists(run.flowStats))
    tables.push_back(portTable(run.flowStats, device, info, descending, texts, "(bps)", valueColumns,
                               [](const UtilizationFlowStatData& r, std::vector<std::string>& row) {
                                 for (double v : {r.value, r.minValue, r.maxValue, r.avgValue})
                                   row.push_back(rateToText(v));
                               }));
  const std::string up = texts.text(kTextUp), down = texts.text(kTextDown);
  for (const auto& [device, info] : groupResultLists(run.portStatusStats))
    tables.push_back(portTable(
        run.portStatusStats, device, info, descending, texts, "",
        {texts.text(kTextStatus), texts.text(kTextDownCount), texts.text(kTextUpCount)},
        [&](const PortStatusStatData& r, std::vector<std::string>& row) {
          row.push_back(r.status == 0 ? down : up);
          row.push_back(std::to_string(r.status0Count));
          row.push_back(std::to_string(r.status1Count));
        }));
  for (auto& list : run.utilizationStats) {
    ReportTable t;
    t.heading = texts.itemTitle(list[0].itemType);
    t.device = texts.deviceLabel(list[0].deviceId);
    t.columns = valueColumns;
    if (descending) latestFirst(list);
    for (const auto& r : list) {
      t.times.push_back(reportTimeText(r.time));
      std::vector<std::string> row;
      for (double v : {r.value, r.minValue, r.maxValue, r.avgValue}) row.push_back(doubleToString(v, 3) + "%");
      t.cells.push_back(std::move(row));
    }
    tables.push_back(std::move(t));
  }
  return tables;
}

ReportTableShapes reportTableShapes(const ReportTable& table) {
  // "9.5%" and "3.1%" both become "0.0%", so a column keeps one text for the two.
  auto shapeOf = [](const std::string& text) {
    std::string shape = text;
    for (char& c : shape)
      if (c >= '1' && c <= '9') c = '0';
    return shape;
  };
  // A cell's index modulo n is its column within the group: with four columns, cell 6 is the third
  // column of the second port. A table without columns skips the cells, as the modulo would divide
  // by zero.
  const size_t n = table.columns.size();
  std::unordered_set<std::string> times;
  std::vector<std::unordered_set<std::string>> columns(n);
  for (const std::string& t : table.times) times.insert(shapeOf(t));
  for (const auto& row : table.cells)
    for (size_t i = 0; i < row.size() && n > 0; ++i)
      if (!row[i].empty()) columns[i % n].insert(shapeOf(row[i]));
  ReportTableShapes out;
  out.time.assign(times.begin(), times.end());
  for (auto& c : columns) out.columns.emplace_back(c.begin(), c.end());
  return out;
}
