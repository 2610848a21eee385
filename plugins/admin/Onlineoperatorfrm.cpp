#include "plugins/admin/Onlineoperatorfrm.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QVBoxLayout>
#include <ctime>

#include "plugins/host/langtext.h"
#include "plugins/host/logintime.h"
#include "plugins/admin/admin_form_parts.h"
#include "plugins/admin/admin_requests.h"
#include "plugins/common/blocking_call.h"
#include "plugins/common/list_read.h"
#include "plugins/common/form_export.h"
#include "plugins/common/form_help.h"

namespace qarv::admin {

TOnlineOperatorForm* OnlineOperatorForm = nullptr;

using namespace admin_forms;
using qarv::plugin::CallOffGuiThread;

namespace {

enum : unsigned {
  kTextCaption = 36601,
  kTextKick = 36602,
  kTextRefresh = 36603,
  kTextTotal = 36604,
  kTextFirstColumn = 36605,
  kTextNotThisSession = 36611,
  kTextConfirmKick = 36614,
  kTextSelectFirst = 5,
  kHelpKey = 59009,
};

constexpr int kIdRole = Qt::UserRole;
constexpr const char* kAdministrator = "admin";

}  // namespace

std::string OnlineLoginTimeText(int loginTime) {
  const std::time_t t = loginTime;
  std::tm local{};
  if (!localtime_r(&t, &local)) return {};
  return DateTimeToStr(QDateTime(QDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday),
                                 QTime(local.tm_hour, local.tm_min, local.tm_sec, 0)));
}

TOnlineOperatorForm::TOnlineOperatorForm(QWidget* owner, PluginContext* ctx) : vcl::ModalForm(owner), context(ctx) {
  setWindowTitle("Online Operator");
  // Wider than the classic 706 pixels: a 32-digit session id and the long time format show whole.
  resize(860, 331);
  auto* layout = new QVBoxLayout(this);
  gbOnline = new QGroupBox("Online Operator", this);
  auto* box = new QVBoxLayout(gbOnline);
  auto* top = new QHBoxLayout;
  btnKicked = new QPushButton("Kick Out", gbOnline);
  btnRefresh = new QPushButton("Refresh", gbOnline);
  for (QPushButton* b : {btnKicked, btnRefresh}) b->setAutoDefault(false);
  lblTotal = new QLabel("Total:", gbOnline);
  lblSum = new QLabel("0", gbOnline);
  top->addWidget(btnKicked);
  top->addWidget(btnRefresh);
  top->addStretch(1);
  top->addWidget(lblTotal);
  top->addWidget(lblSum);
  ListView1 = new QTreeWidget(gbOnline);
  ListView1->setRootIsDecorated(false);
  ListView1->setUniformRowHeights(true);
  ListView1->setSelectionMode(QAbstractItemView::SingleSelection);
  ListView1->setSelectionBehavior(QAbstractItemView::SelectRows);
  ListView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
  ListView1->setHeaderLabels({"Operator Login Name", "Session ID", "Login Time", "Login IP", "Port"});
  const int widths[] = {150, 270, 200, 120, 60};
  for (int i = 0; i < 5; ++i) ListView1->setColumnWidth(i, widths[i]);
  box->addLayout(top);
  box->addWidget(ListView1, 1);
  layout->addWidget(gbOnline);

  // Named as the operator day's driver finds them.
  setObjectName("OnlineOperatorForm");
  gbOnline->setObjectName("gbOnline");
  btnKicked->setObjectName("btnKicked");
  btnRefresh->setObjectName("btnRefresh");
  lblSum->setObjectName("lblSum");
  ListView1->setObjectName("ListView1");
  connect(btnKicked, &QPushButton::clicked, this, [this] { btnKickedClick(); });
  connect(btnRefresh, &QPushButton::clicked, this, [this] { btnRefreshClick(); });
  connect(ListView1, &QTreeWidget::itemDoubleClicked, this, [this] { ListView1DblClick(); });

  rightsTable.insert({"SYS_OM_OL_KICK", {btnKicked, 2}});
  rightsTable.insert({"SYS_OM_OL_FRESH", {btnRefresh, 2}});
  const Session s(context);
  hubHost = s.hubHost;
  hubPort = s.hubPort;
  loginName = s.loginName;
  operatorId = context ? context->operatorId.load() : 0;
  if (qarv::plugin::LanguageModule()) InitGUILanguageResource();
  ApplyOperatorRights(rightsTable, context ? context->rightIds : std::vector<std::string>{});
  btnRefreshClick();
  qarv::plugin::BindFormHelp(this, [this] { FormHelp(); });
}

void TOnlineOperatorForm::InitGUILanguageResource() {
  setWindowTitle(LangText(kTextCaption));
  gbOnline->setTitle(LangText(kTextCaption));
  btnKicked->setText(LangText(kTextKick));
  btnRefresh->setText(LangText(kTextRefresh));
  lblTotal->setText(LangText(kTextTotal));
  QStringList headers;
  for (unsigned i = 0; i < 5; ++i) headers << LangText(kTextFirstColumn + i);
  ListView1->setHeaderLabels(headers);
}

void TOnlineOperatorForm::showSessions() {
  ListView1->setUpdatesEnabled(false);
  ListView1->clear();
  for (const OnUserData& s : sessions) {
    auto* item = new QTreeWidgetItem(ListView1);
    item->setText(0, QString::fromStdString(s.loginName));
    item->setText(1, QString::fromStdString(s.sessionId));
    item->setText(2, QString::fromStdString(OnlineLoginTimeText(s.loginTime)));
    item->setText(3, QString::fromStdString(s.loginIp));
    item->setText(4, QString::number(s.connectPort));
    item->setData(0, kIdRole, QString::number(s.id));
  }
  ListView1->setUpdatesEnabled(true);
  lblSum->setText(QString::number(sessions.size()));
}

void TOnlineOperatorForm::btnRefreshClick() {
  std::vector<OnUserData> fetched;
  const std::string host = hubHost;
  const int port = hubPort;
  // What the list showed stays until a read came whole.
  if (!qarv::plugin::ReadListForForm(this, [&] { return queryOnlineOperatorRequest(host, port, fetched) != 0; }))
    return;
  sessions = std::move(fetched);
  ListView1->clear();
  showSessions();
}

void TOnlineOperatorForm::btnKickedClick() {
  QTreeWidgetItem* item = ListView1->currentItem();
  if (!item || !item->isSelected()) {
    Box(this, kTextSelectFirst, vcl::MB_OK);
    return;
  }
  const std::string name = item->text(0).toStdString();
  const QString question = QString::fromStdString(LoadLangFormat(kTextConfirmKick, "%s", name.c_str()));
  if (Box(this, question, vcl::MB_YESNO | vcl::MB_ICONINFORMATION) != vcl::IDYES) return;
  const int id = item->data(0, kIdRole).toString().toInt();
  if (id == operatorId || name == kAdministrator) {
    Box(this, kTextNotThisSession, vcl::MB_OK);
    return;
  }
  const std::string host = hubHost, acting = loginName;
  const int port = hubPort;
  if (CallOffGuiThread([&] { return deleteOnlineOperatorRequest(host, port, acting, id); }) != 1) return;
  for (auto it = sessions.begin(); it != sessions.end(); ++it) {
    if (it->id == id) {
      sessions.erase(it);
      break;
    }
  }
  delete item;
  lblSum->setText(QString::number(sessions.size()));
}

void TOnlineOperatorForm::ListView1DblClick() {
  if (!btnKicked->isHidden()) btnKickedClick();
}

void TOnlineOperatorForm::FormHelp() { qarv::plugin::ShowPluginFormHelp(context, kHelpKey); }

}  // namespace qarv::admin
