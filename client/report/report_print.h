#pragma once
// The statistics report on paper: the tables laid out on sheets of one page size at a fixed, readable
// type size. A table wider than the sheet is cut between its port groups and each part gets the time
// column again; a table longer than the sheet goes on with its headings repeated. Every sheet carries
// the title, the period and its page number.
//
// Easy to get wrong: the layout runs on a worker (a month of rows), so it measures with fonts of its
// own and never touches a widget; the sheets are plain boxes that the GUI thread paints later.
//
//   ReportPrintTexts texts{title, period, description, "Time"};
//   auto sheets = layOutReportSheets(tables, texts, printableSizeInPoints, nullptr);
//   paintReportSheets(*sheets, printer);
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/report/report_tables.h"

class QPrinter;

struct ReportPrintTexts {
  std::string title;
  std::string period;
  std::string description;
  std::string timeHeading;
};

// One text in its box, in points from the top left of the printable area.
struct ReportSheetBox {
  enum Font : unsigned char { Body, Bold, Heading, Title, Small };
  enum Flag : unsigned char { Frame = 1, Shade = 2, Center = 4, Right = 8, Wrap = 16, Rule = 32 };
  QRectF box;
  QString text;
  Font font = Body;
  unsigned char flags = 0;
};

struct ReportSheets {
  QSizeF page;  // the printable size, in points, the sheets were laid out for
  std::vector<std::vector<ReportSheetBox>> sheets;
};

// True when a table with all its port groups side by side is wider than `pageWidth` points.
bool reportNeedsWidth(const std::vector<ReportTable>& tables, const ReportPrintTexts& texts, double pageWidth);

// Lays the report out on sheets of `page` points. `goOn(done, total)` (may be null) is asked every
// few rows; when it answers false the layout stops and null is returned.
std::shared_ptr<ReportSheets> layOutReportSheets(const std::vector<ReportTable>& tables, const ReportPrintTexts& texts,
                                                 QSizeF page, const std::function<bool(int, int)>& goOn);

// Paints every sheet on a page of its own; scaled down when the printer's page is smaller.
void paintReportSheets(const ReportSheets& sheets, QPrinter& printer);
