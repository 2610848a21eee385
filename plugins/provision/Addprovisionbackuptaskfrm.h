#pragma once
// The add backup task dialog: name, type (configuration or log file), dispatch way and delay, the
// folder of this computer that receives the backup files, a description and the devices. OK
// creates the task, then gives it its devices; when that fails the task is deleted again.
//
// Easy to get wrong: limits are bytes of UTF-8 as the module reads them (a name of 29, a
// description of 256), and the folder travels with "|" in place of every "/".
#include <string>

#include "plugins/provision/backup_task_dialog.h"
#include "plugins/provision/provision_messages.h"
#include "plugins/provision/records.h"


namespace qarv::provision {

// The fields shared with the modify dialog come from BackupTaskFields.
class TAddProvisionBackupTaskForm : public vcl::ModalForm, public BackupTaskFields {
 public:
  TAddProvisionBackupTaskForm(QWidget* owner, PluginContext* context);

  QLineEdit* edtTaskName;
  QLabel* lblTaskType;
  QComboBox* cbTaskType;
  QPushButton* btnSelect;
  QPushButton* bbtnAdd;

  PluginContext* context;

  void cbDispatchWayChange();
  void btnSelectClick();
  void bbtnAddClick();
  // Context help at the form's help key.
  void FormHelp();
  // The folder dialog; the chosen folder, empty when cancelled.
  QString BrowseBackupFolder();
};

}  // namespace qarv::provision
