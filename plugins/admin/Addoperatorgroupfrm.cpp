/*
 * Runs the dialog that adds or modifies one operator group, saving the group record and its rights
 * to the hub in separate requests. The constructor lays out the fields, loads captions, then
 * builds the rights tree and ticks its boxes; a change of authority type ticks them anew from that
 * type's defaults. OK checks the input, works out the right ids from the tree, sends the record
 * and, if the set differs, the rights. Host, login, group list and held rights come from the open
 * TOperatorGroupForm, and successful changes are written back there. openedSeq, groupId and
 * groupAdded carry the outcome of one OK over to the next, so a retry goes on from where the last
 * one stopped.
 */
#include "plugins/admin/Addoperatorgroupfrm.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <algorithm>

#include "plugins/host/langtext.h"
#include "plugins/admin/Operatorgroupfrm.h"
#include "plugins/admin/admin_form_parts.h"
#include "plugins/admin/group_requests.h"
#include "plugins/common/blocking_call.h"
#include "plugins/common/form_export.h"
#include "plugins/common/form_help.h"

namespace qarv::admin {

TAddOperatorGroupForm* AddOperatorGroupForm = nullptr;

using namespace admin_forms;
using qarv::plugin::CallOffGuiThread;
using qarv::plugin::TrimText;
using qarv::plugin::Utf8;

namespace {
// Text ids and the two help keys. The authority type captions are read as kTextType0 plus 0, 1 and
// 2, so 36402 to 36404 must stay consecutive and in the order of the type's index.
enum : unsigned {
  kTextFailed = 8,
  kTextDone = 9,
  kTextType0 = 36402,
  kTextGroupName = 36410,
  kTextType = 36411,
  kTextDescription = 36412,
  kTextInfo = 36503,
  kTextRights = 36504,
  kTextExpand = 36505,
  kTextCollapse = 36506,
  kTextOk = 36507,
  kTextCancel = 36508,
  kTextNameEmpty = 36509,
  kTextNameTaken = 36510,
  kTextDescriptionLong = 36511,
  kTextNoRight = 36512,
  kTextRightsChanged = 36513,
  kHelpKeyAdd = 59007,
  kHelpKeyModify = 59008,
};
}  // namespace

TAddOperatorGroupForm::TAddOperatorGroupForm(QWidget* owner, PluginContext* context, bool add)
    : vcl::ModalForm(owner), addMode(add), pluginContext(context) {
  setWindowTitle("Add Operator Group");
  resize(618, 473);
  auto* layout = new QVBoxLayout(this);
  gbInfo = new QGroupBox("Base Information", this);
  auto* grid = new QGridLayout(gbInfo);
  grid->setColumnStretch(1, 1);
  lblGroupName = new QLabel("Group Name", gbInfo);
  edtGroupName = new QLineEdit(gbInfo);
  // This limit counts UTF-16 units, while the description is measured in UTF-8 bytes when OK is
  // pressed.
  edtGroupName->setMaxLength(30);
  lblMangeAuth = new QLabel("Authority Type", gbInfo);
  cmbManageAuth = new QComboBox(gbInfo);
  lblGroupDesc = new QLabel("Description", gbInfo);
  memDescribe = new QPlainTextEdit(gbInfo);
  memDescribe->setFixedHeight(44);
  grid->addWidget(lblGroupName, 0, 0);
  grid->addWidget(edtGroupName, 0, 1);
  grid->addWidget(lblMangeAuth, 1, 0);
  grid->addWidget(cmbManageAuth, 1, 1);
  grid->addWidget(lblGroupDesc, 2, 0, Qt::AlignTop);
  grid->addWidget(memDescribe, 2, 1);
  gbAuth = new QGroupBox("Operate Authority", this);
  auto* authLayout = new QVBoxLayout(gbAuth);
  auto* authBar = new QHBoxLayout;
  btnAllExpand = new QPushButton("All Expand", gbAuth);
  btnAllClose = new QPushButton("All Collapse", gbAuth);
  authBar->addWidget(btnAllExpand);
  authBar->addWidget(btnAllClose);
  authBar->addStretch(1);
  TreeView1 = new RightsTreeView(gbAuth);
  authLayout->addLayout(authBar);
  authLayout->addWidget(TreeView1, 1);
  auto* buttons = OkCancelRow(this, btnOk, btnCancel);
  layout->addWidget(gbInfo);
  layout->addWidget(gbAuth, 1);
  layout->addLayout(buttons);
  // Push buttons in a dialog are auto-default in Qt; switching that off keeps Enter from expanding
  // or collapsing the tree.
  for (QPushButton* b : {btnAllExpand, btnAllClose}) b->setAutoDefault(false);
  // Named as the operator day's driver finds them.
  setObjectName("AddOperatorGroupForm");
  memDescribe->setObjectName("memDescribe");
  TreeView1->setObjectName("TreeView1");
  btnOk->setObjectName("btnOk");
  btnCancel->setObjectName("btnCancel");

  connect(btnAllExpand, &QPushButton::clicked, TreeView1, &QTreeView::expandAll);
  connect(btnAllClose, &QPushButton::clicked, TreeView1, &QTreeView::collapseAll);
  connect(btnOk, &QPushButton::clicked, this, [this] { btnOkClick(); });
  connect(btnCancel, &QPushButton::clicked, this, [this] { btnCancelClick(); });

  // Copied before BuildRightsTree, which looks the defaults up in add mode.
  if (pluginContext) defaultRights = pluginContext->defaultRights;
  loadCaptions();
  // Connected only after loadCaptions, because adding the first type changes the index and would
  // run FillRightChecks before the tree is built. Later index changes made by code fire it too and
  // replace the ticks with the type's defaults, in modify mode as well; to show stored rights
  // after setting the type, call FillRightChecks(false).
  connect(cmbManageAuth, &QComboBox::currentIndexChanged, this, [this] { cmbManageAuthChange(); });
  BuildRightsTree();
  qarv::plugin::BindFormHelp(this, [this] { FormHelp(); });
}

void TAddOperatorGroupForm::loadCaptions() {
  // The type is read by index, so its choices are there also without a language library.
  for (unsigned id = kTextType0; id < kTextType0 + 3; ++id) cmbManageAuth->addItem(LangText(id));
  cmbManageAuth->setCurrentIndex(0);
  // Without a language library the English captions from the constructor stay.
  if (!qarv::plugin::LanguageModule()) return;
  gbInfo->setTitle(LangText(kTextInfo));
  lblGroupName->setText(LangText(kTextGroupName));
  lblMangeAuth->setText(LangText(kTextType));
  lblGroupDesc->setText(LangText(kTextDescription));
  gbAuth->setTitle(LangText(kTextRights));
  btnAllExpand->setText(LangText(kTextExpand));
  btnAllClose->setText(LangText(kTextCollapse));
  btnOk->setText(LangText(kTextOk));
  btnCancel->setText(LangText(kTextCancel));
}

// The tree has to be built first, since FillRightChecks works on its nodes and looks their ids up
// in nodeRightMap.
void TAddOperatorGroupForm::BuildRightsTree() {
  TreeView1->Build(nodeRightMap);
  FillRightChecks(addMode);
  TreeView1->expandAll();
}

// Takes the ticks from defaultRights for the selected type, or from the open group form's
// groupRights. A type without defaults, or no open group form, leaves the empty list, so nothing
// is ticked.
void TAddOperatorGroupForm::FillRightChecks(bool defaultsMode) {
  const std::vector<std::string> none;
  const std::vector<std::string>* list = &none;
  if (defaultsMode) {
    const auto it = defaultRights.find(cmbManageAuth->currentIndex());
    if (it != defaultRights.end()) list = &it->second;
  } else if (OperatorGroupForm) {
    list = &OperatorGroupForm->groupRights;
  }
  // The callback does two jobs for a node: it stores whether the operator may grant the right,
  // which rightsToSend reads back through IsGranted, and it returns the tick. A default right the
  // operator lacks stays unticked, but a stored one is ticked, so a modify shows what the group
  // really holds.
  TreeView1->FillRightChecks([&](TTreeNode* node) {
    const std::string id = NodeRightId(nodeRightMap, node);
    // The hub lets a group hold only rights the logged-in operator holds itself.
    const bool granted = pluginContext != nullptr && RightInList(pluginContext->rightIds, id);
    TreeView1->SetNodeGranted(node, granted);
    return RightInList(*list, id) && (granted || !defaultsMode);
  });
}

// Each failed check or request leaves the form open with its input; only the full path ends in
// mrOk.
void TAddOperatorGroupForm::btnOkClick() {
  TOperatorGroupForm* owner = OperatorGroupForm;
  if (!owner) return;
  const std::string name = TrimText(edtGroupName->text());
  if (name.empty()) {
    edtGroupName->setFocus();
    Box(this, kTextNameEmpty, vcl::MB_OK);
    return;
  }
  // Checked for a first add only: in a modify, or after this form has added its group, the list
  // already contains the group itself and its own name would match.
  if (addMode && !groupAdded &&
      std::any_of(owner->groups.begin(), owner->groups.end(), [&](const OperGroupData& g) { return g.name == name; })) {
    edtGroupName->setFocus();
    Box(this, kTextNameTaken, vcl::MB_OK);
    return;
  }
  const std::string description = Utf8(memDescribe->toPlainText());
  // The size is in UTF-8 bytes, so one character outside ASCII takes two to four of them.
  if (description.size() > kDescriptionBytes) {
    memDescribe->setFocus();
    Box(this, kTextDescriptionLong, vcl::MB_OK);
    return;
  }
  const std::vector<std::string> checked = rightsToSend(owner->groupRights);
  if (checked.empty()) {
    Box(this, kTextNoRight, vcl::MB_OK);
    return;
  }
  // Vectors compare by position as well as content, so an unchanged set is recognised only if
  // groupRights has the order rightsToSend produces.
  const bool rightsChanged = checked != owner->groupRights;
  // Asked before anything is sent, so No leaves the hub untouched.
  if (!addMode && rightsChanged && Box(this, kTextRightsChanged, vcl::MB_YESNO) == vcl::IDNO) return;

  OperGroupData record;
  record.name = name;
  record.authorityType = cmbManageAuth->currentIndex();
  record.description = description;
  record.modifySeq = openedSeq;
  const std::string host = owner->hubHost;
  const int port = owner->hubPort;
  const std::string login = owner->loginName;
  qarv::plugin::ChangedMeanwhile who;
  // Fits the modify request to the same four parameters as the add and lets it fill `who`; a
  // modifier named there marks a refusal caused by another operator's change.
  auto modify = [&who](const std::string& h, int p, const std::string& l, OperGroupData& g) {
    return modifyOperGroupRequest(h, p, l, g, &who);
  };
  if (!SendAddOrModify(this, host, port, login, addMode && !groupAdded, groupId, record, addOperGroupRequest, modify,
                       &who)) {
    changedMeanwhile = !who.modifier.empty();
    return;
  }
  // The change took the counter on: a second OK of this form is no change made meanwhile.
  if (!(addMode && !groupAdded)) openedSeq = qarv::plugin::SeqAfterSave(record.modifySeq);
  // Taken before groupAdded is set below, so it tells which request has just gone out: false only
  // for the OK that created the group.
  const bool modified = !(addMode && !groupAdded);
  if (!modified) {
    // From here on the group exists: it is listed, and OK again works on it by its id.
    groupId = record.id;
    groupAdded = true;
    owner->groups.push_back(record);
    edtGroupName->setEnabled(false);  // the name is not sent again
  }
  record.id = groupId;
  // Looks the group up by id at each use, so no iterator is held across the requests or the growth
  // of the list.
  const auto listed = [&] {
    return std::find_if(owner->groups.begin(), owner->groups.end(),
                        [&](const OperGroupData& g) { return g.id == groupId; });
  };
  if (rightsChanged) {
    std::vector<TGroupAuthItem> items;
    for (const std::string& id : checked) items.push_back({groupId, id});
    // After a fresh add a failure here undoes nothing: the group stays, and the next OK sends a
    // modify followed by the rights.
    if (CallOffGuiThread([&] { return setOperGroupAuthRequest(host, port, login, items); }) != 1) {
      // All or nothing: the type and description just saved go back to what the group held.
      if (modified && listed() != owner->groups.end()) {
        // The list entry still has the type and description from before this OK, because it is
        // updated only at the end. It needs the counter as advanced by the first save, not the one
        // it was listed with.
        OperGroupData before = *listed();
        before.modifySeq = openedSeq;
        if (CallOffGuiThread([&] { return modifyOperGroupRequest(host, port, login, before, nullptr); }) == 1)
          openedSeq = qarv::plugin::SeqAfterSave(openedSeq);
        else
          changedMeanwhile = true;  // the group holds this form's type and description: reread it
        listed()->modifySeq = openedSeq;
      }
      Box(this, kTextFailed, vcl::MB_OK);
      return;
    }
    owner->groupRights = checked;  // what the group holds now
  }
  // A new group was listed with its current values, so only a modify has to bring its entry up to
  // date, and only once no request is left that could fail.
  if (modified && listed() != owner->groups.end()) {
    listed()->description = record.description;
    listed()->authorityType = record.authorityType;
    listed()->modifySeq = openedSeq;
  }
  Box(this, kTextDone, vcl::MB_OK);
  SetModalResult(vcl::mrOk);
}

// Example: the group holds rights 1 and 2, and the operator may grant 1 and 3. Unticking 1 and
// ticking 3 gives 2 and 3, because 2 is kept whatever its box shows. An add has no stored rights,
// so it sends just the ticked ones that can be granted.
std::vector<std::string> TAddOperatorGroupForm::rightsToSend(const std::vector<std::string>& held) const {
  // A right the logged-in operator cannot give goes as the group holds it, whatever its box shows:
  // the hub refuses a set that adds or takes it.
  const std::vector<std::string> stored = addMode ? std::vector<std::string>() : held;
  std::vector<std::string> rights;
  for (TTreeNode* node : TreeView1->Nodes()) {
    const std::string id = NodeRightId(nodeRightMap, node);
    // A node without a right id has nothing to send.
    if (id.empty()) continue;
    if (RightsTreeView::IsGranted(node) ? RightsTreeView::IsNodeChecked(node) : RightInList(stored, id))
      rights.push_back(id);
  }
  // Rights this client's catalogue does not show stay too.
  for (const std::string& id : stored)
    if (!RightInList(rights, id) &&
        std::none_of(nodeRightMap.begin(), nodeRightMap.end(), [&](const auto& entry) { return entry.second == id; }))
      rights.push_back(id);
  return rights;
}

void TAddOperatorGroupForm::FormHelp() {
  qarv::plugin::ShowPluginFormHelp(pluginContext, addMode ? kHelpKeyAdd : kHelpKeyModify);
}

}  // namespace qarv::admin
