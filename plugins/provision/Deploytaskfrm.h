#pragma once
// The deploy task list: every deploy task of the task cache in a virtual list, narrowed by a
// query, paged and sorted page by page, with the commands that change, delete and reload tasks
// and the buttons that open the modify and the two deploy dialogs.
//
// Easy to get wrong: row r of page p is the cache order's entry (p - 1) * pageSize + r, and only
// the first recordCount entries of the order belong to the list (a query moves its matches there).
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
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

class TDeployTaskForm : public vcl::ModalForm {
 public:
  // The task names whole (up to a bound), and the room the other columns leave.
  void fitNameColumn();
  TDeployTaskForm(QWidget* owner, PluginContext* context);
  ~TDeployTaskForm() override;

  QGroupBox* GroupBox1;
  QLabel* lblTaskName;
  QLineEdit* edtTaskName;
  QLabel* lblTaskType;
  QComboBox* cmbTaskType;
  QLabel* lblTaskstatus;
  QComboBox* cmbTaskStatus;
  QLabel* lblExecuteType;
  QComboBox* cmbExecuteResult;
  QPushButton* btnQuery;
  QPushButton* btnReset;
  QGroupBox* GroupBox2;
  QPushButton* btnExecute;
  QPushButton* btnHangUp;
  QPushButton* btnResume;
  QPushButton* btnModify;
  QPushButton* btnRemove;
  QPushButton* btnRefresh;
  QPushButton* btnDeploySoftware;
  QPushButton* btnDeployCfg;
  QLabel* lblTotal;
  QLabel* lblSum;
  QLabel* lblThe;
  QLineEdit* edtPage;
  QLabel* lblSumPage;
  QLabel* lblPage;
  QPushButton* btnHome;
  QPushButton* btnPrior;
  QPushButton* btnNext;
  QPushButton* btnEnd;
  QLabel* lblEach;
  QComboBox* cbEachPage;
  QTableView* ListView1;

  int sortColumn = -1;
  std::int16_t sortKey = 0;
  std::array<bool, 9> sortAscending{};
  int currentPage = 1;
  int recordCount = 0;
  int pageSize = 10;
  PluginContext* context;
  std::vector<int> selectedTaskIds;
  std::string hubHost;
  int hubPort = 0;
  std::string loginName;
  bool taskEditable = true;
  TRightsTable rightsTable;

  // Row filling: the text of cell (row, column) of the page; column 8 is the hidden task id.
  QString ListView1Data(int row, int column) const;
  void btnQueryClick();
  void btnResetClick();
  void cmbExecuteResultChange();
  void btnHomeClick();
  void btnPriorClick();
  void btnNextClick();
  void btnEndClick();
  void cbEachPageChange();
  void edtPageKeyDown(int key);
  void ListView1ColumnClick(int column);
  void btnExecuteClick();
  void btnHangUpClick();
  void btnResumeClick();
  void btnRemoveClick();
  void btnRefreshClick();
  void btnModifyClick();
  void FormDblClick();
  void ListView1DblClick();
  void btnDeploySoftwareClick();
  void btnDeployCfgClick();

  void showPageCount();
  void updateView();
  void resetView();
  int pageCount() const;
  // The cached task of the first selected row: false (with text 5 when no row is selected).
  bool getSelectedTask(TaskData& task);
  void collectSelectedTaskIds();
  // The header image of a column: 0 descending, 1 ascending, -1 none.
  int headerImage(int column) const { return headerImages_[column]; }
  // Rows the list holds now.
  int rowsShown() const;

  // Context help of the form (help commands 1 and 8).
  void FormHelp();

 protected:
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  void applyLanguage();
  void buildRightsTable();
  void showPageRows();
  void setPageButtons();
  void sortCurrentPage();
  // ModifyTask with one step; a refusal by the module shows `refusal`.
  void sendTaskChange(const TaskData& task, int opercode, unsigned refusal);
  // One of the three state commands on the first selected task: sent only from a status in `allowed`.
  void stateCommand(std::initializer_list<int> allowed, int newStatus, bool clearResult, int opercode,
                    unsigned refusal);
  // Reads the task list; `replace`: the list shows only what was read (and every task). Otherwise the
  // operator's query stays in force over what was read. False (said) when unread.
  bool loadTasks(bool replace = false);
  // The operator's last query (Query), as it was when asked.
  struct TaskQuery {
    std::string name;
    int type = -1, status = -1, result = -1;
  };
  // Puts the tasks the query matches at the front of the list's order: their count.
  int applyQuery(const TaskQuery& query);
  std::optional<TaskQuery> query_;
  // Selects the row of the task `id` where the page shows it.
  void selectTask(int id);

  vcl::VirtualListModel* model_;
  std::array<int, 8> headerImages_{};
};

}  // namespace qarv::provision
