/*
 * Writes ping results into a read-only text box and keeps the list of running tests in step with
 * them. The constructor starts the one wait period and publishes the form in _IPPingResultForm;
 * each result then enters through ShowPingResult, which prints it, stops its test and drops it
 * from the list Tests() returns. Timer1Timer ends the wait and prints an entry for each test still
 * listed, and done() stops the rest on closing. The waiting indicator depends on both the timer
 * and that list, so ShowWaiting follows a change to either while the form is open.
 */
#include "plugins/inventory/Ippingresultfrm.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "plugins/host/langtext.h"
#include "plugins/common/blocking_call.h"
#include "plugins/inventory/Devicediagnosefrm.h"
#include "plugins/inventory/form_parts.h"
#include "plugins/inventory/ping_requests.h"

namespace qarv::inventory {

using qarv::plugin::CallOffGuiThread;
using qarv::plugin::LangText;
using qarv::plugin::QText;

TIPPingResultForm::TIPPingResultForm(QWidget* owner, PluginContext* context)
    : vcl::ModalForm(owner), context_(context) {
  setWindowTitle(LangText(44101));
  resize(560, 420);
  Panel5 = new QLabel(LangText(44102), this);
  QFont f = Panel5->font();
  f.setBold(true);
  Panel5->setFont(f);
  memResult = new QPlainTextEdit(this);
  memResult->setReadOnly(true);
  memResult->clear();
  lbPingResult = new QListWidget(this);
  lbPingResult->hide();
  lblWaiting = new QLabel(LangText(44103), this);
  pbWaiting = new QProgressBar(this);
  pbWaiting->setRange(0, 0);  // busy: no count of what is left
  pbWaiting->setTextVisible(false);
  pbWaiting->setMaximumWidth(160);
  auto* waiting = new QHBoxLayout;
  waiting->addWidget(lblWaiting);
  waiting->addWidget(pbWaiting);
  waiting->addStretch(1);
  auto* all = new QVBoxLayout(this);
  all->addWidget(Panel5);
  all->addLayout(waiting);
  all->addWidget(memResult, 1);
  Timer1 = new QTimer(this);
  Timer1->setInterval(30000);
  connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
  // Started before ShowWaiting below, which reads isActive() and would otherwise hide the
  // indicator from the beginning.
  Timer1->start();
  _IPPingResultForm = this;
  ShowWaiting();
}

TIPPingResultForm::~TIPPingResultForm() {
  // A later form may have taken over the pointer, so it is cleared only while it still names this
  // one.
  if (_IPPingResultForm == this) _IPPingResultForm = nullptr;
}

// Returns a reference, so erasing or clearing here changes the diagnostics form's own list;
// ownTests_ stands in when that form is gone.
std::vector<DeviceDiagnoseData>& TIPPingResultForm::Tests() {
  return _DeviceDiagnoseForm ? _DeviceDiagnoseForm->tests : ownTests_;
}

void TIPPingResultForm::AddEntry(const std::string& entry) { memResult->appendPlainText(QText(entry)); }

std::string TIPPingResultForm::DeviceText(int deviceId) const {
  // The devices the tests were started for first: the client's map may have lost one since.
  if (_DeviceDiagnoseForm)
    for (const DeviceData& d : _DeviceDiagnoseForm->rowDevices)
      if (d.id == deviceId) return inventory_forms::DeviceLabel(d);
  // Without a context the bare id is printed as the device's name.
  return context_ ? inventory_forms::DeviceLabel(*context_, deviceId) : std::to_string(deviceId);
}

void TIPPingResultForm::AddHeading(const DeviceDiagnoseData& t) {
  // Every test pings the same host, so the block names its device.
  AddEntry(LoadLangFormat(kTextDevice, "%s", DeviceText(t.deviceId).c_str()));
  AddEntry(LoadLangFormat(kTextStatistics, "%s%d", t.host.c_str(), t.dataBlockSize));
}

void TIPPingResultForm::ShowWaiting() {
  const bool waiting = Timer1->isActive() && !Tests().empty();
  lblWaiting->setVisible(waiting);
  pbWaiting->setVisible(waiting);
}

int TIPPingResultForm::LossPercent(const DeviceDiagnoseData& t) {
  if (t.successCount == t.numberOfRepetitions) return 0;
  if (t.failureCount == t.numberOfRepetitions) return 100;
  if (t.numberOfRepetitions == 0) return 0;
  // Integer division drops the fraction: 1 failure in 3 repetitions gives 100 / 3 = 33.
  return t.failureCount * 100 / t.numberOfRepetitions;
}

void TIPPingResultForm::ShowPingResult(const DeviceDiagnoseData& t) {
  AddHeading(t);
  AddEntry(LoadLangFormat(kTextPackets, "%d%d%d%d", t.numberOfRepetitions, t.successCount, t.failureCount,
                          LossPercent(t)));
  AddEntry(LoadLangString(kTextRoundTrip));
  AddEntry(LoadLangFormat(kTextTimes, "%d%d%d", t.minimumResponseTime, t.maximumResponseTime,
                          t.averageResponseTime));
  AddEntry("");
  if (!context_) return;
  const std::string host = context_->hubHost;
  const int port = context_->hubPort, id = t.id;
  const int stopped = CallOffGuiThread([&] { return stopIPPingRequest(host, port, id); });
  // On 0 the test stays listed, so the time-out still reports it and closing tries to stop it
  // again.
  if (stopped == 0) return;
  auto& tests = Tests();
  // Searched by id only after the call, so no iterator is held across it.
  for (auto it = tests.begin(); it != tests.end(); ++it) {
    if (it->id != id) continue;
    tests.erase(it);
    break;
  }
  ShowWaiting();
}

void TIPPingResultForm::Timer1Timer() {
  // Makes the wait single-shot and lets ShowWaiting hide the indicator even though tests remain
  // listed; a late result is still printed.
  Timer1->stop();
  for (const auto& t : Tests()) {
    AddHeading(t);
    AddEntry(LoadLangFormat(kTextNotReported, "%d", Timer1->interval() / 1000) + "\n");
  }
  ShowWaiting();
}

void TIPPingResultForm::FormCloseQuery() {
  // Loops over a copy, so a change to the shared list during the stop calls cannot invalidate the
  // iteration.
  auto left = Tests();
  if (context_) {
    const std::string host = context_->hubHost;
    const int port = context_->hubPort;
    for (const auto& t : left) {
      const int id = t.id;
      CallOffGuiThread([&] { return stopIPPingRequest(host, port, id); });
    }
  }
  Tests().clear();
}

void TIPPingResultForm::done(int result) {
  // Stops the tests once even if done() runs again; the timer goes first so that no time-out entry
  // is written during closing.
  if (!closed_) {
    closed_ = true;
    Timer1->stop();
    FormCloseQuery();
  }
  vcl::ModalForm::done(result);
}

}  // namespace qarv::inventory
