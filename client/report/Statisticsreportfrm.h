#pragma once
// The statistics report window: the document of traffic, port-status and utilisation tables
// built in memory from a run's result tables and shown in a text browser a page of rows at a
// time (a month of rows would take the browser many seconds to lay out), every column as wide as
// its contents; its print button lays the whole report out on A4 sheets on a worker (progress and
// Cancel) and opens the print preview, from which it is printed or written to PDF.
//
// Easy to get wrong: every text that reaches the document (title, description, device texts,
// language texts) is escaped, so a serial number "<b>x</b>" shows as typed.
#include <QLabel>
#include <QPushButton>
#include <QTextBrowser>
#include <QTextDocument>
#include <functional>
#include <memory>
#include <string>

#include "client/report/report_document.h"
#include "client/report/report_print.h"
#include "client/report/report_records.h"
#include "client/report/report_run_data.h"
#include "client/report/report_tables.h"
#include "platform/vcl/modalresult.h"

class PluginContext;
class QPrinter;
class QProgressDialog;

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
  ReportDocument reportStream;

  // One table of the document: its head, its body rows and its end.
  void writeTable(const ReportTable& table);
  const std::vector<ReportTable>& tables() const { return *tables_; }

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
  // The print button: the sheets are laid out on a worker (progress and Cancel), then the print
  // preview with the printer dialog (paper printer or PDF file) shows them.
  void btnPrintClick();
  // Prints the whole report on a printer set up by the caller (a PDF file in tests): landscape
  // where a table is wider than a portrait sheet, unless `keepOrientation`.
  void printTo(QPrinter& printer, bool keepOrientation = false);
  // The sheets of the last print layout (0 before one).
  int printedSheets() const { return sheets_ ? static_cast<int>(sheets_->sheets.size()) : 0; }
  // Called with the layout's progress dialog while the sheets are laid out (tests press Cancel).
  static std::function<void(QProgressDialog&)> printProgress;

 private:
  void writeTableStart();
  void writeCaptionOrFirstRow();
  void writeTableEnd(int columns);
  std::string itemTitleText(int itemType) const;
  std::string timeRange() const;
  std::string deviceText(int deviceId) const;
  // The width the widest table takes with every column at its contents' width.
  int naturalWidth() const;
  // The sheets for the printer's page, laid out on a worker; false when the operator cancelled.
  bool layOutSheets(QPrinter& printer, bool keepOrientation);

  ReportRunData& run_;
  std::string title_;
  std::string description_;
  const PluginContext* context_;
  int browserWidth_;
  const char* align_ = "center";  // of the tables, their headings and the title
  int page_ = 1;
  std::shared_ptr<const std::vector<ReportTable>> tables_;
  // The sheets of the last print layout, for the page they were laid out for.
  std::shared_ptr<const ReportSheets> sheets_;
};

extern TStaticsReportForm* StaticsReportForm;
