#pragma once
// Adds one CPE authentication user; on success the user is appended to the open list form's users.
// Easy to get wrong: a refusal (-1, the name is taken) or a failure leaves the dialog open with
// what was typed, so OK may be pressed again.
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include "plugins/host/plugin_context.h"
#include "platform/vcl/modalresult.h"

namespace qarv::admin {

class TAddCPEAuthenticatedUserForm : public vcl::ModalForm {
 public:
  TAddCPEAuthenticatedUserForm(QWidget* owner, PluginContext* context);

  QGroupBox* gbUserInfo;
  QLabel* lblUserName;
  QLabel* lblPassword;
  QLabel* lblDesc;
  QLineEdit* edtUserName;
  QLineEdit* edtPassword;
  QPlainTextEdit* memoDesc;
  QLabel* Label1;
  QLabel* Label2;
  QPushButton* bbtnAdd;
  QPushButton* bbtnCancel;

  PluginContext* context;

  void bbtnAddClick();
  void FormHelp();
};

extern TAddCPEAuthenticatedUserForm* AddCPEAuthenticatedUserForm;

}  // namespace qarv::admin
