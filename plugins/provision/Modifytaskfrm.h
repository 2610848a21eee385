#pragma once
// The modify deploy task dialog: dispatch way and time, description, the task's devices and, for a
// software task, its image; a task finished with full success opens as a read-only view.
//
// Easy to get wrong: the devices are rewritten whole (delete all, add the list); when the add
// fails after the delete the old devices are added back, so a task never stays without devices.
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <string>
#include <vector>

#include "plugins/host/plugin_context.h"
#include "platform/vcl/modalresult.h"
#include "plugins/provision/Taskdevicelist.h"
#include "plugins/provision/records.h"

namespace qarv::provision {

class TModifyTaskFrom : public vcl::ModalForm {
 public:
  TModifyTaskFrom(QWidget* owner, PluginContext* context);

  QGroupBox* gbTitle;
  QLabel* lblTaskSatus;
  QLabel* lblStatus;
  QLabel* lblTaskName;
  QLabel* lblName;
  QLabel* lblTaskType;
  QLabel* lblType;
  QLabel* lblDispatchType;
  QComboBox* cmbWay;
  QLabel* lblDispatchTime;
  QComboBox* cmbTime;
  QLineEdit* edtTime;
  QLabel* lblTime;
  QLabel* lblDeployContent;
  QLineEdit* edtContent;
  QPushButton* btnDetail;
  QLabel* lblDescription;
  QPlainTextEdit* memDesc;
  QPushButton* btnOk;
  QPushButton* btnCancel;
  TTaskDeviceList* gbDeviceList;

  int taskId = 0;
  // The task's change counter when the form showed it: the save carries it (changed_meanwhile.h).
  int openedSeq = 0;
  PluginContext* context;
  DevTemplateData templateRecord;
  SoftwareData software;
  int softwareChanged = 0;
  std::vector<std::string> suitableDeviceTypes;
  std::vector<int> unsuitableDevices;
  // The devices the task held when the dialog opened (added back when a rewrite fails).
  std::vector<DeviceData> loadedDevices;

  void LoadTaskDevices();
  void LoadDeployContent();
  // Fills the task fields from the list's copy of the task; `editable` false gives the view.
  void ShowTask(const TaskData& task, bool editable);
  void cmbWayChange();
  void cmbTimeChange();
  void btnOkClick();
  void btnCancelClick();
  void btnDetailClick();

  // Context help of the form (help commands 1 and 8).
  void FormHelp();

 private:
  void setTimeEditable(bool on);
  int taskType() const;
  bool readOnly() const;
  std::string host() const;
  int port() const;
  std::string login() const;
};

}  // namespace qarv::provision
