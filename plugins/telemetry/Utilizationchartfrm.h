#pragma once
// CPU or memory utilisation of one device: a pie of used and free after the latest sample and a
// line of the last 50 samples.
#include <QPieSeries>
#include <QStackedWidget>

#include "plugins/telemetry/chart_form.h"
#include "plugins/telemetry/chart_parts.h"

namespace qarv::telemetry {

class TUtilizationChartForm : public TChartForm {
 public:
  TUtilizationChartForm(QWidget* owner, const DataStatDevice* monitor, int slot, PluginContext* context);

  QLabel* TopTitle;
  QLabel* lblStyle;
  QComboBox* cbStyle;
  QStackedWidget* ChartNoteBook;
  QChartView* Chart1;
  QPieSeries* PieSeries;
  QChartView* Chart2;
  QLineSeries* LineSeries = nullptr;
  QCategoryAxis* bottomAxis = nullptr;

  void applyRefresh(const ChartRefresh& reply) override;
  double usedShare() const;
  // False until a sample was drawn: the pie is hidden and both charts are titled text 63202.
  bool hasSamples() const { return hasSamples_; }
  const telemetry::RollingLine& line() const { return line_; }

 protected:
  void firstLoadDone(int lastTime) override;
  // A chart placed wider or narrower gets the time labels of its new size at once.
  void resizeEvent(QResizeEvent* event) override;

 private:
  void showNoSamples(bool none);
  telemetry::RollingLine line_{"00:00:00"};
  bool hasSamples_ = false;
};

}  // namespace qarv::telemetry
