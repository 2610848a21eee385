#pragma once
// The modify backup task dialog: dispatch way and delay, backup folder, description and devices of
// one task; its name and other fields stay. A task that finished with full success opens as a
// read-only view (the list decides).
//
// Easy to get wrong: a changed device list is rewritten whole (delete all, add the list); when the
// add fails the devices the task held go back, so a failed OK never loses the task or its devices.
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <vector>

#include "client/common/plugin_context.h"
#include "platform/vcl/modalresult.h"
#include "plugins/provision/Taskdevicelist.h"
#include "plugins/provision/records.h"

class TModifyDeviceBackupTaskForm : public vcl::ModalForm {
 public:
  TModifyDeviceBackupTaskForm(QWidget* owner, PluginContext* context, const BackupDeviceTaskData& task);

  QGroupBox* gbBasicInformation;
  QLabel* lblTaskName;
  QLabel* lblName;
  QLabel* lblDispatchWay;
  QComboBox* cbDispatchWay;
  QLabel* lblDispatchTime;
  QComboBox* cbDispatchTime;
  QLineEdit* edtTime;
  QComboBox* cbDateUnit;
  QLabel* lblBackupDir;
  QLineEdit* edtBackupDir;
  QLabel* lblTaskDesc;
  QPlainTextEdit* memoDesc;
  QPushButton* bbtnModify;
  QPushButton* bbtnCancel;
  TTaskDeviceList* gbDeviceList;

  PluginContext* context;
  BackupDeviceTaskData task;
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
