#include "plugins/inventory/Queryinteractionrecordfrm.h"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QVBoxLayout>

#include "plugins/host/langtext.h"
#include "platform/toolbelt/timetext.h"
#include "platform/vcl/virtuallist.h"
#include "plugins/common/form_export.h"
#include "plugins/common/form_help.h"
#include "plugins/common/list_read.h"
#include "plugins/common/paging.h"
#include "plugins/common/paging_bar.h"
#include "plugins/inventory/form_parts.h"
#include "plugins/inventory/notes_requests.h"

namespace qarv::inventory {

TQueryInteractionRecordForm* _QueryInteractionRecordForm = nullptr;
TInteractionDetailForm* _InteractionDetailForm = nullptr;

using namespace inventory_forms;
using qarv::plugin::LangText;
using qarv::plugin::QText;

namespace {

int warnWith(QWidget* owner, unsigned id, unsigned caption) {
  return vcl::MessageBox(owner, LangText(id), LangText(caption), vcl::MB_OK | vcl::MB_ICONWARNING);
}

}  // namespace

QString TQueryInteractionRecordForm::TypeText(int t) {
  return t >= 0 && t <= 6 ? LangText(43106 + t) : QString();
}

TQueryInteractionRecordForm::TQueryInteractionRecordForm(QWidget* owner, PluginContext* context)
    : vcl::ModalForm(owner), context_(context) {
  setWindowTitle(LangText(43003));
  resize(900, 600);
  gbQueryCaption = new QGroupBox(LangText(43004), this);
  auto* q = new QGridLayout(gbQueryCaption);
  edtDeviceName = new QLineEdit(gbQueryCaption);
  cbType = new QComboBox(gbQueryCaption);
  cbType->addItem(LangText(43113));
  for (int t = 0; t <= 6; ++t) cbType->addItem(TypeText(t));
  dtpStartDate = new QDateEdit(gbQueryCaption);
  dtpEndDate = new QDateEdit(gbQueryCaption);
  for (auto* d : {dtpStartDate, dtpEndDate}) {
    d->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    d->setCalendarPopup(true);
  }
  dtpStartTime = new QTimeEdit(gbQueryCaption);
  dtpEndTime = new QTimeEdit(gbQueryCaption);
  for (auto* t : {dtpStartTime, dtpEndTime}) t->setDisplayFormat(QStringLiteral("HH:mm:ss"));
  btnQuery = new QPushButton(LangText(43009), gbQueryCaption);
  btnReset = new QPushButton(LangText(43010), gbQueryCaption);
  q->addWidget(new QLabel(LangText(43005), gbQueryCaption), 0, 0);
  q->addWidget(edtDeviceName, 0, 1, 1, 2);
  q->addWidget(new QLabel(LangText(43006), gbQueryCaption), 0, 3);
  q->addWidget(cbType, 0, 4, 1, 2);
  q->addWidget(new QLabel(LangText(43007), gbQueryCaption), 1, 0);
  q->addWidget(dtpStartDate, 1, 1);
  q->addWidget(dtpStartTime, 1, 2);
  q->addWidget(new QLabel(LangText(43008), gbQueryCaption), 1, 3);
  q->addWidget(dtpEndDate, 1, 4);
  q->addWidget(dtpEndTime, 1, 5);
  q->addWidget(btnQuery, 0, 6);
  q->addWidget(btnReset, 1, 6);
  q->setColumnStretch(1, 1);
  q->setColumnStretch(4, 1);

  gbInteractionCaption = new QGroupBox(LangText(43011), this);
  lvInteractionRecord = new QTableView(gbInteractionCaption);
  QStringList headers;
  for (unsigned id = 43014; id <= 43019; ++id) headers << LangText(id);
  model_ = new vcl::VirtualListModel(headers, [this](int r, int c) { return lvInteractionRecordData(r, c); }, this);
  lvInteractionRecord->setModel(model_);
  lvInteractionRecord->setSelectionBehavior(QAbstractItemView::SelectRows);
  lvInteractionRecord->setSelectionMode(QAbstractItemView::SingleSelection);
  lvInteractionRecord->setEditTriggers(QAbstractItemView::NoEditTriggers);
  lvInteractionRecord->verticalHeader()->hide();
  lvInteractionRecord->verticalHeader()->setDefaultSectionSize(22);
  lvInteractionRecord->setWordWrap(false);
  lvInteractionRecord->horizontalHeader()->setStretchLastSection(true);
  const int widths[] = {60, 170, 80, 170, 160};
  for (int c = 0; c < 5; ++c) lvInteractionRecord->setColumnWidth(c, widths[c]);
  auto* bar = new qarv::plugin::PagingBar(
      gbInteractionCaption, {.pageSizes = {"5", "15", "50", "100", "200"}, .prompt = true, .chosenSize = 2});
  lblListPrompt = bar->lblPrompt;
  btnHome = bar->btnHome;
  btnPrior = bar->btnPrior;
  btnNext = bar->btnNext;
  btnEnd = bar->btnEnd;
  for (auto* b : {btnHome, btnPrior, btnNext, btnEnd}) b->setEnabled(false);
  lblEveryPage = bar->Each;
  lblEveryPage->setText(LangText(43013));
  cbPageItem = bar->comboPage;
  auto* listBox = new QVBoxLayout(gbInteractionCaption);
  listBox->addWidget(bar);
  listBox->addWidget(lvInteractionRecord, 1);
  auto* all = new QVBoxLayout(this);
  all->addWidget(gbQueryCaption);
  all->addWidget(gbInteractionCaption, 1);

  connect(btnQuery, &QPushButton::clicked, this, [this] { btnQueryClick(); });
  connect(btnReset, &QPushButton::clicked, this, [this] { btnResetClick(); });
  connect(btnHome, &QPushButton::clicked, this, [this] { btnHomeClick(); });
  connect(btnPrior, &QPushButton::clicked, this, [this] { btnPriorClick(); });
  connect(btnNext, &QPushButton::clicked, this, [this] { btnNextClick(); });
  connect(btnEnd, &QPushButton::clicked, this, [this] { btnEndClick(); });
  connect(cbPageItem, &QComboBox::currentIndexChanged, this, [this] { cbPageItemChange(); });
  connect(lvInteractionRecord, &QTableView::doubleClicked, this, [this] { lvInteractionRecordDblClick(); });
  for (QWidget* w : std::initializer_list<QWidget*>{edtDeviceName, cbType, dtpStartDate, dtpStartTime, dtpEndDate,
                                                    dtpEndTime})
    w->installEventFilter(this);

  // Opening: today's records of every device.
  cbType->setCurrentIndex(0);
  pageSize = cbPageItem->currentText().toInt();
  const QDate today = QDate::currentDate();
  dtpStartDate->setDate(today);
  dtpEndDate->setDate(today);
  dtpStartTime->setTime(QTime(0, 0, 0));
  dtpEndTime->setTime(QTime(23, 59, 59));
  resetConditions = lastQuery = Current();
  UpdatePrompt();
  qarv::plugin::BindFormHelp(this, [this] { qarv::plugin::ShowPluginFormHelp(context_, 59022); });
  if (!context_) return;
  const std::string day = today.toString(QStringLiteral("yyyy-MM-dd")).toStdString();
  const std::string host = context_->hubHost;
  const int port = context_->hubPort;
  std::vector<InteractionNotesData> got;
  if (!qarv::plugin::ReadListForForm(this, [&] {
        return queryInteractionNotesRequest(host, port, "", day + " 00:00:00", day + " 23:59:59", got) != 0;
      })) {
    ShowNothing();
    return;
  }
  records = std::move(got);
  if (records.empty()) {
    ShowNothing();
    return;
  }
  ShowRows();
}

TQueryInteractionRecordForm::Condition TQueryInteractionRecordForm::Current() const {
  return {edtDeviceName->text(), cbType->currentIndex(), dtpStartDate->date(),
          dtpStartTime->time(),  dtpEndDate->date(),     dtpEndTime->time()};
}

void TQueryInteractionRecordForm::Put(const Condition& c) {
  edtDeviceName->setText(c.deviceName);
  cbType->setCurrentIndex(c.type);
  dtpStartDate->setDate(c.startDate);
  dtpStartTime->setTime(c.startTime);
  dtpEndDate->setDate(c.endDate);
  dtpEndTime->setTime(c.endTime);
}

void TQueryInteractionRecordForm::ShowNothing() {
  records.clear();
  total = currentPage = pageCount = firstRow = rowsShown = 0;
  model_->setItemCount(0);
  UpdatePrompt();
}

void TQueryInteractionRecordForm::ShowRows() {
  total = static_cast<int>(records.size());
  currentPage = 1;
  pageCount = (total - 1) / pageSize + 1;
  firstRow = 0;
  rowsShown = std::min(pageSize, total);
  model_->setItemCount(rowsShown);
  model_->repaint();
  UpdatePrompt();
}

void TQueryInteractionRecordForm::UpdatePrompt() {
  lblListPrompt->setText(QText(LoadLangFormat(43012, "%d%d%d%d%d", total, total == 0 ? 0 : firstRow + 1,
                                              firstRow + rowsShown, currentPage, pageCount)));
  qarv::plugin::ApplyPageButtons(btnHome, btnPrior, btnNext, btnEnd, currentPage, pageCount);
}

void TQueryInteractionRecordForm::btnQueryClick() {
  const std::string condition =
      interactionNotesCondition(edtDeviceName->text().toStdString(), cbType->currentIndex());
  const std::string startDate = dtpStartDate->text().toStdString(), endDate = dtpEndDate->text().toStdString();
  const std::string start = startDate + " " + dtpStartTime->text().toStdString();
  const std::string end = endDate + " " + dtpEndTime->text().toStdString();
  const bool otherMonth = startDate.substr(0, 4) != endDate.substr(0, 4) || startDate.substr(5, 2) != endDate.substr(5, 2);
  if (otherMonth) {
    ShowNothing();
    warnWith(this, 43104, 1);
    dtpStartDate->setFocus();
    return;
  }
  if (gmt_string_to_datetime(end.c_str()) < gmt_string_to_datetime(start.c_str())) {
    ShowNothing();
    warnWith(this, 43105, 40014);
    dtpStartDate->setFocus();
    return;
  }
  const std::string host = context_->hubHost;
  const int port = context_->hubPort;
  std::vector<InteractionNotesData> got;
  // A query that did not come whole leaves the rows of the last one.
  if (!qarv::plugin::ReadListForForm(
          this, [&] { return queryInteractionNotesRequest(host, port, condition, start, end, got) != 0; }))
    return;
  if (got.empty()) {
    ShowNothing();
    warnWith(this, 43002, 40014);
    return;
  }
  records = std::move(got);
  pageSize = cbPageItem->currentText().toInt();
  ShowRows();
  lastQuery = Current();
  vcl::MessageBox(this, QText(LoadLangFormat(43020, "%d", total)), LangText(1), vcl::MB_OK | vcl::MB_ICONINFORMATION);
}

void TQueryInteractionRecordForm::btnResetClick() { Put(resetConditions); }

void TQueryInteractionRecordForm::ControlExit() {
  const Condition now = Current();
  const bool changed = now.deviceName != lastQuery.deviceName || now.type != lastQuery.type ||
                       now.startDate != lastQuery.startDate || now.startTime != lastQuery.startTime ||
                       now.endDate != lastQuery.endDate || now.endTime != lastQuery.endTime;
  if (changed) resetConditions = lastQuery;
}

bool TQueryInteractionRecordForm::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::FocusOut) ControlExit();
  return vcl::ModalForm::eventFilter(watched, event);
}

void TQueryInteractionRecordForm::ShowPage(int page) {
  if (page < 1 || page > pageCount) return;
  currentPage = page;
  firstRow = (page - 1) * pageSize;
  rowsShown = std::min(pageSize, total - firstRow);
  model_->setItemCount(rowsShown);
  model_->repaint();
  UpdatePrompt();
}

void TQueryInteractionRecordForm::btnHomeClick() { ShowPage(1); }
void TQueryInteractionRecordForm::btnPriorClick() { ShowPage(currentPage - 1); }
void TQueryInteractionRecordForm::btnNextClick() { ShowPage(currentPage + 1); }
void TQueryInteractionRecordForm::btnEndClick() { ShowPage(pageCount); }

void TQueryInteractionRecordForm::cbPageItemChange() {
  if (records.empty()) return;
  pageSize = cbPageItem->currentText().toInt();
  pageCount = (total - 1) / pageSize + 1;
  if (currentPage > pageCount) currentPage = pageCount;
  firstRow = (currentPage - 1) * pageSize;
  rowsShown = firstRow + pageSize - 1 < total ? pageSize : total - firstRow;
  model_->setItemCount(rowsShown);
  model_->repaint();
  UpdatePrompt();
}

QString TQueryInteractionRecordForm::lvInteractionRecordData(int row, int column) const {
  const size_t i = static_cast<size_t>(firstRow + row);
  if (row < 0 || i >= records.size()) return {};
  const InteractionNotesData& r = records[i];
  switch (column) {
    case 0: return QString::number(firstRow + row + 1);
    case 1: return QText(r.deviceName);
    case 2: return QText(r.oui);
    case 3: return QText(r.serialNumber);
    case 4: return QText(r.operateTime);
    case 5: return TypeText(r.operationType);
    default: return {};
  }
}

void TQueryInteractionRecordForm::lvInteractionRecordDblClick() {
  const auto rows = lvInteractionRecord->selectionModel()->selectedRows();
  if (rows.isEmpty()) return;
  const int row = rows.first().row();
  try {
    _InteractionDetailForm = new TInteractionDetailForm(this);
    _InteractionDetailForm->edtValueName->setText(lvInteractionRecordData(row, 1));
    _InteractionDetailForm->edtValueOUI->setText(lvInteractionRecordData(row, 2));
    _InteractionDetailForm->edtValueSerialNum->setText(lvInteractionRecordData(row, 3));
    _InteractionDetailForm->edtValueTime->setText(lvInteractionRecordData(row, 4));
    _InteractionDetailForm->memoDescription->setPlainText(lvInteractionRecordData(row, 5));
    _InteractionDetailForm->ShowModal();
  } catch (...) {
    qarv::plugin::ShowExportFailure(std::current_exception());
  }
  delete _InteractionDetailForm;
  _InteractionDetailForm = nullptr;
}

TInteractionDetailForm::TInteractionDetailForm(QWidget* owner) : vcl::ModalForm(owner) {
  setWindowTitle(LangText(43101));
  gbInteractionTitle = new QGroupBox(LangText(43102), this);
  auto* grid = new QGridLayout(gbInteractionTitle);
  edtValueName = new QLineEdit(gbInteractionTitle);
  edtValueOUI = new QLineEdit(gbInteractionTitle);
  edtValueSerialNum = new QLineEdit(gbInteractionTitle);
  edtValueTime = new QLineEdit(gbInteractionTitle);
  memoDescription = new QPlainTextEdit(gbInteractionTitle);
  memoDescription->setFixedHeight(70);
  const unsigned ids[] = {43005, 43016, 43017, 43018, 43006};
  QWidget* fields[] = {edtValueName, edtValueOUI, edtValueSerialNum, edtValueTime, memoDescription};
  for (int r = 0; r < 5; ++r) {
    grid->addWidget(new QLabel(LangText(ids[r]), gbInteractionTitle), r, 0, r == 4 ? Qt::AlignTop : Qt::Alignment());
    grid->addWidget(fields[r], r, 1);
  }
  for (auto* e : {edtValueName, edtValueOUI, edtValueSerialNum, edtValueTime}) e->setReadOnly(true);
  memoDescription->setReadOnly(true);
  edtValueName->setMinimumWidth(280);
  bbtnCancel = new QPushButton(LangText(43103), this);
  BindButton(bbtnCancel, vcl::mrCancel);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(bbtnCancel);
  auto* all = new QVBoxLayout(this);
  all->addWidget(gbInteractionTitle);
  all->addLayout(buttons);
}

}  // namespace qarv::inventory
