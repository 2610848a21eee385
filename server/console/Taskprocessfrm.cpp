#include "server/console/Taskprocessfrm.h"

#include <QStyle>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QVBoxLayout>
#include <ctime>

#include "platform/toolbelt/timetext.h"
#include "server/common/langlib.h"
#include "server/console/consoleglobals.h"
#include "server/console/pagewidgets.h"

TTaskProcessForm::TTaskProcessForm(const std::vector<taskProcessInfo>& processes, QWidget* parent)
    : QWidget(parent), processes_(processes) {
  setObjectName("TaskProcessForm");
  setWindowTitle("Task Process");
  setMinimumSize(560, 400);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  Panel1 = MakeTitleBar("Task Process", this);

  QWidget* panel2 = MakeBar(32, false, this);
  auto* p2 = new QHBoxLayout(panel2);
  p2->setContentsMargins(6, 2, 6, 2);
  bbtnRefresh = new QPushButton(style()->standardIcon(QStyle::SP_BrowserReload), "Refresh(&R)", panel2);
  bbtnRefresh->setFixedWidth(100);
  lblLastRefreshTime = new QLabel("Last refresh time:", panel2);
  lblRefreshTime = new QLabel(panel2);
  p2->addWidget(bbtnRefresh);
  p2->addSpacing(10);
  p2->addWidget(lblLastRefreshTime);
  p2->addWidget(lblRefreshTime);
  p2->addStretch(1);

  QWidget* panel3 = MakeBar(35, true, this);
  auto* p3 = new QHBoxLayout(panel3);
  p3->setContentsMargins(6, 2, 6, 2);
  lblPageInfo = new QLabel("Total: 0, Current: 0-0, Page: 0/0.", panel3);
  btnFirst = new QPushButton("|<<", panel3);
  btnUp = new QPushButton("<<", panel3);
  btnDown = new QPushButton(">>", panel3);
  btnEnd = new QPushButton(">>|", panel3);
  lblPerPage = new QLabel("Per Page", panel3);
  cbPerPage = new QComboBox(panel3);
  cbPerPage->addItems({"8", "15", "50"});
  cbPerPage->setCurrentIndex(1);
  p3->addWidget(lblPageInfo);
  p3->addStretch(1);
  for (QPushButton* b : {btnFirst, btnUp, btnDown, btnEnd}) {
    b->setFixedWidth(36);
    p3->addWidget(b);
  }
  p3->addSpacing(8);
  p3->addWidget(lblPerPage);
  p3->addWidget(cbPerPage);

  Model = new vcl::VirtualListModel({"Process", "Description", "Status", "CPU(%)", "Memory(KB)"},
                               [this](int r, int c) { return row(r, c); }, this);
  lvTaskProcess = new QTableView(this);
  lvTaskProcess->setModel(Model);
  lvTaskProcess->setSelectionBehavior(QAbstractItemView::SelectRows);
  lvTaskProcess->setSelectionMode(QAbstractItemView::SingleSelection);
  lvTaskProcess->setEditTriggers(QAbstractItemView::NoEditTriggers);
  lvTaskProcess->verticalHeader()->hide();
  lvTaskProcess->setShowGrid(false);
  const int widths[] = {160, 200, 80, 80, 120};
  for (int i = 0; i < 5; ++i) lvTaskProcess->setColumnWidth(i, widths[i]);
  // The description takes what the fixed columns leave, so that the memory column stays in view.
  lvTaskProcess->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);

  layout->addWidget(Panel1);
  layout->addWidget(panel2);
  layout->addWidget(panel3);
  layout->addWidget(lvTaskProcess, 1);

  connect(bbtnRefresh, &QPushButton::clicked, this, [this] { bbtnRefreshClick(); });
  connect(cbPerPage, &QComboBox::currentIndexChanged, this, [this] { bbtnRefreshClick(); });
  connect(btnFirst, &QPushButton::clicked, this, [this] { btnFirstClick(); });
  connect(btnUp, &QPushButton::clicked, this, [this] { btnUpClick(); });
  connect(btnDown, &QPushButton::clicked, this, [this] { btnDownClick(); });
  connect(btnEnd, &QPushButton::clicked, this, [this] { btnEndClick(); });

  PerPage = cbPerPage->currentText().toInt();
  bbtnRefreshClick();
  InitGUILanguageResource();
}

TTaskProcessForm::~TTaskProcessForm() {
  if (_TaskProcessForm == this) _TaskProcessForm = nullptr;
}

void TTaskProcessForm::InitGUILanguageResource() {
  if (!HasLangLibrary()) return;
  Panel1->setText(LangText(534));
  bbtnRefresh->setText(LangText(1202));
  lblLastRefreshTime->setText(LangText(1203));
  lblPerPage->setText(LangText(1205));
  QStringList headers;
  for (unsigned id = 1206; id <= 1210; ++id) headers << LangText(id);
  Model->setHeaders(headers);
  setPageInfo();
}

void TTaskProcessForm::setPageInfo() {
  lblPageInfo->setText(QString::fromStdString(
      FormatLangString(1204, "%d%d%d%d%d", TotalCount, FirstRow, LastRow, CurrentPage, PageCount)));
}

void TTaskProcessForm::RepaintList() { Model->repaint(); }

void TTaskProcessForm::bbtnRefreshClick() {
  PerPage = cbPerPage->currentText().toInt();
  if (PerPage <= 0) PerPage = 15;
  ResetPaging();
  char text[32] = {};
  gmt_datetime_format(static_cast<std::int64_t>(std::time(nullptr)), text, sizeof text);
  lblRefreshTime->setText(QString::fromUtf8(text));
  setPageInfo();
  Model->repaint();
}

void TTaskProcessForm::ResetPaging() {
  TotalCount = static_cast<int>(processes_.size());
  FirstRow = CurrentPage = TotalCount != 0 ? 1 : 0;
  LastRow = PerPage < TotalCount ? PerPage : TotalCount;
  Model->setItemCount(LastRow);
  PageCount = TotalCount / PerPage + (TotalCount % PerPage ? 1 : 0);
  btnFirst->setEnabled(false);
  btnUp->setEnabled(false);
  btnDown->setEnabled(PageCount >= 2);
  btnEnd->setEnabled(PageCount >= 2);
}

QString TTaskProcessForm::row(int index, int column) {
  std::size_t k = static_cast<std::size_t>(index + (CurrentPage - 1) * PerPage);
  if (k >= processes_.size()) return {};
  const taskProcessInfo& e = processes_[k];
  switch (column) {
    case 0: return QString::fromStdString(e.exeName);
    case 1: return QString::fromStdString(e.description);
    case 2: return LangText(e.state == 2 ? 8 : 7);
    case 3: return e.processHandle ? QString::asprintf("%.2f", cpu_.GetProcessCpuUsage(e.processHandle)) : "-";
    case 4: return e.processHandle ? QString::asprintf("%.2f", GetProcessMemoryKB(e.processHandle)) : "-";
    default: return {};
  }
}

void TTaskProcessForm::btnFirstClick() {
  CurrentPage = 1;
  FirstRow = 1;
  LastRow = PerPage < TotalCount ? PerPage : TotalCount;
  setPageInfo();
  Model->setItemCount(LastRow);
  Model->repaint();
  btnFirst->setEnabled(false);
  btnUp->setEnabled(false);
  btnDown->setEnabled(true);
  btnEnd->setEnabled(true);
}

void TTaskProcessForm::btnUpClick() {
  CurrentPage -= 1;
  LastRow = FirstRow - 1;
  FirstRow -= PerPage;
  setPageInfo();
  Model->setItemCount(PerPage);
  Model->repaint();
  btnFirst->setEnabled(CurrentPage != 1);
  btnUp->setEnabled(CurrentPage != 1);
  btnDown->setEnabled(true);
  btnEnd->setEnabled(true);
}

void TTaskProcessForm::btnDownClick() {
  CurrentPage += 1;
  FirstRow += PerPage;
  LastRow = CurrentPage == PageCount ? TotalCount : LastRow + PerPage;
  setPageInfo();
  Model->setItemCount(LastRow - FirstRow + 1);
  Model->repaint();
  btnDown->setEnabled(CurrentPage != PageCount);
  btnEnd->setEnabled(CurrentPage != PageCount);
  btnFirst->setEnabled(true);
  btnUp->setEnabled(true);
}

void TTaskProcessForm::btnEndClick() {
  CurrentPage = PageCount;
  FirstRow = (PageCount - 1) * PerPage + 1;
  LastRow = TotalCount;
  setPageInfo();
  Model->setItemCount(LastRow - FirstRow + 1);
  Model->repaint();
  btnDown->setEnabled(false);
  btnEnd->setEnabled(false);
  btnFirst->setEnabled(true);
  btnUp->setEnabled(true);
}
