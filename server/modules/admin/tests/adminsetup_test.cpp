// The set-up program that creates the first operator.
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

#include "platform/toolbelt/ini.h"
#include "platform/toolbelt/passwordstore.h"
#include "server/modules/admin/tests/admin_fixture.h"
#include "server/modules/common/tests/acting_operator.h"
#include "tests/support/testenv.h"

namespace admin::test {
namespace {

class AdminSetupTest : public AdminTest {
 protected:
  void SetUp() override {
    withActingOperator = false;
    AdminTest::SetUp();
    setupConf = qarv::test::makeTempDir("adminsetup-conf");
    std::string path = setupConf + "/server.ini";
    std::ofstream(path) << "[CORE]\n";
    ini_t ini = ini_open(path.c_str());
    ini_set_string_value(ini, "CORE", "DataBaseName", db->name().c_str());
    ini_set_string_value(ini, "CORE", "DataBaseHost", db->host().c_str());
    ini_set_int_value(ini, "CORE", "DataBasePort", db->port());
    ini_set_string_value(ini, "CORE", "DataBaseUser", db->user().c_str());
    ini_set_password_value(ini, "CORE", "DataBasePWD", db->password().c_str());
    ASSERT_EQ(ini_save(ini), 1);
    ini_close(ini);
  }
  // Runs adminsetup; its exit code, with its standard error in `err`.
  int run(const char* password, std::string& err) {
    if (password) setenv("QARV_ADMIN_PASSWORD", password, 1);
    else unsetenv("QARV_ADMIN_PASSWORD");
    std::string errFile = setupConf + "/stderr.txt";
    std::string cmd = qarv::test::root() + "/bin/adminsetup --conf " + setupConf + " 2>" + errFile;
    int status = std::system(cmd.c_str());
    unsetenv("QARV_ADMIN_PASSWORD");
    std::ifstream in(errFile);
    std::stringstream ss;
    ss << in.rdbuf();
    err = ss.str();
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string setupConf;
};

TEST_F(AdminSetupTest, CreatesAdminOnceWithAPasswordShownOnce) {
  std::string err;
  ASSERT_EQ(run(nullptr, err), 0) << err;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(err, m, std::regex("shown only this once: (\\S+)"))) << err;
  const std::string password = m[1];
  EXPECT_GE(password.size(), 12u);
  EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM t_operator WHERE LOGINNAME = 'admin'"), "1");
  EXPECT_NE(storedPassword("admin"), password);

  Single ok = login("admin", password);
  ASSERT_EQ(ok.result(), 1);
  EXPECT_EQ(ok.body.at(3).value, 0);  // algorithm 0
  EXPECT_EQ(storedPassword("admin").rfind("pbkdf2-sha256$", 0), 0u);
  actIn(ok);
  EXPECT_EQ(askList(port(), request(2, 2, {Octets{"admin"}})).records.size(), 99u);
  EXPECT_EQ(askList(port(), request(2, 1, {Octets{"admin"}})).records.size(), 99u);

  // A second run changes nothing and shows nothing.
  const std::string stored = storedPassword("admin");
  ASSERT_EQ(run(nullptr, err), 0);
  EXPECT_EQ(err, "");
  EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM t_operator"), "1");
  EXPECT_EQ(storedPassword("admin"), stored);
  EXPECT_EQ(login("admin", password).result(), 1);
}

TEST_F(AdminSetupTest, ThePasswordMayComeFromTheEnvironment) {
  std::string err;
  EXPECT_EQ(run("short", err), 1);
  EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM t_operator"), "0");
  ASSERT_EQ(run("Chosen-Pass-1", err), 0) << err;
  EXPECT_EQ(err.find("Chosen-Pass-1"), std::string::npos);
  EXPECT_EQ(login("admin", "Chosen-Pass-1").result(), 1);
}

TEST_F(AdminSetupTest, NothingIsCreatedWhenOperatorsExist) {
  qarv::modules::test::insertOperator(*db, "someone", {});  // no acting operator here to add one
  std::string err;
  ASSERT_EQ(run("Chosen-Pass-1", err), 0);
  EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM t_operator WHERE LOGINNAME = 'admin'"), "0");
}

}  // namespace
}  // namespace admin::test
