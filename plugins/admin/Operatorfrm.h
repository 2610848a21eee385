#pragma once
// The operator accounts: the list, and (as the acting operator's rights allow) add, modify, delete
// and reload. The editor reads the operator handed to it from the public members below through
// `OperatorForm` and brings `operators` and the list up to date after a save.
// Easy to get wrong: the built-in accounts are neither changed nor deleted here; the list's rows
// are the records of `operators`, so both always change together.
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <string>
#include <vector>

#include "plugins/host/plugin_context.h"
#include "plugins/host/rights.h"
#include "platform/vcl/modalresult.h"
#include "platform/vcl/virtuallist.h"
#include "plugins/admin/admin_requests.h"

namespace qarv::admin {

class TOperatorForm : public vcl::ModalForm {
 public:
  TOperatorForm(QWidget* owner, PluginContext* context);

  QGroupBox* GroupBox1;
  QPushButton* btnAdd;
  QPushButton* btnRefresh;
  QLabel* lblTotal;
  QTableView* lvOperator;
  vcl::VirtualListModel* lvModel;
  QLabel* lblSum;
  QPushButton* btnModify;
  QPushButton* btnRemove;

  PluginContext* pluginContext;
  std::vector<UserData> operators;
  std::vector<std::string> groupNames;
  int selectedOperatorId = 0;
  std::string selectedLoginName;
  int selectedAccessStrategy = 0;
  std::string selectedGroupName;
  std::string hubHost;
  int hubPort = 0;
  std::vector<std::string> selectedRights;
  TRightsTable rightsTable;

  void btnAddClick();
  void btnModifyClick();
  void btnRemoveClick();
  void btnRefreshClick();
  void lvOperatorDblClick();
  void FormHelp();
  // Rows follow `operators` again; the total shows their number.
  void showOperators();
  QString lvOperatorData(int row, int column) const;

 private:
  void loadCaptions();
  void buildRightsTable();
  void loadOperators();
  void loadGroupNames();
};

// The text of a password algorithm (0, 1, 2), empty for any other.
QString AlgorithmText(int algorithm);
// True for the accounts that the lists refuse to change or delete.
bool IsBuiltInName(const std::string& name);

extern TOperatorForm* OperatorForm;

}  // namespace qarv::admin
