/*
 * Builds the widgets that the add and modify dialogs of CPE users share, and checks what was typed
 * into them. A dialog calls build once, keeps the returned pointers, and passes the edits to the
 * take functions when the user confirms. Those return the values, or warn, focus the offending
 * field and return nothing, in which case the dialog should stay open.
 */
#include "plugins/admin/cpe_user_dialog.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "plugins/admin/admin_form_parts.h"
#include "plugins/common/form_text.h"

namespace qarv::admin {

namespace cpe_user_dialog {

// The widgets get the dialog or the box as parent, so Qt deletes them with the dialog and the
// returned pointers are valid only that long. OK is connected to nothing here: the dialog connects
// it and can check the fields before accepting.
Widgets build(QDialog* dialog, const char* boxTitle, bool passwordMark) {
  Widgets w{};
  auto* layout = new QVBoxLayout(dialog);
  w.box = new QGroupBox(boxTitle, dialog);
  auto* grid = new QGridLayout(w.box);
  w.userName = new QLabel("User Name ", w.box);
  w.password = new QLabel("Password ", w.box);
  w.description = new QLabel("Description ", w.box);
  w.edtUserName = new QLineEdit(w.box);
  w.edtUserName->setMaxLength(cpe_user_fields::kUserNameChars);
  w.edtPassword = new QLineEdit(w.box);
  w.edtPassword->setMaxLength(cpe_user_fields::kPasswordChars);
  w.edtPassword->setEchoMode(QLineEdit::Password);
  w.memoDesc = new QPlainTextEdit(w.box);
  // Tab moves on to the next widget instead of being typed into the description.
  w.memoDesc->setTabChangesFocus(true);
  w.nameMark = admin_forms::RequiredMark(w.box);
  w.passwordMark = passwordMark ? admin_forms::RequiredMark(w.box) : nullptr;
  grid->addWidget(w.userName, 0, 0);
  grid->addWidget(w.edtUserName, 0, 1);
  grid->addWidget(w.nameMark, 0, 2);
  grid->addWidget(w.password, 1, 0);
  grid->addWidget(w.edtPassword, 1, 1);
  if (w.passwordMark) grid->addWidget(w.passwordMark, 1, 2);
  grid->addWidget(w.description, 2, 0, Qt::AlignTop);
  grid->addWidget(w.memoDesc, 2, 1);
  grid->setColumnStretch(1, 1);
  grid->setRowStretch(2, 1);
  grid->setColumnMinimumWidth(2, 10);

  auto* buttons = new QHBoxLayout;
  w.ok = new QPushButton("OK", dialog);
  w.ok->setDefault(true);
  w.cancel = new QPushButton("Cancel", dialog);
  // Otherwise Cancel would become the default button on taking the focus, and Enter would reject
  // the dialog.
  w.cancel->setAutoDefault(false);
  buttons->addStretch(1);
  buttons->addWidget(w.ok);
  buttons->addWidget(w.cancel);
  layout->addWidget(w.box, 1);
  layout->addLayout(buttons);
  QObject::connect(w.cancel, &QPushButton::clicked, dialog, &QDialog::reject);
  // Named as in the forms, for the tools that drive them by name.
  w.edtUserName->setObjectName("edtUserName");
  w.edtPassword->setObjectName("edtPassword");
  w.memoDesc->setObjectName("memoDesc");
  w.ok->setObjectName("bbtnOk");
  w.cancel->setObjectName("bbtnCancel");
  return w;
}

namespace {
enum : unsigned {
  kTextNameEmpty = 37018,
  kTextPasswordEmpty = 37026,
  kTextNameRule = 37029,
  kTextPasswordRule = 37030,
  kTextPasswordLength = 63300,
};

// A template because the field may be a line edit or a plain text edit. Returning nullopt_t lets
// one return statement serve both take functions, whose optionals hold different types.
template <class Edit>
std::nullopt_t refuse(QDialog* dialog, Edit* edit, unsigned text) {
  admin_forms::Warn(dialog, text);
  edit->setFocus();
  return std::nullopt;
}
}  // namespace

std::optional<std::string> takeUserName(QDialog* dialog, QLineEdit* edit) {
  const QString name = QString::fromStdString(qarv::plugin::TrimText(edit->text()));
  // Tested after trimming, so a name of spaces alone counts as empty and gets that message rather
  // than the one about the rule.
  if (name.isEmpty()) return refuse(dialog, edit, kTextNameEmpty);
  if (!cpe_user_fields::userNameAllowed(name)) return refuse(dialog, edit, kTextNameRule);
  return name.toStdString();
}

std::optional<std::pair<std::string, std::string>> takePasswordAndDescription(QDialog* dialog, QLineEdit* password,
                                                                              QPlainTextEdit* description,
                                                                              unsigned tooLongText,
                                                                              const std::string* stored) {
  const QString typed = password->text();
  std::string taken;
  // The stored password is taken over without the checks below. The typed text is not trimmed, so
  // two spaces count as a new password and do go through them.
  if (stored && typed.isEmpty()) {
    taken = *stored;
  } else {
    if (typed.isEmpty()) return refuse(dialog, password, kTextPasswordEmpty);
    if (!cpe_user_fields::passwordAllowed(typed)) return refuse(dialog, password, kTextPasswordRule);
    if (!cpe_user_fields::passwordLengthAllowed(typed)) return refuse(dialog, password, kTextPasswordLength);
    taken = typed.toStdString();
  }
  const QString text = QString::fromStdString(qarv::plugin::TrimText(description->toPlainText()));
  // The limit counts UTF-8 bytes after trimming, not characters: é takes two and 中 takes three.
  if (text.toStdString().size() > cpe_user_fields::kDescriptionBytes) return refuse(dialog, description, tooLongText);
  return std::make_pair(taken, text.toStdString());
}

void showStoredPassword(QLineEdit* password) {
  password->clear();
  // Eight bullets, set as placeholder and not as text: text() stays empty, which is how
  // takePasswordAndDescription recognises an untouched field. Bullets set as text would be taken
  // for a new password.
  password->setPlaceholderText(QString(8, QChar(0x2022)));
}

}  // namespace cpe_user_dialog

}  // namespace qarv::admin
