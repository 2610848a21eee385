#pragma once
// The layout that the add and modify dialogs of CPE authentication users share: a group box with
// user name, password and description, the OK and Cancel buttons under it.
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include "plugins/admin/cpe_user_fields.h"

namespace cpe_user_dialog {

struct Widgets {
  QGroupBox* box;
  QLabel* userName;
  QLabel* password;
  QLabel* description;
  QLineEdit* edtUserName;
  QLineEdit* edtPassword;
  QPlainTextEdit* memoDesc;
  QLabel* nameMark;
  QLabel* passwordMark;  // null when the password carries no mark
  QPushButton* ok;
  QPushButton* cancel;
};

Widgets build(QDialog* dialog, const char* boxTitle, bool passwordMark);

}  // namespace cpe_user_dialog
