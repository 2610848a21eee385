#pragma once
// The backup task list: every configuration-backup task of the module a page at a time, narrowed
// by name and type on the server, with Add, Modify (or the view of a task finished with full
// success), Delete and Refresh.
//
// Easy to get wrong: the query sends the name only as an SQL literal with every ' and \ doubled,
// exactly as the module reads it; row r always shows tasks[firstRow + r].
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <string>
#include <vector>

#include "plugins/host/plugin_context.h"
#include "plugins/host/rights.h"
#include "platform/vcl/modalresult.h"
#include "plugins/provision/records.h"

namespace vcl {
class VirtualListModel;
}

namespace qarv::provision {

class TBackupProvisionForm : public vcl::ModalForm {
 public:
  TBackupProvisionForm(QWidget* owner, PluginContext* context);

  QGroupBox* gbQuery;
  QLabel* lblTaskName;
  QLineEdit* edtTaskName;
  QLabel* lblTaskType;
  QComboBox* cbTaskType;
  QPushButton* btnQuery;
  QPushButton* btnReset;
  QGroupBox* gbList;
  QPushButton* btnAdd;
  QPushButton* btnModify;
  QPushButton* btnDelete;
  QPushButton* btnRefresh;
  QTableView* lvTask;
  QLabel* lblTotal;
  QPushButton* btnHome;
  QPushButton* btnPrior;
  QPushButton* btnNext;
  QPushButton* btnEnd;
  QComboBox* cbPageItem;
  QLabel* lblEach;

  PluginContext* context;
  std::vector<BackupDeviceTaskData> tasks;
  int currentPage = 1;
  int pageCount = 0;
  int recordCount = 0;
  int pageSize = 50;
  int firstRow = 0;
  int rowsOnPage = 0;
  std::string lastQueryName, resetName;
  int lastQueryType = 0, resetType = 0;
  TRightsTable rightsTable;

  void LoadBackupTaskList();
  // Shows these tasks from page 1 (an empty list: a prompt of zeros).
  void ShowTaskList(const std::vector<BackupDeviceTaskData>& list);
  QString lvTaskData(int row, int column) const;
  void btnHomeClick();
  void btnPriorClick();
  void btnNextClick();
  void btnEndClick();
  void cbPageItemChange();
  void btnQueryClick();
  void btnResetClick();
  void edtTaskNameExit();
  void cbTaskTypeExit();
  void btnAddClick();
  void btnModifyClick();
  void lvTaskDblClick();
  void btnDeleteClick();
  void btnRefreshClick();
  // Context help at the form's help key.
  void FormHelp();
  void SetButtonStatus();
  void SetPrompt();
  // True when adding or modifying may go on: not while the system parameters say the file server
  // is off (the operator may then open them).
  bool CheckFileServerStatus();

 private:
  void repage();
  void emptyView();
  void showPage();
  std::vector<int> selectedRows() const;
  vcl::VirtualListModel* model_;
};

}  // namespace qarv::provision
