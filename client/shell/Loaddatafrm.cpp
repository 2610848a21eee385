#include "client/shell/Loaddatafrm.h"

#include <QCloseEvent>
#include <QPixmap>
#include <chrono>

#include "plugins/host/langtext.h"
#include "client/devices/device_cache.h"
#include "client/devices/device_reload.h"
#include "client/shell/inventory_lists.h"
#include "plugins/admin/admin_requests.h"

using namespace qarv::admin;

TLoadDataForm* LoadDataForm = nullptr;

namespace {
constexpr unsigned WM_CLOSE_FORM = 0x0010;
constexpr unsigned WM_PROGRESS = 1124;
}  // namespace

TLoadDataForm::TLoadDataForm(QWidget* owner, PluginContext& context, ShowGroups showGroups, bool startLoading)
    : vcl::ModalForm(owner), context_(context), showGroups_(std::move(showGroups)) {
  setObjectName("LoadDataForm");
  setWindowTitle("Loading");
  // A dialog border without a close box: only the thread ends the loading.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  setFixedSize(382, 196);
  setAutoFillBackground(true);
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, QColor(192, 192, 192));
  setPalette(palette);

  imgLoad = new QLabel(this);
  imgLoad->setGeometry(0, 0, 382, 112);
  imgLoad->setScaledContents(true);
  Panel1 = new QWidget(this);
  Panel1->setGeometry(0, 112, 382, 6);
  Panel1->setAutoFillBackground(true);
  QPalette white = Panel1->palette();
  white.setColor(QPalette::Window, Qt::white);
  Panel1->setPalette(white);
  CGauge1 = new QProgressBar(this);
  CGauge1->setGeometry(32, 128, 321, 21);
  CGauge1->setRange(0, 100);
  CGauge1->setValue(0);
  CGauge1->setTextVisible(true);
  CGauge1->setStyleSheet("QProgressBar { border: 1px solid #606060; background: white; text-align: center; }"
                         "QProgressBar::chunk { background: #00a000; }");
  lblShow = new QLabel("Loading data,please wait...", this);
  lblShow->setGeometry(0, 158, 382, 24);
  lblShow->setAlignment(Qt::AlignCenter);

  applyLanguageTexts();
  // A missing picture leaves the strip empty; the loading itself does not depend on it.
  QPixmap picture(context.IsChinese() ? "../images/login_chs.bmp" : "../images/login_enu.bmp");
  if (!picture.isNull()) imgLoad->setPixmap(picture);

  if (owner) move(owner->geometry().center() - rect().center());
  if (startLoading) {
    {
      std::lock_guard lock(context.DevicesLock());
      devicesBefore_ = context.devices;
    }
    threadHandle = std::thread([this] { loadDataThreadProc(); });
  }
}

TLoadDataForm::~TLoadDataForm() {
  if (threadHandle.joinable()) threadHandle.join();
}

void TLoadDataForm::applyLanguageTexts() {
  if (!LangLibraryLoaded()) return;
  setWindowTitle(QString::fromStdString(LoadLangString(31001)));
  lblShow->setText(QString::fromStdString(LoadLangString(31002)));
}

void TLoadDataForm::Dispatch(vcl::TMessage& message) {
  if (message.Msg == WM_PROGRESS) {
    showProgress(static_cast<int>(message.WParam), static_cast<int>(message.LParam));
  } else if (message.Msg == WM_CLOSE_FORM) {
    finished();
  }
}

void TLoadDataForm::showProgress(int count, int number) {
  CGauge1->setValue(count == 0 ? 100 : number * 100 / count);
}

void TLoadDataForm::setGauge(int value) {
  context_.HandOverAndWait([this, value](PluginContext&) { CGauge1->setValue(value); });
}

void TLoadDataForm::closeEvent(QCloseEvent* event) {
  if (!threadDone_) {
    event->ignore();
    return;
  }
  vcl::ModalForm::closeEvent(event);
}

void TLoadDataForm::finished() {
  if (threadHandle.joinable()) threadHandle.join();
  threadDone_ = true;
  SetModalResult(vcl::mrCancel);
}

void TLoadDataForm::loadDataThreadProc() {
  setGauge(0);
  loadOperatorRights();
  setGauge(0);
  loadDeviceGroups();
  setGauge(0);
  loadDevices();
  setGauge(0);
  loadDefaultRights();
}

void TLoadDataForm::loadOperatorRights() {
  std::vector<std::string> ids;
  rightsResult = queryOperatorAuthRequest(context_.hubHost, context_.hubPort, context_.loginName, ids);
  const bool read = rightsResult == 1;
  context_.HandOverAndWait(
      [read, ids = std::move(ids)](PluginContext& c) mutable { c.StoreRightIds(read, std::move(ids)); });
}

void TLoadDataForm::loadDeviceGroups() {
  std::vector<DeviceGroupData> groups;
  groupsResult = queryAllDeviceGroupRequest(context_.hubHost, context_.hubPort, groups,
                                            [this](int count, int number) { bridge_.post(WM_PROGRESS, count, number); });
  if (groupsResult != 1) listsOutcome = qarv::plugin::LastOutcomeOnThisThread();
  if (groupsResult == 0) return;  // the tree keeps the nodes the constructor built
  context_.HandOverAndWait([this, groups = std::move(groups)](PluginContext&) { showGroups_(groups); });
}

void TLoadDataForm::loadDevices() {
  std::map<std::string, DeviceData> devices;
  devicesResult = queryAllDeviceRequest(context_.hubHost, context_.hubPort, devices,
                                        [this](int count, int number) { bridge_.post(WM_PROGRESS, count, number); });
  const bool complete = devicesResult == 1;
  if (!complete && groupsResult == 1) listsOutcome = qarv::plugin::LastOutcomeOnThisThread();
  context_.HandOverAndWait([this, complete, devices = std::move(devices)](PluginContext& c) mutable {
    std::lock_guard lock(c.DevicesLock());
    // A complete list may erase records; no row may point at one.
    if (complete) GDeviceDeque::instance()->clear();
    StoreLoadedDevices(c.devices, devicesBefore_, std::move(devices), complete);
    devicesBefore_.clear();
  });
}

void TLoadDataForm::loadDefaultRights() {
  std::map<int, std::vector<std::string>> defaults;
  defaultRightsResult = queryDefaultAuthorityRequest(
      context_.hubHost, context_.hubPort, defaults,
      [this](int count, int number) { bridge_.post(WM_PROGRESS, count, number); });
  const bool read = defaultRightsResult == 1, failed = defaultRightsResult == 0;
  context_.HandOverAndWait([this, read, failed, defaults = std::move(defaults)](PluginContext& c) mutable {
    c.StoreDefaultRights(read, std::move(defaults));
    if (failed) CGauge1->setValue(100);
  });
  bridge_.post(WM_CLOSE_FORM, 0, 0);
}
