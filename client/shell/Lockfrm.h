#pragma once
// The lock form: shown modally over the main window while the client is locked; only the
// password of the operator logged in unlocks it, Exit asks the main window to close; Escape and
// the close box do nothing.
//
// Easy to get wrong: the login reply gives the password as the server stores it (encoded by the
// session's algorithm), so only the typed text is encoded before the comparison.
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <string>

#include "platform/vcl/modalresult.h"

class PluginContext;

class TLockForm : public vcl::ModalForm {
 public:
  // `idleMinutes` above 0: the client locked itself after so many minutes without input, and the
  // note says so; 0: the operator locked it.
  TLockForm(QWidget* owner, PluginContext& context, const std::string& loginName, int idleMinutes = 0);

  void applyLanguageTexts();
  void btnUnLockClick();
  void btnCancelClick();
  // Ends the lock without a password: the client is closing.
  void EndWithApplication();

  QLabel* LabelPassWord = nullptr;
  QLabel* LabelNote = nullptr;
  QLineEdit* edtPassWord = nullptr;
  QPushButton* btnUnLock = nullptr;
  QPushButton* btnCancel = nullptr;
  QLabel* Label1 = nullptr;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void reject() override;

 private:
  PluginContext& context_;
  std::string loginName_;
  int idleMinutes_ = 0;
  bool ending_ = false;
};

// The lock form while a lock is in progress, else null.
extern TLockForm* LockForm;
extern "C" TLockForm* _LockForm;
