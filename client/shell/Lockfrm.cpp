#include "client/shell/Lockfrm.h"

#include <QCloseEvent>
#include <QFont>

#include "plugins/host/langtext.h"
#include "plugins/host/password_encoding.h"
#include "plugins/host/plugin_context.h"
#include "platform/vcl/messagebox.h"

TLockForm* LockForm = nullptr;
extern "C" {
TLockForm* _LockForm = nullptr;
}

namespace {
// The longest password an operator can have.
constexpr int kPasswordMaxLength = 20;

QString qs(const std::string& s) { return QString::fromStdString(s); }
}  // namespace

TLockForm::TLockForm(QWidget* owner, PluginContext& context, const std::string& loginName, int idleMinutes)
    : vcl::ModalForm(owner), context_(context), loginName_(loginName), idleMinutes_(idleMinutes) {
  setObjectName("LockForm");
  setWindowTitle("Lock");
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  setFixedSize(340, 200);
  LabelNote = new QLabel(
      "The system has been locked by the Operator, please input the correct password to relieve locked.", this);
  LabelNote->setWordWrap(true);
  LabelNote->setGeometry(24, 16, 292, 66);
  LabelNote->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  LabelPassWord = new QLabel("Password", this);
  LabelPassWord->setGeometry(24, 98, 76, 22);
  LabelPassWord->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  edtPassWord = new QLineEdit(this);
  edtPassWord->setObjectName("edtPassWord");
  edtPassWord->setEchoMode(QLineEdit::Password);
  edtPassWord->setMaxLength(kPasswordMaxLength);
  QFont bold = edtPassWord->font();
  bold.setBold(true);
  edtPassWord->setFont(bold);
  edtPassWord->setToolTip("Enter 5-20 Len password");
  edtPassWord->setGeometry(106, 96, 180, 24);
  Label1 = new QLabel("*", this);
  Label1->setStyleSheet("color: red");
  Label1->setGeometry(292, 100, 10, 16);
  btnUnLock = new QPushButton("Unlock", this);
  btnUnLock->setObjectName("btnUnLock");
  btnUnLock->setDefault(true);
  btnUnLock->setToolTip("Enter or Click this button is unlock!");
  btnUnLock->setGeometry(69, 150, 90, 28);
  btnCancel = new QPushButton("Exit", this);
  btnCancel->setObjectName("btnCancel");
  btnCancel->setToolTip("Click this button to exit the system.");
  btnCancel->setGeometry(181, 150, 90, 28);
  setTabOrder(edtPassWord, btnUnLock);
  setTabOrder(btnUnLock, btnCancel);
  connect(btnUnLock, &QPushButton::clicked, this, [this] { btnUnLockClick(); });
  connect(btnCancel, &QPushButton::clicked, this, [this] { btnCancelClick(); });
  applyLanguageTexts();
  edtPassWord->setFocus();
}

void TLockForm::applyLanguageTexts() {
  if (!LangLibraryLoaded()) return;
  setWindowTitle(qs(LoadLangString(39901)));
  LabelNote->setText(qs(idleMinutes_ > 0 ? LoadLangFormat(63201, "%d%s", idleMinutes_, loginName_.c_str())
                                         : LoadLangFormat(39902, "%s", loginName_.c_str())));
  LabelPassWord->setText(qs(LoadLangString(39904)));
  btnUnLock->setText(qs(LoadLangString(39905)));
  btnCancel->setText(qs(LoadLangString(39906)));
}

void TLockForm::btnUnLockClick() {
  const std::string typed = edtPassWord->text().toStdString();
  const int algorithm = context_.passwordAlgorithm.load();
  // The session password is the stored form the login reply gave; an unknown algorithm stores
  // the text itself.
  const std::string encoded =
      algorithm >= 0 && algorithm <= 2 ? encodePassword(algorithm, typed, context_.LoginKeyText()) : typed;
  if (!typed.empty() && encoded == context_.loginPassword) {
    SetModalResult(vcl::mrCancel);
    return;
  }
  vcl::MessageBox(this, qs(LoadLangString(39903)), qs(LoadLangString(1)), vcl::MB_OK);
  edtPassWord->setFocus();
}

void TLockForm::btnCancelClick() {
  // The main window's close query decides; the lock stays until it has.
  if (QWidget* main = parentWidget()) QMetaObject::invokeMethod(main, "close", Qt::QueuedConnection);
}

void TLockForm::EndWithApplication() {
  ending_ = true;
  SetModalResult(vcl::mrCancel);
}

void TLockForm::closeEvent(QCloseEvent* event) {
  // The close box, Alt+F4 and the system menu's Close do nothing while locked.
  if (ending_ || ModalResult() != vcl::mrNone) {
    vcl::ModalForm::closeEvent(event);
    return;
  }
  event->ignore();
}

// Escape does nothing while locked: only the Exit button asks to end the session.
void TLockForm::reject() {}
