#pragma once
// The software picker: every image of the library, fetched anew at each opening into the
// picker's own list; OK takes a copy of the selected row's record into `selectedSoftware`.
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <vector>

#include "plugins/host/plugin_context.h"
#include "platform/vcl/modalresult.h"
#include "plugins/provision/records.h"

namespace vcl {
class VirtualListModel;
}

namespace qarv::provision {

class TSelectDeviceSoftForm : public vcl::ModalForm {
 public:
  TSelectDeviceSoftForm(QWidget* owner, PluginContext* context);

  QLabel* lblTotal;
  QTableView* lvSoftware;
  QPushButton* btnOk;
  QPushButton* btnCancel;

  PluginContext* context;
  std::vector<SoftwareData> softwareList;
  SoftwareData selectedSoftware;

  void LoadSoftwareList();
  // Lists these records with their count.
  void ShowSoftwareList(const std::vector<SoftwareData>& list);
  QString lvSoftwareData(int row, int column) const;
  void btnOkClick();

 private:
  vcl::VirtualListModel* model_;
};

}  // namespace qarv::provision
