#pragma once
// The add backup task dialog: name, type (configuration or log file), dispatch way and delay, the
// folder of this computer that receives the backup files, a description and the devices. OK
// creates the task, then gives it its devices; when that fails the task is deleted again.
//
// Easy to get wrong: limits are bytes of UTF-8 as the module reads them (a name of 29, a
// description of 256), and the folder travels with "|" in place of every "/".
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <string>

#include "client/common/plugin_context.h"
#include "platform/vcl/modalresult.h"
#include "plugins/provision/Taskdevicelist.h"
#include "plugins/provision/records.h"

// The longest task name and description the module keeps, in bytes of UTF-8.
constexpr std::size_t kBackupNameBytes = 29;
constexpr std::size_t kBackupDescBytes = 256;

// The delay of the dispatch controls in minutes (0 for dispatch way 0). A delayed dispatch needs
// a delay (text 49038) of 1 to 43200 minutes (text 49039); a refusal focuses `edtTime`.
bool ReadBackupDelay(QComboBox* cbDispatchWay, QLineEdit* edtTime, QComboBox* cbDateUnit, int& minutes);
// Shows the dispatch controls of the way chosen: the "now" box for way 0, delay and unit otherwise.
void ShowBackupDispatch(QComboBox* cbDispatchWay, QComboBox* cbDispatchTime, QLineEdit* edtTime,
                        QComboBox* cbDateUnit);
// Fills the three dispatch lists (built-in English texts without a language library).
void FillBackupDispatchLists(QComboBox* cbDispatchWay, QComboBox* cbDispatchTime, QComboBox* cbDateUnit);

class TAddProvisionBackupTaskForm : public vcl::ModalForm {
 public:
  TAddProvisionBackupTaskForm(QWidget* owner, PluginContext* context);

  QGroupBox* gbBasicInformation;
  QLabel* lblTaskName;
  QLineEdit* edtTaskName;
  QLabel* lblTaskType;
  QComboBox* cbTaskType;
  QLabel* lblDispatchWay;
  QComboBox* cbDispatchWay;
  QLabel* lblDispatchTime;
  QComboBox* cbDispatchTime;
  QLineEdit* edtTime;
  QComboBox* cbDateUnit;
  QLabel* lblBackupDir;
  QLineEdit* edtBackupDir;
  QPushButton* btnSelect;
  QLabel* lblTaskDesc;
  QPlainTextEdit* memoDesc;
  QPushButton* bbtnAdd;
  QPushButton* bbtnCancel;
  TTaskDeviceList* gbDeviceList;

  PluginContext* context;

  void cbDispatchWayChange();
  void btnSelectClick();
  void bbtnAddClick();
  // Context help at the form's help key.
  void FormHelp();
  // The folder dialog; the chosen folder, empty when cancelled.
  QString BrowseBackupFolder();
};
