#pragma once
// The configuration deploy wizard: page 1 a template of the library and the devices, page 2 the
// task's name, dispatch and description; Finish creates the task with every device id in one
// request.
//
// Easy to get wrong: a template handed over by the template library locks the choice; with no
// template chosen Finish sends nothing (the module would otherwise get template id 1).
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTreeWidget>
#include <map>
#include <string>

#include "plugins/host/plugin_context.h"
#include "platform/vcl/modalresult.h"
#include "plugins/provision/records.h"

namespace qarv::provision {

class TDeployProvisionForm : public vcl::ModalForm {
 public:
  TDeployProvisionForm(QWidget* owner, PluginContext* context);

  QStackedWidget* PageControl1;
  QWidget* SelectDeployDev;
  QWidget* SetTaskProperty;
  QGroupBox* SelectConfigTemplate;
  QLabel* lbName;
  QComboBox* combName;
  QPushButton* btnConfigTempLib;
  QLabel* lbDesc;
  QPlainTextEdit* memDesc;
  QGroupBox* DeployDev;
  QPushButton* btnSelectDevice;
  QPushButton* btnRemove;
  QPushButton* btnRemoveAll;
  QLabel* lblTotal;
  QLabel* lblSum;
  QLabel* lblReplaces;  // a new pick replaces the list
  QTreeWidget* ListView1;
  QPushButton* btnNext;
  QPushButton* btnCancel;
  QGroupBox* groupSet;
  QLabel* lblTaskName;
  QLineEdit* edtTaskName;
  QLabel* lblTaskType;
  QLabel* lblProvision;
  QLabel* lblDispatchType;
  QComboBox* combDispatchWay;
  QLabel* lblDispatchTime;
  QComboBox* combDispatchTime;
  QLineEdit* edtTime;
  QLabel* lblTime;
  QLabel* lblTaskDesc;
  QPlainTextEdit* memTaskDesc;
  QPushButton* btnPrevious;
  QPushButton* btnFinish;
  QPushButton* btnSetCancel;

  PluginContext* pickerContext;
  PluginContext* context;
  std::map<std::string, DevTemplateData> templates;

  void combNameChange();
  void btnNextClick();
  void btnPreviousClick();
  void btnCancelClick();
  void btnSetCancelClick();
  void btnFinishClick();
  void btnSelectDeviceClick();
  void btnRemoveClick();
  void btnRemoveAllClick();
  void combDispatchWayChange();
  void combDispatchTimeChange();
  void btnConfigTempLibClick();
  // One row of the device list: status image, id, name, OUI, serial, IP, manufacturer, class, group.
  void AddDeviceRow(const DeviceData& device, const std::string& groupText);

  // Context help of the form (help commands 1 and 8).
  void FormHelp();

 private:
  void fillTemplateList();
  // The library's templates read again, the chosen one kept when it is still there.
  void reloadTemplates();
  void showDescription();
  void setTimeEditable(bool on);
};

}  // namespace qarv::provision
