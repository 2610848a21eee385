#pragma once
// The batch form: one operation on a set of devices (delete, inform interval, poll interval, add
// to group, queue an RPC), one hub request per device on a worker thread, with a gauge and two counters. The
// form closes itself when the worker is done; closing it earlier stops the worker after the
// device in hand.
//
// Easy to get wrong: the worker changes the device map and the list rows only under the context's
// DevicesLock(), hands every change on screen to the GUI thread without waiting, and is joined
// before the form goes.
#include <QLabel>
#include <QProgressBar>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "plugins/host/device_records.h"
#include "plugins/host/handover.h"
#include "platform/vcl/modalresult.h"

class PluginContext;

// What a batch works on.
struct BatchInput {
  int mode = 0;                          // 0 delete, 1 inform interval, 2 poll interval, 3 add to group,
                                         // 4 queue an RPC
  std::vector<std::string> keys;         // modes 0 and 3: the selected device keys
  std::vector<DeviceData> copies;        // modes 1 and 2: the records as the dialog took them
  int value = 0;                         // modes 1 and 2: the interval
  int groupId = -2;                      // mode 3: the target group
  std::vector<int> deviceIds;            // mode 4: the devices, by the module's id
  std::string method;                    // mode 4: the RPC ("Reboot", "FactoryReset")
};

class TProcessForm : public vcl::ModalForm {
 public:
  // Starts the worker unless `start` is false (a form only rendered).
  TProcessForm(QWidget* owner, PluginContext& context, BatchInput input, bool start = true);
  ~TProcessForm() override;

  QProgressBar* CGauge1 = nullptr;
  QLabel* lblTotal = nullptr;
  QLabel* lblSum = nullptr;
  QLabel* lblOperate = nullptr;
  QLabel* lblRecord = nullptr;

  // Position of the last device that succeeded, and the number worked on (GUI thread's view).
  int processed = 0;
  int total = 0;
  // The gauge values shown after each device that succeeded, in order.
  std::vector<int> gaugeSteps;
  // True once a device's request failed (the batch stopped or went on, as its mode does).
  bool failed = false;

  // Stops the worker after the device in hand and waits for it.
  void FormCloseQuery();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void reject() override;

 private:
  void processThreadProc();
  void deleteDevices();
  void setInterval();
  void addDevicesToGroup();
  // Each queued operation goes into the context's pendingRpcOperations, to be withdrawn later.
  void queueRpcOperations();
  void post(std::function<void()> work) { handOver_.post(std::move(work)); }
  void postProgress(int done, int count);
  void postStop(unsigned textId, unsigned captionId, unsigned icon);

  PluginContext& context_;
  BatchInput input_;
  std::string hubHost_, login_;
  int hubPort_ = 0;
  std::atomic<bool> cancel_{false};
  GuiHandOver handOver_{this};
  std::thread worker_;
};

// The batch form while it is shown; null otherwise.
extern TProcessForm* ProcessForm;

// Opens the batch form modally with the given input (the calling order every opener follows).
// True when every device was worked on: nothing failed and the form was not closed early.
bool RunBatch(QWidget* owner, PluginContext& context, BatchInput input);
