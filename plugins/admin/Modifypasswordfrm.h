#pragma once
// The logged-in operator replaces their own password: both texts are encoded by the session's
// password algorithm (and the login's key) and sent with 1.1.8.
// Easy to get wrong: after the change the session password is the encoded new one, or the
// client's next re-login and the lock screen would still expect the old one.
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "plugins/host/plugin_context.h"
#include "platform/vcl/modalresult.h"

namespace qarv::admin {

class TModifyPasswordForm : public vcl::ModalForm {
 public:
  TModifyPasswordForm(QWidget* owner, PluginContext* context);

  QGroupBox* gbTitle;
  QLabel* lblOldPwd;
  QLineEdit* edtOldPasswd;
  QLabel* lblNewPwd;
  QLineEdit* edtNewPasswd;
  QLabel* lblNewPwdConfirm;
  QLineEdit* edtNewPasswdConfirm;
  QPushButton* btnOK;
  QPushButton* btnClose;
  QLabel* Label1;
  QLabel* Label2;
  QLabel* Label3;

  PluginContext* context;

  void btnOKClick();
  void btnCloseClick() { SetModalResult(vcl::mrCancel); }
  void FormHelp();
};

extern TModifyPasswordForm* ModifyPasswordForm;

}  // namespace qarv::admin
