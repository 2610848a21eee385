#include "plugins/admin/Addcpeauthenticateduserfrm.h"

#include "plugins/host/langtext.h"
#include "plugins/admin/Cpeauthenticateduserfrm.h"
#include "plugins/admin/admin_form_parts.h"
#include "plugins/admin/cpe_user_dialog.h"
#include "plugins/common/blocking_call.h"
#include "plugins/common/form_export.h"
#include "plugins/common/form_help.h"

namespace qarv::admin {

TAddCPEAuthenticatedUserForm* AddCPEAuthenticatedUserForm = nullptr;

using namespace admin_forms;

namespace {
enum : unsigned {
  kTextCaption = 37101,
  kTextBox = 37102,
  kTextUserName = 37103,
  kTextPassword = 37104,
  kTextDescription = 37105,
  kTextOk = 37106,
  kTextCancel = 37107,
  kTextFailed = 37108,
  kTextAdded = 37109,
  kTextNameTaken = 37110,
  kTextDescriptionTooLong = 37113,
  kTextFirstUser = 37114,
  kTextMaybeFirstUser = 37115,
  kHelpKey = 59015,
};
constexpr int kNameTaken = -1;
}  // namespace

TAddCPEAuthenticatedUserForm::TAddCPEAuthenticatedUserForm(QWidget* owner, PluginContext* ctx)
    : vcl::ModalForm(owner), context(ctx) {
  setWindowTitle("Add CPE Authenticated User");
  resize(343, 297);
  const cpe_user_dialog::Widgets w = cpe_user_dialog::build(this, "Add CPE Authenticated User", true);
  gbUserInfo = w.box;
  lblUserName = w.userName;
  lblPassword = w.password;
  lblDesc = w.description;
  edtUserName = w.edtUserName;
  edtPassword = w.edtPassword;
  memoDesc = w.memoDesc;
  Label1 = w.nameMark;
  Label2 = w.passwordMark;
  bbtnAdd = w.ok;
  bbtnCancel = w.cancel;
  bbtnCancel->setText("Cancel");
  connect(bbtnAdd, &QPushButton::clicked, this, [this] { bbtnAddClick(); });

  if (qarv::plugin::LanguageModule()) {
    setWindowTitle(LangText(kTextCaption));
    gbUserInfo->setTitle(LangText(kTextBox));
    lblUserName->setText(LangText(kTextUserName));
    lblPassword->setText(LangText(kTextPassword));
    lblDesc->setText(LangText(kTextDescription));
    bbtnAdd->setText(LangText(kTextOk));
    bbtnCancel->setText(LangText(kTextCancel));
  }
  qarv::plugin::BindFormHelp(this, [this] { FormHelp(); });
}

void TAddCPEAuthenticatedUserForm::bbtnAddClick() {
  const std::optional<std::string> name = cpe_user_dialog::takeUserName(this, edtUserName);
  if (!name) return;
  const auto passwordAndDescription =
      cpe_user_dialog::takePasswordAndDescription(this, edtPassword, memoDesc, kTextDescriptionTooLong);
  if (!passwordAndDescription) return;

  DeviceAuthUserData user;
  user.userName = *name;
  user.password = passwordAndDescription->first;
  user.description = passwordAndDescription->second;
  const Session s(context);
  // The first user changes what every CPE must do: said before it is saved, with the devices that
  // have proved no pair yet; when the count cannot be read, asked all the same.
  int userCount = 0, unproved = 0;
  const bool counted = qarv::plugin::CallOffGuiThread([&] {
    return countDeviceAuthUserDevicesRequest(s.hubHost, s.hubPort, 0, userCount, unproved);
  }) == 1;
  const std::string question = !counted        ? LoadLangString(kTextMaybeFirstUser)
                               : userCount == 0 ? LoadLangFormat(kTextFirstUser, "%d", unproved)
                                                : std::string();
  if (!question.empty() &&
      Box(this, QString::fromStdString(question), vcl::MB_YESNO | vcl::MB_ICONWARNING) != vcl::IDYES)
    return;
  const int result =
      qarv::plugin::CallOffGuiThread([&] { return addDeviceAuthUserRequest(s.hubHost, s.hubPort, s.loginName, user); });
  if (result == 1) {
    if (CPEAuthenticatedUserForm) CPEAuthenticatedUserForm->users.push_back(user);
    Inform(this, kTextAdded);
    SetModalResult(vcl::mrOk);
  } else {
    Warn(this, result == kNameTaken ? kTextNameTaken : kTextFailed);
  }
}

void TAddCPEAuthenticatedUserForm::FormHelp() { qarv::plugin::ShowPluginFormHelp(context, kHelpKey); }

}  // namespace qarv::admin
