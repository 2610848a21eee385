#pragma once
// The console's main window: menus, tool bar, guide list and page area, status bar, the
// notification-area icon, the held settings, and the supervision of the server programs (hub,
// cpegate, filedepot) that report their start to this window by window message.
#include <QAction>
#include <QLabel>
#include <QListWidget>
#include <QMainWindow>
#include <QMenu>
#include <QStackedLayout>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QToolBar>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/vcl/formmessages.h"
#include "platform/win32/process.h"
#include "platform/htmlhelp/helpwindow.h"
#include "server/console/restartbackoff.h"
#include "server/console/serversupervision.h"
#include "server/console/serversettings.h"

class TMainForm : public QMainWindow, public vcl::MessageDispatcher {
 public:
  explicit TMainForm(QWidget* parent = nullptr);
  ~TMainForm() override;

  // Window messages of the server programs (and 1224 from outside).
  void Dispatch(vcl::TMessage& message) override;

  void InitGUILanguageResource();

  // Actions.
  void StartActionExecute();
  void StopActionExecute();
  void ExitActionExecute();
  void HomeActionExecute();
  void ConfigurationActionExecute();
  void OnlineUsersActionExecute();
  void TaskProcessActionExecute();
  void ContextActionExecute();
  void HomePageActionExecute();
  void AboutActionExecute();
  void lvGuideClick();

  void runTimerTimer();
  // The log folder's disk is full, or the log file refused a line: said in the status bar.
  void showLogWarning(bool shown);
  // Status panel 2 made as wide as the language's longest run-time text.
  void fitRunTimePanel();

  // The help key of the page in front (a language text), and the page F1 would show.
  std::string ContextHelpKey() const;
  std::string ContextHelpPage() const;

  // Closes the window without the question asked while the server runs (a stop request from
  // the system, such as SIGTERM).
  void CloseWithoutQuery();

  // The class name and caption under which the children find this window.
  std::string RendezvousCaption() const;
  bool RendezvousRegistered() const;

  // Restart delays of the watchdog (tests shorten them).
  void SetRestartPolicy(RestartBackoff::Policy policy) { supervision.setRestartPolicy(policy); }

  // Form components.
  QToolBar* tbMain;
  QWidget* panelLeft;
  QListWidget* lvGuide;
  QWidget* panelRight;
  QStackedLayout* pageStack;
  QLabel* StatusPanels[4];
  QMenu* mmSystem;
  QMenu* mmView;
  QMenu* mmHelp;
  QMenu* PopupMenu1;
  QMenu* pmSystem;
  QMenu* pmView;
  QMenu* pmHelp;
  QSystemTrayIcon* TrayIcon1;
  QTimer* runTimer;
  QTimer* DaemonTimer;
  QAction* StartAction;
  QAction* StopAction;
  QAction* ExitAction;
  QAction* HomeAction;
  QAction* ConfigurationAction;
  QAction* OnlineUsersAction;
  QAction* TaskProcessAction;
  QAction* ContextAction;
  QAction* HomePageAction;
  QAction* AboutAction;

  // Data members.
  int RunSeconds = 0;
  std::string AppRootDir;
  ServerSettings Settings;
  ServerSupervision supervision;  // the server programs: their table and state
  HelpIndex HelpTopics;

 protected:
  void closeEvent(QCloseEvent* event) override;
  // A menu or tool hint takes the whole status bar while it shows.
  bool event(QEvent* event) override;
  void changeEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void buildActions();
  void buildMenus();
  void buildLayout();
  void InitAppRootDir();
  bool ReadServerSettings();
  bool ReadFileSettings();
  void FormCreate();
  void showPage(int index);
  SupervisionView supervisionView();
  void refreshTaskPageIfShown();
  void setStatePanel();
  // The first status panel warns while the running depot checks transfers with the factory password.
  void showDepotPasswordWarning(bool shown);
  void showWarnings();
  bool depotPasswordWarned_ = false;
  bool logWarned_ = false;
  QString databaseWaits_, databaseWaitsDetail_;  // the programs that wait for their database
  static constexpr unsigned kTextLogWarning = 16, kTextLogWarningDetail = 17;
  void openConsolePool();
  void closeConsolePool();
  // The operators logged in now (sessions not ended), read over the console's pool; 0 without one.
  int onlineOperatorCount();
  // The one-second pause after Start and Stop, without blocking the window: the step that
  // follows it runs when the pause is over, or at once when a report comes in meanwhile.
  void pauseThen(std::function<void()> step);
  void finishPause();

  vcl::FormMessageBridge bridge_;
  QTimer pauseTimer_;
  std::function<void()> afterPause_;
  bool closeWithoutQuery_ = false;
};
