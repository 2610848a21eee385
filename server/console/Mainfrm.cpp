#include "server/console/Mainfrm.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QStringList>
#include <QHBoxLayout>
#include <QMenuBar>
#include <QScreen>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QStyle>
#include <QUrl>

#include "platform/langtable/builtin.h"
#include "platform/toolbelt/log.h"
#include "platform/vcl/messagebox.h"
#include "server/common/langlib.h"
#include "server/common/logfolder.h"
#include "server/common/processshell.h"
#include "server/console/Aboutfrm.h"
#include "server/console/Configurationfrm.h"
#include "server/console/Onlineusersfrm.h"
#include "server/console/Taskprocessfrm.h"
#include "server/console/Welcomefrm.h"
#include "server/console/consoleglobals.h"
#include "server/console/onlineoperstore.h"
#include "server/filedepot/factorypassword.h"

namespace {

constexpr unsigned kTextStopWithOperators = 1014;

// The web page that Home Page opens (the action stays disabled).
const char* const kHomePageUrl = "http://127.0.0.1/";

const char* const kHelpFileName = "server_help_chs.chm";

// A hint "Short|Long": the short part is the tool tip, the long one goes to the status bar.
void setHint(QAction* action, const QString& hint) {
  int bar = hint.indexOf('|');
  action->setToolTip(bar < 0 ? hint : hint.left(bar));
  action->setStatusTip(bar < 0 ? hint : hint.mid(bar + 1));
}

void setMenuHint(QMenu* menu, const QString& hint) {
  int bar = hint.indexOf('|');
  menu->setStatusTip(bar < 0 ? hint : hint.mid(bar + 1));
  menu->menuAction()->setStatusTip(menu->statusTip());
}

QString guideCaption(int index) {
  static const char* const fixed[] = {"Home", "Configuration", "Online User", "Task Process"};
  return HasLangLibrary() ? LangText(531 + index) : QString(fixed[index]);
}

}  // namespace

TMainForm::TMainForm(QWidget* parent)
    : QMainWindow(parent), supervision(Settings, supervisionView()), bridge_(*this) {
  _MainForm = this;
  setObjectName("MainForm");
  setWindowTitle("XELT Server");
  resize(694, 570);
  buildActions();
  buildMenus();
  buildLayout();

  runTimer = new QTimer(this);
  runTimer->setInterval(1000);
  connect(runTimer, &QTimer::timeout, this, [this] { runTimerTimer(); });
  DaemonTimer = new QTimer(this);
  DaemonTimer->setInterval(500);
  connect(DaemonTimer, &QTimer::timeout, this, [this] {
    supervision.tick();
    showLogWarning(log_cannot_be_written() != 0);
  });
  DaemonTimer->start();
  pauseTimer_.setSingleShot(true);
  pauseTimer_.setInterval(1000);
  connect(&pauseTimer_, &QTimer::timeout, this, [this] { finishPause(); });

  init_logging();
  InitAppRootDir();
  ReadServerSettings();
  ReadFileSettings();
  if (LoadLangLibrary(GLanguageID) != 0) GLanguageID = 1033;
  InitGUILanguageResource();
  // The rendezvous of the children's start reports; it does not depend on the library loading.
  if (!bridge_.registerWindow(kConsoleWindowClass, RendezvousCaption()))
    qarv_log(3, 7, "MAIN", "the console window cannot take messages: the server programs' reports will not arrive");
  supervision.init();
  LoadHelpIndex(HelpTopics, GLanguageID == 2052 ? "server_help_chs.txt" : "server_help_enu.txt");
  StartAction->setEnabled(true);
  StopAction->setEnabled(false);
  HomePageAction->setEnabled(false);
  RunSeconds = 0;

  if (QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());
  FormCreate();
}

TMainForm::~TMainForm() {
  // The task page is no longer refreshed while the window goes.
  _TaskProcessForm = nullptr;
  pauseTimer_.stop();
  afterPause_ = nullptr;
  bridge_.unregisterWindow();
  supervision.shutDown(StopAction->isEnabled() || supervision.state == 1);
  closeConsolePool();
  shutdown_logging();
  FreeLangLibrary();
  // Pages are children of the right panel and go with the window.
  _WelcomeForm = nullptr;
  _ConfigurationForm = nullptr;
  _OnlineUsersForm = nullptr;
  _AboutForm = nullptr;
  ShownPageIndex = -1;
  if (_MainForm == this) _MainForm = nullptr;
}

void TMainForm::buildActions() {
  QStyle* st = style();
  auto make = [this](const char* name, const char* caption, const char* hint, const QKeySequence& key,
                     const QIcon& icon, void (TMainForm::*handler)()) {
    auto* a = new QAction(icon, caption, this);
    a->setObjectName(name);
    setHint(a, hint);
    a->setShortcut(key);
    a->setShortcutContext(Qt::ApplicationShortcut);
    connect(a, &QAction::triggered, this, [this, handler] { (this->*handler)(); });
    return a;
  };
  StartAction = make("StartAction", "Start(&R)", "Start|Start and run the server.", QKeySequence("Ctrl+R"),
                     st->standardIcon(QStyle::SP_MediaPlay), &TMainForm::StartActionExecute);
  StopAction = make("StopAction", "Stop(&C)", "Stop|Stop running server.", QKeySequence("Ctrl+C"),
                    st->standardIcon(QStyle::SP_MediaStop), &TMainForm::StopActionExecute);
  ExitAction = make("ExitAction", "Exit(&E)", "Exit|Exit system.", QKeySequence("Alt+F4"),
                    st->standardIcon(QStyle::SP_DialogCloseButton), &TMainForm::ExitActionExecute);
  HomeAction = make("HomeAction", "Home(&H)", "Home|The main page system.", QKeySequence("Ctrl+F1"),
                    st->standardIcon(QStyle::SP_DirHomeIcon), &TMainForm::HomeActionExecute);
  ConfigurationAction = make("ConfigurationAction", "Configuration(&C)", "Configuration|Configure system parameters.",
                             QKeySequence("Ctrl+F2"), st->standardIcon(QStyle::SP_FileDialogDetailedView),
                             &TMainForm::ConfigurationActionExecute);
  OnlineUsersAction = make("OnlineUsersAction", "Online User(&O)", "Online User|To display or play online users.",
                           QKeySequence("Ctrl+F3"), st->standardIcon(QStyle::SP_DirLinkIcon),
                           &TMainForm::OnlineUsersActionExecute);
  TaskProcessAction = make("TaskProcessAction", "Task Process(&T)",
                           "Task Process|All the process information display system.", QKeySequence("Ctrl+F4"),
                           st->standardIcon(QStyle::SP_ComputerIcon), &TMainForm::TaskProcessActionExecute);
  ContextAction = make("ContextAction", "Context(&D)", "Context|Provide the system help documents.",
                       QKeySequence("F1"), st->standardIcon(QStyle::SP_DialogHelpButton),
                       &TMainForm::ContextActionExecute);
  HomePageAction = make("HomePageAction", "Home Page(&O)", "Home Page|Provide supplier website information system.",
                        QKeySequence("F2"), st->standardIcon(QStyle::SP_DirHomeIcon),
                        &TMainForm::HomePageActionExecute);
  AboutAction = make("AboutAction", "About(&A)...", "About|Providing information.", QKeySequence("Ctrl+A"),
                     st->standardIcon(QStyle::SP_MessageBoxInformation), &TMainForm::AboutActionExecute);
}

void TMainForm::buildMenus() {
  auto fill = [this](QMenu* system, QMenu* view, QMenu* help) {
    system->addAction(StartAction);
    system->addAction(StopAction);
    system->addSeparator();
    system->addAction(ExitAction);
    view->addAction(HomeAction);
    view->addAction(ConfigurationAction);
    view->addAction(OnlineUsersAction);
    view->addAction(TaskProcessAction);
    help->addAction(ContextAction);
    help->addSeparator();
    help->addAction(HomePageAction);
    help->addSeparator();
    help->addAction(AboutAction);
  };
  mmSystem = menuBar()->addMenu("System(&S)");
  mmView = menuBar()->addMenu("View(&V)");
  mmHelp = menuBar()->addMenu("Help(&H)");
  fill(mmSystem, mmView, mmHelp);
  PopupMenu1 = new QMenu(this);
  pmSystem = PopupMenu1->addMenu("System(&S)");
  pmView = PopupMenu1->addMenu("View(&V)");
  pmHelp = PopupMenu1->addMenu("Help(&H)");
  fill(pmSystem, pmView, pmHelp);
  for (QMenu* m : {mmSystem, pmSystem}) setMenuHint(m, "System|Provide the system to start, stop and exit operation.");
  for (QMenu* m : {mmView, pmView}) setMenuHint(m, "View|All systems support parameters.");

  tbMain = addToolBar("tbMain");
  tbMain->setObjectName("tbMain");
  tbMain->setMovable(false);
  tbMain->setIconSize(QSize(32, 32));
  tbMain->setFixedHeight(45);
  tbMain->setToolButtonStyle(Qt::ToolButtonIconOnly);
  tbMain->addAction(StartAction);
  tbMain->addAction(StopAction);
  tbMain->addSeparator();
  tbMain->addAction(ExitAction);
  tbMain->addSeparator();
  tbMain->addAction(AboutAction);

  TrayIcon1 = new QSystemTrayIcon(windowIcon().isNull() ? style()->standardIcon(QStyle::SP_ComputerIcon) : windowIcon(),
                                  this);
  TrayIcon1->setContextMenu(PopupMenu1);
  connect(TrayIcon1, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::DoubleClick) {
      showNormal();
      raise();
      activateWindow();
    }
  });
  if (QSystemTrayIcon::isSystemTrayAvailable()) TrayIcon1->show();
}

void TMainForm::buildLayout() {
  auto* central = new QWidget(this);
  auto* layout = new QHBoxLayout(central);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  panelLeft = new QWidget(central);
  panelLeft->setFixedWidth(89);
  auto* leftLayout = new QHBoxLayout(panelLeft);
  leftLayout->setContentsMargins(0, 0, 0, 0);
  lvGuide = new QListWidget(panelLeft);
  lvGuide->setObjectName("lvGuide");
  lvGuide->setViewMode(QListView::IconMode);
  lvGuide->setIconSize(QSize(32, 32));
  lvGuide->setMovement(QListView::Static);
  lvGuide->setFlow(QListView::TopToBottom);
  lvGuide->setWrapping(false);
  lvGuide->setSpacing(2);
  lvGuide->setGridSize(QSize(84, 72));
  // The guide is narrow: a slightly smaller font keeps "Configuration" on one line.
  QFont guideFont = lvGuide->font();
  guideFont.setPointSizeF(guideFont.pointSizeF() * 0.85);
  lvGuide->setFont(guideFont);
  lvGuide->setWordWrap(true);
  lvGuide->setTextElideMode(Qt::ElideNone);
  lvGuide->setEditTriggers(QAbstractItemView::NoEditTriggers);
  lvGuide->setSelectionBehavior(QAbstractItemView::SelectRows);
  lvGuide->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  leftLayout->addWidget(lvGuide);
  connect(lvGuide, &QListWidget::itemClicked, this, [this] { lvGuideClick(); });
  panelRight = new QWidget(central);
  pageStack = new QStackedLayout(panelRight);
  pageStack->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(panelLeft);
  layout->addWidget(panelRight, 1);
  setCentralWidget(central);

  static const int widths[4] = {260, 80, 200, 120};
  for (int i = 0; i < 4; ++i) {
    StatusPanels[i] = new QLabel(this);
    StatusPanels[i]->setObjectName(QString("StatusPanel%1").arg(i));
    StatusPanels[i]->setFrameShape(QFrame::Panel);
    StatusPanels[i]->setFrameShadow(QFrame::Sunken);
    if (i == 0) {
      StatusPanels[i]->setMinimumWidth(60);
      statusBar()->addWidget(StatusPanels[i], 1);
    } else {
      StatusPanels[i]->setFixedWidth(widths[i]);
      statusBar()->addPermanentWidget(StatusPanels[i]);
    }
  }
}

void TMainForm::InitAppRootDir() { AppRootDir = installationRoot(); }

bool TMainForm::ReadServerSettings() {
  int languageId = GLanguageID;
  if (!ReadServerIni(ServerIniPath(), Settings, languageId)) return false;
  std::string logDir = AppRootDir + "/" + logFolderName(Settings.LogDirName, "log1");
  set_logfile_path(logDir.c_str());
  set_log_level("MAIN", Settings.LogLevels[LogMain]);
  GLanguageID = languageId;
  return true;
}

bool TMainForm::ReadFileSettings() { return ReadFileSection(SystemParamIniPath(), Settings); }

void TMainForm::FormCreate() {
  lvGuide->setCurrentRow(0);
  lvGuideClick();
  if (Settings.AutoStart != 0) StartActionExecute();
}

std::string TMainForm::RendezvousCaption() const {
  std::string caption = LoadLangString(kConsoleCaptionTextId);
  if (!caption.empty()) return caption;
  // Without a library the children of the English library still find the console.
  const char* builtin = qarv::lang::builtinEnglishText(qarv::lang::TextDomain::Server, kConsoleCaptionTextId);
  return builtin ? builtin : "XELT Server";
}

bool TMainForm::RendezvousRegistered() const { return bridge_.registered(); }

void TMainForm::InitGUILanguageResource() {
  showWarnings();  // in the new language
  if (HasLangLibrary()) {
    QString title = LangText(501);
    QApplication::setApplicationDisplayName(title);
    TrayIcon1->setToolTip(title);
    setWindowTitle(LangText(502));
    for (QMenu* m : {mmSystem, pmSystem}) {
      m->setTitle(LangText(503));
      setMenuHint(m, LangText(504));
    }
    for (QMenu* m : {mmView, pmView}) {
      m->setTitle(LangText(511));
      setMenuHint(m, LangText(512));
    }
    for (QMenu* m : {mmHelp, pmHelp}) {
      m->setTitle(LangText(521));
      setMenuHint(m, LangText(522));
    }
    const std::pair<QAction*, unsigned> actions[] = {
        {StartAction, 505},       {StopAction, 507},        {ExitAction, 509},       {HomeAction, 513},
        {ConfigurationAction, 515}, {OnlineUsersAction, 517}, {TaskProcessAction, 519}, {ContextAction, 523},
        {HomePageAction, 525},    {AboutAction, 529}};
    for (auto& [action, id] : actions) {
      action->setText(LangText(id));
      setHint(action, LangText(id + 1));
    }
    setStatePanel();
  } else {
    TrayIcon1->setToolTip(windowTitle());
  }
  fitRunTimePanel();
  static const QStyle::StandardPixmap guideIcons[4] = {QStyle::SP_DirHomeIcon, QStyle::SP_FileDialogDetailedView,
                                                       QStyle::SP_DirLinkIcon, QStyle::SP_ComputerIcon};
  if (lvGuide->count() == 4) {
    for (int i = 0; i < 4; ++i) lvGuide->item(i)->setText(guideCaption(i));
  } else {
    for (int i = 0; i < 4; ++i) lvGuide->addItem(new QListWidgetItem(style()->standardIcon(guideIcons[i]), guideCaption(i)));
  }
  // A new language moves the rendezvous to its caption.
  if (bridge_.registered() && !bridge_.setCaption(RendezvousCaption()))
    qarv_log(3, 7, "MAIN", "the console window cannot move to its new caption");
}

void TMainForm::setStatePanel() {
  unsigned id = supervision.state == 0 ? 6 : supervision.state == 1 ? 7 : 8;
  StatusPanels[1]->setText(LangText(id));
}

void TMainForm::ExitActionExecute() { close(); }

void TMainForm::CloseWithoutQuery() {
  closeWithoutQuery_ = true;
  close();
}

bool TMainForm::event(QEvent* event) {
  // The state, run-time and load panels would leave a hint a few letters ("Stop running s..."): they
  // step aside while it shows and come back when it goes.
  if (event->type() == QEvent::StatusTip) {
    const bool hint = !static_cast<QStatusTipEvent*>(event)->tip().isEmpty();
    for (int i = 1; i < 4; ++i) StatusPanels[i]->setVisible(!hint);
  }
  return QMainWindow::event(event);
}

void TMainForm::closeEvent(QCloseEvent* event) {
  if (!closeWithoutQuery_ && StopAction->isEnabled() &&
      ShowLangMessage(this, LangText(10), vcl::MB_YESNO | vcl::MB_ICONINFORMATION) != vcl::IDYES) {
    event->ignore();
    return;
  }
  event->accept();
}

void TMainForm::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  // Minimised while the tray icon is shown: the program leaves the task bar.
  if (event->type() == QEvent::WindowStateChange && isMinimized() && TrayIcon1->isVisible())
    QTimer::singleShot(0, this, [this] { hide(); });
}

void TMainForm::resizeEvent(QResizeEvent* event) {
  // Status panel 0 takes the room that the three fixed panels leave (the status bar's stretch).
  QMainWindow::resizeEvent(event);
}

// ---- Pages, navigation and help ----

void TMainForm::lvGuideClick() {
  QListWidgetItem* item = lvGuide->currentItem();
  if (!item || !item->isSelected()) return;
  int i = lvGuide->currentRow();
  if (i == ShownPageIndex) return;
  switch (i) {
    case 1: ConfigurationActionExecute(); break;
    case 2: OnlineUsersActionExecute(); break;
    case 3: TaskProcessActionExecute(); break;
    default: HomeActionExecute(); break;
  }
}

void TMainForm::showPage(int n) {
  if (lvGuide->currentRow() != n) lvGuide->setCurrentRow(n);
  QWidget* page = nullptr;
  switch (n) {
    case 0:
      if (!_WelcomeForm) pageStack->addWidget(_WelcomeForm = new TWelcomeForm(panelRight));
      page = _WelcomeForm;
      break;
    case 1:
      if (!_ConfigurationForm) pageStack->addWidget(_ConfigurationForm = new TConfigurationForm(Settings, [this] { InitGUILanguageResource(); }, panelRight));
      page = _ConfigurationForm;
      break;
    case 2:
      if (!_OnlineUsersForm) pageStack->addWidget(_OnlineUsersForm = new TOnlineUsersForm(panelRight));
      page = _OnlineUsersForm;
      break;
    case 3:
      if (!_TaskProcessForm) pageStack->addWidget(_TaskProcessForm = new TTaskProcessForm(supervision.table, panelRight));
      page = _TaskProcessForm;
      break;
  }
  pageStack->setCurrentWidget(page);
  ShownPageIndex = n;
}

void TMainForm::HomeActionExecute() { showPage(0); }
void TMainForm::ConfigurationActionExecute() { showPage(1); }
void TMainForm::OnlineUsersActionExecute() { showPage(2); }
void TMainForm::TaskProcessActionExecute() { showPage(3); }

std::string TMainForm::ContextHelpKey() const {
  unsigned id = 1501;
  switch (lvGuide->currentRow()) {
    case 1: {
      // A Configuration page never opened counts as its first tab.
      int tab = _ConfigurationForm ? _ConfigurationForm->PageControl1->currentIndex() : 0;
      id = tab >= 0 && tab <= 3 ? 1502 + static_cast<unsigned>(tab) : 1506;
      break;
    }
    case 2: id = 1507; break;
    case 3: id = 1508; break;
    default: id = 1501; break;
  }
  return LoadLangString(id);
}

std::string TMainForm::ContextHelpPage() const {
  auto it = HelpTopics.find(ContextHelpKey());
  return it == HelpTopics.end() ? std::string() : HelpPagePath(kHelpFileName, it->second);
}

void TMainForm::ContextActionExecute() { ShowFormHelp(ContextHelpKey(), HelpTopics, kHelpFileName); }

void TMainForm::HomePageActionExecute() { QDesktopServices::openUrl(QUrl(kHomePageUrl)); }

void TMainForm::AboutActionExecute() {
  TAboutForm about(this);
  _AboutForm = &about;
  about.ShowModal();
  _AboutForm = nullptr;
}

// Supervision of the server programs, as the window shows it.

SupervisionView TMainForm::supervisionView() {
  SupervisionView v;
  v.setActions = [this](bool start, bool stop) {
    StartAction->setEnabled(start);
    StopAction->setEnabled(stop);
  };
  v.stateChanged = [this] { setStatePanel(); };
  v.runningBegan = [this] {
    RunSeconds = 0;
    runTimer->start();
  };
  v.runningEnded = [this] { runTimer->stop(); };
  v.openPool = [this] {
    openConsolePool();
    // The Online users page reads the sessions over the new pool at once, not at the next Refresh.
    if (_OnlineUsersForm) _OnlineUsersForm->bbtnRefreshClick();
  };
  v.closePool = [this] {
    closeConsolePool();
    // No hub serves an operator now: the Online users page shows none rather than the sessions it read.
    if (_OnlineUsersForm) _OnlineUsersForm->bbtnRefreshClick();
  };
  v.childrenChanged = [this] { refreshTaskPageIfShown(); };
  v.startFailed = [this](unsigned textId) {
    ShowLangMessage(this, LangText(textId), vcl::MB_OK | vcl::MB_ICONINFORMATION);
  };
  v.restartStatus = [this](const QString& text, const QString& detail) {
    StatusPanels[3]->setText(text);
    StatusPanels[3]->setToolTip(detail);
  };
  v.depotPasswordWarning = [this](bool shown) { showDepotPasswordWarning(shown); };
  v.databaseWaits = [this](const QString& text, const QString& detail) {
    if (text == databaseWaits_) return;
    databaseWaits_ = text;
    databaseWaitsDetail_ = detail;
    showWarnings();
  };
  v.readFileSettings = [this] { ReadFileSettings(); };
  v.tickIn = [this](int delayMs) { QTimer::singleShot(delayMs, this, [this] { supervision.tick(); }); };
  return v;
}

void TMainForm::pauseThen(std::function<void()> step) {
  afterPause_ = std::move(step);
  pauseTimer_.start();
}

void TMainForm::finishPause() {
  pauseTimer_.stop();
  auto step = std::move(afterPause_);
  afterPause_ = nullptr;
  if (step) step();
}

void TMainForm::StartActionExecute() {
  finishPause();
  StartAction->setEnabled(false);
  supervision.start();
  pauseThen([this] { StopAction->setEnabled(true); });
}

void TMainForm::StopActionExecute() {
  // Operators still logged in lose the hub that serves them: asked first, with how many.
  const int online = onlineOperatorCount();
  if (online > 0 &&
      ShowLangMessage(this, QString::fromStdString(FormatLangString(kTextStopWithOperators, "%d", online)),
                      vcl::MB_YESNO | vcl::MB_ICONQUESTION) != vcl::IDYES)
    return;
  finishPause();
  supervision.stop();
  pauseThen([this] {
    StartAction->setEnabled(true);
    refreshTaskPageIfShown();
  });
}

int TMainForm::onlineOperatorCount() {
  if (!GDbPool) return 0;
  // The pool holds one connection: the Online users page may hold it.
  const bool pages = _OnlineUsersForm && _OnlineUsersForm->HasConnection();
  DbConnection* conn = pages ? _OnlineUsersForm->DbConnection : db_get_connection(GDbPool);
  if (!conn) return 0;
  std::vector<OnlineOperData> rows;
  const bool read = onlineoper::readAll(conn, rows);
  if (!pages) db_free_connection(GDbPool, conn);
  return read ? static_cast<int>(rows.size()) : 0;
}

void TMainForm::openConsolePool() {
  closeConsolePool();
  const ServerSettings& s = Settings;
  GDbPool = db_open(2, 1, 1, s.DataBaseName.c_str(), s.DataBaseHost.c_str(), s.DataBasePort, s.DataBaseUser.c_str(),
                    s.DataBasePWD.c_str());
  if (!GDbPool) qarv_log(3, 7, "MAIN", "the console's database pool could not be opened");
}

void TMainForm::closeConsolePool() {
  // The Online users page gives its connection back before the pool goes.
  if (_OnlineUsersForm) _OnlineUsersForm->ReleaseConnection();
  if (GDbPool) {
    db_close(GDbPool);
    GDbPool = nullptr;
  }
}

void TMainForm::refreshTaskPageIfShown() {
  if (_TaskProcessForm && lvGuide->currentRow() == 3) _TaskProcessForm->bbtnRefreshClick();
}

void TMainForm::Dispatch(vcl::TMessage& message) {
  // A report that comes during the pause after Start or Stop is handled after it, as if the
  // window had slept through the pause.
  if (message.Msg == WM_HUB_START_RESULT || message.Msg == WM_CPEGATE_START_RESULT ||
      message.Msg == WM_FILEDEPOT_START_RESULT || message.Msg == WM_FILESERVER_SETTINGS_CHANGED)
    finishPause();
  supervision.dispatch(message);
}

void TMainForm::showDepotPasswordWarning(bool shown) {
  depotPasswordWarned_ = shown;
  showWarnings();
}

void TMainForm::showLogWarning(bool shown) {
  if (shown == logWarned_) return;
  logWarned_ = shown;
  showWarnings();
}

void TMainForm::showWarnings() {
  // The log that cannot be written comes first: nothing else tells of what goes unlogged meanwhile.
  QStringList texts, details;
  if (logWarned_) {
    texts << LangText(kTextLogWarning);
    details << LangText(kTextLogWarningDetail);
  }
  if (depotPasswordWarned_) {
    texts << "filedepot: shipped factory password in use";
    details << filedepot::kFactoryPasswordWarning;
  }
  if (!databaseWaits_.isEmpty()) {
    texts << databaseWaits_;
    details << databaseWaitsDetail_;
  }
  StatusPanels[0]->setText(texts.join("; "));
  StatusPanels[0]->setToolTip(details.join("\n"));
  StatusPanels[0]->setStyleSheet(texts.isEmpty() ? "" : "color: #b00000;");
}

namespace {
QString RunTimeText(int seconds) {
  return QString::fromStdString(
      FormatLangString(14, "%d%d%d%d", seconds / 86400, seconds / 3600 % 24, seconds / 60 % 60, seconds % 60));
}
}  // namespace

void TMainForm::runTimerTimer() {
  ++RunSeconds;
  StatusPanels[2]->setText(RunTimeText(RunSeconds));
}

void TMainForm::fitRunTimePanel() {
  // Wide enough for the longest run time of the language shown (999 days and two-digit counts),
  // never narrower than the design width.
  constexpr int kLongest = 999 * 86400 + 23 * 3600 + 59 * 60 + 59, kDesignWidth = 200;
  QLabel* panel = StatusPanels[2];
  const int margins = panel->contentsMargins().left() + panel->contentsMargins().right() + 2 * panel->frameWidth();
  panel->setFixedWidth(std::max(kDesignWidth, panel->fontMetrics().horizontalAdvance(RunTimeText(kLongest)) + margins + 8));
}
