/*
 * Holds the layout helpers, the rolling line and the axis arithmetic of the charts. RollingLine
 * keeps a fixed number of points: push() drops the oldest and appends one, and draw() copies the
 * current state into a series and its time axis. Nothing reaches the screen from push() alone, so
 * a caller pushes its samples and then draws once.
 */
#include "plugins/telemetry/chart_parts.h"

#include <QHBoxLayout>
#include <QFontMetrics>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <vector>

namespace qarv::telemetry {

namespace telemetry {

ElidedLabel::ElidedLabel(QWidget* parent) : QLabel(parent) {
  // With the width hint ignored, a long text cannot force the layout wider; paintEvent() shortens
  // it to the width it gets.
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void ElidedLabel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QRect r = contentsRect();
  const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, r.width());
  setToolTip(shown == text() ? QString() : text());
  p.drawText(r, Qt::AlignLeft | Qt::AlignVCenter, shown);
}

QWidget* titleBar(QLabel* title, QPushButton* refresh, int height) {
  auto* bar = new QWidget;
  bar->setFixedHeight(height);
  bar->setAttribute(Qt::WA_StyledBackground);
  bar->setStyleSheet("background: #2F6DB5");
  title->setStyleSheet("color: white; font-weight: bold");
  auto* l = new QHBoxLayout(bar);
  l->setContentsMargins(8, 0, 2, 0);
  l->addWidget(title, 1);
  l->addWidget(refresh);
  return bar;
}

QWidget* deviceBar(QLabel* deviceText, QLabel* styleLabel, QComboBox* style, int height) {
  auto* bar = new QWidget;
  bar->setFixedHeight(height);
  bar->setAttribute(Qt::WA_StyledBackground);
  bar->setStyleSheet("background: #EAF1FB");
  deviceText->setMinimumWidth(10);
  auto* l = new QHBoxLayout(bar);
  l->setContentsMargins(6, 2, 6, 2);
  l->addWidget(deviceText, 1);
  // Both the label and the list may be null, which leaves a bar with the device text alone.
  if (styleLabel) l->addWidget(styleLabel);
  if (style) l->addWidget(style);
  return bar;
}

RollingLine::RollingLine(const char* placeholderLabel) {
  for (int i = 0; i < kPoints; ++i) points_.push_back({static_cast<double>(i), std::nullopt, placeholderLabel});
}

void RollingLine::push(double value, const std::string& label) {
  points_.pop_front();
  // Measured after the pop, when 49 points remain. On a fresh line x runs from 0 to 49: 0 is
  // dropped, the step is 2 - 1 = 1 and the new point gets x = 50.
  const double step = static_cast<int>(points_[1].x - points_[0].x);
  points_.push_back({static_cast<double>(static_cast<int>(points_.back().x + step)), value, label});
}

double RollingLine::lastValue() const { return points_.back().value.value_or(0.0); }

void RollingLine::draw(QLineSeries* series, QCategoryAxis* xAxis, int labelEvery) const {
  QList<QPointF> valued;
  for (const Point& p : points_)
    if (p.value) valued.append(QPointF(p.x, *p.value));
  series->replace(valued);
  if (!xAxis) return;
  // Old labels go first, as the axis would otherwise keep those of points that have moved out.
  for (const QString& l : xAxis->categoriesLabels()) xAxis->remove(l);
  xAxis->setRange(points_.front().x, points_.back().x);
  // The newest point always carries its time, then every labelEvery-th point back; points without
  // a sample carry none. The axis takes each label text once and in ascending order.
  const size_t step = static_cast<size_t>(labelEvery > 0 ? labelEvery : 10);
  std::vector<size_t> labelled;
  // Here k is the index plus one, so the unsigned count can end at 0 without wrapping. A full line
  // with step 10 gives the indexes 49, 39, 29, 19 and 9. The walk ends at the first placeholder,
  // since only older placeholders lie before it.
  for (size_t k = points_.size(); k > 0 && points_[k - 1].value; k = k > step ? k - step : 0)
    labelled.push_back(k - 1);
  QStringList used;
  for (auto i = labelled.rbegin(); i != labelled.rend(); ++i) {
    // Two points may share a time text; trailing blanks make the later one unique while it looks
    // the same.
    QString label = QString::fromStdString(points_[*i].label);
    while (used.contains(label)) label += ' ';
    used << label;
    xAxis->append(label, points_[*i].x);
  }
}

void KeepLastTimeLabelInside(QChart* chart, const QCategoryAxis* timeAxis) {
  const QFontMetrics metrics(timeAxis->labelsFont());
  const int half = metrics.horizontalAdvance(QStringLiteral("00:00:00")) / 2 + 4;
  QMargins m = chart->margins();
  // Only ever widens the margin, so a larger one set earlier stays.
  m.setRight(std::max(m.right(), half));
  chart->setMargins(m);
}

int roundTicks(QValueAxis* axis, double top, int ticks) {
  // Zero, negative, NaN and infinite tops become 1, because the logarithm below needs a positive
  // finite number.
  if (!(top > 0) || !std::isfinite(top)) top = 1;
  // A step of 1, 2 or 5 times a power of ten that gives at most `ticks` steps up to the top.
  const double rough = top / std::max(ticks, 1);
  // For top 87 and 5 ticks, rough is 17.4 and power 10; the first fitting step is 20 and the axis
  // ends at 100. For top 2.3, rough is 0.46, the step 0.5, the end 2.5, with one decimal.
  const double power = std::pow(10.0, std::floor(std::log10(rough)));
  double step = power;
  for (double m : {1.0, 2.0, 5.0, 10.0})
    if (m * power >= rough) {
      step = m * power;
      break;
    }
  const int decimals = std::clamp(static_cast<int>(-std::floor(std::log10(step) + 1e-9)), 0, 6);
  // Range and step change together: with dynamic ticks on, a grown range over the old small step
  // would make an item of every tick in between.
  axis->setTickType(QValueAxis::TicksFixed);
  // The small subtraction keeps a top that is already a multiple of the step from gaining one more
  // step through rounding.
  axis->setRange(0, std::ceil(top / step - 1e-9) * step);
  axis->setTickAnchor(0);
  axis->setTickInterval(step);
  axis->setTickType(QValueAxis::TicksDynamic);
  axis->setLabelFormat(QString("%.%1f").arg(decimals));
  return decimals;
}

}  // namespace telemetry

}  // namespace qarv::telemetry
