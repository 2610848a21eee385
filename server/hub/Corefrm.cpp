#include "server/hub/Corefrm.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>

#include "platform/datavault/datavault.h"
#include "platform/toolbelt/log.h"
#include "platform/wirelink/tcp.h"
#include "server/common/processshell.h"
#include "server/hub/hubtexts.h"

namespace {
TCoreForm* gCoreForm = nullptr;
constexpr const char* kServerIni = "../conf/server.ini";
constexpr const char* kSystemParamIni = "../conf/systemParam.ini";
}  // namespace

TCoreForm* CoreForm() { return gCoreForm; }

TCoreForm::TCoreForm(QWidget* parent) : QMainWindow(parent) {
  gCoreForm = this;
  setWindowTitle(QString::fromStdString(hubText(kTextCoreCaption)));
  setFixedSize(462, 63);
  auto* central = new QWidget(this);
  auto* row = new QHBoxLayout(central);
  btnRun = new QPushButton(QString::fromStdString(hubText(kTextRun)), central);
  btnStop = new QPushButton(QString::fromStdString(hubText(kTextStop)), central);
  btnStop->setEnabled(false);
  row->addStretch();
  row->addWidget(btnRun);
  row->addWidget(btnStop);
  row->addStretch();
  setCentralWidget(central);
  StatusBar1 = new QStatusBar(this);
  setStatusBar(StatusBar1);
  if (QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());
  connect(btnRun, &QPushButton::clicked, this, &TCoreForm::btnRunClick);
  connect(btnStop, &QPushButton::clicked, this, &TCoreForm::btnStopClick);
  FormCreate();

  wirelink_winsock_startup();
  init_logging();
  db_init(2);
  HubSettings settings;
  readHubSettings(kServerIni, installationRoot(), settings);
  core_ = std::make_unique<HubCore>(std::move(settings), kSystemParamIni);
  btnRunClick();
}

TCoreForm::~TCoreForm() {
  FormClose();
  FormDestroy();
  if (gCoreForm == this) gCoreForm = nullptr;
}

void TCoreForm::FormCreate() {}

void TCoreForm::btnRunClick() {
  std::string failure;
  switch (core_->run(failure, [] { reportStartResult(kHubListenerText, 1); })) {
    case HubCore::RunResult::Started:
      btnRun->setEnabled(false);
      btnStop->setEnabled(true);
      break;
    case HubCore::RunResult::PoolFailed:
      StatusBar1->showMessage(QString::fromStdString(hubText(kTextDbOpenFailed)));
      reportStartResult(kHubPoolFailedText, 0);
      break;
    case HubCore::RunResult::ListenFailed:
      StatusBar1->showMessage(QString::fromStdString(failure));
      reportStartResult(kHubListenerText, 0);
      break;
  }
}

void TCoreForm::btnStopClick() {
  core_->stop();
  btnStop->setEnabled(false);
  btnRun->setEnabled(true);
}

void TCoreForm::FormClose() {
  if (btnStop && btnStop->isEnabled()) btnStopClick();
}

void TCoreForm::closeEvent(QCloseEvent* event) {
  FormClose();
  event->accept();
}

void TCoreForm::FormDestroy() {
  core_.reset();
  db_destory();
  shutdown_logging();
  wirelink_winsock_cleanup();
}
