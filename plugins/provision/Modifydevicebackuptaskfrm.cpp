#include "plugins/provision/Modifydevicebackuptaskfrm.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "client/common/langtext.h"
#include "platform/vcl/messagebox.h"
#include "plugins/common/blocking_call.h"
#include "plugins/common/form_help.h"
#include "plugins/common/form_text.h"
#include "plugins/provision/Addprovisionbackuptaskfrm.h"
#include "plugins/provision/backup_requests.h"
#include "plugins/provision/backup_texts.h"
#include "plugins/provision/dialog_parts.h"

using provision_forms::Box;
using qarv::plugin::CallOffGuiThread;
using qarv::plugin::LangText;
using qarv::plugin::QText;
using qarv::plugin::Utf8;

TModifyDeviceBackupTaskForm::TModifyDeviceBackupTaskForm(QWidget* owner, PluginContext* ctx,
                                                         const BackupDeviceTaskData& t)
    : vcl::ModalForm(owner), context(ctx), task(t) {
  resize(880, 640);
  setWindowTitle(LangText(48201));
  gbBasicInformation = new QGroupBox(LangText(48102), this);
  QWidget* box = gbBasicInformation;
  auto mark = [box] {
    auto* star = new QLabel(QStringLiteral("*"), box);
    star->setStyleSheet(QStringLiteral("color: red;"));
    return star;
  };
  lblTaskName = new QLabel(LangText(48004), box);
  lblName = new QLabel(box);
  lblDispatchWay = new QLabel(LangText(48131), box);
  cbDispatchWay = new QComboBox(box);
  lblDispatchTime = new QLabel(LangText(48132), box);
  cbDispatchTime = new QComboBox(box);
  edtTime = new QLineEdit(box);
  edtTime->setMaxLength(6);
  provision_forms::DigitsOnly(edtTime);
  cbDateUnit = new QComboBox(box);
  FillBackupDispatchLists(cbDispatchWay, cbDispatchTime, cbDateUnit);
  lblBackupDir = new QLabel(LangText(48119), box);
  edtBackupDir = new QLineEdit(box);
  lblTaskDesc = new QLabel(LangText(48014), box);
  memoDesc = new QPlainTextEdit(box);
  memoDesc->setFixedHeight(64);

  auto* grid = new QGridLayout(box);
  grid->addWidget(lblTaskName, 0, 0);
  grid->addWidget(lblName, 0, 1, 1, 3);
  grid->addWidget(lblDispatchWay, 1, 0);
  auto* wayRow = new QHBoxLayout;
  wayRow->addWidget(cbDispatchWay, 1);
  wayRow->addWidget(mark());
  grid->addLayout(wayRow, 1, 1);
  grid->addWidget(lblDispatchTime, 1, 2);
  auto* timeRow = new QHBoxLayout;
  timeRow->addWidget(cbDispatchTime, 1);
  timeRow->addWidget(edtTime, 1);
  timeRow->addWidget(cbDateUnit);
  grid->addLayout(timeRow, 1, 3);
  grid->addWidget(lblBackupDir, 2, 0);
  auto* dirRow = new QHBoxLayout;
  dirRow->addWidget(edtBackupDir, 1);
  dirRow->addWidget(mark());
  grid->addLayout(dirRow, 2, 1, 1, 3);
  grid->addWidget(lblTaskDesc, 3, 0, Qt::AlignTop);
  grid->addWidget(memoDesc, 3, 1, 1, 3);
  grid->setColumnStretch(1, 1);
  grid->setColumnStretch(3, 1);

  gbDeviceList = new TTaskDeviceList(this, context);
  bbtnModify = new QPushButton(LangText(48112), this);
  bbtnModify->setDefault(true);
  bbtnCancel = new QPushButton(LangText(48113), this);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(bbtnModify);
  buttons->addWidget(bbtnCancel);
  auto* all = new QVBoxLayout(this);
  all->addWidget(gbBasicInformation);
  all->addWidget(gbDeviceList, 1);
  all->addLayout(buttons);

  showTask();
  connect(cbDispatchWay, &QComboBox::currentIndexChanged, this, [this] { cbDispatchWayChange(); });
  connect(bbtnModify, &QPushButton::clicked, this, [this] { bbtnModifyClick(); });
  qarv::plugin::BindFormHelp(this, [this] { FormHelp(); });
  BindButton(bbtnCancel, vcl::mrCancel);
}

void TModifyDeviceBackupTaskForm::showTask() {
  lblName->setText(QText(task.name));
  cbDispatchWay->setCurrentIndex(task.dispatchWay == 0 ? 0 : 1);
  if (task.dispatchWay != 0) {
    int count = 0, unit = 0;
    DelayInUnits(task.dispatchTime, count, unit);
    edtTime->setText(QString::number(count));
    cbDateUnit->setCurrentIndex(unit);
  }
  cbDispatchWayChange();
  edtBackupDir->setText(QText(ShowPathPieces(task.backupDir)));
  memoDesc->setPlainText(QText(task.description));
  const std::string host = context->hubHost;
  const int port = context->hubPort, id = task.id;
  gbDeviceList->LoadTaskDevices([&](std::vector<TaskDeviceData>& rows) {
    return CallOffGuiThread([&] { return queryBackupTaskDevicesRequest(host, port, id, rows); });
  });
  loadedDevices = gbDeviceList->devices;
}

void TModifyDeviceBackupTaskForm::cbDispatchWayChange() {
  ShowBackupDispatch(cbDispatchWay, cbDispatchTime, edtTime, cbDateUnit);
}

void TModifyDeviceBackupTaskForm::SetReadOnly() {
  bbtnModify->hide();
  cbDispatchWay->setEnabled(false);
  cbDispatchTime->setEnabled(false);
  edtTime->setEnabled(false);
  cbDateUnit->setEnabled(false);
  edtBackupDir->setReadOnly(true);
  memoDesc->setReadOnly(true);
  gbDeviceList->SetReadOnly(true);
}

void TModifyDeviceBackupTaskForm::bbtnModifyClick() {
  const unsigned warn = vcl::MB_OK | vcl::MB_ICONWARNING;
  int delay = 0;
  if (!ReadBackupDelay(cbDispatchWay, edtTime, cbDateUnit, delay)) return;
  const std::string desc = Utf8(memoDesc->toPlainText());
  if (desc.size() > kBackupDescBytes) {
    Box(this, 48130, warn);
    return;
  }
  if (gbDeviceList->devices.empty()) {
    Box(this, 48133, warn);
    return;
  }
  const std::string dir = SplitPathPieces(Utf8(edtBackupDir->text()));
  if (dir.empty()) {
    Box(this, 49040, warn);
    return;
  }
  BackupDeviceTaskData changed = task;
  changed.dispatchWay = cbDispatchWay->currentIndex() == 0 ? 0 : 1;
  changed.dispatchTime = delay;
  changed.backupDir = dir;
  changed.description = desc;
  const std::string host = context->hubHost, login = context->loginName;
  const int port = context->hubPort;
  if (CallOffGuiThread([&] { return modifyBackupDeviceTaskRequest(host, port, login, changed); }) == 0) {
    Box(this, 48202, warn);
    return;
  }
  task = changed;
  if (gbDeviceList->devicesChanged) {
    const std::vector<DeviceData> list = gbDeviceList->devices, old = loadedDevices;
    const int id = task.id;
    const int rewritten = CallOffGuiThread([&] {
      if (deleteBackupTaskDevicesRequest(host, port, login, id) == 0) return 0;
      if (addBackupTaskDevicesRequest(host, port, login, 1, id, list) != 0) return 1;
      // The task keeps the devices it held rather than none (or a part of the new list).
      deleteBackupTaskDevicesRequest(host, port, login, id);
      if (!old.empty()) addBackupTaskDevicesRequest(host, port, login, 1, id, old);
      return 0;
    });
    if (!rewritten) {
      Box(this, 48202, warn);
      return;
    }
    loadedDevices = list;
  }
  SetModalResult(vcl::mrOk);
  Box(this, 48203, vcl::MB_OK | vcl::MB_ICONINFORMATION);
}

void TModifyDeviceBackupTaskForm::FormHelp() { qarv::plugin::ShowPluginFormHelp(context, 59037); }
