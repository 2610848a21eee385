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
      showRunning(true);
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
  showRunning(false);
}

void TCoreForm::FormDestroy() {
  core_.reset();
  db_destory();
  shutdown_logging();
  wirelink_winsock_cleanup();
}
