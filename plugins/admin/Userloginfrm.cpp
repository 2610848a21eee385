#include "plugins/admin/Userloginfrm.h"

#include <QCloseEvent>
#include <QPixmap>
#include <algorithm>
#include <iterator>
#include <stdexcept>

#include "plugins/host/langtext.h"
#include "plugins/host/logintime.h"
#include "plugins/host/plugin_launcher.h"
#include "platform/vcl/messagebox.h"
#include "plugins/admin/login_history.h"
#include "plugins/common/form_export.h"
#include "plugins/host/hub_session.h"
#include "plugins/host/right_refusal.h"
#include "plugins/common/hub_request.h"
#include "plugins/common/form_help.h"

namespace qarv::admin {

using namespace qarv::serverlist;

TUserLoginForm* UserLoginForm = nullptr;

namespace {

int gLoginFailures = 0;

enum : unsigned {
  kTextCaption = 35001,
  kTextUserName = 35002,
  kTextPassword = 35003,
  kTextServerName = 35004,
  kTextLogin = 35005,
  kTextExit = 35006,
  kTextBoxCaption = 6,
};

// The box shown for each result that is not a login, and whether it counts as a refusal.
struct ResultMessage {
  int result;
  unsigned text;
  bool refusal;
};
constexpr ResultMessage kResultMessages[] = {
    {2, 35007, true},   // no such operator
    {3, 35008, true},   // wrong password
    {4, 35009, false},  // no hub reached
    {5, 35011, false},  // already logged in elsewhere
    {6, 35012, false},  // address refused
    {7, 35013, false},  // paused after wrong passwords: the seconds fill the text
};
// The server's database failed; no answer that could be read (0); any other result, named.
constexpr unsigned kTextDatabaseFailed = 35014;
constexpr unsigned kTextNoAnswer = 35016;
constexpr unsigned kTextUnknownResult = 35015;

constexpr int kMaxRefusals = 3;

QString lang(unsigned id) { return QString::fromStdString(LoadLangString(id)); }

}  // namespace

int LoginFailureCount() { return gLoginFailures; }

TUserLoginForm::TUserLoginForm(QWidget* owner, PluginContext* context) : vcl::ModalForm(owner), context_(context) {
  setWindowTitle("User login");
  setFixedSize(383, 273);
  imgLogin = new QLabel(this);
  imgLogin->setGeometry(0, 0, 383, 112);
  lblUserName = new QLabel("User Name", this);
  lblUserName->setGeometry(40, 128, 90, 22);
  cbLoginName = new QComboBox(this);
  cbLoginName->setEditable(true);
  cbLoginName->setGeometry(134, 126, 210, 24);
  lblPassword = new QLabel("Password", this);
  lblPassword->setGeometry(40, 160, 90, 22);
  edtPassword = new QLineEdit(this);
  edtPassword->setEchoMode(QLineEdit::Password);
  edtPassword->setGeometry(134, 158, 210, 24);
  lblSrvName = new QLabel("Server Name", this);
  lblSrvName->setGeometry(40, 192, 90, 22);
  cbServerName = new QComboBox(this);
  cbServerName->setGeometry(134, 190, 178, 24);
  btnSrvNameSetting = new QPushButton("...", this);
  btnSrvNameSetting->setGeometry(316, 190, 28, 24);
  btnLogin = new QPushButton("Login(&L)", this);
  btnLogin->setGeometry(100, 232, 86, 28);
  btnLogin->setDefault(true);
  btnExit = new QPushButton("Exit(&X)", this);
  btnExit->setGeometry(198, 232, 86, 28);
  // The controls answer to their design names (test drivers, the screens tool).
  setObjectName("UserLoginForm");
  imgLogin->setObjectName("imgLogin");
  lblUserName->setObjectName("lblUserName");
  cbLoginName->setObjectName("cbLoginName");
  lblPassword->setObjectName("lblPassword");
  edtPassword->setObjectName("edtPassword");
  lblSrvName->setObjectName("lblSrvName");
  cbServerName->setObjectName("cbServerName");
  btnSrvNameSetting->setObjectName("btnSrvNameSetting");
  btnLogin->setObjectName("btnLogin");
  btnExit->setObjectName("btnExit");
  setTabOrder(cbLoginName, edtPassword);
  setTabOrder(edtPassword, cbServerName);
  setTabOrder(cbServerName, btnLogin);

  connect(btnLogin, &QPushButton::clicked, this, [this] { btnLoginClick(); });
  connect(btnExit, &QPushButton::clicked, this, [this] { btnExitClick(); });
  connect(btnSrvNameSetting, &QPushButton::clicked, this, [this] { btnSrvNameSettingClick(); });

  if (qarv::plugin::LanguageModule()) InitGUILanguageResource();
  LoadLoginHistory();
  LoadPicture();
  qarv::plugin::BindFormHelp(this, [this] { qarv::plugin::ShowPluginFormHelp(context_, 59002); });
}

TUserLoginForm::~TUserLoginForm() {
  if (worker_.joinable()) worker_.join();
}

void TUserLoginForm::InitGUILanguageResource() {
  setWindowTitle(lang(kTextCaption));
  lblUserName->setText(lang(kTextUserName));
  lblPassword->setText(lang(kTextPassword));
  lblSrvName->setText(lang(kTextServerName));
  btnLogin->setText(lang(kTextLogin));
  btnExit->setText(lang(kTextExit));
}

void TUserLoginForm::LoadLoginHistory() {
  LoginHistory history;
  if (!loadLoginHistory(kLoginHistoryFile, history)) return;
  loginNameCount_ = static_cast<int>(history.loginNames.size());
  serverCount_ = static_cast<int>(history.serverNames.size());
  for (const std::string& name : history.loginNames) cbLoginName->addItem(QString::fromStdString(name));
  for (const std::string& name : history.serverNames) cbServerName->addItem(QString::fromStdString(name));
  cbLoginName->setCurrentIndex(history.loginNameIndex < loginNameCount_ ? history.loginNameIndex : -1);
  cbServerName->setCurrentIndex(history.serverIndex < serverCount_ ? history.serverIndex : -1);
}

void TUserLoginForm::LoadPicture() {
  const bool chinese = context_ && context_->IsChinese();
  const char* file = chinese ? "../images/login_chs.bmp" : "../images/login_enu.bmp";
  QPixmap picture;
  if (!picture.load(file)) throw std::runtime_error(std::string("Cannot read the picture ") + file);
  imgLogin->setPixmap(picture);
}

void TUserLoginForm::btnLoginClick() {
  if (loginRunning_) return;
  LoginAttempt attempt;
  attempt.loginName = cbLoginName->currentText().toStdString();
  const std::string password = edtPassword->text().toStdString();
  attempt.serverNumber = cbServerName->currentIndex() + 1;
  ServerAddress address = readServerAddress(kLoginHistoryFile, attempt.serverNumber);
  attempt.host = address.host;
  attempt.port = address.port;
  const int listenPort = context_ ? context_->listenPort : 0;

  // The request waits up to 10 s for the hub: a worker sends it and the form stays responsive.
  if (worker_.joinable()) worker_.join();
  loginRunning_ = true;
  btnLogin->setEnabled(false);
  btnExit->setEnabled(false);
  setCursor(Qt::WaitCursor);
  worker_ = std::thread([this, attempt, password, listenPort]() mutable {
    // The form's own box says why a login failed, the database's failure too.
    const qarv::plugin::QuietRefusals quiet;
    attempt.result = loginRequest(attempt.host, attempt.port, attempt.loginName, password, listenPort, attempt.session);
    attempt.databaseFailed = qarv::plugin::LastOutcomeOnThisThread() == qarv::plugin::Outcome::DatabaseFailed;
    QMetaObject::invokeMethod(this, [this, attempt = std::move(attempt)]() mutable { LoginDone(std::move(attempt)); },
                              Qt::QueuedConnection);
  });
}

void TUserLoginForm::LoginDone(LoginAttempt attempt) {
  if (worker_.joinable()) worker_.join();
  unsetCursor();
  btnLogin->setEnabled(true);
  btnExit->setEnabled(true);
  loginRunning_ = false;

  if (attempt.result == kAdminOk) {
    if (context_) {
      context_->operatorId = attempt.session.operatorId;
      context_->loginName = attempt.loginName;
      context_->SetLoginPassword(attempt.session.password);
      context_->SetLoginKeyText(attempt.session.keyText);
      context_->hubHost = attempt.host;
      context_->hubPort = attempt.port;
      context_->passwordAlgorithm = attempt.session.passwordAlgorithm;
      StampLoginTime(*context_);
    }
    qarv::plugin::SetHubSessionSecret(context_, attempt.session.secret);
    saveLoginHistory(kLoginHistoryFile, attempt.loginName, attempt.serverNumber);
    SetModalResult(vcl::mrOk);
    return;
  }
  const auto known = std::find_if(std::begin(kResultMessages), std::end(kResultMessages),
                                  [&](const ResultMessage& m) { return m.result == attempt.result; });
  QString text;
  if (attempt.databaseFailed)
    text = lang(kTextDatabaseFailed);
  else if (known == std::end(kResultMessages))
    text = attempt.result == 0 ? lang(kTextNoAnswer)
                               : QString::fromStdString(LoadLangFormat(kTextUnknownResult, "%d", attempt.result));
  else if (known->result == kLoginPaused)
    text = QString::fromStdString(LoadLangFormat(known->text, "%d", attempt.session.pauseSeconds));
  else
    text = lang(known->text);
  vcl::MessageBox(this, text, lang(kTextBoxCaption), vcl::MB_OK | vcl::MB_ICONERROR);
  if (!attempt.databaseFailed && known != std::end(kResultMessages) && known->refusal) ++gLoginFailures;
  if (gLoginFailures == kMaxRefusals) {
    if (context_) {
      context_->operatorId = -1;
      context_->passwordAlgorithm = -1;
    }
    SetModalResult(vcl::mrCancel);
  }
}

void TUserLoginForm::btnExitClick() { SetModalResult(vcl::mrCancel); }

void TUserLoginForm::reject() {
  if (!loginRunning_) vcl::ModalForm::reject();
}

void TUserLoginForm::closeEvent(QCloseEvent* event) {
  if (loginRunning_) {
    event->ignore();
    return;
  }
  vcl::ModalForm::closeEvent(event);
}

void TUserLoginForm::btnSrvNameSettingClick() {
  LaunchPluginForm("serverlist_gui.so", "CreateServerNameSettingForm", qarv::plugin::LanguageModule(), nullptr,
                   static_cast<QWidget*>(this));
}

void TUserLoginForm::Dispatch(vcl::TMessage& message) {
  if (message.Msg != WM_SERVER_LIST_CHANGED || !message.LParam) return;
  const auto* change = reinterpret_cast<const std::int32_t*>(message.LParam);
  ServerListChanged(change[0], change[1]);
}

void TUserLoginForm::ServerListChanged(int n, int kind) {
  switch (kind) {
    case kServerDeleted:
      if (n >= 1 && n <= cbServerName->count()) cbServerName->removeItem(n - 1);
      break;
    case kServerChanged:
      if (n >= 1 && n <= cbServerName->count())
        cbServerName->setItemText(n - 1, QString::fromStdString(readServerName(kLoginHistoryFile, n)));
      break;
    case kServerAdded:
      cbServerName->addItem(QString::fromStdString(readServerName(kLoginHistoryFile, n)));
      break;
    default:
      break;
  }
  serverCount_ = cbServerName->count();
}

}  // namespace qarv::admin
