/*
 * Shows the operator accounts in a virtual list and runs add, modify, delete and reload against
 * the hub. `operators` holds the rows: the list model draws them through lvOperatorData, and
 * showOperators has to follow a change of the vector so that the row count and the total match.
 * The requests are kept off the GUI thread, and a reload or a delete touches `operators` only
 * after it has succeeded. For add and modify, the `selected...` members are filled first; then the
 * global AddOperatorForm is created, shown modally and deleted.
 */
#include "plugins/admin/Operatorfrm.h"

#include <QHBoxLayout>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>

#include "plugins/host/langtext.h"
#include "plugins/admin/Addoperatorfrm.h"
#include "plugins/admin/admin_form_parts.h"
#include "plugins/common/blocking_call.h"
#include "plugins/common/list_read.h"
#include "plugins/common/form_export.h"
#include "plugins/common/form_help.h"

namespace qarv::admin {

TOperatorForm* OperatorForm = nullptr;

using namespace admin_forms;
using qarv::plugin::CallOffGuiThread;
using qarv::plugin::QText;

namespace {
enum : unsigned {
  kTextRemoveBuiltIn = 20,
  kTextModifyBuiltIn = 21,
  kTextCaption = 36001,
  kTextGroup = 36002,
  kTextTotal = 36003,
  kTextAdd = 36004,
  kTextModify = 36005,
  kTextRemove = 36006,
  kTextRefresh = 36007,
  // First of five consecutive column headings, 36008 to 36012, which loadCaptions steps through,
  // so these ids must stay together.
  kTextColumn0 = 36008,
  kTextSelectFirst = 36013,
  kTextConfirmRemove = 36014,
  kTextListCaption = 36015,
  kTextConfirmRemoveOnline = 36018,
  kTextAddCaption = 36101,
  kTextModifyCaption = 36102,
  kTextAlgorithm0 = 36143,
  kHelpKey = 59003,
};
}  // namespace

// The algorithm number is an offset from kTextAlgorithm0, so 2 gives text 36145. The range check
// keeps a number such as -1 or 3 from fetching an unrelated text.
QString AlgorithmText(int algorithm) {
  return algorithm >= 0 && algorithm <= 2 ? LangText(kTextAlgorithm0 + algorithm) : QString();
}

// The comparison is exact, so upper and lower case count. The group form uses the same four names
// to protect groups.
bool IsBuiltInName(const std::string& name) {
  return name == "admin" || name == "operator" || name == "guest" || name == "user";
}

// Order matters in the second half: the rights table takes the button pointers, so the buttons
// come first, and both loads need the hub address copied from the context. Without a context the
// address stays empty with port 0, and the rights are applied from an empty list. Without a
// language module the English captions set here remain.
TOperatorForm::TOperatorForm(QWidget* owner, PluginContext* context) : vcl::ModalForm(owner), pluginContext(context) {
  setWindowTitle("Operator");
  resize(684, 345);
  auto* layout = new QVBoxLayout(this);
  GroupBox1 = new QGroupBox("Operator", this);
  GroupBox1->setStyleSheet(QStringLiteral("QGroupBox { color: green; }"));
  auto* inner = new QVBoxLayout(GroupBox1);
  auto* bar = new QHBoxLayout;
  btnAdd = new QPushButton("Add", GroupBox1);
  btnModify = new QPushButton("Modify", GroupBox1);
  btnRemove = new QPushButton("Delete", GroupBox1);
  btnRefresh = new QPushButton("Refresh", GroupBox1);
  setObjectName("OperatorForm");  // names by which the operator-day driver finds them
  btnAdd->setObjectName("btnAdd");
  btnRemove->setObjectName("btnRemove");
  lblTotal = new QLabel("Total:", GroupBox1);
  lblSum = new QLabel("0", GroupBox1);
  for (QPushButton* b : {btnAdd, btnModify, btnRemove, btnRefresh}) {
    b->setAutoDefault(false);
    b->setMinimumWidth(81);
    bar->addWidget(b);
  }
  bar->addStretch(1);
  bar->addWidget(lblTotal);
  bar->addWidget(lblSum);
  // The model gets its cell texts from this callback, so the column numbers in lvOperatorData have
  // to follow the order of these headings.
  lvModel = new vcl::VirtualListModel({"Login Name", "Full Name", "Authentication", "Group", "Description"},
                                      [this](int row, int column) { return lvOperatorData(row, column); }, this);
  lvOperator = NewReportList(GroupBox1, lvModel, {130, 120, 100, 100, 180});
  lvOperator->setObjectName("lvOperator");
  inner->addLayout(bar);
  inner->addWidget(lvOperator, 1);
  layout->addWidget(GroupBox1);

  connect(btnAdd, &QPushButton::clicked, this, [this] { btnAddClick(); });
  connect(btnModify, &QPushButton::clicked, this, [this] { btnModifyClick(); });
  connect(btnRemove, &QPushButton::clicked, this, [this] { btnRemoveClick(); });
  connect(btnRefresh, &QPushButton::clicked, this, [this] { btnRefreshClick(); });
  connect(lvOperator, &QTableView::doubleClicked, this, [this] { lvOperatorDblClick(); });

  buildRightsTable();
  if (pluginContext) {
    hubHost = pluginContext->hubHost;
    hubPort = pluginContext->hubPort;
  }
  if (qarv::plugin::LanguageModule()) loadCaptions();
  ApplyOperatorRights(rightsTable, pluginContext ? pluginContext->rightIds : std::vector<std::string>{});
  loadOperators();
  loadGroupNames();
  qarv::plugin::BindFormHelp(this, [this] { FormHelp(); });
}

void TOperatorForm::buildRightsTable() {
  rightsTable.insert({"SYS_OM_OPER_ADD", {btnAdd, 2}});
  rightsTable.insert({"SYS_OM_OPER_MOD", {btnModify, 2}});
  rightsTable.insert({"SYS_OM_OPER_DEL", {btnRemove, 2}});
  rightsTable.insert({"SYS_OM_OPER_FRESH", {btnRefresh, 2}});
}

void TOperatorForm::loadCaptions() {
  setWindowTitle(LangText(kTextCaption));
  GroupBox1->setTitle(LangText(kTextGroup));
  lblTotal->setText(LangText(kTextTotal));
  btnAdd->setText(LangText(kTextAdd));
  btnModify->setText(LangText(kTextModify));
  btnRemove->setText(LangText(kTextRemove));
  btnRefresh->setText(LangText(kTextRefresh));
  QStringList headers;
  for (unsigned id = kTextColumn0; id < kTextColumn0 + 5; ++id) headers << LangText(id);
  lvModel->setHeaders(headers);
}

// Sets the row count and then repaints, because an edited account, or a reload with the same
// number of accounts, leaves the count as it was.
void TOperatorForm::showOperators() {
  lvModel->setItemCount(static_cast<int>(operators.size()));
  lvModel->repaint();
  lblSum->setText(QString::number(operators.size()));
}

void TOperatorForm::loadOperators() {
  std::vector<UserData> fetched;
  // A load cut short keeps what the list showed rather than part of the accounts, and says so.
  if (qarv::plugin::ReadListForForm(this, [&] { return queryAllOperatorRequest(hubHost, hubPort, fetched) != 0; }))
    operators = std::move(fetched);
  showOperators();
}

void TOperatorForm::loadGroupNames() {
  CallOffGuiThread([&] { return queryGroupNamesRequest(hubHost, hubPort, groupNames); });
}

QString TOperatorForm::lvOperatorData(int row, int column) const {
  if (row < 0 || row >= static_cast<int>(operators.size())) return {};
  const UserData& u = operators[row];
  switch (column) {
    case 0:
      return QText(u.loginName);
    case 1:
      return QText(u.fullName);
    case 2:
      return AlgorithmText(u.passwordAlgorithm);
    case 3:
      return QText(u.groupName);
    case 4:
      return QText(u.description);
    default:
      return {};
  }
}

// Empties the `selected...` members first, because an earlier Modify leaves its operator in them
// and the editor would read that one.
void TOperatorForm::btnAddClick() {
  selectedOperatorId = 0;
  selectedLoginName.clear();
  selectedAccessStrategy = 0;
  selectedGroupName.clear();
  selectedRights.clear();
  try {
    // The global is assigned only once the constructor has finished. If it throws, AddOperatorForm
    // is still null from the last closing and the delete below does nothing.
    AddOperatorForm = new TAddOperatorForm(qarv::plugin::FormOwner(pluginContext), pluginContext, true);
    AddOperatorForm->setWindowTitle(LangText(kTextAddCaption));
    // Nothing is stored to refresh from yet; each page's OK stores the whole new operator.
    for (QPushButton* b : {AddOperatorForm->btnRefreshAuth, AddOperatorForm->btnRefresh}) b->setEnabled(false);
    AddOperatorForm->ShowModal();
  } catch (...) {
    qarv::plugin::ShowExportFailure(std::current_exception());
  }
  delete AddOperatorForm;
  AddOperatorForm = nullptr;
}

void TOperatorForm::btnModifyClick() {
  const int index = SelectedRow(lvOperator);
  if (index < 0 || index >= static_cast<int>(operators.size())) {
    vcl::MessageBox(this, LangText(kTextSelectFirst), LangText(kTextListCaption), vcl::MB_OK);
    return;
  }
  // A copy, not a reference: the editor changes `operators` after a save, and loadOperators may
  // replace the whole vector.
  const UserData record = operators[index];
  if (IsBuiltInName(record.loginName)) {
    Box(this, kTextModifyBuiltIn, vcl::MB_OK);
    return;
  }
  selectedOperatorId = record.id;
  selectedLoginName = record.loginName;
  selectedAccessStrategy = record.accessStrategy;
  selectedGroupName = record.groupName;
  selectedRights.clear();
  const std::string login = selectedLoginName;
  std::vector<std::string> rights;
  // A result of 0 ends the action before the editor opens, so it doesn't show the operator with
  // empty rights when they could not be read.
  if (CallOffGuiThread([&] { return queryOperatorAuthRequest(hubHost, hubPort, login, rights); }) == 0) return;
  selectedRights = std::move(rights);
  try {
    AddOperatorForm = new TAddOperatorForm(qarv::plugin::FormOwner(pluginContext), pluginContext, false);
    TAddOperatorForm* f = AddOperatorForm;
    f->setWindowTitle(LangText(kTextModifyCaption));
    f->edtOperLoginName->setText(QText(record.loginName));
    f->edtFullName->setText(QText(record.fullName));
    f->cbAlgoType->setCurrentIndex(record.passwordAlgorithm);
    f->storedAlgorithm = record.passwordAlgorithm;
    f->edtLoginPassword->setText(QText(record.password));
    f->edtLoginPasswordConfirm->setText(QText(record.password));
    {
      const QSignalBlocker block(f->cbOperGroup);  // the tree keeps the operator's rights
      // findText gives -1 for a group that the box does not list, which leaves no group chosen.
      f->cbOperGroup->setCurrentIndex(f->cbOperGroup->findText(QText(record.groupName), Qt::MatchExactly));
    }
    f->edtDescription->setText(QText(record.description));
    f->storedPassword = record.password;
    f->edtOperLoginName->setEnabled(false);
    f->cbAccess->setCurrentIndex(record.accessStrategy);
    f->listedAccessStrategy = record.accessStrategy;
    f->groupEdit->setText(QText(record.groupName));
    f->ShowModal();
    // A save refused for another operator's change: the list is read again and shows theirs.
    if (f->changedMeanwhile) loadOperators();
  } catch (...) {
    qarv::plugin::ShowExportFailure(std::current_exception());
  }
  delete AddOperatorForm;
  AddOperatorForm = nullptr;
}

void TOperatorForm::btnRemoveClick() {
  const int index = SelectedRow(lvOperator);
  if (index < 0 || index >= static_cast<int>(operators.size())) {
    vcl::MessageBox(this, LangText(kTextSelectFirst), LangText(kTextListCaption), vcl::MB_OK);
    return;
  }
  const UserData record = operators[index];
  const Session s(pluginContext);
  // Logged in now, as a list read now says (the one shown may be old): the question names the
  // operator, whose client is told at its next keep-alive.
  int liveSessions = record.liveSessions;
  std::vector<UserData> listedNow;
  // Only a result of 1 lets the new list decide. If the shown record says 0 sessions and the new
  // list says 2, the question with the name is asked; an account gone from the new list counts as
  // 0. With another result the shown record's number stands. The new list serves the question
  // alone and doesn't replace `operators`.
  if (CallOffGuiThread([&] { return queryAllOperatorRequest(s.hubHost, s.hubPort, listedNow); }) == 1) {
    const auto now = std::find_if(listedNow.begin(), listedNow.end(),
                                  [&](const UserData& u) { return u.loginName == record.loginName; });
    liveSessions = now != listedNow.end() ? now->liveSessions : 0;
  }
  const QString question = liveSessions > 0 ? QString::fromStdString(LoadLangFormat(
                                                  kTextConfirmRemoveOnline, "%s", record.loginName.c_str()))
                                            : LangText(kTextConfirmRemove);
  if (vcl::MessageBox(this, question, LangText(kTextListCaption), vcl::MB_YESNO | vcl::MB_ICONINFORMATION) ==
      vcl::IDNO)
    return;
  if (IsBuiltInName(record.loginName)) {
    Box(this, kTextRemoveBuiltIn, vcl::MB_OK);
    return;
  }
  if (CallOffGuiThread([&] {
        return deleteOperatorRequest(s.hubHost, s.hubPort, s.loginName, record.loginName, record.groupName);
      }) != 1)
    return;
  // Looked up again by login name, since the index was taken before the question and the requests,
  // and the vector may have changed in between.
  const auto it = std::find_if(operators.begin(), operators.end(),
                               [&](const UserData& u) { return u.loginName == record.loginName; });
  if (it != operators.end()) operators.erase(it);
  // The selection goes by row: after row 2 is deleted, the former row 3 would sit there and look
  // selected for the next click.
  lvOperator->clearSelection();
  showOperators();
}

void TOperatorForm::btnRefreshClick() {
  loadOperators();
  // The old names are dropped before the read, whereas loadOperators keeps the old accounts until
  // a new list is complete.
  groupNames.clear();
  loadGroupNames();
}

void TOperatorForm::lvOperatorDblClick() {
  // A hidden Modify button means that the action isn't open to this operator, and a double click
  // must not get round that. isHidden reads the button's own state, not whether the form is on
  // screen.
  if (!btnModify->isHidden()) btnModifyClick();
}

void TOperatorForm::FormHelp() { qarv::plugin::ShowPluginFormHelp(pluginContext, kHelpKey); }

}  // namespace qarv::admin
