#pragma once
// Changes the CPE authentication user at one row of the open list form; on success that row's user
// is replaced.
// Easy to get wrong: a changed name is checked (1.6.6) before the password and description rules;
// a failed check lets the change go and the module decides.
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include "plugins/host/plugin_context.h"
#include "platform/vcl/modalresult.h"
#include "plugins/admin/cpe_user_requests.h"

namespace qarv::admin {

class TModifyCPEAuthUserForm : public vcl::ModalForm {
 public:
  TModifyCPEAuthUserForm(QWidget* owner, int index, const DeviceAuthUserData& user, PluginContext* context);

  QGroupBox* gbUserInfo;
  QLabel* lblUserName;
  QLabel* lblPassword;
  QLabel* lblDesc;
  QLineEdit* edtUserName;
  QLineEdit* edtPassword;
  QPlainTextEdit* memoDesc;
  QLabel* Label1;
  QPushButton* bbtnModify;
  QPushButton* bbtnCancel;

  PluginContext* context;
  int index;
  DeviceAuthUserData user;

  void bbtnModifyClick();
  void FormHelp();
};

extern TModifyCPEAuthUserForm* ModifyCPEAuthUserForm;

}  // namespace qarv::admin
