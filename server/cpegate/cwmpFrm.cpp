#include "server/cpegate/cwmpFrm.h"

#include <QStatusBar>

#include "platform/toolbelt/log.h"
#include "server/common/processshell.h"

namespace {
// Texts of the start report (language text ids): the listener's, and the database's.
constexpr int kListenerText = 4;
constexpr int kDatabaseText = 2;
}  // namespace

TCwmpForm::TCwmpForm(EndpointOptions options, QWidget* parent)
    : ServiceWindow("CWMPD", 554, 62, "Run(&R)", "Stop(&S)", parent) {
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
      showRunning(true);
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
  showRunning(false);
}

void TCwmpForm::FormDestroy() {
  endpoint_.reset();
  db_destory();
  shutdown_logging();
}
