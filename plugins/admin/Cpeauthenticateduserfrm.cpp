/*
 * Shows the CPE authentication users and lets the operator look them up by name, add, modify and
 * remove them. Reads fill a local vector that is moved into `users` on success; showUsers and
 * showTotal then bring the row count and the total in line, and the list fetches its cell texts
 * from `users` through lvDeviceAuthUserData. The constructor loads the whole list and then applies
 * the operator's rights to the buttons. Queries and the name field's loss of focus together
 * maintain lastQueryName and resetName, from which Reset restores the field.
 */
#include "plugins/admin/Cpeauthenticateduserfrm.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <exception>

#include "plugins/host/langtext.h"
#include "plugins/admin/Addcpeauthenticateduserfrm.h"
#include "plugins/admin/Modifycpeauthuserfrm.h"
#include "plugins/admin/admin_form_parts.h"
#include "plugins/common/blocking_call.h"
#include "plugins/common/list_read.h"
#include "plugins/common/form_export.h"
#include "plugins/common/form_help.h"

namespace qarv::admin {

TCPEAuthenticatedUserForm* CPEAuthenticatedUserForm = nullptr;

using namespace admin_forms;
using qarv::plugin::CallOffGuiThread;

namespace {
// Text ids and the help key. The total, the found message and the two removal questions that
// mention devices go through LoadLangFormat with one integer for %d; the others are used as plain
// text.
enum : unsigned {
  kTextCaption = 37001,
  kTextQueryBox = 37002,
  kTextListBox = 37003,
  kTextQuery = 37005,
  kTextReset = 37006,
  kTextAdd = 37007,
  kTextModify = 37008,
  kTextRemove = 37009,
  kTextRefresh = 37010,
  kTextColumnName = 37011,
  kTextColumnDescription = 37013,
  kTextTotal = 37014,
  kTextLoadFailed = 37015,
  kTextQueryFailed = 37017,
  kTextColumnNumber = 37019,
  kTextRemoveFailed = 37020,
  kTextFound = 37022,
  kTextConfirmRemove = 37025,
  kTextRemoveRefuses = 37031,
  kTextRemoveLast = 37032,
  kTextRemoveLastUnused = 37033,
  kTextRemoveUnused = 37034,
  kTextUserName = 37103,
  kTextSelectFirst = 5,
  kHelpKey = 59014,
};
}  // namespace

TCPEAuthenticatedUserForm::TCPEAuthenticatedUserForm(QWidget* owner, PluginContext* ctx)
    : vcl::ModalForm(owner), context(ctx) {
  setWindowTitle("CPE Authenticated User");
  resize(563, 434);
  auto* layout = new QVBoxLayout(this);

  gbQuery = new QGroupBox("Query CPE Authenticate User", this);
  auto* query = new QHBoxLayout(gbQuery);
  lblUserName = new QLabel("User Name", gbQuery);
  edtUserName = new QLineEdit(gbQuery);
  btnQuery = new QPushButton("Query", gbQuery);
  btnReset = new QPushButton("Reset", gbQuery);
  query->addWidget(lblUserName);
  query->addWidget(edtUserName, 1);
  query->addWidget(btnQuery);
  query->addWidget(btnReset);

  gbUsersList = new QGroupBox("CPE Authenticate Users List", this);
  auto* list = new QVBoxLayout(gbUsersList);
  auto* buttons = new QHBoxLayout;
  btnAdd = new QPushButton("Add", gbUsersList);
  btnModify = new QPushButton("Modify", gbUsersList);
  btnDelete = new QPushButton("Remove", gbUsersList);
  btnRefresh = new QPushButton("Refresh", gbUsersList);
  lblTotal = new QLabel("Total:", gbUsersList);
  for (QPushButton* b : {btnAdd, btnModify, btnDelete, btnRefresh}) buttons->addWidget(b);
  btnAdd->setObjectName("btnAdd");
  btnModify->setObjectName("btnModify");
  buttons->addStretch(1);
  buttons->addWidget(lblTotal);
  // The model is given only a row count and asks the callback for each cell. The headers, the
  // three widths and the switch in lvDeviceAuthUserData share one column order and must change
  // together.
  lvModel = new vcl::VirtualListModel({"NO.", "User Name", "Description"},
                                      [this](int row, int column) { return lvDeviceAuthUserData(row, column); }, this);
  lvDeviceAuthUser = NewReportList(gbUsersList, lvModel, {40, 150, 315});
  list->addLayout(buttons);
  list->addWidget(lvDeviceAuthUser, 1);

  layout->addWidget(gbQuery);
  layout->addWidget(gbUsersList, 1);
  // With auto-default off, Enter in the name field presses none of these buttons.
  for (QPushButton* b : {btnQuery, btnReset, btnAdd, btnModify, btnDelete, btnRefresh}) b->setAutoDefault(false);

  connect(btnQuery, &QPushButton::clicked, this, [this] { btnQueryClick(); });
  connect(btnReset, &QPushButton::clicked, this, [this] { btnResetClick(); });
  connect(btnAdd, &QPushButton::clicked, this, [this] { btnAddClick(); });
  connect(btnModify, &QPushButton::clicked, this, [this] { btnModifyClick(); });
  connect(btnDelete, &QPushButton::clicked, this, [this] { btnDeleteClick(); });
  connect(btnRefresh, &QPushButton::clicked, this, [this] { btnRefreshClick(); });
  connect(lvDeviceAuthUser, &QTableView::doubleClicked, this, [this] { lvDeviceAuthUserDblClick(); });
  // Lets eventFilter see the name field lose focus, which is what updates resetName.
  edtUserName->installEventFilter(this);

  // Query and Reset have no entry, so no right governs them here.
  rightsTable.insert({"SYS_SM_CPE_ADD", {btnAdd, 2}});
  rightsTable.insert({"SYS_SM_CPE_MOD", {btnModify, 2}});
  rightsTable.insert({"SYS_SM_CPE_DEL", {btnDelete, 2}});
  rightsTable.insert({"SYS_SM_CPE_FRESH", {btnRefresh, 2}});

  if (qarv::plugin::LanguageModule()) InitGUILanguageResource();
  loadAllUsers();
  // A missing context is treated as an operator without any rights.
  ApplyOperatorRights(rightsTable, context ? context->rightIds : std::vector<std::string>{});
  qarv::plugin::BindFormHelp(this, [this] { FormHelp(); });
}

void TCPEAuthenticatedUserForm::InitGUILanguageResource() {
  setWindowTitle(LangText(kTextCaption));
  gbQuery->setTitle(LangText(kTextQueryBox));
  lblUserName->setText(LangText(kTextUserName));
  btnQuery->setText(LangText(kTextQuery));
  btnReset->setText(LangText(kTextReset));
  gbUsersList->setTitle(LangText(kTextListBox));
  btnAdd->setText(LangText(kTextAdd));
  btnModify->setText(LangText(kTextModify));
  btnDelete->setText(LangText(kTextRemove));
  btnRefresh->setText(LangText(kTextRefresh));
  lvModel->setHeaders({LangText(kTextColumnNumber), LangText(kTextColumnName), LangText(kTextColumnDescription)});
}

void TCPEAuthenticatedUserForm::showTotal() {
  lblTotal->setText(QString::fromStdString(LoadLangFormat(kTextTotal, "%d", static_cast<int>(users.size()))));
}

// Call it after each change of `users`. The repaint is needed besides the count, because the texts
// can change while the number of rows stays the same.
void TCPEAuthenticatedUserForm::showUsers() {
  lvModel->setItemCount(static_cast<int>(users.size()));
  lvModel->repaint();
}

// Where a failed query ends, so that no rows from an earlier query remain beside the new name.
void TCPEAuthenticatedUserForm::clearUsers() {
  users.clear();
  showUsers();
  showTotal();
}

// Runs at construction and on Refresh. Success clears the name field, since the list is no longer
// narrowed to a name; failure leaves field, rows and total alone, unlike a failed query, which
// empties the list.
void TCPEAuthenticatedUserForm::loadAllUsers() {
  const Session s(context);
  std::vector<DeviceAuthUserData> fetched;
  // A list that could not be read keeps what it showed and says why.
  if (!qarv::plugin::ReadListForForm(
          this, [&] { return queryAllDeviceAuthUserRequest(s.hubHost, s.hubPort, fetched) != 0; }))
    return;
  users = std::move(fetched);
  edtUserName->clear();
  showUsers();
  showTotal();
}

// A name that is empty after trimming reads the whole list. Both requests report failure as 0, so
// finding nobody is not an error and ends in the found message with 0.
void TCPEAuthenticatedUserForm::btnQueryClick() {
  const std::string name = qarv::plugin::TrimText(edtUserName->text());
  const Session s(context);
  std::vector<DeviceAuthUserData> fetched;
  // Until the request returns, the model still has the old row count; the range check in
  // lvDeviceAuthUserData gives blank cells if the list is painted meanwhile.
  users.clear();
  if (name.empty()) {
    if (CallOffGuiThread([&] { return queryAllDeviceAuthUserRequest(s.hubHost, s.hubPort, fetched); }) == 0) {
      Warn(this, kTextLoadFailed);
      return clearUsers();
    }
  } else if (CallOffGuiThread([&] { return queryDeviceAuthUserRequest(s.hubHost, s.hubPort, name, fetched); }) == 0) {
    Warn(this, kTextQueryFailed);
    return clearUsers();
  }
  users = std::move(fetched);
  showUsers();
  showTotal();
  // Only a query that found somebody is remembered, so Reset does not bring back a name without a
  // match. An empty name counts too if the whole list had entries.
  if (!users.empty()) lastQueryName = name;
  Box(this, QString::fromStdString(LoadLangFormat(kTextFound, "%d", static_cast<int>(users.size()))),
      vcl::MB_OK | vcl::MB_ICONINFORMATION);
}

// Example: a query for abc finds users, then the field is changed to xyz and left. resetName
// becomes abc, and Reset puts abc back. If the field still equals the last query, resetName keeps
// its earlier value.
void TCPEAuthenticatedUserForm::edtUserNameExit() {
  if (edtUserName->text().toStdString() != lastQueryName) resetName = lastQueryName;
}

// Changes the text only; the list stays as it is until Query is pressed.
void TCPEAuthenticatedUserForm::btnResetClick() { edtUserName->setText(QString::fromStdString(resetName)); }

// Only watches: the event goes on to the base class, so the field still handles its own focus
// change.
bool TCPEAuthenticatedUserForm::eventFilter(QObject* watched, QEvent* event) {
  if (watched == edtUserName && event->type() == QEvent::FocusOut) edtUserNameExit();
  return vcl::ModalForm::eventFilter(watched, event);
}

void TCPEAuthenticatedUserForm::btnAddClick() {
  TAddCPEAuthenticatedUserForm* form = new TAddCPEAuthenticatedUserForm(qarv::plugin::FormOwner(context), context);
  AddCPEAuthenticatedUserForm = form;
  const int modal = form->ShowModal();
  // The dialog has already written into `users` by now, so only the row count and the total have
  // to follow.
  if (modal == vcl::mrOk && !users.empty()) {
    showUsers();
    showTotal();
  }
  // Cleared before the delete, so the global never points to a destroyed dialog.
  AddCPEAuthenticatedUserForm = nullptr;
  delete form;
}

void TCPEAuthenticatedUserForm::btnModifyClick() {
  const int index = SelectedRow(lvDeviceAuthUser);
  if (index < 0 || index >= static_cast<int>(users.size())) return;
  try {
    ModifyCPEAuthUserForm = new TModifyCPEAuthUserForm(qarv::plugin::FormOwner(context), index, users[index], context);
    // A modify changes the texts of a row but not the number of rows, so a repaint is enough.
    if (ModifyCPEAuthUserForm->ShowModal() == vcl::mrOk) lvModel->repaint();
  } catch (...) {
    qarv::plugin::ShowExportFailure(std::current_exception());
  }
  // Reached after an exception as well. If the constructor threw, the pointer was never assigned
  // and is still null from the reset below, and deleting null does nothing.
  delete ModifyCPEAuthUserForm;
  ModifyCPEAuthUserForm = nullptr;
}

// A double-click does not pass through the button, so a hidden Modify has to be checked here or
// the dialog would open all the same.
void TCPEAuthenticatedUserForm::lvDeviceAuthUserDblClick() {
  if (!btnModify->isHidden()) btnModifyClick();
}

void TCPEAuthenticatedUserForm::btnDeleteClick() {
  const int index = SelectedRow(lvDeviceAuthUser);
  if (index < 0 || index >= static_cast<int>(users.size())) {
    Warn(this, kTextSelectFirst);
    return;
  }
  const Session s(context);
  // The hub is addressed by the user's id; the row index serves only the local list.
  const int id = users[index].id;
  // The box says what the removal means for the devices that use the user: refused while other users
  // exist, or no longer asked when it was the last one.
  int userCount = 0, deviceCount = 0;
  // This plain question stays if the count request fails, so a removal remains possible.
  // Otherwise, with 5 devices, 3 users give kTextRemoveRefuses and a single user gives
  // kTextRemoveLast, both showing 5; with 0 devices the matching unused text is taken.
  QString ask = LangText(kTextConfirmRemove);
  if (CallOffGuiThread([&] {
        return countDeviceAuthUserDevicesRequest(s.hubHost, s.hubPort, id, userCount, deviceCount);
      }) == 1)
    ask = deviceCount == 0 ? LangText(userCount > 1 ? kTextRemoveUnused : kTextRemoveLastUnused)
                           : QString::fromStdString(
                                 LoadLangFormat(userCount > 1 ? kTextRemoveRefuses : kTextRemoveLast, "%d", deviceCount));
  if (Box(this, ask, vcl::MB_YESNO | vcl::MB_ICONINFORMATION) != vcl::IDYES) return;
  if (CallOffGuiThread([&] { return deleteDeviceAuthUserRequest(s.hubHost, s.hubPort, s.loginName, id); }) != 1) {
    Warn(this, kTextRemoveFailed);
    return;
  }
  // Removed locally once the hub has confirmed, without a reload, so a list narrowed by a query
  // stays narrowed.
  users.erase(users.begin() + index);
  showUsers();
  showTotal();
  // The following user moves up into the freed row; a selection left there could make it the
  // target of the next Remove.
  lvDeviceAuthUser->clearSelection();
}

QString TCPEAuthenticatedUserForm::lvDeviceAuthUserData(int row, int column) const {
  // The model may still ask for rows that `users` no longer has, for example while a query is
  // running.
  if (row < 0 || row >= static_cast<int>(users.size())) return {};
  switch (column) {
    case 0:
      // The position in the list counted from 1, not the user's id.
      return QString::number(row + 1);
    case 1:
      return QString::fromStdString(users[row].userName);
    case 2:
      return QString::fromStdString(users[row].description);
    default:
      return {};
  }
}

void TCPEAuthenticatedUserForm::FormHelp() { qarv::plugin::ShowPluginFormHelp(context, kHelpKey); }

}  // namespace qarv::admin
