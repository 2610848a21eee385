#pragma once
// The statistics report window: the document of traffic, port-status and utilisation tables
// built in memory from a run's result tables and shown in a text browser a page of rows at a
// time (a month of rows would take the browser many seconds to lay out); its print button opens
// the print preview, from which the whole report is printed or written to PDF.
//
// Easy to get wrong: every text that reaches the document (title, description, device texts,
// language texts) is escaped, so a serial number "<b>x</b>" shows as typed.
#include <QLabel>
#include <QPushButton>
#include <QTextBrowser>
#include <QTextDocument>
#include <map>
#include <memory>
#include <string>

#include "client/report/report_document.h"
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
  // Body rows a page shows: the browser reads and lays out such a page of 81 columns in about half a
  // second (some 100 µs a cell), a month of rows would take it 15 s and more.
  static constexpr int kRowsPerPage = 100;

  // Builds the whole document from `run` (whose lists it may sort in place) and shows its first page.
  // `browserWidth` 0: the width the maximised window's browser gets.
  TStaticsReportForm(QWidget* owner, ReportRunData& run, const std::string& title, const std::string& description,
                     const PluginContext* context, int browserWidth = 0);

  QTextBrowser* CppWebBrowser;
  QPushButton* btnPrint;
  // The pages: shown only when the report has more than one.
  QPushButton* btnHome;
  QPushButton* btnPrior;
  QPushButton* btnNext;
  QPushButton* btnEnd;
  QLabel* lblPage;

  int itemTypeTextIds[14] = {};
  bool captionPending = false;
  std::multimap<int, StatInfo> flowGroups;
  std::multimap<int, StatInfo> portStatusGroups;
  ReportDocument reportStream;

  void writeFlowTable(int deviceId, const StatInfo& info);
  void writePortStatusTable(int deviceId, const StatInfo& info);
  void writeUtilizationTable(int itemType, int deviceId, std::vector<UtilizationFlowStatData>& list);

  // The whole document as built.
  const std::string& documentText() const { return reportStream.text(); }
  int currentPage() const { return page_; }
  int pageCount() const { return reportStream.pageCount(kRowsPerPage); }
  // Shows page 1 .. pageCount().
  void showPage(int page);
  void btnHomeClick() { showPage(1); }
  void btnPriorClick() { showPage(page_ - 1); }
  void btnNextClick() { showPage(page_ + 1); }
  void btnEndClick() { showPage(pageCount()); }
  // The print button: the print preview with the printer dialog (paper printer or PDF file).
  void btnPrintClick();
  // Prints the whole document, every page, on a printer set up by the caller (a PDF file in tests).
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
  int page_ = 1;
  // The whole report laid out for print, built at the first print.
  std::unique_ptr<QTextDocument> printDocument_;
};

extern TStaticsReportForm* StaticsReportForm;
