#pragma once
// The device picker of every plug-in: the devices of the client's map in pages of a virtual list,
// each with a check mark, narrowed by a text search on one field. After OK the caller walks
// `devices` and `checkMarks` together; a device is picked when its mark is 1.
//
// Easy to get wrong: the list shows one page, so a row's device is devices[firstIndex + row];
// a click flips the mark of the row under the mouse, not of a row selected earlier. By keyboard the
// search field has the focus first (Enter searches), and Space flips the mark of the list's current
// row.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <string>
#include <vector>

#include "plugins/host/plugin_context.h"
#include "platform/vcl/modalresult.h"
#include "plugins/common/paging_bar.h"

namespace vcl {
class VirtualListModel;
}

// The paging controls (Label1 .. comboPage) come from PagingControls.
class TSelectDeviceForm : public vcl::ModalForm, public qarv::plugin::PagingControls {
 public:
  TSelectDeviceForm(QWidget* owner, PluginContext* context);
  ~TSelectDeviceForm() override;

  // The result: copies of the listed devices and one mark per device (1 picked).
  std::vector<DeviceData> devices;
  std::vector<int> checkMarks;
  // The picked devices, in the list's order.
  std::vector<DeviceData> TickedDevices() const;

  int currentPage = 1;
  int pageCount = 1;
  int total = 0;
  int pageSize = 50;
  int firstIndex = 0;
  int rowsInView = 0;

  QComboBox* cbCondition;
  QLineEdit* edtCondition;
  QPushButton* btnSearch;
  QPushButton* btnRefresh;
  QTableView* ListView1;
  QPushButton* btnAll;
  QPushButton* btnNo;
  // How many devices are ticked of all the list holds: Check All ticks the page shown only.
  QLabel* lblTicked;
  QPushButton* btnOk;
  QPushButton* btnCancel;

  // The "Attribution" text of a group: the captions from the first level below the tree's root
  // down to the group, joined by "/"; text 3 when the client knows no such group.
  std::string GetGroupName(int groupId) const;

  void btnHomeClick();
  void btnPriorClick();
  void btnNextClick();
  void btnEndClick();
  void edtPageKeyDown();  // Enter in the page edit
  void btnSearchClick();
  void comboPageChange();
  QString ListView1Data(int row, int column) const;
  void btnRefreshClick();
  void btnAllClick();
  void btnNoClick();
  void showTicked();
  // A press of a mouse button on list row `row` of the page (-1: below the last row).
  void ListView1MouseDown(int row);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void InitGUILanguageResource();
  void LoadDevices();
  void ShowList();
  void UpdatePageButtons();

  PluginContext* context_;
  vcl::VirtualListModel* model_;
};

extern "C" {
// The picker while it is shown by this library's forms.
extern TSelectDeviceForm* _SelectDeviceForm;
}
