#pragma once
// The operation log: the current month's rows newest first in a paged list, a filter by operator,
// the advanced query, and the detail of a row from its Detail cell.
// Easy to get wrong: paging only moves a window (first row, rows on page) over `rows`, which come
// from `tableName`; a detail asks that table, which after an advanced query is another month's.
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <string>
#include <vector>

#include "plugins/host/plugin_context.h"
#include "platform/vcl/modalresult.h"
#include "platform/vcl/virtuallist.h"
#include "plugins/admin/operlog_requests.h"

namespace qarv::admin {

class TOperationLogForm : public vcl::ModalForm {
 public:
  TOperationLogForm(QWidget* owner, PluginContext* context);

  QGroupBox* GroupBox1;
  QLabel* lblOperator;
  QLineEdit* edtOperator;
  QPushButton* btnQuery;
  QPushButton* btnReset;
  QPushButton* btnAdvanceQuery;
  QGroupBox* GroupBox2;
  QLabel* lblPageInfo;
  QPushButton* btnHome;
  QPushButton* btnPrior;
  QPushButton* btnNext;
  QPushButton* btnEnd;
  QLabel* lblEach;
  QComboBox* cbEachPage;
  QTableView* lvOperationLog;
  vcl::VirtualListModel* lvModel;

  int currentPage = 1;
  int pageCount = 1;
  int total = 0;
  int pageSize = 15;
  int firstRow = 0;
  int rowsOnPage = 0;
  PluginContext* context;
  std::string hubHost;
  int hubPort = 0;
  std::string loginName;
  std::vector<OperLog> rows;
  std::string tableName;
  std::string descriptionFilter;

  void btnQueryClick();
  void btnResetClick();
  void btnAdvanceQueryClick();
  void btnHomeClick();
  void btnPriorClick();
  void btnNextClick();
  void btnEndClick();
  void cbEachPageChange();
  QString lvOperationLogData(int row, int column) const;
  // A press on list row `row` (of the page), column `column` (from 1; 0 beside the columns).
  void lvOperationLogMouseDown(int row, int column);
  void lvOperationLogMouseMove(int row, int column);
  void FormHelp();

  // The page label and the navigation buttons for the paging values.
  void refreshPaging();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void InitGUILanguageResource();
  void resetPaging();
  void runQuery(const std::string& selectText);
  void showPage();
  int columnAt(const QPoint& viewportPoint) const;
};

extern TOperationLogForm* OperationLogForm;

}  // namespace qarv::admin
