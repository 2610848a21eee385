#pragma once
// Traffic of one device's ports: two successive byte counters of a port make a rate in bits per
// second, shown as one line per port (last 50 rates), one bar per port and a list of the latest.
//
// Easy to get wrong: a port's first sample is only its baseline; samples of ports outside 1..n
// are ignored.
#include <QBarSeries>
#include <QBarSet>
#include <QStackedWidget>
#include <QTableView>
#include <optional>

#include "platform/vcl/virtuallist.h"
#include "plugins/telemetry/chart_form.h"
#include "plugins/telemetry/chart_parts.h"

namespace qarv::telemetry {

class TFlowChartForm : public TChartForm {
 public:
  TFlowChartForm(QWidget* owner, const DataStatDevice* monitor, int slot, PluginContext* context);

  QLabel* TitlePanel;
  QLabel* lblStyle;
  QComboBox* cbStyle;
  QStackedWidget* ChartNoteBook;
  QChartView* LineSeriesChart;
  QChartView* BarSeriesChart;
  QBarSeries* BarSeries;
  QValueAxis* barAxis;
  QTableView* lvRealTime;
  vcl::VirtualListModel* realTimeModel;

  void applyRefresh(const ChartRefresh& reply) override;
  void loadPortCount();
  int portCount() const { return portCount_; }
  const std::vector<DataStatResult>& rows() const { return rows_; }
  const telemetry::RollingLine& line(int port) const { return lines_[static_cast<size_t>(port - 1)]; }
  QLineSeries* lineSeries(int port) const { return series_[static_cast<size_t>(port - 1)]; }
  double barValue(int port) const;
  void setColumnWidths();
  static std::string itemFilePath;

 protected:
  void firstLoadDone(int lastTime) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  QString lvRealTimeData(int row, int column) const;
  void buildPorts();
  // The lines into their series, the time labels from a port that has its newest sample.
  void drawLines();

  std::vector<QLineSeries*> series_;
  std::vector<telemetry::RollingLine> lines_;
  std::vector<QBarSet*> bars_;
  std::vector<DataStatResult> rows_;
  int portCount_ = 8;
  std::vector<std::optional<DataStatResult>> baseline_;
  QChart* lineChart_;
  QValueAxis* lineY_;
  QCategoryAxis* lineX_;
};

namespace telemetry {
// The rate text: Gbps, Mbps, Kbps or bps with at most two decimals, cut.
std::string rateText(double bitsPerSecond);
// The colour of a port's line and bar.
QColor portColor(int port);
}  // namespace telemetry

}  // namespace qarv::telemetry
