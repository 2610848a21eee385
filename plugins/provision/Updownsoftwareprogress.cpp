#include "plugins/provision/Updownsoftwareprogress.h"

#include <QCloseEvent>
#include <QHBoxLayout>

#include "plugins/provision/software_requests.h"

namespace qarv::provision {

TUpdownSoftwareProgressForm::TUpdownSoftwareProgressForm(QWidget* owner, int transferMode,
                                                         const SoftwareTransfer& transfer)
    : vcl::ModalForm(owner), mode(transferMode) {
  setWindowTitle(QStringLiteral("Progress"));
  // No close box: the window closes itself when the transfer has ended.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  resize(360, 60);
  progressBar = new QProgressBar(this);
  progressBar->setRange(0, 100);
  progressBar->setValue(0);
  progressBar->setTextVisible(false);
  lblProgress = new QLabel(this);
  lblProgress->setMinimumWidth(lblProgress->fontMetrics().horizontalAdvance(QStringLiteral("100%")) + 8);
  auto* row = new QHBoxLayout(this);
  row->addWidget(progressBar, 1);
  row->addWidget(lblProgress);
  bridge_ = std::make_unique<vcl::FormMessageBridge>(*this);
  worker_ = std::thread(TransferThreadProc, mode, transfer, bridge_.get(), &result);
}

TUpdownSoftwareProgressForm::~TUpdownSoftwareProgressForm() {
  FormCloseQuery();
  bridge_.reset();
}

void TUpdownSoftwareProgressForm::TransferThreadProc(int mode, SoftwareTransfer job, vcl::FormMessageBridge* bridge,
                                                     std::atomic<int>* result) {
  int r = 0;
  if (mode == 0)
    r = addSoftwareContentRequest(job.hubHost, job.hubPort, job.loginName, job.fileName, job.software, bridge);
  else
    r = exportSoftwareRequest(job.hubHost, job.hubPort, job.fileName, job.software, bridge);
  *result = r;
  bridge->post(TransferEndedMessage, 0, 0);
}

void TUpdownSoftwareProgressForm::Dispatch(vcl::TMessage& message) {
  if (message.Msg == ProgressMessage) {
    const auto count = static_cast<long long>(message.WParam);
    const auto number = static_cast<long long>(message.LParam);
    const int position = count != 0 ? static_cast<int>(number * 100 / count) : 100;
    progressBar->setValue(position);
    lblProgress->setText(QString::number(position) + '%');
  } else if (message.Msg == TransferEndedMessage) {
    finished_ = true;
    SetModalResult(vcl::mrOk);
  }
}

void TUpdownSoftwareProgressForm::FormCloseQuery() {
  if (worker_.joinable()) worker_.join();
}

void TUpdownSoftwareProgressForm::closeEvent(QCloseEvent* event) {
  if (!finished_) {
    event->ignore();
    return;
  }
  FormCloseQuery();
  vcl::ModalForm::closeEvent(event);
}

void TUpdownSoftwareProgressForm::reject() {
  // Escape as the close box: nothing until the transfer has ended.
  if (finished_) vcl::ModalForm::reject();
}

}  // namespace qarv::provision
