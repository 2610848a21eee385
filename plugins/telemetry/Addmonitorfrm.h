#pragma once
// Sets up monitors: the item types ticked, the devices picked and one poll interval. OK makes sure
// the module knows how to read each item on each device's product class (sending it from the
// monitor item file when missing), then adds every monitor, asking before overwriting one.
//
// Easy to get wrong: any stop leaves the dialog open with what the module already accepted.
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <array>
#include <string>
#include <vector>

#include "plugins/host/plugin_context.h"
#include "platform/vcl/modalresult.h"
#include "platform/vcl/virtuallist.h"
#include "plugins/telemetry/telemetry_records.h"

namespace qarv::telemetry {

class TAddMonitorForm : public vcl::ModalForm {
 public:
  TAddMonitorForm(QWidget* owner, PluginContext* context);

  QGroupBox* gbObjects;
  std::array<QCheckBox*, telemetry::kItemTypeCount> itemBoxes{};  // cbCPUUtilizationRate .. cbWLANOutputFlows
  QGroupBox* gbAdvancedOptions;
  QLabel* lblPollInterval;
  QLineEdit* edtPollInterval;
  QLabel* lblTimePrompt;
  QGroupBox* gbDevice;
  QPushButton* btnSelectDev;
  QPushButton* btnRemove;
  QPushButton* btnRemoveAll;
  QLabel* lblTotal;
  QTableView* lvDevice;
  vcl::VirtualListModel* deviceModel;
  QPushButton* bbtnOk;
  QPushButton* bbtnCancel;

  void btnSelectDevClick();
  void btnRemoveClick();
  void btnRemoveAllClick();
  void bbtnOkClick();

  // The item objects of an item type for a product class from the monitor item file: 1, 0 or -1.
  int readStatItemObjects(int itemType, const std::string& productClass);

  const std::vector<DeviceData>& selectedDevices() const { return devices_; }
  const std::vector<DataStatItemObject>& itemObjects() const { return itemObjects_; }
  bool ticked(int itemType) const { return ticks_[static_cast<size_t>(itemType)]; }
  // The monitor item file read by this dialog (tests point it elsewhere).
  std::string itemFilePath;

 private:
  QString lvDeviceData(int row, int column) const;
  void showTotal();
  // Makes sure the module can read the item on the device's product class; false: run stopped.
  bool ensureItemObject(int itemType, const DeviceData& device);

  PluginContext* context_;
  std::vector<DeviceData> devices_;
  DataStatDevice monitor_;
  std::vector<DataStatItemObject> itemObjects_;
  std::array<bool, telemetry::kItemTypeCount> ticks_{};
};

extern TAddMonitorForm* AddMonitorForm;

}  // namespace qarv::telemetry
