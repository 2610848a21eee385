#pragma once
// What the three chart forms share: the monitor they show, the device text, the refresh timer and
// button, the switch with a main slot of the monitor view, and refreshes fetched off the GUI
// thread.
//
// Easy to get wrong: a refresh's reply may come after the chart is gone (the hand-over is closed
// first), and a tick while a refresh is still out starts none (one per chart at a time).
#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "plugins/host/handover.h"
#include "plugins/host/plugin_context.h"
#include "plugins/telemetry/telemetry_records.h"

namespace qarv::telemetry {

class TPerfMonitorForm;

// The samples one refresh brought.
struct ChartRefresh {
  int result = 0;
  int queryTime = 0;  // the time the reply carried back
  int now = 0;        // taken before the request
  std::vector<DataStatResult> samples;
};

class TChartForm : public QWidget {
 public:
  TChartForm(QWidget* owner, const DataStatDevice* monitor, int slot, PluginContext* context);
  ~TChartForm() override;

  QLabel* TopPanel;      // the device text
  QTimer* Timer;
  QPushButton* btnRefresh;
  QMenu* PopupMenu;
  QAction* SwitchToMain1;
  QAction* SwitchToMain2;

  // The monitor view holding the chart (null: none, the switch items stay hidden).
  TPerfMonitorForm* container = nullptr;
  int slot() const { return slot_; }
  void setSlot(int slot) { slot_ = slot; }
  const DataStatDevice& monitor() const { return monitor_; }
  int queryTime() const { return queryTime_; }
  // True while a first load or a refresh is out.
  bool refreshBusy() const { return busy_; }

  // OUI-serial(IP: ip  Device Type: product class)
  std::string deviceText() const;
  // Asks the module for the samples after the query time (no-op while one is out).
  void refresh();
  // What a refresh does with its reply on the GUI thread (tests and the screens feed it too).
  virtual void applyRefresh(const ChartRefresh& reply) = 0;
  void switchWithSlot(int mainSlot);
  // How many line points one time label spans: fewer labels on a small chart.
  int labelEvery() const;

 protected:
  // Starts the first load: the monitor's last poll time, then `firstLoadDone` on the GUI thread.
  void startFirstLoad();
  virtual void firstLoadDone(int lastTime) = 0;
  void contextMenuEvent(QContextMenuEvent* event) override;

  PluginContext* context_;
  int slot_;
  DataStatDevice monitor_;
  int queryTime_ = 0;
  std::vector<DataStatResult> samples_;

 private:
  std::shared_ptr<GuiHandOver> handOver_;
  bool busy_ = false;
};

}  // namespace qarv::telemetry
