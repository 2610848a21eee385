/*
 * Builds and runs the client's main window: menus, tool bar, group tree, paged device list and
 * status bar come from static tables, then a login and a loading step fill them with an operator's
 * rights and data. Rights decide which controls show, and separators and shortcuts are derived
 * afterwards from that visibility. Commands open plug-in forms that receive the window as their
 * PluginContext, while callbacks for keep-alive, refusals and pushes come back through handOver_
 * or captured lambdas. Those callbacks hold the window's address, so FormDestroy has to detach
 * them before the window goes. Session end, lost connection, lock and close share operatorId,
 * connectionLost and LockForm, and the order in which these are set decides whether a logout is
 * sent.
 */
#include "client/shell/Mainfrm.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFileInfo>
#include <QStatusTipEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMenuBar>
#include <QPointer>
#include <QVBoxLayout>
#include <algorithm>

#include "plugins/host/logintime.h"
#include "plugins/host/formhelp.h"
#include "plugins/host/langtext.h"
#include "plugins/host/plugin_launcher.h"
#include "plugins/host/right_refusal.h"
#include "plugins/host/rights_catalogue.h"
#include "plugins/common/blocking_call.h"
#include "client/shell/Aboutfrm.h"
#include "client/shell/Loaddatafrm.h"
#include "client/devices/device_cache.h"
#include "client/shell/Lockfrm.h"
#include "client/shell/idleclock.h"
#include "client/shell/inventory_lists.h"
#include "client/shell/menutable.h"
#include "client/shell/onlinetime.h"
#include "client/shell/plugincommands.h"
#include "client/report/Reportsettingsfrm.h"
#include "client/shell/pushlistener.h"
#include "platform/toolbelt/ini.h"
#include "platform/toolbelt/timetext.h"
#include "platform/win32/langtext.h"
#include "platform/vcl/messagebox.h"
#include "platform/wirelink/tcp.h"
#include "plugins/admin/admin_requests.h"

using namespace qarv::admin;

// Set as the first step of the constructor and cleared by the destructor only if it still points
// to the window being destroyed, so a later window's pointer survives.
TMainForm* MainForm = nullptr;
// Replaceable at run time. An empty function turns the report command into a no-op, because
// mmStatisticalReportItemClick tests the hook before it calls it.
std::function<void(TMainForm&)> ReportSettingsFormHook = [](TMainForm& form) { OpenReportSettings(form, &form); };

namespace {

// Relative to the working directory, so the client has to be started from the right folder. The
// listener settings are read from it and a successful language switch is written to it.
constexpr const char* kClientIni = "../conf/client.ini";
constexpr int kPanelWidths[5] = {350, 200, 200, 200, 200};
constexpr int kColumnWidths[10] = {50, 150, 120, 150, 120, 150, 150, 150, 150, 50};
// Menu items that belong to no right and stay hidden.
constexpr const char* kHiddenItems[] = {"N4", "mmMailServerConfigItem", "mmSMSCenterConfigItem", "N3", "mmAlert", "N2"};
// What every operator keeps whatever rights the account holds: leaving, locking, changing the own
// password and help (with the menus that hold them).
constexpr const char* kAlwaysShownRights[] = {"SYS",      "SYS_OM", "SYS_OM_MPW", "SYS_LOCK",
                                              "SYS_EXIT", "HELP",   "HELP_TEXT",  "HELP_ABOUT"};

// A refusal for a right: the right named by its place in the rights tree, or not named.
constexpr unsigned kTextRightRefused = 63200;
// The text behind this id must hold one %s, which takeRefusal fills with the caption paths of the
// rights.
constexpr unsigned kTextRightRefusedNamed = 63204;
// A request the hub could not carry out because its database failed.
constexpr unsigned kTextDatabaseFailed = 63205;
// An administrator ended the session; removed the operator's account.
constexpr unsigned kTextSessionEnded = 36615;
constexpr unsigned kTextAccountRemoved = 36617;
// The buttons of message boxes.
constexpr unsigned kTextButtonOk = 30120;
constexpr unsigned kTextButtonCancel = 30121;
constexpr unsigned kTextButtonYes = 30122;
constexpr unsigned kTextButtonNo = 30123;
// How long a refusal waits for the failure box of the form whose request it was.
constexpr int kRefusalBoxDelayMs = 400;

QString qs(const std::string& s) { return QString::fromStdString(s); }

// A caption without its access-key mark, for a tool button.
QString plainCaption(QString caption) {
  // Captions carry the access key either as a suffix or inside the word. "Lock(&L)..." is cut at
  // "(&" and gives "Lock"; "&Lock..." has no such suffix, loses its '&' and its three dots, and
  // gives "Lock" too.
  const int mark = caption.indexOf("(&");
  if (mark >= 0) caption = caption.left(mark);
  caption.remove('&');
  if (caption.endsWith("...")) caption.chop(3);
  return caption.trimmed();
}

}  // namespace

// The order of the steps matters. Tool buttons take caption and command from menu items, the
// access table points at both, and shortcuts and page size are read from controls that must
// already exist. Login is not part of construction; FormCreate does that.
TMainForm::TMainForm(QWidget* parent) : QMainWindow(parent) {
  MainForm = this;
  // Made before the refusal notice is installed below, since that notice posts through it.
  handOver_ = std::make_unique<GuiHandOver>(this);
  bridge_ = std::make_unique<vcl::FormMessageBridge>(*this, this);
  setObjectName("MainForm");
  setWindowTitle("MainForm");
  buildMenus();
  buildToolBar();
  buildClientArea();
  buildStatusBar();
  tmReboot = new QTimer(this);
  tmReboot->setInterval(10000);
  connectDeviceViews();
  Timer1 = new QTimer(this);
  Timer1->setInterval(1000);
  connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
  tmIdle = new QTimer(this);
  tmIdle->setInterval(1000);
  connect(tmIdle, &QTimer::timeout, this, [this] { tmIdleTimer(); });
  idleClock_ = new IdleClock(this);
  connectCommands();

  wirelink_winsock_startup();
  // The refusal is stored first and the hand-over posted second, so RightRefused finds it pending
  // unless a message box has used it up in between.
  qarv::plugin::SetRightRefusalNotice([this](const qarv::plugin::RightRefusal& r) {
    noteRefusal(r);
    HandOver([this](PluginContext&) { RightRefused(); });
  });
  // Every box's buttons in the language in force, the plug-ins' boxes too.
  vcl::SetMessageBoxButtonTexts([](int answer) {
    switch (answer) {
      case vcl::IDOK: return qs(LoadLangString(kTextButtonOk));
      case vcl::IDCANCEL: return qs(LoadLangString(kTextButtonCancel));
      case vcl::IDYES: return qs(LoadLangString(kTextButtonYes));
      case vcl::IDNO: return qs(LoadLangString(kTextButtonNo));
      default: return QString();
    }
  });
  vcl::SetMessageBoxAmend([this](const QString& text, unsigned type) {
    // The low four bits hold the button set, so icon flags do not matter here. Only a box with a
    // lone OK may have its text replaced: a Yes/No question must keep its wording, or the answer
    // would belong to another question.
    if ((type & 0xF) != vcl::MB_OK) return text;
    const QString refusal = takeRefusal();
    return refusal.isEmpty() ? text : refusal;
  });
  onlineSeconds = 0;
  connectionLost = 0;
  // Hidden before applyItemShortcuts runs, which gives no shortcut to an item that is hidden or
  // lies under a hidden menu.
  for (const char* name : kHiddenItems) item(name)->setVisible(false);
  applyItemShortcuts();
  buildAccessTable();
  // The page size holds before anything pages.
  pageSize = cbEachPage->currentText().toInt();
  initDeviceListColumns();
  applyLanguageTexts();
  LoadHelpIndex(helpIndex, ClientHelpIndexFile(GetLanguageId()));
  buildGroupTree({});
  // Must come before openListenServer, which is opened on this window with the settings read here.
  readListenSettings(*this, kClientIni);
  openListenServer(*this);
  listenerOpen_ = true;
  // These values hold until FinishStartup has the hub's system parameters, and stay in force if
  // that request fails.
  keepAliveSeconds = 1;
  idleLockMinutes = 1;
  operatorId = 0;
  passwordAlgorithm = -1;
  currentPage = 1;
  pageCount = 1;
  rowCount = 1;
  selectedGroup = -1;
}

// FormDestroy returns at once when it has already run, so an earlier explicit call does no harm.
TMainForm::~TMainForm() {
  FormDestroy();
  if (MainForm == this) MainForm = nullptr;
}

// Looks among the menu items first and the tool buttons second, so a name present in both means
// the menu item. An unknown name gives null, and many callers use the result without a test: names
// in the tables must match exactly.
QAction* TMainForm::item(const std::string& name) const {
  auto it = menuItems.find(name);
  if (it != menuItems.end()) return it->second;
  auto tb = toolButtons.find(name);
  return tb != toolButtons.end() ? tb->second : nullptr;
}

void TMainForm::buildMenus() {
  MainMenu1 = menuBar();
  pmDeviceGroup = new QMenu(this);
  pmListView = new QMenu(this);
  std::map<std::string, QMenu*> menus = {{"pmDeviceGroup", pmDeviceGroup}, {"pmListView", pmListView}};
  for (int i = 0; i < kMenuItemCount; ++i) {
    const MenuItemDesign& d = kMenuItems[i];
    QAction* action = nullptr;
    // A row is a submenu exactly when some other row names it as parent; nothing in the row itself
    // says so. Adding a first child to a plain command therefore turns that command into a menu.
    const bool hasChildren = std::any_of(kMenuItems, kMenuItems + kMenuItemCount,
                                         [&](const MenuItemDesign& c) { return std::string(c.parent) == d.name; });
    // Null stands for the menu bar. Only the submenu branch below copes with it, so a row placed
    // directly under MainMenu1 needs at least one child and cannot be a separator.
    QMenu* parentMenu = std::string(d.parent) == "MainMenu1" ? nullptr : menus.at(d.parent);
    if (d.captionId == 0) {
      action = parentMenu->addSeparator();
    } else if (hasChildren) {
      QMenu* menu = parentMenu ? parentMenu->addMenu(QString(d.builtinCaption))
                               : MainMenu1->addMenu(QString(d.builtinCaption));
      menus[d.name] = menu;
      // The menu's own action is what gets registered, so hiding the item by name hides the whole
      // submenu.
      action = menu->menuAction();
    } else {
      action = parentMenu->addAction(QString(d.builtinCaption));
    }
    action->setObjectName(d.name);
    menuItems[d.name] = action;
  }
  item("mmChinese")->setCheckable(true);
  item("mmEnglish")->setCheckable(true);
  applyItemShortcuts();
  // A closing menu does not always take back the hint it showed (its last word may go to itself,
  // a window of its own): once it is gone, and after the command it ran, panel 0 shows its message.
  for (const auto& [name, menu] : menus)
    connect(menu, &QMenu::aboutToHide, this, [this] {
      QTimer::singleShot(0, this, [this] {
        if (!panels_.empty()) panels_[0]->setText(panel0Message_);
      });
    });
}

// Climbs from the item through the parent column of kMenuItems up to MainMenu1. One hidden or
// disabled level is enough for false, and so is a chain that ends anywhere other than the menu
// bar.
bool TMainForm::itemReachable(const std::string& name) const {
  // The item and every menu above it must show: a shortcut is a way into a menu, not around it.
  for (std::string at = name; at != "MainMenu1";) {
    const QAction* a = item(at);
    if (!a || !a->isVisible() || !a->isEnabled()) return false;
    const MenuItemDesign* d = std::find_if(kMenuItems, kMenuItems + kMenuItemCount,
                                           [&](const MenuItemDesign& m) { return at == m.name; });
    // item() finds tool buttons as well, and a name that has no row in the menu table has no
    // parent to climb to.
    if (d == kMenuItems + kMenuItemCount) return false;
    at = d->parent;
  }
  return true;
}

// Gives each listed item its keys, or an empty sequence, which removes them. Nothing updates this
// by itself, so it has to run again after any change to the visibility of a menu or item.
void TMainForm::applyItemShortcuts() {
  for (int i = 0; i < kItemShortcutCount; ++i)
    item(kItemShortcuts[i].item)
        ->setShortcut(itemReachable(kItemShortcuts[i].item) ? QKeySequence(kItemShortcuts[i].keys) : QKeySequence());
}

void TMainForm::buildToolBar() {
  ToolBar1 = addToolBar("ToolBar1");
  ToolBar1->setObjectName("ToolBar1");
  ToolBar1->setMovable(false);
  // Twenty buttons: pictures only, the captions show as tool tips and hints.
  ToolBar1->setToolButtonStyle(Qt::ToolButtonIconOnly);
  ToolBar1->setIconSize(QSize(24, 24));
  for (int i = 0; i < kToolBarCount; ++i) {
    const std::string name = kToolBarOrder[i];
    QAction* action = nullptr;
    // The prefix is the only mark of a separator: "ToolButton4" becomes one, "tbtnLock" becomes a
    // button. A new button must not have a name that begins with "ToolButton".
    if (name.rfind("ToolButton", 0) == 0) {
      action = ToolBar1->addSeparator();
    } else {
      QAction* menuAction = nullptr;
      for (int m = 0; m < kMenuItemCount; ++m)
        if (name == kMenuItems[m].toolButton) menuAction = item(kMenuItems[m].name);
      const QString icon = QString("../images/toolbar/%1.ico").arg(QString::fromStdString(name));
      // The path is relative to the working directory. Without the file the button is still made,
      // with its caption only, so a missing picture does not take the command away.
      action = QFileInfo::exists(icon)
                   ? ToolBar1->addAction(QIcon(icon), menuAction ? plainCaption(menuAction->text()) : QString())
                   : ToolBar1->addAction(menuAction ? plainCaption(menuAction->text()) : QString());
      // A tool button runs its menu item's command.
      if (menuAction) connect(action, &QAction::triggered, menuAction, &QAction::trigger);
    }
    action->setObjectName(QString::fromStdString(name));
    toolButtons[name] = action;
  }
}

void TMainForm::buildClientArea() {
  auto* splitter = new QSplitter(this);
  tvControl = new QTreeWidget(splitter);
  tvControl->setObjectName("tvControl");
  tvControl->setHeaderHidden(true);
  tvControl->setContextMenuPolicy(Qt::CustomContextMenu);

  auto* right = new QWidget(splitter);
  auto* column = new QVBoxLayout(right);
  column->setContentsMargins(0, 0, 0, 0);
  auto* strip = new QHBoxLayout;
  lblTotal = new QLabel("Total:", right);
  lblTotalValue = new QLabel("0", right);
  btnHome = new QPushButton("|<", right);
  btnPrior = new QPushButton("<", right);
  lblPage1 = new QLabel("Page", right);
  lblPageValue = new QLabel("1/1", right);
  lblPage2 = new QLabel("", right);  // after the numbers: empty in English, "页" in Chinese
  btnNext = new QPushButton(">", right);
  btnEnd = new QPushButton(">|", right);
  lblEach = new QLabel("Each", right);
  cbEachPage = new QComboBox(right);
  // The first entry becomes current, so the constructor starts with pages of 50 rows. Entries must
  // be plain numbers, since the page size is read from the text with toInt, which gives 0 for
  // anything else.
  cbEachPage->addItems({"50", "100", "200", "500"});
  edtCondition = new QLineEdit(right);
  edtCondition->setObjectName("edtCondition");
  edtCondition->setMinimumWidth(160);
  btnSearch = new QPushButton("Search", right);
  btnSearch->setObjectName("btnSearch");
  btnAdvanceSearch = new QPushButton("Advance Search", right);
  btnRefresh = new QPushButton("Refresh", right);
  for (QPushButton* b : {btnHome, btnPrior, btnNext, btnEnd}) b->setFixedWidth(32);
  for (QWidget* w : std::initializer_list<QWidget*>{lblTotal, lblTotalValue, btnHome, btnPrior, lblPage1, lblPageValue,
                                                    lblPage2, btnNext, btnEnd, lblEach, cbEachPage})
    strip->addWidget(w);
  strip->addStretch(1);
  for (QWidget* w : std::initializer_list<QWidget*>{edtCondition, btnSearch, btnAdvanceSearch, btnRefresh})
    strip->addWidget(w);
  column->addLayout(strip);

  lvInformation = new QTableView(right);
  lvInformation->setObjectName("lvInformation");
  // The lambdas look up views at each call and not when the model is built, so views may be set
  // later, as long as it is there before the first cell is asked for.
  listModel = new vcl::VirtualListModel({}, [this](int row, int col) { return views->cellText(row, col); }, lvInformation);
  listModel->setImages([this](int row, int col) { return views->cellImage(row, col); });
  listModel->setAccessibleTexts([this](int row, int col) { return views->cellAccessibleText(row, col); });
  lvInformation->setModel(listModel);
  lvInformation->setSelectionBehavior(QAbstractItemView::SelectRows);
  lvInformation->setSelectionMode(QAbstractItemView::ExtendedSelection);
  lvInformation->verticalHeader()->hide();
  lvInformation->verticalHeader()->setDefaultSectionSize(20);
  lvInformation->setShowGrid(false);
  lvInformation->setContextMenuPolicy(Qt::CustomContextMenu);
  column->addWidget(lvInformation, 1);
  splitter->setStretchFactor(1, 1);
  splitter->setSizes({220, 800});
  setCentralWidget(splitter);
}

void TMainForm::buildStatusBar() {
  StatusBar1 = statusBar();
  StatusBar1->setObjectName("StatusBar1");
  for (int i = 0; i < 5; ++i) {
    auto* panel = new QLabel(StatusBar1);
    panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    // Panel 0 carries the messages and takes all spare width. The others are permanent widgets at
    // the right end, which a long message cannot push out.
    if (i == 0) {
      panel->setMinimumWidth(100);
      StatusBar1->addWidget(panel, 1);
    } else {
      // At least the design width; a longer text (a long date format) widens its panel.
      panel->setMinimumWidth(kPanelWidths[i]);
      StatusBar1->addPermanentWidget(panel);
    }
    // The position in panels_ is the panel number that setPanelText and panelText take, so the
    // panels must be added in order.
    panels_.push_back(panel);
  }
}

QString TMainForm::panelText(int panel) const {
  return panel >= 0 && panel < static_cast<int>(panels_.size()) ? panels_[panel]->text() : QString();
}

// For panel 0 the text also becomes the lasting message that returns after a menu hint, and the
// remembered command is forgotten. A caller that shows a command's caption must therefore set
// panel0Item_ after this call, not before. A number out of range is ignored.
void TMainForm::setPanelText(int panel, const QString& text) {
  if (panel < 0 || panel >= static_cast<int>(panels_.size())) return;
  if (panel == 0) {
    panel0Message_ = text;
    panel0Item_.clear();
  }
  panels_[panel]->setText(text);
  panels_[panel]->setToolTip(text);
}

void TMainForm::setOnlineTimerEnabled(bool enabled) {
  timer1Enabled_ = enabled;
  if (enabled)
    Timer1->start();
  else
    Timer1->stop();
}

void TMainForm::Timer1Timer() {
  const std::string label = LoadLangString(30111);
  ++onlineSeconds;
  setPanelText(4, qs(label + formatOnlineTime(onlineSeconds)));
  panels_[4]->repaint();
}

bool TMainForm::event(QEvent* event) {
  // Hints are written straight into panel 0 without touching panel0Message_, so an empty tip can
  // bring the message back. Passing the event on would let Qt show its own temporary message,
  // which covers the ordinary widgets of a status bar.
  if (event->type() == QEvent::StatusTip && !panels_.empty()) {
    const QString tip = static_cast<QStatusTipEvent*>(event)->tip();
    panels_[0]->setText(tip.isEmpty() ? panel0Message_ : tip);
    return true;
  }
  return QMainWindow::event(event);
}

// Reloads every caption, header and hint from the language library. It also sets panels 1 to 3
// back to their bare labels, so a caller with an operator logged in has to append name, time and
// host again.
void TMainForm::applyLanguageTexts() {
  // Without a library the built-in captions from the design tables stay, instead of being
  // overwritten with texts that cannot be loaded.
  if (!LangLibraryLoaded()) return;
  item(GetLanguageId() == 2052 ? "mmChinese" : "mmEnglish")->setChecked(true);
  QApplication::setApplicationDisplayName(qs(LoadLangString(30001)));
  setWindowTitle(qs(LoadLangString(30002)));
  QStringList headers;
  // The header texts have consecutive ids, column 0 at 30003 and column 9 at 30012, so another
  // column needs a new place for the ids that follow.
  for (int c = 0; c < 10; ++c) headers << qs(LoadLangString(30003 + c));
  listModel->setHeaders(headers);
  lblTotal->setText(qs(LoadLangString(30013)));
  lblEach->setText(qs(LoadLangString(30014)));
  lblPage1->setText(qs(LoadLangString(30015)));
  lblPage2->setText(qs(LoadLangString(30023)));
  btnSearch->setText(qs(LoadLangString(30016)));
  btnAdvanceSearch->setText(qs(LoadLangString(30017)));
  btnRefresh->setText(qs(LoadLangString(30018)));
  // Captions in design order, Refresh of the device list's menu last.
  for (int i = 0; i < kMenuItemCount; ++i) {
    const MenuItemDesign& d = kMenuItems[i];
    if (d.captionId == 0 || std::string(d.name) == "pmRefresh") continue;
    QAction* action = item(d.name);
    action->setText(qs(LoadLangString(d.captionId)));
    // The button's caption is derived from the menu item's, so the item has to be set first.
    if (*d.toolButton) toolButtons[d.toolButton]->setText(plainCaption(action->text()));
  }
  item("pmRefresh")->setText(qs(LoadLangString(30066)));
  // Panel 0 shows the last command's caption in the new language; any other message was in the
  // old one and goes.
  const std::string lastCommand = panel0Item_;
  setPanelText(0, lastCommand.empty() ? QString() : plainCaption(item(lastCommand)->text()));
  panel0Item_ = lastCommand;
  setPanelText(1, qs(LoadLangString(30101)));
  setPanelText(2, qs(LoadLangString(30102)));
  setPanelText(3, qs(LoadLangString(30103)));
  setPanelText(4, qs(LoadLangString(30111)));
  // A separate pass, since pmRefresh was skipped above for its caption but takes its hint from the
  // table like the other items.
  for (int i = 0; i < kMenuItemCount; ++i) {
    const MenuItemDesign& d = kMenuItems[i];
    if (d.captionId == 0) continue;
    const QString hint = qs(LoadLangString(d.hintId));
    item(d.name)->setStatusTip(hint);
    if (*d.toolButton) {
      toolButtons[d.toolButton]->setStatusTip(hint);
      toolButtons[d.toolButton]->setToolTip(hint);
    }
  }
}

// Ties right ids to the controls they govern. One id may stand in several rows, such as SYS_LOCK
// for the menu item and its tool button. The table stores pointers, so menus and tool bar must be
// built first and not rebuilt without calling this again.
void TMainForm::buildAccessTable() {
  struct Binding {
    const char* id;
    const char* element;
    // In the rows below, 0 goes with an entry from the menu table, 1 with the popup menu
    // pmDeviceGroup and 3 with a tool button.
    int kind;
  };
  static const Binding kBindings[] = {
      {"SYS", "mmSystem", 0},
      {"SYS_OM", "mmOperatorManagement", 0},
      {"SYS_OM_OPER", "mmOperatorItem", 0},
      {"SYS_OM_OPER", "tbtnOperator", 3},
      {"SYS_OM_GRP", "mmOperatorGroupItem", 0},
      {"SYS_OM_GRP", "tbtnOperGroup", 3},
      {"SYS_OM_OL", "mmOnlineOperatorItem", 0},
      {"SYS_OM_OL", "tbtnOnlieOper", 3},
      {"SYS_OM_MPW", "mmModifyPasswordItem", 0},
      {"SYS_OM_MPW", "tbtnModifyPwd", 3},
      {"SYS_SM", "mmSystemConfigure", 0},
      {"SYS_SM_OLOG", "mmOperationLogItem", 0},
      {"SYS_SM_OLOG", "tbtnOperLog", 3},
      {"SYS_SM_PARA", "mmSystemParameterItem", 0},
      {"SYS_SM_PARA", "tbtnSystenConfig", 3},
      {"SYS_SM_CPE", "mmCPEAuthenticatedUserItem", 0},
      {"SYS_SM_CPE", "tbtnAutnUser", 3},
      {"SYS_SM_LANG", "mmChangeLanguage", 0},
      {"SYS_LOCK", "mmSysLock", 0},
      {"SYS_LOCK", "tbtnLock", 3},
      {"SYS_EXIT", "mmExitSystem", 0},
      {"SYS_EXIT", "tbtnExit", 3},
      {"DEV", "mmDevice", 0},
      {"DEV_ADD", "mmAddDeviceItem", 0},
      {"DEV_ADD", "tbtnDevice", 3},
      {"DEV_TYPE", "mmDeviceTypeItem", 0},
      {"DEV_INCORD", "mmInteractionRecordItem", 0},
      {"DEV_INCORD", "tbtnInteractive", 3},
      {"DEV_DETAIL", "pmDetailItem", 0},
      {"DEV_DETAIL", "pmN3", 0},
      {"DEV_DEL", "pmDeleteItem", 0},
      {"DEV_DEL", "pmN4", 0},
      {"DEV_IMPORT", "pmImportItem", 0},
      {"DEV_EXPORT", "pmExportItem", 0},
      {"DEV_ADOGRP", "pmAddToGroupItem", 0},
      {"DEV_INFORM", "pmSetInformInterval", 0},
      {"DEV_POLL", "pmSetPollInterval", 0},
      {"DEV_DATAM", "pmDataModel", 0},
      {"DEV_DATAM", "N6", 0},
      {"DEV_DIAG", "mmDeviceDiagnosisItem", 0},
      {"DEV_DIAG", "tbtnDeviceDiagnosis", 3},
      {"DEV_REBOOT", "pmReboot", 0},
      {"DEV_RESET", "pmFactoryReset", 0},
      {"DEV_GRP", "pmDeviceGroup", 1},
      {"DEV_GRP_ADD", "pmAddGroupItem", 0},
      {"DEV_GRP_MOD", "pmModifyGroupItem", 0},
      {"DEV_GRP_DEL", "pmDeleteGroupItem", 0},
      {"DEV_GRP_FRESH", "pmRefreshGroupItem", 0},
      {"CFG", "mmConfigure", 0},
      {"CFG_TEMP", "mmConfigurateTemplateLibraryItem", 0},
      {"CFG_TEMP", "tbtnConfigTemplLib", 3},
      {"CFG_SOFT", "mmDeviceSoftwareLibraryItem", 0},
      {"CFG_SOFT", "tbtnSoftLib", 3},
      {"CFG_DEPLOY", "mmDeployTasksItem", 0},
      {"CFG_DEPLOY", "tbtnDeployTasks", 3},
      {"CFG_DPSOFT", "mmDeployDeviceSoftwareItem", 0},
      {"CFG_DPSOFT", "tbtnDeploySoft", 3},
      {"CFG_DPCFG", "mmDeployDeviceConfigurationItem", 0},
      {"CFG_DPCFG", "tbtnDeployConfig", 3},
      {"CFG_BACK", "mmBackupDeviceConfigurationItem", 0},
      {"PERF", "mmPerformance", 0},
      {"PERF_MONI", "mmMonitorInformationItem", 0},
      {"PERF_MONI", "tbtnMonitor", 3},
      {"PERF_RPT", "mmStatisticalReportItem", 0},
      {"PERF_RPT", "tbtnStatics", 3},
      {"HELP", "HelpH1", 0},
      {"HELP_TEXT", "mmContextHelpItem", 0},
      {"HELP_ABOUT", "mmAboutItem", 0},
      {"HELP_ABOUT", "tbtnAbout", 3},
  };
  accessTable.clear();
  for (const Binding& b : kBindings) {
    // pmDeviceGroup is a QMenu that buildMenus creates directly, not an action registered by name,
    // so it is taken from the member.
    QObject* control = std::string(b.element) == "pmDeviceGroup" ? static_cast<QObject*>(pmDeviceGroup)
                                                                 : static_cast<QObject*>(item(b.element));
    accessTable.emplace(b.id, TMenuTable{control, b.kind});
  }
}

// Collects the buttons since the last separator and shows the separator that ends the group only
// if one of them is visible. With two buttons before a separator, hiding one keeps it and hiding
// both removes it. It reads visibility, so the rights must have been applied already.
void TMainForm::hideEmptyToolbarSeparators() {
  std::vector<std::string> group;
  for (int i = 0; i < kToolBarCount; ++i) {
    const std::string name = kToolBarOrder[i];
    if (name == "ToolButton4") break;
    if (name.rfind("ToolButton", 0) != 0) {
      group.push_back(name);
      continue;
    }
    // Shown again too: a later login may bring the buttons beside it back.
    toolButtons[name]->setVisible(
        std::any_of(group.begin(), group.end(), [&](const std::string& b) { return toolButtons[b]->isVisible(); }));
    // Without this a visible button from an earlier group would keep every later separator on
    // show.
    group.clear();
  }
  // This separator is judged by the two buttons named here instead of a collected group, and needs
  // both: with either one hidden it would divide nothing.
  toolButtons["ToolButton4"]->setVisible(toolButtons["tbtnAbout"]->isVisible() && toolButtons["tbtnExit"]->isVisible());
}

// Applies rightIds plus the rights that are always kept. Separators and shortcuts come last
// because both are worked out from the visibility that ApplyOperatorRights leaves behind.
void TMainForm::applyOperatorRightIds() {
  std::vector<std::string> shown = rightIds;
  shown.insert(shown.end(), std::begin(kAlwaysShownRights), std::end(kAlwaysShownRights));
  ApplyOperatorRights(accessTable, shown);
  hideEmptyToolbarSeparators();
  applyItemShortcuts();
}

void TMainForm::takeRelogRights(bool read, const std::vector<std::string>& ids) {
  // Rights that could not be read leave those of the last login: the hub refuses what is gone anyway.
  StoreRightIds(read, ids);
  applyOperatorRightIds();
}

// Holds one refusal only; a newer one replaces one that has not been shown yet. The lock is needed
// because a refused request may come from a worker thread.
void TMainForm::noteRefusal(const qarv::plugin::RightRefusal& r) {
  std::lock_guard lock(refusalMutex_);
  pendingRefusal_ = r;
}

// Hands out the pending refusal once, as text, and empties the slot; an empty string means there
// was none. Both the message box hook and RightRefused call it, so whichever comes first shows the
// refusal and the other finds nothing.
QString TMainForm::takeRefusal() {
  std::optional<qarv::plugin::RightRefusal> r;
  {
    std::lock_guard lock(refusalMutex_);
    // Only the swap happens under the lock. The texts are then built from the local copy, so a
    // thread noting a new refusal does not wait for that.
    r.swap(pendingRefusal_);
  }
  if (!r) return {};
  // RightRefused reads this time to keep quiet about the same message for a while.
  refusalShown_[r->message] = std::chrono::steady_clock::now();
  if (r->databaseFailed) return qs(LoadLangString(kTextDatabaseFailed));
  // Of the rights the hub names (any one would have done), those the operator held at the login are
  // the ones taken away since, which the operator used: they are named where there are such.
  std::vector<std::string> named, held;
  // The hub's list is separated by spaces. For "DEV_ADD DEV_DEL" with only DEV_DEL in rightIds,
  // the text names DEV_DEL alone; with neither held, it names both, joined by " / ".
  for (const QString& id : QString::fromStdString(r->rights).split(' ', Qt::SkipEmptyParts)) {
    named.push_back(id.toStdString());
    if (std::find(rightIds.begin(), rightIds.end(), named.back()) != rightIds.end()) held.push_back(named.back());
  }
  if (named.empty()) return qs(LoadLangString(kTextRightRefused));
  std::string names;
  for (const std::string& id : held.empty() ? named : held) names += (names.empty() ? "" : " / ") + RightCaptionPath(id);
  return qs(LoadLangFormat(kTextRightRefusedNamed, "%s", names.c_str()));
}

void TMainForm::RightRefused() {
  // The form's own failure box comes right after the refusal, from the GUI thread or a worker's
  // hand-over: it is given the time to take the refusal's text before a box of its own says it.
  QTimer::singleShot(kRefusalBoxDelayMs, this, [this] {
    std::string message;
    {
      std::lock_guard lock(refusalMutex_);
      // An empty slot means a form's own box has already shown the refusal text, so no second box
      // is wanted.
      if (!pendingRefusal_) return;
      message = pendingRefusal_->message;
    }
    auto last = refusalShown_.find(message);
    const bool recent =
        last != refusalShown_.end() && std::chrono::steady_clock::now() - last->second < std::chrono::seconds(30);
    // While a refusal box is open, or within 30 seconds of the same message, the refusal is
    // dropped and not kept for later; otherwise the next unrelated OK box would show its text.
    if (refusalBoxOpen_ || recent) {
      std::lock_guard lock(refusalMutex_);
      pendingRefusal_.reset();
      return;
    }
    // Taken before the box opens, because the hook from the constructor sees this box too. It then
    // finds the slot empty and leaves the text alone.
    const QString text = takeRefusal();
    // The box runs its own event loop, in which another delayed refusal can fire; the flag keeps
    // that one from opening a second box on top.
    refusalBoxOpen_ = true;
    QWidget* owner = QApplication::activeModalWidget() ? QApplication::activeModalWidget() : this;
    vcl::MessageBox(owner, text, qs(LoadLangString(1)), vcl::MB_OK | vcl::MB_ICONWARNING);
    refusalBoxOpen_ = false;
    // Stamped again on closing, so the quiet time counts from when the operator dismissed the box,
    // however long it stood open.
    refusalShown_[message] = std::chrono::steady_clock::now();
  });
}

// The login form fills the context it is given, and its result is read from there by
// FinishStartup. A false return means that nobody logged in and the application is about to quit.
bool TMainForm::FormCreate() {
  LaunchPluginForm("admin_gui.so", "CreateUserLoginForm", GetLangLibrary(), qApp, static_cast<PluginContext*>(this));
  return FinishStartup();
}

bool TMainForm::FinishStartup() {
  if (!LoggedIn()) {
    hide();
    // Queued, since a direct quit has no effect if the application's event loop has not started
    // yet.
    QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    return false;
  }
  keepListenPlacesFor(hubHost);
  SystemParam param;
  if (querySystemParamRequest(hubHost, hubPort, param) == 1) {
    keepAliveSeconds = param.heartTime;
    idleLockMinutes = param.operatorIdle;
  }
  {
    TLoadDataForm form(this, *this, [this](const std::vector<DeviceGroupData>& groups) { buildGroupTree(groups); });
    // LoadDataForm points at a local object, so it is valid only during ShowModal and is cleared
    // before the form goes out of scope.
    LoadDataForm = &form;
    form.ShowModal();
    LoadDataForm = nullptr;
    std::string failures;
    if (form.rightsResult != 1) failures += LoadLangString(31003) + "\n";
    // Groups and devices share one message, so a failure of both is reported once. The box itself
    // is shown after this block, when the loading form is gone.
    if (form.groupsResult != 1 || form.devicesResult != 1) failures += LoadLangString(31004) + "\n";
    loadFailureText = failures;
  }
  if (!loadFailureText.empty())
    vcl::MessageBox(this, qs(loadFailureText).trimmed(), qs(LoadLangString(1)), vcl::MB_OK | vcl::MB_ICONWARNING);
  applyOperatorRightIds();
  // Switched on before the keep-alive starts, because the keep-alive asks through timerEnabled
  // whether the online timer is on.
  setOnlineTimerEnabled(true);
  GOnlineUserPoll::getInstance(*this, keepAliveWindow());
  GDeviceDeque::instance();
  tmIdle->start();
  // Appends to the label already in the panel, so this must follow applyLanguageTexts and run once
  // per labelling; a second run would show the name twice.
  setPanelText(1, panelText(1) + qs(loginName));
  setPanelText(2, panelText(2) + qs(loginTime));
  setPanelText(3, panelText(3) + qs(hubHost));
  pageSize = cbEachPage->currentText().toInt();
  selectedGroup = -2;
  views->reloadRows();
  if (tvControl->topLevelItemCount() > 0) tvControl->setCurrentItem(tvControl->topLevelItem(0));
  return true;
}

void TMainForm::Dispatch(vcl::TMessage& message) {
  // Pushes keep the operator's arrangement and selection of the list.
  if (message.Msg == WM_DEVICES_CHANGED) views->followDeviceChanges();
}

void TMainForm::refreshDeviceList() { views->reloadRows(); }

std::vector<std::string> TMainForm::SelectedListDeviceKeys() const {
  std::vector<std::string> keys;
  views->collectSelectedDeviceKeys(keys);
  return keys;
}

bool TMainForm::IsChinese() const { return item("mmChinese")->isChecked(); }

void TMainForm::NotifyDevicesChanged() {
  handOver_->post([this] {
    vcl::TMessage message;
    message.Msg = WM_DEVICES_CHANGED;
    Dispatch(message);
  });
}

// The change may run after this call has returned, so it must own what it captures. A change that
// refers to the caller's locals belongs in HandOverAndWait.
void TMainForm::HandOver(std::function<void(PluginContext&)> change) {
  handOver_->post([this, change = std::move(change)] { change(*this); });
}

bool TMainForm::HandOverAndWait(std::function<void(PluginContext&)> change) {
  return handOver_->postAndWait([this, change = std::move(change)] { change(*this); });
}

bool TMainForm::FormCloseQuery() {
  // A nonzero connectionLost skips the question and the logout request alike. The session-end and
  // lost-connection paths set it before they close the window.
  if (connectionLost == 0) {
    const int answer = vcl::MessageBox(LockForm ? static_cast<QWidget*>(LockForm) : this, qs(LoadLangString(30110)),
                                       qs(LoadLangString(1)), vcl::MB_YESNO | vcl::MB_ICONINFORMATION);
    if (answer != vcl::IDYES) {
      // A lock goes on: its form comes back to the front.
      if (LockForm) {
        LockForm->raise();
        LockForm->activateWindow();
      }
      return false;
    }
    // No keep-alive and no re-login may follow the logout.
    GOnlineUserPoll::clearRunning();
    deleteOnlineOperatorRequest(hubHost, hubPort, loginName, operatorId);
  }
  setOnlineTimerEnabled(false);
  return true;
}

void TMainForm::closeEvent(QCloseEvent* event) {
  // Without a login there is no session to end, so the window closes without asking.
  // FormCloseQuery also sends the logout, so it must not be called just to find out whether
  // closing is allowed.
  if (!LoggedIn() || FormCloseQuery()) {
    event->accept();
    // A lock in progress ends with the client.
    if (LockForm) LockForm->EndWithApplication();
  } else {
    event->ignore();
  }
}

void TMainForm::connectCommands() {
  for (int i = 0; i < kPluginCommandCount; ++i) {
    const PluginCommand& command = kPluginCommands[i];
    // The captured reference is to an element of the static command table, not to a loop variable,
    // so it stays valid for as long as the menu item exists.
    connect(item(command.item), &QAction::triggered, this, [this, &command] { runPluginCommand(command); });
  }
  connect(item("mmStatisticalReportItem"), &QAction::triggered, this, [this] { mmStatisticalReportItemClick(); });
  connect(item("mmExitSystem"), &QAction::triggered, this, [this] { close(); });
  connect(item("mmChinese"), &QAction::triggered, this, [this] { mmChineseClick(); });
  connect(item("mmEnglish"), &QAction::triggered, this, [this] { mmEnglishClick(); });
  connect(item("mmAboutItem"), &QAction::triggered, this, [this] { mmAboutItemClick(); });
  connect(item("mmSysLock"), &QAction::triggered, this, [this] { mmSysLockClick(); });
  connect(item("mmContextHelpItem"), &QAction::triggered, this, [this] { mmContextHelpItemClick(); });
}

void TMainForm::runPluginCommand(const PluginCommand& command) {
  // Both are saved before setPanelText changes them, so that the state of panel 0 can be restored
  // once the form has closed.
  const QString messageBefore = panel0Message_;
  const std::string itemBefore = panel0Item_;
  if (command.statusText) {
    setPanelText(0, plainCaption(item(command.item)->text()));
    panel0Item_ = command.item;
  }
  if (command.emptyTemplateName) deployTemplateName.clear();
  // The cast to PluginContext* comes before the conversion to void*. With several base classes the
  // two addresses can differ, and the plug-in can only cast back to the type that was put in.
  void* context = command.nullContext ? nullptr : static_cast<PluginContext*>(this);
  const int result = LaunchPluginForm(command.library, command.exportName, GetLangLibrary(), qApp, context);
  if (result == kPluginLibraryMissing)
    vcl::MessageBox(this, qs(LoadLangFormat(30116, "%s", command.library)), qs(LoadLangString(1)),
                    vcl::MB_OK | vcl::MB_ICONWARNING);
  else if (result == kPluginExportMissing)
    vcl::MessageBox(this, qs(LoadLangFormat(30117, "%s%s", command.library, command.exportName)),
                    qs(LoadLangString(1)), vcl::MB_OK | vcl::MB_ICONWARNING);
  // The form has closed: its caption, and any hint shown when it began, point at nothing now. What
  // panel 0 said before comes back, unless something else was said meanwhile. A form that could not
  // be opened leaves its caption, beside the message that said why.
  const bool opened = result != kPluginLibraryMissing && result != kPluginExportMissing;
  // Any other message set meanwhile went through setPanelText, which clears panel0Item_, so a
  // match means that the caption is still the one set above.
  if (opened && command.statusText && panel0Item_ == command.item) {
    setPanelText(0, messageBefore);
    panel0Item_ = itemBefore;
  }
  // Written to the label directly: it removes a leftover hint without changing the stored message
  // or the remembered command.
  if (!panels_.empty()) panels_[0]->setText(panel0Message_);
}

void TMainForm::mmStatisticalReportItemClick() {
  // The report settings form belongs to the client's statistics report, which opens it here.
  if (ReportSettingsFormHook) ReportSettingsFormHook(*this);
}

void TMainForm::mmChineseClick() { switchLanguage(2052, "client_help_chs.txt"); }

void TMainForm::mmEnglishClick() { switchLanguage(1033, "client_help_enu.txt"); }

// Swaps the language library and refreshes everything that shows text. The new language is saved
// only after its library has loaded, so a failed switch does not affect the next start.
void TMainForm::switchLanguage(int languageId, const char* helpIndexFile) {
  const int before = GetLanguageId();
  // A checkable item toggles itself before this handler runs: the marks are set again from the
  // language in force, so that a switch that fails leaves both as they were (help, About and the
  // login picture follow them).
  auto showMarks = [this] {
    item("mmChinese")->setChecked(GetLanguageId() == 2052);
    item("mmEnglish")->setChecked(GetLanguageId() != 2052);
  };
  // Opened before anything changes: if the setting could not be saved, the switch does not begin
  // and only the check marks are corrected.
  ini_t ini = ini_open(kClientIni);
  if (!ini) {
    showMarks();
    return;
  }
  SetLanguageId(languageId);
  Timer1Timer();
  FreeLangLibrary();
  const bool loaded = LoadLangLibrary(languageId) == 0;
  if (!loaded) {
    // The language in force stays: its library again, or the built-in English without it.
    SetLanguageId(LoadLangLibrary(before) == 0 ? before : 1033);
  }
  showMarks();
  applyLanguageTexts();
  if (loaded) {
    helpIndex.clear();
    LoadHelpIndex(helpIndex, helpIndexFile);
  }
  pmRefreshGroupItemClick();
  if (loaded) {
    ini_set_int_value(ini, "MAIN", "LanguageID", GetLanguageId());
    ini_save(ini);
  }
  ini_close(ini);
  if (loaded) {
    if (LoginMoment() != 0) loginTime = LoginTimeText(LoginMoment());  // in the new language's way
    // applyLanguageTexts has just set these panels back to bare labels, so the values are appended
    // afresh.
    setPanelText(1, panelText(1) + qs(loginName));
    setPanelText(2, panelText(2) + qs(loginTime));
    setPanelText(3, panelText(3) + qs(hubHost));
  } else {
    // The setting stays as it was; the operator learns why the texts did not change.
    const std::string file = qarv::win32::languageLibraryPath(languageId);
    vcl::MessageBox(this, qs(LoadLangFormat(30114, "%s", file.c_str())), qs(LoadLangString(1)),
                    vcl::MB_OK | vcl::MB_ICONWARNING);
  }
}

void TMainForm::pmRefreshGroupItemClick() {
  // Before a login there is no hub to ask, so the tree is only rebuilt empty, which also happens
  // when the language changes.
  if (!LoggedIn()) {
    buildGroupTree({});
    return;
  }
  views->pmRefreshGroupItemClick();
  refreshDeviceList();
}

void TMainForm::mmAboutItemClick() {
  TAboutForm form(this, IsChinese());
  if (!form.pictureLoaded()) {
    vcl::MessageBox(this, qs(LoadLangFormat(30115, "%s", form.picturePath().c_str())), qs(LoadLangString(1)),
                    vcl::MB_OK | vcl::MB_ICONERROR);
    return;
  }
  // Set only while the form is open; the form is a local object and the pointer would dangle after
  // the return.
  AboutForm = &form;
  form.ShowModal();
  AboutForm = nullptr;
}

// Stops all periodic work, tells the operator why, and offers the login form again. The same
// operator on the same hub continues with freshly read rights; any other outcome drops the rights
// and closes the client.
void TMainForm::SessionEndedByAdministrator(bool accountRemoved) {
  // The timers and the keep-alive stop before the box opens, since the box runs an event loop in
  // which the idle lock or another keep-alive could otherwise strike.
  setOnlineTimerEnabled(false);
  tmIdle->stop();
  GOnlineUserPoll::stop();
  vcl::MessageBox(this, qs(LoadLangString(accountRemoved ? kTextAccountRemoved : kTextSessionEnded)),
                  qs(LoadLangString(1)), vcl::MB_OK | vcl::MB_ICONWARNING);
  // Copied now because the login form writes the new login over the same members.
  const std::string operatorBefore = loginName, hubBefore = hubHost;
  const int hubPortBefore = hubPort;
  // Cleared before the login form opens, so that the old session's id is not taken for a new login
  // if the form is cancelled.
  operatorId = 0;
  LaunchPluginForm("admin_gui.so", "CreateUserLoginForm", GetLangLibrary(), qApp, static_cast<PluginContext*>(this));
  const bool sameSession = LoggedIn() && loginName == operatorBefore && hubHost == hubBefore && hubPort == hubPortBefore;
  if (sameSession) {
    // What the administrator changed before ending the session counts from this login on.
    std::vector<std::string> ids;
    // The request runs on another thread and gets these copies, so it does not read members of the
    // window. Capturing by reference works because the call waits for the result.
    const std::string host = hubHost, login = loginName;
    const int port = hubPort;
    const bool read =
        qarv::plugin::CallOffGuiThread([&] { return queryOperatorAuthRequest(host, port, login, ids); }) == 1;
    takeRelogRights(read, ids);
    onlineSeconds = 0;
    setPanelText(0, QString());  // the commands of the ended session are not this one's
    setPanelText(2, qs(LoadLangString(30102) + loginTime));
    setOnlineTimerEnabled(true);
    GOnlineUserPoll::getInstance(*this, keepAliveWindow());
    tmIdle->start();
    return;
  }
  // Another operator's rights and data were never loaded here: their session ends, and so does the
  // client, without asking; rights held for another login are dropped at once.
  StoreRightIds(false, {});
  StoreDefaultRights(false, {});
  applyOperatorRightIds();
  // Must come before operatorId is cleared below, since the request names the session by that id.
  if (LoggedIn()) deleteOnlineOperatorRequest(hubHost, hubPort, loginName, operatorId.load());
  // Makes FormCloseQuery skip its question and its own logout, which was sent just above if it was
  // needed.
  connectionLost = 1;
  operatorId = 0;
  // Queued because this method can be running inside a keep-alive callback, which should return
  // before the window closes.
  QMetaObject::invokeMethod(this, "close", Qt::QueuedConnection);
}

// Stays inside ShowModal until the lock ends, so the code after it is the unlock step. A second
// call during a lock returns at once; that also covers the menu command and the idle timer
// meeting.
void TMainForm::mmSysLockClick(bool idle) {
  if (LockForm) return;
  tmIdle->stop();
  // The lock form takes 0 to mean that the operator locked it, so an idle lock passes at least 1
  // even when the configured value is lower.
  TLockForm form(this, *this, loginName, idle ? std::max(1, idleLockMinutes) : 0);
  LockForm = &form;
  _LockForm = &form;
  // Nobody reads the devices and groups behind the lock: the window's data is hidden while it lasts,
  // and every other window shown (a plug-in form open when the idle lock came) is covered; a form is
  // not hidden, which would end it and lose what was typed into it.
  QWidget* data = centralWidget();
  // Remembers whether the data was hidden already, so unlocking restores the earlier state and
  // does not simply show it.
  const bool dataHidden = !data || data->isHidden();
  if (data) data->setVisible(false);
  // A covered window can be destroyed during the lock and takes its child cover with it. The
  // QPointer then turns null, and deleting null does nothing.
  std::vector<QPointer<QWidget>> covers;
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (window == this || window == &form || !window->isVisible()) continue;
    auto* cover = new QWidget(window);
    cover->setObjectName("LockCover");
    cover->setAutoFillBackground(true);
    cover->setGeometry(window->rect());
    cover->show();
    cover->raise();
    covers.emplace_back(cover);
  }
  form.ShowModal();
  for (QPointer<QWidget>& cover : covers) delete cover.data();
  // The client may have been closed from the lock form, so FormDestroy can have run by now; the
  // window's contents are then left alone.
  if (data && !destroyed_) data->setVisible(!dataHidden);
  LockForm = nullptr;
  _LockForm = nullptr;
  // Idle watching resumes only for a window still on show, not for one that was closed during the
  // lock.
  if (!destroyed_ && isVisible()) tmIdle->start();
}

void TMainForm::tmIdleTimer() {
  // Fewer than one minute would lock at every tick.
  const unsigned minutes = static_cast<unsigned>(std::max(1, idleLockMinutes));
  const unsigned idleSeconds = idleClock_->idleMilliseconds() / 1000;
  // Milliseconds are cut down to whole seconds, so with 5 minutes an idle time of 299,999 ms gives
  // 299 and does not lock, while 300,000 ms gives 300 and does.
  if (minutes * 60 <= idleSeconds) mmSysLockClick(true);
}

void TMainForm::mmContextHelpItemClick() {
  ShowFormHelp(LoadLangString(59001), helpIndex, ClientHelpFile(IsChinese()));
}

// Takes the window out of everything that could still call it. The flag is set first, so a second
// call, such as the one from the destructor, does nothing.
void TMainForm::FormDestroy() {
  if (destroyed_) return;
  destroyed_ = true;
  handOver_->close();
  // This notice and the message box hooks capture the window, and they are global. Left in place,
  // the next refusal or message box would call into a destroyed object.
  qarv::plugin::SetRightRefusalNotice(nullptr);
  vcl::SetMessageBoxAmend({});
  vcl::SetMessageBoxButtonTexts({});
  GOnlineUserPoll::stop();
  GDeviceDeque::release();
  if (listenerOpen_) closeListenServer();
  listenerOpen_ = false;
  // Pairs with the startup in the constructor and comes last, after the keep-alive and the
  // listener have stopped using sockets.
  wirelink_winsock_cleanup();
}

// Bundles what the keep-alive may do to the window. The lambdas capture this, so the poll must not
// outlive the window; FormDestroy stops it.
KeepAliveWindow TMainForm::keepAliveWindow() {
  KeepAliveWindow w;
  w.timerEnabled = [this] { return onlineTimerEnabled(); };
  w.loggedInAgain = [this](const qarv::admin::LoginSession& session, bool rightsRead, const std::vector<std::string>& ids) {
    takeRelogRights(rightsRead, ids);
    // A new login brings a new id, algorithm and key. All three are replaced together, since the
    // later logout and password checks must match the session now in force.
    operatorId = session.operatorId;
    passwordAlgorithm = session.passwordAlgorithm;
    SetLoginKeyText(session.keyText);
    onlineSeconds = 0;
    // Comes before panel 2 is set, which shows the loginTime of this new login.
    StampLoginTime(*this);
    setPanelText(0, QString());
    setPanelText(2, qs(LoadLangString(30102) + loginTime));
    StatusBar1->repaint();
  };
  w.reloadLists = [this] { views->reloadAll(); };
  w.status = [this](const std::string& text) {
    setPanelText(0, qs(text));
    StatusBar1->repaint();
  };
  w.sessionEnded = [this](bool accountRemoved) { SessionEndedByAdministrator(accountRemoved); };
  w.connectionLost = [this] {
    setOnlineTimerEnabled(false);
    vcl::MessageBox(this, qs(LoadLangString(36613)), qs(LoadLangString(1)), vcl::MB_OK);
    // Set before the close is posted, so that closing neither asks the operator nor sends a logout
    // over the lost connection.
    connectionLost = 1;
    HandOver([this](PluginContext&) { close(); });
  };
  return w;
}
