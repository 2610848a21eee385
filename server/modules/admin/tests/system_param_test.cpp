// System parameters: the record round trip, the mirror in systemParam.ini and the console's
// message 1224 after a change of the file server's settings.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "platform/toolbelt/ini.h"
#include "platform/toolbelt/passwordstore.h"
#include "platform/win32/winmsg.h"
#include "server/modules/admin/tests/admin_fixture.h"
#include "server/modules/common/tests/oplog_rows.h"
#include "tests/support/testenv.h"

namespace admin::test {
namespace {

struct Params {
  int operatorIdle = 15, operSame = 1, heartTime = 30, fileStatus = 0;
  std::string fileIP = "192.168.1.10";
  int filePort = 9191, fileMode = 2;
  std::string fileUserName = "depot", filePassword = "depot-pw";
  int statusPoll = 10, configPoll = 120, cycleNotifyTime = 300;
  std::string connUserName = "acs", connPassword = "acs-pass";
  int autoAddCpe = 1, passStatus = 0;
  std::string generalPassword = "general-pw";

  std::vector<Field> fields() const {
    return {Octets{"admin"}, operatorIdle, operSame, heartTime, fileStatus, Octets{fileIP}, filePort, fileMode,
            Octets{fileUserName}, Octets{filePassword}, statusPoll, configPoll, cycleNotifyTime, Octets{connUserName},
            Octets{connPassword}, autoAddCpe, passStatus, Octets{generalPassword}};
  }
};

class SystemParamTest : public AdminTest {
 protected:
  void SetUp() override {
    AdminTest::SetUp();
    runDir = qarv::test::makeTempDir("admin-run");
    setenv("QARV_RUN_DIR", runDir.c_str(), 1);
    setenv("QARV_LANGUAGE_DIR", (qarv::test::root() + "/language").c_str(), 1);
    std::ofstream(confDir + "/server.ini") << "[MAIN]\nLanguageID=1033\n";
  }
  std::string ini(const char* section, const char* key) {
    ini_t h = ini_open((confDir + "/systemParam.ini").c_str());
    std::string v = ini_get_string_value(h, section, key, "<missing>");
    ini_close(h);
    return v;
  }
  std::string runDir;
};

TEST_F(SystemParamTest, SetThenQueryGivesTheRecordBackAndMirrorsTheIniKeys) {
  Params p;
  std::atomic<int> messages{0};
  qarv::win32::MessageWindow console("TMainForm", "XELT Server Console",
                                     qarv::win32::MessageWindow::direct([&](const auto& m) {
                                       if (m.message == 1224) ++messages;
                                       return qarv::win32::LRESULT{1};
                                     }));
  ASSERT_TRUE(console.registered());

  ASSERT_EQ(ask(port(), request(7, 2, p.fields())).result(), 1);
  Single q = ask(port(), request(7, 1, {}));
  ASSERT_TRUE(q.received);
  // The record right behind the header, no result code, ended by its change counter.
  ASSERT_EQ(q.body.size(), 18u);
  std::vector<Field> expected = p.fields();
  for (size_t i = 0; i < 17; ++i) {
    const Field& f = expected[i + 1];
    if (f.kind == Field::Int) EXPECT_EQ(q.body[i].value, f.value) << i;
    else EXPECT_EQ(q.body[i].text, f.text) << i;
  }

  EXPECT_EQ(ini("BASE", "HeartTime"), "30");
  EXPECT_EQ(ini("FILE", "ServerStatus"), "1");  // parameter 0 is "on"
  EXPECT_EQ(ini("FILE", "ServerIP"), "192.168.1.10");
  EXPECT_EQ(ini("FILE", "ServerPort"), "9191");
  EXPECT_EQ(ini("FILE", "AuthMode"), "2");
  EXPECT_EQ(ini("FILE", "AuthUsername"), "depot");
  EXPECT_EQ(ini("FILE", "AuthPassword").rfind("{P1}", 0), 0u);  // protected, never plain
  EXPECT_EQ(toolbelt::passwordFromStored(ini("FILE", "AuthPassword")), "depot-pw");
  EXPECT_EQ(ini("FILE", "FileDir"), "../httproot");  // keys the module does not own stay
  EXPECT_EQ(ini("POLL", "StatusPollTime"), "10");
  EXPECT_EQ(ini("NOTIFY", "CycleNotifyTime"), "300");
  EXPECT_EQ(ini("DEVICE", "AccessUsername"), "acs");
  EXPECT_EQ(ini("DEVICE", "AccessPassword").rfind("{P1}", 0), 0u);  // protected as well
  EXPECT_EQ(toolbelt::passwordFromStored(ini("DEVICE", "AccessPassword")), "acs-pass");
  EXPECT_EQ(ini("CPE", "AutoAddCPE"), "1");
  EXPECT_EQ(messages.load(), 1);
  // The stored row keeps the passwords protected as well.
  for (const char* column : {"FILEPASSWORD", "CONNPASSWORD", "GENERALPASSWORD"}) {
    const std::string stored = db->scalar(std::string("SELECT ") + column + " FROM t_system_param");
    EXPECT_TRUE(toolbelt::isProtectedStored(stored)) << column << ": " << stored;
  }
  EXPECT_EQ(toolbelt::passwordFromStored(db->scalar("SELECT GENERALPASSWORD FROM t_system_param")), "general-pw");

  // The same [FILE] again: no message; a new port: one more.
  p.heartTime = 40;
  ASSERT_EQ(ask(port(), request(7, 2, p.fields())).result(), 1);
  EXPECT_EQ(messages.load(), 1);
  p.fileStatus = 1;
  ASSERT_EQ(ask(port(), request(7, 2, p.fields())).result(), 1);
  EXPECT_EQ(ini("FILE", "ServerStatus"), "0");
  EXPECT_EQ(messages.load(), 2);

  // The file is what the depot and the CWMP endpoint use: a change made there (by set-up, the
  // console or scripts/run.sh) is what the query shows; a key the file lacks shows the stored value.
  {
    ini_t h = ini_open((confDir + "/systemParam.ini").c_str());
    ini_set_string_value(h, "FILE", "ServerIP", "192.168.1.77");
    ini_set_password_value(h, "FILE", "AuthPassword", "set-up-pw");
    ini_set_string_value(h, "DEVICE", "AccessPassword", "clear-acs");  // older files: in the clear
    ini_set_string_value(h, "POLL", "StatusPollTime", "");             // not a number: the stored one
    ini_save(h);
    ini_close(h);
  }
  Single fromFile = ask(port(), request(7, 1, {}));
  ASSERT_EQ(fromFile.body.size(), 18u);
  EXPECT_EQ(fromFile.body[4].text, "192.168.1.77");
  EXPECT_EQ(fromFile.body[8].text, "set-up-pw");
  EXPECT_EQ(fromFile.body[9].value, 10);
  EXPECT_EQ(fromFile.body[13].text, "clear-acs");
}

// The operation-log record of a save names the fields it changed (the form's captions, by text id),
// passwords by name only; a save that changes nothing says so by the plain text.
TEST_F(SystemParamTest, ASaveNamesTheParametersItChangedInTheOperationLog) {
  Params p;
  ASSERT_EQ(ask(port(), request(7, 2, p.fields())).result(), 1);
  struct Case {
    const char* what;
    std::function<void(Params&)> change;
    const char* logged;
  };
  const Case cases[] = {
      {"the heart time", [](Params& q) { q.heartTime = 45; }, "60061;38035,;"},
      {"the idle lock and the depot's password",
       [](Params& q) {
         q.operatorIdle = 25;
         q.filePassword = "depot-pw-2";
       },
       "60061;38003,63564,;"},
      {"nothing", [](Params&) {}, "60019"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int64_t since = db->created();
    const size_t before = qarv::modules::test::operLogRowsOf(*db, since, c.logged).count;
    c.change(p);
    ASSERT_EQ(ask(port(), request(7, 2, p.fields())).result(), 1);
    const auto rows = qarv::modules::test::operLogRowsOf(*db, since, c.logged);
    EXPECT_EQ(rows.count, before + 1) << rows;
    EXPECT_EQ(rows.rows.find("depot-pw"), std::string::npos) << "no value is written";
  }
}

TEST_F(SystemParamTest, OutOfRangeValuesAreRefusedAndChangeNothing) {
  const std::string before = ini("BASE", "HeartTime");
  struct Case {
    const char* what;
    void (*spoil)(Params&);
  };
  const Case cases[] = {
      {"heart time 0", [](Params& p) { p.heartTime = 0; }},
      {"idle 0", [](Params& p) { p.operatorIdle = 0; }},
      {"file address", [](Params& p) { p.fileIP = "192.168.1"; }},
      {"file mode 3", [](Params& p) { p.fileMode = 3; }},
      {"long user", [](Params& p) { p.fileUserName = std::string(31, 'u'); }},
      {"password longer than its protected form takes", [](Params& p) { p.generalPassword = std::string(58, 'g'); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Params p;
    c.spoil(p);
    EXPECT_EQ(ask(port(), request(7, 2, p.fields())).result(), 2);
  }
  EXPECT_EQ(ini("BASE", "HeartTime"), before);
  EXPECT_EQ(db->scalar("SELECT HEARTTIME FROM t_system_param"), "20");
}

TEST_F(SystemParamTest, AnUnwritableIniLeavesTheStoredRecord) {
  std::filesystem::remove(confDir + "/systemParam.ini");
  std::filesystem::create_directory(confDir + "/systemParam.ini");  // cannot be opened as a file
  EXPECT_EQ(ask(port(), request(7, 2, Params{}.fields())).result(), 0);
  EXPECT_EQ(db->scalar("SELECT HEARTTIME FROM t_system_param"), "20");
}

}  // namespace
}  // namespace admin::test
