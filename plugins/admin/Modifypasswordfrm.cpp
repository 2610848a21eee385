#include "plugins/admin/Modifypasswordfrm.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "plugins/host/password_encoding.h"
#include "plugins/admin/admin_form_parts.h"
#include "plugins/admin/online_operator_requests.h"
#include "plugins/common/blocking_call.h"
#include "plugins/common/form_export.h"
#include "plugins/common/form_help.h"

namespace qarv::admin {

TModifyPasswordForm* ModifyPasswordForm = nullptr;

using namespace admin_forms;

namespace {

enum : unsigned {
  kTextCaption = 36201,
  kTextOld = 36202,
  kTextNew = 36203,
  kTextConfirm = 36204,
  kTextOk = 36205,
  kTextClose = 36206,
  kTextLength = 36148,
  kTextDiffer = 36210,
  kTextNotChanged = 36211,
  kTextChanged = 9,
  kHelpKey = 59011,
};

constexpr int kShortest = 6;
constexpr int kLongest = 20;

}  // namespace

TModifyPasswordForm::TModifyPasswordForm(QWidget* owner, PluginContext* ctx) : vcl::ModalForm(owner), context(ctx) {
  setWindowTitle("Modify Password");
  resize(409, 183);
  auto* layout = new QVBoxLayout(this);
  gbTitle = new QGroupBox("Modify Password", this);
  auto* grid = new QGridLayout(gbTitle);
  auto row = [this, grid](const char* caption, QLabel*& label, QLineEdit*& edit, QLabel*& mark) {
    label = new QLabel(caption, gbTitle);
    edit = new QLineEdit(gbTitle);
    edit->setEchoMode(QLineEdit::Password);
    edit->setMaxLength(kLongest);
    mark = RequiredMark(gbTitle);
    const int r = grid->rowCount();
    grid->addWidget(label, r, 0);
    grid->addWidget(edit, r, 1);
    grid->addWidget(mark, r, 2);
  };
  row("Old Password ", lblOldPwd, edtOldPasswd, Label1);
  row("New Password ", lblNewPwd, edtNewPasswd, Label2);
  row("New Password Confirm ", lblNewPwdConfirm, edtNewPasswdConfirm, Label3);
  setObjectName("ModifyPasswordForm");
  edtOldPasswd->setObjectName("edtOldPasswd");
  edtNewPasswd->setObjectName("edtNewPasswd");
  edtNewPasswdConfirm->setObjectName("edtNewPasswdConfirm");
  grid->setColumnStretch(1, 1);
  auto* buttons = new QHBoxLayout;
  btnOK = new QPushButton("OK", this);
  btnOK->setDefault(true);
  btnClose = new QPushButton("Close", this);
  btnClose->setAutoDefault(false);
  btnOK->setObjectName("btnOK");
  btnClose->setObjectName("btnClose");
  buttons->addStretch(1);
  buttons->addWidget(btnOK);
  buttons->addWidget(btnClose);
  layout->addWidget(gbTitle, 1);
  layout->addLayout(buttons);
  setTabOrder(edtOldPasswd, edtNewPasswd);
  setTabOrder(edtNewPasswd, edtNewPasswdConfirm);
  setTabOrder(edtNewPasswdConfirm, btnOK);
  setTabOrder(btnOK, btnClose);
  connect(btnOK, &QPushButton::clicked, this, [this] { btnOKClick(); });
  connect(btnClose, &QPushButton::clicked, this, [this] { btnCloseClick(); });

  if (qarv::plugin::LanguageModule()) {
    setWindowTitle(LangText(kTextCaption));
    gbTitle->setTitle(LangText(kTextCaption));
    lblOldPwd->setText(LangText(kTextOld));
    lblNewPwd->setText(LangText(kTextNew));
    lblNewPwdConfirm->setText(LangText(kTextConfirm));
    btnOK->setText(LangText(kTextOk));
    btnClose->setText(LangText(kTextClose));
  }
  qarv::plugin::BindFormHelp(this, [this] { FormHelp(); });
}

void TModifyPasswordForm::btnOKClick() {
  const unsigned kBox = vcl::MB_OK | vcl::MB_ICONINFORMATION;
  for (QLineEdit* edit : {edtOldPasswd, edtNewPasswd, edtNewPasswdConfirm}) {
    const int length = static_cast<int>(edit->text().size());
    if (length < kShortest || length > kLongest) {
      edit->setFocus();
      Box(this, kTextLength, kBox);
      return;
    }
  }
  if (edtNewPasswd->text().toStdString() != edtNewPasswdConfirm->text().toStdString()) {
    edtNewPasswdConfirm->setFocus();
    Box(this, kTextDiffer, kBox);
    return;
  }
  const int algorithm = context ? context->passwordAlgorithm.load() : -1;
  const std::string keyText = context ? context->LoginKeyText() : std::string();
  const std::string oldEncoded = encodePassword(algorithm, edtOldPasswd->text().toStdString(), keyText);
  const std::string newEncoded = encodePassword(algorithm, edtNewPasswd->text().toStdString(), keyText);
  const Session s(context);
  const int result = qarv::plugin::CallOffGuiThread(
      [&] { return modifyPasswordRequest(s.hubHost, s.hubPort, s.loginName, oldEncoded, newEncoded); });
  if (result != 1) {
    Box(this, kTextNotChanged, kBox);
    return;
  }
  // The module keeps the encoded text: the next re-login sends it, the lock screen compares with it.
  if (context) context->SetLoginPassword(newEncoded);
  Box(this, kTextChanged, kBox);
  SetModalResult(vcl::mrOk);
}

void TModifyPasswordForm::FormHelp() { qarv::plugin::ShowPluginFormHelp(context, kHelpKey); }

}  // namespace qarv::admin
