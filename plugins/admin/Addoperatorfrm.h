#pragma once
// The editor of one operator account, on three pages: the account (login, name, password, group,
// access strategy), the rights as a tree of check boxes against the group's rights and those of
// the logged-in operator (only rights in both can be granted), and the IP
// access lists that apply to the operator. Each page saves on its own; the editor stays open.
// Easy to get wrong: the lists never carry password texts, so a modify that leaves the password
// alone sends none and the module keeps the stored one; a changed algorithm needs the password.
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeWidget>
#include <string>
#include <vector>

#include "plugins/host/plugin_context.h"
#include "platform/vcl/modalresult.h"
#include "plugins/admin/access_list_requests.h"
#include "plugins/admin/admin_requests.h"
#include "plugins/admin/rights_tree.h"

namespace qarv::admin {

class TAddOperatorForm : public vcl::ModalForm {
 public:
  TAddOperatorForm(QWidget* owner, PluginContext* context, bool addMode);

  QTabWidget* PageControl;
  QWidget* sheetInfo;
  QGroupBox* gbInformation;
  QLabel* lblOperLoginName;
  QLineEdit* edtOperLoginName;
  QLabel* lblFullName;
  QLineEdit* edtFullName;
  QLabel* lblAuthType;
  QComboBox* cbAlgoType;
  QLabel* lblLoginPassword;
  QLineEdit* edtLoginPassword;
  QLabel* lblLoginPasswordConfirm;
  QLineEdit* edtLoginPasswordConfirm;
  QLabel* lblOperGroup;
  QComboBox* cbOperGroup;
  QLabel* lblDescription;
  QLineEdit* edtDescription;
  QLabel* lblDefaultAccess;
  QComboBox* cbAccess;
  QPushButton* btnOK;
  QPushButton* btnCancel;

  QWidget* sheetAuth;
  QGroupBox* gbAuthority;
  QPushButton* btnExpand;
  QPushButton* btnClose;
  QLabel* lblOperInGroup;
  QLineEdit* groupEdit;
  RightsTreeView* TreeView1;
  QPushButton* btnRefreshAuth;
  QPushButton* btnOkAuth;
  QPushButton* btnCancelAuth;

  QWidget* sheetAccess;
  QGroupBox* gbAccess;
  QTreeWidget* lvAccess;
  QLabel* lblTotal;
  QLabel* lblSum;
  QPushButton* btnAdd;
  QPushButton* btnRefresh;
  QPushButton* btnOklist;
  QPushButton* btnCancelList;

  std::vector<std::string> groupRights;
  TNodeRightMap nodeRightMap;
  std::string storedPassword;
  int storedAlgorithm = 0;  // the algorithm the operator's password was stored with (modify)
  std::string hubHost;
  int hubPort = 0;
  std::string loginName;
  int accessStrategy = 0;
  int listedAccessStrategy = 0;
  std::vector<AccessList> accessLists;
  std::vector<int> assignedListIds;
  int operatorId = 0;
  // The operator's change counter when the form opened it: its change carries it (changed_meanwhile.h).
  int openedSeq = 0;
  // A save was refused because another operator changed the operator after it was opened.
  bool changedMeanwhile = false;
  std::string operatorLoginName;
  std::string operatorGroupName;
  bool addMode;
  bool passwordEdited = false;
  PluginContext* pluginContext;

  // Account page.
  void btnOKClick();
  void btnCancelClick() { SetModalResult(vcl::mrCancel); }
  // Backspace in a password box of a modify empties both boxes once, for a new password.
  bool passwordKeyPress(int key);
  void FormHelp();
  void updateOperatorListRow();
  // After the account was saved: the ticked rights (when sendRights) and the access lists that differ
  // from what the module holds are stored too; the text says what was stored and which part failed.
  // `partFailed` (when given): whether a page could not be stored.
  QString storePages(bool sendRights, const std::vector<std::string>& rights, const std::vector<int>& lists,
                     bool* partFailed = nullptr);

  // Rights page.
  void BuildRightsTree();
  void FillRightChecks(bool groupMode);
  void CheckNodeSubtree(TTreeNode* node, bool checked) { TreeView1->CheckNodeSubtree(node, checked); }
  void UpdateParentChecks(TTreeNode* node) { TreeView1->UpdateParentChecks(node); }
  void cbOperGroupChange();
  void btnRefreshAuthClick();
  void btnOkAuthClick();
  // The ticked rights (none while the tree never loaded), whether they differ from the operator's,
  // and the store of them (1 stored or nothing to send, 0 refused).
  std::vector<std::string> rightsToStore() const;
  // The rights the operator holds that may not be granted any more (outside its group's, or the
  // logged-in operator's) go with the next save: the person is asked first, naming them. True when
  // none go or the answer was Yes.
  bool rightsGoingConfirmed();
  bool rightsChanged(const std::vector<std::string>& rights) const;
  int storeRights(const std::vector<std::string>& checked, bool send);

  // Access-list page.
  void fillAccessList();
  // One row per record of `accessLists`, checked where assigned and of the operator's strategy.
  void showAccessRows();
  void btnAddClick();
  void btnRefreshClick();
  void btnOklistClick();
  std::vector<int> checkedAccessListIds() const;
  int storeAccessLists(const std::vector<int>& ids);  // 1 stored, 0 refused
  // A click on a row's Modify (column 6) or Delete (column 7) cell.
  void accessCellClicked(QTreeWidgetItem* row, int column);
  static QString accessTypeText(int type);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void loadCaptions();
  void addAccessRow(const AccessList& list, bool checked);
  const AccessList* accessListOf(const QTreeWidgetItem* row) const;
  void accessRowChanged(QTreeWidgetItem* row, int column);
  int quietAccess_ = 0;
};

extern TAddOperatorForm* AddOperatorForm;

}  // namespace qarv::admin
