#include "client/report/Statisticsreportfrm.h"

#include <QApplication>
#include <QGuiApplication>
#include <QPainter>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QScreen>
#include <QScrollBar>
#include <QTextDocument>
#include <QTextFrame>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <vector>

#include "client/common/langtext.h"
#include "client/common/plugin_context.h"
#include "platform/toolbelt/timetext.h"
#include "plugins/common/paging.h"
#include "plugins/telemetry/number_text.h"

using namespace qarv::telemetry;

TStaticsReportForm* StaticsReportForm = nullptr;

namespace {

constexpr const char* kBreak = "\r\n";

std::string esc(const std::string& text) { return QString::fromStdString(text).toHtmlEscaped().toStdString(); }
std::string langText(int id) { return esc(LoadLangString(static_cast<unsigned>(id))); }

std::string timeText(int seconds) {
  char text[30] = {0};
  gmt_datetime_format(seconds, text, sizeof text);
  return text;
}

template <class Record>
void latestFirst(std::vector<Record>& list) {
  std::stable_sort(list.begin(), list.end(), [](const Record& a, const Record& b) { return a.time > b.time; });
}

// The body rows of a group follow its longest list, and a shorter list gives empty cells; a row's
// time is that of the first list that reaches it.
template <class Record>
std::vector<int> groupRowTimes(const std::vector<std::vector<Record>>& table, const StatInfo& info) {
  std::vector<int> times;
  for (int s = 0; s < info.count; ++s) {
    const auto& list = table[info.first + s];
    for (size_t k = times.size(); k < list.size(); ++k) times.push_back(list[k].time);
  }
  return times;
}

}  // namespace

std::string rateToText(double value) {
  if (value < 1024) return doubleToString(value, 3);
  if (value < 1048576) return doubleToString(value / 1024, 3) + "K";
  if (value < 1073741824) return doubleToString(value / 1048576, 3) + "M";
  return doubleToString(value / 1073741824, 3) + "G";
}

TStaticsReportForm::TStaticsReportForm(QWidget* owner, ReportRunData& run, const std::string& title,
                                       const std::string& description, const PluginContext* context,
                                       int browserWidth)
    : vcl::ModalForm(owner), run_(run), title_(title), description_(description), context_(context) {
  setWindowTitle("StaticsReport");
  CppWebBrowser = new QTextBrowser;
  CppWebBrowser->setObjectName("CppWebBrowser");
  CppWebBrowser->setOpenLinks(false);
  // The document is laid out once, at the width the tables were sized for: neither the window's
  // own sizing nor a scroll bar coming or going starts the layout of a month of rows again.
  CppWebBrowser->setLineWrapMode(QTextEdit::FixedPixelWidth);
  btnPrint = new QPushButton;
  btnPrint->setObjectName("btnPrint");
  btnPrint->setText(QString::fromStdString(LoadLangString(56116)));
  auto pagingButton = [](const char* caption, int hintId) {
    auto* b = new QPushButton(caption);
    b->setToolTip(QString::fromStdString(LoadLangString(static_cast<unsigned>(hintId))));
    b->setFixedWidth(36);
    return b;
  };
  btnHome = pagingButton("|<", 56118);
  btnPrior = pagingButton("<", 56119);
  btnNext = pagingButton(">", 56120);
  btnEnd = pagingButton(">|", 56121);
  lblPage = new QLabel;
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(4, 4, 4, 4);
  auto* bar = new QHBoxLayout;
  bar->addWidget(btnPrint);
  bar->addSpacing(16);
  const std::vector<QWidget*> paging = {btnHome, btnPrior, lblPage, btnNext, btnEnd};
  for (QWidget* w : paging) bar->addWidget(w);
  bar->addStretch(1);
  layout->addLayout(bar);
  layout->addWidget(CppWebBrowser, 1);
  connect(btnPrint, &QPushButton::clicked, this, [this] { btnPrintClick(); });
  connect(btnHome, &QPushButton::clicked, this, [this] { btnHomeClick(); });
  connect(btnPrior, &QPushButton::clicked, this, [this] { btnPriorClick(); });
  connect(btnNext, &QPushButton::clicked, this, [this] { btnNextClick(); });
  connect(btnEnd, &QPushButton::clicked, this, [this] { btnEndClick(); });
  setWindowFlag(Qt::WindowMaximizeButtonHint);

  if (LangLibraryLoaded()) {
    setWindowTitle(QString::fromStdString(LoadLangString(56027)));
    for (int i = 0; i < 14; ++i) itemTypeTextIds[i] = 55104 + i;
  }
  const QScreen* screen = QGuiApplication::primaryScreen();
  const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1280, 800);
  resize(area.size());
  browserWidth_ = browserWidth > 0 ? browserWidth : std::max(area.width() - 8, 400);
  CppWebBrowser->setLineWrapColumnOrWidth(browserWidth_ - 24);

  // About the size of the document, so it is written without moving.
  size_t cells = 0;
  for (const auto& l : run_.flowStats) cells += 4 * l.size() + 1;
  for (const auto& l : run_.portStatusStats) cells += 3 * l.size() + 1;
  for (const auto& l : run_.utilizationStats) cells += 5 * l.size();
  reportStream.reserve(72 * cells + 65536);
  captionPending = true;
  // The head without the page's own print button: the window has one.
  reportStream << "<HTML>" << "<HEAD>" << "</HEAD>" << "<BODY>" << "<br/>";
  flowGroups = groupResultLists(run_.flowStats);
  for (const auto& [device, info] : flowGroups) writeFlowTable(device, info);
  portStatusGroups = groupResultLists(run_.portStatusStats);
  for (const auto& [device, info] : portStatusGroups) writePortStatusTable(device, info);
  for (auto& list : run_.utilizationStats) writeUtilizationTable(list[0].itemType, list[0].deviceId, list);
  // The footer spans the page, so a description of Chinese text is not cut into single characters.
  reportStream << "<table border=\"0\"  cellspacing=\"0\" width=\"100%\">" << kBreak << "<tr>" << kBreak
               << "<td colspan=\"5\" align=\"center\" color = #F5F5DC Height = \"30\">&nbsp;&nbsp;"
               << esc(description_) << "</td>" << "</tr>" << "</table>";
  const bool paged = pageCount() > 1;
  for (QWidget* w : paging) w->setVisible(paged);
  // Wide enough for the longest page text, so the buttons after it stay where the mouse is.
  const QString widest = QString::fromStdString(LoadLangFormat(56122, "%d%d", pageCount(), pageCount()));
  lblPage->setMinimumWidth(lblPage->fontMetrics().horizontalAdvance(widest) + 8);
  lblPage->setAlignment(Qt::AlignCenter);
  showPage(1);
}

void TStaticsReportForm::showPage(int page) {
  const int pages = pageCount();
  page_ = std::clamp(page, 1, pages);
  qarv::plugin::ApplyPageButtons(btnHome, btnPrior, btnNext, btnEnd, page_, pages);
  lblPage->setText(QString::fromStdString(LoadLangFormat(56122, "%d%d", page_, pages)));
  // A new page starts at its top but keeps the columns (ports) the user scrolled to.
  const int across = CppWebBrowser->horizontalScrollBar()->value();
  CppWebBrowser->setHtml(QString::fromStdString(reportStream.page(page_, kRowsPerPage)));
  CppWebBrowser->horizontalScrollBar()->setValue(across);
}

std::string TStaticsReportForm::itemTitle(int itemType) const {
  if (itemType < 0 || itemType >= 14) return "?";
  return itemTypeTextIds[itemType] ? langText(itemTypeTextIds[itemType]) : std::string();
}

std::string TStaticsReportForm::timeRange() const { return timeText(run_.startTime) + " - " + timeText(run_.endTime); }

std::string TStaticsReportForm::deviceLabel(int deviceId) const {
  std::string ip, oui, serial;
  if (context_)
    for (const auto& [key, d] : context_->devices)
      if (d.id == deviceId) {
        ip = d.ipAddress;
        oui = d.oui;
        serial = d.serialNumber;
      }
  return esc(ip) + "(" + esc(oui) + "-" + esc(serial) + ")";
}

void TStaticsReportForm::writeTableStart(int width) {
  reportStream.beginTable();
  // One border colour only: the text browser would take the last of two, a white grid. No
  // collapsed borders either (they triple the browser's layout work on a month of rows), so the
  // grid is one pixel: every cell draws its own.
  reportStream << " <table border=\"1\"  align = \"center\" width = " << width
               << " cellspacing=\"0\" bordercolor=\"#000000\" " << ">" << kBreak << " ";
}

void TStaticsReportForm::writeCaptionOrFirstRow() {
  if (captionPending) {
    reportStream << "<caption><font size = 5>" << esc(title_) << "</font> <br><font size = 4>" << langText(56105)
                 << timeRange() << "</font></caption>" << " <br><tr>" << kBreak;
    captionPending = false;
  } else {
    reportStream << "<tr>" << kBreak;
  }
}

void TStaticsReportForm::writeTableEnd(int columns) {
  reportStream << "</table>" << "<table border=\"0\"  cellspacing=\"0\" >" << kBreak << "<tr>" << kBreak
               << "<td colspan=\"" << columns << "\" align=\"center\" Height = \"30\"></td>" << "</tr>" << "</table>";
  reportStream.endTable();
}

void TStaticsReportForm::writeFlowTable(int deviceId, const StatInfo& info) {
  auto& table = run_.flowStats;
  const int n = info.count;
  const int C = 4 * n + 1;
  const int W = std::max(200 * (n + 1), static_cast<int>(0.8 * browserWidth_));
  const int w = W / n;
  writeTableStart(W);
  writeCaptionOrFirstRow();
  reportStream << " <td colspan=\"" << C << " \" align=\"center\" bgcolor=\"#EBEFFF\"> <font size = \"3\">"
               << itemTitle(info.itemType) << "(bps)" << "</font></td> " << " </tr> ";
  reportStream << " <tr>" << kBreak << " " << " <td colspan=\" " << C << " \" align=\"center\"   bgcolor=\"#EBEFFF\"> "
               << deviceLabel(deviceId) << "</td>" << " </tr> ";
  reportStream << " <tr>" << kBreak << " " << " <td rowspan =\"2\"  width = " << w
               << " bgcolor=\"#EBEFFF\"><font size = \"2\"> " << langText(56107) << " </font></td> ";
  for (int s = 0; s < n; ++s)
    reportStream << " <td colspan=\"4\" align=\"center\" width = " << w << " bgcolor=\"#EBEFFF\"> "
                 << " <font size = \"2\"> " << langText(56106) << table[info.first + s][0].portIndex
                 << " </font></td> ";
  reportStream << "</tr>";
  reportStream << "<tr>" << kBreak;
  for (int s = 0; s < n; ++s)
    reportStream << " <td bgcolor=\"#EBEFFF\" align=\"center\" width = 50><font size = \"2\"> " << langText(56104)
                 << " </font></td> " << "<td bgcolor=\"#EBEFFF\" align=\"center\" width = 50><font size = \"2\"> "
                 << langText(56102) << " </font></td> "
                 << " <td bgcolor=\"#EBEFFF\" align=\"center\" width = 50><font size = \"2\"> " << langText(56101)
                 << " </font></td> " << " <td bgcolor=\"#EBEFFF\" align=\"center\" width = 50><font size = \"2\"> "
                 << langText(56103) << " </font></td> ";
  reportStream << "</tr>";
  if (run_.sortOrder == 1)
    for (int s = 0; s < n; ++s) latestFirst(table[info.first + s]);
  const std::vector<int> times = groupRowTimes(table, info);
  for (size_t k = 0; k < times.size(); ++k) {
    reportStream.beginRow();
    reportStream << " <tr>" << kBreak << " " << "<td  > " << timeText(times[k]) << " </td> ";
    for (int s = 0; s < n; ++s) {
      const auto& list = table[info.first + s];
      const bool has = k < list.size();
      for (int cell = 0; cell < 4; ++cell) {
        reportStream << " <td align=\"center\" width = 50> <font size = \"2\"> ";
        if (has) {
          const auto& r = list[k];
          const double v = cell == 0 ? r.value : cell == 1 ? r.minValue : cell == 2 ? r.maxValue : r.avgValue;
          reportStream << rateToText(v);
        }
        reportStream << " </font></td> ";
      }
    }
  }
  reportStream.endRows();
  reportStream << "</tr>";
  writeTableEnd(C);
}

void TStaticsReportForm::writePortStatusTable(int deviceId, const StatInfo& info) {
  auto& table = run_.portStatusStats;
  const int n = info.count;
  const int C = 3 * n + 1;
  const int W = std::max(210 * n + 190, static_cast<int>(0.8 * browserWidth_));
  writeTableStart(W);
  writeCaptionOrFirstRow();
  reportStream << " <td colspan=\"" << C << " \" align=\"center\" bgcolor=\"#EBEFFF\"> <font size = \"3\">"
               << itemTitle(info.itemType) << "</font></td> " << " </tr> ";
  reportStream << " <tr>" << kBreak << " " << " <td colspan=\" " << C << " \" align=\"center\"   bgcolor=\"#EBEFFF\"> "
               << deviceLabel(deviceId) << "</td>" << " </tr> ";
  reportStream << " <tr>" << kBreak << " "
               << " <td rowspan =\"2\"  width = 190 bgcolor=\"#EBEFFF\"><font size = \"2\"> " << langText(56107)
               << " </font></td> ";
  for (int s = 0; s < n; ++s)
    reportStream << " <td colspan=\"3\" align=\"center\" width = 240 bgcolor=\"#EBEFFF\"> " << " <font size = \"2\"> "
                 << langText(56106) << table[info.first + s][0].portIndex << " </font></td> ";
  reportStream << "</tr>";
  reportStream << "<tr>" << kBreak;
  for (int s = 0; s < n; ++s)
    reportStream << " <td bgcolor=\"#EBEFFF\" width = 80><font size = \"2\"> " << langText(56108) << " </font></td> "
                 << "<td bgcolor=\"#EBEFFF\" width = 80><font size = \"2\"> " << langText(56109) << " </font></td> "
                 << " <td bgcolor=\"#EBEFFF\" width = 80><font size = \"2\"> " << langText(56110) << " </font></td> ";
  reportStream << "</tr>";
  if (run_.sortOrder == 1)
    for (int s = 0; s < n; ++s) latestFirst(table[info.first + s]);
  const std::string up = langText(56111), down = langText(56112);
  const std::vector<int> times = groupRowTimes(table, info);
  for (size_t k = 0; k < times.size(); ++k) {
    reportStream.beginRow();
    reportStream << " <tr>" << kBreak << " " << "<td  > " << timeText(times[k]) << " </td> ";
    for (int s = 0; s < n; ++s) {
      const auto& list = table[info.first + s];
      const bool has = k < list.size();
      reportStream << " <td width = 80> <font size = \"2\"> " << (has ? (list[k].status == 0 ? down : up) : "")
                   << " </font></td> ";
      reportStream << " <td width = 80> <font size = \"2\"> ";
      if (has) reportStream << list[k].status0Count;
      reportStream << " </font></td> ";
      reportStream << " <td width = 80> <font size = \"2\"> ";
      if (has) reportStream << list[k].status1Count;
      reportStream << " </font></td> ";
    }
  }
  reportStream.endRows();
  reportStream << "</tr>";
  writeTableEnd(C);
}

void TStaticsReportForm::writeUtilizationTable(int itemType, int deviceId, std::vector<UtilizationFlowStatData>& list) {
  writeTableStart(1000);
  writeCaptionOrFirstRow();
  reportStream << " <td colspan=\"5\" " << " align=\"center\" bgcolor=\"#EBEFFF\"> <font size = \"3\"> "
               << itemTitle(itemType) << "</font></td> " << " </tr> ";
  reportStream << " <tr>" << kBreak << " " << " <td colspan=\"5\" " << " align=\"center\"   bgcolor=\"#EBEFFF\"> "
               << deviceLabel(deviceId) << "</td>" << " </tr> ";
  reportStream << " <tr>" << kBreak << " " << " <td width = 200 bgcolor=\"#EBEFFF\"><font size = \"2\"> "
               << langText(56107) << " </font></td> ";
  for (int id : {56104, 56102, 56101, 56103})
    reportStream << " <td align=\"left\" width = 200 bgcolor=\"#EBEFFF\"> " << " <font size = \"2\"> " << langText(id)
                 << " </font></td> ";
  if (run_.sortOrder == 1) latestFirst(list);
  for (const auto& r : list) {
    reportStream.beginRow();
    reportStream << " <tr>" << kBreak << " " << "<td  > " << timeText(r.time) << " </td> ";
    for (double v : {r.value, r.minValue, r.maxValue, r.avgValue})
      reportStream << " <td width = 200> <font size = \"2\"> " << doubleToString(v, 3) << "%" << " </font></td> ";
  }
  reportStream.endRows();
  reportStream << "</tr>";
  writeTableEnd(5);
}

namespace {

constexpr qreal kSmallestPrintScale = 0.6;  // of the size on screen

// Prints `doc` on pages of the printer. A table wider than the page is shrunk to fit, down to a size
// still read on paper; beyond that each page goes on as many sheets side by side as it needs, so a
// report of many ports loses no column (the text document's own printing cuts at the page's edge).
void printWhole(QTextDocument& doc, QPrinter& printer) {
  const QRectF page = printer.pageRect(QPrinter::DevicePixel);
  if (page.width() <= 0 || page.height() <= 0) return;
  // The page in the document's own pixels, as on screen.
  const QScreen* screen = QGuiApplication::primaryScreen();
  const qreal natural = printer.resolution() / (screen ? screen->logicalDotsPerInchX() : 96.0);
  const qreal margin = 48;  // about 1.3 cm on each side
  QTextFrameFormat root = doc.rootFrame()->frameFormat();
  root.setMargin(margin);
  doc.rootFrame()->setFrameFormat(root);
  doc.setPageSize(QSizeF());
  doc.setTextWidth(page.width() / natural);
  const qreal width = std::max(page.width() / natural, doc.idealWidth() + 2 * margin);
  const qreal scale = std::max(page.width() / width, natural * kSmallestPrintScale);
  const qreal sheetWidth = page.width() / scale;
  const qreal height = page.height() / scale;
  const int sheets = static_cast<int>(std::ceil(width / sheetWidth - 0.001));
  doc.setPageSize(QSizeF(width, height));
  QPainter painter(&printer);
  if (!painter.isActive()) return;
  for (int i = 0; i < doc.pageCount(); ++i)
    for (int j = 0; j < sheets; ++j) {
      if ((i > 0 || j > 0) && !printer.newPage()) return;
      painter.save();
      painter.scale(scale, scale);
      painter.translate(-j * sheetWidth, -i * height);
      doc.drawContents(&painter, QRectF(j * sheetWidth, i * height, sheetWidth, height));
      painter.restore();
    }
}

}  // namespace

void TStaticsReportForm::printTo(QPrinter& printer) {
  // The whole report, not the page on screen; the preview asks again for every change of its
  // settings, so the document is read once.
  if (!printDocument_) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    printDocument_ = std::make_unique<QTextDocument>();
    printDocument_->setDefaultFont(CppWebBrowser->document()->defaultFont());
    printDocument_->setHtml(QString::fromStdString(reportStream.text()));
    QApplication::restoreOverrideCursor();
  }
  printWhole(*printDocument_, printer);
}

void TStaticsReportForm::btnPrintClick() {
  QPrinter printer(QPrinter::HighResolution);
  printer.setDocName(windowTitle());
  QPrintPreviewDialog preview(&printer, this);
  connect(&preview, &QPrintPreviewDialog::paintRequested, this, [this](QPrinter* p) { printTo(*p); });
  preview.exec();
}
