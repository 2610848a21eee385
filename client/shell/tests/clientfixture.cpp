/*
 * Sets up the process around a running hub (environment variables, working directory, message box
 * hook) and takes one main window through construction, login and start-up. The order matters:
 * makeWindow comes first because the login sends the window's listening port, then logIn or
 * logInAs fills the form's session fields, and finishStartup goes on from those. startSession and
 * startSessionAs chain these steps and show the window only when each succeeded. addOperator and
 * addDeviceRow work on the hub's database and need no window.
 */
#include "client/shell/tests/clientfixture.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "plugins/host/langtext.h"
#include "plugins/host/logintime.h"
#include "plugins/host/password_encoding.h"
#include "platform/vcl/tests/qtapp.h"
#include "plugins/admin/admin_requests.h"
#include "tests/support/testenv.h"

using namespace qarv::admin;

namespace clienttest {

QApplication& app() {
  // Qt picks its platform when the application object is built, so this must be set before
  // vcltest::app(); the 1 also replaces a value inherited from the shell.
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  return vcltest::app();
}

bool processUntil(const std::function<bool()>& done, int timeoutMs) {
  app();
  return vcltest::processUntil(done, timeoutMs);
}

void processFor(int ms) {
  // The condition never holds, so the loop runs for the full time.
  processUntil([] { return false; }, ms);
}

ClientFixture::ClientFixture(bool databaseProxy) : hub("client", kAdminPassword, databaseProxy) {
  app();
  // Kept before the directory changes below, so that the destructor can go back to it.
  oldDir_ = std::filesystem::current_path().string();
  setenv("QARV_PLUGIN_DIR", (qarv::test::root() + "/bin").c_str(), 1);
  setenv("QARV_LANGUAGE_DIR", (qarv::test::root() + "/language").c_str(), 1);
  SetLanguageId(1033);
  LoadLangLibrary(1033);
  // The pictures of the login and loading forms, as an installation has them.
  std::error_code ec;
  // With `ec` a link that cannot be made does not throw, and the set-up goes on.
  std::filesystem::create_directory_symlink(qarv::test::root() + "/images", hub.tree().path("images"), ec);
  std::filesystem::remove(hub.tree().path("help"), ec);  // an empty folder of the tree gives way
  std::filesystem::create_directory_symlink(qarv::test::root() + "/help", hub.tree().path("help"), ec);
  // The client opens its files by relative paths such as ../conf/client.ini, which resolve from
  // the tree's bin directory.
  std::filesystem::current_path(hub.tree().binDir());
  const int port = qarv::test::freeTcpPort();
  // A range instead of one port: with 40000 free, the listener may take 40000 to 40020, should
  // another process grab the first meanwhile.
  writeClientIni(port, port + 20);
  // The hook holds `this`, so the destructor has to clear it. boxAnswer is read at each box, so a
  // test can change it between two boxes.
  vcl::SetMessageBoxHook([this](const vcl::MessageBoxCall& call) {
    boxes.push_back({call.text.toStdString(), call.type});
    return boxAnswer;
  });
}

ClientFixture::~ClientFixture() {
  if (form) {
    form->connectionLost = 1;  // no question, no logout while tearing down
    // The window goes while the hook and the hub still exist; members are destroyed only after
    // this body.
    form.reset();
  }
  vcl::SetMessageBoxHook({});
  std::filesystem::current_path(oldDir_);
}

void ClientFixture::writeClientIni(int minPort, int maxPort) {
  hub.tree().writeIni("conf/client.ini", {{"MAIN/LanguageID", "1033"},
                                          {"LISTEN/ListenAF", "TCPIPv4"},
                                          {"LISTEN/ListenAddr", "0.0.0.0"},
                                          {"LISTEN/ListenMinPort", std::to_string(minPort)},
                                          {"LISTEN/ListenMaxPort", std::to_string(maxPort)},
                                          {"LISTEN/MaxConnection", "10"}});
}

TMainForm& ClientFixture::makeWindow() {
  // On a second call the new window is built before the old one is destroyed, and references to
  // the old one dangle.
  form = std::make_unique<TMainForm>();
  return *form;
}

int ClientFixture::logIn(int hubPort) { return logInAs("admin", kAdminPassword, hubPort); }

int ClientFixture::logInAs(const std::string& name, const std::string& password, int hubPort) {
  LoginSession session;
  const int port = hubPort ? hubPort : hub.port();
  const int result = loginRequest("127.0.0.1", port, name, password, form->listenPort, session);
  // A refused login leaves the form's session fields as they were.
  if (result != 1) return result;
  form->hubHost = "127.0.0.1";
  form->hubPort = port;
  form->loginName = name;
  form->SetLoginPassword(session.password);
  form->SetSessionSecret(session.secret);
  form->operatorId = session.operatorId;
  form->passwordAlgorithm = session.passwordAlgorithm;
  StampLoginTime(*form);
  form->SetLoginKeyText(session.keyText);
  return result;
}

int ClientFixture::addOperator(const std::string& name, const std::string& password, int algorithm,
                               const std::vector<std::string>& rights, const std::string& keyText) {
  UserData user;
  user.loginName = name;
  user.fullName = "Test Operator";
  user.passwordAlgorithm = algorithm;
  user.keyText = keyText;
  user.password = encodePassword(algorithm, password, keyText);
  // The hub takes requests only from an operator with a live session.
  LoginSession admin;
  if (loginRequest("127.0.0.1", hub.port(), "admin", kAdminPassword, 0, admin) != 1) return 0;
  if (addOperatorRequest("127.0.0.1", hub.port(), "admin", user) != 1 || user.id == 0) return 0;
  // Clears whatever rights the new id already has, so that an empty `rights` really means none.
  hub.db().exec("DELETE FROM t_operator_auth WHERE OPERATORID = " + std::to_string(user.id));
  for (const std::string& right : rights)
    hub.db().exec("INSERT INTO t_operator_auth (OPERATORID, RIGHTID) VALUES (" + std::to_string(user.id) + ", '" +
                  right + "')");
  return user.id;
}

bool ClientFixture::finishStartup() { return form->FinishStartup(); }

bool ClientFixture::startSessionAs(const std::string& name, const std::string& password) {
  makeWindow();
  if (logInAs(name, password) != 1 || !finishStartup()) return false;
  form->show();
  return true;
}

bool ClientFixture::startSession(int hubPort, int seconds) {
  makeWindow();
  if (logIn(hubPort) != 1 || !finishStartup()) return false;
  form->show();
  // Set after the start-up, which therefore ran with the form's own interval.
  form->keepAliveSeconds = seconds;
  return true;
}

void ClientFixture::addDeviceRow(const std::string& oui, const std::string& serial, const std::string& name,
                                 int status, const std::string& longText) {
  // `longText` fills four columns at once: remarks, connection request URL, user name and
  // password. No request goes to the hub, so rows meant for the loading belong before
  // finishStartup.
  hub.db().exec("INSERT INTO t_device (NAME, OUI, MANUFACTURER, SERIALNUMBER, PRODUCTCLASS,  REMARKS, "
                "CONNECTIONREQUESTURL, USERNAME, PASSWORD, STATUS, GROUPID) VALUES ('" +
                name + "', '" + oui + "', 'Example Networks', '" + serial + "', 'GW-1000', '" + longText + "', '" +
                longText + "', '" + longText + "', '" + longText + "', " + std::to_string(status) + ", -1)");
}

}  // namespace clienttest
