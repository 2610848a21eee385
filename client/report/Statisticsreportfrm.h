#pragma once
// The statistics report window: the document of traffic, port-status and utilisation tables
// built in memory from a run's result tables and shown in a text browser; its print button opens
// the print preview, from which the report is printed or written to PDF.
//
// Easy to get wrong: every text that reaches the document (title, description, device texts,
// language texts) is escaped, so a serial number "<b>x</b>" shows as typed.
#include <QPushButton>
#include <QTextBrowser>
#include <map>
#include <sstream>
#include <string>

#include "client/report/report_records.h"
#include "client/report/report_run_data.h"
#include "platform/vcl/modalresult.h"

class PluginContext;
class QPrinter;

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

// A rate in bit/s with a K, M or G unit, at most two decimals, cut.
std::string rateToText(double value);

class TStaticsReportForm : public vcl::ModalForm {
 public:
  // Builds the whole document from `run` (whose lists it may sort in place) and shows it.
  // `browserWidth` 0: the width the maximised window's browser gets.
  TStaticsReportForm(QWidget* owner, ReportRunData& run, const std::string& title, const std::string& description,
                     const PluginContext* context, int browserWidth = 0);

  QTextBrowser* CppWebBrowser;
  QPushButton* btnPrint;

  int itemTypeTextIds[14] = {};
  bool captionPending = false;
  std::multimap<int, StatInfo> flowGroups;
  std::multimap<int, StatInfo> portStatusGroups;
  std::ostringstream reportStream;

  void writeFlowTable(int deviceId, const StatInfo& info);
  void writePortStatusTable(int deviceId, const StatInfo& info);
  void writeUtilizationTable(int itemType, int deviceId, std::vector<UtilizationFlowStatData>& list);

  // The document as built.
  const std::string& documentText() const { return document_; }
  // The print button: the print preview with the printer dialog (paper printer or PDF file).
  void btnPrintClick();
  // Prints the document on a printer set up by the caller (a PDF file in tests).
  void printTo(QPrinter& printer);

 private:
  void writeTableStart(int width);
  void writeCaptionOrFirstRow();
  void writeTableEnd(int columns);
  std::string itemTitle(int itemType) const;
  std::string timeRange() const;
  std::string deviceLabel(int deviceId) const;

  ReportRunData& run_;
  std::string title_;
  std::string description_;
  const PluginContext* context_;
  int browserWidth_;
  std::string document_;
};

extern TStaticsReportForm* StaticsReportForm;
