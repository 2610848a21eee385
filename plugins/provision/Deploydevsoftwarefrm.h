#pragma once
// The software deploy dialog: one image of the software library, a task name, the dispatch way
// and the devices; OK checks all of it, that every device is of a class the image suits and that
// the file server is on, then creates the task, links the image and adds the devices.
//
// Easy to get wrong: when linking the image or adding the devices fails, the task just created
// is deleted again, so a failed OK never leaves a task behind.
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <string>
#include <vector>

#include "plugins/host/plugin_context.h"
#include "platform/vcl/modalresult.h"
#include "plugins/provision/records.h"

namespace vcl {
class VirtualListModel;
}

namespace qarv::provision {

// True when `productClass` equals one of `types` byte for byte.
bool IsSuitableDeviceType(const std::vector<std::string>& types, const std::string& productClass);
// The product classes of a software's suitable-device-types text: the whole text when it holds no
// ";", else every piece that a ";" ends (empty pieces included).
std::vector<std::string> SuitableDeviceTypes(const std::string& text);

class TDeployDevSoftwareForm : public vcl::ModalForm {
 public:
  TDeployDevSoftwareForm(QWidget* owner, PluginContext* context);

  QGroupBox* gbSelectDevice;
  QLabel* lblDevSoftware;
  QLineEdit* edtDevSoftware;
  QPushButton* btnSelectDevSoftware;
  QPushButton* btnDeviceSoftLib;
  QGroupBox* gbTaskProperty;
  QLabel* lblTaskName;
  QLineEdit* edtTaskName;
  QLabel* lblTaskType;
  QLabel* lblTaskTypeName;
  QLabel* lblDispatchType;
  QComboBox* cbDispatchWay;
  QLabel* lblDispatchTime;
  QComboBox* cbDispatchTime;
  QLineEdit* edtTime;
  QComboBox* cbTimeUnit;
  QLabel* lblTaskDesc;
  QPlainTextEdit* memoDesc;
  QGroupBox* gbDeployDevice;
  QPushButton* btnSelectDev;
  QPushButton* btnRemove;
  QPushButton* btnRemoveAll;
  QLabel* lblTotal;
  // Says why Select Device is off while the list holds devices.
  QLabel* lblSelectNote;
  QTableView* lvDevice;
  QPushButton* bbtnOk;
  QPushButton* bbtnCancel;

  PluginContext* context;
  std::vector<DeviceData> deviceList;
  std::vector<std::string> suitableTypes;
  std::vector<int> unsuitableRows;
  SoftwareData software;

  // The opener's preset: this image only, the software buttons hidden.
  void PresetSoftware(const SoftwareData& s);

  void btnSelectDevSoftwareClick();
  void btnDeviceSoftLibClick();
  void cbDispatchWayChange();
  QString lvDeviceData(int row, int column) const;
  void btnSelectDevClick();
  void btnRemoveClick();
  void btnRemoveAllClick();
  void bbtnCancelClick();
  void bbtnOKClick();
  // Rewrites the total and the list after a change of deviceList.
  void showDevices();

  // Context help of the form (help commands 1 and 8).
  void FormHelp();

 private:
  void showSoftwareName(const QString& name);

  vcl::VirtualListModel* model_;
};

}  // namespace qarv::provision
