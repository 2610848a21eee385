#include "plugins/provision/Addprovisionbackuptaskfrm.h"

#include <ctime>

#include "plugins/host/langtext.h"
#include "platform/vcl/messagebox.h"
#include "plugins/common/blocking_call.h"
#include "plugins/common/form_help.h"
#include "plugins/common/form_text.h"
#include "plugins/provision/backup_requests.h"
#include "plugins/provision/backup_texts.h"
#include "plugins/provision/dialog_parts.h"
#include "plugins/provision/file_choice.h"

namespace qarv::provision {

using provision_forms::Box;
using qarv::plugin::CallOffGuiThread;
using qarv::plugin::LangText;
using qarv::plugin::Utf8;

TAddProvisionBackupTaskForm::TAddProvisionBackupTaskForm(QWidget* owner, PluginContext* ctx)
    : vcl::ModalForm(owner), context(ctx) {
  BackupTaskDialogHooks hooks;
  hooks.titleId = 48101;
  hooks.makeNameRow = [this](QWidget* box) {
    edtTaskName = new QLineEdit(box);
    lblTaskType = new QLabel(LangText(48005), box);
    cbTaskType = new QComboBox(box);
    cbTaskType->addItems({LangText(48029), LangText(48044)});
  };
  hooks.layNameRow = [this](QGridLayout* grid, const MarkedRow& marked) {
    grid->addLayout(marked(edtTaskName, nullptr), 0, 1);
    grid->addWidget(lblTaskType, 0, 2);
    grid->addLayout(marked(cbTaskType, nullptr), 0, 3);
  };
  hooks.makeFolderButton = [this](QWidget* box) {
    btnSelect = new QPushButton(QStringLiteral("..."), box);
    btnSelect->setFixedWidth(36);
    return btnSelect;
  };
  bbtnAdd = BuildBackupTaskDialog(this, context, *this, hooks);
  setObjectName("AddProvisionBackupTaskForm");
  edtTaskName->setObjectName("edtTaskName");
  btnSelect->setObjectName("btnSelect");
  bbtnAdd->setObjectName("bbtnAdd");
  // The folder is chosen with "...", never typed: the field says so while it is empty.
  edtBackupDir->setReadOnly(true);
  edtBackupDir->setPlaceholderText(LangText(63568));
  edtBackupDir->setToolTip(LangText(63568));
  gbDeviceList->lvDevice->setColumnHidden(6, true);  // a new task has no results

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
  if (name.size() > static_cast<size_t>(provision_gui::kBackupNameBytes)) {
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
  // Line breaks count as CR LF, as the module stores them.
  const std::string desc = qarv::plugin::WithCrLf(memoDesc->toPlainText());
  if (desc.size() > kBackupDescBytes) {
    Box(this, 48130, warn);
    return;
  }
  if (gbDeviceList->devices.empty()) {
    Box(this, 48133, warn);
    return;
  }
  const int type = cbTaskType->currentIndex() == 0 ? 0 : 1;
  if (!BackupFolderFits(this, dir, type, gbDeviceList->devices)) return;
  BackupDeviceTaskData task;
  task.name = name;
  task.type = type;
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

}  // namespace qarv::provision
