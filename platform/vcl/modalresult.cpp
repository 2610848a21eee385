#include "platform/vcl/modalresult.h"

#include <QAbstractButton>
#include <QCloseEvent>

namespace vcl {

ModalForm::ModalForm(QWidget* parent) : QDialog(parent) {}

int ModalForm::ShowModal() {
  modalResult_ = mrNone;
  exec();
  if (modalResult_ == mrNone) modalResult_ = mrCancel;
  return modalResult_;
}

void ModalForm::SetModalResult(int result) {
  modalResult_ = result;
  if (result != mrNone) done(result);
}

void ModalForm::BindButton(QAbstractButton* button, int result) {
  QObject::connect(button, &QAbstractButton::clicked, this, [this, result] { SetModalResult(result); });
}

void ModalForm::closeEvent(QCloseEvent* event) {
  if (modalResult_ == mrNone) modalResult_ = mrCancel;
  QDialog::closeEvent(event);
}

}  // namespace vcl
