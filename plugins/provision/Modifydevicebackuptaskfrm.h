#pragma once
// The modify backup task dialog: dispatch way and delay, backup folder, description and devices of
// one task; its name and other fields stay. A task that finished with full success opens as a
// read-only view (the list decides).
//
// Easy to get wrong: a changed device list is rewritten whole (delete all, add the list); when the
// add fails the devices the task held go back, so a failed OK never loses the task or its devices.
#include <vector>

#include "plugins/provision/backup_task_dialog.h"
#include "plugins/provision/records.h"

namespace qarv::provision {

// The fields shared with the add dialog come from BackupTaskFields.
class TModifyDeviceBackupTaskForm : public vcl::ModalForm, public BackupTaskFields {
 public:
  TModifyDeviceBackupTaskForm(QWidget* owner, PluginContext* context, const BackupDeviceTaskData& task);

  QLabel* lblName;
  QPushButton* bbtnModify;

  PluginContext* context;
  BackupDeviceTaskData task;  // as opened: its change counter goes with the save (changed_meanwhile.h)
  // A save was refused because another operator changed the task after it was opened.
  bool changedMeanwhile = false;
  // The devices the task held when the dialog opened.
  std::vector<DeviceData> loadedDevices;

  void cbDispatchWayChange();
  void bbtnModifyClick();
  // Context help at the form's help key.
  void FormHelp();
  // The read-only view of a finished task.
  void SetReadOnly();

 private:
  void showTask();
};

}  // namespace qarv::provision
