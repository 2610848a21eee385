#include "server/cpegate/cwmpFrm.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>

#include "platform/toolbelt/log.h"
#include "server/common/processshell.h"

namespace {
// Texts of the start report (language text ids): the listener's, and the database's.
constexpr int kListenerText = 4;
constexpr int kDatabaseText = 2;
}  // namespace

TCwmpForm::TCwmpForm(EndpointOptions options, QWidget* parent) : QMainWindow(parent) {
  setWindowTitle("CWMPD");
  setFixedSize(554, 62);
  auto* central = new QWidget(this);
  auto* row = new QHBoxLayout(central);
  btnRun = new QPushButton("Run(&R)", central);
  btnStop = new QPushButton("Stop(&S)", central);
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
  connect(btnRun, &QPushButton::clicked, this, &TCwmpForm::btnRunClick);
  connect(btnStop, &QPushButton::clicked, this, &TCwmpForm::btnStopClick);
  FormCreate();

  init_logging();
  db_init(2);
  CwmpSettings settings;
  read_server_settings(kServerIniPath, installationRoot(), settings);
  endpoint_ = std::make_unique<CwmpEndpoint>(std::move(settings), makeModuleInventory(), makeModuleWorkSource(),
                                             std::move(options));
  btnRunClick();
}

TCwmpForm::~TCwmpForm() {
  FormClose();
  FormDestroy();
}

void TCwmpForm::FormCreate() {}

void TCwmpForm::btnRunClick() {
  std::string failure;
  switch (endpoint_->run(failure)) {
    case CwmpEndpoint::RunResult::Started:
      reportStartResult(kListenerText, 1);
      btnRun->setEnabled(false);
      btnStop->setEnabled(true);
      break;
    case CwmpEndpoint::RunResult::ListenFailed:
      StatusBar1->showMessage(QString::fromStdString(failure));
      reportStartResult(kListenerText, 0);
      break;
    case CwmpEndpoint::RunResult::PoolFailed:
      StatusBar1->showMessage("DB Open Failed!");
      reportStartResult(kDatabaseText, 0);
      break;
  }
}

void TCwmpForm::btnStopClick() {
  endpoint_->stop();
  btnStop->setEnabled(false);
  btnRun->setEnabled(true);
}

void TCwmpForm::FormClose() {
  if (btnStop && btnStop->isEnabled()) btnStopClick();
}

void TCwmpForm::closeEvent(QCloseEvent* event) {
  FormClose();
  event->accept();
}

void TCwmpForm::FormDestroy() {
  endpoint_.reset();
  db_destory();
  shutdown_logging();
}
