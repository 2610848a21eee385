#include "server/modules/admin/tests/admin_fixture.h"

#include "tests/support/sessionsecret.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/toolbelt/encrypt.h"
#include "platform/toolbelt/log.h"
#include "server/modules/admin/admin.h"
#include "server/modules/admin/passwords.h"
#include "server/modules/common/module_frame.h"
#include "server/modules/common/tests/acting_operator.h"
#include "tests/support/testenv.h"

namespace admin::test {

void AdminTest::SetUp() {
  qarv::modules::setRefusalLogInterval(std::chrono::milliseconds(0));  // each refusal leaves its record
  logDir = qarv::test::makeTempDir("admin-log");
  ASSERT_EQ(set_logfile_path(logDir.c_str()), 1);
  confDir = qarv::test::makeTempDir("admin-conf");
  std::filesystem::copy_file(qarv::test::sourceDir() + "/conf/systemParam.ini", confDir + "/systemParam.ini");
  setConfFolder(confDir);
  db = std::make_unique<qarv::test::TestDatabase>("admin");
  db_init(2);
  pool = db_open(2, 1, 4, db->name().c_str(), db->host().c_str(), db->port(), db->user().c_str(),
                 db->password().c_str());
  ASSERT_NE(pool, nullptr) << db_get_last_error(nullptr);
  if (withActingOperator) adminSession = qarv::modules::test::openActingSession(*db);
  server = std::make_unique<qarv::test::ModuleServer>(&adminRequestMain, pool);
  ASSERT_NE(server->port(), 0);
}

void AdminTest::TearDown() {
  server.reset();
  if (pool) db_close(pool);
  db.reset();
}

std::string AdminTest::logText() const {
  std::ifstream in(get_logfile_name());
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

int AdminTest::addOperator(const std::string& login, const std::string& plain, int algorithm, int strategy,
                           const std::string& group) {
  std::vector<Field> f{Octets{"admin"}, Bits{login}, Null{}, algorithm};
  if (algorithm == 0) f.push_back(Bits{std::to_string(TOOLBELT_DEFAULT_PASSWORD_KEY)});
  f.push_back(Bits{encodePassword(algorithm, plain, TOOLBELT_DEFAULT_PASSWORD_KEY)});
  f.push_back(Bits{group});
  f.push_back(Null{});
  f.push_back(strategy);
  // Always in admin's session, whichever session the test acts in.
  const std::string acting = qarv::test::sessionSecret();
  qarv::modules::test::actAs(adminSession);
  Single r = ask(port(), request(1, 2, f));
  qarv::test::setSessionSecret(acting);
  EXPECT_TRUE(r.received);
  EXPECT_EQ(r.result(), 1) << "AddOperator " << login;
  return r.body.size() > 1 ? r.body[1].value : 0;
}

Single AdminTest::login(const std::string& name, const std::string& password, int listenPort) {
  return ask(port(), request(1, 1, {Bits{name}, Bits{password}, 3030, listenPort}));
}

void AdminTest::actIn(const Single& loginReply) {
  ASSERT_EQ(loginReply.result(), 1);
  ASSERT_GT(loginReply.body.size(), 4u);
  qarv::test::setSessionSecret(loginReply.body.back().text);
}

void AdminTest::actAsAdmin() { qarv::modules::test::actAs(adminSession); }

std::string AdminTest::storedPassword(const std::string& login) {
  return db->scalar("SELECT PASSWORD FROM t_operator WHERE LOGINNAME = '" + login + "'");
}

}  // namespace admin::test
