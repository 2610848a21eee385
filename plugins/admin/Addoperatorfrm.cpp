#include "plugins/admin/Addoperatorfrm.h"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QVBoxLayout>
#include <algorithm>

#include "plugins/host/langtext.h"
#include "plugins/host/password_encoding.h"
#include "plugins/host/rights_catalogue.h"
#include "platform/toolbelt/passwordencode.h"
#include "plugins/admin/Operatorfrm.h"
#include "plugins/admin/admin_form_parts.h"
#include "plugins/admin/group_requests.h"
#include "plugins/common/blocking_call.h"
#include "plugins/common/form_export.h"
#include "plugins/common/form_help.h"

namespace qarv::admin {

TAddOperatorForm* AddOperatorForm = nullptr;

using namespace admin_forms;
using qarv::plugin::CallOffGuiThread;
using qarv::plugin::QText;
using qarv::plugin::Utf8;

namespace {
enum : unsigned {
  kTextFailed = 8,
  kTextDone = 9,
  kTextInformation = 36103,
  kTextLoginName = 36104,
  kTextFullName = 36105,
  kTextAuthType = 36106,
  kTextPassword = 36107,
  kTextPasswordConfirm = 36108,
  kTextGroup = 36109,
  kTextDescription = 36110,
  kTextAccessPage = 36111,
  kTextStrategy = 36112,
  kTextType1 = 36113,
  kTextType0 = 36114,
  kTextAddList = 36115,
  kTextTotal = 36117,
  kTextOk = 36123,
  kTextCancel = 36124,
  kTextAddFailed = 36126,
  kTextModifyFailed = 36127,
  kTextAccountCaption = 36128,
  kTextPasswordsDiffer = 36131,
  kTextRefreshList = 36135,
  kTextListsStored = 36141,
  kTextConfirmListRemove = 36142,
  kTextAlgorithm0 = 36143,
  kTextLoginTaken = 36146,
  kTextLoginLength = 36147,
  kTextPasswordLength = 36148,
  kTextRightsPage = 36301,
  kTextExpand = 36302,
  kTextCollapse = 36303,
  kTextRefreshRights = 36304,
  kTextOkRights = 36305,
  kTextCancelRights = 36306,
  kTextRightsStored = 36307,
  kTextNoRight = 36308,
  kTextGroupNotSaved = 36309,
  kTextGroupChanged = 36310,
  kTextRightsNotStored = 36311,
  kTextListsNotStored = 36312,
  kTextRightsGo = 36313,
  kHelpKeyAdd = 59004,
  kHelpKeyModify = 59005,
};
constexpr unsigned kAccessColumnTexts[] = {36134, 36122, 36118, 36119, 36120, 36121, 36132, 36133};
constexpr int kModifyColumn = 6;
constexpr int kDeleteColumn = 7;

void AccountMessage(QWidget* owner, unsigned id) {
  vcl::MessageBox(owner, LangText(id), LangText(kTextAccountCaption), vcl::MB_OK);
}

QLabel* RowLabel(const char* text, QWidget* parent) { return new QLabel(text, parent); }
}  // namespace

QString TAddOperatorForm::accessTypeText(int type) {
  return type == 0 ? LangText(kTextType0) : type == 1 ? LangText(kTextType1) : QString();
}

TAddOperatorForm::TAddOperatorForm(QWidget* owner, PluginContext* context, bool add)
    : vcl::ModalForm(owner), addMode(add), pluginContext(context) {
  setWindowTitle("Add Operator");
  resize(700, 400);
  auto* layout = new QVBoxLayout(this);
  PageControl = new QTabWidget(this);
  layout->addWidget(PageControl);

  // Account page.
  sheetInfo = new QWidget;
  auto* infoLayout = new QVBoxLayout(sheetInfo);
  gbInformation = new QGroupBox("Operator Information", sheetInfo);
  auto* grid = new QGridLayout(gbInformation);
  grid->setColumnStretch(1, 1);
  lblOperLoginName = RowLabel("Operator Login Name ", gbInformation);
  edtOperLoginName = new QLineEdit(gbInformation);
  edtOperLoginName->setMaxLength(28);
  lblFullName = RowLabel("Full Name", gbInformation);
  edtFullName = new QLineEdit(gbInformation);
  edtFullName->setMaxLength(50);
  lblAuthType = RowLabel("Login Auth Type ", gbInformation);
  cbAlgoType = new QComboBox(gbInformation);
  lblLoginPassword = RowLabel("Login Password ", gbInformation);
  edtLoginPassword = new QLineEdit(gbInformation);
  edtLoginPassword->setMaxLength(20);
  edtLoginPassword->setEchoMode(QLineEdit::Password);
  lblLoginPasswordConfirm = RowLabel("Login Password Confirm ", gbInformation);
  edtLoginPasswordConfirm = new QLineEdit(gbInformation);
  edtLoginPasswordConfirm->setMaxLength(20);
  edtLoginPasswordConfirm->setEchoMode(QLineEdit::Password);
  lblOperGroup = RowLabel("Operator Group ", gbInformation);
  cbOperGroup = new QComboBox(gbInformation);
  lblDescription = RowLabel("Description", gbInformation);
  edtDescription = new QLineEdit(gbInformation);
  edtDescription->setMaxLength(100);
  lblDefaultAccess = RowLabel("Default Access List Match Strategy", gbInformation);
  cbAccess = new QComboBox(gbInformation);
  const std::pair<QLabel*, QWidget*> rows[] = {
      {lblOperLoginName, edtOperLoginName}, {lblFullName, edtFullName},       {lblAuthType, cbAlgoType},
      {lblLoginPassword, edtLoginPassword}, {lblLoginPasswordConfirm, edtLoginPasswordConfirm},
      {lblOperGroup, cbOperGroup},          {lblDescription, edtDescription}, {lblDefaultAccess, cbAccess}};
  int r = 0;
  for (const auto& [label, input] : rows) {
    grid->addWidget(label, r, 0);
    grid->addWidget(input, r, 1);
    if (input == edtOperLoginName || input == edtLoginPassword || input == edtLoginPasswordConfirm)
      grid->addWidget(RequiredMark(gbInformation), r, 2);
    ++r;
  }
  infoLayout->addWidget(gbInformation, 1);
  auto* infoButtons = new QHBoxLayout;
  btnOK = new QPushButton("OK", sheetInfo);
  btnCancel = new QPushButton("Cancel", sheetInfo);
  infoButtons->addStretch(1);
  infoButtons->addWidget(btnOK);
  infoButtons->addWidget(btnCancel);
  infoLayout->addLayout(infoButtons);
  PageControl->addTab(sheetInfo, "Operator Information");

  // Rights page.
  sheetAuth = new QWidget;
  auto* authLayout = new QVBoxLayout(sheetAuth);
  gbAuthority = new QGroupBox("Operator Operate Authority", sheetAuth);
  gbAuthority->setStyleSheet(QStringLiteral("QGroupBox { color: green; }"));
  auto* authInner = new QVBoxLayout(gbAuthority);
  auto* authBar = new QHBoxLayout;
  btnExpand = new QPushButton("All Expand", gbAuthority);
  btnClose = new QPushButton("All Collapse", gbAuthority);
  lblOperInGroup = new QLabel("Operator Group", gbAuthority);
  groupEdit = new QLineEdit(gbAuthority);
  groupEdit->setMaxLength(30);
  groupEdit->setReadOnly(true);
  groupEdit->setMinimumWidth(201);
  authBar->addWidget(btnExpand);
  authBar->addWidget(btnClose);
  authBar->addStretch(1);
  authBar->addWidget(lblOperInGroup);
  authBar->addWidget(groupEdit);
  TreeView1 = new RightsTreeView(gbAuthority);
  authInner->addLayout(authBar);
  authInner->addWidget(TreeView1, 1);
  authLayout->addWidget(gbAuthority, 1);
  auto* authButtons = new QHBoxLayout;
  btnRefreshAuth = new QPushButton("Refresh", sheetAuth);
  btnOkAuth = new QPushButton("OK", sheetAuth);
  btnCancelAuth = new QPushButton("Cancel", sheetAuth);
  authButtons->addStretch(1);
  for (QPushButton* b : {btnRefreshAuth, btnOkAuth, btnCancelAuth}) authButtons->addWidget(b);
  authLayout->addLayout(authButtons);
  PageControl->addTab(sheetAuth, "Operator Operate Authority");

  // Access-list page.
  sheetAccess = new QWidget;
  auto* accessLayout = new QVBoxLayout(sheetAccess);
  gbAccess = new QGroupBox("Operator Access List", sheetAccess);
  gbAccess->setStyleSheet(QStringLiteral("QGroupBox { color: green; }"));
  auto* accessInner = new QVBoxLayout(gbAccess);
  lvAccess = new QTreeWidget(gbAccess);
  lvAccess->setRootIsDecorated(false);
  lvAccess->setColumnCount(8);
  lvAccess->setHeaderLabels(
      {"Select", "List Name", "Start IP", "End IP", "Access Type", "Description", "Modify", "Delete"});
  int column = 0;
  for (int width : {50, 80, 100, 100, 85, 95, 55, 55}) lvAccess->setColumnWidth(column++, width);
  lvAccess->setSelectionBehavior(QAbstractItemView::SelectRows);
  lvAccess->setSelectionMode(QAbstractItemView::SingleSelection);
  lvAccess->setEditTriggers(QAbstractItemView::NoEditTriggers);
  lvAccess->setMouseTracking(true);
  accessInner->addWidget(lvAccess);
  accessLayout->addWidget(gbAccess, 1);
  auto* accessButtons = new QHBoxLayout;
  lblTotal = new QLabel("Total:", sheetAccess);
  lblSum = new QLabel("0", sheetAccess);
  btnAdd = new QPushButton("Add", sheetAccess);
  btnRefresh = new QPushButton("Refresh", sheetAccess);
  btnOklist = new QPushButton("OK", sheetAccess);
  btnCancelList = new QPushButton("Cancel", sheetAccess);
  accessButtons->addWidget(lblTotal);
  accessButtons->addWidget(lblSum);
  accessButtons->addStretch(1);
  for (QPushButton* b : {btnAdd, btnRefresh, btnOklist, btnCancelList}) accessButtons->addWidget(b);
  accessLayout->addLayout(accessButtons);
  PageControl->addTab(sheetAccess, "Operator Access List");

  for (QPushButton* b : {btnOK, btnCancel, btnExpand, btnClose, btnRefreshAuth, btnOkAuth, btnCancelAuth, btnAdd,
                         btnRefresh, btnOklist, btnCancelList})
    b->setAutoDefault(false);
  // Enter presses the OK of the page in front.
  btnOK->setDefault(true);
  connect(PageControl, &QTabWidget::currentChanged, this, [this](int page) {
    const QPushButton* ok = page == 1 ? btnOkAuth : page == 2 ? btnOklist : btnOK;
    for (QPushButton* b : {btnOK, btnOkAuth, btnOklist}) b->setDefault(b == ok);
  });
  connect(btnOK, &QPushButton::clicked, this, [this] { btnOKClick(); });
  for (QPushButton* b : {btnCancel, btnCancelAuth, btnCancelList})
    connect(b, &QPushButton::clicked, this, [this] { btnCancelClick(); });
  connect(btnExpand, &QPushButton::clicked, TreeView1, &QTreeView::expandAll);
  connect(btnClose, &QPushButton::clicked, TreeView1, &QTreeView::collapseAll);
  connect(btnRefreshAuth, &QPushButton::clicked, this, [this] { btnRefreshAuthClick(); });
  connect(btnOkAuth, &QPushButton::clicked, this, [this] { btnOkAuthClick(); });
  connect(btnAdd, &QPushButton::clicked, this, [this] { btnAddClick(); });
  connect(btnRefresh, &QPushButton::clicked, this, [this] { btnRefreshClick(); });
  connect(btnOklist, &QPushButton::clicked, this, [this] { btnOklistClick(); });
  connect(lvAccess, &QTreeWidget::itemClicked, this,
          [this](QTreeWidgetItem* row, int column) { accessCellClicked(row, column); });
  connect(lvAccess, &QTreeWidget::itemChanged, this,
          [this](QTreeWidgetItem* row, int column) { accessRowChanged(row, column); });
  connect(lvAccess, &QTreeWidget::itemEntered, this, [this](QTreeWidgetItem*, int column) {
    lvAccess->setCursor(column == kModifyColumn || column == kDeleteColumn ? Qt::PointingHandCursor
                                                                           : Qt::ArrowCursor);
  });
  edtLoginPassword->installEventFilter(this);
  edtLoginPasswordConfirm->installEventFilter(this);
  // Names by which the operator-day driver finds the form and its controls.
  setObjectName("AddOperatorForm");
  edtOperLoginName->setObjectName("edtOperLoginName");
  edtLoginPassword->setObjectName("edtLoginPassword");
  edtLoginPasswordConfirm->setObjectName("edtLoginPasswordConfirm");
  cbOperGroup->setObjectName("cbOperGroup");
  PageControl->setObjectName("PageControl");
  TreeView1->setObjectName("TreeView1");
  groupEdit->setObjectName("groupEdit");
  btnOkAuth->setObjectName("btnOkAuth");
  btnRefreshAuth->setObjectName("btnRefreshAuth");
  btnOK->setObjectName("btnOK");
  btnCancel->setObjectName("btnCancel");

  // State.
  if (pluginContext) {
    hubHost = pluginContext->hubHost;
    hubPort = pluginContext->hubPort;
    loginName = pluginContext->loginName;
  }
  if (OperatorForm) {
    operatorId = OperatorForm->selectedOperatorId;
    operatorLoginName = OperatorForm->selectedLoginName;
    operatorGroupName = OperatorForm->selectedGroupName;
    accessStrategy = OperatorForm->selectedAccessStrategy;
    for (const UserData& u : OperatorForm->operators)
      if (u.id == operatorId) openedSeq = u.modifySeq;
  }
  listedAccessStrategy = accessStrategy;
  loadCaptions();
  {
    const QSignalBlocker block(cbOperGroup);
    if (OperatorForm)
      for (const std::string& name : OperatorForm->groupNames) cbOperGroup->addItem(QText(name));
    cbOperGroup->setCurrentIndex(cbOperGroup->count() > 0 ? 0 : -1);
  }
  connect(cbOperGroup, &QComboBox::currentIndexChanged, this, [this] { cbOperGroupChange(); });
  if (operatorGroupName.empty()) operatorGroupName = Utf8(cbOperGroup->currentText());
  // A new operator's rights page names the group it is being given; the list's operator has the
  // group it was stored with (set by the list).
  if (addMode) groupEdit->setText(cbOperGroup->currentText());
  const std::string group = operatorGroupName;
  std::vector<std::string> rights;
  if (CallOffGuiThread([&] { return queryGroupAuthByNameRequest(hubHost, hubPort, group, rights); }) != 0) {
    groupRights = std::move(rights);
    BuildRightsTree();
  }
  if (operatorId != 0) {
    const int id = operatorId;
    CallOffGuiThread([&] { return queryOperatorAccessListRequest(hubHost, hubPort, id, assignedListIds); });
  }
  fillAccessList();
  qarv::plugin::BindFormHelp(this, [this] { FormHelp(); });
}

void TAddOperatorForm::loadCaptions() {
  // The choices are read by index, so they are filled also without a language library.
  for (unsigned id = kTextAlgorithm0; id < kTextAlgorithm0 + 3; ++id) cbAlgoType->addItem(LangText(id));
  cbAlgoType->setCurrentIndex(0);
  cbAccess->addItem(LangText(kTextType0));
  cbAccess->addItem(LangText(kTextType1));
  cbAccess->setCurrentIndex(0);
  if (!qarv::plugin::LanguageModule()) return;
  PageControl->setTabText(0, LangText(kTextInformation));
  gbInformation->setTitle(LangText(kTextInformation));
  lblOperLoginName->setText(LangText(kTextLoginName));
  lblFullName->setText(LangText(kTextFullName));
  lblAuthType->setText(LangText(kTextAuthType));
  lblLoginPassword->setText(LangText(kTextPassword));
  lblLoginPasswordConfirm->setText(LangText(kTextPasswordConfirm));
  lblOperGroup->setText(LangText(kTextGroup));
  lblDescription->setText(LangText(kTextDescription));
  lblDefaultAccess->setText(LangText(kTextStrategy));
  btnOK->setText(LangText(kTextOk));
  btnCancel->setText(LangText(kTextCancel));
  PageControl->setTabText(1, LangText(kTextRightsPage));
  gbAuthority->setTitle(LangText(kTextRightsPage));
  btnExpand->setText(LangText(kTextExpand));
  btnClose->setText(LangText(kTextCollapse));
  lblOperInGroup->setText(LangText(kTextGroup));
  btnRefreshAuth->setText(LangText(kTextRefreshRights));
  btnOkAuth->setText(LangText(kTextOkRights));
  btnCancelAuth->setText(LangText(kTextCancelRights));
  PageControl->setTabText(2, LangText(kTextAccessPage));
  gbAccess->setTitle(LangText(kTextAccessPage));
  QStringList headers;
  for (unsigned id : kAccessColumnTexts) headers << LangText(id);
  lvAccess->setHeaderLabels(headers);
  lblTotal->setText(LangText(kTextTotal));
  btnAdd->setText(LangText(kTextAddList));
  btnRefresh->setText(LangText(kTextRefreshList));
  btnOklist->setText(LangText(kTextOk));
  btnCancelList->setText(LangText(kTextCancel));
}

bool TAddOperatorForm::eventFilter(QObject* watched, QEvent* event) {
  if ((watched == edtLoginPassword || watched == edtLoginPasswordConfirm) && event->type() == QEvent::KeyPress)
    passwordKeyPress(static_cast<QKeyEvent*>(event)->key());
  return vcl::ModalForm::eventFilter(watched, event);
}

bool TAddOperatorForm::passwordKeyPress(int key) {
  if (key != Qt::Key_Backspace || addMode || passwordEdited) return false;
  edtLoginPassword->clear();
  edtLoginPasswordConfirm->clear();
  passwordEdited = true;
  return true;
}

void TAddOperatorForm::btnOKClick() {
  const std::string login = Utf8(edtOperLoginName->text());
  const std::string password = Utf8(edtLoginPassword->text());
  const std::string group = Utf8(cbOperGroup->currentText());
  const int algorithm = std::max(0, cbAlgoType->currentIndex());
  const bool modifying = !edtOperLoginName->isEnabled();
  if (!addMode && group != operatorGroupName &&
      Box(this, LangText(kTextGroupChanged), vcl::MB_YESNO) == vcl::IDNO)
    return;
  const int strategy = std::max(0, cbAccess->currentIndex());
  // The OK of another page stores the account too: a fault in it is shown on its page.
  const auto refuse = [this](unsigned id) {
    PageControl->setCurrentWidget(sheetInfo);
    AccountMessage(this, id);
  };
  if (login.size() < 5 || login.size() > 28) return refuse(kTextLoginLength);
  // The stored password stays only while it and its algorithm are left alone; a new algorithm
  // needs the password itself.
  const bool keepStored = !addMode && !passwordEdited && password == storedPassword && algorithm == storedAlgorithm;
  if (!keepStored) {
    if (password.size() < 6 || password.size() > 20) return refuse(kTextPasswordLength);
    if (password != Utf8(edtLoginPasswordConfirm->text())) return refuse(kTextPasswordsDiffer);
  }
  UserData record;
  record.loginName = login;
  record.fullName = Utf8(edtFullName->text());
  record.passwordAlgorithm = algorithm;
  if (!keepStored) {
    const std::string keyText = pluginContext ? pluginContext->LoginKeyText() : std::string();
    record.password = encodePassword(algorithm, password, keyText);
    if (algorithm == 0) record.keyText = std::to_string(toolbelt::passwordKeyOf(keyText));
  }
  record.groupName = group;
  record.description = Utf8(edtDescription->text());
  record.accessStrategy = strategy;

  // One OK stores the rights and access lists ticked on the other pages too: a right set that would
  // leave the operator with none is refused before anything is sent.
  const std::vector<std::string> rights = rightsToStore();
  const bool sendRights = rightsChanged(rights);
  if (sendRights && rights.empty()) {
    Box(this, kTextNoRight, vcl::MB_OK);
    return;
  }
  if (sendRights && !rightsGoingConfirmed()) return;
  const std::vector<int> lists = checkedAccessListIds();

  UserData listed = record;  // what the list keeps: never a password text
  listed.password.clear();
  listed.keyText.clear();
  if (!modifying) {
    const int result = CallOffGuiThread([&] { return addOperatorRequest(hubHost, hubPort, loginName, record); });
    if (result != 1) return refuse(result == 61011 ? kTextLoginTaken : kTextAddFailed);
    btnOK->setEnabled(false);
    operatorId = record.id;
    listed.id = record.id;
    if (OperatorForm) {
      OperatorForm->selectedOperatorId = record.id;
      OperatorForm->selectedLoginName = record.loginName;
    }
    groupEdit->setText(QText(record.groupName));
    bool partFailed = false;
    Box(this, storePages(sendRights, rights, lists, &partFailed), vcl::MB_OK);
    if (OperatorForm) OperatorForm->operators.push_back(listed);
    updateOperatorListRow();
    operatorLoginName = record.loginName;
    accessStrategy = strategy;
    for (QPushButton* b : {btnRefreshAuth, btnOkAuth, btnRefresh, btnOklist}) b->setEnabled(true);
    // All of it stored: the addition is done. A page that failed keeps the editor open to save it.
    if (!partFailed) SetModalResult(vcl::mrOk);
    return;
  }
  record.id = operatorId;
  record.modifySeq = openedSeq;
  listed.id = operatorId;
  qarv::plugin::ChangedMeanwhile who;
  const int modified =
      CallOffGuiThread([&] { return modifyOperatorRequest(hubHost, hubPort, loginName, record, &who); });
  if (qarv::plugin::TellChangedMeanwhile(this, modified, who)) {
    // Another operator's change stays; none of this form's pages is sent.
    changedMeanwhile = true;
    return;
  }
  if (modified != 1) return AccountMessage(this, kTextModifyFailed);
  // The change took the counter on: a second OK of this form is no change made meanwhile.
  openedSeq = qarv::plugin::SeqAfterSave(record.modifySeq);
  listed.modifySeq = openedSeq;
  if (OperatorForm) OperatorForm->selectedAccessStrategy = strategy;
  accessStrategy = strategy;
  groupEdit->setText(QText(record.groupName));
  // The ticks stand for the strategy just saved; a page refilled for a new strategy starts afresh.
  const QString outcome = storePages(sendRights, rights, listedAccessStrategy != strategy ? assignedListIds : lists);
  if (listedAccessStrategy != strategy) {
    listedAccessStrategy = strategy;
    btnRefreshClick();
  }
  Box(this, outcome, vcl::MB_OK);
  operatorLoginName = record.loginName;
  if (keepStored) storedAlgorithm = algorithm;
  if (OperatorForm)
    for (UserData& u : OperatorForm->operators)
      if (u.loginName == record.loginName) u = listed;
  updateOperatorListRow();
}

void TAddOperatorForm::updateOperatorListRow() {
  if (OperatorForm) OperatorForm->showOperators();
}

void TAddOperatorForm::FormHelp() {
  qarv::plugin::ShowPluginFormHelp(pluginContext, addMode ? kHelpKeyAdd : kHelpKeyModify);
}

// Rights page.

void TAddOperatorForm::BuildRightsTree() {
  TreeView1->Build(nodeRightMap);
  FillRightChecks(addMode);
  TreeView1->expandAll();
}

void TAddOperatorForm::FillRightChecks(bool groupMode) {
  TreeView1->FillRightChecks([&](TTreeNode* node) {
    const std::string id = NodeRightId(nodeRightMap, node);
    // Inside the group's rights and held by the logged-in operator: the hub refuses anything else.
    const bool granted =
        RightInList(groupRights, id) && pluginContext != nullptr && RightInList(pluginContext->rightIds, id);
    TreeView1->SetNodeGranted(node, granted);
    if (groupMode) return granted;
    return OperatorForm != nullptr && RightInList(OperatorForm->selectedRights, id);
  });
}

void TAddOperatorForm::cbOperGroupChange() {
  if (addMode && operatorId == 0) groupEdit->setText(cbOperGroup->currentText());
  groupRights.clear();
  const std::string group = Utf8(cbOperGroup->currentText());
  std::vector<std::string> rights;
  const int result = CallOffGuiThread([&] { return queryGroupAuthByNameRequest(hubHost, hubPort, group, rights); });
  groupRights = std::move(rights);
  if (result != 0) FillRightChecks(true);
}

void TAddOperatorForm::btnRefreshAuthClick() {
  groupRights.clear();
  if (OperatorForm) OperatorForm->selectedRights.clear();
  operatorGroupName = Utf8(groupEdit->text());
  {
    const QSignalBlocker block(cbOperGroup);
    cbOperGroup->setCurrentIndex(cbOperGroup->findText(QText(operatorGroupName), Qt::MatchFixedString));
  }
  const std::string group = operatorGroupName;
  const std::string login = operatorLoginName;
  std::vector<std::string> rights;
  std::vector<std::string> own;
  int result = CallOffGuiThread([&] { return queryGroupAuthByNameRequest(hubHost, hubPort, group, rights); });
  groupRights = std::move(rights);
  if (result != 0) result = CallOffGuiThread([&] { return queryOperatorAuthRequest(hubHost, hubPort, login, own); });
  if (OperatorForm) OperatorForm->selectedRights = std::move(own);
  if (result != 0) FillRightChecks(false);
}

void TAddOperatorForm::btnOkAuthClick() {
  // A new operator not stored yet: this OK stores the account with the rights ticked here.
  if (addMode && operatorId == 0) return btnOKClick();
  if (groupEdit->text() != cbOperGroup->currentText()) {
    Box(this, kTextGroupNotSaved, vcl::MB_OK);
    return;
  }
  const std::vector<std::string> checked = TreeView1->CheckedRights(nodeRightMap);
  if (checked.empty()) {
    Box(this, kTextNoRight, vcl::MB_OK);
    return;
  }
  if (!rightsGoingConfirmed()) return;
  if (storeRights(checked, !OperatorForm || checked != OperatorForm->selectedRights) != 1) {
    Box(this, kTextFailed, vcl::MB_OK);
    return;
  }
  Box(this, LangText(kTextDone) + "\n" + LangText(kTextRightsStored), vcl::MB_OK);
}

int TAddOperatorForm::storeRights(const std::vector<std::string>& checked, bool send) {
  if (!send) return 1;
  std::vector<TOperAuthItem> items;
  for (const std::string& id : checked) items.push_back({operatorId, id});
  if (CallOffGuiThread([&] { return setOperatorAuthRequest(hubHost, hubPort, loginName, items); }) != 1) return 0;
  // What the module holds now: a later OK compares with it.
  if (OperatorForm) OperatorForm->selectedRights = checked;
  return 1;
}

bool TAddOperatorForm::rightsGoingConfirmed() {
  // The system keeps a member's rights inside its group's: a right held outside them shows grey and
  // ticked, and a save drops it. Never unsaid.
  if (nodeRightMap.empty()) return true;
  const std::vector<std::string> going = TreeView1->CheckedUngrantedRights(nodeRightMap);
  if (going.empty()) return true;
  std::string names;
  for (const std::string& id : going) names += "\n" + RightCaptionPath(id);
  return Box(this, QString::fromStdString(LoadLangFormat(kTextRightsGo, "%s", names.c_str())),
             vcl::MB_YESNO | vcl::MB_ICONQUESTION) == vcl::IDYES;
}

std::vector<std::string> TAddOperatorForm::rightsToStore() const {
  return nodeRightMap.empty() ? std::vector<std::string>() : TreeView1->CheckedRights(nodeRightMap);
}

bool TAddOperatorForm::rightsChanged(const std::vector<std::string>& rights) const {
  // A new operator holds no rights; an editor whose tree never loaded has nothing to send.
  if (nodeRightMap.empty()) return false;
  std::vector<std::string> held = addMode && operatorId == 0 ? std::vector<std::string>()
                                  : OperatorForm              ? OperatorForm->selectedRights
                                                              : std::vector<std::string>();
  std::vector<std::string> wanted = rights;
  std::sort(held.begin(), held.end());
  std::sort(wanted.begin(), wanted.end());
  return held != wanted;
}

QString TAddOperatorForm::storePages(bool sendRights, const std::vector<std::string>& rights,
                                     const std::vector<int>& lists, bool* partFailed) {
  QStringList stored, failed;
  if (sendRights) {
    if (storeRights(rights, true) == 1)
      stored << LangText(kTextRightsStored);
    else
      failed << LangText(kTextRightsNotStored);
  }
  std::vector<int> held = assignedListIds, wanted = lists;
  std::sort(held.begin(), held.end());
  std::sort(wanted.begin(), wanted.end());
  if (held != wanted) {
    if (storeAccessLists(lists) == 1)
      stored << LangText(kTextListsStored);
    else
      failed << LangText(kTextListsNotStored);
  }
  // Never "succeeded" while a part failed: the failures come first and name the page to save again.
  if (failed.isEmpty()) stored.prepend(LangText(kTextDone));
  if (partFailed) *partFailed = !failed.isEmpty();
  return (failed + stored).join('\n');
}

}  // namespace qarv::admin
