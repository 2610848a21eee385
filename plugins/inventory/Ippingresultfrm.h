#pragma once
// The results of the IP-ping tests the diagnostics form has just started: each pushed result is
// written as a block of lines headed by its device and its test stopped at the module; after 30 s the tests still
// running get a time-out entry, and closing stops what is left.
// Easy to get wrong: the tests are the diagnostics form's list, shrunk here as results arrive.
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QTimer>
#include <string>
#include <vector>

#include "plugins/host/plugin_context.h"
#include "platform/vcl/modalresult.h"
#include "plugins/inventory/records.h"
#include "plugins/inventory/result_forms.h"

namespace qarv::inventory {

class TIPPingResultForm : public vcl::ModalForm, public PingResultReceiver {
 public:
  TIPPingResultForm(QWidget* owner, PluginContext* context);
  ~TIPPingResultForm() override;

  QLabel* Panel5;
  // Shown while results are awaited, so the empty window does not look finished.
  QLabel* lblWaiting;
  QProgressBar* pbWaiting;
  QPlainTextEdit* memResult;
  QListWidget* lbPingResult;
  QTimer* Timer1;

  void ShowPingResult(const DeviceDiagnoseData& result) override;
  void Timer1Timer();
  void FormCloseQuery();

  // The loss in percent of a finished test; 0 when it had no repetitions.
  static int LossPercent(const DeviceDiagnoseData& t);

 protected:
  void done(int result) override;

 private:
  static constexpr unsigned kTextDevice = 44104;
  // The result's lines in the language in force.
  static constexpr unsigned kTextStatistics = 44105;
  static constexpr unsigned kTextPackets = 44106;
  static constexpr unsigned kTextRoundTrip = 44107;
  static constexpr unsigned kTextTimes = 44108;
  // The device did not report the result within the wait.
  static constexpr unsigned kTextNotReported = 44190;
  std::vector<DeviceDiagnoseData>& Tests();
  void AddEntry(const std::string& entry);
  // The device line and the statistics line that open each test's block.
  void AddHeading(const DeviceDiagnoseData& t);
  std::string DeviceText(int deviceId) const;
  void ShowWaiting();
  PluginContext* context_;
  std::vector<DeviceDiagnoseData> ownTests_;
  bool closed_ = false;
};

}  // namespace qarv::inventory
