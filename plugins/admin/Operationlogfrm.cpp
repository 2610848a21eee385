#include "plugins/admin/Operationlogfrm.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>
#include <memory>

#include "plugins/host/langtext.h"
#include "plugins/admin/Queryoperlogfrm.h"
#include "plugins/admin/admin_form_parts.h"
#include "plugins/admin/operlog_texts.h"
#include "plugins/common/blocking_call.h"
#include "plugins/common/list_read.h"
#include "plugins/common/form_export.h"
#include "plugins/common/form_help.h"
#include "plugins/common/paging_bar.h"

namespace qarv::admin {

TOperationLogForm* OperationLogForm = nullptr;

using namespace admin_forms;
using qarv::plugin::CallOffGuiThread;

namespace {

enum : unsigned {
  kTextCaption = 38101,
  kTextQueryBox = 38102,
  kTextOperator = 38103,
  kTextQuery = 38104,
  kTextReset = 38105,
  kTextAdvance = 38106,
  kTextListBox = 38107,
  kTextPageInfo = 38108,
  kTextEach = 38109,
  kTextDetail = 38110,
  kTextFirstColumn = 38111,
  kHelpKey = 59012,
};

constexpr int kDetailColumn = 7;

}  // namespace

TOperationLogForm::TOperationLogForm(QWidget* owner, PluginContext* ctx) : vcl::ModalForm(owner), context(ctx) {
  setObjectName("OperationLogForm");
  setWindowTitle("Operation Log");
  // Wider than the classic 785 pixels: the columns show their titles and times whole.
  resize(900, 392);
  auto* layout = new QVBoxLayout(this);

  GroupBox1 = new QGroupBox("Query Operation Log", this);
  auto* query = new QHBoxLayout(GroupBox1);
  lblOperator = new QLabel("Operator", GroupBox1);
  edtOperator = new QLineEdit(GroupBox1);
  edtOperator->setMinimumWidth(160);
  btnQuery = new QPushButton("Query", GroupBox1);
  btnReset = new QPushButton("Reset", GroupBox1);
  btnAdvanceQuery = new QPushButton("Advance Query", GroupBox1);
  query->addWidget(lblOperator);
  query->addWidget(edtOperator);
  query->addWidget(btnQuery);
  query->addWidget(btnReset);
  query->addWidget(btnAdvanceQuery);
  query->addStretch(1);

  GroupBox2 = new QGroupBox("Operation Log List", this);
  auto* list = new QVBoxLayout(GroupBox2);
  auto* paging = new qarv::plugin::PagingBar(
      GroupBox2, {.pageSizes = {"15", "50", "100", "200", "500"}, .prompt = true});
  lblPageInfo = paging->lblPrompt;
  lblPageInfo->setText("Total: 0, Current: 0-0, Page: 0/0.");
  btnHome = paging->btnHome;
  btnPrior = paging->btnPrior;
  btnNext = paging->btnNext;
  btnEnd = paging->btnEnd;
  lblEach = paging->Each;
  lblEach->setText("Each");
  cbEachPage = paging->comboPage;
  lvModel = new vcl::VirtualListModel(
      {"Operator", "IP Address", "Module Name", "Operation Time", "Operation Description", "Operation Result",
       "Detail"},
      [this](int row, int column) { return lvOperationLogData(row, column); }, this);
  lvModel->setCellToolTips(true);  // a description cut by the column shows whole on hover
  lvOperationLog = NewReportList(GroupBox2, lvModel, {85, 105, 105, 140, 200, 115, 60});
  lvOperationLog->setObjectName("lvOperationLog");
  // The description takes the width that is left.
  lvOperationLog->horizontalHeader()->setStretchLastSection(false);
  lvOperationLog->horizontalHeader()->setSectionResizeMode(4, QHeaderView::Stretch);
  lvOperationLog->viewport()->setMouseTracking(true);
  lvOperationLog->viewport()->installEventFilter(this);
  list->addWidget(paging);
  list->addWidget(lvOperationLog, 1);
  layout->addWidget(GroupBox1);
  layout->addWidget(GroupBox2, 1);
  for (QPushButton* b : {btnQuery, btnReset, btnAdvanceQuery, btnHome, btnPrior, btnNext, btnEnd})
    b->setAutoDefault(false);
  btnQuery->setDefault(true);  // Enter in the operator field runs the query

  connect(btnQuery, &QPushButton::clicked, this, [this] { btnQueryClick(); });
  connect(btnReset, &QPushButton::clicked, this, [this] { btnResetClick(); });
  connect(btnAdvanceQuery, &QPushButton::clicked, this, [this] { btnAdvanceQueryClick(); });
  connect(btnHome, &QPushButton::clicked, this, [this] { btnHomeClick(); });
  connect(btnPrior, &QPushButton::clicked, this, [this] { btnPriorClick(); });
  connect(btnNext, &QPushButton::clicked, this, [this] { btnNextClick(); });
  connect(btnEnd, &QPushButton::clicked, this, [this] { btnEndClick(); });
  connect(cbEachPage, &QComboBox::currentIndexChanged, this, [this] { cbEachPageChange(); });

  const Session s(context);
  hubHost = s.hubHost;
  hubPort = s.hubPort;
  loginName = s.loginName;
  resetPaging();
  InitGUILanguageResource();
  tableName = currentOperLogTableName();
  runQuery(buildOperLogSelect(tableName));
  qarv::plugin::BindFormHelp(this, [this] { FormHelp(); });
}

void TOperationLogForm::InitGUILanguageResource() {
  setWindowTitle(LangText(kTextCaption));
  GroupBox1->setTitle(LangText(kTextQueryBox));
  lblOperator->setText(LangText(kTextOperator));
  btnQuery->setText(LangText(kTextQuery));
  btnReset->setText(LangText(kTextReset));
  btnAdvanceQuery->setText(LangText(kTextAdvance));
  GroupBox2->setTitle(LangText(kTextListBox));
  lblEach->setText(LangText(kTextEach));
  QStringList headers;
  for (unsigned i = 0; i < 7; ++i) headers << LangText(kTextFirstColumn + i);
  lvModel->setHeaders(headers);
}

void TOperationLogForm::resetPaging() {
  currentPage = 1;
  pageCount = 1;
  total = 0;
  pageSize = cbEachPage->currentText().toInt();
  firstRow = 0;
  rowsOnPage = 0;
}

void TOperationLogForm::showPage() {
  refreshPaging();
  lvModel->setItemCount(rowsOnPage);
  lvModel->repaint();
}

void TOperationLogForm::refreshPaging() {
  const bool last = currentPage == pageCount;
  const bool on = !(last && pageCount < 2);
  btnHome->setEnabled(on && currentPage >= 2);
  btnPrior->setEnabled(on && currentPage >= 2);
  btnNext->setEnabled(on && !last);
  btnEnd->setEnabled(on && !last);
  const std::string info =
      total == 0 ? LoadLangFormat(kTextPageInfo, "%d%d%d%d%d", 0, 0, 0, 0, 0)
                 : LoadLangFormat(kTextPageInfo, "%d%d%d%d%d", total, firstRow + 1, firstRow + rowsOnPage, currentPage,
                                  pageCount);
  lblPageInfo->setText(QString::fromStdString(info));
}

void TOperationLogForm::runQuery(const std::string& selectText) {
  std::vector<OperLog> fetched;
  const std::string host = hubHost;
  const int port = hubPort;
  // A query that could not be read keeps the rows shown and says why.
  if (!qarv::plugin::ReadListForForm(this, [&] { return queryOperLogRequest(host, port, fetched, selectText) == 1; }))
    return;
  rows = std::move(fetched);
  lvModel->setItemCount(0);
  resetPaging();
  if (!rows.empty()) {
    total = static_cast<int>(rows.size());
    rowsOnPage = std::min(pageSize, total);
    pageCount = (total - 1) / pageSize + 1;
  }
  showPage();
}

void TOperationLogForm::btnQueryClick() {
  descriptionFilter.clear();
  tableName = currentOperLogTableName();
  OperLogConditions c;
  if (const std::string name = qarv::plugin::TrimText(edtOperator->text()); !name.empty()) c.operatorName = name;
  runQuery(buildOperLogSelect(tableName, c));
}

void TOperationLogForm::btnResetClick() {
  descriptionFilter.clear();
  edtOperator->clear();
}

void TOperationLogForm::btnAdvanceQueryClick() {
  descriptionFilter.clear();
  std::unique_ptr<TQueryOperLogFrom> form;
  try {
    form = std::make_unique<TQueryOperLogFrom>(qarv::plugin::FormOwner(context));
    QueryOperLogFrom = form.get();
    form->edtName->setText(QString::fromStdString(loginName));
    if (form->ShowModal() == vcl::mrOk) {
      std::vector<OperLog> fetched;
      const std::string host = hubHost, select = form->selectText;
      const int port = hubPort;
      // A query that could not be read keeps the rows shown and says why.
      if (!qarv::plugin::ReadListForForm(this, [&] { return queryOperLogRequest(host, port, fetched, select) == 1; })) {
        QueryOperLogFrom = nullptr;
        return;
      }
      rows.clear();
      lvModel->setItemCount(0);
      resetPaging();
      tableName = form->tableName;
      descriptionFilter = form->descriptionFilter;
      if (!fetched.empty()) {
        for (OperLog& row : fetched)
          if (descriptionFilter.empty() || row.OPERDESC.find(descriptionFilter) != std::string::npos)
            rows.push_back(std::move(row));
        total = static_cast<int>(rows.size());
        rowsOnPage = std::min(pageSize, total);
        pageCount = total == 0 ? 1 : (total - 1) / pageSize + 1;
      }
      showPage();
    }
  } catch (...) {
    qarv::plugin::ShowExportFailure(std::current_exception());
  }
  QueryOperLogFrom = nullptr;
}

void TOperationLogForm::btnHomeClick() {
  currentPage = 1;
  firstRow = 0;
  rowsOnPage = std::min(pageSize, total);
  showPage();
}

void TOperationLogForm::btnPriorClick() {
  currentPage -= 1;
  firstRow = (currentPage - 1) * pageSize;
  rowsOnPage = pageSize;
  showPage();
}

void TOperationLogForm::btnNextClick() {
  currentPage += 1;
  firstRow = (currentPage - 1) * pageSize;
  rowsOnPage = std::min(pageSize, total - firstRow);
  showPage();
}

void TOperationLogForm::btnEndClick() {
  currentPage = pageCount;
  firstRow = (currentPage - 1) * pageSize;
  rowsOnPage = std::min(pageSize, total - firstRow);
  showPage();
}

void TOperationLogForm::cbEachPageChange() {
  if (rows.empty()) return;
  pageSize = cbEachPage->currentText().toInt();
  currentPage = firstRow / pageSize + 1;
  pageCount = (total - 1) / pageSize + 1;
  rowsOnPage = std::min(pageSize, total - firstRow);
  showPage();
}

QString TOperationLogForm::lvOperationLogData(int row, int column) const {
  const int i = firstRow + row;
  if (i < 0 || i >= static_cast<int>(rows.size())) return {};
  const OperLog& r = rows[i];
  switch (column) {
    case 0:
      return QString::fromStdString(r.OPERATOR);
    case 1:
      return QString::fromStdString(r.IPADDRESS);
    case 2:
      return QString::fromStdString(operLogModuleName(r.MODULEID));
    case 3:
      return QString::fromStdString(operLogTimeText(r.OPERTIME));
    case 4:
      return QString::fromStdString(r.OPERDESC);
    case 5:
      return QString::fromStdString(operLogResultName(r.RESULT));
    case 6:
      return LangText(kTextDetail);
    case 7:
      return QString::number(r.ID);
    default:
      return {};
  }
}

int TOperationLogForm::columnAt(const QPoint& p) const {
  const int logical = lvOperationLog->columnAt(p.x());
  return logical < 0 ? 0 : logical + 1;
}

bool TOperationLogForm::eventFilter(QObject* watched, QEvent* event) {
  if (watched == lvOperationLog->viewport() &&
      (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseMove)) {
    const QPoint p = static_cast<QMouseEvent*>(event)->position().toPoint();
    const QModelIndex index = lvOperationLog->indexAt(p);
    const int row = index.isValid() ? index.row() : -1;
    if (event->type() == QEvent::MouseMove) {
      lvOperationLogMouseMove(row, columnAt(p));
    } else {
      lvOperationLogMouseDown(row, columnAt(p));
    }
  }
  return vcl::ModalForm::eventFilter(watched, event);
}

void TOperationLogForm::lvOperationLogMouseMove(int row, int column) {
  if (row < 0) return;
  lvOperationLog->viewport()->setCursor(column == kDetailColumn ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void TOperationLogForm::lvOperationLogMouseDown(int row, int column) {
  if (row < 0 || firstRow + row >= static_cast<int>(rows.size())) return;
  if (column != kDetailColumn) {
    lvOperationLog->viewport()->setCursor(Qt::ArrowCursor);
    return;
  }
  lvOperationLog->viewport()->setCursor(Qt::PointingHandCursor);
  const OperLog& r = rows[firstRow + row];
  const bool succeeded = r.RESULT == 1;
  std::string reason;
  if (!succeeded) {
    const std::string host = hubHost, table = tableName;
    const int port = hubPort, id = r.ID;
    CallOffGuiThread([&] { return queryOperLogDetailRequest(host, port, id, table, reason); });
  }
  std::unique_ptr<TDetailOperationLogForm> form;
  try {
    form = std::make_unique<TDetailOperationLogForm>(qarv::plugin::FormOwner(context));
    DetailOperationLogForm = form.get();
    form->edtName->setText(lvOperationLogData(row, 0));
    form->edtIP->setText(lvOperationLogData(row, 1));
    form->edtResult->setText(lvOperationLogData(row, 5));
    form->edtModule->setText(lvOperationLogData(row, 2));
    form->edtTime->setText(lvOperationLogData(row, 3));
    form->memoDesc->setPlainText(lvOperationLogData(row, 4));
    if (succeeded)
      form->hideReason();
    else
      form->memoReason->setPlainText(QString::fromStdString(reason));
    form->ShowModal();
  } catch (...) {
    qarv::plugin::ShowExportFailure(std::current_exception());
  }
  DetailOperationLogForm = nullptr;
}

void TOperationLogForm::FormHelp() { qarv::plugin::ShowPluginFormHelp(context, kHelpKey); }

}  // namespace qarv::admin
