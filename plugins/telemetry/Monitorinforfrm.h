#pragma once
// The monitor list: every monitor of the telemetry module, filtered by item type, device name
// and status, paged, with Add, Delete, Enable, Suspend, poll interval and the chart view.
//
// Easy to get wrong: a row shows only after the module accepted its change, and the page, first
// row and row count always stay within the monitors held.
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTableView>
#include <string>
#include <vector>

#include "plugins/host/plugin_context.h"
#include "platform/vcl/modalresult.h"
#include "platform/vcl/virtuallist.h"
#include "plugins/telemetry/telemetry_records.h"

namespace qarv::telemetry {

class TMonitorInforForm : public vcl::ModalForm {
 public:
  TMonitorInforForm(QWidget* owner, PluginContext* context);

  QGroupBox* gbQueryCondition;
  QLabel* lblObject;
  QComboBox* cbObjects;
  QLabel* lblDeviceName;
  QLineEdit* edtDeviceName;
  QLabel* lblRunStatus;
  QComboBox* cbRunStatus;
  QPushButton* btnQuery;
  QPushButton* btnReset;
  QGroupBox* gbMonitorList;
  QPushButton* btnAdd;
  QPushButton* btnDelete;
  QPushButton* btnRefresh;
  QPushButton* btnEnabled;
  QPushButton* btnSuspend;
  QLabel* lblTotal;
  QPushButton* btnHome;
  QPushButton* btnPrior;
  QPushButton* btnNext;
  QPushButton* btnEnd;
  QLabel* lblEach;
  QComboBox* comboPage;
  QTableView* lvDataStatDevice;
  vcl::VirtualListModel* listModel;
  QMenu* pmMenu;
  QAction* pmSetPollInterval;
  QAction* pmViewDetail;

  void btnQueryClick();
  void btnResetClick();
  void btnRefreshClick();
  void btnAddClick();
  void btnDeleteClick();
  void btnEnabledClick();
  void btnSuspendClick();
  void btnHomeClick();
  void btnPriorClick();
  void btnNextClick();
  void btnEndClick();
  void comboPageChange();
  void pmSetPollIntervalClick();
  void pmViewDetailClick();
  void lvDataStatDeviceDblClick();
  void cbObjectsExit();
  void edtDeviceNameExit();
  void cbRunStatusExit();

  const std::vector<DataStatDevice>& monitors() const { return monitors_; }
  // Shows these monitors from page 1 (the screens tool's sample rows).
  void setMonitors(std::vector<DataStatDevice> monitors);
  int page() const { return page_; }
  int pageCount() const { return pageCount_; }
  int firstRow() const { return first_; }
  int rowsShown() const { return rows_; }
  // The monitor rows selected, ascending.
  std::vector<int> selectedRows() const;
  void selectRows(const std::vector<int>& rows);

 private:
  struct Condition {
    int object = 0;
    std::string name;
    int status = 0;
  };

  QString lvDataStatDeviceData(int row, int column) const;
  void loadAllMonitors();
  void showFirstPage();
  void updatePaging();
  void setStatusOfSelected(int status);
  void lvDataStatDeviceContextPopup(const QPoint& pos);

  PluginContext* context_;
  std::vector<DataStatDevice> monitors_;
  int pageSize_ = 15;
  int page_ = 1;
  int pageCount_ = 1;
  int total_ = 0;
  int first_ = 0;
  int rows_ = 0;
  Condition saved_;
  Condition applied_;
};

extern TMonitorInforForm* MonitorInforForm;

}  // namespace qarv::telemetry
