#include "client/devices/Sheetprogressfrm.h"

#include <QCloseEvent>

#include "client/devices/form_support.h"

TSheetProgressForm::TSheetProgressForm(QWidget* owner, const char* objectName, const char* status)
    : vcl::ModalForm(owner) {
  setObjectName(objectName);
  setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
  setFixedSize(369, 142);
  setAutoFillBackground(true);
  QPalette teal = palette();
  teal.setColor(QPalette::Window, QColor(0, 128, 128));
  teal.setColor(QPalette::WindowText, Qt::white);
  setPalette(teal);
  CGauge1 = new QProgressBar(this);
  CGauge1->setGeometry(57, 45, 261, 21);
  CGauge1->setRange(0, 100);
  CGauge1->setValue(0);
  CGauge1->setStyleSheet("QProgressBar { border: 1px solid #404040; background: white; text-align: center; }"
                         "QProgressBar::chunk { background: #008000; }");
  lblShow = new QLabel(status, this);
  lblShow->setGeometry(24, 75, 321, 17);
  lblShow->setAlignment(Qt::AlignCenter);
  if (owner) move(owner->geometry().center() - rect().center());
}

TSheetProgressForm::~TSheetProgressForm() {
  if (worker_.joinable()) worker_.join();
  handOver_.close();
}

void TSheetProgressForm::onProgressMessage(int total, int done) {
  CGauge1->setValue(total == 0 ? 100 : std::clamp(static_cast<int>(static_cast<long long>(done) * 100 / total), 0, 100));
}

void TSheetProgressForm::startWorker(std::function<void()> work) {
  worker_ = std::thread([this, work = std::move(work)] {
    post([this] { CGauge1->setValue(0); });
    work();
    done_ = true;
    post([this] {
      if (worker_.joinable()) worker_.join();
      SetModalResult(vcl::mrOk);
    });
  });
}

void TSheetProgressForm::postStatus(unsigned textId) {
  post([this, textId] { lblShow->setText(devices::Text(textId)); });
}

void TSheetProgressForm::closeEvent(QCloseEvent* event) {
  // Only the worker's end closes the form.
  if (!done_) {
    event->ignore();
    return;
  }
  vcl::ModalForm::closeEvent(event);
}
