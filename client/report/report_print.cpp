#include "client/report/report_print.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QPrinter>
#include <algorithm>
#include <array>
#include <cmath>

#include "plugins/host/langtext.h"

namespace {

// Points. Type of 8 points is read on A4 without a magnifier; a row leaves room above and below.
constexpr double kPad = 3;
constexpr double kRowHeight = 13;
constexpr double kHeadHeight = 24;    // title and period
constexpr double kFootHeight = 14;    // page number
constexpr double kGap = 12;           // between tables
constexpr double kMeasureScale = 10;  // fonts are measured ten times larger: no hinting in the widths

QFont fontOf(ReportSheetBox::Font kind, double scale = 1) {
  QFont f;
  double size = 8;
  switch (kind) {
    case ReportSheetBox::Body: break;
    case ReportSheetBox::Bold: f.setBold(true); break;
    case ReportSheetBox::Heading: size = 9.5; f.setBold(true); break;
    case ReportSheetBox::Title: size = 13; f.setBold(true); break;
    case ReportSheetBox::Small: size = 7; break;
  }
  f.setPixelSize(static_cast<int>(std::lround(size * scale)));
  return f;
}

// Text widths in points, for each font kind.
class Measure {
 public:
  Measure() {
    for (int k = 0; k < 5; ++k)
      metrics_[static_cast<size_t>(k)] =
          std::make_unique<QFontMetricsF>(fontOf(static_cast<ReportSheetBox::Font>(k), kMeasureScale));
  }
  double width(const std::string& text, ReportSheetBox::Font kind = ReportSheetBox::Body) const {
    return metrics_[kind]->horizontalAdvance(QString::fromStdString(text)) / kMeasureScale;
  }
  double wrappedHeight(const std::string& text, double width, ReportSheetBox::Font kind) const {
    const QRectF r = metrics_[kind]->boundingRect(QRectF(0, 0, width * kMeasureScale, 1e7), Qt::TextWordWrap,
                                                  QString::fromStdString(text));
    return r.height() / kMeasureScale;
  }

 private:
  std::array<std::unique_ptr<QFontMetricsF>, 5> metrics_;
};

// The widths of a table's time column and of the columns of one group (alike in every group).
struct TableWidths {
  double time = 0;
  std::vector<double> columns;
  double group = 0;
  double head = 0;  // the heading and the device line
};

TableWidths widthsOf(const ReportTable& t, const ReportPrintTexts& texts, const Measure& m) {
  TableWidths w;
  w.head = std::max(m.width(t.heading, ReportSheetBox::Heading), m.width(t.device)) + 2 * kPad;
  const ReportTableShapes shapes = reportTableShapes(t);
  w.time = m.width(texts.timeHeading, ReportSheetBox::Bold);
  for (const std::string& time : shapes.time) w.time = std::max(w.time, m.width(time));
  w.time += 2 * kPad;
  const size_t n = t.columns.size();
  w.columns.assign(n, 0);
  for (size_t c = 0; c < n; ++c) {
    w.columns[c] = m.width(t.columns[c], ReportSheetBox::Bold);
    for (const std::string& text : shapes.columns[c]) w.columns[c] = std::max(w.columns[c], m.width(text));
  }
  for (double& c : w.columns) {
    c += 2 * kPad;
    w.group += c;
  }
  for (const std::string& g : t.groups) {
    const double need = m.width(g, ReportSheetBox::Bold) + 2 * kPad;
    if (need > w.group && n > 0) {
      w.columns.back() += need - w.group;
      w.group = need;
    }
  }
  return w;
}

class SheetWriter {
 public:
  SheetWriter(const ReportPrintTexts& texts, QSizeF page, const Measure& m) : texts_(texts), page_(page), m_(m) {
    sheets_ = std::make_shared<ReportSheets>();
    sheets_->page = page;
  }

  double top() const { return kHeadHeight + 4; }
  double width() const { return page_.width(); }
  double bottom() const { return page_.height() - kFootHeight; }
  double y() const { return y_; }
  bool fits(double height) const { return y_ + height <= bottom() + 0.01; }
  bool atTop() const { return y_ <= top() + 0.01; }

  void newSheet() {
    sheets_->sheets.emplace_back();
    const double w = page_.width();
    // The title and the period on every sheet, the period on a line of its own when both do not fit.
    const double periodWidth = m_.width(texts_.period) + 2;
    add({QRectF(0, 0, std::max(0.0, w - periodWidth - 8), 18), QString::fromStdString(texts_.title),
         ReportSheetBox::Title, 0});
    add({QRectF(std::max(0.0, w - periodWidth), 4, periodWidth, 14), QString::fromStdString(texts_.period),
         ReportSheetBox::Body, ReportSheetBox::Right});
    add({QRectF(0, kHeadHeight - 3, w, 0.6), QString(), ReportSheetBox::Body, ReportSheetBox::Rule});
    y_ = top();
  }
  void add(ReportSheetBox box) { sheets_->sheets.back().push_back(std::move(box)); }
  void advance(double height) { y_ += height; }

  std::shared_ptr<ReportSheets> finish() {
    const int count = static_cast<int>(sheets_->sheets.size());
    for (int i = 0; i < count; ++i)
      sheets_->sheets[static_cast<size_t>(i)].push_back(
          {QRectF(0, page_.height() - kFootHeight + 3, page_.width(), kFootHeight - 3),
           QString::fromStdString(LoadLangFormat(56122, "%d%d", i + 1, count)), ReportSheetBox::Small,
           ReportSheetBox::Center});
    return sheets_;
  }

 private:
  const ReportPrintTexts& texts_;
  QSizeF page_;
  const Measure& m_;
  std::shared_ptr<ReportSheets> sheets_;
  double y_ = 0;
};

// The head of one part of a table: heading, device, group and column headings; its height.
double partHeadHeight(const ReportTable& t) { return 2 * kRowHeight + (t.groups.empty() ? 1 : 2) * kRowHeight; }

void writePartHead(SheetWriter& out, const ReportTable& t, const TableWidths& w, int firstGroup, int groups,
                   const ReportPrintTexts& texts) {
  // The heading lines are never cut: as wide as their texts need, up to the sheet's width.
  const double width = std::min(std::max(w.time + groups * w.group, w.head), out.width());
  double y = out.y();
  using B = ReportSheetBox;
  out.add({QRectF(0, y, width, kRowHeight), QString::fromStdString(t.heading), B::Heading,
           B::Frame | B::Shade | B::Center});
  y += kRowHeight;
  out.add({QRectF(0, y, width, kRowHeight), QString::fromStdString(t.device), B::Body,
           B::Frame | B::Shade | B::Center});
  y += kRowHeight;
  const int headRows = t.groups.empty() ? 1 : 2;
  out.add({QRectF(0, y, w.time, headRows * kRowHeight), QString::fromStdString(texts.timeHeading), B::Bold,
           B::Frame | B::Shade});
  double x = w.time;
  for (int g = firstGroup; g < firstGroup + groups; ++g) {
    double cy = y;
    if (!t.groups.empty()) {
      out.add({QRectF(x, y, w.group, kRowHeight), QString::fromStdString(t.groups[static_cast<size_t>(g)]), B::Bold,
               B::Frame | B::Shade | B::Center});
      cy += kRowHeight;
    }
    for (size_t c = 0; c < t.columns.size(); ++c) {
      out.add({QRectF(x, cy, w.columns[c], kRowHeight), QString::fromStdString(t.columns[c]), B::Bold,
               B::Frame | B::Shade | B::Center});
      x += w.columns[c];
    }
  }
  out.advance(partHeadHeight(t));
}

}  // namespace

bool reportNeedsWidth(const std::vector<ReportTable>& tables, const ReportPrintTexts& texts, double pageWidth) {
  const Measure m;
  for (const ReportTable& t : tables) {
    const TableWidths w = widthsOf(t, texts, m);
    if (w.time + t.groupCount() * w.group > pageWidth) return true;
  }
  return false;
}

std::shared_ptr<ReportSheets> layOutReportSheets(const std::vector<ReportTable>& tables, const ReportPrintTexts& texts,
                                                 QSizeF page, const std::function<bool(int, int)>& goOn) {
  const Measure m;
  SheetWriter out(texts, page, m);
  out.newSheet();
  // As many groups a sheet as fit beside the time column, the parts as even as they can be.
  struct Plan {
    TableWidths widths;
    int perPart = 1;
  };
  std::vector<Plan> plans;
  int total = 0, done = 0;
  for (const ReportTable& t : tables) {
    Plan p;
    p.widths = widthsOf(t, texts, m);
    const int groups = t.groupCount();
    const int fit =
        std::clamp(static_cast<int>((page.width() - p.widths.time) / std::max(p.widths.group, 1.0)), 1, groups);
    const int parts = (groups + fit - 1) / fit;
    p.perPart = (groups + parts - 1) / parts;
    total += parts * static_cast<int>(t.times.size());
    plans.push_back(std::move(p));
  }
  using B = ReportSheetBox;
  for (size_t ti = 0; ti < tables.size(); ++ti) {
    const ReportTable& t = tables[ti];
    const TableWidths& w = plans[ti].widths;
    const int perPart = plans[ti].perPart;
    const int groups = t.groupCount();
    const size_t columns = t.columns.size();
    for (int first = 0; first < groups; first += perPart) {
      const int count = std::min(perPart, groups - first);
      // A part starts where its head and a few rows still fit.
      const double start = partHeadHeight(t) + std::min<size_t>(t.times.size(), 3) * kRowHeight;
      if (!out.fits(start) && !out.atTop()) out.newSheet();
      writePartHead(out, t, w, first, count, texts);
      for (size_t r = 0; r < t.times.size(); ++r) {
        if (!out.fits(kRowHeight)) {
          out.newSheet();
          writePartHead(out, t, w, first, count, texts);
        }
        const double y = out.y();
        out.add({QRectF(0, y, w.time, kRowHeight), QString::fromStdString(t.times[r]), B::Body, B::Frame});
        double x = w.time;
        const auto& row = t.cells[r];
        for (int g = first; g < first + count; ++g)
          for (size_t c = 0; c < columns; ++c) {
            const size_t i = static_cast<size_t>(g) * columns + c;
            out.add({QRectF(x, y, w.columns[c], kRowHeight),
                     i < row.size() ? QString::fromStdString(row[i]) : QString(), B::Body, B::Frame | B::Right});
            x += w.columns[c];
          }
        out.advance(kRowHeight);
        if (++done % 200 == 0 && goOn && !goOn(done, total)) return nullptr;
      }
      out.advance(kGap);
    }
  }
  if (!texts.description.empty()) {
    const double height = m.wrappedHeight(texts.description, page.width(), B::Body) + 4;
    if (!out.fits(height) && !out.atTop()) out.newSheet();
    out.add({QRectF(0, out.y(), page.width(), height), QString::fromStdString(texts.description), B::Body,
             B::Center | B::Wrap});
  }
  if (goOn && !goOn(total, total)) return nullptr;
  return out.finish();
}

void paintReportSheets(const ReportSheets& sheets, QPrinter& printer) {
  const QRectF area = printer.pageLayout().paintRectPixels(printer.resolution());
  if (area.width() <= 0 || sheets.page.width() <= 0) return;
  const double scale = std::min(area.width() / sheets.page.width(), area.height() / sheets.page.height());
  QPainter painter(&printer);
  if (!painter.isActive()) return;
  std::array<QFont, 5> fonts;
  for (int k = 0; k < 5; ++k) fonts[static_cast<size_t>(k)] = fontOf(static_cast<ReportSheetBox::Font>(k));
  const QColor shade(0xEB, 0xEF, 0xFF);
  QPen grid(Qt::black);
  grid.setWidthF(0.5);
  for (size_t i = 0; i < sheets.sheets.size(); ++i) {
    if (i > 0 && !printer.newPage()) return;
    painter.save();
    painter.scale(scale, scale);
    painter.setPen(grid);
    for (const ReportSheetBox& b : sheets.sheets[i]) {
      if (b.flags & ReportSheetBox::Rule) painter.fillRect(b.box, Qt::gray);
      if (b.flags & ReportSheetBox::Shade) painter.fillRect(b.box, shade);
      if (b.flags & ReportSheetBox::Frame) painter.drawRect(b.box);
      if (b.text.isEmpty()) continue;
      painter.setFont(fonts[b.font]);
      int align = Qt::AlignVCenter;
      align |= (b.flags & ReportSheetBox::Center) ? Qt::AlignHCenter
               : (b.flags & ReportSheetBox::Right) ? Qt::AlignRight
                                                   : Qt::AlignLeft;
      if (b.flags & ReportSheetBox::Wrap) align |= Qt::TextWordWrap;
      // A cell's width holds its padding; a free text (title, period, page) is never clipped.
      const bool cell = b.flags & ReportSheetBox::Frame;
      painter.drawText(cell ? b.box.adjusted(kPad, 0, -kPad, 0) : b.box, cell ? align : align | Qt::TextDontClip,
                       b.text);
    }
    painter.restore();
  }
}
