#include "plugins/provision/Deploytaskfrm.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>
#include <set>

#include "plugins/host/langtext.h"
#include "platform/vcl/messagebox.h"
#include "platform/vcl/virtuallist.h"
#include "plugins/common/blocking_call.h"
#include "plugins/common/list_read.h"
#include "plugins/common/form_help.h"
#include "plugins/common/form_text.h"
#include "plugins/common/paging.h"
#include "plugins/common/paging_bar.h"
#include "plugins/provision/Deploydevsoftwarefrm.h"
#include "plugins/provision/Deployprovisionfrm.h"
#include "plugins/provision/Modifytaskfrm.h"
#include "plugins/provision/caches.h"
#include "plugins/provision/deploy_task_requests.h"
#include "plugins/provision/dialog_parts.h"
#include "plugins/provision/provision_forms.h"
#include "plugins/provision/show_child.h"
#include "plugins/provision/task_texts.h"

namespace qarv::provision {

using provision_forms::Box;
using qarv::plugin::LangText;
using qarv::plugin::QText;

namespace {

// Enter in the page edit reaches the form as a key code.
class PageKeys : public QObject {
 public:
  PageKeys(TDeployTaskForm* form) : QObject(form), form_(form) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::KeyPress) {
      const int key = static_cast<QKeyEvent*>(event)->key();
      if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        form_->edtPageKeyDown(13);
        return true;
      }
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  TDeployTaskForm* form_;
};

// A resized list gives its room to the task names again.
class ListResize : public QObject {
 public:
  ListResize(TDeployTaskForm* form) : QObject(form), form_(form) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Resize) form_->fitNameColumn();
    return QObject::eventFilter(watched, event);
  }

 private:
  TDeployTaskForm* form_;
};

bool lessBytes(const std::string& a, const std::string& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
  });
}

bool lessBy(int column, const TaskData& a, const TaskData& b) {
  switch (column) {
    case 0: return a.status < b.status;
    case 1: return lessBytes(a.name, b.name);
    case 2: return a.type < b.type;
    case 3: return a.createTime < b.createTime;
    case 4: return lessBytes(a.creator, b.creator);
    case 5: return a.startTime < b.startTime;
    case 6: return a.endTime < b.endTime;
    case 7: return a.result < b.result;
    default: return false;
  }
}

}  // namespace

TDeployTaskForm::TDeployTaskForm(QWidget* owner, PluginContext* ctx) : vcl::ModalForm(owner), context(ctx) {
  setObjectName("DeployTaskForm");
  setWindowTitle(QStringLiteral("Deploy Task"));
  // Wide enough for the eight columns with whole date-time texts.
  resize(1150, 500);

  GroupBox1 = new QGroupBox(this);
  lblTaskName = new QLabel(GroupBox1);
  edtTaskName = new QLineEdit(GroupBox1);
  lblTaskType = new QLabel(GroupBox1);
  cmbTaskType = new QComboBox(GroupBox1);
  lblTaskstatus = new QLabel(GroupBox1);
  cmbTaskStatus = new QComboBox(GroupBox1);
  lblExecuteType = new QLabel(GroupBox1);
  cmbExecuteResult = new QComboBox(GroupBox1);
  btnQuery = new QPushButton(GroupBox1);
  btnReset = new QPushButton(GroupBox1);
  auto* filters = new QGridLayout(GroupBox1);
  filters->addWidget(lblTaskName, 0, 0);
  filters->addWidget(edtTaskName, 0, 1);
  filters->addWidget(lblTaskType, 0, 2);
  filters->addWidget(cmbTaskType, 0, 3);
  filters->addWidget(btnQuery, 0, 4);
  filters->addWidget(lblTaskstatus, 1, 0);
  filters->addWidget(cmbTaskStatus, 1, 1);
  filters->addWidget(lblExecuteType, 1, 2);
  filters->addWidget(cmbExecuteResult, 1, 3);
  filters->addWidget(btnReset, 1, 4);
  filters->setColumnStretch(1, 1);
  filters->setColumnStretch(3, 1);

  GroupBox2 = new QGroupBox(this);
  btnExecute = new QPushButton(GroupBox2);
  btnHangUp = new QPushButton(GroupBox2);
  btnResume = new QPushButton(GroupBox2);
  btnModify = new QPushButton(GroupBox2);
  btnRemove = new QPushButton(GroupBox2);
  btnRefresh = new QPushButton(GroupBox2);
  edtTaskName->setObjectName("edtTaskName");
  btnQuery->setObjectName("btnQuery");
  btnExecute->setObjectName("btnExecute");
  btnHangUp->setObjectName("btnHangUp");
  btnResume->setObjectName("btnResume");
  btnModify->setObjectName("btnModify");
  btnRefresh->setObjectName("btnRefresh");
  btnModify->setObjectName("btnModify");
  btnDeploySoftware = new QPushButton(GroupBox2);
  btnDeployCfg = new QPushButton(GroupBox2);
  auto* commands = new QHBoxLayout;
  for (QPushButton* b : {btnExecute, btnHangUp, btnResume, btnModify, btnRemove, btnRefresh}) commands->addWidget(b);
  commands->addStretch(1);
  commands->addWidget(btnDeploySoftware);
  commands->addWidget(btnDeployCfg);

  ListView1 = new QTableView(GroupBox2);
  ListView1->setObjectName("ListView1");
  model_ = new vcl::VirtualListModel({}, [this](int row, int column) { return ListView1Data(row, column); }, this);
  ListView1->setModel(model_);
  model_->setCellToolTips(true);
  ListView1->setSelectionBehavior(QAbstractItemView::SelectRows);
  ListView1->setSelectionMode(QAbstractItemView::ExtendedSelection);
  ListView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
  ListView1->setShowGrid(true);
  ListView1->verticalHeader()->hide();
  ListView1->verticalHeader()->setDefaultSectionSize(ListView1->fontMetrics().height() + 6);
  ListView1->horizontalHeader()->setSortIndicatorShown(true);
  // The width the columns leave goes to the task names, not to the last column, which is mostly empty.
  ListView1->horizontalHeader()->setStretchLastSection(false);
  ListView1->viewport()->installEventFilter(new ListResize(this));
  ListView1->horizontalHeader()->setSectionsClickable(true);

  auto* paging = new qarv::plugin::PagingBar(
      GroupBox2, {.pageWidth = 48, .pageSizes = {"10", "15", "50", "100", "200", "500"}, .totalApart = true});
  lblTotal = paging->Label1;
  lblSum = paging->lblSum;
  lblThe = paging->Label2;
  edtPage = paging->edtPage;
  lblSumPage = paging->lblSumPage;
  lblPage = paging->lblPage1;
  btnHome = paging->btnHome;
  btnPrior = paging->btnPrior;
  btnNext = paging->btnNext;
  btnEnd = paging->btnEnd;
  lblEach = paging->Each;
  cbEachPage = paging->comboPage;

  auto* listBox = new QVBoxLayout(GroupBox2);
  listBox->addLayout(commands);
  listBox->addWidget(ListView1, 1);
  listBox->addWidget(paging);
  auto* all = new QVBoxLayout(this);
  all->addWidget(GroupBox1);
  all->addWidget(GroupBox2, 1);

  connect(btnQuery, &QPushButton::clicked, this, [this] { btnQueryClick(); });
  connect(btnReset, &QPushButton::clicked, this, [this] { btnResetClick(); });
  connect(cmbExecuteResult, &QComboBox::activated, this, [this] { cmbExecuteResultChange(); });
  connect(btnHome, &QPushButton::clicked, this, [this] { btnHomeClick(); });
  connect(btnPrior, &QPushButton::clicked, this, [this] { btnPriorClick(); });
  connect(btnNext, &QPushButton::clicked, this, [this] { btnNextClick(); });
  connect(btnEnd, &QPushButton::clicked, this, [this] { btnEndClick(); });
  connect(cbEachPage, &QComboBox::activated, this, [this] { cbEachPageChange(); });
  edtPage->installEventFilter(new PageKeys(this));
  connect(ListView1->horizontalHeader(), &QHeaderView::sectionClicked, this,
          [this](int column) { ListView1ColumnClick(column); });
  connect(btnExecute, &QPushButton::clicked, this, [this] { btnExecuteClick(); });
  connect(btnHangUp, &QPushButton::clicked, this, [this] { btnHangUpClick(); });
  connect(btnResume, &QPushButton::clicked, this, [this] { btnResumeClick(); });
  connect(btnRemove, &QPushButton::clicked, this, [this] { btnRemoveClick(); });
  connect(btnRefresh, &QPushButton::clicked, this, [this] { btnRefreshClick(); });
  connect(btnModify, &QPushButton::clicked, this, [this] { btnModifyClick(); });
  connect(ListView1, &QTableView::doubleClicked, this, [this] { ListView1DblClick(); });
  connect(btnDeploySoftware, &QPushButton::clicked, this, [this] { btnDeploySoftwareClick(); });
  connect(btnDeployCfg, &QPushButton::clicked, this, [this] { btnDeployCfgClick(); });

  qarv::plugin::BindFormHelp(this, [this] { FormHelp(); });
  buildRightsTable();
  hubHost = context->hubHost;
  hubPort = context->hubPort;
  loginName = context->loginName;
  taskEditable = true;
  pageSize = 10;
  applyLanguage();
  ApplyOperatorRights(rightsTable, context->rightIds);
  resetView();
  GTaskDeque::getInstance();
  loadTasks();
}

TDeployTaskForm::~TDeployTaskForm() { GTaskDeque::releaseInstance(); }

bool TDeployTaskForm::loadTasks(bool replace) {
  const std::string host = hubHost;
  const int port = hubPort;
  std::vector<TaskData> tasks;
  if (!qarv::plugin::ReadListForForm(this, [&] { return queryTaskListRequest(host, port, tasks) != 0; }))
    return false;
  GTaskDeque* cache = GTaskDeque::getInstance();
  if (replace) {
    resetView();
    cache->clear();
    query_.reset();
  }
  // A task held already takes the module's record: its state may have moved since it was read.
  for (const TaskData& t : tasks) {
    TaskData* held = nullptr;
    if (cache->findTask(t.id, held))
      cache->updateTask(t);
    else
      cache->addTask(true, t);
  }
  recordCount = query_ ? applyQuery(*query_) : static_cast<int>(cache->taskDeque.size());
  if (currentPage > std::max(1, pageCount())) {
    currentPage = std::max(1, pageCount());
    edtPage->setText(QString::number(currentPage));
  }
  updateView();
  return true;
}

int TDeployTaskForm::applyQuery(const TaskQuery& q) {
  TaskDeque& order = GTaskDeque::getInstance()->taskDeque;
  std::size_t run = 0;
  for (std::size_t i = 0; i < order.size(); ++i) {
    const TaskData& t = *order[i];
    const bool match = (q.name.empty() || t.name.find(q.name) != std::string::npos) &&
                       (q.type == -1 || t.type == q.type) && (q.status == -1 || t.status == q.status) &&
                       (q.result == -1 || t.result == q.result);
    if (!match) continue;
    std::swap(order[i], order[run]);
    ++run;
  }
  return static_cast<int>(run);
}

void TDeployTaskForm::buildRightsTable() {
  const std::pair<const char*, QPushButton*> rows[] = {
      {"CFG_DEPLOY_EXE", btnExecute},   {"CFG_DEPLOY_HANG", btnHangUp}, {"CFG_DEPLOY_RESUME", btnResume},
      {"CFG_DEPLOY_MOD", btnModify},    {"CFG_DEPLOY_DEL", btnRemove},  {"CFG_DEPLOY_FRESH", btnRefresh}};
  for (const auto& [right, control] : rows) rightsTable.emplace(right, TMenuTable{control, 2});
}

void TDeployTaskForm::applyLanguage() {
  // Without a language library the built-in English texts of the same ids fill the same places.
  setWindowTitle(LangText(47001));
  GroupBox1->setTitle(LangText(47002));
  lblTaskName->setText(LangText(47003));
  lblTaskType->setText(LangText(47004));
  lblTaskstatus->setText(LangText(47005));
  lblExecuteType->setText(LangText(47006));
  btnQuery->setText(LangText(47007));
  btnReset->setText(LangText(47008));
  GroupBox2->setTitle(LangText(47009));
  btnExecute->setText(LangText(47010));
  btnHangUp->setText(LangText(47011));
  btnResume->setText(LangText(47012));
  btnModify->setText(LangText(47013));
  btnRemove->setText(LangText(47014));
  btnRefresh->setText(LangText(47015));
  btnDeploySoftware->setText(LangText(49001));
  btnDeployCfg->setText(LangText(46010));
  lblTotal->setText(LangText(12));
  lblThe->setText(LangText(13));
  lblPage->setText(LangText(14));
  lblEach->setText(LangText(11));
  cmbTaskType->clear();
  for (unsigned id = 47033; id <= 47035; ++id) cmbTaskType->addItem(LangText(id));
  cmbTaskStatus->clear();
  for (unsigned id = 47036; id <= 47041; ++id) cmbTaskStatus->addItem(LangText(id));
  cmbExecuteResult->clear();
  for (unsigned id = 47042; id <= 47045; ++id) cmbExecuteResult->addItem(LangText(id));
  cmbTaskType->setCurrentIndex(0);
  cmbTaskStatus->setCurrentIndex(0);
  cmbExecuteResult->setCurrentIndex(0);
  model_->setHeaders({LangText(47005), LangText(47003), LangText(47004), LangText(47016), LangText(47017),
                      LangText(47018), LangText(47019), LangText(47006), QStringLiteral("ID")});
  const int widths[] = {100, 165, 160, 145, 110, 145, 145, 125};
  for (int c = 0; c < 8; ++c) ListView1->setColumnWidth(c, widths[c]);
  // The task id of a row: no column shows it.
  ListView1->setColumnHidden(8, true);
}

QString TDeployTaskForm::ListView1Data(int row, int column) const {
  const int start = (currentPage - 1) * pageSize;
  if (start < 0) return {};
  const int position = start + row;
  const TaskDeque& order = GTaskDeque::getInstance()->taskDeque;
  // Only the list's own entries: past recordCount lie the tasks a query did not match.
  if (position >= recordCount || position >= static_cast<int>(order.size())) return {};
  const TaskData& t = *order[static_cast<std::size_t>(position)];
  switch (column) {
    case 0: return TaskStatusText(t.status);
    case 1: return QText(t.name);
    case 2: return TaskTypeText(t.type);
    case 3: return provision_forms::TimeText(t.createTime);
    case 4: return QText(t.creator);
    case 5: return provision_forms::TimeText(t.startTime);
    case 6: return provision_forms::TimeText(t.endTime);
    case 7: return t.status == 4 ? TaskResultText(t.result) : QString();
    case 8: return QString::number(t.id);
    default: return {};
  }
}

int TDeployTaskForm::pageCount() const { return pageSize > 0 ? (recordCount + pageSize - 1) / pageSize : 0; }

int TDeployTaskForm::rowsShown() const { return model_->itemCount(); }

void TDeployTaskForm::showPageRows() {
  int rows;
  if (pageSize * currentPage > recordCount)
    rows = pageSize > 0 ? recordCount % pageSize : 0;
  else
    rows = recordCount > 0 ? pageSize : 0;
  model_->setItemCount(rows);
  fitNameColumn();
}

void TDeployTaskForm::fitNameColumn() {
  vcl::WidenColumnsToRows(ListView1, {1});  // task names whole, and on hover
  QHeaderView* header = ListView1->horizontalHeader();
  int others = 0;
  for (int c = 0; c < header->count(); ++c)
    if (c != 1 && !header->isSectionHidden(c)) others += header->sectionSize(c);
  const int room = ListView1->viewport()->width() - others;
  if (room > header->sectionSize(1)) header->resizeSection(1, room);
}

void TDeployTaskForm::setPageButtons() {
  qarv::plugin::ApplyPageButtons(btnHome, btnPrior, btnNext, btnEnd, currentPage, pageCount());
}

void TDeployTaskForm::updateView() {
  showPageCount();
  showPageRows();
  model_->repaint();
  lblSum->setText(QString::number(recordCount));
  setPageButtons();
}

void TDeployTaskForm::showPageCount() {
  // An empty list has no page: page 0 of 0, the same after its last task was deleted.
  const int pages = pageCount();
  if (pages == 0)
    currentPage = 0;
  else if (currentPage < 1)
    currentPage = 1;
  edtPage->setText(QString::number(currentPage));
  lblSumPage->setText(QStringLiteral("/%1").arg(pages));
}

void TDeployTaskForm::resetView() {
  currentPage = 1;
  recordCount = 0;
  cbEachPage->setCurrentText(QString::number(pageSize));
  lblSum->setText(QStringLiteral("0"));
  showPageCount();
  showPageRows();
  model_->repaint();
  sortColumn = -1;
  sortAscending.fill(false);
  sortAscending[3] = true;
  headerImages_.fill(-1);
  headerImages_[3] = 0;
  ListView1->horizontalHeader()->setSortIndicator(3, Qt::DescendingOrder);
  setPageButtons();
}

void TDeployTaskForm::btnQueryClick() {
  if (cmbExecuteResult->currentIndex() > 0) cmbTaskStatus->setCurrentIndex(5);
  TaskQuery query;
  query.name = qarv::plugin::TrimText(edtTaskName->text());
  query.type = cmbTaskType->currentIndex() - 1;
  query.status = cmbTaskStatus->currentIndex() - 1;
  query.result = cmbExecuteResult->currentIndex() - 1;
  // The tasks the module holds now, other operators' new ones too; a read that fails says so and
  // leaves the list as it was read before, which the query then searches.
  loadTasks(true);
  query_ = query;
  const int run = applyQuery(query);
  recordCount = run;
  // The matches stand at the front of the order: they are page 1.
  currentPage = 1;
  edtPage->setText(QStringLiteral("1"));
  updateView();
  if (run == 0)
    Box(this, 47051, vcl::MB_OK | vcl::MB_ICONINFORMATION);
  else
    provision_forms::BoxText(this, QString::fromStdString(LoadLangFormat(47050, "%d", recordCount)),
                             vcl::MB_OK | vcl::MB_ICONINFORMATION);
}

void TDeployTaskForm::btnResetClick() {
  edtTaskName->clear();
  cmbTaskType->setCurrentIndex(0);
  cmbTaskStatus->setCurrentIndex(0);
  cmbExecuteResult->setCurrentIndex(0);
}

void TDeployTaskForm::cmbExecuteResultChange() {
  if (cmbExecuteResult->currentIndex() > 0) cmbTaskStatus->setCurrentIndex(5);
}

void TDeployTaskForm::btnHomeClick() {
  currentPage = 1;
  edtPage->setText(QStringLiteral("1"));
  setPageButtons();
  showPageRows();
  model_->repaint();
}

void TDeployTaskForm::btnPriorClick() {
  currentPage -= 1;
  edtPage->setText(QString::number(currentPage));
  setPageButtons();
  showPageRows();
  model_->repaint();
}

void TDeployTaskForm::btnNextClick() {
  currentPage += 1;
  edtPage->setText(QString::number(currentPage));
  setPageButtons();
  showPageRows();
  model_->repaint();
}

void TDeployTaskForm::btnEndClick() {
  currentPage = pageCount();
  edtPage->setText(QString::number(currentPage));
  setPageButtons();
  showPageRows();
  model_->repaint();
}

void TDeployTaskForm::cbEachPageChange() {
  pageSize = cbEachPage->currentText().toInt();
  if (pageCount() < currentPage) currentPage = pageCount();
  showPageCount();
  setPageButtons();
  showPageRows();
  model_->repaint();
}

void TDeployTaskForm::edtPageKeyDown(int key) {
  if (key != 13) return;
  long long page = 0;
  const int p = pageCount();
  // A text that is no number is refused like a number out of range.
  if (!provision_forms::ReadWholeNumber(edtPage->text().trimmed(), page) || page < 1 || page > p) {
    const std::string text = LoadLangString(4) + "(1, " + std::to_string(p) + ")!";
    provision_forms::BoxText(this, QString::fromStdString(text), vcl::MB_OK);
    return;
  }
  currentPage = static_cast<int>(page);
  setPageButtons();
  showPageRows();
  model_->repaint();
}

void TDeployTaskForm::ListView1ColumnClick(int column) {
  if (column < 0 || column >= 8) return;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  sortColumn = column;
  sortAscending[column] = !sortAscending[column];
  sortKey = static_cast<std::int16_t>(sortAscending[column] ? column : 256 + column);
  headerImages_.fill(-1);
  headerImages_[column] = sortAscending[column] ? 1 : 0;
  sortCurrentPage();
  model_->repaint();
  ListView1->horizontalHeader()->setSortIndicator(column,
                                                 sortAscending[column] ? Qt::AscendingOrder : Qt::DescendingOrder);
  QApplication::restoreOverrideCursor();
}

void TDeployTaskForm::sortCurrentPage() {
  const int start = (currentPage - 1) * pageSize;
  const int n = model_->itemCount();
  TaskDeque& order = GTaskDeque::getInstance()->taskDeque;
  if (start < 0 || start + n > static_cast<int>(order.size())) return;
  const int column = sortKey & 0xff;
  const bool descending = sortKey >= 256;
  std::sort(order.begin() + start, order.begin() + start + n, [&](const TaskData* a, const TaskData* b) {
    return descending ? lessBy(column, *b, *a) : lessBy(column, *a, *b);
  });
}

bool TDeployTaskForm::getSelectedTask(TaskData& task) {
  const QModelIndexList rows = ListView1->selectionModel()->selectedRows();
  if (rows.isEmpty()) {
    Box(this, 5, vcl::MB_OK);
    return false;
  }
  int first = rows.front().row();
  for (const QModelIndex& r : rows) first = std::min(first, r.row());
  TaskData* cached = nullptr;
  if (!GTaskDeque::getInstance()->findTask(model_->cellText(first, 8).toInt(), cached)) return false;
  task = *cached;
  return true;
}

void TDeployTaskForm::collectSelectedTaskIds() {
  selectedTaskIds.clear();
  const QModelIndexList rows = ListView1->selectionModel()->selectedRows();
  if (rows.isEmpty()) {
    Box(this, 5, vcl::MB_OK);
    return;
  }
  std::set<int> ordered;
  for (const QModelIndex& r : rows) ordered.insert(r.row());
  for (int row : ordered) selectedTaskIds.push_back(model_->cellText(row, 8).toInt());
}

void TDeployTaskForm::sendTaskChange(const TaskData& task, int opercode, unsigned refusal) {
  const std::string host = hubHost, login = loginName;
  const int port = hubPort;
  // The module decides the task's status; the row then shows the task as the module now holds it.
  TaskData stored;
  const int result = qarv::plugin::CallOffGuiThread(
      [&] { return modifyTaskReadBackRequest(host, port, login, task, opercode, stored); });
  if (stored.id != 0) GTaskDeque::getInstance()->updateTask(stored);
  updateView();
  selectTask(task.id);
  Box(this, result == 1 ? 9u : result == -1 ? refusal : 8u, vcl::MB_OK);
}

void TDeployTaskForm::stateCommand(std::initializer_list<int> allowed, int newStatus, bool clearResult,
                                   int opercode, unsigned refusal) {
  TaskData task;
  if (!getSelectedTask(task)) return;
  if (std::find(allowed.begin(), allowed.end(), task.status) == allowed.end()) {
    Box(this, refusal, vcl::MB_OK);
    return;
  }
  task.status = newStatus;
  if (clearResult) task.result = 0;
  sendTaskChange(task, opercode, refusal);
}

void TDeployTaskForm::btnExecuteClick() { stateCommand({4}, 0, true, 0, 47029); }
// A running task is held too (a configuration task runs from its creation on): the module lets its
// devices in work finish and holds the rest. Resume releases a task held or being held.
void TDeployTaskForm::btnHangUpClick() { stateCommand({0, 1}, 3, false, 1, 47030); }
void TDeployTaskForm::btnResumeClick() { stateCommand({2, 3}, 0, false, 2, 47031); }

void TDeployTaskForm::btnRemoveClick() {
  if (Box(this, 7, vcl::MB_YESNO) != vcl::IDYES) return;
  collectSelectedTaskIds();
  if (selectedTaskIds.empty()) return;
  const std::string host = hubHost, login = loginName;
  const int port = hubPort;
  const std::vector<int> ids = selectedTaskIds;
  if (qarv::plugin::CallOffGuiThread([&] { return deleteTaskRequest(host, port, login, ids); }) == 0) {
    Box(this, 8, vcl::MB_OK);
    return;
  }
  GTaskDeque* cache = GTaskDeque::getInstance();
  for (int id : selectedTaskIds) {
    TaskData* t = nullptr;
    if (!cache->findTask(id, t)) continue;
    cache->eraseTask(id);
    --recordCount;
  }
  if (recordCount < 0) recordCount = 0;
  if (pageCount() < currentPage) {
    currentPage = pageCount();
    edtPage->setText(QString::number(currentPage));
  }
  ListView1->clearSelection();
  updateView();
  Box(this, 9, vcl::MB_OK);
}

void TDeployTaskForm::btnRefreshClick() {
  // What the list showed stays until a read came whole.
  loadTasks(true);
}

void TDeployTaskForm::btnModifyClick() {
  TaskData task;
  if (!getSelectedTask(task)) return;
  ListView1->setEnabled(false);
  taskEditable = !(task.status == 4 && task.result == 2);
  const int result = ShowingErrors([&] {
    auto form = std::make_unique<TModifyTaskFrom>(this, context);
    form->taskId = task.id;
    form->LoadTaskDevices();
    form->LoadDeployContent();
    form->ShowTask(task, taskEditable);
    return ShowChild(ModifyTaskFrom, form.release());
  });
  ListView1->setEnabled(true);
  // A changed device list runs the task again after the modify form read it back: the list asks the
  // module, so that the row shows the task's state of now.
  if (result == vcl::mrOk) loadTasks();
  selectTask(task.id);
}

void TDeployTaskForm::selectTask(int id) {
  // Redrawing the page drops the selection: the operator's next command is meant for the same task.
  for (int row = 0; row < model_->itemCount(); ++row)
    if (model_->cellText(row, 8).toInt() == id) {
      ListView1->selectRow(row);
      return;
    }
}

void TDeployTaskForm::mouseDoubleClickEvent(QMouseEvent*) { FormDblClick(); }

void TDeployTaskForm::FormDblClick() {
  if (btnModify->isVisibleTo(this)) btnModifyClick();
}

void TDeployTaskForm::ListView1DblClick() {
  if (btnModify->isVisibleTo(this)) btnModifyClick();
}

void TDeployTaskForm::btnDeploySoftwareClick() {
  ShowingErrors([&] { return ShowChild(DeployDevSoftwareForm, new TDeployDevSoftwareForm(this, context)); });
}

void TDeployTaskForm::btnDeployCfgClick() {
  context->deployTemplateName.clear();
  ShowingErrors([&] { return ShowChild(DeployProvisionForm, new TDeployProvisionForm(this, context)); });
}

void TDeployTaskForm::FormHelp() { qarv::plugin::ShowPluginFormHelp(context, 59031); }

}  // namespace qarv::provision
