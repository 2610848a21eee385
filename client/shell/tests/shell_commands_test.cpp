// The main window against the real hub: the rights gate by the operator's rights, the plug-in
// commands and their boxes, the language switch, the idle lock and the lock form, context help.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDateTime>
#include <QDialog>
#include <QLineEdit>
#include <QKeyEvent>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QStatusTipEvent>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>

#include "plugins/host/langtext.h"
#include "plugins/host/logintime.h"
#include "plugins/host/plugin_launcher.h"
#include "plugins/host/right_refusal.h"
#include "client/shell/Lockfrm.h"
#include "client/shell/idleclock.h"
#include "client/shell/tests/clientfixture.h"
#include "platform/htmlhelp/helpwindow.h"
#include "platform/toolbelt/ini.h"
#include "platform/vcl/messagebox.h"
#include "tests/support/testenv.h"

namespace clienttest {
namespace {

std::string text(unsigned id) { return LoadLangString(id); }
QString qtext(unsigned id) { return QString::fromStdString(LoadLangString(id)); }

const char* const kGatedToolButtons[] = {
    "tbtnOperator", "tbtnOperGroup",      "tbtnOnlieOper",      "tbtnModifyPwd", "tbtnOperLog",
    "tbtnSystenConfig", "tbtnAutnUser",   "tbtnLock",           "tbtnExit",      "tbtnDevice",
    "tbtnInteractive", "tbtnDeviceDiagnosis", "tbtnConfigTemplLib", "tbtnSoftLib", "tbtnDeployTasks",
    "tbtnDeploySoft", "tbtnDeployConfig", "tbtnMonitor",        "tbtnStatics",   "tbtnAbout",
};
// What every operator has whatever the rights: exit, lock, the own password and help.
const char* const kAlwaysShown[] = {"mmSystem",    "mmOperatorManagement", "mmModifyPasswordItem", "tbtnModifyPwd",
                                    "mmSysLock",   "tbtnLock",             "mmExitSystem",         "tbtnExit",
                                    "HelpH1",      "mmContextHelpItem",    "mmAboutItem",          "tbtnAbout"};

std::vector<std::string> visibleCommands(QMenu* menu) {
  std::vector<std::string> names;
  for (QAction* a : menu->actions())
    if (a->isVisible() && !a->isSeparator()) names.push_back(a->objectName().toStdString());
  return names;
}

int iniLanguageId(ClientFixture& f) {
  ini_t ini = ini_open(f.hub.tree().path("conf/client.ini").c_str());
  const int id = ini_get_int_value(ini, "MAIN", "LanguageID", -1);
  ini_close(ini);
  return id;
}

// Runs `inside` once the lock form is shown (inside its modal loop).
// The timer is returned so that a case that locks nothing can stop waiting.
QPointer<QTimer> whenLocked(const std::function<void(TLockForm&)>& inside) {
  auto* timer = new QTimer(qApp);
  QObject::connect(timer, &QTimer::timeout, [timer, inside] {
    if (!LockForm || !LockForm->isVisible()) return;
    timer->stop();
    timer->deleteLater();
    inside(*LockForm);
  });
  timer->start(20);
  return timer;
}

}  // namespace

TEST(ClientRightsGate, TheOperatorsRightsFromTheHubDecideWhatShows) {
  struct Case {
    const char* what;
    std::vector<std::string> rights;
    std::vector<const char*> shown;
    std::vector<const char*> hidden;
  } cases[] = {
      {"only SYS_OM_OPER", {"SYS_OM_OPER"}, {"tbtnOperator", "mmOperatorItem"}, {"tbtnOperGroup", "mmSystemConfigure"}},
      {"no rights",
       {},
       {},
       {"mmDevice", "mmConfigure", "mmPerformance", "mmSystemConfigure", "mmOperatorItem", "mmOnlineOperatorItem"}},
      {"a right differing in case or by a blank grants nothing", {"sys_om_oper", "SYS_OM_OPER "}, {},
       {"tbtnOperator", "mmOperatorItem"}},
      {"view rights alone change nothing", {"SYS_OM_OPER_VIEW", "DEV_TYPE_VIEW"}, {}, {"tbtnOperator", "mmDevice"}},
      {"item and parents", {"SYS", "SYS_OM", "SYS_OM_OPER", "HELP", "HELP_ABOUT"},
       {"mmSystem", "mmOperatorManagement", "mmOperatorItem", "tbtnOperator", "HelpH1", "mmAboutItem", "tbtnAbout"},
       {"mmOperatorGroupItem", "mmSystemConfigure", "mmDevice"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ClientFixture f;
    ASSERT_NE(f.addOperator("oper-gate", "Gate-Pass-1", 2, c.rights), 0);
    ASSERT_TRUE(f.startSessionAs("oper-gate", "Gate-Pass-1"));
    for (const char* name : c.shown) EXPECT_TRUE(f.form->item(name)->isVisible()) << name;
    for (const char* name : c.hidden) EXPECT_FALSE(f.form->item(name)->isVisible()) << name;
    for (const char* name : kAlwaysShown) EXPECT_TRUE(f.form->item(name)->isVisible()) << name;
    if (c.rights.empty()) {
      for (const char* name : kGatedToolButtons) {
        const bool always = std::find_if(std::begin(kAlwaysShown), std::end(kAlwaysShown), [&](const char* a) {
                              return std::string(a) == name;
                            }) != std::end(kAlwaysShown);
        EXPECT_EQ(f.form->item(name)->isVisible(), always) << name;
      }
      // The separators after groups of hidden buttons go too; the password and lock group and
      // About keep theirs.
      for (const char* name : {"ToolButton1", "ToolButton5", "ToolButton26"})
        EXPECT_FALSE(f.form->item(name)->isVisible()) << name;
      for (const char* name : {"ToolButton3", "ToolButton4"}) EXPECT_TRUE(f.form->item(name)->isVisible()) << name;
      EXPECT_EQ(visibleCommands(f.form->pmListView), std::vector<std::string>{"pmRefresh"});
      EXPECT_FALSE(f.form->pmDeviceGroup->property(kAutoPopupProperty).toBool());
    }
  }
}

// A request the hub refuses for a right is explained once: a batch over many devices meets the same
// refusal for each, and one box says why.
TEST(ClientRightsGate, ARefusalForARightIsExplainedOnceAMessage) {
  ClientFixture f;
  ASSERT_TRUE(f.startSession(f.hub.port(), 5));
  f.boxes.clear();
  qarv::plugin::NoteRightRefused("StartIPPing");
  ASSERT_TRUE(processUntil([&] { return !f.boxes.empty(); }, 5000));
  EXPECT_EQ(f.boxes[0].text, text(63200));
  for (const char* again : {"StartIPPing", "StartIPPing"}) qarv::plugin::NoteRightRefused(again);
  processFor(200);
  EXPECT_EQ(f.boxes.size(), 1u);
  qarv::plugin::NoteRightRefused("AddRpcOperator");
  ASSERT_TRUE(processUntil([&] { return f.boxes.size() == 2; }, 5000));
  EXPECT_EQ(f.boxes[1].text, text(63200));
}

// The form whose request was refused says its failure in one box, and that box names the right as the
// rights tree shows it; no second box follows. A refusal that names no right keeps the general text; a
// request the hub failed for its database says so.
TEST(ClientRightsGate, AFormsFailureBoxNamesTheRightTheHubRefused) {
  ClientFixture f;
  ASSERT_TRUE(f.startSession(f.hub.port(), 5));
  struct Case {
    const char* message;
    const char* rights;
    std::string box;
    bool database = false;  // the hub's database failed
  } cases[] = {
      {"AddRpcOperator", "DEV_REBOOT", LoadLangFormat(63204, "%s", "Device > Reboot")},
      {"SetSystemParam", "SYS_SM_PARA_OK",
       LoadLangFormat(63204, "%s", "System > System Configure > System Parameter > OK")},
      {"QueryAllDeviceAuthUser", "SYS_SM_CPE SYS_SM_CPE_VIEW",
       LoadLangFormat(63204, "%s", "System > System Configure > CPE Authenticated User / System > System Configure > CPE "
                                   "Authenticated User > View CPE Users")},
      {"ModifyOperator", "", text(63200)},
      {"AddTaskDevices", "", text(63205), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    f.boxes.clear();
    if (c.database)
      qarv::plugin::NoteDatabaseFailed(c.message);
    else
      qarv::plugin::NoteRightRefused(c.message, c.rights);
    vcl::MessageBox(nullptr, qtext(8), qtext(1), vcl::MB_OK | vcl::MB_ICONWARNING);
    processFor(700);
    ASSERT_EQ(f.boxes.size(), 1u);
    EXPECT_EQ(f.boxes[0].text, c.box);
  }
  // A box that follows later is its own again.
  vcl::MessageBox(nullptr, qtext(8), qtext(1), vcl::MB_OK);
  EXPECT_EQ(f.boxes.back().text, text(8));

  // Of the rights that would each have done, the box names those the operator held at the login:
  // the ones taken away since, which the operator used.
  f.form->rightIds = {"DEV", "DEV_DETAIL", "DEV_DETAIL_MOD"};
  f.boxes.clear();
  qarv::plugin::NoteRightRefused("ModifyDevice", "DEV_DETAIL_MOD DEV_INFORM DEV_POLL DEV_ADOGRP");
  vcl::MessageBox(nullptr, qtext(8), qtext(1), vcl::MB_OK);
  ASSERT_EQ(f.boxes.size(), 1u);
  EXPECT_EQ(f.boxes[0].text, LoadLangFormat(63204, "%s", "Device > Detail > Modify"));
}

TEST(ClientRightsGate, TheFirstOperatorSeesEveryGatedCommand) {
  ClientFixture f;
  ASSERT_TRUE(f.startSession(f.hub.port(), 5));
  for (const char* name : kGatedToolButtons) EXPECT_TRUE(f.form->item(name)->isVisible()) << name;
  EXPECT_EQ(f.form->accessTable.size(), 69u);
  // Never granted: the alert menu and the mail and SMS items.
  for (const char* name : {"mmAlert", "mmMailServerConfigItem", "mmSMSCenterConfigItem"})
    EXPECT_FALSE(f.form->item(name)->isVisible()) << name;
}

TEST(ClientCommands, AMissingLibraryOrExportIsNamedInABox) {
  ClientFixture f;
  ASSERT_TRUE(f.startSession(f.hub.port(), 5));
  const std::string empty = qarv::test::makeTempDir("noplugins");
  setenv("QARV_PLUGIN_DIR", empty.c_str(), 1);
  EXPECT_EQ(LaunchPluginForm("admin_gui.so", "CreateOperatorForm", nullptr, qApp, nullptr), kPluginLibraryMissing);
  // The tool button runs its menu item's command: the item's caption goes into panel 0.
  f.boxes.clear();
  f.form->item("tbtnOperator")->trigger();
  EXPECT_EQ(f.form->panelText(0), f.form->item("mmOperatorItem")->text());
  ASSERT_EQ(f.boxes.size(), 1u);
  EXPECT_NE(f.boxes[0].text.find("admin_gui.so"), std::string::npos);

  // A library without the export: a library of no plug-in under the plug-in's name (a real plug-in's
  // dependencies would hold the export).
  const std::string stub = qarv::test::makeTempDir("stubplugins");
  std::filesystem::copy_file(qarv::test::root() + "/language/english.so", stub + "/inventory_gui.so");
  setenv("QARV_PLUGIN_DIR", stub.c_str(), 1);
  EXPECT_EQ(LaunchPluginForm("inventory_gui.so", "CreateAddDeviceForm", nullptr, qApp, nullptr), kPluginExportMissing);
  f.boxes.clear();
  f.form->deployTemplateName = "Template Seven";
  f.form->item("mmAddDeviceItem")->trigger();
  ASSERT_EQ(f.boxes.size(), 1u);
  EXPECT_NE(f.boxes[0].text.find("CreateAddDeviceForm"), std::string::npos);
  EXPECT_EQ(f.form->deployTemplateName, "Template Seven");

  // Monitor Information leaves panel 0 alone; Deploy Device Configuration empties the template name.
  setenv("QARV_PLUGIN_DIR", empty.c_str(), 1);
  f.form->setPanelText(0, "kept");
  f.form->item("mmMonitorInformationItem")->trigger();
  EXPECT_EQ(f.form->panelText(0), "kept");
  f.form->item("mmDeployDeviceConfigurationItem")->trigger();
  EXPECT_EQ(f.form->deployTemplateName, "");
  setenv("QARV_PLUGIN_DIR", (qarv::test::root() + "/bin").c_str(), 1);
  std::filesystem::remove_all(empty);
  std::filesystem::remove_all(stub);
}

TEST(ClientLanguage, SwitchingToChineseTwiceKeepsOneValuePerPanel) {
  ClientFixture f;
  ASSERT_TRUE(f.startSession(f.hub.port(), 5));
  EXPECT_TRUE(f.form->item("mmEnglish")->isChecked());
  EXPECT_EQ(f.form->helpIndex.count("IDH_MAIN_WINDOW"), 1u);
  for (int round = 0; round < 2; ++round) f.form->item("mmChinese")->trigger();
  EXPECT_EQ(GetLanguageId(), 2052);
  EXPECT_TRUE(f.form->item("mmChinese")->isChecked());
  EXPECT_FALSE(f.form->item("mmEnglish")->isChecked());
  EXPECT_EQ(f.form->item("mmSystem")->text(), qtext(30019));
  EXPECT_NE(f.form->item("mmSystem")->text(), "System(&S)");
  EXPECT_EQ(QApplication::applicationDisplayName(), qtext(30001));
  EXPECT_EQ(f.form->windowTitle(), qtext(30002));
  EXPECT_EQ(f.form->item("pmRefresh")->text(), qtext(30066));
  EXPECT_EQ(f.form->item("tbtnOperator")->toolTip(), qtext(30203));
  EXPECT_EQ(iniLanguageId(f), 2052);
  EXPECT_EQ(f.form->panelText(1), qtext(30101) + "admin");
  EXPECT_EQ(f.form->panelText(2), qtext(30102) + QString::fromStdString(f.form->loginTime));
  // The login time is written the Chinese way now, from the moment of the login.
  const QDate loginDay = QDateTime::fromSecsSinceEpoch(f.form->LoginMoment()).date();
  const QString chineseDay = QLocale(QLocale::Chinese, QLocale::China).toString(loginDay, QLocale::ShortFormat);
  EXPECT_TRUE(QString::fromStdString(f.form->loginTime).startsWith(chineseDay + " ")) << f.form->loginTime;
  EXPECT_EQ(f.form->panelText(3), qtext(30103) + "127.0.0.1");
  EXPECT_EQ(f.form->panelText(4), qtext(30111));
  // A pointed-at item's hint shows in panel 0; pointing away brings the panel's message back.
  f.form->setPanelText(0, "message");
  f.form->item("tbtnLock")->showStatusText(f.form->ToolBar1);
  EXPECT_EQ(f.form->panelText(0), qtext(30216));
  QStatusTipEvent away{QString()};
  QApplication::sendEvent(f.form->ToolBar1, &away);
  EXPECT_EQ(f.form->panelText(0), "message");
  // F1 opens the main window's page of the Chinese book.
  f.form->item("mmContextHelpItem")->trigger();
  EXPECT_EQ(ShownHelpPage(), "../help/client_help_chs/main_window.html");
  f.form->item("mmEnglish")->trigger();
  EXPECT_EQ(f.form->item("mmSystem")->text(), "System(&S)");
  EXPECT_EQ(iniLanguageId(f), 1033);
  EXPECT_FALSE(QString::fromStdString(f.form->loginTime).startsWith(chineseDay + " ")) << f.form->loginTime;
  EXPECT_EQ(f.form->loginTime, LoginTimeText(f.form->LoginMoment()));
}

TEST(ClientLanguage, ALanguageLibraryThatDoesNotLoadIsReportedAndTheSettingKept) {
  ClientFixture f;
  ASSERT_TRUE(f.startSession(f.hub.port(), 5));
  f.hub.tree().writeIni("conf/client.ini", {{"MAIN/LanguageID", "2052"}});
  const std::string empty = qarv::test::makeTempDir("nolanguage");
  setenv("QARV_LANGUAGE_DIR", empty.c_str(), 1);
  f.boxes.clear();
  f.form->item("mmChinese")->trigger();
  setenv("QARV_LANGUAGE_DIR", (qarv::test::root() + "/language").c_str(), 1);
  std::filesystem::remove_all(empty);
  ASSERT_EQ(f.boxes.size(), 1u);
  EXPECT_NE(f.boxes[0].text.find("chinese"), std::string::npos);
  EXPECT_EQ(iniLanguageId(f), 2052);
  EXPECT_EQ(GetLanguageId(), 1033);
  EXPECT_FALSE(LangLibraryLoaded());
  // The item toggled by the click is set back: one mark, on the language in force.
  EXPECT_TRUE(f.form->item("mmEnglish")->isChecked());
  EXPECT_FALSE(f.form->item("mmChinese")->isChecked());
  EXPECT_FALSE(f.form->IsChinese());
  EXPECT_EQ(f.form->panelText(1), qtext(30101) + "admin");
  // The help index of the language in force stays.
  EXPECT_EQ(f.form->helpIndex.count("IDH_MAIN_WINDOW"), 1u);
  LoadLangLibrary(1033);
}

TEST(ClientLanguage, AFailedSwitchFromChineseKeepsChineseInForceAndBothMarks) {
  ClientFixture f;
  ASSERT_TRUE(f.startSession(f.hub.port(), 5));
  f.hub.tree().writeIni("conf/client.ini", {{"MAIN/LanguageID", "1033"}});
  f.form->item("mmChinese")->trigger();
  ASSERT_EQ(GetLanguageId(), 2052);
  // Only the Chinese library is there: the switch to English fails.
  const std::string only = qarv::test::makeTempDir("onlychinese");
  std::filesystem::copy_file(qarv::test::root() + "/language/chinese.so", only + "/chinese.so");
  setenv("QARV_LANGUAGE_DIR", only.c_str(), 1);
  f.boxes.clear();
  f.form->item("mmEnglish")->trigger();
  setenv("QARV_LANGUAGE_DIR", (qarv::test::root() + "/language").c_str(), 1);
  std::filesystem::remove_all(only);
  ASSERT_EQ(f.boxes.size(), 1u);
  EXPECT_NE(f.boxes[0].text.find("english"), std::string::npos) << f.boxes[0].text;
  EXPECT_EQ(iniLanguageId(f), 2052);
  EXPECT_EQ(GetLanguageId(), 2052);
  EXPECT_TRUE(LangLibraryLoaded());
  EXPECT_TRUE(f.form->item("mmChinese")->isChecked());
  EXPECT_FALSE(f.form->item("mmEnglish")->isChecked());
  EXPECT_TRUE(f.form->IsChinese());
  EXPECT_EQ(f.form->item("mmSystem")->text(), qtext(30019));
  f.form->item("mmEnglish")->trigger();
  EXPECT_EQ(GetLanguageId(), 1033);
}

TEST(ClientIdleLock, TheTickAtWhichTheIdleMinutePassedLocks) {
  ClientFixture f;
  ASSERT_TRUE(f.startSession(f.hub.port(), 5));
  unsigned idleMs = 0;
  f.form->idleClock()->setSource([&] { return idleMs; });
  struct Case {
    int minutes;
    unsigned idleMs;
    bool locks;
  } cases[] = {{1, 59999, false}, {1, 60000, true}, {0, 30000, false}, {0, 60000, true}, {-5, 59000, false},
               {2, 119000, false}, {2, 120500, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.minutes << " min, " << c.idleMs << " ms");
    f.form->idleLockMinutes = c.minutes;
    idleMs = c.idleMs;
    bool locked = false;
    bool idleStopped = false;
    bool dataCovered = false;
    QString note;
    QPointer<QTimer> waiting = whenLocked([&](TLockForm& lock) {
      locked = true;
      idleStopped = !f.form->tmIdle->isActive();
      dataCovered = !f.form->lvInformation->isVisible() && !f.form->tvControl->isVisible();
      note = lock.LabelNote->text();
      lock.edtPassWord->setText(kAdminPassword);
      lock.btnUnLock->click();
    });
    f.form->tmIdleTimer();
    processFor(60);
    delete waiting.data();  // no lock came: the next case's lock is not this one's
    EXPECT_EQ(locked, c.locks);
    if (c.locks) {
      EXPECT_TRUE(idleStopped);
      EXPECT_TRUE(dataCovered) << "the device list is not to be read behind the lock";
      // The idle lock says that the client locked itself, not that an operator did.
      EXPECT_EQ(note.toStdString(), LoadLangFormat(63201, "%d%s", std::max(1, c.minutes), "admin"));
    }
    EXPECT_EQ(LockForm, nullptr);
    EXPECT_TRUE(f.form->tmIdle->isActive());
    EXPECT_TRUE(f.form->lvInformation->isVisible());
  }
  // The lock command names the operator who locked. A form open beside the main window is covered
  // while the lock lasts, and comes back as it was.
  QDialog open;
  auto* typed = new QLineEdit("typed in an open form", &open);
  open.resize(300, 120);
  open.show();
  QString note;
  bool covered = false;
  whenLocked([&](TLockForm& lock) {
    note = lock.LabelNote->text();
    auto* cover = open.findChild<QWidget*>("LockCover");
    covered = cover && cover->isVisible() && cover->geometry().contains(typed->geometry());
    lock.edtPassWord->setText(kAdminPassword);
    lock.btnUnLock->click();
  });
  f.form->mmSysLockClick();
  EXPECT_EQ(note.toStdString(), LoadLangFormat(39902, "%s", "admin"));
  EXPECT_TRUE(covered);
  EXPECT_EQ(open.findChild<QWidget*>("LockCover"), nullptr);
  EXPECT_TRUE(open.isVisible());
  EXPECT_EQ(typed->text(), "typed in an open form");
  EXPECT_TRUE(f.form->lvInformation->isVisible());
}

TEST(ClientLockForm, OnlyTheOperatorsOwnPasswordUnlocks) {
  struct Case {
    const char* name;
    int algorithm;
    const char* password;
    const char* keyText;
  } cases[] = {
      {"lock-encrypt", 0, "Lock-Pass-0", "12345"},
      {"lock-encrypt-default-key", 0, "Lock-Pass-0", ""},
      {"lock-base64", 1, "Lock-Pass-1", ""},
      {"lock-md5", 2, "Lock-Pass-2", ""},
      {"lock-longest", 2, "Twenty-Characters-20", ""},
  };
  ClientFixture f;
  f.makeWindow();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NE(f.addOperator(c.name, c.password, c.algorithm, {"SYS_LOCK"}, c.keyText), 0);
    ASSERT_EQ(f.logInAs(c.name, c.password), 1);
    ASSERT_EQ(f.form->passwordAlgorithm.load(), c.algorithm);
    TLockForm lock(f.form.get(), *f.form, c.name);
    lock.show();
    // Wrong: the box, the text stays, the edit has the focus, the lock stays.
    f.boxes.clear();
    lock.edtPassWord->setText("Wrong-Pass-9");
    lock.btnCancel->setFocus();
    lock.btnUnLock->click();
    ASSERT_EQ(f.boxes.size(), 1u);
    EXPECT_EQ(f.boxes[0].text, text(39903));
    EXPECT_EQ(f.boxes[0].type, vcl::MB_OK);
    EXPECT_EQ(lock.edtPassWord->text(), "Wrong-Pass-9");
    EXPECT_EQ(lock.focusWidget(), lock.edtPassWord);
    EXPECT_EQ(lock.ModalResult(), vcl::mrNone);
    // The close box does nothing.
    lock.close();
    EXPECT_TRUE(lock.isVisible());
    // Right: the form closes with the cancel result.
    lock.edtPassWord->setText(c.password);
    EXPECT_EQ(lock.edtPassWord->text().toStdString(), c.password);
    lock.btnUnLock->click();
    EXPECT_EQ(lock.ModalResult(), vcl::mrCancel);
    EXPECT_TRUE(f.boxes.size() == 1u);
  }
}

TEST(ClientLockForm, ExitDeclinedKeepsTheLockAndExitConfirmedEndsIt) {
  ClientFixture f;
  ASSERT_TRUE(f.startSession(f.hub.port(), 5));
  f.boxAnswer = vcl::IDNO;
  bool stillLockedAfterNo = false;
  whenLocked([&](TLockForm& lock) {
    lock.btnCancel->click();
    processUntil([&] { return !f.boxes.empty(); }, 3000);
    stillLockedAfterNo = LockForm != nullptr && LockForm->isVisible();
    f.boxAnswer = vcl::IDYES;
    lock.btnCancel->click();
  });
  f.form->item("mmSysLock")->trigger();
  EXPECT_TRUE(stillLockedAfterNo);
  ASSERT_EQ(f.boxes.size(), 2u);
  EXPECT_EQ(f.boxes[0].text, text(30110));
  EXPECT_EQ(LockForm, nullptr);
  EXPECT_FALSE(f.form->isVisible());
  // Logged out at the hub.
  EXPECT_TRUE(qarv::test::waitFor(
      [&] { return f.hub.db().scalar("SELECT COUNT(*) FROM t_onlineoperator WHERE LOGINNAME = 'admin'") == "0"; }));
  f.form->connectionLost = 1;
}

TEST(ClientLockForm, EscapeNeverEndsTheSession) {
  ClientFixture f;
  ASSERT_TRUE(f.startSession(f.hub.port(), 5));
  f.boxes.clear();
  bool lockedAfterEscape = false;
  whenLocked([&](TLockForm& lock) {
    lock.edtPassWord->setFocus();
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(lock.edtPassWord, &press);
    processFor(100);
    lockedAfterEscape = LockForm != nullptr && LockForm->isVisible();
    lock.EndWithApplication();
  });
  f.form->item("mmSysLock")->trigger();
  EXPECT_TRUE(lockedAfterEscape);
  EXPECT_TRUE(f.boxes.empty()) << "no question about logging out";
  EXPECT_EQ(f.hub.db().scalar("SELECT COUNT(*) FROM t_onlineoperator WHERE LOGINNAME = 'admin'"), "1");
}

TEST(ClientShortcuts, EveryKeyRunsOneCommand) {
  ClientFixture f;
  f.makeWindow();
  std::map<QString, std::vector<std::string>> byKey;
  for (const auto& [name, action] : f.form->menuItems)
    if (!action->shortcut().isEmpty()) byKey[action->shortcut().toString()].push_back(name);
  for (const auto& [key, names] : byKey) EXPECT_EQ(names.size(), 1u) << key.toStdString() << " runs " << names[0] << " and " << names.back();
  EXPECT_EQ(f.form->item("mmOperatorItem")->shortcut(), QKeySequence("Ctrl+O"));
  EXPECT_EQ(f.form->item("pmExportItem")->shortcut(), QKeySequence("Ctrl+E"));
}

// Panel 0 names the command run, as the operator reads it (no access-key marks), in the language
// the window shows now.
TEST(ClientStatusBar, TheCommandCaptionFollowsTheLanguageAndShowsNoMarks) {
  ClientFixture f;
  ASSERT_TRUE(f.startSession(f.hub.port(), 5));
  const std::string empty = qarv::test::makeTempDir("noplugins");
  setenv("QARV_PLUGIN_DIR", empty.c_str(), 1);
  const auto expected = [&](const char* item) {
    QString caption = f.form->item(item)->text();
    caption = caption.left(caption.indexOf("(&") < 0 ? caption.size() : caption.indexOf("(&"));
    return caption.remove('&').trimmed();
  };
  f.form->item("mmAddDeviceItem")->trigger();
  EXPECT_EQ(f.form->panelText(0), "Add Device");
  f.form->item("mmChinese")->trigger();
  ASSERT_EQ(GetLanguageId(), 2052);
  EXPECT_EQ(f.form->panelText(0), expected("mmAddDeviceItem"));
  EXPECT_FALSE(f.form->panelText(0).contains('&'));
  f.form->item("mmDeviceTypeItem")->trigger();
  EXPECT_EQ(f.form->panelText(0), expected("mmDeviceTypeItem"));
  EXPECT_FALSE(f.form->panelText(0).contains('&'));
  f.form->item("mmEnglish")->trigger();
  EXPECT_EQ(f.form->panelText(0), "Device Type");
  // A message of the old language goes with it.
  f.form->item("mmChinese")->trigger();
  f.form->setPanelText(0, QString::fromStdString(LoadLangString(30110)));
  f.form->item("mmEnglish")->trigger();
  EXPECT_EQ(f.form->panelText(0), "");
  setenv("QARV_PLUGIN_DIR", (qarv::test::root() + "/bin").c_str(), 1);
  std::filesystem::remove_all(empty);
}

// Once a command's form has closed, panel 0 says what it said before the command: neither the
// command's caption nor the hint its menu item left there stays behind.
TEST(ClientStatusBar, AClosedFormLeavesNeitherItsCaptionNorItsHint) {
  ClientFixture f;
  ASSERT_TRUE(f.startSession(f.hub.port(), 5));
  f.form->show();
  for (const char* before : {"", "Group: Lab"}) {
    SCOPED_TRACE(before);
    f.form->setPanelText(0, before);
    QAction* types = f.form->item("mmDeviceTypeItem");
    QString whileOpen;
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
      QWidget* form = QApplication::activeModalWidget();
      if (!form || form == f.form.get()) return;
      whileOpen = f.form->panelText(0);
      form->close();
    });
    closer.start(20);
    types->showStatusText(f.form->MainMenu1);  // the hint the menu leaves when it closes
    types->trigger();
    closer.stop();
    EXPECT_EQ(whileOpen, "Device Type");
    EXPECT_EQ(f.form->panelText(0), before);
  }
}

// A menu's hint shows while the menu is open; once it closes, with a command or without, panel 0
// shows its own message again.
TEST(ClientStatusBar, AMenuHintGoesWhenTheMenuCloses) {
  ClientFixture f;
  ASSERT_TRUE(f.startSession(f.hub.port(), 5));
  f.form->show();
  QAction* system = f.form->item("mmSystem");
  QMenu* menu = system->menu();
  ASSERT_NE(menu, nullptr);
  QAction* hinted = nullptr;
  for (QAction* a : menu->actions())
    if (!a->isSeparator() && a->isVisible() && !a->statusTip().isEmpty() && !a->menu()) hinted = a;
  ASSERT_NE(hinted, nullptr);
  struct Case {
    const char* name;
    std::function<void()> close;
  } cases[] = {
      {"closed without a command", [&] { menu->hide(); }},
      {"left from the menu bar", [&] { f.form->MainMenu1->setActiveAction(nullptr); menu->hide(); }},
      {"a command chosen by key", [&] {
         QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
         QApplication::sendEvent(menu, &enter);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    f.form->setPanelText(0, "message");
    f.form->MainMenu1->setActiveAction(system);  // opens the menu, as a click on its title does
    ASSERT_TRUE(processUntil([&] { return menu->isVisible(); }, 5000));
    menu->setActiveAction(hinted);
    QApplication::processEvents();
    EXPECT_EQ(f.form->panelText(0), hinted->statusTip());
    // What the bar was told last, as the X11 platform leaves it when the menu closes: the hint.
    hinted->showStatusText(f.form->MainMenu1);
    c.close();
    ASSERT_TRUE(processUntil([&] { return !menu->isVisible(); }, 5000));
    QApplication::processEvents();
    EXPECT_EQ(f.form->panelText(0), "message");
  }
  // The mouse over a title of the menu bar, then away from the bar.
  f.form->setPanelText(0, "message");
  const QPoint title = f.form->MainMenu1->actionGeometry(system).center();
  QMouseEvent move(QEvent::MouseMove, QPointF(title), f.form->MainMenu1->mapToGlobal(QPointF(title)), Qt::NoButton,
                   Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(f.form->MainMenu1, &move);
  QApplication::processEvents();
  EXPECT_EQ(f.form->panelText(0), system->statusTip());
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(f.form->MainMenu1, &leave);
  QApplication::processEvents();
  EXPECT_EQ(f.form->panelText(0), "message");
  // A command that names itself nowhere ends with panel 0's own message, not the hint that its
  // choice left there.
  const std::string empty = qarv::test::makeTempDir("noplugins");
  setenv("QARV_PLUGIN_DIR", empty.c_str(), 1);
  f.form->setPanelText(0, "kept");
  QAction* monitor = f.form->item("mmMonitorInformationItem");
  monitor->showStatusText(f.form->MainMenu1);
  ASSERT_EQ(f.form->panelText(0), monitor->statusTip());
  monitor->trigger();
  EXPECT_EQ(f.form->panelText(0), "kept");
  setenv("QARV_PLUGIN_DIR", (qarv::test::root() + "/bin").c_str(), 1);
  std::filesystem::remove_all(empty);
  f.form->setPanelText(0, "message");
  // The title's hint, then its menu opened and closed without pointing at an item.
  QApplication::sendEvent(f.form->MainMenu1, &move);
  QApplication::processEvents();
  ASSERT_EQ(f.form->panelText(0), system->statusTip());
  f.form->MainMenu1->setActiveAction(system);
  ASSERT_TRUE(processUntil([&] { return menu->isVisible(); }, 5000));
  menu->hide();
  ASSERT_TRUE(processUntil([&] { return !menu->isVisible(); }, 5000));
  QApplication::processEvents();
  EXPECT_EQ(f.form->panelText(0), "message");
}

TEST(ClientIdleClock, InputTheClientSeesResetsTheIdleTimeWithoutTheXServer) {
  app();
  IdleClock clock;
  ASSERT_FALSE(clock.fromScreenSaver());  // offscreen
  processFor(300);
  EXPECT_GE(clock.idleMilliseconds(), 250u);
  QWidget target;
  QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a");
  QApplication::sendEvent(&target, &key);
  EXPECT_LT(clock.idleMilliseconds(), 100u);
}

}  // namespace clienttest
