#include "client/devices/Deviceintervalfrm.h"

#include <mutex>

#include "platform/toolbelt/deviceintervals.h"
#include "plugins/host/plugin_context.h"
#include "client/devices/Processfrm.h"
#include "client/devices/form_support.h"

using devices::Box;
using devices::Caption;
using devices::Text;

namespace {
// The device's ranges, which the CWMP endpoint sets at every session.
constexpr int kMaximum = toolbelt::kDeviceIntervalMax;
const IntervalDialogKind kInform{1, toolbelt::kInformIntervalMin, "Device Inform Setting", "Device Inform (s)", 31202};
const IntervalDialogKind kPoll{2, toolbelt::kPollIntervalMin, "Device Poll Setting", "Device Poll (s)", 31302};
}  // namespace

TDeviceIntervalForm::TDeviceIntervalForm(QWidget* owner, PluginContext& context, const IntervalDialogKind& kind)
    : vcl::ModalForm(owner), context_(context), kind_(kind) {
  setWindowTitle(kind.caption);
  setFixedSize(396, 88);
  lblInterval = new QLabel(kind.label, this);
  lblInterval->setGeometry(16, 19, 134, 17);
  edtInterval = new QLineEdit(this);
  edtInterval->setGeometry(152, 16, 209, 21);
  Label2 = new QLabel("*", this);
  Label2->setGeometry(368, 19, 17, 14);
  Label2->setStyleSheet("color: red;");
  btnOK = new QPushButton("OK", this);
  btnOK->setGeometry(208, 48, 73, 24);
  btnCancel = new QPushButton("Cancel", this);
  btnCancel->setGeometry(288, 48, 73, 24);
  if (LangLibraryLoaded()) setWindowTitle(Text(kind.textBase));
  Caption(lblInterval, kind.textBase + 1);
  Caption(btnOK, kind.textBase + 2);
  Caption(btnCancel, kind.textBase + 3);
  connect(btnOK, &QPushButton::clicked, this, [this] { btnOKClick(); });
  BindButton(btnCancel, vcl::mrCancel);
  {
    std::lock_guard lock(context.DevicesLock());
    for (const std::string& key : context.selectedDeviceKeys) {
      auto it = context.devices.find(key);
      if (it != context.devices.end()) devices.push_back(it->second);
    }
  }
  if (owner) move(owner->geometry().center() - rect().center());
}

void TDeviceIntervalForm::btnOKClick() {
  const QString text = edtInterval->text();
  if (text.isEmpty()) {
    Box(this, kind_.textBase + 4, vcl::MB_ICONINFORMATION);
    return;
  }
  // A text that is no number is refused as out of the range, which says what is taken.
  bool number = false;
  const int value = text.toInt(&number);
  if (!number || value < kind_.minimum || value > kMaximum) {
    Box(this, kind_.textBase + 5, vcl::MB_ICONINFORMATION);
    return;
  }
  BatchInput input;
  input.mode = kind_.mode;
  input.copies = devices;
  input.value = value;
  RunBatch(this, context_, std::move(input));
  SetModalResult(vcl::mrOk);
}

TDeviceInformSettingForm::TDeviceInformSettingForm(QWidget* owner, PluginContext& context)
    : TDeviceIntervalForm(owner, context, kInform) {
  setObjectName("DeviceInformSettingForm");
  lblInterval->setObjectName("lblInform");
  edtInterval->setObjectName("edtInformInterval");
  btnOK->setFocus();
}

TDevicePollSettingForm::TDevicePollSettingForm(QWidget* owner, PluginContext& context)
    : TDeviceIntervalForm(owner, context, kPoll) {
  setObjectName("DevicePollSettingForm");
  lblInterval->setObjectName("lblPoll");
  edtInterval->setObjectName("edtPollInterval");
  edtInterval->setFocus();
}
