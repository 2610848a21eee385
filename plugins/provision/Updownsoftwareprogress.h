#pragma once
// The small window of one software transfer: an image file up to the library (mode 0) or an image
// down into a local file (mode 1), run on a worker thread of its own; the bar and the percentage
// follow the fragments. The operator cannot close it: it closes itself when the transfer has
// ended, whatever its result, and the opener then reads `result`.
//
// Easy to get wrong: the worker works on its own copy of what it transfers, never on the
// opener's members, and reports only by posted messages; the window waits for the worker before
// it goes away.
#include <QLabel>
#include <QProgressBar>
#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "platform/vcl/formmessages.h"
#include "platform/vcl/modalresult.h"
#include "plugins/provision/records.h"

namespace qarv::provision {

// What one transfer needs, copied into the worker.
struct SoftwareTransfer {
  std::string hubHost;
  int hubPort = 0;
  std::string loginName;
  std::string fileName;  // the image to send, or the file to write
  SoftwareData software;  // id (and for an upload the size)
};

class TUpdownSoftwareProgressForm : public vcl::ModalForm, public vcl::MessageDispatcher {
 public:
  TUpdownSoftwareProgressForm(QWidget* owner, int mode, const SoftwareTransfer& transfer);
  ~TUpdownSoftwareProgressForm() override;

  QProgressBar* progressBar;
  QLabel* lblProgress;

  int mode;
  // The request's result once the window has closed: 1 done, 0 failed, -1 no file to send.
  std::atomic<int> result{0};

  // ProgressMessage and the worker's close; anything else is ignored.
  void Dispatch(vcl::TMessage& message) override;
  // Whether the transfer has ended (the window may close).
  bool Finished() const { return finished_; }

  // The worker's body: the transfer of `job`, then the close posted to `bridge`.
  static void TransferThreadProc(int mode, SoftwareTransfer job, vcl::FormMessageBridge* bridge,
                                 std::atomic<int>* result);

 protected:
  void closeEvent(QCloseEvent* event) override;
  void reject() override;

 private:
  void FormCloseQuery();

  std::unique_ptr<vcl::FormMessageBridge> bridge_;
  std::thread worker_;
  bool finished_ = false;
};

// The message the worker posts when its transfer has ended.
constexpr unsigned TransferEndedMessage = 0x0010;  // WM_CLOSE

}  // namespace qarv::provision
