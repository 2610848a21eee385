#pragma once
// The operator groups: the list with each group's authority type, and (as the acting operator's
// rights allow) add, modify, delete and reload. The group editor reads the hub address, `groups`
// and `groupRights` through `OperatorGroupForm` and brings `groups` up to date after a save.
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
#include "plugins/admin/group_requests.h"

namespace qarv::admin {

class TOperatorGroupForm : public vcl::ModalForm {
 public:
  TOperatorGroupForm(QWidget* owner, PluginContext* context);

  QGroupBox* gbOperGroup;
  QPushButton* btnAdd;
  QTableView* ListView1;
  vcl::VirtualListModel* lvModel;
  QLabel* lblRecordNum;
  QLabel* lblSum;
  QPushButton* btnRemove;
  QPushButton* btnModify;
  QPushButton* btnRefresh;

  PluginContext* pluginContext;
  std::string hubHost;
  int hubPort = 0;
  std::string loginName;
  std::vector<OperGroupData> groups;
  std::vector<std::string> groupRights;
  TRightsTable rightsTable;

  void btnAddClick();
  void btnModifyClick();
  void btnRemoveClick();
  void btnRefreshClick();
  void ListView1DblClick();
  void FormHelp();
  void showGroups();
  QString ListView1Data(int row, int column) const;
  static QString authorityTypeText(int type);

 private:
  void buildRightsTable();
  void loadCaptions();
  void loadGroups();
  // The selected row's group; false, after saying why, with no row or a built-in group.
  bool selectedGroup(unsigned builtInText, OperGroupData& group);
};

extern TOperatorGroupForm* OperatorGroupForm;

}  // namespace qarv::admin
