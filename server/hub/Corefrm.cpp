#include "server/hub/Corefrm.h"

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

TCoreForm::TCoreForm(QWidget* parent)
    : ServiceWindow(QString::fromStdString(hubText(kTextCoreCaption)), 462, 63,
                    QString::fromStdString(hubText(kTextRun)), QString::fromStdString(hubText(kTextStop)), parent) {
  gCoreForm = this;
  FormCreate();

  wirelink_winsock_startup();
  init_logging();
  db_init(2);
  HubSettings settings;
  readHubSettings(kServerIni, installationRoot(), settings);
  core_ = std::make_unique<HubCore>(std::move(settings), kSystemParamIni);
  databaseWait_ = std::make_unique<DatabaseWait>("CORE", [this] { btnRunClick(); });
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
  const auto listening = [this] {
    databaseWait_->ended();
    reportStartResult(kHubListenerText, 1);
  };
  switch (core_->run(failure, listening)) {
    case HubCore::RunResult::Started:
      StatusBar1->clearMessage();
      showRunning(true);
      break;
    case HubCore::RunResult::PoolFailed:
      // The database may come up after the hub (a power cut): it is waited for, Stop ends the wait.
      StatusBar1->showMessage(QString::fromStdString(hubText(kTextDbOpenFailed)));
      if (databaseWait_->failed(db_get_last_errno(nullptr), db_get_last_error(nullptr)))
        reportStartResult(kHubPoolFailedText, kStartWaitsForDatabase);
      showRunning(true);
      break;
    case HubCore::RunResult::ListenFailed:
      databaseWait_->cancel();
      StatusBar1->showMessage(QString::fromStdString(failure));
      reportStartResult(kHubListenerText, 0);
      showRunning(false);
      break;
  }
}

void TCoreForm::btnStopClick() {
  databaseWait_->cancel();
  core_->stop();
  showRunning(false);
}

void TCoreForm::FormDestroy() {
  databaseWait_.reset();
  core_.reset();
  db_destory();
  shutdown_logging();
  wirelink_winsock_cleanup();
}
