#include "client/shell/tests/clientfixture.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "client/common/langtext.h"
#include "client/common/logintime.h"
#include "platform/vcl/tests/qtapp.h"
#include "plugins/admin/admin_requests.h"
#include "tests/support/testenv.h"

namespace clienttest {

QApplication& app() {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  return vcltest::app();
}

bool processUntil(const std::function<bool()>& done, int timeoutMs) {
  app();
  return vcltest::processUntil(done, timeoutMs);
}

void processFor(int ms) {
  processUntil([] { return false; }, ms);
}

ClientFixture::ClientFixture() {
  app();
  oldDir_ = std::filesystem::current_path().string();
  setenv("QARV_PLUGIN_DIR", (qarv::test::root() + "/bin").c_str(), 1);
  setenv("QARV_LANGUAGE_DIR", (qarv::test::root() + "/language").c_str(), 1);
  SetLanguageId(1033);
  LoadLangLibrary(1033);
  // The pictures of the login and loading forms, as an installation has them.
  std::error_code ec;
  std::filesystem::create_directory_symlink(qarv::test::root() + "/images", hub.tree().path("images"), ec);
  std::filesystem::current_path(hub.tree().binDir());
  const int port = qarv::test::freeTcpPort();
  writeClientIni(port, port + 20);
  vcl::SetMessageBoxHook([this](const vcl::MessageBoxCall& call) {
    boxes.push_back({call.text.toStdString(), call.type});
    return boxAnswer;
  });
}

ClientFixture::~ClientFixture() {
  if (form) {
    form->connectionLost = 1;  // no question, no logout while tearing down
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
  form = std::make_unique<TMainForm>();
  return *form;
}

int ClientFixture::logIn(int hubPort) {
  std::string password = kAdminPassword;
  int algorithm = -1, operatorId = 0;
  const int port = hubPort ? hubPort : hub.port();
  const int result = loginRequest("127.0.0.1", port, "admin", password, algorithm, operatorId, form->listenPort);
  if (result != 1) return result;
  form->hubHost = "127.0.0.1";
  form->hubPort = port;
  form->loginName = "admin";
  form->loginPassword = password;
  form->operatorId = operatorId;
  form->passwordAlgorithm = algorithm;
  form->loginTime = LoginTimeText();
  return result;
}

bool ClientFixture::finishStartup() { return form->FinishStartup(); }

bool ClientFixture::startSession(int hubPort, int seconds) {
  makeWindow();
  if (logIn(hubPort) != 1 || !finishStartup()) return false;
  form->show();
  form->keepAliveSeconds = seconds;
  return true;
}

void ClientFixture::addDeviceRow(const std::string& oui, const std::string& serial, const std::string& name,
                                 int status, const std::string& longText) {
  hub.db().exec("INSERT INTO t_device (NAME, OUI, MANUFACTURER, SERIALNUMBER, PRODUCTCLASS,  REMARKS, "
                "CONNECTIONREQUESTURL, USERNAME, PASSWORD, STATUS, GROUPID) VALUES ('" +
                name + "', '" + oui + "', 'Example Networks', '" + serial + "', 'GW-1000', '" + longText + "', '" +
                longText + "', '" + longText + "', '" + longText + "', " + std::to_string(status) + ", -1)");
}

}  // namespace clienttest
