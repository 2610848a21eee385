// The installation as scripts/db.sh sets it up (its own MariaDB, the database password and the file
// depot's credentials made at the first start, the first operator), then the real hub and file
// depot: the system-parameter form's query and an unchanged save leave [FILE] as set-up wrote it and
// the depot protected, and a copy of the database holds no session secret and no password in clear.
#include <curl/curl.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/toolbelt/ini.h"
#include "platform/toolbelt/passwordstore.h"
#include "platform/toolbelt/secrets.h"
#include "server/modules/admin/tests/admin_client.h"
#include "tests/support/installtree.h"
#include "tests/support/sessionsecret.h"
#include "tests/support/testenv.h"

namespace admin::test {
namespace {

using qarv::test::InstallTree;
using qarv::test::RunningProgram;

constexpr const char* kAdminPassword = "first-admin-pw";

std::string quotedForShell(const std::string& s) { return "'" + s + "'"; }

// Runs a command with sh; its exit status (-1 when it did not end normally).
int shell(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void setIniKey(const std::string& path, const char* section, const char* key, const std::string& value) {
  ini_t ini = ini_open(path.c_str());
  ASSERT_NE(ini, nullptr) << path;
  EXPECT_EQ(ini_set_string_value(ini, section, key, value.c_str()), 1);
  EXPECT_EQ(ini_save(ini), 1);
  ini_close(ini);
}

std::string iniKey(const std::string& path, const char* section, const char* key) {
  ini_t ini = ini_open(path.c_str());
  std::string v = ini_get_string_value(ini, section, key, "<missing>");
  ini_close(ini);
  return v;
}

size_t ignoreBody(char*, size_t size, size_t n, void*) { return size * n; }

// An upload to the depot as a CPE makes it: PUT, with Digest credentials when a user is given; the
// HTTP status (0 when no answer came).
long upload(int port, const std::string& name, const std::string& user = "", const std::string& password = "") {
  CURL* c = curl_easy_init();
  if (!c) return 0;
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/upload/" + name;
  const std::string body = "not a backup";
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, "PUT");
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, ignoreBody);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, 20L);
  curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  if (!user.empty()) {
    curl_easy_setopt(c, CURLOPT_HTTPAUTH, CURLAUTH_DIGEST);
    curl_easy_setopt(c, CURLOPT_USERNAME, user.c_str());
    curl_easy_setopt(c, CURLOPT_PASSWORD, password.c_str());
  }
  long status = 0;
  if (curl_easy_perform(c) == CURLE_OK) curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(c);
  return status;
}

// The seventeen parameters of a query reply sent back as the form sends them on OK.
std::vector<Field> unchangedSave(const Body& query) {
  std::vector<Field> fields{Octets{"admin"}};
  for (const Element& e : query) fields.push_back(e.type == 2 ? Field(e.value) : Field(Octets{e.text}));
  return fields;
}

class SetupPath : public ::testing::Test {
 protected:
  // One database server for the suite: its first start is the set-up under test, and it is slow.
  static void SetUpTestSuite() {
    tree = new InstallTree("setup-path", {"hub", "adminsetup", "storepassword", "filedepot"});
    for (const char* file : {"server.ini", "systemParam.ini"})
      std::filesystem::copy_file(qarv::test::sourceDir() + "/conf/" + file, tree->path(std::string("conf/") + file));
    hubPort = qarv::test::freeTcpPort();
    depotPort = qarv::test::freeTcpPort();
    const std::string server = tree->path("conf/server.ini");
    setIniKey(server, "CORE", "ListenAddr", "127.0.0.1");
    setIniKey(server, "CORE", "ListenPort", std::to_string(hubPort));
    setIniKey(server, "CORE", "DataBasePort", std::to_string(qarv::test::freeTcpPort()));
    setIniKey(server, "LOG", "LogDirName", "log");
    setIniKey(tree->path("conf/systemParam.ini"), "FILE", "ServerPort", std::to_string(depotPort));
    setupStatus = shell("QARV_ROOT=" + quotedForShell(tree->dir()) + " QARV_ADMIN_PASSWORD=" + kAdminPassword + " " +
                        quotedForShell(qarv::test::sourceDir() + "/scripts/db.sh") + " start >" +
                        quotedForShell(tree->path("log/setup.txt")) + " 2>&1");
  }
  static void TearDownTestSuite() {
    shell("QARV_ROOT=" + quotedForShell(tree->dir()) + " " + quotedForShell(qarv::test::sourceDir() + "/scripts/db.sh") +
          " stop >/dev/null 2>&1");
    delete tree;
    tree = nullptr;
  }

  void SetUp() override {
    ASSERT_EQ(setupStatus, 0) << tree->readFile("log/setup.txt");
    setenv("QARV_RUN_DIR", tree->path("run").c_str(), 1);
    ASSERT_TRUE(hub.start(*tree, "hub 0 0 1033"));
    ASSERT_TRUE(qarv::test::waitFor([] { return qarv::test::portOpen(hubPort); }, 20000)) << tree->logText();
  }
  void TearDown() override {
    depot.terminate();
    hub.terminate();
  }

  std::string systemParamIni() { return tree->readFile("conf/systemParam.ini"); }
  // Logs the first operator in; its session's secret (the test's connections open with it).
  std::string logInAdmin() {
    Single r = ask(hubPort, request(1, 1, {Bits{"admin"}, Bits{kAdminPassword}, hubPort, 0}));
    EXPECT_EQ(r.result(), 1) << tree->logText();
    if (r.body.empty()) return {};
    qarv::test::setSessionSecret(r.body.back().text);
    return r.body.back().text;
  }
  Body querySystemParam() {
    Single q = ask(hubPort, request(7, 1, {}));
    EXPECT_EQ(q.body.size(), 18u);  // the seventeen parameters and the change counter
    return q.body;
  }
  // Statements and dumps of the installation's database, as its operating-system administrator.
  std::string dbClient(const char* program) {
    return std::string(program) + " --no-defaults -S " + quotedForShell(tree->path("run/mariadb.sock")) +
           " -u \"$(id -un)\" xelt_db";
  }
  void sql(const std::string& statement) {
    tree->writeFile("tmp/statement.sql", statement);
    ASSERT_EQ(shell(dbClient("mariadb") + " <" + quotedForShell(tree->path("tmp/statement.sql"))), 0) << statement;
  }
  std::string dump() {
    const std::string file = tree->path("tmp/dump.sql");
    EXPECT_EQ(shell(dbClient("mariadb-dump") + " >" + quotedForShell(file)), 0);
    return tree->readFile("tmp/dump.sql");
  }

  static InstallTree* tree;
  static int setupStatus, hubPort, depotPort;
  RunningProgram hub, depot;
};

InstallTree* SetupPath::tree = nullptr;
int SetupPath::setupStatus = -1, SetupPath::hubPort = 0, SetupPath::depotPort = 0;

TEST_F(SetupPath, AQueryAndAnUnchangedSaveLeaveTheDepotAsSetUpProtectedIt) {
  const std::string file = tree->path("conf/systemParam.ini");
  // What set-up made, and what scripts/run.sh adds: the address CPEs reach the depot at.
  ASSERT_EQ(iniKey(file, "FILE", "AuthMode"), "2");
  const std::string user = iniKey(file, "FILE", "AuthUsername");
  ASSERT_EQ(user.rfind("depot-", 0), 0u);
  const std::string stored = iniKey(file, "FILE", "AuthPassword");
  ASSERT_TRUE(toolbelt::isProtectedStored(stored));
  const std::string password = toolbelt::passwordFromStored(stored);
  ASSERT_GE(password.size(), 6u);
  ASSERT_LE(password.size(), 14u) << "what the system-parameter form takes";
  setIniKey(file, "FILE", "ServerIP", "127.0.0.1");
  const std::string before = systemParamIni();

  logInAdmin();
  const Body shown = querySystemParam();
  ASSERT_EQ(shown.size(), 18u);
  // The form shows what the depot and the CWMP endpoint use.
  EXPECT_EQ(shown[3].value, 0) << "file server on";
  EXPECT_EQ(shown[4].text, "127.0.0.1");
  EXPECT_EQ(shown[5].value, depotPort);
  EXPECT_EQ(shown[6].value, 2);
  EXPECT_EQ(shown[7].text, user);
  EXPECT_EQ(shown[8].text, password);
  EXPECT_EQ(ask(hubPort, request(7, 2, unchangedSave(shown))).result(), 1);
  EXPECT_EQ(systemParamIni(), before) << "an unchanged save changes nothing in the file";
  EXPECT_EQ(querySystemParam().size(), 18u);

  // The depot started after the save still wants the credentials, and takes them.
  ASSERT_TRUE(depot.start(*tree, "filedepot 0 0 1033"));
  ASSERT_TRUE(qarv::test::waitFor([] { return qarv::test::portOpen(depotPort); }, 20000)) << tree->logText();
  EXPECT_EQ(upload(depotPort, "00AABB-SN1.cfg"), 401);
  EXPECT_EQ(upload(depotPort, "00AABB-SN1.cfg", user, "wrong-pw"), 401);
  EXPECT_EQ(upload(depotPort, "00AABB-SN1.cfg", user, password), 201);

  // A change reaches the file whole: the new password is what the depot checks after its restart.
  std::vector<Field> changed = unchangedSave(querySystemParam());  // as a form opened now reads them
  changed[9] = Octets{"changed-pw1"};
  ASSERT_EQ(ask(hubPort, request(7, 2, changed)).result(), 1);
  EXPECT_EQ(toolbelt::passwordFromStored(iniKey(file, "FILE", "AuthPassword")), "changed-pw1");
  EXPECT_EQ(iniKey(file, "FILE", "AuthUsername"), user);
  EXPECT_EQ(iniKey(file, "FILE", "AuthMode"), "2");
  EXPECT_EQ(iniKey(file, "FILE", "ServerIP"), "127.0.0.1");
  EXPECT_EQ(iniKey(file, "FILE", "ServerPort"), std::to_string(depotPort));
  depot.terminate();
  ASSERT_TRUE(depot.start(*tree, "filedepot 0 0 1033"));
  ASSERT_TRUE(qarv::test::waitFor([] { return qarv::test::portOpen(depotPort); }, 20000));
  EXPECT_EQ(upload(depotPort, "00AABB-SN2.cfg"), 401);
  EXPECT_EQ(upload(depotPort, "00AABB-SN2.cfg", user, password), 401);
  EXPECT_EQ(upload(depotPort, "00AABB-SN2.cfg", user, "changed-pw1"), 201);
}

TEST_F(SetupPath, ADatabaseCopyHoldsNoSessionSecretAndNoPasswordInClear) {
  // Rows of an older installation, in the clear: read as they stand, protected on the next write.
  sql("UPDATE t_system_param SET GENERALPASSWORD = 'old-general-pw' WHERE ID = 1");
  sql("INSERT INTO t_device_auth_user (USERNAME, PASSWORD) VALUES ('old-cpe', 'old-cpe-pw')");
  // A session of an older hub kept its secret itself, protected: the next start of set-up drops it.
  std::string oldForm;
  ASSERT_TRUE(toolbelt::passwordToStored("00112233445566778899aabbccddeeff", oldForm));
  sql("INSERT INTO t_onlineoperator (LOGINNAME, LOGINIP, PUSHSECRET) VALUES ('old-session', '127.0.0.9', '" + oldForm +
      "')");
  const std::string fileBefore = systemParamIni();
  ASSERT_EQ(shell("QARV_ROOT=" + quotedForShell(tree->dir()) + " " +
                  quotedForShell(qarv::test::sourceDir() + "/scripts/db.sh") + " start >/dev/null 2>&1"),
            0);
  EXPECT_EQ(systemParamIni(), fileBefore) << "a later start makes no new credentials";

  const std::string secret = logInAdmin();
  ASSERT_EQ(secret.size(), 32u);
  Body shown = querySystemParam();
  ASSERT_EQ(shown.size(), 18u);
  EXPECT_EQ(shown[16].text, "old-general-pw");
  std::vector<Field> save = unchangedSave(shown);
  // Each save of the form carries the change counter its own last save moved on.
  auto next = [&save, counter = shown[17].value]() mutable { save.back() = Field(++counter); };
  ASSERT_EQ(ask(hubPort, request(7, 2, save)).result(), 1);
  next();
  save[14] = Octets{"acs-pass-17"};
  ASSERT_EQ(ask(hubPort, request(7, 2, save)).result(), 1);
  next();
  shown = querySystemParam();
  EXPECT_EQ(shown[13].text, "acs-pass-17");
  EXPECT_EQ(shown[16].text, "old-general-pw");
  save[17] = Octets{"general-pw-17"};
  ASSERT_EQ(ask(hubPort, request(7, 2, save)).result(), 1);
  EXPECT_EQ(querySystemParam()[16].text, "general-pw-17");

  // CPE users: the list gives the passwords back to the form that edits them.
  ASSERT_EQ(ask(hubPort, request(6, 2, {Octets{"admin"}, Octets{"cpe-1"}, Octets{"cpe-user-pw"}, Octets{""}})).result(),
            1);
  List users = askList(hubPort, request(6, 1, {}));
  ASSERT_TRUE(users.complete);
  std::map<std::string, std::string> passwordOf;
  for (const Body& u : users.records) passwordOf[u.at(1).text] = u.at(2).text;
  EXPECT_EQ(passwordOf["cpe-1"], "cpe-user-pw");
  EXPECT_EQ(passwordOf["old-cpe"], "old-cpe-pw");
  const std::string oldId = std::to_string(users.records.at(0).at(0).value);
  ASSERT_EQ(ask(hubPort, request(6, 4, {Octets{"admin"}, std::stoi(oldId), Octets{"old-cpe"}, Octets{"old-cpe-pw"},
                                        Octets{"renamed"}}))
                .result(),
            1);

  // A second login of the operator, which takes the place of the first session.
  const std::string secret2 = logInAdmin();
  ASSERT_EQ(secret2.size(), 32u);

  const std::string copy = dump();
  ASSERT_NE(copy.find(toolbelt::pushSecretOf(secret2)), std::string::npos) << "the value that opens pushes is kept";
  const std::string depotPassword = toolbelt::passwordFromStored(iniKey(tree->path("conf/systemParam.ini"), "FILE",
                                                                        "AuthPassword"));
  for (const std::string& clear : {secret, secret2, std::string(kAdminPassword), depotPassword,
                                   std::string("acs-pass-17"), std::string("general-pw-17"),
                                   std::string("old-general-pw"), std::string("cpe-user-pw"), std::string("old-cpe-pw")})
    EXPECT_EQ(copy.find(clear), std::string::npos) << clear;
  // Nor any form of a session's secret that the machine key opens.
  const size_t sessions = copy.find("INSERT INTO `t_onlineoperator`");
  ASSERT_NE(sessions, std::string::npos);
  const std::string sessionRows = copy.substr(sessions, copy.find('\n', sessions) - sessions);
  EXPECT_EQ(sessionRows.find("{P1}"), std::string::npos) << sessionRows;
  EXPECT_EQ(copy.find("00112233445566778899aabbccddeeff"), std::string::npos);
}

}  // namespace
}  // namespace admin::test
