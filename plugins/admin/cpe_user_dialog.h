#pragma once
// The layout that the add and modify dialogs of CPE authentication users share: a group box with
// user name, password and description, the OK and Cancel buttons under it.
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include <optional>
#include <string>
#include <utility>

#include "plugins/admin/cpe_user_fields.h"

namespace qarv::admin {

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

// The user name, trimmed, when it is given and keeps its rule; otherwise the message says why, the
// field takes the focus and nothing comes back.
std::optional<std::string> takeUserName(QDialog* dialog, QLineEdit* edit);

// The password as typed and the description trimmed, when both keep their rules; otherwise as
// above (`tooLongText`: the dialog's message for a description over 256 characters). With `stored`,
// an empty password field keeps the stored password (the Modify dialog).
std::optional<std::pair<std::string, std::string>> takePasswordAndDescription(QDialog* dialog, QLineEdit* password,
                                                                              QPlainTextEdit* description,
                                                                              unsigned tooLongText,
                                                                              const std::string* stored = nullptr);

// The Modify dialog's password field: empty under a placeholder of fixed length, which tells nothing
// of the stored password; left so, the stored password stays.
void showStoredPassword(QLineEdit* password);

}  // namespace cpe_user_dialog

}  // namespace qarv::admin
