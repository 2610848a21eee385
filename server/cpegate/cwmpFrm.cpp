/*
 * Runs the endpoint behind a service window: the constructor prepares logging, database library
 * and settings, then makes the first start itself. Button clicks and database retries share
 * btnRunClick, whose result decides the status bar, the console report and whether the wait goes
 * on. Teardown runs in reverse.
 */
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
  // Must exist before the first btnRunClick, which uses it whatever the result.
  databaseWait_ = std::make_unique<DatabaseWait>("CWMPD", [this] { btnRunClick(); });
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
      databaseWait_->ended();
      StatusBar1->clearMessage();
      reportStartResult(kListenerText, 1);
      showRunning(true);
      break;
    case CwmpEndpoint::RunResult::ListenFailed:
      databaseWait_->cancel();
      StatusBar1->showMessage(QString::fromStdString(failure));
      reportStartResult(kListenerText, 0);
      showRunning(false);
      break;
    case CwmpEndpoint::RunResult::PoolFailed:
      // The database may come up after this program (a power cut): it is waited for, Stop ends the wait.
      StatusBar1->showMessage("DB Open Failed!");
      // Retries land here again; only a failure for which failed() returns true is reported.
      if (databaseWait_->failed(db_get_last_errno(nullptr), db_get_last_error(nullptr)))
        reportStartResult(kDatabaseText, kStartWaitsForDatabase);
      showRunning(true);
      break;
  }
}

void TCwmpForm::btnStopClick() {
  // Cancelled first, so that no retry starts the endpoint again after the stop.
  databaseWait_->cancel();
  endpoint_->stop();
  showRunning(false);
}

void TCwmpForm::FormDestroy() {
  // The wait goes before the endpoint, since its callback uses endpoint_ through btnRunClick.
  databaseWait_.reset();
  endpoint_.reset();
  db_destory();
  shutdown_logging();
}
