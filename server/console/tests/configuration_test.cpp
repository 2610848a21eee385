// The Configuration page driven through its controls: the checks of every tab as a table of
// inputs and messages, and what a save writes.
#include <gtest/gtest.h>

#include <QApplication>

#include <map>

#include "consoletest.h"
#include "platform/toolbelt/passwordstore.h"
#include "platform/win32/winmsg.h"
#include "server/common/langlib.h"
#include "server/console/Configurationfrm.h"
#include "server/console/Mainfrm.h"
#include "server/console/consoleglobals.h"
#include "tests/support/testenv.h"

using namespace consoletest;
using Tab = TConfigurationForm::Tab;

namespace {

// Fixture that runs the real main window on a settings tree and records the message boxes, so a
// test sets controls, calls the click handlers and then reads server.ini and the recorded boxes.
// Tests that change the file and need the page to see it must call reopen(), because the page was
// already filled in SetUp().
class ConsoleConfiguration : public ::testing::Test {
 protected:
  void SetUp() override { reopen(); }
  // A new main window, which reads server.ini as it stands now, with its Configuration page.
  void reopen() {
    // The old window goes first. The assignment below alone would build the new window while the
    // old one still exists, as make_unique runs before the old object is released.
    form.reset();
    form = std::make_unique<TMainForm>();
    // The page pointer is read from its global only after this action, so it belongs to the window
    // just made. A pointer kept from before reopen() must not be used.
    form->ConfigurationActionExecute();
    page = _ConfigurationForm;
  }
  void TearDown() override { form.reset(); }
  // The save handler takes no tab argument and works on the current one, so the tab is selected
  // first. Tests that put input in the boxes select the tab themselves and call the handler
  // directly.
  void save(Tab tab) {
    page->PageControl1->setCurrentIndex(tab);
    page->bbtnSaveClick();
  }
  // The order matters: members are destroyed from last to first, so the window would go before the
  // tree and the box recorder even without TearDown().
  ConsoleTree tree;
  MessageBoxes boxes;
  std::unique_ptr<TMainForm> form;
  // Not owned. It is set again by each reopen().
  TConfigurationForm* page = nullptr;
};

// One row of the failure table. Message and focus are functions, not values, so the text is looked
// up and the widget taken from the page when the row runs, not when the table is built.
struct CheckCase {
  const char* name;
  Tab tab;
  std::function<void(TConfigurationForm&)> input;
  std::function<QString()> message;
  std::function<QWidget*(TConfigurationForm&)> focus;
};

// Compared as a literal, since this text is not looked up by an id as most of the others are.
constexpr const char* kLogFolderNotPlain = "The log folder must be a folder name without \"/\" or \"\\\".";

QString text(unsigned id) { return LangText(id); }

using qarv::test::FileSizeLimit;
// The expected range message: text 13 with the two bounds put in as strings, low first. range("1",
// "65535") is what port 0 and port 70000 must both give.
QString range(const char* low, const char* high) {
  return QString::fromStdString(FormatLangString(13, "%s%s", low, high));
}

}  // namespace

// Each row breaks one input, saves, and expects exactly one box with the row's text and caption,
// the focus on the control to correct, and a server.ini that is the same to the byte. A new check
// on the page needs a row here with the tab it belongs to.
TEST_F(ConsoleConfiguration, FailedChecksShowTheirTextFocusTheBoxAndWriteNothing) {
  const CheckCase cases[] = {
      {"core address empty", Tab::TabMainComm, [](auto& p) { p.cbCoreListenAddr->setEditText("  "); },
       [] { return text(952); }, [](auto& p) -> QWidget* { return p.cbCoreListenAddr; }},
      {"core address Any Addr", Tab::TabMainComm, [](auto& p) { p.cbCoreListenAddr->setEditText("Any Addr"); },
       [] { return text(15); }, [](auto& p) -> QWidget* { return p.cbCoreListenAddr; }},
      {"core address 256.1.1.1", Tab::TabMainComm, [](auto& p) { p.cbCoreListenAddr->setEditText("256.1.1.1"); },
       [] { return text(15); }, [](auto& p) -> QWidget* { return p.cbCoreListenAddr; }},
      {"core address 1.2.3.4.5", Tab::TabMainComm, [](auto& p) { p.cbCoreListenAddr->setEditText("1.2.3.4.5"); },
       [] { return text(15); }, [](auto& p) -> QWidget* { return p.cbCoreListenAddr; }},
      {"core port abc", Tab::TabMainComm, [](auto& p) { p.edtCoreListenPort->setText("abc"); },
       [] { return text(953); }, [](auto& p) -> QWidget* { return p.edtCoreListenPort; }},
      {"core port 0", Tab::TabMainComm, [](auto& p) { p.edtCoreListenPort->setText("0"); },
       [] { return range("1", "65535"); }, [](auto& p) -> QWidget* { return p.edtCoreListenPort; }},
      {"core connections abc", Tab::TabMainComm, [](auto& p) { p.edtCoreConnectNum->setText("abc"); },
       [] { return text(954); }, [](auto& p) -> QWidget* { return p.edtCoreConnectNum; }},
      {"core connections 0", Tab::TabMainComm, [](auto& p) { p.edtCoreConnectNum->setText("0"); },
       [] { return range("1", "1000000"); }, [](auto& p) -> QWidget* { return p.edtCoreConnectNum; }},
      {"core timeout 2147484", Tab::TabMainComm, [](auto& p) { p.edtDefaultTimeout->setText("2147484"); },
       [] { return range("1", "2147483"); }, [](auto& p) -> QWidget* { return p.edtDefaultTimeout; }},
      {"poll time x", Tab::TabMainComm, [](auto& p) { p.edtOnlinePoll->setText("x"); }, [] { return text(970); },
       [](auto& p) -> QWidget* { return p.edtOnlinePoll; }},
      {"poll time 0", Tab::TabMainComm, [](auto& p) { p.edtOnlinePoll->setText("0"); },
       [] { return range("1", "2147483647"); }, [](auto& p) -> QWidget* { return p.edtOnlinePoll; }},
      {"cwmp address empty", Tab::TabTr069, [](auto& p) { p.cbCWMPDListenAddr->setEditText(""); },
       [] { return text(952); }, [](auto& p) -> QWidget* { return p.cbCWMPDListenAddr; }},
      {"cwmp port 70000", Tab::TabTr069, [](auto& p) { p.edtCWMPDListenPort->setText("70000"); },
       [] { return range("1", "65535"); }, [](auto& p) -> QWidget* { return p.edtCWMPDListenPort; }},
      {"envelopes abc", Tab::TabTr069, [](auto& p) { p.edtCWMPDMaxEnvelopes->setText("ab"); },
       [] { return text(956); }, [](auto& p) -> QWidget* { return p.edtCWMPDMaxEnvelopes; }},
      {"register dir blank", Tab::TabTr069, [](auto& p) { p.edtCWMPDRegisterDir->setText("   "); },
       [] { return text(957); }, [](auto& p) -> QWidget* { return p.edtCWMPDRegisterDir; }},
      {"cpe user empty", Tab::TabTr069,
       [](auto& p) {
         // A mode other than 0 is chosen before the text is set. With index 0 empty credentials
         // are accepted, so the save would succeed and show no failure.
         p.cbCWMPDAuthMode->setCurrentIndex(1);
         p.edtCWMPDAuthUsername->setText(" ");
       },
       [] { return text(958); }, [](auto& p) -> QWidget* { return p.edtCWMPDAuthUsername; }},
      {"cpe password empty", Tab::TabTr069,
       [](auto& p) {
         p.cbCWMPDAuthMode->setCurrentIndex(2);
         p.edtCWMPDAuthPassword->setText("  ");
       },
       [] { return text(959); }, [](auto& p) -> QWidget* { return p.edtCWMPDAuthPassword; }},
      {"cpe password too long", Tab::TabTr069,
       [](auto& p) {
         p.cbCWMPDAuthMode->setCurrentIndex(1);
         // One character over the limit of 57, the shortest password that must be refused.
         p.edtCWMPDAuthPassword->setText(QString(58, 'p'));
       },
       [] { return QString("A password may have at most 57 characters."); },
       [](auto& p) -> QWidget* { return p.edtCWMPDAuthPassword; }},
      {"certificate empty", Tab::TabTr069,
       [](auto& p) {
         // click() toggles the box and emits clicked, which setChecked() would not. The row relies
         // on HTTPS being off at its start: without HTTPS an empty certificate is no error. The
         // focus goes to the button that picks the file, not to the edit.
         p.cbCWMPDHttps->click();
         p.edtCWMPDCertFileName->setText("");
       },
       [] { return text(960); }, [](auto& p) -> QWidget* { return p.btnCWMDCertFileName; }},
      {"database host empty", Tab::TabDatabase, [](auto& p) { p.edtDatabaseIP->setText(" "); },
       [] { return text(961); }, [](auto& p) -> QWidget* { return p.edtDatabaseIP; }},
      {"database host 256.1.1.1", Tab::TabDatabase, [](auto& p) { p.edtDatabaseIP->setText("256.1.1.1"); },
       [] { return text(973); }, [](auto& p) -> QWidget* { return p.edtDatabaseIP; }},
      {"database port x", Tab::TabDatabase, [](auto& p) { p.edtDatabasePort->setText("x"); },
       [] { return text(962); }, [](auto& p) -> QWidget* { return p.edtDatabasePort; }},
      {"database port 0", Tab::TabDatabase, [](auto& p) { p.edtDatabasePort->setText("0"); },
       [] { return range("1", "65535"); }, [](auto& p) -> QWidget* { return p.edtDatabasePort; }},
      {"database name empty", Tab::TabDatabase, [](auto& p) { p.edtDatabaseName->setText(""); },
       [] { return text(963); }, [](auto& p) -> QWidget* { return p.edtDatabaseName; }},
      {"database user empty", Tab::TabDatabase, [](auto& p) { p.edtDatabaseUsername->setText(" "); },
       [] { return text(964); }, [](auto& p) -> QWidget* { return p.edtDatabaseUsername; }},
      {"database host with a blank", Tab::TabDatabase, [](auto& p) { p.edtDatabaseIP->setText("db host"); },
       [] { return text(973); }, [](auto& p) -> QWidget* { return p.edtDatabaseIP; }},
      {"ipv6 address for an IPv4 listener", Tab::TabTr069, [](auto& p) { p.cbCWMPDListenAddr->setEditText("::"); },
       [] { return text(15); }, [](auto& p) -> QWidget* { return p.cbCWMPDListenAddr; }},
      {"no IPv6 address", Tab::TabMainComm,
       [](auto& p) {
         // The family decides the message: a bad address gives text 972 here but 15 for an IPv4
         // listener. "fe80::1::2" is invalid because "::" may stand only once in an address.
         p.rbCoreIPv6->setChecked(true);
         p.cbCoreListenAddr->setEditText("fe80::1::2");
       },
       [] { return text(972); }, [](auto& p) -> QWidget* { return p.cbCoreListenAddr; }},
      {"main pool x", Tab::TabDatabase, [](auto& p) { p.edtMainPoolSize->setText("x"); }, [] { return text(966); },
       [](auto& p) -> QWidget* { return p.edtMainPoolSize; }},
      {"tr069 pool 100001", Tab::TabDatabase, [](auto& p) { p.edtTR069PoolSize->setText("100001"); },
       [] { return range("1", "100000"); }, [](auto& p) -> QWidget* { return p.edtTR069PoolSize; }},
      {"tr069 pool x", Tab::TabDatabase, [](auto& p) { p.edtTR069PoolSize->setText("x"); },
       [] { return text(967); }, [](auto& p) -> QWidget* { return p.edtTR069PoolSize; }},
      {"log folder blank", Tab::TabLogging, [](auto& p) { p.edtLogDirName->setText("  "); },
       [] { return text(968); }, [](auto& p) -> QWidget* { return p.edtLogDirName; }},
      {"log folder outside the tree", Tab::TabLogging, [](auto& p) { p.edtLogDirName->setText("../elsewhere"); },
       [] { return QString(kLogFolderNotPlain); }, [](auto& p) -> QWidget* { return p.edtLogDirName; }},
      {"log folder with a backslash", Tab::TabLogging, [](auto& p) { p.edtLogDirName->setText("logs\\old"); },
       [] { return QString(kLogFolderNotPlain); }, [](auto& p) -> QWidget* { return p.edtLogDirName; }},
      {"log folder dot-dot", Tab::TabLogging, [](auto& p) { p.edtLogDirName->setText(".."); },
       [] { return QString(kLogFolderNotPlain); }, [](auto& p) -> QWidget* { return p.edtLogDirName; }},
  };
  // The window is shown because each row also checks where the focus went.
  form->show();
  // Read once and compared after each row, so a single unwanted write is caught by the row that
  // caused it.
  const std::string before = tree.fileText("server.ini");
  for (const CheckCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Puts the held settings back into the boxes. Otherwise the bad core address of the first rows
    // would still be there when the port is tested, and its message could come up instead of the
    // port's.
    page->InitServerConfig();
    page->PageControl1->setCurrentIndex(c.tab);
    c.input(*page);
    boxes.calls.clear();
    page->bbtnSaveClick();
    // Exactly one box: the first failed check ends the save, with no second message and no success
    // text. The assertion also guards the access to calls[0] below.
    ASSERT_EQ(boxes.calls.size(), 1u);
    EXPECT_EQ(boxes.calls[0].text, c.message());
    EXPECT_EQ(boxes.calls[0].caption, text(1));
    QWidget* expected = c.focus(*page);
    QWidget* focused = form->focusWidget();
    // An editable combo box can have the focus in its inner line edit, so a focused child of the
    // expected control counts too.
    EXPECT_TRUE(focused == expected || (focused && focused->parentWidget() == expected))
        << (focused ? focused->metaObject()->className() : "none");
    EXPECT_EQ(tree.fileText("server.ini"), before);
  }
}

// Port 0 is a number but lies outside 1..65535. After the message the box goes back to the held
// 3539, and the held setting itself has not moved.
TEST_F(ConsoleConfiguration, RangeFailureShowsTheHeldValueAgain) {
  page->PageControl1->setCurrentIndex(Tab::TabDatabase);
  page->edtDatabasePort->setText("0");
  page->bbtnSaveClick();
  EXPECT_EQ(page->edtDatabasePort->text(), "3539");
  // The icon sits in bits 4 to 7 of the message box type and the buttons below them, so the mask
  // compares the icon alone. A range failure is a warning, not an error.
  EXPECT_EQ(boxes.calls.at(0).type & 0xF0, vcl::MB_ICONWARNING);
  EXPECT_EQ(form->Settings.DataBasePort, 3539);
}

TEST_F(ConsoleConfiguration, MainCommSaveWritesCoreAndUpdatesHeldSettings) {
  page->PageControl1->setCurrentIndex(Tab::TabMainComm);
  page->rbCoreIPv6->setChecked(true);
  // The blanks around the address must go, but the leading zeros stay: the text is stored as
  // typed, not rewritten to 10.1.0.1. A dotted IPv4 address is also accepted with IPv6 selected.
  page->cbCoreListenAddr->setEditText(" 010.001.000.001 ");
  page->edtCoreListenPort->setText("4000");
  page->edtOnlinePoll->setText("45");
  page->bbtnSaveClick();
  // Text 969 is the message of a successful save. Without it the values below would say nothing
  // about what the save wrote.
  ASSERT_EQ(boxes.lastText(), LangText(969));
  EXPECT_EQ(tree.readString("server.ini", "CORE", "ListenAF"), "TCPIPv6");
  EXPECT_EQ(tree.readString("server.ini", "CORE", "ListenAddr"), "010.001.000.001");
  EXPECT_EQ(tree.readString("server.ini", "CORE", "ListenPort"), "4000");
  EXPECT_EQ(tree.readString("server.ini", "CORE", "UserPollTime"), "45");
  EXPECT_EQ(form->Settings.CoreListenPort, 4000);
  // The family is a word in the file and a number in the held settings: TCPIPv6 corresponds to 2,
  // the same number isValidListenAddress() takes.
  EXPECT_EQ(form->Settings.CoreListenAF, 2);
}

TEST_F(ConsoleConfiguration, Tr069SaveKeepsCredentialsForNoneAndEmptiesCertificateWithoutHttps) {
  // Set in the file after the page was filled, so the page has not seen this path. The save
  // without HTTPS must still empty it.
  tree.setString("server.ini", "CWMPD", "SSLCertFileName", "/etc/cert.pem");
  tree.setInt("server.ini", "CWMPD", "SSLMode", 4);
  page->PageControl1->setCurrentIndex(Tab::TabTr069);
  // Index 1 comes first so that the step to 0 is a real change. A combo box does not signal a
  // change when it is given the index it already has, and the user name box would then not be
  // emptied and disabled.
  page->cbCWMPDAuthMode->setCurrentIndex(1);
  page->cbCWMPDAuthMode->setCurrentIndex(0);
  EXPECT_FALSE(page->edtCWMPDAuthUsername->isEnabled());
  EXPECT_TRUE(page->edtCWMPDAuthUsername->text().isEmpty());
  // A negative number is allowed for the envelopes. Only text that is no number is refused, with
  // text 956.
  page->edtCWMPDMaxEnvelopes->setText("-5");
  page->bbtnSaveClick();
  ASSERT_EQ(boxes.lastText(), LangText(969));
  EXPECT_EQ(tree.readString("server.ini", "CWMPD", "ConnRequestAuthMode"), "None");
  // The boxes are empty with mode None, yet the file keeps both credentials, so choosing None and
  // later another mode does not lose them. The password is compared in its stored form, as this
  // save must not touch it.
  EXPECT_EQ(tree.readString("server.ini", "CWMPD", "ConnRequestUsername"), "xelt");
  EXPECT_EQ(tree.readString("server.ini", "CWMPD", "ConnRequestPassword"), "Qk5wYg==");
  EXPECT_EQ(tree.readString("server.ini", "CWMPD", "MaxEnvelopes"), "-5");
  EXPECT_EQ(tree.readString("server.ini", "CWMPD", "SSLCertFileName"), "");
  EXPECT_EQ(tree.readString("server.ini", "CWMPD", "SSLCertPassword"), "");
  EXPECT_EQ(tree.readString("server.ini", "CWMPD", "SSLMode"), "4");
}

// The blanks show the difference between the two passwords: " db secret" keeps its leading blank,
// while " cpe secret " becomes "cpe secret". Trimming the database password would change a
// password that really begins with a blank.
TEST_F(ConsoleConfiguration, PasswordsAreStoredProtectedDatabaseAsTypedCpeTrimmed) {
  page->PageControl1->setCurrentIndex(Tab::TabTr069);
  page->cbCWMPDAuthMode->setCurrentIndex(2);
  page->edtCWMPDAuthUsername->setText(" cpe ");
  page->edtCWMPDAuthPassword->setText(" cpe secret ");
  page->bbtnSaveClick();
  page->PageControl1->setCurrentIndex(Tab::TabDatabase);
  page->edtDatabasePassword->setText(" db secret");
  page->bbtnSaveClick();
  ASSERT_EQ(boxes.calls.size(), 2u);
  EXPECT_EQ(boxes.lastText(), LangText(969));

  std::string file = tree.fileText("server.ini");
  // Both passwords contain this word, so one search shows that neither stands in the file as plain
  // text.
  EXPECT_EQ(file.find("secret"), std::string::npos);
  // One password box on the database tab fills both sections, so each must hold the new password.
  for (const char* section : {"CORE", "CWMPD"}) {
    std::string stored = tree.readString("server.ini", section, "DataBasePWD");
    // rfind() from position 0 can match only at the start, so this checks that the stored text
    // begins with the mark.
    EXPECT_EQ(stored.rfind("{P1}", 0), 0u) << section;
    EXPECT_EQ(toolbelt::passwordFromStored(stored), " db secret");
  }
  EXPECT_EQ(toolbelt::passwordFromStored(tree.readString("server.ini", "CWMPD", "ConnRequestPassword")), "cpe secret");
  EXPECT_EQ(tree.readString("server.ini", "CWMPD", "ConnRequestUsername"), "cpe");
  EXPECT_EQ(tree.readString("server.ini", "CWMPD", "ConnRequestAuthMode"), "Basic");
}

// A save writes its own tab only. Port 5555 is typed on another tab first and must reach neither
// the file nor be lost from its box when the log settings are saved.
TEST_F(ConsoleConfiguration, LoggingSaveChangesOnlyTheLogSection) {
  page->PageControl1->setCurrentIndex(Tab::TabMainComm);
  page->edtCoreListenPort->setText("5555");
  page->PageControl1->setCurrentIndex(Tab::TabLogging);
  page->edtLogDirName->setText(" logs ");
  // The level boxes are indexed by log module, and the index chosen in the box is itself the
  // number written: 3 gives "3".
  page->cbLevel[LogTelemetry]->setCurrentIndex(3);
  page->bbtnSaveClick();
  ASSERT_EQ(boxes.lastText(), LangText(969));
  EXPECT_EQ(tree.readString("server.ini", "LOG", "LogDirName"), "logs");
  EXPECT_EQ(tree.readString("server.ini", "LOG", "TelemetryModuleLevel"), "3");
  EXPECT_EQ(tree.readString("server.ini", "CORE", "ListenPort"), "3030");
  // The edit of the other tab is still in its box until Cancel there.
  EXPECT_EQ(page->edtCoreListenPort->text(), "5555");
  page->PageControl1->setCurrentIndex(Tab::TabMainComm);
  // Cancel fills the boxes from the held settings, which the log save did not change, so 3030
  // comes back.
  page->bbtnCancelClick();
  EXPECT_EQ(page->edtCoreListenPort->text(), "3030");
}

// The language change must reach everything that shows text at once: main window, application
// name, tray icon and tab titles, without a restart.
TEST_F(ConsoleConfiguration, GeneralSaveSwitchesTheLanguageAndMovesTheRendezvous) {
  // Read before the save, because LoadLangString() answers in the language that is current at the
  // call.
  std::string englishCaption = LoadLangString(502);
  page->PageControl1->setCurrentIndex(Tab::TabMainComm);
  page->edtCoreListenPort->setText("5555");
  page->PageControl1->setCurrentIndex(Tab::TabGeneral);
  // The first entry of the language box stands for language 2052. The tests start with 1033.
  page->cbLocal->setCurrentIndex(0);
  page->cbAutoStart->setChecked(true);
  page->bbtnSaveClick();
  EXPECT_EQ(GLanguageID, 2052);
  std::string chineseCaption = LoadLangString(502);
  EXPECT_NE(chineseCaption, englishCaption);
  EXPECT_EQ(form->windowTitle().toStdString(), chineseCaption);
  EXPECT_EQ(QApplication::applicationDisplayName().toStdString(), LoadLangString(501));
  EXPECT_EQ(form->TrayIcon1->toolTip().toStdString(), LoadLangString(501));
  // A search by window class and caption must follow the new caption. If the old one still
  // matched, or the new one did not, a program that looks for the console in this way would miss
  // it.
  EXPECT_TRUE(qarv::win32::FindWindowA("TMainForm", chineseCaption.c_str()));
  EXPECT_FALSE(qarv::win32::FindWindowA("TMainForm", englishCaption.c_str()));
  EXPECT_EQ(tree.readString("server.ini", "MAIN", "LanguageID"), "2052");
  EXPECT_EQ(tree.readString("server.ini", "MAIN", "AutoStart"), "1");
  // The other tabs show the held settings again.
  EXPECT_EQ(page->edtCoreListenPort->text(), "3030");
  EXPECT_EQ(page->PageControl1->tabText(0), LangText(802));
}

// The file must be written before the console takes over any value. Were the order reversed, the
// first row would leave the console in language 2052 while server.ini still says 1033.
TEST_F(ConsoleConfiguration, ASaveThatCannotWriteTheFileChangesNothingInTheConsole) {
  struct Case {
    const char* what;
    Tab tab;
    std::function<void(TConfigurationForm&)> input;
  };
  const Case cases[] = {
      {"language and auto start", Tab::TabGeneral,
       [](auto& p) {
         p.cbLocal->setCurrentIndex(0);
         p.cbAutoStart->setChecked(true);
       }},
      {"hub port", Tab::TabMainComm, [](auto& p) { p.edtCoreListenPort->setText("4000"); }},
      {"log folder", Tab::TabLogging, [](auto& p) { p.edtLogDirName->setText("logs"); }},
  };
  const std::string englishCaption = LoadLangString(502);
  const std::string before = tree.fileText("server.ini");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    page->PageControl1->setCurrentIndex(c.tab);
    c.input(*page);
    boxes.calls.clear();
    {
      // The limit lives only in this block, so it affects the save alone and is gone before the
      // file is read and the next row runs.
      FileSizeLimit full(16);
      page->bbtnSaveClick();
    }
    ASSERT_EQ(boxes.calls.size(), 1u);
    EXPECT_EQ(boxes.calls[0].text, "The settings could not be written to server.ini.");
    // The old content must still be there in full: a failed write may leave neither a shortened
    // file nor a mix of old and new values.
    EXPECT_EQ(tree.fileText("server.ini"), before);
    EXPECT_EQ(GLanguageID, 1033);
    EXPECT_EQ(LoadLangString(502), englishCaption);
    EXPECT_EQ(form->windowTitle().toStdString(), englishCaption);
    EXPECT_EQ(form->Settings.AutoStart, 0);
    EXPECT_EQ(form->Settings.CoreListenPort, 3030);
    EXPECT_EQ(form->Settings.LogDirName, "log");
    // Puts the held values back on this tab, so the rejected input does not stay in its boxes for
    // the rest of the test.
    page->bbtnCancelClick();
  }
}

// A settings file that is gone is a failure too, with its own text 951 and the error icon. Exactly
// one box means that no success message follows it.
TEST_F(ConsoleConfiguration, UnwritableSettingsFileIsReportedNotCalledSaved) {
  std::filesystem::remove(tree.conf("server.ini"));
  page->PageControl1->setCurrentIndex(Tab::TabLogging);
  page->bbtnSaveClick();
  ASSERT_EQ(boxes.calls.size(), 1u);
  EXPECT_EQ(boxes.calls[0].text, LangText(951));
  EXPECT_EQ(boxes.calls[0].type & 0xF0, vcl::MB_ICONERROR);
}

// Every key the page writes, with the tab that writes it.
struct PageKey {
  Tab tab;
  const char* section;
  const char* key;
};
// The round trip below covers just the keys listed here, so a key added to the page must be added
// too. The database keys stand twice because that tab writes them to both CORE and CWMPD.
constexpr PageKey kPageKeys[] = {
    {Tab::TabGeneral, "MAIN", "LanguageID"},           {Tab::TabGeneral, "MAIN", "AutoStart"},
    {Tab::TabMainComm, "CORE", "ListenAF"},            {Tab::TabMainComm, "CORE", "ListenAddr"},
    {Tab::TabMainComm, "CORE", "ListenPort"},          {Tab::TabMainComm, "CORE", "MaxConnection"},
    {Tab::TabMainComm, "CORE", "DefaultTimeout"},      {Tab::TabMainComm, "CORE", "UserPollTime"},
    {Tab::TabTr069, "CWMPD", "ListenAF"},              {Tab::TabTr069, "CWMPD", "ListenAddr"},
    {Tab::TabTr069, "CWMPD", "ListenPort"},            {Tab::TabTr069, "CWMPD", "MaxConnection"},
    {Tab::TabTr069, "CWMPD", "DefaultTimeout"},        {Tab::TabTr069, "CWMPD", "ConnRequestAuthMode"},
    {Tab::TabTr069, "CWMPD", "ConnRequestUsername"},   {Tab::TabTr069, "CWMPD", "ConnRequestPassword"},
    {Tab::TabTr069, "CWMPD", "IsHttps"},               {Tab::TabTr069, "CWMPD", "SSLMode"},
    {Tab::TabTr069, "CWMPD", "SSLCertFileName"},       {Tab::TabTr069, "CWMPD", "SSLCertPassword"},
    {Tab::TabTr069, "CWMPD", "RegisterDir"},           {Tab::TabTr069, "CWMPD", "MaxEnvelopes"},
    {Tab::TabDatabase, "CORE", "DataBaseType"},        {Tab::TabDatabase, "CORE", "DataBaseConnPoolSize"},
    {Tab::TabDatabase, "CORE", "DataBaseName"},        {Tab::TabDatabase, "CORE", "DataBaseHost"},
    {Tab::TabDatabase, "CORE", "DataBasePort"},        {Tab::TabDatabase, "CORE", "DataBaseUser"},
    {Tab::TabDatabase, "CORE", "DataBasePWD"},         {Tab::TabDatabase, "CWMPD", "DataBaseType"},
    {Tab::TabDatabase, "CWMPD", "DataBaseConnPoolSize"}, {Tab::TabDatabase, "CWMPD", "DataBaseName"},
    {Tab::TabDatabase, "CWMPD", "DataBaseHost"},       {Tab::TabDatabase, "CWMPD", "DataBasePort"},
    {Tab::TabDatabase, "CWMPD", "DataBaseUser"},       {Tab::TabDatabase, "CWMPD", "DataBasePWD"},
    {Tab::TabLogging, "LOG", "LogDirName"},            {Tab::TabLogging, "LOG", "MainModuleLevel"},
    {Tab::TabLogging, "LOG", "CoreModuleLevel"},       {Tab::TabLogging, "LOG", "CWMPDModuleLevel"},
};

// Goes by the key's name and is case-sensitive: DataBasePWD matches the first part,
// ConnRequestPassword and SSLCertPassword the second. A password key named otherwise would be
// compared in its stored form.
bool isPasswordKey(const std::string& key) { return key.find("PWD") != std::string::npos || key.find("Password") != std::string::npos; }

// What a reader gets: passwords opened, the rest as text.
std::string readerValue(ConsoleTree& tree, const char* section, const char* key) {
  const std::string stored = tree.readString("server.ini", section, key);
  // The stored form of a password may differ after a save though the password is the same, so the
  // opened texts are compared.
  return isPasswordKey(key) ? toolbelt::passwordFromStored(stored) : stored;
}

TEST_F(ConsoleConfiguration, EveryTabSavedUnchangedKeepsEveryValueOfTheShippedFile) {
  // Keyed as section.key, since names such as ListenPort occur in both CORE and CWMPD and would
  // overwrite each other.
  std::map<std::string, std::string> shipped;
  for (const PageKey& k : kPageKeys)
    shipped[std::string(k.section) + "." + k.key] = readerValue(tree, k.section, k.key);
  // A known value proves that the reading works. If each key read as empty, before and after would
  // agree and the test would pass without checking anything.
  ASSERT_EQ(shipped["CWMPD.MaxConnection"], "10000");
  // The window is not shown in this test, so isVisible() would be false in any case. isVisibleTo()
  // tells whether the note would appear once the page is shown.
  EXPECT_FALSE(page->lblOutOfRange->isVisibleTo(page));
  // The comparison comes after all five saves, so it also catches a tab that spoils a value
  // belonging to another.
  for (Tab tab : {Tab::TabGeneral, Tab::TabMainComm, Tab::TabTr069, Tab::TabDatabase, Tab::TabLogging}) {
    boxes.calls.clear();
    save(tab);
    ASSERT_EQ(boxes.lastText(), LangText(969)) << tab;
  }
  for (const PageKey& k : kPageKeys)
    EXPECT_EQ(readerValue(tree, k.section, k.key), shipped[std::string(k.section) + "." + k.key])
        << k.section << " " << k.key;
}

// Values the servers take that the page once cut or refused: each is read, saved unchanged and
// found in the file again, with no note and no warning.
TEST_F(ConsoleConfiguration, ValuesTheServersTakeRoundTripThroughThePage) {
  // A row can hold several values because some are valid only together: the address "::" needs
  // ListenAF TCPIPv6 and would be refused for an IPv4 listener.
  struct Case {
    Tab tab;
    std::vector<std::pair<PageKey, std::string>> values;
  };
  auto key = [](Tab tab, const char* section, const char* name) { return PageKey{tab, section, name}; };
  // The rows include both ends of a range, such as 1 and 1000000 connections, low ports such as 80
  // and 443, host names and IPv6 hosts, and an empty database password, which is allowed.
  const Case cases[] = {
      {Tab::TabTr069, {{key(Tab::TabTr069, "CWMPD", "MaxConnection"), "1000000"}}},
      {Tab::TabTr069, {{key(Tab::TabTr069, "CWMPD", "MaxConnection"), "1"}}},
      {Tab::TabTr069, {{key(Tab::TabTr069, "CWMPD", "DefaultTimeout"), "600"}}},
      {Tab::TabTr069, {{key(Tab::TabTr069, "CWMPD", "ListenPort"), "443"}}},
      {Tab::TabTr069, {{key(Tab::TabTr069, "CWMPD", "MaxEnvelopes"), "100000"}}},
      {Tab::TabTr069,
       {{key(Tab::TabTr069, "CWMPD", "ListenAF"), "TCPIPv6"}, {key(Tab::TabTr069, "CWMPD", "ListenAddr"), "::"}}},
      {Tab::TabMainComm,
       {{key(Tab::TabMainComm, "CORE", "ListenAF"), "TCPIPv6"},
        {key(Tab::TabMainComm, "CORE", "ListenAddr"), "2001:db8::10"}}},
      {Tab::TabMainComm, {{key(Tab::TabMainComm, "CORE", "MaxConnection"), "20000"}}},
      {Tab::TabMainComm, {{key(Tab::TabMainComm, "CORE", "DefaultTimeout"), "300"}}},
      {Tab::TabMainComm, {{key(Tab::TabMainComm, "CORE", "UserPollTime"), "5"}}},
      {Tab::TabMainComm, {{key(Tab::TabMainComm, "CORE", "ListenPort"), "80"}}},
      {Tab::TabDatabase, {{key(Tab::TabDatabase, "CORE", "DataBasePort"), "330"}}},
      {Tab::TabDatabase, {{key(Tab::TabDatabase, "CORE", "DataBaseConnPoolSize"), "200"}}},
      {Tab::TabDatabase, {{key(Tab::TabDatabase, "CWMPD", "DataBaseConnPoolSize"), "1"}}},
      {Tab::TabDatabase, {{key(Tab::TabDatabase, "CORE", "DataBaseHost"), "db-1.example.test"}}},
      {Tab::TabDatabase, {{key(Tab::TabDatabase, "CORE", "DataBaseHost"), "::1"}}},
      {Tab::TabDatabase, {{key(Tab::TabDatabase, "CORE", "DataBasePWD"), ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.values.front().first.key + std::string("=") + c.values.front().second);
    // Written before reopen(), because the page takes its values when the window is made. Values
    // of earlier rows stay in the file, so later rows run on top of them.
    for (const auto& [k, value] : c.values) tree.setString("server.ini", k.section, k.key, value);
    reopen();
    EXPECT_FALSE(page->lblOutOfRange->isVisibleTo(page)) << page->lblOutOfRange->text().toStdString();
    boxes.calls.clear();
    save(c.tab);
    ASSERT_EQ(boxes.calls.size(), 1u);
    EXPECT_EQ(boxes.lastText(), LangText(969));
    for (const auto& [k, value] : c.values) EXPECT_EQ(readerValue(tree, k.section, k.key), value);
  }
}

TEST_F(ConsoleConfiguration, AValueOutsideThePageIsNamedAndKeptUnlessChanged) {
  // Three kinds of value the page cannot offer: a number above 1000000, a word that is none of its
  // modes, and a level outside its list. The page must name them and must not replace them
  // silently.
  tree.setInt("server.ini", "CWMPD", "MaxConnection", 5000000);
  tree.setString("server.ini", "CWMPD", "ConnRequestAuthMode", "Digest");
  tree.setInt("server.ini", "LOG", "CoreModuleLevel", 9);
  reopen();
  ASSERT_TRUE(page->lblOutOfRange->isVisibleTo(page));
  const QString note = page->lblOutOfRange->text();
  for (const char* named : {"[CWMPD] MaxConnection = 5000000", "(1..1000000)", "[CWMPD] ConnRequestAuthMode = Digest",
                            "[LOG] CoreModuleLevel = 9"})
    EXPECT_TRUE(note.contains(named)) << named << " in " << note.toStdString();
  // The box shows the value as it is, not cut to the upper bound. A cut value would be written by
  // the next save.
  EXPECT_EQ(page->edtCWMPDConnectionNum->text(), "5000000");

  // Saving unchanged passes the checks although the values lie outside, and writes them back as
  // they were.
  save(Tab::TabTr069);
  save(Tab::TabLogging);
  EXPECT_EQ(boxes.lastText(), LangText(969));
  EXPECT_EQ(tree.readString("server.ini", "CWMPD", "MaxConnection"), "5000000");
  EXPECT_EQ(tree.readString("server.ini", "CWMPD", "ConnRequestAuthMode"), "Digest");
  EXPECT_EQ(tree.readString("server.ini", "LOG", "CoreModuleLevel"), "9");

  // Another value outside is refused as ever; one inside is taken and the note goes.
  const std::string before = tree.fileText("server.ini");
  page->PageControl1->setCurrentIndex(Tab::TabTr069);
  // One more than the held 5000000. Only the held value itself is exempt from the range, so this
  // neighbour is refused with the usual message and nothing is written.
  page->edtCWMPDConnectionNum->setText("5000001");
  page->bbtnSaveClick();
  EXPECT_EQ(boxes.lastText(), range("1", "1000000"));
  EXPECT_EQ(tree.fileText("server.ini"), before);
  page->edtCWMPDConnectionNum->setText("20000");
  // The mode has to be replaced as well. The note goes only when none of the three values is left
  // outside.
  page->cbCWMPDAuthMode->setCurrentIndex(2);
  page->PageControl1->setCurrentIndex(Tab::TabLogging);
  page->cbLevel[LogCore]->setCurrentIndex(6);
  // The log tab is saved while the new number and mode are still unsaved on the other tab. They
  // must survive this save, since they are written only by the next one.
  page->bbtnSaveClick();
  page->PageControl1->setCurrentIndex(Tab::TabTr069);
  page->bbtnSaveClick();
  EXPECT_EQ(tree.readString("server.ini", "CWMPD", "MaxConnection"), "20000");
  EXPECT_EQ(tree.readString("server.ini", "LOG", "CoreModuleLevel"), "6");
  EXPECT_FALSE(page->lblOutOfRange->isVisibleTo(page));
}

TEST(ConsoleConfigurationAddress, ListenAndHostRules) {
  struct Case {
    const char* text;
    bool ipv4Listen, ipv6Listen, host;
  } cases[] = {
      {"0.0.0.0", true, true, true},          {"::", false, true, true},
      {"2001:db8::10", false, true, true},    {"fe80::1::2", false, false, false},
      {"db-1.example.test", false, false, true}, {"localhost", false, false, true},
      {"256.1.1.1", false, false, false},     {"-db.example.test", false, false, false},
      {"db..example", false, false, false},   {"db host", false, false, false},
      {"", false, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isValidListenAddress(c.text, 1), c.ipv4Listen) << c.text;
    EXPECT_EQ(isValidListenAddress(c.text, 2), c.ipv6Listen) << c.text;
    EXPECT_EQ(isValidHostAddress(c.text), c.host) << c.text;
  }
}

// Four parts of one to three digits, each at most 255. Leading zeros are fine within three digits,
// so "010" passes but "0001" does not, though its value is 1. A trailing blank is refused, so
// input has to be trimmed before the check.
TEST(ConsoleConfigurationAddress, DottedIpv4Rule) {
  const std::pair<const char*, bool> cases[] = {
      {"0.0.0.0", true},       {"192.168.1.10", true}, {"010.001.000.001", true}, {"255.255.255.255", true},
      {"256.1.1.1", false},    {"1.2.3.4.5", false},   {"1.2.3", false},          {"1..2.3", false},
      {"1.2.3.", false},       {"1.2.3.256", false},   {"a.b.c.d", false},        {"1.2.3.4 ", false},
      {"1234.1.1.1", false},   {"0001.1.1.1", false},  {"", false},               {"Any Addr", false},
  };
  // Here text is the string of the row and hides the helper text() from above.
  for (auto& [text, valid] : cases) EXPECT_EQ(isValidIpAddress(text), valid) << text;
}
