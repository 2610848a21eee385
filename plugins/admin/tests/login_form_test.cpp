// The login dialog against the real hub and administration module, driven through its controls as
// the client opens it (the export, shown modally), with the login history of a throw-away tree.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QKeyEvent>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <map>
#include <vector>

#include "plugins/host/langtext.h"
#include "plugins/host/standalone_context.h"
#include "platform/htmlhelp/helpwindow.h"
#include "platform/toolbelt/profile.h"
#include "platform/vcl/messagebox.h"
#include "platform/vcl/tests/qtapp.h"
#include "plugins/admin/Userloginfrm.h"
#include "plugins/admin/admin_requests.h"
#include "tests/support/pluginhub.h"
#include "tests/support/testenv.h"

using namespace qarv::admin;

extern "C" int CreateUserLoginForm(void* languageModule, void* application, void* context);

namespace {

namespace fs = std::filesystem;

const char kAdminPassword[] = "Hub-Admin-2048";

using Step = std::function<void(TUserLoginForm&)>;

struct DialogRun {
  int exportResult = -1;
  bool closedByItself = false;  // the dialog ended before the test pressed Exit
  std::vector<QString> boxes;   // texts of the message boxes, in order
};

// Shows the login dialog through its export and runs the steps one after the other, each when no
// login is on its way; when the steps are done and the dialog is still open, presses Exit.
DialogRun runDialog(StandaloneContext& context, const std::vector<Step>& steps) {
  DialogRun run;
  vcl::MessageBoxHook old = vcl::SetMessageBoxHook([&](const vcl::MessageBoxCall& call) {
    run.boxes.push_back(call.text);
    return vcl::IDOK;
  });
  size_t next = 0;
  bool pressedExit = false;
  QTimer driver;
  driver.setInterval(20);
  QObject::connect(&driver, &QTimer::timeout, [&] {
    TUserLoginForm* form = UserLoginForm;
    if (!form || !form->isVisible() || form->LoginRunning() || pressedExit) return;
    if (next < steps.size()) {
      steps[next++](*form);
    } else {
      pressedExit = true;
      form->btnExit->click();
    }
  });
  driver.start();
  run.exportResult = CreateUserLoginForm(nullptr, &vcltest::app(), &context);
  driver.stop();
  run.closedByItself = !pressedExit;
  vcl::SetMessageBoxHook(old);
  return run;
}

Step login(const std::string& name, const std::string& password) {
  return [=](TUserLoginForm& f) {
    f.cbLoginName->setEditText(QString::fromStdString(name));
    f.edtPassword->setText(QString::fromStdString(password));
    f.btnLogin->click();
  };
}

QString text(unsigned id) { return QString::fromStdString(LoadLangString(id)); }

class LoginFormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vcltest::app();
    ASSERT_NE(hub.port(), 0);
    fs::create_directories(hub.tree().path("images"));
    for (const char* picture : {"login_enu.bmp", "login_chs.bmp"})
      fs::copy_file(qarv::test::sourceDir() + "/images/" + picture, hub.tree().path("images/") + picture,
                    fs::copy_options::overwrite_existing);
    writeHistory({"admin"}, std::to_string(hub.port()));
    ASSERT_EQ(chdir(hub.tree().binDir().c_str()), 0);
  }

  // The history file with these login names and one server at 127.0.0.1 with the port text given.
  void writeHistory(const std::vector<std::string>& names, const std::string& port) {
    qarv::test::IniValues ini{{"LoginAmount/Count", std::to_string(names.size())},
                              {"LoginNameID/ID", "1"},
                              {"SrvAmount/Count", "1"},
                              {"Server1/Name", "Example Hub"},
                              {"Server1/IP", "127.0.0.1"},
                              {"Server1/Port", port},
                              {"ServerID/ID", "1"}};
    for (size_t i = 0; i < names.size(); ++i) ini["LoginName" + std::to_string(i + 1) + "/Name"] = names[i];
    hub.tree().writeIni("conf/login.ini", ini);
  }

  std::string historyKey(const std::string& section, const std::string& key) {
    char buf[64] = {};
    GetPrivateProfileStringA(section.c_str(), key.c_str(), "", buf, sizeof buf, hub.tree().path("conf/login.ini").c_str());
    return buf;
  }

  // An operator whose password is stored Base64-encoded.
  void addOperator(const std::string& name, const std::string& password) {
    hub.addOperatorHolding(name, password, {});
  }

  // Its database behind a proxy that a test may cut.
  qarv::test::PluginHub hub{"adminlogin", kAdminPassword, true};
  StandaloneContext context;
};

// F1 opens the login form's page, in the book of the client's language.
TEST_F(LoginFormTest, F1OpensTheLoginPageOfTheChosenLanguage) {
  context.helpIndex["IDH_USER_LOGIN"] = "login.html";
  for (bool chinese : {false, true}) {
    context.chinese = chinese;
    TUserLoginForm form(nullptr, &context);
    form.show();
    QKeyEvent f1(QEvent::KeyPress, Qt::Key_F1, Qt::NoModifier);
    QApplication::sendEvent(form.edtPassword, &f1);
    EXPECT_EQ(ShownHelpPage(), chinese ? "../help/client_help_chs/login.html" : "../help/client_help_enu/login.html");
  }
}

TEST_F(LoginFormTest, ThreeWrongPasswordsEndTheDialogAsAFailedLogin) {
  DialogRun run = runDialog(context, {login("admin", "wrong-1"), login("admin", "wrong-2"), login("admin", "wrong-3")});
  EXPECT_EQ(run.boxes, (std::vector<QString>{text(35008), text(35008), text(35008)}));
  EXPECT_TRUE(run.closedByItself);
  EXPECT_EQ(run.exportResult, 0);
  EXPECT_EQ(context.operatorId.load(), -1);
  EXPECT_EQ(context.passwordAlgorithm.load(), -1);
  EXPECT_TRUE(context.loginPassword.empty());
  EXPECT_EQ(UserLoginForm, nullptr);
}

TEST_F(LoginFormTest, OnlyCountedRefusalsEndTheDialog) {
  // One session per operator, and "admin" is already logged in from another client.
  hub.db().exec("UPDATE t_system_param SET OPERSAME = 1 WHERE ID = 1");
  LoginSession other;
  ASSERT_EQ(loginRequest("127.0.0.1", hub.port(), "admin", kAdminPassword, 4999, other), 1);
  context.listenPort = 5001;
  DialogRun run = runDialog(context, {login("nobody-1", "x"), login("nobody-2", "x"), login("admin", kAdminPassword)});
  EXPECT_EQ(run.boxes, (std::vector<QString>{text(35007), text(35007), text(35011)}));
  EXPECT_FALSE(run.closedByItself);
  EXPECT_EQ(run.exportResult, 0);
  EXPECT_EQ(context.operatorId.load(), 0);
  EXPECT_EQ(LoginFailureCount(), 2);
}

TEST_F(LoginFormTest, APausedLoginSaysForHowLongAndIsNoRefusal) {
  // Three wrong passwords from this computer pause admin here for five minutes.
  for (int i = 0; i < 3; ++i) {
    LoginSession s;
    ASSERT_EQ(loginRequest("127.0.0.1", hub.port(), "admin", "wrong-" + std::to_string(i), 0, s), 3);
  }
  DialogRun run = runDialog(context, {login("admin", kAdminPassword), login("admin", kAdminPassword)});
  ASSERT_EQ(run.boxes.size(), 2u);
  const std::vector<QString> expected = {QString::fromStdString(LoadLangFormat(35013, "%d", 300)),
                                         QString::fromStdString(LoadLangFormat(35013, "%d", 299))};
  for (const QString& box : run.boxes)
    EXPECT_TRUE(box == expected[0] || box == expected[1]) << box.toStdString();
  EXPECT_TRUE(run.boxes[0].contains("paused")) << run.boxes[0].toStdString();
  EXPECT_FALSE(run.closedByItself) << "a pause is no refusal";
  EXPECT_EQ(LoginFailureCount(), 0);
  EXPECT_EQ(context.operatorId.load(), 0);
}

TEST_F(LoginFormTest, ALoginWritesTheSessionIntoTheContext) {
  context.listenPort = 4321;
  DialogRun run = runDialog(context, {login("admin", kAdminPassword)});
  ASSERT_EQ(run.exportResult, 1) << (run.boxes.empty() ? "" : run.boxes[0].toStdString());
  EXPECT_TRUE(run.boxes.empty());
  // The operator id is the session's row, the password the credential computed from what was typed
  // (never the stored hash), accepted again at re-login; the secret is the session's.
  EXPECT_EQ(std::to_string(context.operatorId.load()),
            hub.db().scalar("SELECT ID FROM t_onlineoperator WHERE LOGINNAME = 'admin' AND LISTENPORT = 4321"));
  EXPECT_NE(context.loginPassword, hub.db().scalar("SELECT PASSWORD FROM t_operator WHERE LOGINNAME = 'admin'"));
  EXPECT_EQ(context.loginPassword, loginCredential(0, kAdminPassword, context.LoginKeyText()));
  EXPECT_EQ(context.ReloginCredential(), context.loginPassword);
  EXPECT_NE(context.loginPassword, kAdminPassword);
  EXPECT_EQ(hub.db().scalar("SELECT SECRETHASH = SHA2('" + context.SessionSecret() +
                            "', 256) FROM t_onlineoperator WHERE LISTENPORT = 4321"),
            "1");
  EXPECT_EQ(context.passwordAlgorithm.load(), 0);
  EXPECT_EQ(context.LoginKeyText(), hub.db().scalar("SELECT KEYTEXT FROM t_operator WHERE LOGINNAME = 'admin'"));
  EXPECT_FALSE(context.LoginKeyText().empty());
  EXPECT_EQ(context.loginName, "admin");
  EXPECT_EQ(context.hubHost, "127.0.0.1");
  EXPECT_EQ(context.hubPort, hub.port());
  EXPECT_FALSE(context.loginTime.empty());
  std::string password = context.loginPassword;
  int algorithm = -1, id = 0;
  EXPECT_EQ(loginRequest("127.0.0.1", hub.port(), "admin", password, algorithm, id, 4321), 1);
  // Neither password is in any file of the tree.
  for (const auto& entry : fs::recursive_directory_iterator(hub.tree().dir())) {
    if (!entry.is_regular_file()) continue;
    std::string bytes = hub.tree().readFile(fs::relative(entry.path(), hub.tree().dir()).string());
    EXPECT_EQ(bytes.find(kAdminPassword), std::string::npos) << entry.path();
    EXPECT_EQ(bytes.find(context.loginPassword), std::string::npos) << entry.path();
  }
}

// A login while the hub's database is away: the box says that the server's database failed, and
// once the database is back the same login goes through.
TEST_F(LoginFormTest, ALoginWhileTheDatabaseIsAwaySaysSoAndGoesThroughOnceItIsBack) {
  hub.databaseProxy()->cut();
  Step back = [&](TUserLoginForm& f) {
    hub.databaseProxy()->restore();
    ASSERT_TRUE(qarv::test::waitFor([&] {
      LoginSession s;
      return loginRequest("127.0.0.1", hub.port(), "admin", kAdminPassword, 0, s) == 1;
    }, 20000));
    login("admin", kAdminPassword)(f);
  };
  DialogRun run = runDialog(context, {login("admin", kAdminPassword), back});
  EXPECT_EQ(run.boxes, std::vector<QString>{text(35014)});
  EXPECT_EQ(run.exportResult, 1);
  EXPECT_EQ(LoginFailureCount(), 0);
}

struct HistoryCase {
  const char* name;
  std::vector<std::string> stored;
  std::string loginName;
  std::string count;                                 // LoginAmount/Count afterwards
  std::string id;                                    // LoginNameID/ID afterwards
  std::map<std::string, std::string> sectionNames;  // LoginName n -> Name afterwards
};

TEST_F(LoginFormTest, TheHistoryRemembersTenNamesAndTheLastOneUsed) {
  std::vector<std::string> ten;
  for (int i = 1; i <= 10; ++i) ten.push_back("oper-" + std::to_string(i));
  const HistoryCase cases[] = {
      {"ten stored, a new name", ten, "newcomer", "10", "1", {{"LoginName1", "newcomer"}, {"LoginName2", "oper-2"}}},
      {"a name stored fifth", ten, "oper-5", "10", "5", {{"LoginName1", "oper-1"}, {"LoginName5", "oper-5"}}},
      {"three stored, a new name", {"admin", "oper-2", "oper-3"}, "newcomer", "4", "4", {{"LoginName4", "newcomer"}}},
      {"names compared exactly", {"Newcomer"}, "newcomer", "2", "2", {{"LoginName1", "Newcomer"}, {"LoginName2", "newcomer"}}},
  };
  addOperator("newcomer", "pw-newcomer");
  addOperator("oper-5", "pw-oper-5");
  for (const HistoryCase& c : cases) {
    SCOPED_TRACE(c.name);
    writeHistory(c.stored, std::to_string(hub.port()));
    DialogRun run = runDialog(context, {login(c.loginName, "pw-" + c.loginName)});
    ASSERT_EQ(run.exportResult, 1);
    EXPECT_EQ(historyKey("LoginAmount", "Count"), c.count);
    EXPECT_EQ(historyKey("LoginNameID", "ID"), c.id);
    EXPECT_EQ(historyKey("ServerID", "ID"), "1");
    for (const auto& [section, name] : c.sectionNames) EXPECT_EQ(historyKey(section, "Name"), name) << section;
  }
}

struct PortCase {
  const char* name;
  std::string portText;  // "{}" stands for the hub's port
  bool loggedIn;
};

TEST_F(LoginFormTest, ThePortIsTheLeadingNumberOfItsText) {
  const PortCase cases[] = {
      {"digits then a letter", "{}x", true},
      {"leading blank and sign", " +{}", true},
      {"empty", "", false},
      {"no digits", "port", false},
  };
  for (const PortCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string port = c.portText;
    if (auto at = port.find("{}"); at != std::string::npos) port.replace(at, 2, std::to_string(hub.port()));
    writeHistory({"admin"}, port);
    StandaloneContext ctx;
    DialogRun run = runDialog(ctx, {login("admin", kAdminPassword)});
    EXPECT_EQ(run.exportResult, c.loggedIn ? 1 : 0);
    if (c.loggedIn) {
      EXPECT_EQ(ctx.hubPort, hub.port());
    } else {
      // Port 0 reaches no hub: the "cannot connect" box, which is no refusal.
      EXPECT_EQ(run.boxes, std::vector<QString>{text(35009)});
      EXPECT_EQ(ctx.operatorId.load(), 0);
    }
  }
  EXPECT_EQ(LoginFailureCount(), 0);
}

TEST_F(LoginFormTest, AFailingFormIsShownOnceAndTheNextCallWorks) {
  fs::remove(hub.tree().path("images/login_enu.bmp"));
  DialogRun broken = runDialog(context, {});
  EXPECT_EQ(broken.exportResult, 0);
  ASSERT_EQ(broken.boxes.size(), 1u);
  EXPECT_TRUE(broken.boxes[0].contains("login_enu.bmp"));
  EXPECT_EQ(UserLoginForm, nullptr);

  fs::copy_file(qarv::test::sourceDir() + "/images/login_enu.bmp", hub.tree().path("images/login_enu.bmp"));
  DialogRun exited = runDialog(context, {});
  EXPECT_EQ(exited.exportResult, 0);
  EXPECT_FALSE(exited.closedByItself);
  DialogRun loggedIn = runDialog(context, {login("admin", kAdminPassword)});
  EXPECT_EQ(loggedIn.exportResult, 1);
}

}  // namespace
