#include "plugins/telemetry/Monitorinforfrm.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QVBoxLayout>
#include <algorithm>

#include "plugins/host/langtext.h"
#include "platform/vcl/messagebox.h"
#include "plugins/common/blocking_call.h"
#include "plugins/common/list_read.h"
#include "plugins/common/form_export.h"
#include "plugins/common/form_help.h"
#include "plugins/common/form_text.h"
#include "plugins/common/paging.h"
#include "plugins/telemetry/Addmonitorfrm.h"
#include "plugins/telemetry/Perfmonitorfrm.h"
#include "plugins/telemetry/Setpollintervalfrm.h"
#include "plugins/telemetry/monitor_condition.h"
#include "plugins/telemetry/telemetry_requests.h"

namespace qarv::telemetry {

TMonitorInforForm* MonitorInforForm = nullptr;

namespace {

constexpr int kMaxNameChars = 80;

QString text(int id) { return qarv::plugin::LangText(static_cast<unsigned>(id)); }

void box(QWidget* owner, const std::string& message, unsigned icon) {
  vcl::MessageBox(owner, QString::fromStdString(message), text(1), vcl::MB_OK | icon);
}
void box(QWidget* owner, int id, unsigned icon) { box(owner, LoadLangString(static_cast<unsigned>(id)), icon); }

QPushButton* pagingButton(const char* caption) {
  auto* b = new QPushButton(caption);
  b->setFixedWidth(32);
  return b;
}

}  // namespace

TMonitorInforForm::TMonitorInforForm(QWidget* owner, PluginContext* context)
    : vcl::ModalForm(owner), context_(context) {
  setWindowTitle("Monitor Information");
  resize(920, 560);

  gbQueryCondition = new QGroupBox("Query Condition");
  lblObject = new QLabel("Monitor Object:");
  cbObjects = new QComboBox;
  lblDeviceName = new QLabel("Device Name:");
  edtDeviceName = new QLineEdit;
  lblRunStatus = new QLabel("Status:");
  cbRunStatus = new QComboBox;
  btnQuery = new QPushButton("Query");
  btnReset = new QPushButton("Reset");
  auto* q = new QHBoxLayout(gbQueryCondition);
  for (QWidget* w :
       {static_cast<QWidget*>(lblObject), static_cast<QWidget*>(cbObjects), static_cast<QWidget*>(lblDeviceName),
        static_cast<QWidget*>(edtDeviceName), static_cast<QWidget*>(lblRunStatus), static_cast<QWidget*>(cbRunStatus),
        static_cast<QWidget*>(btnQuery), static_cast<QWidget*>(btnReset)})
    q->addWidget(w);
  q->setStretchFactor(edtDeviceName, 1);

  gbMonitorList = new QGroupBox("Monitor List");
  btnAdd = new QPushButton("Add");
  btnDelete = new QPushButton("Delete");
  btnRefresh = new QPushButton("Refresh");
  btnEnabled = new QPushButton("Enable");
  btnSuspend = new QPushButton("Suspend");
  lblTotal = new QLabel("Total:50, Current:2-30, 4/50");
  btnHome = pagingButton("|<");
  btnPrior = pagingButton("<");
  btnNext = pagingButton(">");
  btnEnd = pagingButton(">|");
  lblEach = new QLabel("Each Page");
  comboPage = new QComboBox;
  comboPage->addItems({"5", "15", "50", "100", "200"});
  comboPage->setCurrentIndex(1);

  const QStringList headers = {"No.",        "Device Name",    "Product Class", "SerialNumber",
                               "IP Address", "Monitor Object", "Status"};
  listModel = new vcl::VirtualListModel(
      headers, [this](int r, int c) { return lvDataStatDeviceData(r, c); }, this);
  lvDataStatDevice = new QTableView;
  lvDataStatDevice->setModel(listModel);
  lvDataStatDevice->setSelectionBehavior(QAbstractItemView::SelectRows);
  lvDataStatDevice->setSelectionMode(QAbstractItemView::ExtendedSelection);
  lvDataStatDevice->setEditTriggers(QAbstractItemView::NoEditTriggers);
  lvDataStatDevice->verticalHeader()->hide();
  lvDataStatDevice->verticalHeader()->setDefaultSectionSize(22);
  lvDataStatDevice->horizontalHeader()->setStretchLastSection(true);
  lvDataStatDevice->setContextMenuPolicy(Qt::CustomContextMenu);
  const int widths[] = {44, 140, 100, 130, 110, 170};
  for (int i = 0; i < 6; ++i) lvDataStatDevice->setColumnWidth(i, widths[i]);

  pmMenu = new QMenu(this);
  pmSetPollInterval = pmMenu->addAction("Set Poll Interval");
  pmViewDetail = pmMenu->addAction("View Detail");
  // Controls go by their names (as the test driver finds them).
  setObjectName("MonitorInforForm");
  gbQueryCondition->setObjectName("gbQueryCondition");
  cbObjects->setObjectName("cbObjects");
  edtDeviceName->setObjectName("edtDeviceName");
  cbRunStatus->setObjectName("cbRunStatus");
  btnQuery->setObjectName("btnQuery");
  btnReset->setObjectName("btnReset");
  gbMonitorList->setObjectName("gbMonitorList");
  btnAdd->setObjectName("btnAdd");
  btnDelete->setObjectName("btnDelete");
  btnRefresh->setObjectName("btnRefresh");
  btnEnabled->setObjectName("btnEnabled");
  btnSuspend->setObjectName("btnSuspend");
  lblTotal->setObjectName("lblTotal");
  btnHome->setObjectName("btnHome");
  btnPrior->setObjectName("btnPrior");
  btnNext->setObjectName("btnNext");
  btnEnd->setObjectName("btnEnd");
  comboPage->setObjectName("comboPage");
  lvDataStatDevice->setObjectName("lvDataStatDevice");
  pmMenu->setObjectName("pmMenu");
  pmSetPollInterval->setObjectName("pmSetPollInterval");
  pmViewDetail->setObjectName("pmViewDetail");

  auto* tools = new QHBoxLayout;
  for (QPushButton* b : {btnAdd, btnDelete, btnRefresh, btnEnabled, btnSuspend}) tools->addWidget(b);
  tools->addStretch(1);
  auto* paging = new QHBoxLayout;
  paging->addWidget(lblTotal);
  paging->addStretch(1);
  for (QWidget* w : {static_cast<QWidget*>(btnHome), static_cast<QWidget*>(btnPrior), static_cast<QWidget*>(btnNext),
                     static_cast<QWidget*>(btnEnd), static_cast<QWidget*>(lblEach), static_cast<QWidget*>(comboPage)})
    paging->addWidget(w);
  auto* l = new QVBoxLayout(gbMonitorList);
  l->addLayout(tools);
  l->addWidget(lvDataStatDevice, 1);
  l->addLayout(paging);
  auto* top = new QVBoxLayout(this);
  top->addWidget(gbQueryCondition);
  top->addWidget(gbMonitorList, 1);

  if (qarv::plugin::LanguageModule()) {
    setWindowTitle(text(55001));
    gbQueryCondition->setTitle(text(55002));
    gbMonitorList->setTitle(text(55003));
    lblObject->setText(text(55004));
    lblDeviceName->setText(text(55005));
    lblRunStatus->setText(text(55006));
    btnQuery->setText(text(55007));
    btnReset->setText(text(55008));
    btnAdd->setText(text(55009));
    btnDelete->setText(text(55010));
    btnRefresh->setText(text(55011));
    btnEnabled->setText(text(55012));
    btnSuspend->setText(text(55013));
    lblEach->setText(text(48108));
    QStringList h;
    for (int id = 55014; id <= 55020; ++id) h << text(id);
    listModel->setHeaders(h);
    pmSetPollInterval->setText(text(55033));
    pmViewDetail->setText(text(55036));
  }
  // The filter lists always hold every choice (the built-in English texts without a library).
  cbObjects->addItem(text(55032));
  for (int t = 0; t < telemetry::kItemTypeCount; ++t) cbObjects->addItem(text(telemetry::kItemTypeTextBase + t));
  cbRunStatus->addItems({text(55032), text(55012), text(55013)});
  cbObjects->setCurrentIndex(0);
  cbRunStatus->setCurrentIndex(0);
  cbObjects->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  cbObjects->setMinimumContentsLength(16);
  edtDeviceName->setMinimumWidth(150);

  connect(btnQuery, &QPushButton::clicked, this, [this] { btnQueryClick(); });
  connect(btnReset, &QPushButton::clicked, this, [this] { btnResetClick(); });
  connect(btnAdd, &QPushButton::clicked, this, [this] { btnAddClick(); });
  connect(btnDelete, &QPushButton::clicked, this, [this] { btnDeleteClick(); });
  connect(btnRefresh, &QPushButton::clicked, this, [this] { btnRefreshClick(); });
  connect(btnEnabled, &QPushButton::clicked, this, [this] { btnEnabledClick(); });
  connect(btnSuspend, &QPushButton::clicked, this, [this] { btnSuspendClick(); });
  connect(btnHome, &QPushButton::clicked, this, [this] { btnHomeClick(); });
  connect(btnPrior, &QPushButton::clicked, this, [this] { btnPriorClick(); });
  connect(btnNext, &QPushButton::clicked, this, [this] { btnNextClick(); });
  connect(btnEnd, &QPushButton::clicked, this, [this] { btnEndClick(); });
  connect(comboPage, &QComboBox::currentIndexChanged, this, [this] { comboPageChange(); });
  connect(pmSetPollInterval, &QAction::triggered, this, [this] { pmSetPollIntervalClick(); });
  connect(pmViewDetail, &QAction::triggered, this, [this] { pmViewDetailClick(); });
  connect(lvDataStatDevice, &QTableView::doubleClicked, this, [this] { lvDataStatDeviceDblClick(); });
  connect(lvDataStatDevice, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& p) { lvDataStatDeviceContextPopup(p); });
  connect(cbObjects, &QComboBox::activated, this, [this] { cbObjectsExit(); });
  connect(cbRunStatus, &QComboBox::activated, this, [this] { cbRunStatusExit(); });
  connect(edtDeviceName, &QLineEdit::editingFinished, this, [this] { edtDeviceNameExit(); });

  loadAllMonitors();
  applied_ = saved_ =
      Condition{cbObjects->currentIndex(), edtDeviceName->text().toStdString(), cbRunStatus->currentIndex()};
  qarv::plugin::BindFormHelp(this, [this] { qarv::plugin::ShowPluginFormHelp(context_, 59038); });
}

QString TMonitorInforForm::lvDataStatDeviceData(int row, int column) const {
  const size_t i = static_cast<size_t>(first_ + row);
  if (row < 0 || i >= monitors_.size()) return {};
  const DataStatDevice& m = monitors_[i];
  switch (column) {
    case 0:
      return QString::number(first_ + row + 1);
    case 1:
      return QString::fromStdString(m.deviceName);
    case 2:
      return QString::fromStdString(m.productClass);
    case 3:
      return QString::fromStdString(m.serialNumber);
    case 4:
      return QString::fromStdString(m.ipAddress);
    case 5:
      return QString::fromStdString(telemetry::itemTypeText(m.itemType));
    case 6:
      return QString::fromStdString(telemetry::statusText(m.status));
  }
  return {};
}

void TMonitorInforForm::loadAllMonitors() {
  std::vector<DataStatDevice> arrived;
  const std::string host = context_->hubHost;
  const int port = context_->hubPort;
  // What the list showed stays until a read came whole.
  if (qarv::plugin::ReadListForForm(this, [&] { return queryAllDataStatDeviceRequest(host, port, arrived) == 1; }))
    monitors_ = std::move(arrived);
  showFirstPage();
}

void TMonitorInforForm::setMonitors(std::vector<DataStatDevice> monitors) {
  monitors_ = std::move(monitors);
  showFirstPage();
}

void TMonitorInforForm::showFirstPage() {
  total_ = static_cast<int>(monitors_.size());
  page_ = 1;
  pageCount_ = std::max(1, (total_ + pageSize_ - 1) / pageSize_);
  first_ = 0;
  rows_ = std::min(pageSize_, total_);
  listModel->setItemCount(rows_);
  listModel->repaint();
  updatePaging();
}

void TMonitorInforForm::updatePaging() {
  qarv::plugin::ApplyPageButtons(btnHome, btnPrior, btnNext, btnEnd, page_, pageCount_);
  if (total_ < 1)
    lblTotal->setText(QString::fromStdString(LoadLangFormat(48011, "%d%d%d%d%d", 0, 0, 0, 0, 0)));
  else
    lblTotal->setText(QString::fromStdString(
        LoadLangFormat(48011, "%d%d%d%d%d", total_, first_ + 1, first_ + rows_, page_, pageCount_)));
}

void TMonitorInforForm::btnQueryClick() {
  const std::string typed = edtDeviceName->text().toStdString();
  const std::string name = trimmedDeviceName(typed);
  const std::string condition = buildMonitorCondition(cbObjects->currentIndex(), cbRunStatus->currentIndex(), typed);
  // The module reads the condition into 200 bytes: a longer one is refused here, never cut.
  if (QString::fromStdString(name).size() > kMaxNameChars ||
      static_cast<int>(condition.size()) > kMonitorConditionMaxBytes) {
    box(this, 40019, vcl::MB_ICONWARNING);
    return;
  }
  monitors_.clear();
  std::vector<DataStatDevice> arrived;
  const std::string host = context_->hubHost;
  const int port = context_->hubPort;
  const int result =
      qarv::plugin::CallOffGuiThread([&] { return queryDataStatDeviceRequest(host, port, condition, arrived); });
  if (result == 1) {
    monitors_ = std::move(arrived);
    applied_ = Condition{cbObjects->currentIndex(), typed, cbRunStatus->currentIndex()};
    showFirstPage();
    box(this, LoadLangFormat(48025, "%d", total_), vcl::MB_ICONINFORMATION);
    return;
  }
  page_ = pageCount_ = total_ = first_ = rows_ = 0;
  listModel->setItemCount(0);
  listModel->repaint();
  updatePaging();
  box(this, 55029, vcl::MB_ICONWARNING);
}

void TMonitorInforForm::btnResetClick() {
  cbObjects->setCurrentIndex(saved_.object);
  edtDeviceName->setText(QString::fromStdString(saved_.name));
  cbRunStatus->setCurrentIndex(saved_.status);
}

void TMonitorInforForm::cbObjectsExit() {
  if (cbObjects->currentIndex() != applied_.object) saved_ = applied_;
}
void TMonitorInforForm::edtDeviceNameExit() {
  if (edtDeviceName->text().toStdString() != applied_.name) saved_ = applied_;
}
void TMonitorInforForm::cbRunStatusExit() {
  if (cbRunStatus->currentIndex() != applied_.status) saved_ = applied_;
}

void TMonitorInforForm::btnRefreshClick() { loadAllMonitors(); }

void TMonitorInforForm::btnAddClick() {
  if (qarv::plugin::ShowHeldForm(AddMonitorForm, [&] { return new TAddMonitorForm(this, context_); }) == vcl::mrOk)
    loadAllMonitors();
}

void TMonitorInforForm::btnHomeClick() {
  page_ = 1;
  first_ = 0;
  rows_ = std::min(pageSize_, total_);
  listModel->setItemCount(rows_);
  updatePaging();
  listModel->repaint();
}

void TMonitorInforForm::btnPriorClick() {
  if (page_ <= 1) return;
  --page_;
  first_ = (page_ - 1) * pageSize_;
  rows_ = pageSize_;
  listModel->setItemCount(rows_);
  updatePaging();
  listModel->repaint();
}

void TMonitorInforForm::btnNextClick() {
  if (page_ >= pageCount_) return;
  first_ = page_ * pageSize_;
  ++page_;
  rows_ = std::min(pageSize_, total_ - first_);
  listModel->setItemCount(rows_);
  updatePaging();
  listModel->repaint();
}

void TMonitorInforForm::btnEndClick() {
  page_ = pageCount_;
  first_ = (pageCount_ - 1) * pageSize_;
  rows_ = std::min(pageSize_, total_ - first_);
  listModel->setItemCount(rows_);
  updatePaging();
  listModel->repaint();
}

void TMonitorInforForm::comboPageChange() {
  pageSize_ = comboPage->currentText().toInt();
  if (pageSize_ < 1) pageSize_ = 15;
  if (monitors_.empty()) return;
  pageCount_ = std::max(1, (total_ + pageSize_ - 1) / pageSize_);
  if (page_ > pageCount_) page_ = pageCount_;
  if (page_ < 1) page_ = 1;
  first_ = (page_ - 1) * pageSize_;
  rows_ = first_ + pageSize_ - 1 < total_ ? pageSize_ : total_ - first_;
  listModel->setItemCount(rows_);
  updatePaging();
  listModel->repaint();
}

std::vector<int> TMonitorInforForm::selectedRows() const {
  std::vector<int> rows;
  for (const QModelIndex& i : lvDataStatDevice->selectionModel()->selectedRows()) rows.push_back(i.row());
  std::sort(rows.begin(), rows.end());
  return rows;
}

void TMonitorInforForm::selectRows(const std::vector<int>& rows) {
  QItemSelectionModel* s = lvDataStatDevice->selectionModel();
  s->clearSelection();
  for (int r : rows) s->select(listModel->index(r, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

void TMonitorInforForm::btnDeleteClick() {
  const std::vector<int> rows = selectedRows();
  if (rows.empty()) {
    box(this, 5, vcl::MB_ICONWARNING);
    return;
  }
  if (vcl::MessageBox(this, text(55060), text(1), vcl::MB_YESNO | vcl::MB_ICONINFORMATION) != vcl::IDYES) return;
  const std::string host = context_->hubHost, login = context_->loginName;
  const int port = context_->hubPort;
  int removed = 0;
  bool failed = false;
  for (int row : rows) {
    const size_t i = static_cast<size_t>(first_ + row - removed);
    if (i >= monitors_.size()) break;
    const DataStatDevice m = monitors_[i];
    const int result = qarv::plugin::CallOffGuiThread(
        [&] { return deleteDataStatDeviceRequest(host, port, login, m.itemType, m.deviceId); });
    if (result == 0) {
      failed = true;
      break;
    }
    monitors_.erase(monitors_.begin() + static_cast<long>(i));
    ++removed;
  }
  total_ = static_cast<int>(monitors_.size());
  pageCount_ = std::max(1, (total_ + pageSize_ - 1) / pageSize_);
  rows_ = std::min(pageSize_, total_ - (page_ - 1) * pageSize_);
  if (rows_ <= 0 && page_ > 1) {
    btnPriorClick();
  } else {
    if (rows_ < 0) rows_ = 0;
    listModel->setItemCount(rows_);
    listModel->repaint();
    updatePaging();
  }
  lvDataStatDevice->selectionModel()->clearSelection();
  if (failed) box(this, 55022, vcl::MB_ICONWARNING);
}

void TMonitorInforForm::setStatusOfSelected(int status) {
  const bool enable = status == telemetry::kStatusActive;
  const std::vector<int> rows = selectedRows();
  if (rows.empty()) {
    box(this, 5, vcl::MB_ICONWARNING);
    return;
  }
  const std::string host = context_->hubHost, login = context_->loginName;
  const int port = context_->hubPort;
  QItemSelectionModel* selection = lvDataStatDevice->selectionModel();
  for (int row : rows) {
    const size_t i = static_cast<size_t>(first_ + row);
    if (i >= monitors_.size()) break;
    DataStatDevice changed = monitors_[i];
    changed.status = status;
    const int result = qarv::plugin::CallOffGuiThread(
        [&] { return modifyDataStatDeviceRequest(host, port, login, changed, enable ? kOperEnable : kOperSuspend); });
    // The row changes only once the module has taken the change.
    if (result != 1) {
      listModel->repaint();
      box(this, enable ? 55030 : 55031, vcl::MB_ICONWARNING);
      return;
    }
    monitors_[i].status = status;
    selection->select(listModel->index(row, 0), QItemSelectionModel::Deselect | QItemSelectionModel::Rows);
  }
  listModel->repaint();
  box(this, enable ? 55023 : 55024, vcl::MB_ICONINFORMATION);
}

void TMonitorInforForm::btnEnabledClick() { setStatusOfSelected(telemetry::kStatusActive); }
void TMonitorInforForm::btnSuspendClick() { setStatusOfSelected(telemetry::kStatusSuspended); }

void TMonitorInforForm::pmSetPollIntervalClick() {
  std::vector<DataStatDevice> chosen;
  for (int row : selectedRows())
    if (static_cast<size_t>(first_ + row) < monitors_.size()) chosen.push_back(monitors_[first_ + row]);
  if (chosen.empty()) {
    box(this, 5, vcl::MB_ICONWARNING);
    return;
  }
  qarv::plugin::ShowHeldForm(SetPollIntervalForm, [&] { return new TSetPollIntervalForm(this, &chosen, context_); });
}

void TMonitorInforForm::pmViewDetailClick() {
  std::vector<DataStatDevice> chosen;
  for (int row : selectedRows())
    if (static_cast<size_t>(first_ + row) < monitors_.size()) chosen.push_back(monitors_[first_ + row]);
  lvDataStatDevice->selectionModel()->clearSelection();
  qarv::plugin::ShowHeldForm(PerfMonitorForm, [&] { return new TPerfMonitorForm(this, &chosen, context_); });
}

void TMonitorInforForm::lvDataStatDeviceDblClick() { pmViewDetailClick(); }

void TMonitorInforForm::lvDataStatDeviceContextPopup(const QPoint& pos) {
  const bool onRow = lvDataStatDevice->indexAt(pos).isValid();
  pmSetPollInterval->setVisible(onRow);
  pmViewDetail->setVisible(onRow);
  if (onRow) pmMenu->popup(lvDataStatDevice->viewport()->mapToGlobal(pos));
}

}  // namespace qarv::telemetry
