#include "plugins/provision/Backupprovisionfrm.h"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QVBoxLayout>
#include <algorithm>

#include "plugins/host/langtext.h"
#include "plugins/host/plugin_launcher.h"
#include "platform/vcl/messagebox.h"
#include "platform/vcl/virtuallist.h"
#include "plugins/admin/admin_requests.h"
#include "plugins/common/blocking_call.h"
#include "plugins/common/list_read.h"
#include "plugins/common/form_export.h"
#include "plugins/common/form_help.h"
#include "plugins/common/form_text.h"
#include "plugins/common/paging.h"
#include "plugins/common/paging_bar.h"
#include "plugins/provision/Addprovisionbackuptaskfrm.h"
#include "plugins/provision/Modifydevicebackuptaskfrm.h"
#include "plugins/provision/backup_requests.h"
#include "plugins/provision/backup_texts.h"
#include "plugins/provision/dialog_parts.h"
#include "plugins/provision/provision_forms.h"
#include "plugins/provision/show_child.h"

namespace qarv::provision {

using namespace qarv::admin;

using provision_forms::Box;
using qarv::plugin::CallOffGuiThread;
using qarv::plugin::LangText;
using qarv::plugin::QText;
using qarv::plugin::Utf8;

namespace {
int pagesFor(int count, int size) { return size > 0 ? (count - 1) / size + 1 : 0; }

// Calls `leave` when the watched control loses the focus.
class FocusLeave : public QObject {
 public:
  FocusLeave(QObject* parent, std::function<void()> leave) : QObject(parent), leave_(std::move(leave)) {}
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::FocusOut) leave_();
    return false;
  }

 private:
  std::function<void()> leave_;
};

}  // namespace

TBackupProvisionForm::TBackupProvisionForm(QWidget* owner, PluginContext* ctx) : vcl::ModalForm(owner), context(ctx) {
  setObjectName("BackupProvisionForm");
  resize(860, 560);
  setWindowTitle(LangText(48001));
  gbQuery = new QGroupBox(LangText(48002), this);
  lblTaskName = new QLabel(LangText(48004), gbQuery);
  edtTaskName = new QLineEdit(gbQuery);
  lblTaskType = new QLabel(LangText(48005), gbQuery);
  cbTaskType = new QComboBox(gbQuery);
  cbTaskType->addItems({LangText(48029), LangText(48044)});
  btnQuery = new QPushButton(LangText(48006), gbQuery);
  btnReset = new QPushButton(LangText(48007), gbQuery);
  auto* query = new QHBoxLayout(gbQuery);
  query->addWidget(lblTaskName);
  query->addWidget(edtTaskName, 2);
  query->addWidget(lblTaskType);
  query->addWidget(cbTaskType, 1);
  query->addWidget(btnQuery);
  query->addWidget(btnReset);

  gbList = new QGroupBox(LangText(48003), this);
  btnAdd = new QPushButton(LangText(48008), gbList);
  btnModify = new QPushButton(LangText(48028), gbList);
  btnDelete = new QPushButton(LangText(48009), gbList);
  btnRefresh = new QPushButton(LangText(48010), gbList);
  auto* commands = new QHBoxLayout;
  for (QPushButton* b : {btnAdd, btnModify, btnDelete, btnRefresh}) commands->addWidget(b);
  commands->addStretch(1);
  btnAdd->setObjectName("btnAdd");
  btnModify->setObjectName("btnModify");
  lvTask = new QTableView(gbList);
  lvTask->setObjectName("lvTask");
  model_ = new vcl::VirtualListModel({LangText(48019), LangText(48013), LangText(48016), LangText(48030),
                                      LangText(48015), LangText(48014), LangText(48038), LangText(48290)},
                                     [this](int row, int column) { return lvTaskData(row, column); }, this);
  lvTask->setModel(model_);
  model_->setCellToolTips(true);
  lvTask->setSelectionBehavior(QAbstractItemView::SelectRows);
  lvTask->setSelectionMode(QAbstractItemView::ExtendedSelection);
  lvTask->setEditTriggers(QAbstractItemView::NoEditTriggers);
  lvTask->verticalHeader()->hide();
  lvTask->verticalHeader()->setDefaultSectionSize(lvTask->fontMetrics().height() + 6);
  lvTask->horizontalHeader()->setStretchLastSection(true);
  // The last column, the operators whose clients receive the files, takes the room left.
  const int widths[] = {40, 110, 80, 90, 140, 120, 130};
  for (int c = 0; c < 7; ++c) lvTask->setColumnWidth(c, widths[c]);
  auto* paging = new qarv::plugin::PagingBar(
      gbList, {.pageSizes = {"5", "15", "50", "100", "200"}, .prompt = true, .chosenSize = 2});
  lblTotal = paging->lblPrompt;
  btnHome = paging->btnHome;
  btnPrior = paging->btnPrior;
  btnNext = paging->btnNext;
  btnEnd = paging->btnEnd;
  cbPageItem = paging->comboPage;
  lblEach = paging->Each;
  lblEach->setText(LangText(48012));
  auto* listBox = new QVBoxLayout(gbList);
  listBox->addLayout(commands);
  listBox->addWidget(lvTask, 1);
  listBox->addWidget(paging);
  auto* all = new QVBoxLayout(this);
  all->addWidget(gbQuery);
  all->addWidget(gbList, 1);

  connect(btnQuery, &QPushButton::clicked, this, [this] { btnQueryClick(); });
  connect(btnReset, &QPushButton::clicked, this, [this] { btnResetClick(); });
  connect(btnAdd, &QPushButton::clicked, this, [this] { btnAddClick(); });
  connect(btnModify, &QPushButton::clicked, this, [this] { btnModifyClick(); });
  connect(btnDelete, &QPushButton::clicked, this, [this] { btnDeleteClick(); });
  connect(btnRefresh, &QPushButton::clicked, this, [this] { btnRefreshClick(); });
  connect(btnHome, &QPushButton::clicked, this, [this] { btnHomeClick(); });
  connect(btnPrior, &QPushButton::clicked, this, [this] { btnPriorClick(); });
  connect(btnNext, &QPushButton::clicked, this, [this] { btnNextClick(); });
  connect(btnEnd, &QPushButton::clicked, this, [this] { btnEndClick(); });
  connect(cbPageItem, &QComboBox::activated, this, [this] { cbPageItemChange(); });
  connect(lvTask, &QTableView::doubleClicked, this, [this] { lvTaskDblClick(); });
  qarv::plugin::BindFormHelp(this, [this] { FormHelp(); });
  edtTaskName->installEventFilter(new FocusLeave(this, [this] { edtTaskNameExit(); }));
  cbTaskType->installEventFilter(new FocusLeave(this, [this] { cbTaskTypeExit(); }));

  pageSize = cbPageItem->currentText().toInt();
  const std::pair<const char*, QPushButton*> rights[] = {{"CFG_BACK_ADD", btnAdd},
                                                         {"CFG_BACK_MOD", btnModify},
                                                         {"CFG_BACK_DEL", btnDelete},
                                                         {"CFG_BACK_FRESH", btnRefresh}};
  for (const auto& [right, control] : rights) rightsTable.emplace(right, TMenuTable{control, 2});
  ApplyOperatorRights(rightsTable, context->rightIds);
  LoadBackupTaskList();
}

void TBackupProvisionForm::showPage() {
  model_->setItemCount(rowsOnPage);
  vcl::WidenColumnsToRows(lvTask, {1});  // task names whole, and on hover
  SetButtonStatus();
  SetPrompt();
  model_->repaint();
}

void TBackupProvisionForm::repage() {
  recordCount = static_cast<int>(tasks.size());
  if (recordCount > 0) {
    currentPage = 1;
    pageCount = pagesFor(recordCount, pageSize);
    firstRow = 0;
    rowsOnPage = std::min(pageSize, recordCount);
  }
  lvTask->clearSelection();
  showPage();
}

void TBackupProvisionForm::emptyView() {
  tasks.clear();
  recordCount = firstRow = rowsOnPage = currentPage = pageCount = 0;
  lvTask->clearSelection();
  showPage();
}

void TBackupProvisionForm::LoadBackupTaskList() {
  const std::string host = context->hubHost;
  const int port = context->hubPort;
  std::vector<BackupDeviceTaskData> list;
  // What the list showed stays until a read came whole.
  if (!qarv::plugin::ReadListForForm(this, [&] { return queryAllBackupDeviceTaskRequest(host, port, list) != 0; }))
    return;
  ShowTaskList(list);
}

void TBackupProvisionForm::ShowTaskList(const std::vector<BackupDeviceTaskData>& list) {
  if (list.empty()) {
    emptyView();
    return;
  }
  tasks = list;
  repage();
}

QString TBackupProvisionForm::lvTaskData(int row, int column) const {
  const std::size_t i = static_cast<std::size_t>(firstRow + row);
  if (row < 0 || i >= tasks.size()) return {};
  const BackupDeviceTaskData& t = tasks[i];
  static const unsigned statusTexts[] = {48031, 48032, 48033, 48034, 48035};
  // RESULT 3: a device's outcome could not be written.
  static const unsigned resultTexts[] = {48040, 48041, 48042, 47059};
  switch (column) {
    case 0: return QString::number(firstRow + row + 1);
    case 1: return QText(t.name);
    case 2: return LangText(t.type == 0 ? 48029 : 48044);
    case 3: return t.status >= 0 && t.status <= 4 ? LangText(statusTexts[t.status]) : QString();
    case 4: return provision_forms::TimeText(t.createTime);
    case 5: return QText(t.description);
    case 6: return t.status == 4 && t.result >= 0 && t.result <= 3 ? LangText(resultTexts[t.result]) : QString();
    case 7: return QText(t.receivers);
    default: return {};
  }
}

void TBackupProvisionForm::SetButtonStatus() {
  qarv::plugin::ApplyPageButtons(btnHome, btnPrior, btnNext, btnEnd, currentPage, pageCount);
}

void TBackupProvisionForm::SetPrompt() {
  const bool any = recordCount > 0;
  lblTotal->setText(QString::fromStdString(LoadLangFormat(48011, "%d%d%d%d%d", any ? recordCount : 0,
                                                          any ? firstRow + 1 : 0, any ? firstRow + rowsOnPage : 0,
                                                          any ? currentPage : 0, any ? pageCount : 0)));
}

void TBackupProvisionForm::btnHomeClick() {
  qarv::plugin::GoToPage(1, pageSize, recordCount, currentPage, firstRow, rowsOnPage);
  showPage();
}

void TBackupProvisionForm::btnPriorClick() {
  qarv::plugin::GoToPage(currentPage - 1, pageSize, recordCount, currentPage, firstRow, rowsOnPage);
  showPage();
}

void TBackupProvisionForm::btnNextClick() {
  qarv::plugin::GoToPage(currentPage + 1, pageSize, recordCount, currentPage, firstRow, rowsOnPage);
  showPage();
}

void TBackupProvisionForm::btnEndClick() {
  qarv::plugin::GoToPage(pageCount, pageSize, recordCount, currentPage, firstRow, rowsOnPage);
  showPage();
}

void TBackupProvisionForm::cbPageItemChange() {
  if (tasks.empty()) return;
  pageSize = cbPageItem->currentText().toInt();
  currentPage = firstRow / pageSize + 1;
  pageCount = pagesFor(recordCount, pageSize);
  rowsOnPage = std::min(pageSize, recordCount - firstRow);
  showPage();
}

void TBackupProvisionForm::btnQueryClick() {
  tasks.clear();
  const std::string name = Utf8(edtTaskName->text());
  const int type = cbTaskType->currentIndex() == 1 ? 1 : 0;
  const std::string condition = BackupQueryCondition(name, type);
  // The module reads no longer condition: no task can match it.
  if (condition.size() > kBackupConditionBytes) {
    emptyView();
    Box(this, 48024, vcl::MB_OK | vcl::MB_ICONWARNING);
    return;
  }
  const std::string host = context->hubHost;
  const int port = context->hubPort;
  std::vector<BackupDeviceTaskData> found;
  if (!CallOffGuiThread([&] { return queryBackupDeviceTaskRequest(host, port, condition, found); })) {
    emptyView();
    Box(this, 48023, vcl::MB_OK | vcl::MB_ICONWARNING);
    return;
  }
  if (found.empty()) {
    emptyView();
    Box(this, 48024, vcl::MB_OK | vcl::MB_ICONWARNING);
    return;
  }
  tasks = found;
  lastQueryName = name;
  lastQueryType = cbTaskType->currentIndex();
  repage();
  provision_forms::BoxText(this,
                           QString::fromStdString(LoadLangFormat(48025, "%d", static_cast<int>(tasks.size()))),
                           vcl::MB_OK | vcl::MB_ICONINFORMATION);
}

void TBackupProvisionForm::btnResetClick() {
  edtTaskName->setText(QText(resetName));
  cbTaskType->setCurrentIndex(resetType);
}

void TBackupProvisionForm::edtTaskNameExit() {
  if (Utf8(edtTaskName->text()) == lastQueryName) return;
  resetName = lastQueryName;
  resetType = lastQueryType;
}

void TBackupProvisionForm::cbTaskTypeExit() {
  if (cbTaskType->currentIndex() == lastQueryType) return;
  resetName = lastQueryName;
  resetType = lastQueryType;
}

bool TBackupProvisionForm::CheckFileServerStatus() {
  const std::string host = context->hubHost;
  const int port = context->hubPort;
  SystemParam param;
  if (CallOffGuiThread([&] { return querySystemParamRequest(host, port, param); }) != 1 || param.fileStatus != 1)
    return true;
  if (Box(this, 26, vcl::MB_YESNO | vcl::MB_ICONINFORMATION) == vcl::IDYES)
    LaunchPluginForm("admin_gui.so", "CreateSysParameterForm", qarv::plugin::LanguageModule(), nullptr, context);
  return false;
}

void TBackupProvisionForm::btnAddClick() {
  if (!CheckFileServerStatus()) return;
  if (ShowChild(AddProvisionBackupTaskForm, new TAddProvisionBackupTaskForm(nullptr, context)) == vcl::mrOk)
    LoadBackupTaskList();
}

std::vector<int> TBackupProvisionForm::selectedRows() const {
  std::vector<int> rows;
  for (const QModelIndex& index : lvTask->selectionModel()->selectedRows())
    if (index.row() < rowsOnPage) rows.push_back(index.row());
  std::sort(rows.begin(), rows.end());
  return rows;
}

void TBackupProvisionForm::btnModifyClick() {
  const std::vector<int> rows = selectedRows();
  if (rows.empty()) return;
  const std::size_t i = static_cast<std::size_t>(firstRow + rows.front());
  if (i >= tasks.size()) return;
  const BackupDeviceTaskData t = tasks[i];
  const bool view = t.status == 4 && t.result == 2;
  if (!view && !CheckFileServerStatus()) return;
  auto* form = new TModifyDeviceBackupTaskForm(nullptr, context, t);
  if (view) form->SetReadOnly();
  // Also after a save refused for another operator's change: the list is read again and shows theirs.
  bool reload = false;
  ShowChild(ModifyDeviceBackupTaskForm, form, [&](TModifyDeviceBackupTaskForm& f, int result) {
    reload = result == vcl::mrOk || f.changedMeanwhile;
  });
  if (reload) LoadBackupTaskList();
}

void TBackupProvisionForm::lvTaskDblClick() {
  if (!btnModify->isHidden()) btnModifyClick();
}

void TBackupProvisionForm::btnDeleteClick() {
  const std::vector<int> rows = selectedRows();
  if (rows.empty()) {
    Box(this, 5, vcl::MB_OK | vcl::MB_ICONWARNING);
    return;
  }
  if (Box(this, 48037, vcl::MB_YESNO | vcl::MB_ICONINFORMATION) != vcl::IDYES) return;
  const std::string host = context->hubHost, login = context->loginName;
  const int port = context->hubPort;
  int k = 0;
  for (int row : rows) {
    const std::size_t i = static_cast<std::size_t>(firstRow + row - k);
    if (i >= tasks.size()) break;
    const int id = tasks[i].id;
    if (CallOffGuiThread([&] { return deleteBackupDeviceTaskRequest(host, port, login, id); }) == 0) {
      Box(this, 48026, vcl::MB_OK);
      break;
    }
    tasks.erase(tasks.begin() + static_cast<std::ptrdiff_t>(i));
    ++k;
  }
  recordCount = static_cast<int>(tasks.size());
  pageCount = recordCount > 0 ? pagesFor(recordCount, pageSize) : 0;
  rowsOnPage = std::min(recordCount - (currentPage - 1) * pageSize, pageSize);
  lvTask->clearSelection();
  // An emptied page gives way to the one before it.
  if (rowsOnPage <= 0 && currentPage > 1) {
    btnPriorClick();
    return;
  }
  if (recordCount == 0) {
    emptyView();
    return;
  }
  showPage();
}

void TBackupProvisionForm::btnRefreshClick() { LoadBackupTaskList(); }

void TBackupProvisionForm::FormHelp() { qarv::plugin::ShowPluginFormHelp(context, 59035); }

}  // namespace qarv::provision
