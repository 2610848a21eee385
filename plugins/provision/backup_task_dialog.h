#pragma once
// What the add and modify backup task dialogs share: the group box of the task's fields (dispatch
// way and delay, backup folder, description), the task's device list, OK and Cancel, and the rules
// of the dispatch controls. Each dialog adds its own first row and, for add, the folder button.
//
// Easy to get wrong: widgets are made in tab order, so a dialog's own widgets are made by the
// hooks at their place in the sequence, never before or after the build.
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <functional>

#include "plugins/host/plugin_context.h"
#include "platform/vcl/modalresult.h"
#include "plugins/provision/Taskdevicelist.h"

namespace qarv::provision {

// The longest task description the module keeps, in bytes of UTF-8.
constexpr std::size_t kBackupDescBytes = 256;

// The delay of the dispatch controls in minutes (0 for dispatch way 0). A delayed dispatch needs
// a delay (text 49038) of 1 to 43200 minutes (text 49039); a refusal focuses `edtTime`.
bool ReadBackupDelay(QComboBox* cbDispatchWay, QLineEdit* edtTime, QComboBox* cbDateUnit, int& minutes);
// Shows the dispatch controls of the way chosen: the "now" box for way 0, delay and unit otherwise.
void ShowBackupDispatch(QComboBox* cbDispatchWay, QComboBox* cbDispatchTime, QLineEdit* edtTime,
                        QComboBox* cbDateUnit);
// Whether every device's backup file fits the folder: the module pushes a file only when
// `storedDir` + "|" + "<OUI>-<SN>.cfg" (".log" for type 1) holds at most 255 bytes. Otherwise text
// 48204 names the first device that does not fit, and the answer is false.
bool BackupFolderFits(QWidget* form, const std::string& storedDir, int type, const std::vector<DeviceData>& devices);
// Fills the three dispatch lists (built-in English texts without a language library).
void FillBackupDispatchLists(QComboBox* cbDispatchWay, QComboBox* cbDispatchTime, QComboBox* cbDateUnit);

// The controls both dialogs hold, under the names the dialogs give them.
struct BackupTaskFields {
  QGroupBox* gbBasicInformation;
  QLabel* lblTaskName;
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
  QPushButton* bbtnCancel;
  TTaskDeviceList* gbDeviceList;
};

// A field in a row with the red star of a required value after it (and `extra` between them).
using MarkedRow = std::function<QHBoxLayout*(QWidget* field, QWidget* extra)>;

// What one dialog puts into the shared build.
struct BackupTaskDialogHooks {
  unsigned titleId = 0;
  // Makes the first row's widgets in the group box, right after the task name label.
  std::function<void(QWidget* box)> makeNameRow;
  // Lays the first row out in grid row 0 from column 1.
  std::function<void(QGridLayout* grid, const MarkedRow& marked)> layNameRow;
  // Makes a button after the folder edit that stands between it and its star; none when empty.
  std::function<QWidget*(QWidget* box)> makeFolderButton;
};

// Builds the dialog's widgets and layout into `form` and `fields`; the OK button (text 48112),
// made between the device list and Cancel.
QPushButton* BuildBackupTaskDialog(vcl::ModalForm* form, PluginContext* context, BackupTaskFields& fields,
                                   const BackupTaskDialogHooks& hooks);

}  // namespace qarv::provision
