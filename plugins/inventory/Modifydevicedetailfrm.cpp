#include "plugins/inventory/Modifydevicedetailfrm.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>
#include <algorithm>
#include <mutex>

#include "platform/toolbelt/deviceintervals.h"
#include "platform/toolbelt/timetext.h"
#include "platform/vcl/messagebox.h"
#include "plugins/host/langtext.h"
#include "plugins/common/blocking_call.h"
#include "plugins/common/edit_checks.h"
#include "plugins/inventory/device_requests.h"
#include "plugins/inventory/form_parts.h"

namespace qarv::inventory {

TModifyDeviceDetailForm* _ModifyDeviceDetailForm = nullptr;

using namespace inventory_forms;
using qarv::plugin::CallOffGuiThread;
using qarv::plugin::LangText;
using qarv::plugin::QText;

namespace {

QString timeText(int seconds) {
  if (seconds == 0) return {};
  char buf[32] = {0};
  gmt_datetime_to_string(seconds, buf);
  return QString::fromLatin1(buf);
}

// Each entry holds the type it stores: None, MD5, Basic, and, for a stored type that is none of these,
// that type itself, so that a Modify that did not touch the list writes back what it found.
bool isNone(const QComboBox* c) { return c->currentData().toString() == QStringLiteral("None"); }
// The types whose user and password must be given.
bool asksCredentials(const QComboBox* c) {
  const QString t = c->currentData().toString();
  return t == QStringLiteral("MD5") || t == QStringLiteral("Basic");
}

// The empty type is the default: the device's stored pair is sent as the CPE asks.
constexpr unsigned kTextDefaultAuth = 40145;

constexpr size_t kUrlBytes = 256;  // the device's URL column and the module's reader
constexpr unsigned kTextAuthUserDeleted = 40151;
constexpr unsigned kTextAuthUserDeletedWhy = 40152;
constexpr unsigned kTextNotANumber = 38037;  // the conversion error of a field that takes a whole number

}  // namespace

TModifyDeviceDetailForm::TModifyDeviceDetailForm(QWidget* owner, PluginContext* context)
    : vcl::ModalForm(owner), context_(context) {
  setWindowTitle(LangText(40101));
  gbDeviceDetailTitle = new QGroupBox(LangText(40102), this);
  auto* grid = new QGridLayout(gbDeviceDetailTitle);
  grid->setHorizontalSpacing(8);
  int slot = 0;
  auto place = [&](unsigned id, QWidget* field, QWidget* extra = nullptr, bool wide = false) {
    auto* label = new QLabel(LangText(id), gbDeviceDetailTitle);
    if (wide && slot % 2) slot++;
    const int r = slot / 2, c = (slot % 2) * 3;
    grid->addWidget(label, r, c, wide ? Qt::AlignTop : Qt::Alignment());
    if (wide) {
      grid->addWidget(field, r, 1, 1, 4);
      slot += 2;
      return label;
    }
    if (extra) {
      auto* box = new QHBoxLayout;
      box->addWidget(field, 1);
      box->addWidget(extra);
      grid->addLayout(box, r, c + 1);
    } else {
      grid->addWidget(field, r, c + 1);
    }
    slot++;
    return label;
  };
  auto readOnly = [&]() {
    auto* e = new QLineEdit(gbDeviceDetailTitle);
    e->setReadOnly(true);
    ShowOnly(e);
    return e;
  };
  edtDeviceName = new QLineEdit(gbDeviceDetailTitle);
  edtDeviceName->setMaxLength(90);
  edtOUI = readOnly();
  edtManufacturer = readOnly();
  edtSerialNum = readOnly();
  edtProductClass = readOnly();
  edtIPAddress = readOnly();
  edtHardwareVersion = readOnly();
  edtSoftwareVersion = readOnly();
  edtSpecificVersion = readOnly();
  edtProvisioningCode = readOnly();
  edtFirstOnlineTime = readOnly();
  edtLastUpdateTime = readOnly();
  edtAuthUser = readOnly();
  edtInformInterval = new QLineEdit(gbDeviceDetailTitle);
  edtPollInterval = new QLineEdit(gbDeviceDetailTitle);
  for (auto* e : {edtInformInterval, edtPollInterval}) {
    e->setMaxLength(6);
    e->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), e));
  }
  // The device's ranges, which the CWMP endpoint sets at every session; the value rules give the
  // Data Model form and the templates the same inform interval.
  const auto range = [](int low) { return QStringLiteral("(%1~%2s)").arg(low).arg(toolbelt::kDeviceIntervalMax); };
  Label21 = new QLabel(range(toolbelt::kInformIntervalMin), gbDeviceDetailTitle);
  Label22 = new QLabel(range(toolbelt::kPollIntervalMin), gbDeviceDetailTitle);
  auto* statusBox = new QWidget(gbDeviceDetailTitle);
  auto* statusRow = new QHBoxLayout(statusBox);
  statusRow->setContentsMargins(0, 0, 0, 0);
  rbOnLine = new QRadioButton(LangText(40118), statusBox);
  rbOffLine = new QRadioButton(LangText(40119), statusBox);
  statusRow->addWidget(rbOnLine);
  statusRow->addWidget(rbOffLine);
  statusRow->addStretch(1);
  // No length limit on typing: the column holds 256 bytes, and a longer URL is refused with 40133
  // on Modify instead of being cut where the operator does not see it.
  edtURL = new QLineEdit(gbDeviceDetailTitle);
  cbAuthType = new QComboBox(gbDeviceDetailTitle);
  for (const char* type : {"None", "MD5", "Basic"})
    cbAuthType->addItem(QString::fromLatin1(type), QString::fromLatin1(type));
  edtUserName = new QLineEdit(gbDeviceDetailTitle);
  edtPassword = new QLineEdit(gbDeviceDetailTitle);
  edtPassword->setEchoMode(QLineEdit::Password);
  memoRemarks = new QPlainTextEdit(gbDeviceDetailTitle);
  memoRemarks->setFixedHeight(70);

  lblDeviceName = place(40103, edtDeviceName);
  place(40104, edtOUI);
  place(40105, edtManufacturer);
  place(40106, edtSerialNum);
  place(40107, edtProductClass);
  place(40108, edtIPAddress);
  place(40109, edtHardwareVersion);
  place(40110, edtSoftwareVersion);
  place(40111, edtSpecificVersion);
  place(40112, edtProvisioningCode);
  place(40113, edtFirstOnlineTime);
  place(40114, edtLastUpdateTime);
  place(40115, edtInformInterval, Label21);
  place(40116, edtPollInterval, Label22);
  place(40117, statusBox);
  place(40121, cbAuthType);
  place(40120, edtURL, nullptr, true);
  place(40122, edtUserName);
  place(40123, edtPassword);
  place(40139, edtAuthUser);
  place(40124, memoRemarks, nullptr, true);
  grid->setColumnMinimumWidth(2, 16);
  grid->setColumnStretch(1, 1);
  grid->setColumnStretch(4, 1);
  for (int c : {1, 4}) grid->setColumnMinimumWidth(c, 200);

  btnModify = new QPushButton(LangText(40125), this);
  btnClose = new QPushButton(LangText(40126), this);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(btnModify);
  buttons->addWidget(btnClose);
  auto* all = new QVBoxLayout(this);
  all->addWidget(gbDeviceDetailTitle);
  all->addLayout(buttons);

  connect(btnModify, &QPushButton::clicked, this, [this] { btnModifyClick(); });
  BindButton(btnClose, vcl::mrCancel);
  // Names by which the operator-day driver finds the form and its controls.
  setObjectName("ModifyDeviceDetailForm");
  memoRemarks->setObjectName("memoRemarks");
  edtURL->setObjectName("edtURL");
  edtInformInterval->setObjectName("edtInformInterval");
  edtFirstOnlineTime->setObjectName("edtFirstOnlineTime");
  edtLastUpdateTime->setObjectName("edtLastUpdateTime");
  edtAuthUser->setObjectName("edtAuthUser");
  cbAuthType->setObjectName("cbAuthType");
  edtUserName->setObjectName("edtUserName");
  btnModify->setObjectName("btnModify");
  btnClose->setObjectName("btnClose");
  rights_.emplace("DEV_DETAIL_MOD", TMenuTable{btnModify, 2});

  // The device: the first selected row of the client's list, taken now and kept.
  if (context_) {
    const auto keys = context_->SelectedListDeviceKeys();
    if (!keys.empty()) key_ = keys.front();
    DeviceData d;
    {
      std::lock_guard<std::recursive_mutex> lock(context_->DevicesLock());
      auto it = key_.empty() ? context_->devices.end() : context_->devices.find(key_);
      if (it != context_->devices.end()) {
        d = it->second;
        hasDevice_ = true;
      }
    }
    if (hasDevice_) {
      openedSeq_ = d.modifySeq;
      ShowWhole(edtDeviceName, QText(d.deviceName));
      edtOUI->setText(QText(d.oui));
      edtManufacturer->setText(QText(d.manufacturer));
      edtSerialNum->setText(QText(d.serialNumber));
      edtProductClass->setText(QText(d.productClass));
      edtIPAddress->setText(QText(d.ipAddress));
      edtHardwareVersion->setText(QText(d.hardwareVersion));
      edtSoftwareVersion->setText(QText(d.softwareVersion));
      edtSpecificVersion->setText(QText(d.specificVersion));
      edtProvisioningCode->setText(QText(d.provisioningCode));
      edtFirstOnlineTime->setText(timeText(d.firstOnlineTime));
      edtLastUpdateTime->setText(timeText(d.lastUpdateTime));
      edtInformInterval->setText(QString::number(d.informInterval));
      edtPollInterval->setText(QString::number(d.pollInterval));
      (d.status == 1 ? rbOnLine : rbOffLine)->setChecked(true);
      shownStatus_ = d.status == 1 ? 1 : 0;
      cbAuthType->setCurrentIndex(authTypeIndex(d.authType));
      if (isNone(cbAuthType)) {
        Lock(edtUserName, true);
        Lock(edtPassword, true);
      }
      ShowWhole(edtURL, QText(d.connectionRequestURL));
      if (d.connectionRequestURL.empty())
        for (QWidget* w : std::initializer_list<QWidget*>{cbAuthType, edtUserName, edtPassword}) Lock(w, true);
      edtUserName->setText(QText(d.userName));
      edtPassword->setText(QText(d.password));
      memoRemarks->setPlainText(QText(d.remarks));
      showStoredTimes(d.id);
    }
    ApplyOperatorRights(rights_, context_->rightIds);
  }
  connect(cbAuthType, &QComboBox::currentIndexChanged, this, [this] { cbAuthTypeChange(); });
  connect(edtURL, &QLineEdit::textChanged, this, [this] { edtURLChange(); });
}

void TModifyDeviceDetailForm::showStoredTimes(int deviceId) {
  // A visit that changed nothing else brings the client no push: the times are read as stored, and
  // with them the user the device's CPE proved (which no push carries).
  const std::string host = context_->hubHost;
  const int port = context_->hubPort;
  int first = 0, last = 0;
  std::string authUser;
  bool authUserDeleted = false;
  if (CallOffGuiThread([&] {
        return queryDeviceTimesRequest(host, port, deviceId, first, last, &authUser, &authUserDeleted);
      }) != 1)
    return;
  edtFirstOnlineTime->setText(timeText(first));
  edtLastUpdateTime->setText(timeText(last));
  // A user deleted since the device proved it is said so, not left blank as if it had none.
  edtAuthUser->setText(authUserDeleted ? LangText(kTextAuthUserDeleted) : QText(authUser));
  edtAuthUser->setToolTip(authUserDeleted ? LangText(kTextAuthUserDeletedWhy) : edtAuthUser->text());
  // The client's record follows, so that Modify sends and the list's search finds them as stored.
  std::lock_guard<std::recursive_mutex> lock(context_->DevicesLock());
  auto it = context_->devices.find(key_);
  if (it == context_->devices.end() || it->second.id != deviceId) return;
  it->second.firstOnlineTime = first;
  it->second.lastUpdateTime = last;
}

int TModifyDeviceDetailForm::authTypeIndex(const std::string& stored) {
  // "NONE" of the add-device form is None, as the module reads it.
  if (QString::fromStdString(stored).compare(QStringLiteral("None"), Qt::CaseInsensitive) == 0) return 0;
  const int known = cbAuthType->findData(QString::fromStdString(stored));
  if (known >= 0) return known;
  cbAuthType->addItem(stored.empty() ? LangText(kTextDefaultAuth) : QText(stored), QString::fromStdString(stored));
  return cbAuthType->count() - 1;
}

void TModifyDeviceDetailForm::cbAuthTypeChange() {
  const bool none = isNone(cbAuthType);
  if (none) {
    edtUserName->clear();
    edtPassword->clear();
  }
  Lock(edtUserName, none);
  Lock(edtPassword, none);
}

void TModifyDeviceDetailForm::edtURLChange() {
  if (edtURL->text().isEmpty()) {
    cbAuthType->setCurrentIndex(0);
    edtUserName->clear();
    edtPassword->clear();
    for (QWidget* w : std::initializer_list<QWidget*>{cbAuthType, edtUserName, edtPassword}) Lock(w, true);
    return;
  }
  Lock(cbAuthType, false);
  const bool none = isNone(cbAuthType);
  Lock(edtUserName, none);
  Lock(edtPassword, none);
}

void TModifyDeviceDetailForm::btnModifyClick() {
  if (!hasDevice_) return;
  // An interval that is no whole number (an empty one, one past any int) is the conversion error,
  // before any range is checked.
  int inform = 0, poll = 0;
  for (auto [interval, value] : {std::pair{edtInformInterval, &inform}, std::pair{edtPollInterval, &poll}}) {
    if (qarv::plugin::WholeNumber(interval->text(), *value)) continue;
    vcl::MessageBox(this, QText(LoadLangFormat(kTextNotANumber, "%s", interval->text().toStdString().c_str())),
                    LangText(1), vcl::MB_OK | vcl::MB_ICONERROR);
    return;
  }
  const std::string name = edtDeviceName->text().toStdString();
  const std::string url = edtURL->text().toStdString();
  const std::string user = edtUserName->text().toStdString();
  const std::string password = edtPassword->text().toStdString();
  const std::string remarks = memoRemarks->toPlainText().toStdString();
  const bool asks = asksCredentials(cbAuthType);
  struct Check {
    bool failed;
    unsigned text;
    unsigned icon;
    QWidget* focus;
  } checks[] = {
      {inform < toolbelt::kInformIntervalMin || inform > toolbelt::kDeviceIntervalMax, 31207, vcl::MB_ICONINFORMATION,
       edtInformInterval},
      {poll < toolbelt::kPollIntervalMin || poll > toolbelt::kDeviceIntervalMax, 31307, vcl::MB_ICONINFORMATION,
       edtPollInterval},
      {name.empty(), 40015, vcl::MB_ICONWARNING, edtDeviceName},
      {asks && user.empty(), 40129, vcl::MB_ICONWARNING, edtUserName},
      {asks && password.empty(), 40130, vcl::MB_ICONWARNING, edtPassword},
      {!FitsField(name, 80, kFieldBytes), 40019, vcl::MB_ICONWARNING, edtDeviceName},
      {url.size() > kUrlBytes, 40133, vcl::MB_ICONWARNING, edtURL},
      {!FitsField(user, 64, kFieldBytes), 40134, vcl::MB_ICONWARNING, edtUserName},
      {!FitsField(password, 64, kFieldBytes), 40135, vcl::MB_ICONWARNING, edtPassword},
      // The request field, not the column, bounds the remarks: counted in bytes.
      {remarks.size() > kFieldBytes, 40136, vcl::MB_ICONWARNING, memoRemarks},
  };
  for (const auto& c : checks) {
    if (!c.failed) continue;
    if (c.focus) c.focus->setFocus();
    Box(this, c.text, c.icon);
    return;
  }
  DeviceData d;
  {
    std::lock_guard<std::recursive_mutex> lock(context_->DevicesLock());
    auto it = context_->devices.find(key_);
    if (it == context_->devices.end()) {
      Warn(this, 40150);
      return;
    }
    d = it->second;
  }
  d.deviceName = name;
  d.informInterval = inform;
  d.pollInterval = poll;
  // The held status may be newer than the one shown; the operator's choice wins only when made.
  const int chosenStatus = rbOnLine->isChecked() ? 1 : 0;
  if (chosenStatus != shownStatus_) d.status = chosenStatus;
  d.connectionRequestURL = url;
  d.authType = cbAuthType->currentData().toString().toStdString();
  d.userName = user;
  d.password = password;
  d.remarks = remarks;
  d.reserved = 0;
  // The held record may have been pushed anew since the form opened: the save is of what it showed.
  d.modifySeq = openedSeq_;
  const std::string host = context_->hubHost, login = context_->loginName;
  const int port = context_->hubPort;
  qarv::plugin::ChangedMeanwhile who;
  const int result = CallOffGuiThread([&] { return modifyDeviceRequest(host, port, login, d, &who); });
  // Another operator's save stays; nothing of this form's is stored.
  if (qarv::plugin::TellChangedMeanwhile(this, result, who)) return;
  if (result == 1) {
    openedSeq_ = qarv::plugin::SeqAfterSave(openedSeq_);
    Inform(this, 40131);
    {
      // Only what the form edits: pushes may have brought newer addresses, versions or times
      // while the request was out, and a device deleted meanwhile is not brought back.
      std::lock_guard<std::recursive_mutex> lock(context_->DevicesLock());
      auto it = context_->devices.find(key_);
      if (it != context_->devices.end()) {
        DeviceData& held = it->second;
        held.deviceName = d.deviceName;
        held.informInterval = d.informInterval;
        held.pollInterval = d.pollInterval;
        if (chosenStatus != shownStatus_) held.status = chosenStatus;
        held.connectionRequestURL = d.connectionRequestURL;
        held.authType = d.authType;
        held.userName = d.userName;
        held.password = d.password;
        held.remarks = d.remarks;
        held.modifySeq = std::max(held.modifySeq, openedSeq_);
      }
    }
    SetModalResult(vcl::mrOk);
  } else {
    Warn(this, 40132);
  }
}

}  // namespace qarv::inventory
