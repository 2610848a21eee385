#include "plugins/provision/Addprovisionbackuptaskfrm.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <ctime>

#include "client/common/langtext.h"
#include "platform/vcl/messagebox.h"
#include "plugins/common/blocking_call.h"
#include "plugins/common/form_help.h"
#include "plugins/common/form_text.h"
#include "plugins/provision/backup_requests.h"
#include "plugins/provision/backup_texts.h"
#include "plugins/provision/dialog_parts.h"
#include "plugins/provision/file_choice.h"

using provision_forms::Box;
using qarv::plugin::CallOffGuiThread;
using qarv::plugin::LangText;
using qarv::plugin::Utf8;

bool ReadBackupDelay(QComboBox* cbDispatchWay, QLineEdit* edtTime, QComboBox* cbDateUnit, int& minutes) {
  minutes = 0;
  if (cbDispatchWay->currentIndex() == 0) return true;
  QWidget* form = edtTime->window();
  if (edtTime->text().isEmpty()) {
    edtTime->setFocus();
    Box(form, 49038, vcl::MB_OK | vcl::MB_ICONWARNING);
    return false;
  }
  long long n = 0;
  const bool number = provision_forms::ReadWholeNumber(edtTime->text(), n);
  if (number && cbDateUnit->currentIndex() == 1) n *= 1440;
  if (!number || n < 1 || n > 43200) {
    edtTime->setFocus();
    Box(form, 49039, vcl::MB_OK | vcl::MB_ICONWARNING);
    return false;
  }
  minutes = static_cast<int>(n);
  return true;
}

void ShowBackupDispatch(QComboBox* cbDispatchWay, QComboBox* cbDispatchTime, QLineEdit* edtTime,
                        QComboBox* cbDateUnit) {
  const bool now = cbDispatchWay->currentIndex() == 0;
  cbDispatchTime->setVisible(now);
  edtTime->setVisible(!now);
  cbDateUnit->setVisible(!now);
}

void FillBackupDispatchLists(QComboBox* cbDispatchWay, QComboBox* cbDispatchTime, QComboBox* cbDateUnit) {
  cbDispatchWay->addItems({LangText(48021), LangText(48020)});
  cbDispatchTime->addItem(LangText(48116));
  cbDateUnit->addItems({LangText(48115), LangText(48114)});
}

TAddProvisionBackupTaskForm::TAddProvisionBackupTaskForm(QWidget* owner, PluginContext* ctx)
    : vcl::ModalForm(owner), context(ctx) {
  resize(880, 640);
  setWindowTitle(LangText(48101));
  gbBasicInformation = new QGroupBox(LangText(48102), this);
  QWidget* box = gbBasicInformation;
  auto mark = [box] {
    auto* star = new QLabel(QStringLiteral("*"), box);
    star->setStyleSheet(QStringLiteral("color: red;"));
    return star;
  };
  lblTaskName = new QLabel(LangText(48004), box);
  edtTaskName = new QLineEdit(box);
  lblTaskType = new QLabel(LangText(48005), box);
  cbTaskType = new QComboBox(box);
  cbTaskType->addItems({LangText(48029), LangText(48044)});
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
  edtBackupDir->setReadOnly(true);
  btnSelect = new QPushButton(QStringLiteral("..."), box);
  btnSelect->setFixedWidth(36);
  lblTaskDesc = new QLabel(LangText(48014), box);
  memoDesc = new QPlainTextEdit(box);
  memoDesc->setFixedHeight(64);

  auto* grid = new QGridLayout(box);
  auto withMark = [&](QWidget* field, QWidget* extra = nullptr) {
    auto* row = new QHBoxLayout;
    row->addWidget(field, 1);
    if (extra) row->addWidget(extra);
    row->addWidget(mark());
    return row;
  };
  grid->addWidget(lblTaskName, 0, 0);
  grid->addLayout(withMark(edtTaskName), 0, 1);
  grid->addWidget(lblTaskType, 0, 2);
  grid->addLayout(withMark(cbTaskType), 0, 3);
  grid->addWidget(lblDispatchWay, 1, 0);
  grid->addLayout(withMark(cbDispatchWay), 1, 1);
  grid->addWidget(lblDispatchTime, 1, 2);
  auto* timeRow = new QHBoxLayout;
  timeRow->addWidget(cbDispatchTime, 1);
  timeRow->addWidget(edtTime, 1);
  timeRow->addWidget(cbDateUnit);
  grid->addLayout(timeRow, 1, 3);
  grid->addWidget(lblBackupDir, 2, 0);
  grid->addLayout(withMark(edtBackupDir, btnSelect), 2, 1, 1, 3);
  grid->addWidget(lblTaskDesc, 3, 0, Qt::AlignTop);
  grid->addWidget(memoDesc, 3, 1, 1, 3);
  grid->setColumnStretch(1, 1);
  grid->setColumnStretch(3, 1);

  gbDeviceList = new TTaskDeviceList(this, context);
  gbDeviceList->lvDevice->setColumnHidden(6, true);  // a new task has no results
  bbtnAdd = new QPushButton(LangText(48112), this);
  bbtnAdd->setDefault(true);
  bbtnCancel = new QPushButton(LangText(48113), this);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(bbtnAdd);
  buttons->addWidget(bbtnCancel);
  auto* all = new QVBoxLayout(this);
  all->addWidget(gbBasicInformation);
  all->addWidget(gbDeviceList, 1);
  all->addLayout(buttons);

  cbDispatchWayChange();
  connect(cbDispatchWay, &QComboBox::currentIndexChanged, this, [this] { cbDispatchWayChange(); });
  connect(btnSelect, &QPushButton::clicked, this, [this] { btnSelectClick(); });
  connect(bbtnAdd, &QPushButton::clicked, this, [this] { bbtnAddClick(); });
  qarv::plugin::BindFormHelp(this, [this] { FormHelp(); });
  BindButton(bbtnCancel, vcl::mrCancel);
}

void TAddProvisionBackupTaskForm::cbDispatchWayChange() {
  ShowBackupDispatch(cbDispatchWay, cbDispatchTime, edtTime, cbDateUnit);
}

QString TAddProvisionBackupTaskForm::BrowseBackupFolder() {
  return provision_forms::ChooseFile(this, provision_forms::FileChoice::Folder);
}

void TAddProvisionBackupTaskForm::btnSelectClick() {
  const QString folder = BrowseBackupFolder();
  if (!folder.isEmpty()) edtBackupDir->setText(folder);
}

void TAddProvisionBackupTaskForm::bbtnAddClick() {
  const unsigned warn = vcl::MB_OK | vcl::MB_ICONWARNING;
  const std::string name = qarv::plugin::TrimText(edtTaskName->text());
  if (name.empty()) {
    Box(this, 48128, warn);
    return;
  }
  if (name.size() > kBackupNameBytes) {
    Box(this, 48129, warn);
    return;
  }
  int delay = 0;
  if (!ReadBackupDelay(cbDispatchWay, edtTime, cbDateUnit, delay)) return;
  const std::string dir = SplitPathPieces(Utf8(edtBackupDir->text()));
  if (dir.empty()) {
    Box(this, 49040, warn);
    return;
  }
  const std::string desc = Utf8(memoDesc->toPlainText());
  if (desc.size() > kBackupDescBytes) {
    Box(this, 48130, warn);
    return;
  }
  if (gbDeviceList->devices.empty()) {
    Box(this, 48133, warn);
    return;
  }
  BackupDeviceTaskData task;
  task.name = name;
  task.type = cbTaskType->currentIndex() == 0 ? 0 : 1;
  const int now = static_cast<int>(std::time(nullptr));
  task.createTime = now;
  task.dispatchWay = cbDispatchWay->currentIndex() == 0 ? 0 : 1;
  task.dispatchTime = delay;
  task.creator = context->loginName;
  task.status = 0;
  task.backupDir = dir;
  task.startTime = now;
  task.endTime = now;
  task.description = desc;
  const std::string host = context->hubHost, login = context->loginName;
  const int port = context->hubPort;
  const int added = CallOffGuiThread([&] { return addBackupDeviceTaskRequest(host, port, login, task); });
  if (added == 0) {
    Box(this, 48126, warn);
    return;
  }
  if (added == -1) {
    Box(this, 48127, warn);
    return;
  }
  const std::vector<DeviceData> devices = gbDeviceList->devices;
  const int id = task.id;
  const int given = CallOffGuiThread([&] {
    if (addBackupTaskDevicesRequest(host, port, login, 0, id, devices) != 0) return 1;
    // No task without its devices.
    deleteBackupDeviceTaskRequest(host, port, login, id);
    return 0;
  });
  if (!given) {
    Box(this, 48126, warn);
    return;
  }
  Box(this, 48125, vcl::MB_OK | vcl::MB_ICONINFORMATION);
  SetModalResult(vcl::mrOk);
}

void TAddProvisionBackupTaskForm::FormHelp() { qarv::plugin::ShowPluginFormHelp(context, 59036); }
