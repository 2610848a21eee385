#pragma once
// The modal result of a form: a dialog shown with ShowModal ends when its modal result is set
// (by code or by a button bound to a result) and ShowModal returns that result.
#include <QDialog>

class QAbstractButton;

namespace vcl {

constexpr int mrNone = 0;
constexpr int mrOk = 1;
constexpr int mrCancel = 2;
constexpr int mrAbort = 3;
constexpr int mrRetry = 4;
constexpr int mrIgnore = 5;
constexpr int mrYes = 6;
constexpr int mrNo = 7;

class ModalForm : public QDialog {
 public:
  explicit ModalForm(QWidget* parent = nullptr);

  // Runs the dialog modally; returns its modal result (mrCancel when it was closed otherwise).
  int ShowModal();
  int ModalResult() const { return modalResult_; }
  // A result other than mrNone closes the dialog with it.
  void SetModalResult(int result);
  // Pressing the button sets the result.
  void BindButton(QAbstractButton* button, int result);

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  int modalResult_ = mrNone;
};

}  // namespace vcl
