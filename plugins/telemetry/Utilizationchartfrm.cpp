/*
 * Shows one percentage as a pie and as a rolling line, on two pages of a stack that the style list
 * switches. The constructor builds both charts empty and starts the first load; firstLoadDone sets
 * the query time and asks for samples, and applyRefresh feeds each usable sample to both charts.
 * The pie keeps only the newest value while line_ holds the history, so the line can be redrawn on
 * a resize without a new request.
 */
#include "plugins/telemetry/Utilizationchartfrm.h"

#include <QPieSlice>
#include <QVBoxLayout>

#include "plugins/host/langtext.h"
#include "platform/toolbelt/log.h"
#include "platform/toolbelt/monitorports.h"
#include "plugins/common/form_text.h"
#include "plugins/telemetry/time_value.h"
#include "plugins/telemetry/value_text.h"

namespace qarv::telemetry {

using qarv::plugin::LangText;

TUtilizationChartForm::TUtilizationChartForm(QWidget* owner, const DataStatDevice* monitor, int slot,
                                             PluginContext* context)
    : TChartForm(owner, monitor, slot, context) {
  TopTitle = new QLabel(LangText(monitor_.itemType == 0 ? 55039 : 55040));
  lblStyle = new QLabel(LangText(55043));
  cbStyle = new QComboBox;
  // The order of these entries must match the order of the pages in ChartNoteBook, since the list
  // index is used directly as the page index: 0 the pie, 1 the line.
  cbStyle->addItems({LangText(55045), LangText(55044)});
  cbStyle->setCurrentIndex(0);
  TopPanel->setText(QString::fromStdString(deviceText()));

  PieSeries = new QPieSeries;
  PieSeries->setPieSize(0.7);
  auto* pie = new QChart;
  pie->addSeries(PieSeries);
  pie->legend()->setAlignment(Qt::AlignBottom);
  pie->setBackgroundRoundness(0);
  pie->setMargins(QMargins(2, 2, 2, 2));
  Chart1 = new QChartView(pie);
  Chart1->setRenderHint(QPainter::Antialiasing);

  LineSeries = new QLineSeries;
  LineSeries->setColor(QColor(0, 128, 0));
  auto* lineChart = new QChart;
  lineChart->addSeries(LineSeries);
  lineChart->legend()->hide();
  lineChart->setBackgroundRoundness(0);
  lineChart->setMargins(QMargins(2, 2, 2, 2));
  auto* yAxis = new QValueAxis;
  yAxis->setRange(1, 100);
  // Round ticks from 25: labels 1, 25.75, ... would be cut to whole numbers that lie.
  yAxis->setTickType(QValueAxis::TicksDynamic);
  // Anchored at 0 with a step of 25, the ticks inside the range 1 to 100 fall on 25, 50, 75 and
  // 100.
  yAxis->setTickAnchor(0);
  yAxis->setTickInterval(25);
  yAxis->setLabelFormat("%d");
  bottomAxis = new QCategoryAxis;
  bottomAxis->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
  bottomAxis->setGridLineVisible(false);
  lineChart->addAxis(yAxis, Qt::AlignLeft);
  lineChart->addAxis(bottomAxis, Qt::AlignBottom);
  telemetry::KeepLastTimeLabelInside(lineChart, bottomAxis);
  // A series can only be attached to axes its chart already has, so this follows the addSeries and
  // addAxis calls.
  LineSeries->attachAxis(yAxis);
  LineSeries->attachAxis(bottomAxis);
  Chart2 = new QChartView(lineChart);
  Chart2->setRenderHint(QPainter::Antialiasing);

  ChartNoteBook = new QStackedWidget;
  ChartNoteBook->addWidget(Chart1);
  ChartNoteBook->addWidget(Chart2);
  // Controls go by their names (as the test driver finds them).
  setObjectName("UtilizationChartForm");
  TopTitle->setObjectName("TopTitle");
  lblStyle->setObjectName("lblStyle");
  cbStyle->setObjectName("cbStyle");
  Chart1->setObjectName("Chart1");
  Chart2->setObjectName("Chart2");
  ChartNoteBook->setObjectName("ChartNoteBook");
  auto* l = new QVBoxLayout(this);
  l->setContentsMargins(0, 0, 0, 0);
  l->setSpacing(0);
  l->addWidget(telemetry::titleBar(TopTitle, btnRefresh, 27));
  l->addWidget(telemetry::deviceBar(TopPanel, lblStyle, cbStyle, 33));
  l->addWidget(ChartNoteBook, 1);
  setAttribute(Qt::WA_StyledBackground);
  setStyleSheet("TUtilizationChartForm { background: white }");

  connect(cbStyle, &QComboBox::currentIndexChanged, this, [this](int i) {
    // A combo box reports -1 when nothing is selected; such an index leaves the current page in
    // place.
    if (i == 0 || i == 1) ChartNoteBook->setCurrentIndex(i);
  });

  // No share is shown before the first sample: the charts say that there is none yet.
  QPieSlice* used = PieSeries->append(LangText(55057), 0);
  // Slice 0 is used and slice 1 is free. usedShare(), applyRefresh() and the legend labels all
  // rely on this order.
  QPieSlice* free = PieSeries->append(LangText(55058), 0);
  showNoSamples(true);
  used->setColor(QColor(255, 0, 0));
  free->setColor(QColor(0, 128, 0));
  for (QPieSlice* s : PieSeries->slices()) s->setLabelVisible(false);
  line_.draw(LineSeries, bottomAxis, labelEvery());
  // The pie's legend names each share with its percentage.
  connect(PieSeries, &QPieSeries::sumChanged, this, [this] {
    // Text ids 55057 and 55058 follow the slice order, so the index picks the name. The value is
    // printed as the percentage without dividing by the sum, because applyRefresh() makes the two
    // slices add up to 100.
    const QList<QPieSlice*> s = PieSeries->slices();
    for (int i = 0; i < s.size() && i < 2; ++i)
      s[i]->setLabel(QString("%1 %2%").arg(LangText(55057 + static_cast<unsigned>(i))).arg(s[i]->value(), 0, 'f', 0));
  });
  // The slices were appended before the connection existed, so the signal is raised by hand once
  // to give the legend its first labels.
  emit PieSeries->sumChanged();
  // Comes last because the reply leads to firstLoadDone() and applyRefresh(), which use the charts
  // built above.
  startFirstLoad();
}

void TUtilizationChartForm::firstLoadDone(int lastTime) {
  // No poll time known: start from now rather than from the beginning of time.
  queryTime_ = (lastTime != 0 ? lastTime : telemetry::nowAsTimeValue()) - 4000;
  refresh();
}

double TUtilizationChartForm::usedShare() const { return PieSeries->slices().at(0)->value(); }

void TUtilizationChartForm::applyRefresh(const ChartRefresh& reply) {
  samples_ = reply.samples;
  // The next refresh asks from the time this reply carried back.
  queryTime_ = reply.queryTime;
  bool drawn = false;
  for (const DataStatResult& s : samples_) {
    // The store's index for an item without ports: a row of another index is no sample of this chart.
    if (s.portIndex != toolbelt::kPortlessIndex) continue;
    long long v = 0;
    if (!telemetry::leadingInteger(s.data, v)) {
      qarv_log(4, 0, "telemetry", "Sample %d of device %d is no number: '%s'", s.id, s.deviceId,
               telemetry::logSafeText(s.data).c_str());
      // A skipped sample neither moves the line nor counts as drawn; if no sample of the reply is
      // usable, both charts stay as they were.
      continue;
    }
    // Each sample overwrites the slices, so the last usable one in the reply decides the pie. A
    // value of 37 gives 37 used and 63 free.
    PieSeries->slices().at(0)->setValue(static_cast<double>(v));
    PieSeries->slices().at(1)->setValue(static_cast<double>(100 - v));
    line_.push(static_cast<double>(v), telemetry::timeOfDay(s.time));
    drawn = true;
  }
  // One redraw covers all samples pushed above.
  if (drawn) {
    showNoSamples(false);
    line_.draw(LineSeries, bottomAxis, labelEvery());
  }
}

void TUtilizationChartForm::showNoSamples(bool none) {
  hasSamples_ = !none;
  const QString title = none ? LangText(63202) : QString();
  PieSeries->setVisible(!none);
  Chart1->chart()->legend()->setVisible(!none);
  Chart1->chart()->setTitle(title);
  Chart2->chart()->setTitle(title);
}

void TUtilizationChartForm::resizeEvent(QResizeEvent* event) {
  TChartForm::resizeEvent(event);
  // labelEvery() depends on the width, so the labels are chosen anew. LineSeries is null until the
  // constructor creates it.
  if (LineSeries) line_.draw(LineSeries, bottomAxis, labelEvery());
}

}  // namespace qarv::telemetry
