/*
 * Answers message boxes from a queue and gives the settings tests a running hub, an admin session
 * and a connection pool on the hub's database. SetUp logs admin in and then opens the pool;
 * useAdminSession copies that session into a client context, so it needs SetUp to have run. The
 * log writer borrows a pooled connection for one row and gives it back. A timer-driven helper
 * repeats a step while the event loop turns.
 */
#include "plugins/admin/tests/settings_fixture.h"

#include "plugins/host/hub_session.h"

#include <QApplication>
#include <QTimer>

#include "plugins/host/langtext.h"
#include "platform/datavault/bind.h"
#include "platform/vcl/tests/qtapp.h"
#include "server/modules/common/oplog/oplog.h"

using namespace qarv::admin;

namespace admin_test {

Boxes::Boxes() {
  old_ = vcl::SetMessageBoxHook([this](const vcl::MessageBoxCall& call) {
    texts_.push_back(call.text);
    // The low four bits of the type name the button set. With no answer queued a Yes/No box gets
    // Yes and another box OK, so an unexpected box cannot stall a test.
    if (answers_.empty()) return (call.type & 0xF) == vcl::MB_YESNO ? vcl::IDYES : vcl::IDOK;
    const int a = answers_.front();
    answers_.pop_front();
    return a;
  });
}

Boxes::~Boxes() { vcl::SetMessageBoxHook(old_); }

QString Text(unsigned id) { return QString::fromStdString(LoadLangString(id)); }

void SettingsHub::SetUp() {
  vcltest::app();
  ASSERT_NE(hub.port(), 0);
  ASSERT_EQ(loginRequest("127.0.0.1", hub.port(), "admin", hub.adminPassword(), 4200, admin), kAdminOk);
  db_init(2);
  pool = db_open(2, 1, 2, hub.db().name().c_str(), hub.db().host().c_str(), hub.db().port(), hub.db().user().c_str(),
                 hub.db().password().c_str());
  ASSERT_NE(pool, nullptr);
}

void SettingsHub::TearDown() {
  // The pool is still null when an assertion ended SetUp early, and TearDown runs all the same.
  if (pool) db_close(pool);
}

LoginSession SettingsHub::logIn(const std::string& login, const std::string& password, int listenPort) {
  LoginSession s;
  EXPECT_EQ(loginRequest("127.0.0.1", hub.port(), login, password, listenPort, s), kAdminOk) << login;
  return s;
}

void SettingsHub::useAdminSession(StandaloneContext& ctx) {
  ctx.hubHost = "127.0.0.1";
  ctx.hubPort = hub.port();
  ctx.loginName = "admin";
  ctx.SetLoginPassword(admin.password);
  qarv::plugin::SetHubSessionSecret(&ctx, admin.secret);
  ctx.operatorId = admin.operatorId;
  ctx.passwordAlgorithm = admin.passwordAlgorithm;
  ctx.SetLoginKeyText(admin.keyText);
  ctx.rightIds.clear();
  ASSERT_EQ(queryOperatorAuthRequest("127.0.0.1", hub.port(), "admin", ctx.rightIds), kAdminOk);
}

void SettingsHub::addOperator(const std::string& login, const std::string& password,
                              const std::vector<std::string>& rights) {
  hub.addOperatorHolding(login, password, rights);
}

int SettingsHub::writeLog(const std::string& op, const std::string& ip, int module, long long time,
                          const std::string& desc, int result, const std::string& reason) {
  DbConnection* conn = db_get_connection(pool);
  EXPECT_NE(conn, nullptr);
  GOperLog log;
  log.OPERATOR = op;
  log.IPADDRESS = ip;
  log.MODULEID = module;
  log.OPERTIME = time;
  log.OPERDESC = desc;
  log.RESULT = result;
  log.FAILREASON = reason;
  EXPECT_EQ(log.addOperLog(conn), 1);
  db_free_connection(pool, conn);
  return log.ID;
}

bool drive(const std::function<bool()>& step) {
  bool done = false;
  QTimer timer;
  timer.setInterval(20);
  QObject::connect(&timer, &QTimer::timeout, [&] {
    // A timeout can still arrive after the step has succeeded; done keeps the step from running
    // again.
    if (!done) done = step();
  });
  timer.start();
  return vcltest::processUntil([&] { return done; }, 10000);
}

}  // namespace admin_test
