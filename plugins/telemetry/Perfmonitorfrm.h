#pragma once
// The monitor view: one chart per chosen monitor (utilisation, port status or traffic by item
// type), laid out two main charts then rows of four, or two per row; scrolled when they do not
// fit; one refresh interval for all.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QSpinBox>
#include <QWidget>
#include <vector>

#include "plugins/host/plugin_context.h"
#include "platform/vcl/modalresult.h"
#include "plugins/telemetry/chart_form.h"
#include "plugins/telemetry/telemetry_records.h"

namespace qarv::telemetry {

class TPerfMonitorForm : public vcl::ModalForm {
 public:
  TPerfMonitorForm(QWidget* owner, const std::vector<DataStatDevice>* monitors, PluginContext* context);
  ~TPerfMonitorForm() override;

  QWidget* TopPanel;
  QLabel* TitlePanel;
  QLabel* btnClose;
  QWidget* StylePanel;
  QLabel* lblCollectTime;
  QSpinBox* UpDown;  // edtTime with its up-down control
  QLabel* lblStyle;
  QComboBox* cbStyle;
  QWidget* ParentPanel;
  QScrollBar* ScrollBar;

  void cbStyleChange();
  void edtTimeChange();
  void ScrollBarChange();
  void btnCloseClick();
  // Lays the charts out in style 0 (two main, then four a row) or 1 (two a row).
  void layoutCharts(int style);
  // Exchanges the charts of two slots: places, list entries, kinds and slot numbers.
  void switchCharts(int slot, int mainSlot);

  const std::vector<TChartForm*>& subForms() const { return subForms_; }
  const std::vector<int>& kinds() const { return kinds_; }
  int contentHeight() const { return contentHeight_; }
  // The long title of a chart in the two-a-row style.
  std::string longTitle(const DataStatDevice& m) const;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void createCharts();

  PluginContext* context_;
  std::vector<DataStatDevice> monitors_;
  int contentHeight_ = 0;
  std::vector<TChartForm*> subForms_;
  std::vector<int> slotTops_;
  std::vector<int> kinds_;
};

extern TPerfMonitorForm* PerfMonitorForm;

}  // namespace qarv::telemetry
