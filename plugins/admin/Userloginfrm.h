#pragma once
// The dialog in which an operator logs in when the client starts: name, password and server, then
// UserLogin to that server's hub; on success the session goes into the client context.
// Easy to get wrong: the third counted refusal (results 2 and 3, over the library's life) ends the
// dialog as failed, and the password typed or received goes nowhere but the context.

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <atomic>
#include <string>
#include <thread>

#include "plugins/host/plugin_context.h"
#include "platform/serverlist_gui/serverlist_message.h"
#include "platform/vcl/formmessages.h"
#include "platform/vcl/modalresult.h"
#include "plugins/admin/admin_requests.h"


namespace qarv::admin {

class TUserLoginForm : public vcl::ModalForm, public vcl::MessageDispatcher {
 public:
  TUserLoginForm(QWidget* owner, PluginContext* context);
  ~TUserLoginForm() override;

  void Dispatch(vcl::TMessage& message) override;

  // True while a login request is on its way (tests wait for it to end).
  bool LoginRunning() const { return loginRunning_; }

  QLabel* imgLogin;
  QLabel* lblUserName;
  QComboBox* cbLoginName;
  QLabel* lblPassword;
  QLineEdit* edtPassword;
  QLabel* lblSrvName;
  QComboBox* cbServerName;
  QPushButton* btnSrvNameSetting;
  QPushButton* btnLogin;
  QPushButton* btnExit;

  void btnLoginClick();
  void btnExitClick();
  void btnSrvNameSettingClick();

 protected:
  // Neither the close box nor Escape ends the dialog while a login is on its way.
  void closeEvent(QCloseEvent* event) override;
  void reject() override;

 private:
  struct LoginAttempt {
    std::string loginName;
    std::string host;
    int port = 0;
    int serverNumber = 0;  // of the history's server used, from 1
    int result = 0;
    bool databaseFailed = false;  // the hub's reply said that its database failed
    LoginSession session;
  };
  void InitGUILanguageResource();
  void LoadLoginHistory();
  void LoadPicture();
  void LoginDone(LoginAttempt attempt);
  void ServerListChanged(int n, int kind);

  int serverCount_ = 0;
  int loginNameCount_ = 0;
  PluginContext* context_;
  std::thread worker_;
  std::atomic<bool> loginRunning_{false};
};

// The open login form, null while none is shown.
extern TUserLoginForm* UserLoginForm;

// Refused logins (results 2 and 3) over the library's life.
int LoginFailureCount();

}  // namespace qarv::admin
