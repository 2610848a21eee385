#pragma once
// The device list of a task dialog (modify deploy task, add and modify backup task): a paged
// virtual list over the dialog's own copies of the devices, with Select Device, Remove, Remove All,
// the page buttons, the page size and the one-line prompt. The dialog's OK sends `devices` whole
// when `devicesChanged` is 1.
//
// Easy to get wrong: row r shows devices[firstRow + r]; a task device that the client's map does
// not hold is kept (shown by its id) so that rewriting the list never drops it.
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <functional>
#include <vector>

#include "plugins/host/plugin_context.h"
#include "plugins/provision/records.h"

namespace vcl {
class VirtualListModel;
}

namespace qarv::provision {

class TTaskDeviceList : public QGroupBox {
 public:
  TTaskDeviceList(QWidget* parent, PluginContext* context);

  QPushButton* btnSelectDev;
  QLabel* lblSelectNote;  // shown while Select Device is off because devices are listed
  QPushButton* btnRemove;
  QPushButton* btnRemoveAll;
  QTableView* lvDevice;
  QPushButton* btnHome;
  QPushButton* btnPrior;
  QPushButton* btnNext;
  QPushButton* btnEnd;
  QComboBox* comboPage;
  QLabel* lblEach;
  QLabel* lblTotal;

  std::vector<DeviceData> devices;
  std::vector<TaskDeviceData> taskDevices;  // the task's rows as the module gave them (Result column)
  int currentPage = 0;
  int pageCount = 0;
  int total = 0;
  int pageSize = 5;
  int firstRow = 0;
  int rowsOnPage = 0;
  int devicesChanged = 0;

  // Fills the list from the task's device rows that `query` fetches (1 on success): page 1, the
  // select button off. A failure shows text 47053 and leaves the list as it was.
  bool LoadTaskDevices(const std::function<int(std::vector<TaskDeviceData>&)>& query);
  QString lvDeviceData(int row, int column) const;
  void btnHomeClick();
  void btnPriorClick();
  void btnNextClick();
  void btnEndClick();
  void comboPageChange();
  void btnSelectDevClick();
  // Select Device on for an empty, editable list; otherwise off, with the note when devices are listed.
  void ShowSelectState();
  void btnRemoveClick();
  void btnRemoveAllClick();
  void SetButtonStatus();
  void SetPrompt();
  // Removes the devices at these ascending indexes and re-pages as Remove does.
  void RemoveDevices(const std::vector<int>& indexes);
  // Whether the task has run for one of its devices already (a row holds a result).
  bool TaskHasRun() const;
  // The dialog's OK asks before a changed list of a task that has run is sent: the list goes as
  // "delete every device, add the list again", and the module runs the task again for every device
  // of the list, their earlier results replaced. True when nothing needs asking or the person said
  // Yes; false: nothing may be sent.
  bool RerunConfirmed();
  // The read-only view: no picking or removing; paging stays.
  void SetReadOnly(bool readOnly);
  // Selects the list rows of these device indexes that are on the page in view.
  void SelectDevices(const std::vector<int>& indexes);

 private:
  void ShowPage();
  void RepageAfterRemoval();
  void FitResultColumn();
  void FitRowHeights(int resultWidth);
  bool eventFilter(QObject* watched, QEvent* event) override;

  PluginContext* context_;
  vcl::VirtualListModel* model_;
  bool readOnly_ = false;
};

}  // namespace qarv::provision
