#pragma once
// Port status of one device: the device drawn as a rounded box with one small box per port, green
// while the port's latest state is non-zero, gray otherwise.
#include "plugins/telemetry/chart_form.h"

namespace qarv::telemetry {

class TPortStatusChartForm : public TChartForm {
 public:
  TPortStatusChartForm(QWidget* owner, const DataStatDevice* monitor, int slot, PluginContext* context);

  QLabel* Panel;  // the title
  QWidget* header;

  void applyRefresh(const ChartRefresh& reply) override;
  // The port count from the monitor item file (left as it is without an entry).
  void loadPortCount();
  int portCount() const { return portCount_; }
  const std::vector<int>& portStates() const { return portStates_; }
  // The monitor item file this chart reads (tests point it elsewhere).
  static std::string itemFilePath;

 protected:
  void firstLoadDone(int lastTime) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  int portCount_ = 0;
  std::vector<int> portStates_;
};

}  // namespace qarv::telemetry
