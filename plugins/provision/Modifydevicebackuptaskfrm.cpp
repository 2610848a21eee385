/*
 * Shows an existing backup task in the shared backup task dialog and writes the operator's changes
 * back. Saving checks the input, asks for confirmation, sends the task and then, if the device
 * list changed, replaces the task's devices by a delete and an add. `task` holds the task as last
 * loaded or saved, and `loadedDevices` the device list to put back when the replacement fails.
 * Both move on only after the matching request succeeded, so the form can stay open after a
 * failure and be confirmed again.
 */
#include "plugins/provision/Modifydevicebackuptaskfrm.h"

#include "plugins/host/langtext.h"
#include "platform/vcl/messagebox.h"
#include "plugins/common/blocking_call.h"
#include "plugins/common/form_help.h"
#include "plugins/common/form_text.h"
#include "plugins/provision/backup_requests.h"
#include "plugins/provision/backup_texts.h"
#include "plugins/provision/dialog_parts.h"

namespace qarv::provision {

using provision_forms::Box;
using qarv::plugin::CallOffGuiThread;
using qarv::plugin::LangText;
using qarv::plugin::QText;
using qarv::plugin::Utf8;

TModifyDeviceBackupTaskForm::TModifyDeviceBackupTaskForm(QWidget* owner, PluginContext* ctx,
                                                         const BackupDeviceTaskData& t)
    : vcl::ModalForm(owner), context(ctx), task(t) {
  // The hooks must be set before the build call that receives them. They put a label where the
  // name goes, so the name is shown but cannot be edited here.
  BackupTaskDialogHooks hooks;
  hooks.titleId = 48201;
  hooks.makeNameRow = [this](QWidget* box) { lblName = new QLabel(box); };
  hooks.layNameRow = [this](QGridLayout* grid, const MarkedRow&) { grid->addWidget(lblName, 0, 1, 1, 3); };
  bbtnModify = BuildBackupTaskDialog(this, context, *this, hooks);
  setObjectName("ModifyDeviceBackupTaskForm");
  bbtnModify->setObjectName("bbtnModify");

  // Filled in before the signals are connected, so setting the combo box does not call the
  // handler; showTask calls it once itself when the delay fields are set.
  showTask();
  connect(cbDispatchWay, &QComboBox::currentIndexChanged, this, [this] { cbDispatchWayChange(); });
  connect(bbtnModify, &QPushButton::clicked, this, [this] { bbtnModifyClick(); });
  qarv::plugin::BindFormHelp(this, [this] { FormHelp(); });
  BindButton(bbtnCancel, vcl::mrCancel);
}

void TModifyDeviceBackupTaskForm::showTask() {
  lblName->setText(QText(task.name));
  // Any dispatch way other than 0 shows as the second choice, and saving writes that choice back
  // as 1.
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
  // Keeps the loaded list apart from the one the operator edits; bbtnModifyClick needs it to
  // restore the devices.
  loadedDevices = gbDeviceList->devices;
}

void TModifyDeviceBackupTaskForm::cbDispatchWayChange() {
  ShowBackupDispatch(cbDispatchWay, cbDispatchTime, edtTime, cbDateUnit);
}

// Turns the form into a viewer. The folder and the description are set read-only rather than
// disabled, so their text can still be selected and scrolled.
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
  // Line breaks count as CR LF, as the module stores them.
  const std::string desc = qarv::plugin::WithCrLf(memoDesc->toPlainText());
  // The limit counts bytes after the line breaks became two characters: "a", a break and "b" take
  // 4 bytes. A text of exactly kBackupDescBytes passes.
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
  if (!BackupFolderFits(this, dir, task.type, gbDeviceList->devices)) return;
  // Asked before anything is sent: a No leaves the task as the module holds it.
  if (!gbDeviceList->RerunConfirmed()) return;
  const bool folderChanged = dir != task.backupDir;
  // Taken now because `task` is overwritten after the save, and the closing message still needs
  // the earlier receivers.
  const std::string earlierReceivers = task.receivers;
  // Edits go into a copy, so a refused or failed request leaves `task` and its counter as they
  // were for the next try.
  BackupDeviceTaskData changed = task;
  if (folderChanged) changed.receivers = context->loginName;
  changed.dispatchWay = cbDispatchWay->currentIndex() == 0 ? 0 : 1;
  changed.dispatchTime = delay;
  changed.backupDir = dir;
  changed.description = desc;
  const std::string host = context->hubHost, login = context->loginName;
  const int port = context->hubPort;
  qarv::plugin::ChangedMeanwhile who;
  const int modified =
      CallOffGuiThread([&] { return modifyBackupDeviceTaskRequest(host, port, login, changed, &who); });
  // Tested before the plain failure below, so a conflict with another operator gets its own
  // message and not the general one.
  if (qarv::plugin::TellChangedMeanwhile(this, modified, who)) {
    // Another operator's change (of the task or its devices) stays; none of this form's is sent.
    changedMeanwhile = true;
    return;
  }
  if (modified == 0) {
    Box(this, 48202, warn);
    return;
  }
  // The change took the counter on: a second OK of this form is no change made meanwhile.
  changed.modifySeq = qarv::plugin::SeqAfterSave(changed.modifySeq);
  // Stored before the devices are sent: if that step fails, the task itself is already saved, and
  // the next OK must start from its new counter.
  task = changed;
  if (gbDeviceList->devicesChanged) {
    // Copies for the work off the GUI thread, which then does not touch the form's own lists.
    const std::vector<DeviceData> list = gbDeviceList->devices, old = loadedDevices;
    const int id = task.id;
    const int rewritten = CallOffGuiThread([&] {
      // Adding follows only a delete that worked; if the delete is refused, there is nothing to
      // put back. If the add fails with devices A and B held and A, B and C wanted, whatever part
      // arrived is deleted and A and B are sent again.
      if (deleteBackupTaskDevicesRequest(host, port, login, id) == 0) return 0;
      if (addBackupTaskDevicesRequest(host, port, login, 1, id, list) != 0) return 1;
      // The task keeps the devices it held rather than none (or a part of the new list).
      deleteBackupTaskDevicesRequest(host, port, login, id);
      if (!old.empty()) addBackupTaskDevicesRequest(host, port, login, 1, id, old);
      return 0;
    });
    // loadedDevices still names the earlier list here, so another OK has it to fall back on.
    if (!rewritten) {
      Box(this, 48202, warn);
      return;
    }
    loadedDevices = list;
  }
  SetModalResult(vcl::mrOk);
  if (!folderChanged) {
    Box(this, 48203, vcl::MB_OK | vcl::MB_ICONINFORMATION);
    return;
  }
  // The module makes this operator the task's only receiver: said, and whose client gave them up.
  const std::string shownDir = ShowPathPieces(dir);
  // The second text also names the earlier receivers, and is used only when they differ from this
  // operator: with "op1" before and "op2" logged in both are told, while an empty value or "op2"
  // gives the folder alone.
  const std::string text = earlierReceivers.empty() || earlierReceivers == login
                               ? LoadLangFormat(48291, "%s", shownDir.c_str())
                               : LoadLangFormat(48292, "%s%s", shownDir.c_str(), earlierReceivers.c_str());
  provision_forms::BoxText(this, QText(text), vcl::MB_OK | vcl::MB_ICONINFORMATION);
}

void TModifyDeviceBackupTaskForm::FormHelp() { qarv::plugin::ShowPluginFormHelp(context, 59037); }

}  // namespace qarv::provision
