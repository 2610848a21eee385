#include "server/console/Onlineusersfrm.h"

#include <QStyle>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QVBoxLayout>
#include <algorithm>

#include "platform/toolbelt/timetext.h"
#include "platform/vcl/messagebox.h"
#include "server/common/langlib.h"
#include "server/console/consoleglobals.h"
#include "server/console/pagewidgets.h"

TOnlineUsersForm::TOnlineUsersForm(QWidget* parent) : QWidget(parent) {
  setObjectName("OnlineUsersForm");
  setWindowTitle("Online Users");
  setMinimumSize(538, 461);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  Panel1 = MakeTitleBar("Online User", this);

  QWidget* panel2 = MakeBar(32, false, this);
  auto* p2 = new QHBoxLayout(panel2);
  p2->setContentsMargins(6, 2, 6, 2);
  bbtnKickOut = new QPushButton(style()->standardIcon(QStyle::SP_DialogCancelButton), "Kick Out(&O)", panel2);
  bbtnRefresh = new QPushButton(style()->standardIcon(QStyle::SP_BrowserReload), "Refresh(&R)", panel2);
  bbtnKickOut->setFixedWidth(100);
  bbtnRefresh->setFixedWidth(100);
  p2->addWidget(bbtnKickOut);
  p2->addWidget(bbtnRefresh);
  p2->addStretch(1);

  QWidget* panel3 = MakeBar(35, true, this);
  auto* p3 = new QHBoxLayout(panel3);
  p3->setContentsMargins(6, 2, 6, 2);
  lblPageInfo = new QLabel("Total: 0, Current: 0-0, Page: 0/0.", panel3);
  lblPerPage = new QLabel("Per Page", panel3);
  cbPerPage = new QComboBox(panel3);
  cbPerPage->addItems({"5", "15", "50", "100", "200"});
  cbPerPage->setCurrentIndex(0);
  btnHome = new QPushButton("|<<", panel3);
  btnPrior = new QPushButton("<<", panel3);
  btnNext = new QPushButton(">>", panel3);
  btnEnd = new QPushButton(">>|", panel3);
  p3->addWidget(lblPageInfo);
  p3->addStretch(1);
  p3->addWidget(lblPerPage);
  p3->addWidget(cbPerPage);
  for (QPushButton* b : {btnHome, btnPrior, btnNext, btnEnd}) {
    b->setFixedWidth(36);
    p3->addWidget(b);
  }

  Model = new vcl::VirtualListModel({"Index", "User Name", "Session ID", "Online Time", "Access IP", "Port"},
                               [this](int row, int column) { return cell(row, column); }, this);
  lvOnlineUser = new QTableView(this);
  lvOnlineUser->setModel(Model);
  lvOnlineUser->setSelectionBehavior(QAbstractItemView::SelectRows);
  lvOnlineUser->setSelectionMode(QAbstractItemView::SingleSelection);
  lvOnlineUser->setEditTriggers(QAbstractItemView::NoEditTriggers);
  lvOnlineUser->verticalHeader()->hide();
  lvOnlineUser->setShowGrid(false);
  QHeaderView* header = lvOnlineUser->horizontalHeader();
  header->setMinimumSectionSize(50);
  const int widths[] = {50, 85, 120, 140, 80, 55};
  for (int i = 0; i < 6; ++i) lvOnlineUser->setColumnWidth(i, widths[i]);
  header->setSectionResizeMode(2, QHeaderView::Stretch);

  layout->addWidget(Panel1);
  layout->addWidget(panel2);
  layout->addWidget(panel3);
  layout->addWidget(lvOnlineUser, 1);

  connect(bbtnKickOut, &QPushButton::clicked, this, [this] { bbtnKickOutClick(); });
  connect(bbtnRefresh, &QPushButton::clicked, this, [this] { bbtnRefreshClick(); });
  connect(lvOnlineUser, &QTableView::doubleClicked, this, [this] { bbtnKickOutClick(); });
  connect(btnHome, &QPushButton::clicked, this, [this] { btnHomeClick(); });
  connect(btnPrior, &QPushButton::clicked, this, [this] { btnPriorClick(); });
  connect(btnNext, &QPushButton::clicked, this, [this] { btnNextClick(); });
  connect(btnEnd, &QPushButton::clicked, this, [this] { btnEndClick(); });
  connect(cbPerPage, &QComboBox::currentIndexChanged, this, [this] { cbPerPageChange(); });

  PerPage = cbPerPage->currentText().toInt();
  UpdatePageButtons();
  InitGUILanguageResource();
  if (connection() && onlineoper::readAll(DbConnection, OnlineUsers) && !OnlineUsers.empty()) {
    TotalCount = static_cast<int>(OnlineUsers.size());
    PageCount = (TotalCount - 1) / PerPage + 1;
    FirstIndex = 0;
    RowsShown = std::min(PerPage, TotalCount);
    showRows();
  }
}

TOnlineUsersForm::~TOnlineUsersForm() {
  ReleaseConnection();
  if (_OnlineUsersForm == this) _OnlineUsersForm = nullptr;
}

void TOnlineUsersForm::ReleaseConnection() {
  if (DbConnection) db_free_connection(ConnectionPool, DbConnection);
  DbConnection = nullptr;
  ConnectionPool = nullptr;
}

DbConnection* TOnlineUsersForm::connection() {
  // Never a connection of a pool that Stop has closed.
  if (DbConnection && ConnectionPool != GDbPool) ReleaseConnection();
  if (!DbConnection && GDbPool) {
    DbConnection = db_get_connection(GDbPool);
    if (DbConnection) ConnectionPool = GDbPool;
  }
  return DbConnection;
}

void TOnlineUsersForm::InitGUILanguageResource() {
  if (!HasLangLibrary()) return;
  Panel1->setText(LangText(533));
  bbtnKickOut->setText(LangText(1002));
  bbtnRefresh->setText(LangText(1003));
  lblPerPage->setText(LangText(1005));
  QStringList headers;
  for (unsigned id = 1006; id <= 1011; ++id) headers << LangText(id);
  Model->setHeaders(headers);
  UpdatePageInfo();
}

QString TOnlineUsersForm::cell(int row, int column) const {
  std::size_t k = static_cast<std::size_t>(FirstIndex + row);
  if (k >= OnlineUsers.size()) return {};
  const OnlineOperData& r = OnlineUsers[k];
  switch (column) {
    case 0: return QString::number(k + 1);  // numbered through the pages; the ID stays in the record
    case 1: return QString::fromStdString(r.LOGINNAME);
    case 2: return QString::fromStdString(r.SESSIONID);
    case 3: {
      char text[50] = {};
      gmt_datetime_format(r.LOGINTIME, text, sizeof text);
      return QString::fromUtf8(text);
    }
    case 4: return QString::fromStdString(r.LOGINIP);
    // The port the client takes the hub's pushes on: the one that tells two clients of one address
    // apart (the login's source port changes with every request).
    case 5: return QString::number(r.LISTENPORT);
    default: return {};
  }
}

void TOnlineUsersForm::showRows() {
  UpdatePageButtons();
  UpdatePageInfo();
  Model->setItemCount(RowsShown);
  Model->repaint();
}

void TOnlineUsersForm::bbtnRefreshClick() {
  ::DbConnection* conn = connection();
  OnlineUsers.clear();
  Model->setItemCount(0);
  if (!conn || !onlineoper::readAll(conn, OnlineUsers) || OnlineUsers.empty()) {
    OnlineUsers.clear();
    TotalCount = 0;
    CurrentPage = 1;
    PageCount = 1;
    FirstIndex = 0;
    RowsShown = 0;
    showRows();
    return;
  }
  CurrentPage = 1;
  TotalCount = static_cast<int>(OnlineUsers.size());
  PageCount = (TotalCount - 1) / PerPage + 1;
  FirstIndex = 0;
  RowsShown = std::min(PerPage, TotalCount);
  showRows();
}

void TOnlineUsersForm::bbtnKickOutClick() {
  QModelIndex current = lvOnlineUser->selectionModel()->currentIndex();
  if (!current.isValid() || !lvOnlineUser->selectionModel()->isRowSelected(current.row(), {})) {
    ShowLangMessage(this, LangText(11), vcl::MB_OK);
    return;
  }
  int row = current.row();
  QString login = Model->cellText(row, 1);
  if (login == "admin") {
    ShowLangMessage(this, LangText(1013), vcl::MB_OK);
    return;
  }
  std::string question = FormatLangString(1012, "%s", login.toUtf8().constData());
  if (ShowLangMessage(this, QString::fromStdString(question), vcl::MB_YESNO | vcl::MB_ICONINFORMATION) != vcl::IDYES)
    return;
  const std::size_t k = static_cast<std::size_t>(FirstIndex + row);
  if (k >= OnlineUsers.size()) return;
  const int id = OnlineUsers[k].ID;
  if (onlineoper::remove(connection(), id) != 1) return;
  auto it = std::find_if(OnlineUsers.begin(), OnlineUsers.end(), [id](const OnlineOperData& r) { return r.ID == id; });
  if (it != OnlineUsers.end()) OnlineUsers.erase(it);
  TotalCount -= 1;
  RowsShown = std::min(PerPage, TotalCount - (CurrentPage - 1) * PerPage);
  PageCount = (TotalCount - 1) / PerPage + 1;
  if (TotalCount < 2 || RowsShown != 0) {
    Model->setItemCount(RowsShown);
    UpdatePageButtons();
    UpdatePageInfo();
    Model->repaint();
  } else {
    btnPriorClick();
  }
}

void TOnlineUsersForm::btnHomeClick() {
  CurrentPage = 1;
  FirstIndex = 0;
  RowsShown = std::min(PerPage, TotalCount);
  showRows();
}

void TOnlineUsersForm::btnPriorClick() {
  CurrentPage -= 1;
  FirstIndex = (CurrentPage - 1) * PerPage;
  RowsShown = PerPage;
  showRows();
}

void TOnlineUsersForm::btnNextClick() {
  FirstIndex = CurrentPage * PerPage;
  CurrentPage += 1;
  RowsShown = std::min(PerPage, TotalCount - FirstIndex);
  showRows();
}

void TOnlineUsersForm::btnEndClick() {
  CurrentPage = PageCount;
  FirstIndex = (PageCount - 1) * PerPage;
  RowsShown = std::min(PerPage, TotalCount - FirstIndex);
  showRows();
}

void TOnlineUsersForm::cbPerPageChange() {
  if (OnlineUsers.empty()) return;
  PerPage = cbPerPage->currentText().toInt();
  CurrentPage = FirstIndex / PerPage + 1;
  FirstIndex = (CurrentPage - 1) * PerPage;
  PageCount = (TotalCount - 1) / PerPage + 1;
  RowsShown = std::min(PerPage, TotalCount - FirstIndex);
  showRows();
}

void TOnlineUsersForm::UpdatePageButtons() {
  int p = CurrentPage, n = PageCount;
  bool first, last;
  if (p == n && n <= 1) first = false, last = false;
  else if (p == n && p > 1) first = true, last = false;
  else if (n > 1 && p == 1) first = false, last = true;
  else if (n > 1 && p > 1) first = true, last = true;
  else return;
  btnHome->setEnabled(first);
  btnPrior->setEnabled(first);
  btnNext->setEnabled(last);
  btnEnd->setEnabled(last);
}

void TOnlineUsersForm::UpdatePageInfo() {
  std::string text = TotalCount != 0
                         ? FormatLangString(1004, "%d%d%d%d%d", TotalCount, FirstIndex + 1, FirstIndex + RowsShown,
                                            CurrentPage, PageCount)
                         : FormatLangString(1004, "%d%d%d%d%d", 0, 0, 0, 0, 0);
  lblPageInfo->setText(QString::fromStdString(text));
}
