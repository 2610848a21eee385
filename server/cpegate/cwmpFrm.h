#pragma once
// The CWMP endpoint's window: Run and Stop of the endpoint and the status bar that shows why a start
// failed. Normally hidden; its constructor reads the settings, starts the endpoint and reports to the
// console.
#include <QMainWindow>
#include <memory>

#include "server/cpegate/endpoint.h"

class QPushButton;
class QStatusBar;

class TCwmpForm : public QMainWindow {
 public:
  explicit TCwmpForm(EndpointOptions options = {}, QWidget* parent = nullptr);
  ~TCwmpForm() override;

  void FormCreate();
  void btnRunClick();
  void btnStopClick();
  void FormClose();

  CwmpEndpoint& endpoint() { return *endpoint_; }

  QPushButton* btnRun = nullptr;
  QPushButton* btnStop = nullptr;
  QStatusBar* StatusBar1 = nullptr;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void FormDestroy();

  std::unique_ptr<CwmpEndpoint> endpoint_;
};
