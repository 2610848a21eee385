#pragma once
// The borderless progress form of the spreadsheet export and import: a gauge and a status line
// while a worker runs; the worker hands its steps to the GUI thread and the form closes when the
// worker is done. Nothing closes it earlier, and it joins its worker before it goes.
#include <QLabel>
#include <QProgressBar>
#include <atomic>
#include <functional>
#include <thread>

#include "plugins/host/handover.h"
#include "platform/vcl/modalresult.h"

class TSheetProgressForm : public vcl::ModalForm {
 public:
  TSheetProgressForm(QWidget* owner, const char* objectName, const char* status);
  ~TSheetProgressForm() override;

  QProgressBar* CGauge1 = nullptr;
  QLabel* lblShow = nullptr;
  // Gauge from a progress step: done x 100 / total, 100 when total is 0.
  void onProgressMessage(int total, int done);

 protected:
  // Starts `work` on the worker; the form closes with OK when it returns.
  void startWorker(std::function<void()> work);
  void post(std::function<void()> step) { handOver_.post(std::move(step)); }
  void postProgress(int total, int done) {
    post([this, total, done] { onProgressMessage(total, done); });
  }
  void postStatus(unsigned textId);
  void closeEvent(QCloseEvent* event) override;
  void reject() override {}

 private:
  GuiHandOver handOver_{this};
  std::thread worker_;
  std::atomic<bool> done_{false};
};
