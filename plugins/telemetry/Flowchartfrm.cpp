#include "plugins/telemetry/Flowchartfrm.h"

#include <QBarCategoryAxis>
#include <QHeaderView>
#include <QVBoxLayout>

#include "platform/toolbelt/log.h"
#include "platform/toolbelt/timetext.h"
#include "plugins/common/form_text.h"
#include "plugins/telemetry/number_text.h"
#include "plugins/telemetry/stat_item_file.h"
#include "plugins/telemetry/time_value.h"
#include "plugins/telemetry/value_text.h"

namespace qarv::telemetry {

using qarv::plugin::LangText;

std::string TFlowChartForm::itemFilePath = statItemFilePath();

namespace telemetry {

std::string rateText(double r) {
  if (r >= 1073741824.0) return doubleToString(r / 1073741824.0, 3) + "Gbps";
  if (r >= 1048576.0) return doubleToString(r / 1048576.0, 3) + "Mbps";
  if (r >= 1024.0) return doubleToString(r / 1024.0, 3) + "Kbps";
  return doubleToString(r, 3) + "bps";
}

QColor portColor(int port) {
  switch (port) {
    case 1: return QColor(255, 0, 0);
    case 2: return QColor(0, 128, 0);
    case 3: return QColor(0, 0, 0);
    case 4: return QColor(128, 0, 0);
    case 5: return QColor(128, 128, 0);
    case 6: return QColor(128, 0, 128);
    case 7: return QColor(128, 128, 128);
    case 8: return QColor(0, 255, 0);
    default: return QColor(0, 0, 0);
  }
}

}  // namespace telemetry

namespace {
int titleTextOf(int itemType) {
  switch (itemType) {
    case 3: return 55107;
    case 4: return 55108;
    case 6: return 55110;
    case 7: return 55111;
    case 9: return 55113;
    case 10: return 55114;
    case 12: return 55116;
    default: return 55117;
  }
}
}  // namespace

TFlowChartForm::TFlowChartForm(QWidget* owner, const DataStatDevice* monitor, int slot, PluginContext* context)
    : TChartForm(owner, monitor, slot, context) {
  TitlePanel = new QLabel(LangText(static_cast<unsigned>(titleTextOf(monitor_.itemType))));
  lblStyle = new QLabel(LangText(55043));
  cbStyle = new QComboBox;
  cbStyle->addItems({LangText(55044), LangText(55046), LangText(55052)});
  TopPanel->setText(QString::fromStdString(deviceText()));

  lineChart_ = new QChart;
  lineChart_->setBackgroundRoundness(0);
  lineChart_->setMargins(QMargins(2, 2, 2, 2));
  lineChart_->legend()->setAlignment(Qt::AlignRight);
  lineY_ = new QValueAxis;
  lineY_->setTitleText("bps");
  telemetry::roundTicks(lineY_, 10);
  lineX_ = new QCategoryAxis;
  lineX_->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
  lineChart_->addAxis(lineY_, Qt::AlignLeft);
  lineChart_->addAxis(lineX_, Qt::AlignBottom);
  telemetry::KeepLastTimeLabelInside(lineChart_, lineX_);
  LineSeriesChart = new QChartView(lineChart_);
  LineSeriesChart->setRenderHint(QPainter::Antialiasing);

  auto* barChart = new QChart;
  barChart->setBackgroundRoundness(0);
  barChart->setMargins(QMargins(2, 2, 2, 2));
  BarSeries = new QBarSeries;
  barChart->addSeries(BarSeries);
  // One bar per port, each in its port's colour: the legend names them.
  barChart->legend()->setAlignment(Qt::AlignBottom);
  barAxis = new QValueAxis;
  barAxis->setTitleText("bps");
  telemetry::roundTicks(barAxis, 10);
  auto* barX = new QBarCategoryAxis;
  barX->append(QStringList{""});
  barChart->addAxis(barAxis, Qt::AlignLeft);
  barChart->addAxis(barX, Qt::AlignBottom);
  BarSeries->attachAxis(barAxis);
  BarSeries->attachAxis(barX);
  BarSeriesChart = new QChartView(barChart);

  const QStringList headers = {LangText(55053), LangText(55054), LangText(55055), LangText(55056)};
  realTimeModel = new vcl::VirtualListModel(headers, [this](int r, int c) { return lvRealTimeData(r, c); }, this);
  lvRealTime = new QTableView;
  lvRealTime->setModel(realTimeModel);
  lvRealTime->verticalHeader()->hide();
  lvRealTime->setSelectionBehavior(QAbstractItemView::SelectRows);
  lvRealTime->setEditTriggers(QAbstractItemView::NoEditTriggers);

  ChartNoteBook = new QStackedWidget;
  ChartNoteBook->addWidget(LineSeriesChart);
  ChartNoteBook->addWidget(BarSeriesChart);
  ChartNoteBook->addWidget(lvRealTime);
  ChartNoteBook->setCurrentIndex(0);
  // Controls go by their names (as the test driver finds them).
  setObjectName("FlowChartForm");
  TitlePanel->setObjectName("TitlePanel");
  lblStyle->setObjectName("lblStyle");
  cbStyle->setObjectName("cbStyle");
  LineSeriesChart->setObjectName("LineSeriesChart");
  BarSeriesChart->setObjectName("BarSeriesChart");
  lvRealTime->setObjectName("lvRealTime");
  ChartNoteBook->setObjectName("ChartNoteBook");
  auto* l = new QVBoxLayout(this);
  l->setContentsMargins(0, 0, 0, 0);
  l->setSpacing(0);
  l->addWidget(telemetry::titleBar(TitlePanel, btnRefresh, 30));
  l->addWidget(telemetry::deviceBar(TopPanel, lblStyle, cbStyle, 33));
  l->addWidget(ChartNoteBook, 1);
  setAttribute(Qt::WA_StyledBackground);
  setStyleSheet("TFlowChartForm { background: white }");
  connect(cbStyle, &QComboBox::currentIndexChanged, this, [this](int i) {
    if (i < 0 || i > 2) return;
    ChartNoteBook->setCurrentIndex(i);
    if (i == 2) setColumnWidths();
  });
  setColumnWidths();
  loadPortCount();
  buildPorts();
  startFirstLoad();
}

void TFlowChartForm::loadPortCount() {
  readPortCountFromFile(itemFilePath, monitor_.itemType, monitor_.productClass, portCount_);
}

void TFlowChartForm::buildPorts() {
  const int now = telemetry::nowAsTimeValue();
  for (int p = 1; p <= portCount_; ++p) {
    const QString name = QString("Port%1").arg(p);
    auto* s = new QLineSeries;
    s->setName(name);
    QPen pen(telemetry::portColor(p));
    pen.setWidth(2);
    s->setPen(pen);
    lineChart_->addSeries(s);
    s->attachAxis(lineY_);
    s->attachAxis(lineX_);
    series_.push_back(s);
    lines_.emplace_back("00:00:00");
    lines_.back().draw(s, p == 1 ? lineX_ : nullptr);
    auto* set = new QBarSet(name);
    set->append(0);
    set->setColor(telemetry::portColor(p));
    BarSeries->append(set);
    bars_.push_back(set);
    DataStatResult row;
    row.itemType = monitor_.itemType;
    row.deviceId = monitor_.deviceId;
    row.time = now;
    row.portIndex = p;
    row.data = "0.00";
    rows_.push_back(row);
  }
  baseline_.assign(static_cast<size_t>(portCount_), std::nullopt);
  realTimeModel->setItemCount(portCount_);
  realTimeModel->repaint();
}

void TFlowChartForm::firstLoadDone(int lastTime) {
  queryTime_ = (lastTime != 0 ? lastTime : telemetry::nowAsTimeValue()) - 4000;
  refresh();
}

double TFlowChartForm::barValue(int port) const { return bars_[static_cast<size_t>(port - 1)]->at(0); }

void TFlowChartForm::applyRefresh(const ChartRefresh& reply) {
  samples_ = reply.samples;
  queryTime_ = reply.queryTime;
  bool changed = false;
  for (const DataStatResult& s : samples_) {
    const int p = s.portIndex;
    if (p < 1 || p > portCount_) continue;
    std::optional<DataStatResult>& base = baseline_[static_cast<size_t>(p - 1)];
    double cur = 0, prev = 0;
    if (!telemetry::decimalValue(s.data, cur)) {
      qarv_log(4, 0, "telemetry", "Sample %d of device %d is no number: '%s'", s.id, s.deviceId,
               telemetry::logSafeText(s.data).c_str());
      continue;
    }
    // A port's first sample is its baseline: a rate needs two.
    if (!base || !telemetry::decimalValue(base->data, prev)) {
      base = s;
      continue;
    }
    telemetry::RollingLine& line = lines_[static_cast<size_t>(p - 1)];
    const double bits = (cur - prev) * 8;
    const int dt = s.time - base->time;
    const double rate = bits >= 0 && dt > 0 ? bits / dt : line.lastValue();
    line.push(rate, telemetry::timeOfDay(s.time));
    bars_[static_cast<size_t>(p - 1)]->replace(0, rate);
    rows_[static_cast<size_t>(p - 1)].time = s.time;
    rows_[static_cast<size_t>(p - 1)].data = telemetry::rateText(rate);
    base = s;
    changed = true;
  }
  if (!changed) return;
  drawLines();
  double top = 0;
  for (const telemetry::RollingLine& line : lines_)
    for (const auto& pt : line.points())
      if (pt.value && *pt.value > top) top = *pt.value;
  telemetry::roundTicks(lineY_, top > 0 ? top * 1.1 : 10);
  double barTop = 0;
  for (QBarSet* b : bars_) barTop = std::max(barTop, b->at(0));
  telemetry::roundTicks(barAxis, barTop > 0 ? barTop * 1.1 : 10);
  realTimeModel->repaint();
}

void TFlowChartForm::drawLines() {
  // Port 1 may have no sample while another port has.
  size_t timed = 0;
  while (timed + 1 < lines_.size() && !lines_[timed].points().back().value) ++timed;
  for (size_t i = 0; i < lines_.size(); ++i) lines_[i].draw(series_[i], i == timed ? lineX_ : nullptr, labelEvery());
}

QString TFlowChartForm::lvRealTimeData(int row, int column) const {
  if (row < 0 || static_cast<size_t>(row) >= rows_.size()) return {};
  const DataStatResult& r = rows_[static_cast<size_t>(row)];
  switch (column) {
    case 0: return QString::number(row + 1);
    case 1: return QString::number(r.portIndex);
    case 2: {
      char text[32] = {0};
      gmt_datetime_to_string(r.time, text);
      return QString::fromLatin1(text);
    }
    case 3: return QString::fromStdString(r.data);
  }
  return {};
}

void TFlowChartForm::setColumnWidths() {
  const int w = lvRealTime->viewport()->width();
  const int percents[] = {15, 15, 40, 30};
  for (int c = 0; c < 4; ++c) lvRealTime->setColumnWidth(c, w * percents[c] / 100);
}

void TFlowChartForm::resizeEvent(QResizeEvent* event) {
  TChartForm::resizeEvent(event);
  setColumnWidths();
  drawLines();
}

void TFlowChartForm::showEvent(QShowEvent* event) {
  TChartForm::showEvent(event);
  setColumnWidths();
}

}  // namespace qarv::telemetry
