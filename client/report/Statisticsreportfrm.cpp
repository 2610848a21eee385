#include "client/report/Statisticsreportfrm.h"

#include <QApplication>
#include <QGuiApplication>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QProgressDialog>
#include <QScreen>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "client/report/print_dialog_texts.h"
#include "plugins/host/langtext.h"
#include "plugins/host/plugin_context.h"
#include "platform/toolbelt/timetext.h"
#include "plugins/common/paging.h"
#include "plugins/telemetry/number_text.h"

using namespace qarv::telemetry;

TStaticsReportForm* StaticsReportForm = nullptr;

std::function<void(QProgressDialog&)> TStaticsReportForm::printProgress;

namespace {

constexpr const char* kBreak = "\r\n";

std::string esc(const std::string& text) { return QString::fromStdString(text).toHtmlEscaped().toStdString(); }
std::string langText(int id) { return esc(LoadLangString(static_cast<unsigned>(id))); }
// A text that must stay on one line: its blanks do not break.
std::string unbroken(const std::string& text) {
  std::string out;
  for (char c : esc(text)) out += c == ' ' ? std::string("&nbsp;") : std::string(1, c);
  return out;
}

}  // namespace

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
  // Maximised by the window manager, frame and all on the screen: a window resized to the whole
  // work area puts its frame, and the browser's right edge with its scroll bar, off the screen.
  const QScreen* screen = QGuiApplication::primaryScreen();
  const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1280, 800);
  resize(area.width() * 9 / 10, area.height() * 9 / 10);
  setWindowState(windowState() | Qt::WindowMaximized);

  ReportTableTexts texts;
  texts.itemTitle = [this](int itemType) { return itemTitleText(itemType); };
  texts.deviceLabel = [this](int deviceId) { return deviceText(deviceId); };
  texts.text = [](int id) { return LoadLangString(static_cast<unsigned>(id)); };
  tables_ = std::make_shared<const std::vector<ReportTable>>(buildReportTables(run_, texts));

  // Columns at their contents' width: the browser is as wide as the widest table, so a wider one
  // scrolls sideways instead of squeezing its cells.
  const int shown = browserWidth > 0 ? browserWidth : area.width() - 40;
  const int natural = naturalWidth();
  // A report wider than the window starts at the left, title and headings in view; a narrow one is
  // centred.
  align_ = natural > shown ? "left" : "center";
  browserWidth_ = std::max({shown, natural, 400});
  CppWebBrowser->setLineWrapColumnOrWidth(browserWidth_ - 24);

  // About the size of the document, so it is written without moving.
  size_t cells = 0;
  for (const ReportTable& t : *tables_) cells += t.times.size() * (t.columns.size() * t.groupCount() + 1);
  reportStream.reserve(72 * cells + 65536);
  captionPending = true;
  // The head without the page's own print button: the window has one.
  reportStream << "<HTML>" << "<HEAD>" << "</HEAD>" << "<BODY>" << "<br/>";
  for (const ReportTable& t : *tables_) writeTable(t);
  // The footer spans the page, so a description of Chinese text is not cut into single characters.
  reportStream << "<table border=\"0\"  cellspacing=\"0\" width=\"100%\">" << kBreak << "<tr>" << kBreak
               << "<td colspan=\"5\" align=\"" << align_ << "\" color = #F5F5DC Height = \"30\">&nbsp;&nbsp;"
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

std::string TStaticsReportForm::itemTitleText(int itemType) const {
  if (itemType < 0 || itemType >= 14) return "?";
  return itemTypeTextIds[itemType] ? LoadLangString(static_cast<unsigned>(itemTypeTextIds[itemType])) : std::string();
}

std::string TStaticsReportForm::timeRange() const {
  return reportTimeText(run_.startTime) + " - " + reportTimeText(run_.endTime);
}

std::string TStaticsReportForm::deviceText(int deviceId) const {
  std::string ip, oui, serial;
  if (context_)
    for (const auto& [key, d] : context_->devices)
      if (d.id == deviceId) {
        ip = d.ipAddress;
        oui = d.oui;
        serial = d.serialNumber;
      }
  return ip + "(" + oui + "-" + serial + ")";
}

int TStaticsReportForm::naturalWidth() const {
  // Measured with the document's font (the cells use a smaller one): an estimate on the safe side.
  const QFontMetrics m(CppWebBrowser->document()->defaultFont());
  auto width = [&](const std::string& text) { return m.horizontalAdvance(QString::fromStdString(text)); };
  constexpr int kCellExtra = 2 * 3 + 2;  // padding and borders
  const int timeHeading = width(LoadLangString(56107));
  int widest = 0;
  for (const ReportTable& t : *tables_) {
    const ReportTableShapes shapes = reportTableShapes(t);
    int time = timeHeading;
    for (const std::string& x : shapes.time) time = std::max(time, width(x));
    std::vector<int> columns(t.columns.size(), 0);
    for (size_t c = 0; c < columns.size(); ++c) {
      columns[c] = width(t.columns[c]);
      for (const std::string& x : shapes.columns[c]) columns[c] = std::max(columns[c], width(x));
    }
    int group = 0;
    for (int c : columns) group += c + kCellExtra;
    const int table = std::max(time + kCellExtra + t.groupCount() * group,
                               std::max(width(t.heading), width(t.device)) + kCellExtra);
    widest = std::max(widest, table);
  }
  return widest + widest / 10 + 48;
}

void TStaticsReportForm::writeTableStart() {
  reportStream.beginTable();
  // One border colour only: the text browser would take the last of two, a white grid. No
  // collapsed borders either (they triple the browser's layout work on a month of rows), so the
  // grid is one pixel: every cell draws its own. No widths: each column takes its contents' width.
  reportStream << " <table border=\"1\"  align = \"" << align_ << "\" cellpadding=\"3\""
               << " cellspacing=\"0\" bordercolor=\"#000000\" " << ">" << kBreak << " ";
}

void TStaticsReportForm::writeCaptionOrFirstRow() {
  if (captionPending) {
    reportStream << "<caption align=\"" << align_ << "\"><font size = 5>" << esc(title_)
                 << "</font> <br><font size = 4>" << langText(56105) << timeRange() << "</font></caption>"
                 << " <br><tr>" << kBreak;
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

void TStaticsReportForm::writeTable(const ReportTable& t) {
  const int groups = t.groupCount();
  const int perGroup = static_cast<int>(t.columns.size());
  const int C = perGroup * groups + 1;
  const bool named = !t.groups.empty();
  writeTableStart();
  writeCaptionOrFirstRow();
  reportStream << " <td colspan=\"" << C << " \" align=\"" << align_ << "\" bgcolor=\"#EBEFFF\"> <font size = \"3\">"
               << esc(t.heading) << "</font></td> " << " </tr> ";
  reportStream << " <tr>" << kBreak << " " << " <td colspan=\" " << C << " \" align=\"" << align_
               << "\"   bgcolor=\"#EBEFFF\"> " << esc(t.device) << "</td>" << " </tr> ";
  reportStream << " <tr>" << kBreak << " " << " <td " << (named ? "rowspan =\"2\" " : "")
               << "valign=\"middle\" bgcolor=\"#EBEFFF\"><font size = \"2\"> " << unbroken(LoadLangString(56107))
               << " </font></td> ";
  if (named) {
    for (const std::string& g : t.groups)
      reportStream << " <td colspan=\"" << perGroup << "\" align=\"center\" bgcolor=\"#EBEFFF\"> "
                   << " <font size = \"2\"> " << unbroken(g) << " </font></td> ";
    reportStream << "</tr>" << "<tr>" << kBreak;
  }
  for (int g = 0; g < groups; ++g)
    for (const std::string& c : t.columns)
      reportStream << " <td bgcolor=\"#EBEFFF\" align=\"center\"><font size = \"2\"> " << unbroken(c)
                   << " </font></td> ";
  reportStream << "</tr>";
  for (size_t k = 0; k < t.times.size(); ++k) {
    reportStream.beginRow();
    reportStream << " <tr>" << kBreak << " " << "<td  > " << "<font size = \"2\">" << unbroken(t.times[k])
                 << "</font> </td> ";
    for (const std::string& cell : t.cells[k])
      reportStream << " <td align=\"right\"> <font size = \"2\"> " << esc(cell) << " </font></td> ";
    reportStream << "</tr>";
  }
  reportStream.endRows();
  writeTableEnd(C);
}

bool TStaticsReportForm::layOutSheets(QPrinter& printer, bool keepOrientation) {
  ReportPrintTexts texts;
  texts.title = title_;
  texts.period = LoadLangString(56105) + timeRange();
  texts.description = description_;
  texts.timeHeading = LoadLangString(56107);
  if (!keepOrientation) {
    // A4, landscape only where a table's ports do not fit side by side on a portrait sheet.
    printer.setPageSize(QPageSize(QPageSize::A4));
    printer.setPageMargins(QMarginsF(12, 12, 12, 12), QPageLayout::Millimeter);
    printer.setPageOrientation(QPageLayout::Portrait);
    const double portrait = printer.pageLayout().paintRect(QPageLayout::Point).width();
    if (reportNeedsWidth(*tables_, texts, portrait)) printer.setPageOrientation(QPageLayout::Landscape);
  }
  const QSizeF page = printer.pageLayout().paintRect(QPageLayout::Point).size();
  if (sheets_ && sheets_->page == page) return true;

  struct Job {
    std::atomic<bool> stop{false};
    std::atomic<bool> finished{false};
    std::atomic<int> done{0};
    std::atomic<int> total{1};
    std::shared_ptr<ReportSheets> sheets;
  };
  auto job = std::make_shared<Job>();
  std::shared_ptr<const std::vector<ReportTable>> tables = tables_;
  std::thread worker([job, tables, texts, page] {
    job->sheets = layOutReportSheets(*tables, texts, page, [&](int done, int total) {
      job->done = done;
      job->total = std::max(total, 1);
      return !job->stop;
    });
    job->finished = true;
  });
  QProgressDialog progress(this);
  progress.setWindowTitle(QString::fromStdString(LoadLangString(1)));
  progress.setLabelText(QString::fromStdString(LoadLangString(56123)));
  progress.setCancelButtonText(QString::fromStdString(LoadLangString(56013)));
  progress.setRange(0, 1000);
  progress.setMinimumDuration(300);
  progress.setWindowModality(Qt::WindowModal);
  progress.setAutoReset(false);
  progress.setAutoClose(false);
  progress.setMinimumWidth(360);
  // At least one pass, so a Cancel pressed at once is seen even when the worker is done already.
  do {
    progress.setValue(static_cast<int>(1000LL * job->done / job->total));
    if (printProgress) printProgress(progress);
    if (progress.wasCanceled()) job->stop = true;
    QApplication::processEvents(QEventLoop::AllEvents, 20);
    if (!job->finished) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  } while (!job->finished && !job->stop);
  // A stopped layout ends at its next row check: the wait is short.
  worker.join();
  if (progress.wasCanceled() || job->stop || !job->sheets) return false;
  sheets_ = job->sheets;
  return true;
}

void TStaticsReportForm::printTo(QPrinter& printer, bool keepOrientation) {
  // The whole report, not the page on screen; the preview asks again for every change of its
  // settings, so the sheets are laid out again only for another page size.
  if (!layOutSheets(printer, keepOrientation)) return;
  paintReportSheets(*sheets_, printer);
}

void TStaticsReportForm::btnPrintClick() {
  QPrinter printer(QPrinter::HighResolution);
  printer.setDocName(windowTitle());
  if (!layOutSheets(printer, false)) return;
  const PrintDialogTexts texts;  // the preview and its print dialog in the client's language
  QPrintPreviewDialog preview(&printer, this);
  connect(&preview, &QPrintPreviewDialog::paintRequested, this, [this](QPrinter* p) { printTo(*p, true); });
  preview.exec();
}
