// The window on the offscreen platform: what it reads, what Start checks, and what closing it
// writes back to [FILE].
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <memory>

#include "platform/toolbelt/ini.h"
#include "platform/toolbelt/passwordstore.h"
#include "server/filedepot/Httpfilefrm.h"
#include "server/filedepot/depothandlers.h"
#include "server/filedepot/depotsettings.h"
#include "server/filedepot/factorypassword.h"
#include "server/filedepot/tests/depottree.h"

using namespace depottest;

namespace {

class Window : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "filedepot_tests";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance()) new QApplication(argc, argv);
  }
  void SetUp() override { settingsPath = tree.dir + "/conf/systemParam.ini"; }
  void writeSettings(const std::vector<std::string>& lines) {
    std::string text = "[FILE]\nServerPort=" + std::to_string(tree.port) + "\nFileDir=" + tree.httproot + "\n";
    for (const std::string& l : lines) text += l + "\n";
    writeFile(settingsPath, text);
  }
  std::string value(const char* key) {
    ini_t ini = ini_open(settingsPath.c_str());
    std::string v = ini_get_string_value(ini, "FILE", key, "<missing>");
    ini_close(ini);
    return v;
  }
  DepotTree tree;
  std::string settingsPath;
};

}  // namespace

TEST_F(Window, ClosingKeepsServerIPAndStoresThePasswordProtected) {
  writeSettings({"ListenAF=TCPIPv6", "ServerIP=10.0.0.5", "AuthMode=2", "AuthUsername=cpe", "AuthPassword=QmFja3Vw"});
  auto form = std::make_unique<TfiledepotForm>(nullptr, settingsPath);
  EXPECT_TRUE(form->serving());
  EXPECT_EQ(form->edtListenAddress->text(), "0.0.0.0");
  EXPECT_TRUE(form->rbIPv6->isChecked());
  EXPECT_EQ(form->cbAuthMode->currentIndex(), 2);
  EXPECT_EQ(form->edtUser->text(), "cpe");
  EXPECT_EQ(form->edtPassword->text(), "Backup");
  EXPECT_TRUE(form->edtPassword->isEnabled());
  EXPECT_FALSE(form->btnStart->isEnabled());
  EXPECT_TRUE(form->btnStop->isEnabled());
  form->edtPassword->setText("Changed1");
  form.reset();

  EXPECT_EQ(value("ServerIP"), "10.0.0.5");
  EXPECT_EQ(value("ListenAF"), "TCPIPv6");
  EXPECT_EQ(value("ServerPort"), std::to_string(tree.port));
  EXPECT_EQ(value("AuthMode"), "2");
  EXPECT_EQ(value("AuthUsername"), "cpe");
  std::string stored = value("AuthPassword");
  EXPECT_EQ(stored.rfind("{P1}", 0), 0u);
  EXPECT_EQ(toolbelt::passwordFromStored(stored), "Changed1");
  EXPECT_EQ(value("FileDir"), tree.httproot);
}

TEST_F(Window, ModeNoneLeavesTheCredentialBoxesAndKeys) {
  writeSettings({"AuthMode=0", "AuthUsername=fromfile", "AuthPassword=QmFja3Vw"});
  auto form = std::make_unique<TfiledepotForm>(nullptr, settingsPath);
  EXPECT_FALSE(form->edtUser->isEnabled());
  EXPECT_FALSE(form->edtPassword->isEnabled());
  EXPECT_EQ(form->edtUser->text(), "admin");
  form.reset();
  EXPECT_EQ(value("AuthUsername"), "fromfile");
  EXPECT_EQ(value("AuthPassword"), "QmFja3Vw");
}

TEST_F(Window, StartChecksItsBoxes) {
  writeSettings({"AuthMode=1", "AuthUsername=cpe", "AuthPassword=QmFja3Vw"});
  TfiledepotForm form(nullptr, settingsPath);
  ASSERT_TRUE(form.serving());
  form.btnStopClick();
  EXPECT_FALSE(portOpen(tree.port));
  struct Case {
    QLineEdit* box;
    QString text;
    const char* message;
  };
  const Case cases[] = {{form.edtListenAddress, "  ", "Listen Address not is empty!"},
                        {form.edtListenPort, "", "Listen Port not is empty!"},
                        {form.edtListenPort, "90a0", "Listen Port Format Error!"},
                        {form.edtUser, " ", "User not is empty!"},
                        {form.edtPassword, "", "Password not is empty!"},
                        {form.edtFileDir, "", "FileDir not is empty!"},
                        {form.edtListenAddress, "not-an-address", "invalid listen address"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    QString before = c.box->text();
    c.box->setText(c.text);
    EXPECT_FALSE(form.btnStartClick());
    EXPECT_TRUE(form.memLog->toPlainText().contains(c.message)) << form.memLog->toPlainText().toStdString();
    EXPECT_FALSE(form.serving());
    EXPECT_TRUE(form.btnStart->isEnabled());
    c.box->setText(before);
  }
  // Stop then Start: back on the same settings.
  EXPECT_TRUE(form.btnStartClick());
  EXPECT_TRUE(portOpen(tree.port));
}

TEST_F(Window, ChoosingAModeTakesTheBoxesAsCredentials) {
  writeSettings({"AuthMode=0"});
  TfiledepotForm form(nullptr, settingsPath);
  form.edtUser->setText("chosen");
  form.edtPassword->setText("pw");
  form.cbAuthMode->setCurrentIndex(1);
  form.cbAuthModeChange(1);
  EXPECT_TRUE(form.edtUser->isEnabled());
  filedepot::DepotAccess access = filedepot::depotAccess();
  EXPECT_EQ(access.user, "chosen");
  EXPECT_EQ(access.password, "pw");
  EXPECT_EQ(access.fileDir, tree.httproot);
}

TEST_F(Window, AMissingSettingsFileStartsFromTheDesignValues) {
  TfiledepotForm form(nullptr, tree.dir + "/conf/absent.ini");
  EXPECT_EQ(form.edtListenPort->text(), "9090");
  EXPECT_EQ(form.cbAuthMode->currentIndex(), 0);
  // No file folder to serve: Start refuses.
  EXPECT_FALSE(form.serving());
  EXPECT_TRUE(form.memLog->toPlainText().contains("FileDir not is empty!"));
}

// A tree staged without scripts/db.sh checks transfers with the shipped password: the window and the
// log warn while the depot serves so; a password of its own, or no check at all, gives no warning.
TEST_F(Window, StartWarnsWhileTheShippedFactoryPasswordChecksTransfers) {
  std::string protectedFactory;
  ASSERT_TRUE(toolbelt::passwordToStored(filedepot::factoryPassword(), protectedFactory));
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    bool warns;
  } cases[] = {
      {"shipped password, Digest", {"AuthMode=2", "AuthUsername=admin", "AuthPassword=Qk5wYg=="}, true},
      {"shipped password, protected form",
       {"AuthMode=1", "AuthUsername=admin", "AuthPassword=" + protectedFactory},
       true},
      {"own password", {"AuthMode=2", "AuthUsername=admin", "AuthPassword=QmFja3Vw"}, false},
      {"no check", {"AuthMode=0", "AuthPassword=Qk5wYg=="}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeSettings(c.lines);
    EXPECT_EQ(filedepot::usesFactoryPassword(settingsPath), c.warns) << "as the console reads it";
    auto form = std::make_unique<TfiledepotForm>(nullptr, settingsPath);
    ASSERT_TRUE(form->serving());
    EXPECT_EQ(form->memLog->toPlainText().contains(filedepot::kFactoryPasswordWarning), c.warns)
        << form->memLog->toPlainText().toStdString();
    form.reset();
  }
}
