#pragma once
// The editor of one operator group: name, authority type, description, and its rights as a tree of
// check boxes that starts from the type's default rights (add) or the group's stored rights
// (modify); rights the logged-in operator lacks are not grantable (grey): an add leaves them out, a
// modify sends them as the group holds them. OK saves the group, then its rights, and closes only
// when both were taken; a modify whose rights were refused puts the type and description back.
// Easy to get wrong: a group added whose rights then failed exists on the server; a second OK
// sends its rights (and its fields by its id), never a second add.
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <map>
#include <string>
#include <vector>

#include "plugins/host/plugin_context.h"
#include "platform/vcl/modalresult.h"
#include "plugins/admin/rights_tree.h"

namespace qarv::admin {

class TAddOperatorGroupForm : public vcl::ModalForm {
 public:
  TAddOperatorGroupForm(QWidget* owner, PluginContext* context, bool addMode);

  QGroupBox* gbInfo;
  QLabel* lblGroupName;
  QLabel* lblMangeAuth;
  QLabel* lblGroupDesc;
  QLineEdit* edtGroupName;
  QComboBox* cmbManageAuth;
  QGroupBox* gbAuth;
  QPushButton* btnAllExpand;
  QPushButton* btnAllClose;
  RightsTreeView* TreeView1;
  QPlainTextEdit* memDescribe;
  QPushButton* btnOk;
  QPushButton* btnCancel;

  std::map<int, std::vector<std::string>> defaultRights;
  TNodeRightMap nodeRightMap;
  bool addMode;
  int groupId = 0;
  // The group's change counter when the form opened it: its change carries it (changed_meanwhile.h).
  int openedSeq = 0;
  // A save was refused because another operator changed the group after it was opened.
  bool changedMeanwhile = false;
  bool groupAdded = false;  // add mode: the group exists on the server under `groupId`
  PluginContext* pluginContext;

  void BuildRightsTree();
  void FillRightChecks(bool defaultsMode);
  void CheckNodeSubtree(TTreeNode* node, bool checked) { TreeView1->CheckNodeSubtree(node, checked); }
  void UpdateParentChecks(TTreeNode* node) { TreeView1->UpdateParentChecks(node); }
  void cmbManageAuthChange() { FillRightChecks(true); }
  void btnOkClick();
  void btnCancelClick() { SetModalResult(vcl::mrCancel); }
  void FormHelp();
  // The right ids OK sends, in tree order, when the group holds `held` now.
  std::vector<std::string> rightsToSend(const std::vector<std::string>& held) const;

 private:
  void loadCaptions();
};

extern TAddOperatorGroupForm* AddOperatorGroupForm;

}  // namespace qarv::admin
