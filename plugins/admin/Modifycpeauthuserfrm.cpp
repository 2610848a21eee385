#include "plugins/admin/Modifycpeauthuserfrm.h"

#include "plugins/admin/Cpeauthenticateduserfrm.h"
#include "plugins/admin/admin_form_parts.h"
#include "plugins/admin/cpe_user_dialog.h"
#include "plugins/common/blocking_call.h"
#include "plugins/common/form_export.h"
#include "plugins/common/form_help.h"

namespace qarv::admin {

TModifyCPEAuthUserForm* ModifyCPEAuthUserForm = nullptr;

using namespace admin_forms;
using qarv::plugin::CallOffGuiThread;

namespace {
enum : unsigned {
  kTextCaption = 37201,
  kTextBox = 37202,
  kTextUserName = 37203,
  kTextPassword = 37204,
  kTextDescription = 37205,
  kTextOk = 37206,
  kTextFailed = 37208,
  kTextChanged = 37209,
  kTextDescriptionTooLong = 37213,
  kTextNameTaken = 37214,
  kTextCancel = 37217,
  kHelpKey = 59016,
};
constexpr int kNameTaken = -1;
}  // namespace

TModifyCPEAuthUserForm::TModifyCPEAuthUserForm(QWidget* owner, int row, const DeviceAuthUserData& edited,
                                               PluginContext* ctx)
    : vcl::ModalForm(owner), context(ctx), index(row), user(edited) {
  setWindowTitle("Modify CPE Authenticated User ");
  resize(344, 299);
  const cpe_user_dialog::Widgets w = cpe_user_dialog::build(this, "CPE Authenticated User Information", false);
  gbUserInfo = w.box;
  lblUserName = w.userName;
  lblPassword = w.password;
  lblDesc = w.description;
  edtUserName = w.edtUserName;
  edtPassword = w.edtPassword;
  memoDesc = w.memoDesc;
  Label1 = w.nameMark;
  bbtnModify = w.ok;
  bbtnCancel = w.cancel;
  connect(bbtnModify, &QPushButton::clicked, this, [this] { bbtnModifyClick(); });

  if (qarv::plugin::LanguageModule()) {
    setWindowTitle(LangText(kTextCaption));
    gbUserInfo->setTitle(LangText(kTextBox));
    lblUserName->setText(LangText(kTextUserName));
    lblPassword->setText(LangText(kTextPassword));
    lblDesc->setText(LangText(kTextDescription));
    bbtnModify->setText(LangText(kTextOk));
    bbtnCancel->setText(LangText(kTextCancel));
  }
  edtUserName->setText(QString::fromStdString(user.userName));
  cpe_user_dialog::showStoredPassword(edtPassword);
  memoDesc->setPlainText(QString::fromStdString(user.description));
  qarv::plugin::BindFormHelp(this, [this] { FormHelp(); });
}

void TModifyCPEAuthUserForm::bbtnModifyClick() {
  const std::optional<std::string> name = cpe_user_dialog::takeUserName(this, edtUserName);
  if (!name) return;
  const Session s(context);
  const std::string newName = *name;
  if (newName != user.userName &&
      CallOffGuiThread([&] { return checkDeviceAuthUserNameRequest(s.hubHost, s.hubPort, newName); }) == kNameTaken) {
    Warn(this, kTextNameTaken);
    return edtUserName->setFocus();
  }
  const auto passwordAndDescription =
      cpe_user_dialog::takePasswordAndDescription(this, edtPassword, memoDesc, kTextDescriptionTooLong, &user.password);
  if (!passwordAndDescription) return;

  user.userName = newName;
  user.password = passwordAndDescription->first;
  user.description = passwordAndDescription->second;
  const DeviceAuthUserData sent = user;
  qarv::plugin::ChangedMeanwhile who;
  const int result =
      CallOffGuiThread([&] { return modifyDeviceAuthUserRequest(s.hubHost, s.hubPort, s.loginName, sent, &who); });
  // Another operator's change stays; nothing of this form's is stored.
  if (qarv::plugin::TellChangedMeanwhile(this, result, who)) return;
  if (result == 1) {
    user.modifySeq = qarv::plugin::SeqAfterSave(sent.modifySeq);
    if (CPEAuthenticatedUserForm && index >= 0 && index < static_cast<int>(CPEAuthenticatedUserForm->users.size()))
      CPEAuthenticatedUserForm->users[index] = user;
    Inform(this, kTextChanged);
    SetModalResult(vcl::mrOk);
  } else if (result == kNameTaken) {
    // Taken between the check and the change.
    Warn(this, kTextNameTaken);
    edtUserName->setFocus();
  } else {
    Warn(this, kTextFailed);
  }
}

void TModifyCPEAuthUserForm::FormHelp() { qarv::plugin::ShowPluginFormHelp(context, kHelpKey); }

}  // namespace qarv::admin
