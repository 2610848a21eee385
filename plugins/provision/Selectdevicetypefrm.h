#pragma once
// The device-type picker of the add software dialog: every device type of the inventory, each row
// ticked or unticked by a press on it; the ticks belong to the types, not to the visible rows.
#include <QGroupBox>
#include <QPushButton>
#include <QTableView>
#include <vector>

#include "plugins/host/plugin_context.h"
#include "platform/vcl/modalresult.h"
#include "plugins/inventory/records.h"

namespace vcl {
class VirtualListModel;
}

namespace qarv::provision {

using namespace qarv::inventory;

class TSelectDeviceTypeForm : public vcl::ModalForm {
 public:
  TSelectDeviceTypeForm(QWidget* owner, PluginContext* context);

  QGroupBox* gbDeviceList;
  QTableView* lvDeviceType;
  QPushButton* btnOk;
  QPushButton* btnCancel;

  PluginContext* context;
  DeviceTypeMap deviceTypes;  // keys 1..n in reply order
  std::vector<int> checkFlags;  // index k for key k; index 0 unused

  void LoadDeviceTypes();
  // Lists these types, none ticked.
  void ShowDeviceTypes(const DeviceTypeMap& types);
  QString lvDeviceTypeData(int row, int column) const;
  // A press on the list: the selected row's tick turns over.
  void lvDeviceTypeMouseDown();
  // Flips the mark of list row `row` (a click on it, or Space with it current).
  void flipRow(int row);

 private:
  vcl::VirtualListModel* model_;
};

}  // namespace qarv::provision
