#include "plugins/inventory/Adddevicefrm.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QTreeWidgetItem>
#include <QVBoxLayout>
#include <mutex>

#include "plugins/host/langtext.h"
#include "plugins/common/blocking_call.h"
#include "plugins/common/form_help.h"
#include "plugins/inventory/Devicetypefrm.h"
#include "plugins/inventory/device_requests.h"
#include "plugins/inventory/form_parts.h"
#include "plugins/inventory/type_requests.h"

namespace qarv::inventory {

TAddDeviceForm* _AddDeviceForm = nullptr;

using namespace inventory_forms;
using qarv::plugin::CallOffGuiThread;
using qarv::plugin::LangText;
using qarv::plugin::QText;
using qarv::plugin::TrimText;

TAddDeviceForm::TAddDeviceForm(QWidget* owner, PluginContext* context) : vcl::ModalForm(owner), context_(context) {
  setWindowTitle(LangText(40001));
  gbTitle = new QGroupBox(LangText(40010), this);
  auto* grid = new QGridLayout(gbTitle);
  auto row = [&](int r, QLabel*& label, unsigned id, QWidget* field, bool required, QWidget* extra = nullptr) {
    label = new QLabel(LangText(id), gbTitle);
    grid->addWidget(label, r, 0);
    grid->addWidget(field, r, 1);
    if (required) grid->addWidget(RequiredMark(gbTitle), r, 2);
    if (extra) grid->addWidget(extra, r, 3);
  };
  edtDeviceName = new QLineEdit(gbTitle);
  edtManufacture = new QLineEdit(gbTitle);
  edtOUI = new QLineEdit(gbTitle);
  edtSerialNum = new QLineEdit(gbTitle);
  cbDeviceType = new QComboBox(gbTitle);
  btnDeviceType = new QPushButton(LangText(40006).trimmed(), gbTitle);
  cbDeviceGroup = new QComboBox(gbTitle);
  row(0, lblDeviceName, 40002, edtDeviceName, true);
  row(1, lblManufacture, 40003, edtManufacture, false);
  row(2, lblOUI, 40004, edtOUI, true);
  row(3, lblSerialNum, 40005, edtSerialNum, true);
  row(4, lblDeviceType, 40006, cbDeviceType, true, btnDeviceType);
  row(5, lblDeviceGroup, 40007, cbDeviceGroup, false);
  grid->setColumnStretch(1, 1);
  grid->setColumnMinimumWidth(1, 240);

  bbtnOk = new QPushButton(LangText(40008), this);
  bbtnOk->setDefault(true);
  bbtnCancel = new QPushButton(LangText(40009).isEmpty() ? QStringLiteral("Cancel") : LangText(40009), this);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(bbtnOk);
  buttons->addWidget(bbtnCancel);
  auto* all = new QVBoxLayout(this);
  all->addWidget(gbTitle);
  all->addLayout(buttons);
  setTabOrder(edtDeviceName, edtManufacture);
  setTabOrder(edtManufacture, edtOUI);
  setTabOrder(edtOUI, edtSerialNum);
  setTabOrder(edtSerialNum, cbDeviceType);
  setTabOrder(cbDeviceType, cbDeviceGroup);
  setTabOrder(cbDeviceGroup, btnDeviceType);
  setTabOrder(btnDeviceType, bbtnOk);
  setTabOrder(bbtnOk, bbtnCancel);

  connect(bbtnOk, &QPushButton::clicked, this, [this] { bbtnOkClick(); });
  connect(btnDeviceType, &QPushButton::clicked, this, [this] { btnDeviceTypeClick(); });
  BindButton(bbtnCancel, vcl::mrCancel);

  // Groups in ascending id order, without the tree's root and its node for devices without group.
  const std::string all2 = LoadLangString(2), none3 = LoadLangString(3);
  if (context_) {
    for (const auto& [id, node] : context_->nodesByGroup) {
      if (!node) continue;
      const std::string caption = node->text(0).toStdString();
      if (caption == all2 || caption == none3 || id < 0) continue;
      groups.emplace(caption, id);
      cbDeviceGroup->addItem(QText(caption));
    }
  }
  cbDeviceGroup->setCurrentIndex(-1);

  if (!context_) return;
  const std::string host = context_->hubHost;
  const int port = context_->hubPort;
  DeviceTypeMap fetched;
  const int ok = CallOffGuiThread([&] { return queryDeviceTypeRequest(host, port, fetched); });
  types = std::move(fetched);
  if (ok) {
    for (const auto& [pos, t] : types) cbDeviceType->addItem(QText(t.name));
    if (cbDeviceType->count() > 0) cbDeviceType->setCurrentIndex(0);
  } else {
    types.clear();
    Warn(this, 40023);
  }
  qarv::plugin::BindFormHelp(this, [this] { qarv::plugin::ShowPluginFormHelp(context_, 59018); });
}

void TAddDeviceForm::bbtnOkClick() {
  const std::string name = TrimText(edtDeviceName->text());
  const std::string oui = TrimText(edtOUI->text());
  const std::string serial = TrimText(edtSerialNum->text());
  const std::string maker = TrimText(edtManufacture->text());
  const std::string type = TrimText(cbDeviceType->currentText());
  struct Check {
    bool failed;
    unsigned text;
    QWidget* focus;
  } checks[] = {
      // An OUI is six hexadecimal digits.
      {name.empty(), 40015, edtDeviceName},  {!FitsField(name, 80, kFieldBytes), 40019, edtDeviceName},
      {oui.empty(), 40016, edtOUI},          {oui.size() > 6, 40021, edtOUI},
      {serial.empty(), 40018, edtSerialNum}, {!FitsField(serial, 64, kFieldBytes), 40022, edtSerialNum},
      {!FitsField(maker, 64, kFieldBytes), 40020, edtManufacture}, {type.empty(), 40017, cbDeviceType},
  };
  for (const auto& c : checks) {
    if (!c.failed) continue;
    Warn(this, c.text);
    c.focus->setFocus();
    return;
  }
  const std::string groupName = TrimText(cbDeviceGroup->currentText());
  int groupId = -1;
  if (!groupName.empty()) {
    auto it = groups.find(groupName);
    if (it != groups.end()) groupId = it->second;
  }
  DeviceData d;
  d.deviceName = name;
  d.oui = oui;
  d.manufacturer = maker;
  d.serialNumber = serial;
  d.productClass = type;
  d.informInterval = 1800;
  d.pollInterval = 300;
  d.authType = "NONE";
  d.groupId = groupId;
  const std::string host = context_->hubHost, login = context_->loginName;
  const int port = context_->hubPort;
  const int result = CallOffGuiThread([&] { return addDeviceRequest(host, port, login, d); });
  if (result == 1) {
    Inform(this, 40011);
    {
      std::lock_guard<std::recursive_mutex> lock(context_->DevicesLock());
      context_->devices.emplace(MakeDeviceKey(d), d);
    }
    SetModalResult(vcl::mrOk);
  } else {
    Warn(this, result == -1 ? 40013 : 40012);
  }
}

void TAddDeviceForm::FillTypes(const std::string& keep) {
  cbDeviceType->clear();
  types.clear();
  const std::string host = context_->hubHost;
  const int port = context_->hubPort;
  DeviceTypeMap fetched;
  CallOffGuiThread([&] { return queryDeviceTypeRequest(host, port, fetched); });
  types = std::move(fetched);
  int select = 0;
  for (const auto& [pos, t] : types) {
    if (t.name == keep) select = cbDeviceType->count();
    cbDeviceType->addItem(QText(t.name));
  }
  if (cbDeviceType->count() > 0) cbDeviceType->setCurrentIndex(select);
}

void TAddDeviceForm::btnDeviceTypeClick() {
  try {
    _DeviceTypeForm = new TDeviceTypeForm(this, context_);
    _DeviceTypeForm->ShowModal();
  } catch (...) {
  }
  delete _DeviceTypeForm;
  _DeviceTypeForm = nullptr;
  FillTypes(TrimText(cbDeviceType->currentText()));
}

}  // namespace qarv::inventory
