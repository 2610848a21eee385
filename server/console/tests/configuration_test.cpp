// The Configuration page driven through its controls: the checks of every tab as a table of
// inputs and messages, and what a save writes.
#include <gtest/gtest.h>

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

class ConsoleConfiguration : public ::testing::Test {
 protected:
  void SetUp() override {
    form = std::make_unique<TMainForm>();
    form->ConfigurationActionExecute();
    page = _ConfigurationForm;
  }
  void TearDown() override { form.reset(); }
  void save(Tab tab) {
    page->PageControl1->setCurrentIndex(tab);
    page->bbtnSaveClick();
  }
  ConsoleTree tree;
  MessageBoxes boxes;
  std::unique_ptr<TMainForm> form;
  TConfigurationForm* page = nullptr;
};

struct CheckCase {
  const char* name;
  Tab tab;
  std::function<void(TConfigurationForm&)> input;
  std::function<QString()> message;
  std::function<QWidget*(TConfigurationForm&)> focus;
};

constexpr const char* kLogFolderNotPlain = "The log folder must be a folder name without \"/\" or \"\\\".";

QString text(unsigned id) { return LangText(id); }

using qarv::test::FileSizeLimit;
QString range(const char* low, const char* high) {
  return QString::fromStdString(FormatLangString(13, "%s%s", low, high));
}

}  // namespace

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
      {"core port 80", Tab::TabMainComm, [](auto& p) { p.edtCoreListenPort->setText("80"); },
       [] { return range("1024", "65535"); }, [](auto& p) -> QWidget* { return p.edtCoreListenPort; }},
      {"core connections abc", Tab::TabMainComm, [](auto& p) { p.edtCoreConnectNum->setText("abc"); },
       [] { return text(954); }, [](auto& p) -> QWidget* { return p.edtCoreConnectNum; }},
      {"core connections 9", Tab::TabMainComm, [](auto& p) { p.edtCoreConnectNum->setText("9"); },
       [] { return range("10", "5000"); }, [](auto& p) -> QWidget* { return p.edtCoreConnectNum; }},
      {"core timeout 61", Tab::TabMainComm, [](auto& p) { p.edtDefaultTimeout->setText("61"); },
       [] { return range("1", "60"); }, [](auto& p) -> QWidget* { return p.edtDefaultTimeout; }},
      {"poll time x", Tab::TabMainComm, [](auto& p) { p.edtOnlinePoll->setText("x"); }, [] { return text(970); },
       [](auto& p) -> QWidget* { return p.edtOnlinePoll; }},
      {"poll time 29", Tab::TabMainComm, [](auto& p) { p.edtOnlinePoll->setText("29"); },
       [] { return range("30", "60"); }, [](auto& p) -> QWidget* { return p.edtOnlinePoll; }},
      {"cwmp address empty", Tab::TabTr069, [](auto& p) { p.cbCWMPDListenAddr->setEditText(""); },
       [] { return text(952); }, [](auto& p) -> QWidget* { return p.cbCWMPDListenAddr; }},
      {"cwmp port 70000", Tab::TabTr069, [](auto& p) { p.edtCWMPDListenPort->setText("70000"); },
       [] { return range("1024", "65535"); }, [](auto& p) -> QWidget* { return p.edtCWMPDListenPort; }},
      {"envelopes abc", Tab::TabTr069, [](auto& p) { p.edtCWMPDMaxEnvelopes->setText("ab"); },
       [] { return text(956); }, [](auto& p) -> QWidget* { return p.edtCWMPDMaxEnvelopes; }},
      {"register dir blank", Tab::TabTr069, [](auto& p) { p.edtCWMPDRegisterDir->setText("   "); },
       [] { return text(957); }, [](auto& p) -> QWidget* { return p.edtCWMPDRegisterDir; }},
      {"cpe user empty", Tab::TabTr069,
       [](auto& p) {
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
         p.edtCWMPDAuthPassword->setText(QString(58, 'p'));
       },
       [] { return QString("A password may have at most 57 characters."); },
       [](auto& p) -> QWidget* { return p.edtCWMPDAuthPassword; }},
      {"certificate empty", Tab::TabTr069,
       [](auto& p) {
         p.cbCWMPDHttps->click();
         p.edtCWMPDCertFileName->setText("");
       },
       [] { return text(960); }, [](auto& p) -> QWidget* { return p.btnCWMDCertFileName; }},
      {"database host empty", Tab::TabDatabase, [](auto& p) { p.edtDatabaseIP->setText(" "); },
       [] { return text(961); }, [](auto& p) -> QWidget* { return p.edtDatabaseIP; }},
      {"database host name", Tab::TabDatabase, [](auto& p) { p.edtDatabaseIP->setText("dbhost"); },
       [] { return text(15); }, [](auto& p) -> QWidget* { return p.edtDatabaseIP; }},
      {"database port x", Tab::TabDatabase, [](auto& p) { p.edtDatabasePort->setText("x"); },
       [] { return text(962); }, [](auto& p) -> QWidget* { return p.edtDatabasePort; }},
      {"database port 80", Tab::TabDatabase, [](auto& p) { p.edtDatabasePort->setText("80"); },
       [] { return range("1024", "65535"); }, [](auto& p) -> QWidget* { return p.edtDatabasePort; }},
      {"database name empty", Tab::TabDatabase, [](auto& p) { p.edtDatabaseName->setText(""); },
       [] { return text(963); }, [](auto& p) -> QWidget* { return p.edtDatabaseName; }},
      {"database user empty", Tab::TabDatabase, [](auto& p) { p.edtDatabaseUsername->setText(" "); },
       [] { return text(964); }, [](auto& p) -> QWidget* { return p.edtDatabaseUsername; }},
      {"database password empty", Tab::TabDatabase, [](auto& p) { p.edtDatabasePassword->setText(""); },
       [] { return text(965); }, [](auto& p) -> QWidget* { return p.edtDatabasePassword; }},
      {"main pool x", Tab::TabDatabase, [](auto& p) { p.edtMainPoolSize->setText("x"); }, [] { return text(966); },
       [](auto& p) -> QWidget* { return p.edtMainPoolSize; }},
      {"tr069 pool 51", Tab::TabDatabase, [](auto& p) { p.edtTR069PoolSize->setText("51"); },
       [] { return range("10", "50"); }, [](auto& p) -> QWidget* { return p.edtTR069PoolSize; }},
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
  form->show();
  const std::string before = tree.fileText("server.ini");
  for (const CheckCase& c : cases) {
    SCOPED_TRACE(c.name);
    page->InitServerConfig();
    page->PageControl1->setCurrentIndex(c.tab);
    c.input(*page);
    boxes.calls.clear();
    page->bbtnSaveClick();
    ASSERT_EQ(boxes.calls.size(), 1u);
    EXPECT_EQ(boxes.calls[0].text, c.message());
    EXPECT_EQ(boxes.calls[0].caption, text(1));
    QWidget* expected = c.focus(*page);
    QWidget* focused = form->focusWidget();
    EXPECT_TRUE(focused == expected || (focused && focused->parentWidget() == expected))
        << (focused ? focused->metaObject()->className() : "none");
    EXPECT_EQ(tree.fileText("server.ini"), before);
  }
}

TEST_F(ConsoleConfiguration, RangeFailureShowsTheHeldValueAgain) {
  page->PageControl1->setCurrentIndex(Tab::TabDatabase);
  page->edtDatabasePort->setText("80");
  page->bbtnSaveClick();
  EXPECT_EQ(page->edtDatabasePort->text(), "3539");
  EXPECT_EQ(boxes.calls.at(0).type & 0xF0, vcl::MB_ICONWARNING);
  EXPECT_EQ(form->Settings.DataBasePort, 3539);
}

TEST_F(ConsoleConfiguration, MainCommSaveWritesCoreAndUpdatesHeldSettings) {
  page->PageControl1->setCurrentIndex(Tab::TabMainComm);
  page->rbCoreIPv6->setChecked(true);
  page->cbCoreListenAddr->setEditText(" 010.001.000.001 ");
  page->edtCoreListenPort->setText("4000");
  page->edtOnlinePoll->setText("45");
  page->bbtnSaveClick();
  ASSERT_EQ(boxes.lastText(), LangText(969));
  EXPECT_EQ(tree.readString("server.ini", "CORE", "ListenAF"), "TCPIPv6");
  EXPECT_EQ(tree.readString("server.ini", "CORE", "ListenAddr"), "010.001.000.001");
  EXPECT_EQ(tree.readString("server.ini", "CORE", "ListenPort"), "4000");
  EXPECT_EQ(tree.readString("server.ini", "CORE", "UserPollTime"), "45");
  EXPECT_EQ(form->Settings.CoreListenPort, 4000);
  EXPECT_EQ(form->Settings.CoreListenAF, 2);
}

TEST_F(ConsoleConfiguration, Tr069SaveKeepsCredentialsForNoneAndEmptiesCertificateWithoutHttps) {
  tree.setString("server.ini", "CWMPD", "SSLCertFileName", "/etc/cert.pem");
  tree.setInt("server.ini", "CWMPD", "SSLMode", 4);
  page->PageControl1->setCurrentIndex(Tab::TabTr069);
  page->cbCWMPDAuthMode->setCurrentIndex(1);
  page->cbCWMPDAuthMode->setCurrentIndex(0);
  EXPECT_FALSE(page->edtCWMPDAuthUsername->isEnabled());
  EXPECT_TRUE(page->edtCWMPDAuthUsername->text().isEmpty());
  page->edtCWMPDMaxEnvelopes->setText("-5");
  page->bbtnSaveClick();
  ASSERT_EQ(boxes.lastText(), LangText(969));
  EXPECT_EQ(tree.readString("server.ini", "CWMPD", "ConnRequestAuthMode"), "None");
  EXPECT_EQ(tree.readString("server.ini", "CWMPD", "ConnRequestUsername"), "xelt");
  EXPECT_EQ(tree.readString("server.ini", "CWMPD", "ConnRequestPassword"), "Qk5wYg==");
  EXPECT_EQ(tree.readString("server.ini", "CWMPD", "MaxEnvelopes"), "-5");
  EXPECT_EQ(tree.readString("server.ini", "CWMPD", "SSLCertFileName"), "");
  EXPECT_EQ(tree.readString("server.ini", "CWMPD", "SSLCertPassword"), "");
  EXPECT_EQ(tree.readString("server.ini", "CWMPD", "SSLMode"), "4");
}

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
  EXPECT_EQ(file.find("secret"), std::string::npos);
  for (const char* section : {"CORE", "CWMPD"}) {
    std::string stored = tree.readString("server.ini", section, "DataBasePWD");
    EXPECT_EQ(stored.rfind("{P1}", 0), 0u) << section;
    EXPECT_EQ(toolbelt::passwordFromStored(stored), " db secret");
  }
  EXPECT_EQ(toolbelt::passwordFromStored(tree.readString("server.ini", "CWMPD", "ConnRequestPassword")), "cpe secret");
  EXPECT_EQ(tree.readString("server.ini", "CWMPD", "ConnRequestUsername"), "cpe");
  EXPECT_EQ(tree.readString("server.ini", "CWMPD", "ConnRequestAuthMode"), "Basic");
}

TEST_F(ConsoleConfiguration, LoggingSaveChangesOnlyTheLogSection) {
  page->PageControl1->setCurrentIndex(Tab::TabMainComm);
  page->edtCoreListenPort->setText("5555");
  page->PageControl1->setCurrentIndex(Tab::TabLogging);
  page->edtLogDirName->setText(" logs ");
  page->cbLevel[LogTelemetry]->setCurrentIndex(3);
  page->bbtnSaveClick();
  ASSERT_EQ(boxes.lastText(), LangText(969));
  EXPECT_EQ(tree.readString("server.ini", "LOG", "LogDirName"), "logs");
  EXPECT_EQ(tree.readString("server.ini", "LOG", "TelemetryModuleLevel"), "3");
  EXPECT_EQ(tree.readString("server.ini", "CORE", "ListenPort"), "3030");
  // The edit of the other tab is still in its box until Cancel there.
  EXPECT_EQ(page->edtCoreListenPort->text(), "5555");
  page->PageControl1->setCurrentIndex(Tab::TabMainComm);
  page->bbtnCancelClick();
  EXPECT_EQ(page->edtCoreListenPort->text(), "3030");
}

TEST_F(ConsoleConfiguration, GeneralSaveSwitchesTheLanguageAndMovesTheRendezvous) {
  std::string englishCaption = LoadLangString(502);
  page->PageControl1->setCurrentIndex(Tab::TabMainComm);
  page->edtCoreListenPort->setText("5555");
  page->PageControl1->setCurrentIndex(Tab::TabGeneral);
  page->cbLocal->setCurrentIndex(0);
  page->cbAutoStart->setChecked(true);
  page->bbtnSaveClick();
  EXPECT_EQ(GLanguageID, 2052);
  std::string chineseCaption = LoadLangString(502);
  EXPECT_NE(chineseCaption, englishCaption);
  EXPECT_EQ(form->windowTitle().toStdString(), chineseCaption);
  EXPECT_TRUE(qarv::win32::FindWindowA("TMainForm", chineseCaption.c_str()));
  EXPECT_FALSE(qarv::win32::FindWindowA("TMainForm", englishCaption.c_str()));
  EXPECT_EQ(tree.readString("server.ini", "MAIN", "LanguageID"), "2052");
  EXPECT_EQ(tree.readString("server.ini", "MAIN", "AutoStart"), "1");
  // The other tabs show the held settings again.
  EXPECT_EQ(page->edtCoreListenPort->text(), "3030");
  EXPECT_EQ(page->PageControl1->tabText(0), LangText(802));
}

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
      FileSizeLimit full(16);
      page->bbtnSaveClick();
    }
    ASSERT_EQ(boxes.calls.size(), 1u);
    EXPECT_EQ(boxes.calls[0].text, "The settings could not be written to server.ini.");
    EXPECT_EQ(tree.fileText("server.ini"), before);
    EXPECT_EQ(GLanguageID, 1033);
    EXPECT_EQ(LoadLangString(502), englishCaption);
    EXPECT_EQ(form->windowTitle().toStdString(), englishCaption);
    EXPECT_EQ(form->Settings.AutoStart, 0);
    EXPECT_EQ(form->Settings.CoreListenPort, 3030);
    EXPECT_EQ(form->Settings.LogDirName, "log");
    page->bbtnCancelClick();
  }
}

TEST_F(ConsoleConfiguration, UnwritableSettingsFileIsReportedNotCalledSaved) {
  std::filesystem::remove(tree.conf("server.ini"));
  page->PageControl1->setCurrentIndex(Tab::TabLogging);
  page->bbtnSaveClick();
  ASSERT_EQ(boxes.calls.size(), 1u);
  EXPECT_EQ(boxes.calls[0].text, LangText(951));
  EXPECT_EQ(boxes.calls[0].type & 0xF0, vcl::MB_ICONERROR);
}

TEST(ConsoleConfigurationAddress, DottedIpv4Rule) {
  const std::pair<const char*, bool> cases[] = {
      {"0.0.0.0", true},       {"192.168.1.10", true}, {"010.001.000.001", true}, {"255.255.255.255", true},
      {"256.1.1.1", false},    {"1.2.3.4.5", false},   {"1.2.3", false},          {"1..2.3", false},
      {"1.2.3.", false},       {"1.2.3.256", false},   {"a.b.c.d", false},        {"1.2.3.4 ", false},
      {"1234.1.1.1", false},   {"0001.1.1.1", false},  {"", false},               {"Any Addr", false},
  };
  for (auto& [text, valid] : cases) EXPECT_EQ(isValidIpAddress(text), valid) << text;
}
