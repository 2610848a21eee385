// The operator editor's page of IP access lists: every list of the module, checked where it applies
// to the operator; Add, Modify and Delete act at once, the checks are sent by OK.
// Easy to get wrong: a list whose type is not the operator's strategy never stays checked, whether
// the box was toggled with the mouse or the keyboard.
#include <QSignalBlocker>
#include <algorithm>
#include <exception>

#include "plugins/admin/Addoperatorfrm.h"
#include "plugins/admin/Operatoraccesslistfrm.h"
#include "plugins/admin/admin_form_parts.h"
#include "plugins/common/blocking_call.h"
#include "plugins/common/form_export.h"
#include "plugins/common/list_read.h"

namespace qarv::admin {

using namespace admin_forms;
using qarv::plugin::CallOffGuiThread;
using qarv::plugin::QText;

namespace {
enum : unsigned {
  kTextFailed = 8,
  kTextDone = 9,
  kTextModifyCell = 36132,
  kTextDeleteCell = 36133,
  kTextListsStored = 36141,
  kTextConfirmListRemove = 36142,
};
constexpr int kModifyColumn = 6;
constexpr int kDeleteColumn = 7;
constexpr int kIdRole = Qt::UserRole;

QString Lines(const std::string& description) {
  return QText(description).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}
}  // namespace

const AccessList* TAddOperatorForm::accessListOf(const QTreeWidgetItem* row) const {
  const int id = row->data(0, kIdRole).toInt();
  const auto it = std::find_if(accessLists.begin(), accessLists.end(), [&](const AccessList& l) { return l.id == id; });
  return it == accessLists.end() ? nullptr : &*it;
}

void TAddOperatorForm::addAccessRow(const AccessList& list, bool checked) {
  ++quietAccess_;
  auto* row = new QTreeWidgetItem(lvAccess);
  row->setCheckState(0, checked ? Qt::Checked : Qt::Unchecked);
  row->setData(0, kIdRole, list.id);
  row->setText(1, QText(list.name));
  // IPv6 ranges can be longer than their columns: the whole text shows on hovering.
  row->setText(2, QText(list.startIp));
  row->setText(3, QText(list.endIp));
  for (int column : {2, 3}) row->setToolTip(column, row->text(column));
  row->setText(4, accessTypeText(list.type));
  row->setText(5, Lines(list.description).replace('\n', ' '));
  row->setText(kModifyColumn, LangText(kTextModifyCell));
  row->setText(kDeleteColumn, LangText(kTextDeleteCell));
  for (int column : {kModifyColumn, kDeleteColumn}) row->setForeground(column, QColor(0, 0, 192));
  --quietAccess_;
}

void TAddOperatorForm::fillAccessList() {
  std::vector<AccessList> fetched;
  if (!qarv::plugin::ReadListForForm(this, [&] { return queryAllAccessListRequest(hubHost, hubPort, fetched) == 1; }))
    return;
  accessLists = std::move(fetched);
  showAccessRows();
}

void TAddOperatorForm::showAccessRows() {
  lvAccess->clear();
  lvAccess->setUpdatesEnabled(false);
  for (const AccessList& list : accessLists) {
    const bool assigned = std::find(assignedListIds.begin(), assignedListIds.end(), list.id) != assignedListIds.end();
    addAccessRow(list, assigned && list.type == accessStrategy);
  }
  lvAccess->setUpdatesEnabled(true);
  lblSum->setText(QString::number(accessLists.size()));
}

void TAddOperatorForm::btnRefreshClick() {
  // The operator's lists and all lists, read fresh: the page changes only when both came whole.
  const int id = operatorId;
  std::vector<int> assigned;
  std::vector<AccessList> fetched;
  if (!qarv::plugin::ReadListForForm(this, [&] {
        return (id == 0 || queryOperatorAccessListRequest(hubHost, hubPort, id, assigned) == 1) &&
               queryAllAccessListRequest(hubHost, hubPort, fetched) == 1;
      }))
    return;
  assignedListIds = std::move(assigned);
  accessLists = std::move(fetched);
  showAccessRows();
}

void TAddOperatorForm::accessRowChanged(QTreeWidgetItem* row, int column) {
  if (quietAccess_ > 0 || column != 0 || row->checkState(0) == Qt::Unchecked) return;
  const AccessList* list = accessListOf(row);
  if (list && list->type == accessStrategy) return;
  ++quietAccess_;
  row->setCheckState(0, Qt::Unchecked);
  --quietAccess_;
}

void TAddOperatorForm::accessCellClicked(QTreeWidgetItem* row, int column) {
  if (!row || (column != kModifyColumn && column != kDeleteColumn)) return;
  const int id = row->data(0, kIdRole).toInt();
  const std::string name = qarv::plugin::Utf8(row->text(1));
  if (column == kDeleteColumn) {
    if (Box(this, kTextConfirmListRemove, vcl::MB_YESNO) == vcl::IDNO) return;
    if (CallOffGuiThread([&] { return deleteAccessListRequest(hubHost, hubPort, loginName, id, name); }) != 1)
      return;
    const auto it =
        std::find_if(accessLists.begin(), accessLists.end(), [&](const AccessList& l) { return l.id == id; });
    if (it != accessLists.end()) accessLists.erase(it);
    delete row;  // the row clicked, whatever is selected
    lblSum->setText(QString::number(accessLists.size()));
    return;
  }
  const AccessList* list = accessListOf(row);
  try {
    OperatorAccessListForm = new TOperatorAccessListForm(qarv::plugin::FormOwner(pluginContext));
    TOperatorAccessListForm* f = OperatorAccessListForm;
    f->edtName->setText(row->text(1));
    f->edtName->setEnabled(false);
    f->edtStartIp->setText(row->text(2));
    f->edtEndIp->setText(row->text(3));
    f->cmbType->setCurrentIndex(list && (list->type == 0 || list->type == 1) ? list->type : -1);
    f->cmbType->setEnabled(false);
    f->memDesc->setPlainText(list ? Lines(list->description) : row->text(5));
    f->listId = id;
    f->openedSeq = list ? list->modifySeq : 0;
    f->addMode = false;
    if (f->ShowModal() == vcl::mrOk && !f->addMode) {
      row->setText(2, f->edtStartIp->text().trimmed());
      row->setText(3, f->edtEndIp->text().trimmed());
      for (int column : {2, 3}) row->setToolTip(column, row->text(column));
      row->setText(5, f->memDesc->toPlainText().replace('\n', ' '));
    }
  } catch (...) {
    qarv::plugin::ShowExportFailure(std::current_exception());
  }
  delete OperatorAccessListForm;
  OperatorAccessListForm = nullptr;
}

void TAddOperatorForm::btnAddClick() {
  try {
    OperatorAccessListForm = new TOperatorAccessListForm(qarv::plugin::FormOwner(pluginContext));
    if (OperatorAccessListForm->ShowModal() == vcl::mrOk && !accessLists.empty()) {
      addAccessRow(accessLists.back(), false);
      lblSum->setText(QString::number(accessLists.size()));
    }
  } catch (...) {
    qarv::plugin::ShowExportFailure(std::current_exception());
  }
  delete OperatorAccessListForm;
  OperatorAccessListForm = nullptr;
}

std::vector<int> TAddOperatorForm::checkedAccessListIds() const {
  std::vector<int> ids;
  for (int i = 0; i < lvAccess->topLevelItemCount(); ++i) {
    const QTreeWidgetItem* row = lvAccess->topLevelItem(i);
    if (row->checkState(0) != Qt::Unchecked) ids.push_back(row->data(0, kIdRole).toInt());
  }
  return ids;
}

int TAddOperatorForm::storeAccessLists(const std::vector<int>& ids) {
  const int id = operatorId;
  if (CallOffGuiThread([&] { return setOperatorAccessListRequest(hubHost, hubPort, loginName, id, ids); }) != 1)
    return 0;
  assignedListIds = ids;
  return 1;
}

void TAddOperatorForm::btnOklistClick() {
  if (addMode && operatorId == 0) return btnOKClick();  // stores the account with the lists ticked here
  if (storeAccessLists(checkedAccessListIds()) == 1)
    Box(this, LangText(kTextDone) + "\n" + LangText(kTextListsStored), vcl::MB_OK);
  else
    Box(this, kTextFailed, vcl::MB_OK);
}

}  // namespace qarv::admin
