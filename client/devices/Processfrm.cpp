#include "client/devices/Processfrm.h"

#include <QCloseEvent>
#include <mutex>

#include "plugins/host/plugin_context.h"
#include "client/devices/device_cache.h"
#include "client/devices/form_support.h"
#include "plugins/inventory/device_requests.h"
#include "plugins/inventory/rpc_requests.h"

using namespace qarv::inventory;

using devices::Box;
using devices::Text;

TProcessForm* ProcessForm = nullptr;

namespace {
constexpr int kKind[4] = {0, 1, 2, 3};  // change kind that ModifyDevice sends last, by mode
}  // namespace

TProcessForm::TProcessForm(QWidget* owner, PluginContext& context, BatchInput input, bool start)
    : vcl::ModalForm(owner), context_(context), input_(std::move(input)) {
  setObjectName("ProcessForm");
  setWindowTitle("Process");
  setFixedSize(294, 93);
  CGauge1 = new QProgressBar(this);
  CGauge1->setGeometry(16, 16, 261, 21);
  CGauge1->setRange(0, 100);
  CGauge1->setValue(0);
  CGauge1->setStyleSheet("QProgressBar { border: 1px solid #606060; background: white; text-align: center; }"
                         "QProgressBar::chunk { background: #008000; }");
  lblTotal = new QLabel("Total:", this);
  lblTotal->setGeometry(16, 56, 60, 17);
  lblSum = new QLabel("0", this);
  lblSum->setGeometry(78, 56, 60, 17);
  lblOperate = new QLabel("Deleting:", this);
  lblOperate->setGeometry(140, 56, 100, 17);
  lblRecord = new QLabel("0", this);
  lblRecord->setGeometry(242, 56, 48, 17);
  if (LangLibraryLoaded()) {
    setWindowTitle(Text(31102));
    lblTotal->setText(Text(31103));
    lblOperate->setText(Text(31105));
  }
  if (owner) move(owner->geometry().center() - rect().center());
  hubHost_ = context.hubHost;
  hubPort_ = context.hubPort;
  login_ = context.loginName;
  if (start) worker_ = std::thread([this] { processThreadProc(); });
}

TProcessForm::~TProcessForm() {
  cancel_ = true;
  if (worker_.joinable()) worker_.join();
  handOver_.close();
}

void TProcessForm::FormCloseQuery() {
  cancel_ = true;
  if (worker_.joinable()) worker_.join();
}

void TProcessForm::closeEvent(QCloseEvent* event) {
  FormCloseQuery();
  vcl::ModalForm::closeEvent(event);
}

void TProcessForm::reject() {
  FormCloseQuery();
  vcl::ModalForm::reject();
}

void TProcessForm::postProgress(int done, int count) {
  post([this, done, count] {
    processed = done;
    CGauge1->setValue(count == 0 ? 100 : done * 100 / count);
    gaugeSteps.push_back(CGauge1->value());
    if (done != count) {
      lblRecord->setText(QString::number(done));
    } else {
      lblRecord->hide();
      lblOperate->setText(Text(31107));
    }
  });
}

void TProcessForm::postStop(unsigned textId, unsigned captionId, unsigned icon) {
  post([this, textId, captionId, icon] {
    failed = true;
    Box(this, textId, icon, captionId);
  });
}

void TProcessForm::processThreadProc() {
  post([this] { CGauge1->setValue(0); });
  switch (input_.mode) {
    case 0: deleteDevices(); break;
    case 1:
    case 2: setInterval(); break;
    case 3: addDevicesToGroup(); break;
    case 4: queueRpcOperations(); break;
    default: break;
  }
  post([this] { SetModalResult(vcl::mrOk); });
}

void TProcessForm::deleteDevices() {
  const int count = static_cast<int>(input_.keys.size());
  post([this, count] {
    total = count;
    lblSum->setText(QString::number(count));
    lblOperate->setText(Text(31104));
  });
  for (int i = 0; i < count && !cancel_; ++i) {
    int id = 0;
    {
      std::lock_guard lock(context_.DevicesLock());
      auto it = context_.devices.find(input_.keys[i]);
      if (it == context_.devices.end()) continue;
      id = it->second.id;
    }
    // A record whose id the module never gave cannot name a device there.
    if (id <= 0) continue;
    if (deleteDeviceRequest(hubHost_, hubPort_, login_, {id}) != 1) {
      postStop(31108, 6, vcl::MB_ICONERROR);
      return;
    }
    {
      std::lock_guard lock(context_.DevicesLock());
      auto it = context_.devices.find(input_.keys[i]);
      if (it != context_.devices.end()) {
        GDeviceDeque::instance()->remove(&it->second);
        context_.devices.erase(it);
      }
    }
    postProgress(i + 1, count);
  }
}

void TProcessForm::setInterval() {
  const bool inform = input_.mode == 1;
  const int count = static_cast<int>(input_.copies.size());
  post([this, count] {
    total = count;
    lblSum->setText(QString::number(count));
    lblOperate->setText(Text(31105));
  });
  for (int i = 0; i < count && !cancel_; ++i) {
    DeviceData device = input_.copies[i];
    (inform ? device.informInterval : device.pollInterval) = input_.value;
    device.reserved = kKind[input_.mode];
    if (modifyDeviceRequest(hubHost_, hubPort_, login_, device) != 1) {
      postStop(inform ? 31109 : 31110, 6, vcl::MB_ICONERROR);
      return;
    }
    {
      std::lock_guard lock(context_.DevicesLock());
      auto it = context_.devices.find(MakeDeviceKey(device));
      if (it != context_.devices.end()) (inform ? it->second.informInterval : it->second.pollInterval) = input_.value;
    }
    postProgress(i + 1, count);
  }
}

void TProcessForm::addDevicesToGroup() {
  const int count = static_cast<int>(input_.keys.size());
  post([this, count] {
    total = count;
    lblSum->setText(QString::number(count));
    lblOperate->setText(Text(31106));
  });
  // -2 is the client's "all devices", no group of the module's.
  if (input_.groupId == -2) return;
  for (int i = 0; i < count && !cancel_; ++i) {
    DeviceData device;
    {
      std::lock_guard lock(context_.DevicesLock());
      auto it = context_.devices.find(input_.keys[i]);
      if (it == context_.devices.end()) continue;
      device = it->second;
    }
    device.groupId = input_.groupId;
    device.reserved = kKind[3];
    if (modifyDeviceRequest(hubHost_, hubPort_, login_, device) != 1) {
      // The record keeps the group the module still has for it.
      postStop(31111, 1, vcl::MB_ICONINFORMATION);
      continue;
    }
    {
      std::lock_guard lock(context_.DevicesLock());
      auto it = context_.devices.find(input_.keys[i]);
      if (it != context_.devices.end()) {
        it->second.groupId = device.groupId;
        it->second.reserved = device.reserved;
      }
    }
    postProgress(i + 1, count);
  }
}

void TProcessForm::queueRpcOperations() {
  const int count = static_cast<int>(input_.deviceIds.size());
  post([this, count] {
    total = count;
    lblSum->setText(QString::number(count));
    lblOperate->setText(Text(31112));
  });
  for (int i = 0; i < count && !cancel_; ++i) {
    RpcOperatorData op;
    op.deviceId = input_.deviceIds[i];
    op.method = input_.method;
    if (addRpcOperatorRquest(hubHost_.c_str(), hubPort_, login_.c_str(), &op) == 0) {
      postStop(8, 1, vcl::MB_OK);
      return;
    }
    post([this, op] { context_.pendingRpcOperations.push_back(op); });
    postProgress(i + 1, count);
  }
}

bool RunBatch(QWidget* owner, PluginContext& context, BatchInput input) {
  bool failed = true;
  try {
    ProcessForm = new TProcessForm(owner, context, std::move(input));
    ProcessForm->ShowModal();
    failed = ProcessForm->failed || ProcessForm->processed != ProcessForm->total;
  } catch (const std::exception& e) {
    vcl::MessageBox(owner, QString::fromUtf8(e.what()), Text(1), vcl::MB_ICONERROR);
  }
  delete ProcessForm;
  ProcessForm = nullptr;
  return !failed;
}
