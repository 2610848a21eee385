#pragma once
// The CPE authentication users: the list, a look-up by user name, and (as the operator's rights
// allow) add, modify, remove and reload. The add and modify dialogs write into `users` through
// the open form's pointer.
// Easy to get wrong: `users` and the list's item count move together; a failed load or query
// leaves both empty, and a query never changes the name field while a load clears it.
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
#include "platform/vcl/virtuallist.h"
#include "plugins/admin/cpe_user_requests.h"

namespace qarv::admin {

class TCPEAuthenticatedUserForm : public vcl::ModalForm {
 public:
  TCPEAuthenticatedUserForm(QWidget* owner, PluginContext* context);

  QGroupBox* gbQuery;
  QLabel* lblUserName;
  QLineEdit* edtUserName;
  QPushButton* btnQuery;
  QPushButton* btnReset;
  QGroupBox* gbUsersList;
  QPushButton* btnAdd;
  QPushButton* btnModify;
  QPushButton* btnDelete;
  QPushButton* btnRefresh;
  QLabel* lblTotal;
  QTableView* lvDeviceAuthUser;
  vcl::VirtualListModel* lvModel;

  std::vector<DeviceAuthUserData> users;
  PluginContext* context;
  std::string resetName;
  std::string lastQueryName;
  TRightsTable rightsTable;

  void loadAllUsers();
  void showTotal();
  // Sets the list's item count from `users` and repaints it.
  void showUsers();

  void btnQueryClick();
  void btnResetClick();
  void btnRefreshClick() { loadAllUsers(); }
  void btnAddClick();
  void btnModifyClick();
  void btnDeleteClick();
  QString lvDeviceAuthUserData(int row, int column) const;
  void lvDeviceAuthUserDblClick();
  void edtUserNameExit();
  void FormHelp();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void InitGUILanguageResource();
  void clearUsers();
};

extern TCPEAuthenticatedUserForm* CPEAuthenticatedUserForm;

}  // namespace qarv::admin
