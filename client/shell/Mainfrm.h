#pragma once
// The client's main window, which is also the client context every plug-in reads: menus, tool
// bar, group tree, paged device list and status bar; the login and start-up loading, the push
// listener, the keep-alive session and the logout.
//
// Easy to get wrong: the window and the context belong to the GUI thread. The listener, the
// keep-alive and the loading threads hand their changes over; after FormDestroy has begun,
// hand-overs are dropped.
#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QPushButton>
#include <QSplitter>
#include <QStatusBar>
#include <QTableView>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidget>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "plugins/host/handover.h"
#include "plugins/host/plugin_context.h"
#include "plugins/host/right_refusal.h"
#include "client/devices/device_views.h"
#include "client/shell/onlineuserpoll.h"
#include "platform/vcl/formmessages.h"
#include "platform/vcl/virtuallist.h"

class IdleClock;
struct PluginCommand;

// Message to the main window: the device map changed, rebuild the list (wParam, lParam 0).
constexpr unsigned WM_DEVICES_CHANGED = 1124;

class TMainForm : public QMainWindow, public PluginContext, public vcl::MessageDispatcher {
 public:
  explicit TMainForm(QWidget* parent = nullptr);
  ~TMainForm() override;

  // Start-up: the login dialog, then FinishStartup. False when no login was made (the window is
  // then hidden and the application asked to quit).
  bool FormCreate();
  // Start-up from the system parameters on, for a session block the login has filled.
  bool FinishStartup();
  // Shutdown: keep-alive stopped, device cache released, listener closed. Runs once.
  void FormDestroy();
  // The close question and logout; true when the window may close.
  bool FormCloseQuery();
  // The keep-alive learnt that an administrator ended the session, or removed the operator's
  // account: says which and shows the login. The same operator logging in again goes on where they
  // were; otherwise the client closes.
  void SessionEndedByAdministrator(bool accountRemoved = false);
  // What the keep-alive asks of this window.
  KeepAliveWindow keepAliveWindow();

  void Dispatch(vcl::TMessage& message) override;
  void refreshDeviceList();

  // PluginContext accessors.
  std::vector<std::string> SelectedListDeviceKeys() const override;
  bool IsChinese() const override;
  QWidget* OwnerWindow() const override { return const_cast<TMainForm*>(this); }
  void NotifyDevicesChanged() override;
  void ApplyGroupChange(int change, const DeviceGroupData& group) override { views->applyGroupChange(change, group); }
  void HandOver(std::function<void(PluginContext&)> change) override;
  bool HandOverAndWait(std::function<void(PluginContext&)> change) override;

  // Group tree and device list (client/devices does the work).
  void initDeviceListColumns() { views->initDeviceListColumns(); }
  void buildGroupTree(const std::vector<DeviceGroupData>& groups) { views->buildGroupTree(groups); }
  void collectGroupDevices(int groupId) { views->collectGroupDevices(groupId); }
  void showDevicePage() { views->showDevicePage(); }
  void tvControlChange() { views->tvControlChange(); }
  std::unique_ptr<DeviceViews> views;
  void hideEmptyToolbarSeparators();
  // The gate over the main window with `ids` (and what every operator keeps), then the tool bar's
  // separators and the shortcuts: at the start-up and after every later login of the operator.
  void applyOperatorRightIds();
  // A later login (the keep-alive's or the one after an administrator ended the session): the
  // operator's rights as the hub holds them now, when they could be read, and the menus after them.
  void takeRelogRights(bool read, const std::vector<std::string>& ids);
  // The hub refused a request for a right the operator lacks, naming the right where it can. The
  // box the form shows next for its failure says so in place of its own text; when none comes soon,
  // a box of its own does, once while it shows and once a half minute for the same message (a batch
  // meets the refusal for every device). `noteRefusal` runs on the request's thread.
  void noteRefusal(const qarv::plugin::RightRefusal& refusal);
  void RightRefused();
  // The text of the refusal still waiting to be said, taken; empty when none is. GUI thread.
  QString takeRefusal();
  // Gives each main-menu item its shortcut while the operator can reach it (the item and its
  // menus shown and enabled) and takes it away otherwise; run after every change of visibility.
  void applyItemShortcuts();
  bool itemReachable(const std::string& name) const;
  void applyLanguageTexts();
  void buildAccessTable();

  // Status bar: panel 0 messages, 1-3 session, 4 online time.
  QString panelText(int panel) const;
  void setPanelText(int panel, const QString& text);
  // Timer1 is read by the keep-alive thread.
  bool onlineTimerEnabled() const { return timer1Enabled_.load(); }
  void setOnlineTimerEnabled(bool enabled);
  void Timer1Timer();

  // Commands. A plug-in command writes its item's caption into panel 0 and opens the form; a
  // missing library or export is named in a box.
  void runPluginCommand(const PluginCommand& command);
  void mmStatisticalReportItemClick();
  void mmChineseClick();
  void mmEnglishClick();
  void mmAboutItemClick();
  // `idle`: the idle test locks, and the lock form says so rather than naming a locking operator.
  void mmSysLockClick(bool idle = false);
  void tmIdleTimer();
  void mmContextHelpItemClick();
  void pmRefreshGroupItemClick();
  IdleClock* idleClock() const { return idleClock_; }

  // Whether the start-up's loading reported a failure (rights or devices), for the box.
  std::string loadFailureText;

  // Components.
  QMenuBar* MainMenu1 = nullptr;
  std::map<std::string, QAction*> menuItems;   // by the design's names (mmSystem, pmRefresh, ...)
  std::map<std::string, QAction*> toolButtons; // tbtn..., ToolButton1..26
  QToolBar* ToolBar1 = nullptr;
  QTreeWidget* tvControl = nullptr;
  QTableView* lvInformation = nullptr;
  vcl::VirtualListModel* listModel = nullptr;
  QLabel* lblTotal = nullptr;
  QLabel* lblTotalValue = nullptr;
  QLabel* lblEach = nullptr;
  QComboBox* cbEachPage = nullptr;
  QLineEdit* edtCondition = nullptr;
  QLabel* lblPage1 = nullptr;
  QLabel* lblPageValue = nullptr;
  QLabel* lblPage2 = nullptr;
  QPushButton* btnHome = nullptr;
  QPushButton* btnPrior = nullptr;
  QPushButton* btnNext = nullptr;
  QPushButton* btnEnd = nullptr;
  QPushButton* btnSearch = nullptr;
  QPushButton* btnAdvanceSearch = nullptr;
  QPushButton* btnRefresh = nullptr;
  QMenu* pmListView = nullptr;
  QMenu* pmDeviceGroup = nullptr;
  QStatusBar* StatusBar1 = nullptr;
  QTimer* Timer1 = nullptr;
  QTimer* tmReboot = nullptr;
  QTimer* tmIdle = nullptr;

  QAction* item(const std::string& name) const;

 protected:
  void closeEvent(QCloseEvent* event) override;
  // Hints of menu items and tool buttons go into panel 0 while they are pointed at.
  bool event(QEvent* event) override;

 private:
  void buildMenus();
  void buildToolBar();
  void buildClientArea();
  void buildStatusBar();
  void connectDeviceViews();
  void connectCommands();
  void switchLanguage(int languageId, const char* helpIndexFile);

  std::unique_ptr<GuiHandOver> handOver_;
  std::unique_ptr<vcl::FormMessageBridge> bridge_;
  std::vector<QLabel*> panels_;
  QString panel0Message_;  // what panel 0 shows when no hint is pointed at
  std::string panel0Item_;  // the menu item whose caption panel 0 shows, if any
  IdleClock* idleClock_ = nullptr;
  std::atomic<bool> timer1Enabled_{false};
  bool destroyed_ = false;
  bool refusalBoxOpen_ = false;
  std::map<std::string, std::chrono::steady_clock::time_point> refusalShown_;
  std::mutex refusalMutex_;
  std::optional<qarv::plugin::RightRefusal> pendingRefusal_;  // the refusal not said yet
  bool listenerOpen_ = false;
};

// The main window while it exists (the client context of the process).
extern TMainForm* MainForm;

// Opens the statistics report's settings form modally (set by the client's report when it is
// built in; the Statistical Report command does nothing without it).
extern std::function<void(TMainForm&)> ReportSettingsFormHook;
