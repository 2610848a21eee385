#pragma once
// The hub's main window: Run and Stop of the service and the status bar that shows why a start
// failed. Normally hidden; its constructor starts the service and reports to the console.
#include <QMainWindow>
#include <memory>

#include "server/hub/hubcore.h"

class QPushButton;
class QStatusBar;

class TCoreForm : public QMainWindow {
 public:
  // Reads ../conf/server.ini (relative to the working directory) and runs the hub.
  explicit TCoreForm(QWidget* parent = nullptr);
  ~TCoreForm() override;

  void FormCreate();
  void btnRunClick();
  void btnStopClick();
  // Stops a running hub (the window closes, or the process is asked to end).
  void FormClose();

  HubCore& core() { return *core_; }

  QPushButton* btnRun = nullptr;
  QPushButton* btnStop = nullptr;
  QStatusBar* StatusBar1 = nullptr;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void FormDestroy();

  std::unique_ptr<HubCore> core_;
};

// The main form, reachable process-wide (null while none exists).
TCoreForm* CoreForm();
