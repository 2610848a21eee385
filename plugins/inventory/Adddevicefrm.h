#pragma once
// The dialog that registers one device by hand: name, manufacturer, OUI, serial number, device
// type and an optional group; on OK the entries are checked in a fixed order and AddDevice sent.
// Easy to get wrong: limits are UTF-8 bytes of the trimmed texts, and an accepted device goes into
// the client's map with the id the module gave, unless the map holds its key already.
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <map>
#include <string>

#include "plugins/host/plugin_context.h"
#include "platform/vcl/modalresult.h"
#include "plugins/inventory/records.h"

namespace qarv::inventory {

class TAddDeviceForm : public vcl::ModalForm {
 public:
  TAddDeviceForm(QWidget* owner, PluginContext* context);

  QGroupBox* gbTitle;
  QLabel* lblDeviceName;
  QLineEdit* edtDeviceName;
  QLabel* lblManufacture;
  QLineEdit* edtManufacture;
  QLabel* lblOUI;
  QLineEdit* edtOUI;
  QLabel* lblSerialNum;
  QLineEdit* edtSerialNum;
  QLabel* lblDeviceType;
  QComboBox* cbDeviceType;
  QPushButton* btnDeviceType;
  QLabel* lblDeviceGroup;
  QComboBox* cbDeviceGroup;
  QPushButton* bbtnOk;
  QPushButton* bbtnCancel;

  void bbtnOkClick();
  void btnDeviceTypeClick();

  // Group name to id, and the device types by their position in the module's reply.
  std::map<std::string, int> groups;
  DeviceTypeMap types;

 private:
  void FillTypes(const std::string& keep);
  PluginContext* context_;
};

extern "C" {
#pragma GCC visibility push(default)
extern TAddDeviceForm* _AddDeviceForm;
#pragma GCC visibility pop
}

}  // namespace qarv::inventory
