/*
 * Shows the operator groups and runs add, modify, delete and reload for them, much as the operator
 * list does for accounts. `groups` is the source of the rows: ListView1Data reads it cell by cell,
 * and showGroups brings the row count and the total into line after a change. Add and Modify
 * prepare `groupRights`, then create the global AddOperatorGroupForm, show it modally and delete
 * it. Modify and Delete both start with selectedGroup, which turns away a missing selection and
 * the built-in names.
 */
#include "plugins/admin/Operatorgroupfrm.h"

#include <QHBoxLayout>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>

#include "plugins/host/langtext.h"
#include "plugins/admin/Addoperatorgroupfrm.h"
#include "plugins/admin/Operatorfrm.h"
#include "plugins/admin/admin_form_parts.h"
#include "plugins/common/blocking_call.h"
#include "plugins/common/list_read.h"
#include "plugins/common/form_export.h"
#include "plugins/common/form_help.h"

namespace qarv::admin {

TOperatorGroupForm* OperatorGroupForm = nullptr;

using namespace admin_forms;
using qarv::plugin::CallOffGuiThread;
using qarv::plugin::QText;

namespace {
enum : unsigned {
  kTextSelectFirst = 5,
  kTextConfirmDelete = 7,
  kTextRemoveBuiltIn = 20,
  kTextModifyBuiltIn = 21,
  kTextCaption = 36401,
  kTextType0 = 36402,
  kTextAdd = 36405,
  kTextModify = 36406,
  kTextRemove = 36407,
  kTextRefresh = 36408,
  kTextTotal = 36409,
  // Three headings follow each other from here, 36410 to 36412; the next id is already the delete
  // question.
  kTextColumn0 = 36410,
  kTextDeleteQuestion = 36413,
  kTextAddCaption = 36501,
  kTextModifyCaption = 36502,
  kHelpKey = 59006,
};
}  // namespace

// Types 0 to 2 map to the texts 36402 to 36404. Without the upper limit, type 3 would fetch 36405,
// the caption of the Add button.
QString TOperatorGroupForm::authorityTypeText(int type) {
  return type >= 0 && type <= 2 ? LangText(kTextType0 + type) : QString();
}

// The buttons have to exist before buildRightsTable stores their pointers, and the hub address has
// to be copied before loadGroups asks the hub. With a null context the load still runs, with an
// empty host and port 0. loadCaptions replaces the English texts only when a language module is
// there.
TOperatorGroupForm::TOperatorGroupForm(QWidget* owner, PluginContext* context)
    : vcl::ModalForm(owner), pluginContext(context) {
  setWindowTitle("Operator Group");
  resize(626, 345);
  auto* layout = new QVBoxLayout(this);
  gbOperGroup = new QGroupBox("Operator Group", this);
  gbOperGroup->setStyleSheet(QStringLiteral("QGroupBox { color: green; }"));
  auto* inner = new QVBoxLayout(gbOperGroup);
  auto* bar = new QHBoxLayout;
  btnAdd = new QPushButton("Add", gbOperGroup);
  btnModify = new QPushButton("Modify", gbOperGroup);
  btnRemove = new QPushButton("Delete", gbOperGroup);
  btnRefresh = new QPushButton("Refresh", gbOperGroup);
  lblRecordNum = new QLabel("Total:", gbOperGroup);
  lblSum = new QLabel("0", gbOperGroup);
  for (QPushButton* b : {btnAdd, btnModify, btnRemove, btnRefresh}) {
    b->setAutoDefault(false);
    b->setMinimumWidth(81);
    bar->addWidget(b);
  }
  bar->addStretch(1);
  bar->addWidget(lblRecordNum);
  bar->addWidget(lblSum);
  lvModel = new vcl::VirtualListModel({"Group Name", "Authority Type", "Description"},
                                      [this](int row, int column) { return ListView1Data(row, column); }, this);
  ListView1 = NewReportList(gbOperGroup, lvModel, {150, 120, 300});
  // Named as the operator day's driver finds them.
  setObjectName("OperatorGroupForm");
  ListView1->setObjectName("ListView1");
  btnAdd->setObjectName("btnAdd");
  btnModify->setObjectName("btnModify");
  ListView1->setShowGrid(true);
  inner->addLayout(bar);
  inner->addWidget(ListView1, 1);
  layout->addWidget(gbOperGroup);

  connect(btnAdd, &QPushButton::clicked, this, [this] { btnAddClick(); });
  connect(btnModify, &QPushButton::clicked, this, [this] { btnModifyClick(); });
  connect(btnRemove, &QPushButton::clicked, this, [this] { btnRemoveClick(); });
  connect(btnRefresh, &QPushButton::clicked, this, [this] { btnRefreshClick(); });
  connect(ListView1, &QTableView::doubleClicked, this, [this] { ListView1DblClick(); });

  buildRightsTable();
  if (pluginContext) {
    hubHost = pluginContext->hubHost;
    hubPort = pluginContext->hubPort;
    loginName = pluginContext->loginName;
  }
  if (qarv::plugin::LanguageModule()) loadCaptions();
  ApplyOperatorRights(rightsTable, pluginContext ? pluginContext->rightIds : std::vector<std::string>{});
  loadGroups();
  qarv::plugin::BindFormHelp(this, [this] { FormHelp(); });
}

void TOperatorGroupForm::buildRightsTable() {
  rightsTable.insert({"SYS_OM_GRP_ADD", {btnAdd, 2}});
  rightsTable.insert({"SYS_OM_GRP_MOD", {btnModify, 2}});
  rightsTable.insert({"SYS_OM_GRP_DEL", {btnRemove, 2}});
  rightsTable.insert({"SYS_OM_GRP_FRESH", {btnRefresh, 2}});
}

void TOperatorGroupForm::loadCaptions() {
  setWindowTitle(LangText(kTextCaption));
  gbOperGroup->setTitle(LangText(kTextCaption));
  btnAdd->setText(LangText(kTextAdd));
  btnModify->setText(LangText(kTextModify));
  btnRemove->setText(LangText(kTextRemove));
  btnRefresh->setText(LangText(kTextRefresh));
  lblRecordNum->setText(LangText(kTextTotal));
  lvModel->setHeaders({LangText(kTextColumn0), LangText(kTextColumn0 + 1), LangText(kTextColumn0 + 2)});
}

// Redraws from `groups` without asking the hub. The repaint is needed as well as the count, since
// an edited group leaves the count the same.
void TOperatorGroupForm::showGroups() {
  lvModel->setItemCount(static_cast<int>(groups.size()));
  lvModel->repaint();
  lblSum->setText(QString::number(groups.size()));
}

void TOperatorGroupForm::loadGroups() {
  std::vector<OperGroupData> fetched;
  // A load cut short keeps what the list showed, and says so.
  if (qarv::plugin::ReadListForForm(this, [&] { return queryAllOperGroupRequest(hubHost, hubPort, fetched) != 0; }))
    groups = std::move(fetched);
  showGroups();
}

// Cells outside the rows or the three columns come back empty. The case numbers must match the
// order of the headings in the constructor and in loadCaptions.
QString TOperatorGroupForm::ListView1Data(int row, int column) const {
  if (row < 0 || row >= static_cast<int>(groups.size())) return {};
  const OperGroupData& g = groups[row];
  switch (column) {
    case 0:
      return QText(g.name);
    case 1:
      return authorityTypeText(g.authorityType);
    case 2:
      return QText(g.description);
    default:
      return {};
  }
}

void TOperatorGroupForm::btnAddClick() {
  // An earlier Modify leaves its group's rights here, and the editor must not find them when it
  // opens for a new group.
  groupRights.clear();
  // The size is kept to notice a group that was added although the dialog then closed with
  // something other than OK: with 4 groups before and 5 after, the list is redrawn all the same.
  const size_t before = groups.size();
  try {
    AddOperatorGroupForm = new TAddOperatorGroupForm(qarv::plugin::FormOwner(pluginContext), pluginContext, true);
    AddOperatorGroupForm->setWindowTitle(LangText(kTextAddCaption));
    if (AddOperatorGroupForm->ShowModal() == vcl::mrOk || groups.size() != before) showGroups();
  } catch (...) {
    qarv::plugin::ShowExportFailure(std::current_exception());
  }
  delete AddOperatorGroupForm;
  AddOperatorGroupForm = nullptr;
}

// Copies the row's group out, so callers can keep working with it while `groups` changes. For a
// built-in group the copy has been made all the same, and only the return value tells the caller
// to stop. builtInText picks the message for modify or delete.
bool TOperatorGroupForm::selectedGroup(unsigned builtInText, OperGroupData& group) {
  const int index = SelectedRow(ListView1);
  if (index < 0 || index >= static_cast<int>(groups.size())) {
    Box(this, kTextSelectFirst, vcl::MB_OK);
    return false;
  }
  group = groups[index];
  if (!IsBuiltInName(group.name)) return true;
  Box(this, builtInText, vcl::MB_OK);
  return false;
}

void TOperatorGroupForm::btnModifyClick() {
  groupRights.clear();
  OperGroupData group;
  if (!selectedGroup(kTextModifyBuiltIn, group)) return;
  std::vector<std::string> rights;
  // The rights are read before the editor is created, because it takes them from groupRights. A
  // result of 0 ends the action with groupRights empty and no editor opened.
  if (CallOffGuiThread([&] { return queryOperGroupAuthRequest(hubHost, hubPort, group.id, rights); }) == 0) return;
  groupRights = std::move(rights);
  try {
    AddOperatorGroupForm = new TAddOperatorGroupForm(qarv::plugin::FormOwner(pluginContext), pluginContext, false);
    TAddOperatorGroupForm* f = AddOperatorGroupForm;
    f->setWindowTitle(LangText(kTextModifyCaption));
    f->groupId = group.id;
    f->openedSeq = group.modifySeq;
    f->edtGroupName->setText(QText(group.name));
    f->edtGroupName->setEnabled(false);
    {
      const QSignalBlocker block(f->cmbManageAuth);  // the tree keeps the group's own rights
      // A type outside 0 to 2 selects nothing (-1) rather than a wrong entry.
      f->cmbManageAuth->setCurrentIndex(group.authorityType >= 0 && group.authorityType <= 2 ? group.authorityType
                                                                                              : -1);
    }
    f->memDescribe->setPlainText(QText(group.description));
    if (f->ShowModal() == vcl::mrOk) showGroups();
    // A save refused for another operator's change: the list is read again and shows theirs.
    if (f->changedMeanwhile) loadGroups();
  } catch (...) {
    qarv::plugin::ShowExportFailure(std::current_exception());
  }
  delete AddOperatorGroupForm;
  AddOperatorGroupForm = nullptr;
}

void TOperatorGroupForm::btnRemoveClick() {
  OperGroupData group;
  if (!selectedGroup(kTextRemoveBuiltIn, group)) return;
  // Only the "%s" of the question takes the name; any other "%" of the text stays as it is.
  QString question = LangText(kTextDeleteQuestion);
  const int at = question.indexOf(QStringLiteral("%s"));
  // Replaces just the two characters of the first "%s": "Delete %s (100%)?" with a group called
  // Night becomes "Delete Night (100%)?". A text without "%s" is asked as it stands, without the
  // name.
  if (at >= 0) question.replace(at, 2, QText(group.name));
  question += "\n" + LangText(kTextConfirmDelete);
  if (Box(this, question, vcl::MB_YESNO) == vcl::IDNO) return;
  // The row goes only after the request has returned 1. It is then found by id, because the row
  // index may no longer fit after the question and the request.
  if (CallOffGuiThread([&] { return deleteOperGroupRequest(hubHost, hubPort, loginName, group.id); }) != 1) return;
  const auto it = std::find_if(groups.begin(), groups.end(), [&](const OperGroupData& g) { return g.id == group.id; });
  if (it != groups.end()) groups.erase(it);
  // Without this, the group that moves up into the gap could appear selected and be the next one
  // deleted.
  ListView1->clearSelection();
  showGroups();
}

void TOperatorGroupForm::btnRefreshClick() {
  loadGroups();
}

void TOperatorGroupForm::ListView1DblClick() {
  // A double click does the same as the Modify button, so it is ignored where that button is
  // hidden.
  if (!btnModify->isHidden()) btnModifyClick();
}

void TOperatorGroupForm::FormHelp() { qarv::plugin::ShowPluginFormHelp(pluginContext, kHelpKey); }

}  // namespace qarv::admin
