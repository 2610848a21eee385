// The client's hub session against the real hub: the push listener's port in the login, the
// keep-alive's re-login, a hub that stops answering, the logout on close, and the start-up
// loading of the device list.
#include <gtest/gtest.h>
#include <signal.h>

#include <QProgressBar>
#include <algorithm>

#include "plugins/host/langtext.h"
#include "client/shell/Loaddatafrm.h"
#include "client/devices/device_cache.h"
#include "client/shell/onlineuserpoll.h"
#include "client/shell/tests/clientfixture.h"
#include "client/shell/tests/relay.h"
#include "plugins/admin/Userloginfrm.h"
#include "plugins/admin/admin_requests.h"
#include "plugins/admin/online_operator_requests.h"

#include <QTimer>
#include "tests/support/testenv.h"

using namespace qarv::admin;

namespace clienttest {
namespace {

using qarv::test::freeTcpPort;

std::string text(unsigned id) { return LoadLangString(id); }

std::string onlineListenPort(qarv::test::TestDatabase& db) {
  return db.scalar("SELECT LISTENPORT FROM t_onlineoperator WHERE LOGINNAME = 'admin'");
}

// A listening socket that holds a port for the test.
class TakenPort {
 public:
  explicit TakenPort(int port) {
    server_ = wirelink_server_create([](wirelink_server*, wirelink_conn*, const unsigned char*, int) {}, nullptr);
    int err = 0;
    ok_ = wirelink_server_open(server_, WIRELINK_AF_INET, "0.0.0.0", port, 1, &err) == 0;
  }
  ~TakenPort() { wirelink_server_destroy(server_); }
  bool ok() const { return ok_; }

 private:
  wirelink_server* server_;
  bool ok_ = false;
};

TEST(ClientListenerPort, TheLoginReportsTheFirstFreePortOfTheRange) {
  struct Case {
    const char* name;
    int taken;   // ports taken from the start of the range
    int offset;  // expected listen port: start + offset; -1: none
    bool emptyRange;
  };
  const Case cases[] = {
      {"first two taken", 2, 2, false},
      {"all free", 0, 0, false},
      {"min above max", 0, -1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClientFixture f;
    int start = 0;
    std::vector<std::unique_ptr<TakenPort>> held;
    // Find a run of free ports and take the first ones of it.
    for (int attempt = 0; attempt < 10; ++attempt) {
      start = freeTcpPort();
      held.clear();
      bool ok = true;
      for (int i = 0; i < c.taken && ok; ++i) {
        held.push_back(std::make_unique<TakenPort>(start + i));
        ok = held.back()->ok();
      }
      if (ok && !qarv::test::portOpen(start + c.taken)) break;
    }
    if (c.emptyRange)
      f.writeClientIni(start + 5, start);
    else
      f.writeClientIni(start, start + 5);
    TMainForm& form = f.makeWindow();
    const int expected = c.offset < 0 ? 0 : start + c.offset;
    EXPECT_EQ(form.listenPort, expected);
    ASSERT_EQ(f.logIn(), 1);
    EXPECT_EQ(onlineListenPort(f.hub.db()), std::to_string(expected));
  }
}

// A session gone (its row deleted, or the hub stopped and started again): the state is shown, the
// client logs in again by itself where it must, and the device list is read anew once the hub is back
// (a device that registered meanwhile was pushed to nobody).
TEST(ClientSession, AGoneSessionShowsTheStateAndLogsInAgainInTheBackground) {
  ClientFixture f;
  TMainForm& form = f.makeWindow();
  ASSERT_EQ(f.logIn(), 1);
  ASSERT_TRUE(f.finishStartup());
  form.keepAliveSeconds = 1;
  const int firstSession = form.operatorId;
  const std::string lost = text(36612);

  struct Case {
    const char* name;
    std::function<void()> breakIt;
    std::function<void()> mendIt;
  };
  const Case cases[] = {
      {"session row deleted", [&] { f.hub.db().exec("DELETE FROM t_onlineoperator"); }, [] {}},
      {"hub stopped", [&] { f.hub.stop(); }, [&] { ASSERT_TRUE(f.hub.start()); }},
  };
  auto listed = [&](const std::string& serial) {
    for (int r = 0; r < form.listModel->rowCount(); ++r)
      if (form.listModel->cellText(r, 3).toStdString() == serial) return true;
    return false;
  };
  int registered = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string loginTime = form.loginTime;
    // A device that registered while the session was gone: its push went to nobody.
    const std::string serial = "GONE-" + std::to_string(++registered);
    f.addDeviceRow("0A0B0C", serial, "came meanwhile");
    ASSERT_FALSE(listed(serial));
    c.breakIt();
    ASSERT_TRUE(processUntil([&] { return form.panelText(0).toStdString() == lost; }, 10000))
        << form.panelText(0).toStdString();
    c.mendIt();
    ASSERT_TRUE(processUntil([&] { return form.panelText(0).isEmpty(); }, 20000));
    EXPECT_TRUE(processUntil([&] { return listed(serial); }, 10000)) << "the list is read anew once the hub is back";
    EXPECT_TRUE(f.boxes.empty());
    EXPECT_EQ(f.hub.db().rowCount("SELECT ID FROM t_onlineoperator WHERE LOGINNAME = 'admin'"), 1);
    if (std::string(c.name) == "session row deleted") {
      // The re-login made a new session and wrote its values into the context and panel 2.
      EXPECT_NE(form.operatorId, firstSession);
      EXPECT_EQ(f.hub.db().scalar("SELECT ID FROM t_onlineoperator"), std::to_string(form.operatorId.load()));
      EXPECT_EQ(form.panelText(2).toStdString(), text(30102) + form.loginTime);
      EXPECT_LT(form.onlineSeconds, 5u);
      // The key of an encrypted password stays for unlocking.
      if (form.passwordAlgorithm == 0) {
        EXPECT_FALSE(form.LoginKeyText().empty());
      }
    }
  }
}

TEST(ClientSession, AHubThatStopsAnsweringClosesTheClientWithoutQuestionOrLogout) {
  ClientFixture f;
  RecordingRelay relay(f.hub.port());
  ASSERT_TRUE(f.startSession(relay.port(), 1));
  TMainForm& form = *f.form;
  ASSERT_TRUE(processUntil([&] { return relay.count({1, 1, 17}) >= 2; }, 10000));  // good cycles

  ASSERT_EQ(kill(f.hub.program().pid(), SIGSTOP), 0);
  const bool closed = processUntil([&] { return !form.isVisible(); }, 40000);
  kill(f.hub.program().pid(), SIGCONT);
  ASSERT_TRUE(closed);
  ASSERT_EQ(f.boxes.size(), 1u);
  EXPECT_EQ(f.boxes[0].text, text(36613));
  EXPECT_EQ(form.connectionLost, 1);
  EXPECT_FALSE(form.onlineTimerEnabled());
  EXPECT_EQ(relay.count({1, 1, 16}), 0);
  EXPECT_EQ(f.hub.db().rowCount("SELECT ID FROM t_onlineoperator WHERE LOGINNAME = 'admin'"), 1);
}

// The hub's database away for a while, the hub itself answering: the client stays, its window and
// timers on, says so once in the status bar and shows no box; once the database is back the
// keep-alive goes on in the same session.
TEST(ClientSession, TheDatabaseAwayIsSaidOnceAndTheClientGoesOnWhenItIsBack) {
  ClientFixture f(true);
  RecordingRelay relay(f.hub.port());
  ASSERT_TRUE(f.startSession(relay.port(), 1));
  TMainForm& form = *f.form;
  const int session = form.operatorId;
  ASSERT_TRUE(processUntil([&] { return relay.count({1, 1, 17}) >= 2; }, 10000));  // good cycles
  const std::string away = text(36616);
  f.hub.databaseProxy()->cut();
  ASSERT_TRUE(processUntil([&] { return form.panelText(0).toStdString() == away; }, 20000))
      << form.panelText(0).toStdString();
  const int cyclesAway = relay.count({1, 1, 17});
  ASSERT_TRUE(processUntil([&] { return relay.count({1, 1, 17}) >= cyclesAway + 3; }, 30000)) << "the cycles go on";
  EXPECT_TRUE(form.isVisible());
  EXPECT_TRUE(form.onlineTimerEnabled());
  EXPECT_EQ(form.connectionLost, 0);
  EXPECT_EQ(form.panelText(0).toStdString(), away);
  EXPECT_TRUE(f.boxes.empty()) << f.boxes[0].text;
  f.hub.databaseProxy()->restore();
  ASSERT_TRUE(processUntil([&] { return form.panelText(0).isEmpty(); }, 30000)) << form.panelText(0).toStdString();
  const int cyclesBack = relay.count({1, 1, 17});
  ASSERT_TRUE(processUntil([&] { return relay.count({1, 1, 17}) >= cyclesBack + 2; }, 10000));
  EXPECT_TRUE(form.isVisible());
  EXPECT_TRUE(f.boxes.empty()) << f.boxes[0].text;
  EXPECT_EQ(form.operatorId, session) << "the same session";
  EXPECT_EQ(relay.count({1, 1, 1}), 1) << "no login by itself";
  EXPECT_TRUE(form.panelText(0).isEmpty());
}

// The database away for longer than a session lives without keep-alives (4 heart times): the
// outage does not age the session, so the same session goes on once the database is back, with no
// new login; the hub itself then gone is said as at any other time.
TEST(ClientSession, TheDatabaseAwayLongerThanASessionLivesKeepsTheSession) {
  ClientFixture f(true);
  // HeartTime 2: a session lives 8 s without a keep-alive.
  f.hub.tree().writeIni("conf/systemParam.ini", {{"BASE/HeartTime", "2"}, {"FILE/ServerStatus", "1"}});
  RecordingRelay relay(f.hub.port());
  ASSERT_TRUE(f.startSession(relay.port(), 2));
  TMainForm& form = *f.form;
  const int session = form.operatorId;
  ASSERT_TRUE(processUntil([&] { return relay.count({1, 1, 17}) >= 2; }, 10000));
  const std::string away = text(36616);
  f.hub.databaseProxy()->cut();
  ASSERT_TRUE(processUntil([&] { return form.panelText(0).toStdString() == away; }, 20000))
      << form.panelText(0).toStdString();
  processFor(20000);  // more than twice the 8 s
  f.hub.databaseProxy()->restore();
  ASSERT_TRUE(processUntil([&] { return form.panelText(0).isEmpty(); }, 30000)) << form.panelText(0).toStdString();
  const int cyclesBack = relay.count({1, 1, 17});
  // Past the purge's next passes (UserPollTime 0: passes follow each other).
  ASSERT_TRUE(processUntil([&] { return relay.count({1, 1, 17}) >= cyclesBack + 3; }, 20000));
  EXPECT_TRUE(form.panelText(0).isEmpty()) << form.panelText(0).toStdString();
  EXPECT_EQ(form.operatorId, session) << "the same session";
  EXPECT_EQ(relay.count({1, 1, 1}), 1) << "no login by itself";
  EXPECT_EQ(f.hub.db().scalar("SELECT ID FROM t_onlineoperator WHERE LOGINNAME = 'admin'"), std::to_string(session));
  EXPECT_TRUE(f.boxes.empty()) << f.boxes[0].text;

  // The database away again, then the hub stops answering: the client says that the connection broke.
  f.hub.databaseProxy()->cut();
  ASSERT_TRUE(processUntil([&] { return form.panelText(0).toStdString() == away; }, 20000));
  ASSERT_EQ(kill(f.hub.program().pid(), SIGSTOP), 0);
  const bool closed = processUntil([&] { return !form.isVisible(); }, 40000);
  kill(f.hub.program().pid(), SIGCONT);
  f.hub.databaseProxy()->restore();
  ASSERT_TRUE(closed) << "nothing said while the hub is gone";
  ASSERT_EQ(f.boxes.size(), 1u);
  EXPECT_EQ(f.boxes[0].text, text(36613));
  EXPECT_EQ(form.connectionLost, 1);
}

TEST(ClientSession, CloseAnsweredYesLogsOutOnceAndNothingFollows) {
  struct Case {
    const char* name;
    int answer;
    int logouts;
    bool closes;
  };
  const Case cases[] = {{"Yes", vcl::IDYES, 1, true}, {"No", vcl::IDNO, 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClientFixture f;
    RecordingRelay relay(f.hub.port());
    ASSERT_TRUE(f.startSession(relay.port(), 1));
    TMainForm& form = *f.form;
    ASSERT_TRUE(processUntil([&] { return relay.count({1, 1, 17}) >= 1; }, 10000));
    f.boxAnswer = c.answer;
    form.close();
    const int keepAlivesAtClose = relay.count({1, 1, 17});
    processFor(3000);
    ASSERT_EQ(f.boxes.size(), 1u);
    EXPECT_EQ(f.boxes[0].text, text(30110));
    EXPECT_EQ(f.boxes[0].type, vcl::MB_YESNO | vcl::MB_ICONINFORMATION);
    EXPECT_EQ(relay.count({1, 1, 16}), c.logouts);
    EXPECT_EQ(form.isVisible(), !c.closes);
    if (c.closes) {
      EXPECT_EQ(relay.count({1, 1, 17}), keepAlivesAtClose);
      EXPECT_EQ(relay.count({1, 1, 1}), 1);  // no re-login either
      EXPECT_EQ(f.hub.db().rowCount("SELECT ID FROM t_onlineoperator"), 0);
    } else {
      EXPECT_GT(relay.count({1, 1, 17}), keepAlivesAtClose);
    }
  }
}

TEST(ClientSession, AnIntervalBelowOneSecondIsTakenAsOneSecond) {
  for (int seconds : {0, -5, 1}) {
    SCOPED_TRACE(seconds);
    ClientFixture f;
    RecordingRelay relay(f.hub.port());
    ASSERT_TRUE(f.startSession(relay.port(), seconds));
    processFor(1500);
    const int before = relay.count({1, 1, 17});
    processFor(3000);
    const int cycles = relay.count({1, 1, 17}) - before;
    EXPECT_GE(cycles, 2);
    EXPECT_LE(cycles, 4);
  }
}

TEST(ClientStartup, TheDeviceListInThreePacketsMovesTheGaugeAndKeepsTheFirstOfTwoEqualKeys) {
  ClientFixture f;
  // Long texts put three devices in a reply packet, so seven devices need three packets.
  const std::string longText(250, 'x');
  f.addDeviceRow("A-B", "C", "first of the key", 0, longText);
  for (int i = 1; i <= 5; ++i) f.addDeviceRow("00AABB", "GW1000-" + std::to_string(i), "gw" + std::to_string(i), 0, longText);
  f.addDeviceRow("A", "B-C", "second of the key", 0, longText);
  TMainForm& form = f.makeWindow();
  ASSERT_EQ(f.logIn(), 1);

  TLoadDataForm loading(&form, form, [&form](const std::vector<DeviceGroupData>& g) { form.buildGroupTree(g); });
  std::vector<int> gauge;
  QObject::connect(loading.CGauge1, &QProgressBar::valueChanged, [&](int v) { gauge.push_back(v); });
  loading.ShowModal();

  EXPECT_EQ(loading.devicesResult, 1);
  ASSERT_EQ(form.devices.size(), 6u);
  EXPECT_EQ(form.devices.at("A-B-C").deviceName, "first of the key");
  EXPECT_EQ(form.devices.at("A-B-C").reserved, 0);
  // Steps B, C and D each start the gauge at 0; the devices' three packets show 33, 66, 100.
  const std::vector<int> devicesStep = {0, 33, 66, 100};
  EXPECT_NE(std::search(gauge.begin(), gauge.end(), devicesStep.begin(), devicesStep.end()), gauge.end())
      << ::testing::PrintToString(gauge);
}

// A reload reads the list over several packets; what a push stores meanwhile is newer than the
// list and stays, the rest follows the hub.
TEST(ClientStartup, AReloadKeepsWhatPushesStoredWhileTheListWasRead) {
  ClientFixture f;
  const std::string longText(250, 'x');  // three devices a packet: the list comes in three
  f.addDeviceRow("0A0B0C", "HELD-1", "at the hub", 0, longText);
  f.addDeviceRow("0A0B0C", "PUSHED-1", "at the hub", 0, longText);
  for (int i = 1; i <= 5; ++i) f.addDeviceRow("0A0B0C", "NEW-" + std::to_string(i), "at the hub", 0, longText);
  TMainForm& form = f.makeWindow();
  ASSERT_EQ(f.logIn(), 1);
  auto held = [](const std::string& serial, const std::string& name) {
    DeviceData d;
    d.oui = "0A0B0C";
    d.serialNumber = serial;
    d.deviceName = name;
    return d;
  };
  for (const char* serial : {"HELD-1", "PUSHED-1", "GONE-1"})
    form.devices[MakeDeviceKey("0A0B0C", serial)] = held(serial, "held before");

  TLoadDataForm loading(&form, form, [&form](const std::vector<DeviceGroupData>& g) { form.buildGroupTree(g); });
  bool pushed = false;
  // The first packet of the device list has been read: the pushes arrive now.
  QObject::connect(loading.CGauge1, &QProgressBar::valueChanged, [&](int v) {
    if (pushed || v <= 0 || v >= 100) return;
    pushed = true;
    form.devices.at(MakeDeviceKey("0A0B0C", "PUSHED-1")).status = 1;
    form.devices.emplace(MakeDeviceKey("0A0B0C", "ARRIVED-1"), held("ARRIVED-1", "pushed"));
  });
  loading.ShowModal();
  ASSERT_TRUE(pushed);
  ASSERT_EQ(loading.devicesResult, 1);

  struct Case {
    const char* serial;
    bool present;
    const char* name;
    int status;
  } cases[] = {
      {"HELD-1", true, "at the hub", 0},     // unchanged meanwhile: the hub's record
      {"PUSHED-1", true, "held before", 1},  // changed by a push: stays as pushed
      {"ARRIVED-1", true, "pushed", 0},      // stored by a push: stays
      {"GONE-1", false, "", 0},              // no longer at the hub
      {"NEW-5", true, "at the hub", 0},      // new at the hub
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.serial);
    auto it = form.devices.find(MakeDeviceKey("0A0B0C", c.serial));
    ASSERT_EQ(it != form.devices.end(), c.present);
    if (!c.present) continue;
    EXPECT_EQ(it->second.deviceName, c.name);
    EXPECT_EQ(it->second.status, c.status);
  }
  EXPECT_EQ(form.devices.size(), 8u);
}

TEST(ClientStartup, AFailedRightsOrDeviceLoadShowsABoxNotASilentEmptyClient) {
  ClientFixture f;
  TMainForm& form = f.makeWindow();
  ASSERT_EQ(f.logIn(), 1);
  form.hubPort = freeTcpPort();  // nothing answers there
  ASSERT_TRUE(f.finishStartup());
  ASSERT_EQ(f.boxes.size(), 1u);
  EXPECT_NE(f.boxes[0].text.find(text(31003)), std::string::npos);
  EXPECT_NE(f.boxes[0].text.find(text(31004)), std::string::npos);
  EXPECT_TRUE(form.rightIds.empty());
  EXPECT_EQ(form.keepAliveSeconds, 1);  // the system parameters could not be fetched either
  form.connectionLost = 1;
}

// A refresh whose rights reads fail (the hub cut off for them) leaves the rights of the operator's
// login as they were; rights held for the operator logged in before are never kept.
TEST(ClientStartup, AFailedRightsReadKeepsTheRightsOfTheSameOperatorOnly) {
  struct Case {
    const char* name;
    bool anotherOperator;  // logged in over the same window since the rights were read
  };
  for (const Case c : {Case{"same operator", false}, Case{"another operator", true}}) {
    SCOPED_TRACE(c.name);
    ClientFixture f;
    RecordingRelay relay(f.hub.port());
    f.addDeviceRow("0A0B0C", "KEPT-1", "lobby gateway");
    ASSERT_TRUE(f.startSession(relay.port(), 600));
    TMainForm& form = *f.form;
    const std::vector<std::string> rights = form.rightIds;
    const std::map<int, std::vector<std::string>> defaults = form.defaultRights;
    ASSERT_FALSE(defaults.empty());
    // The other operator holds every right of the first but one.
    std::vector<std::string> otherRights = rights;
    const auto dataModel = std::find(otherRights.begin(), otherRights.end(), "DEV_DATAM");
    ASSERT_NE(dataModel, otherRights.end());
    otherRights.erase(dataModel);
    if (c.anotherOperator) {
      ASSERT_NE(f.addOperator("oper-two", "Two-Pass-1", 2, otherRights), 0);
      ASSERT_EQ(f.logInAs("oper-two", "Two-Pass-1", relay.port()), 1);
    }
    const Message rightsRead{1, 2, 2}, defaultsRead{1, 5, 1};
    relay.cut(rightsRead, true);
    relay.cut(defaultsRead, true);
    ASSERT_TRUE(processUntil([&] { return relay.idle(); }));
    form.btnRefresh->click();
    EXPECT_EQ(relay.count(rightsRead), 2);
    EXPECT_EQ(relay.count(defaultsRead), 2);
    EXPECT_EQ(form.listModel->rowCount(), 1) << "the device list itself was read";
    if (c.anotherOperator) {
      EXPECT_TRUE(form.rightIds.empty()) << ::testing::PrintToString(form.rightIds);
      EXPECT_TRUE(form.defaultRights.empty());
    } else {
      EXPECT_EQ(form.rightIds, rights);
      EXPECT_EQ(form.defaultRights, defaults);
    }
    // What the next good read brings counts again.
    relay.cut(rightsRead, false);
    relay.cut(defaultsRead, false);
    ASSERT_TRUE(processUntil([&] { return relay.idle(); }));
    form.btnRefresh->click();
    std::vector<std::string> held = form.rightIds, expected = c.anotherOperator ? otherRights : rights;
    std::sort(held.begin(), held.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(held, expected);
    EXPECT_EQ(form.defaultRights, defaults);
    for (const BoxSeen& b : f.boxes) ADD_FAILURE() << "box: " << b.text;
  }
}

}  // namespace
}  // namespace clienttest

namespace clienttest {
namespace {

// The loaded plug-in's login form when it is the active window, else null.
QWidget* shownLoginForm() {
  QWidget* login = QApplication::activeModalWidget();
  return login && login->objectName() == "UserLoginForm" && login->isVisible() ? login : nullptr;
}

// The login form of admin_gui as the operator uses it: name, password, then Login or Exit. The
// form is the loaded plug-in's, reached by its controls' names as the operator reaches it.
void answerLoginForm(QWidget* login, bool logIn, const std::string& name = "admin",
                     const std::string& password = kAdminPassword) {
  if (!logIn) {
    login->findChild<QPushButton*>("btnExit")->click();
    return;
  }
  login->findChild<QComboBox*>("cbLoginName")->setCurrentText(QString::fromStdString(name));
  login->findChild<QLineEdit*>("edtPassword")->setText(QString::fromStdString(password));
  login->findChild<QPushButton*>("btnLogin")->click();
}

void driveLoginForm(bool logIn) {
  QTimer::singleShot(0, [logIn] {
    QWidget* login = nullptr;
    ASSERT_TRUE(processUntil([&] { return (login = shownLoginForm()) != nullptr; }, 5000));
    answerLoginForm(login, logIn);
  });
}

// The hub of the login form's one server entry: the relay at `port`.
void writeLoginIni(ClientFixture& f, int port) {
  f.hub.tree().writeIni("conf/login.ini", {{"LoginAmount/Count", "1"},
                                           {"LoginName1/Name", "admin"},
                                           {"LoginNameID/ID", "1"},
                                           {"SrvAmount/Count", "1"},
                                           {"Server1/Name", "test hub"},
                                           {"Server1/IP", "127.0.0.1"},
                                           {"Server1/Port", std::to_string(port)},
                                           {"ServerID/ID", "1"}});
}

TEST(ClientStartup, TheLoginDialogStartsTheSessionOrEndsTheClient) {
  struct Case {
    const char* name;
    bool logIn;
  };
  for (const Case c : {Case{"login", true}, Case{"exit", false}}) {
    SCOPED_TRACE(c.name);
    ClientFixture f;
    RecordingRelay relay(f.hub.port());
    writeLoginIni(f, relay.port());
    f.addDeviceRow("00AABB", "GW1000-5", "lobby gateway");
    TMainForm& form = f.makeWindow();
    driveLoginForm(c.logIn);
    const bool started = form.FormCreate();
    EXPECT_EQ(started, c.logIn);
    EXPECT_EQ(relay.count({1, 7, 1}), c.logIn ? 1 : 0);  // the system parameters only after a login
    if (c.logIn) {
      EXPECT_EQ(form.hubHost, "127.0.0.1");
      EXPECT_EQ(form.hubPort, relay.port());
      EXPECT_EQ(form.panelText(1).toStdString(), text(30101) + "admin");
      EXPECT_EQ(form.panelText(3).toStdString(), text(30103) + "127.0.0.1");
      SystemParam param;
      ASSERT_EQ(querySystemParamRequest("127.0.0.1", f.hub.port(), param), 1);
      EXPECT_EQ(form.keepAliveSeconds, param.heartTime);
      EXPECT_EQ(form.idleLockMinutes, param.operatorIdle);
      EXPECT_GT(param.heartTime, 1);
      EXPECT_EQ(form.listModel->rowCount(), 1);
      EXPECT_FALSE(form.rightIds.empty());
      EXPECT_TRUE(processUntil([&] { return relay.count({1, 1, 17}) >= 1; }, 5000));
    } else {
      EXPECT_EQ(form.operatorId, 0);
      EXPECT_FALSE(form.isVisible());
      EXPECT_EQ(f.boxes.size(), 0u) << (f.boxes.empty() ? std::string() : f.boxes[0].text);
    }
  }
}

// Answers the login form whenever it shows, also inside another window's modal loop.
void answerLoginFormWhenItShows(bool logIn, const std::string& name = "admin",
                                const std::string& password = kAdminPassword) {
  auto* timer = new QTimer;
  QObject::connect(timer, &QTimer::timeout, [timer, logIn, name, password] {
    QWidget* login = shownLoginForm();
    if (!login) return;
    timer->stop();
    timer->deleteLater();
    answerLoginForm(login, logIn, name, password);
  });
  timer->start(50);
}

TEST(ClientSession, AKickedOperatorIsToldAndOnlyTheLoginFormBringsTheSessionBack) {
  struct Case {
    const char* name;
    bool logIn;
    int ended;     // t_onlineoperator.ENDED as the hub leaves it
    unsigned told;  // the box's text
  };
  // ENDED 1: DeleteOnlineOperator of another operator (a Kick Out); 2: DeleteOperator of a logged-in
  // operator (the login form then refuses the name: the client ends, as for another operator).
  for (const Case c : {Case{"logs in again", true, 1, 36615}, Case{"exits", false, 1, 36615},
                       Case{"account removed, exits", false, 2, 36617}}) {
    SCOPED_TRACE(c.name);
    ClientFixture f;
    RecordingRelay relay(f.hub.port());
    writeLoginIni(f, relay.port());
    ASSERT_TRUE(f.startSession(relay.port(), 1));
    TMainForm& form = *f.form;
    const int kicked = form.operatorId;
    form.setPanelText(0, "Backup Device Configuration");  // the last command of the ended session
    f.hub.db().exec("UPDATE t_onlineoperator SET ENDED = " + std::to_string(c.ended) +
                    " WHERE ID = " + std::to_string(kicked));
    answerLoginFormWhenItShows(c.logIn);
    ASSERT_TRUE(processUntil([&] { return !f.boxes.empty(); }, 10000));
    EXPECT_EQ(f.boxes[0].text, text(c.told));
    if (c.logIn) {
      ASSERT_TRUE(processUntil([&] { return form.operatorId != kicked && form.LoggedIn(); }, 10000));
      const int keepAlives = relay.count({1, 1, 17});
      ASSERT_TRUE(processUntil([&] { return relay.count({1, 1, 17}) >= keepAlives + 2; }, 10000)) << "kept alive again";
      EXPECT_TRUE(form.isVisible());
      EXPECT_EQ(form.panelText(0), "") << "a new login starts with no command named";
      EXPECT_EQ(f.boxes.size(), 1u);
      EXPECT_EQ(relay.count({1, 1, 1}), 2) << "the one login of the form, no login by itself";
    } else {
      ASSERT_TRUE(processUntil([&] { return !form.isVisible(); }, 10000));
      EXPECT_EQ(relay.count({1, 1, 1}), 1) << "no login by itself";
      EXPECT_EQ(relay.count({1, 1, 16}), 0);
    }
  }
}

// Another operator logging in on the form after a kick-out ends the client, and nothing of the
// kicked operator's rights stays with it meanwhile.
TEST(ClientSession, ALoginAsAnotherOperatorAfterAKickKeepsNoneOfTheRightsBefore) {
  ClientFixture f;
  RecordingRelay relay(f.hub.port());
  writeLoginIni(f, relay.port());
  ASSERT_NE(f.addOperator("oper-two", "Two-Pass-1", 2, {"DEV_DETAIL"}), 0);
  ASSERT_TRUE(f.startSession(relay.port(), 1));
  TMainForm& form = *f.form;
  ASSERT_FALSE(form.rightIds.empty());
  ASSERT_FALSE(form.defaultRights.empty());
  ASSERT_TRUE(form.item("pmDataModel")->isVisible());
  f.hub.db().exec("UPDATE t_onlineoperator SET ENDED = 1 WHERE ID = " + std::to_string(form.operatorId.load()));
  answerLoginFormWhenItShows(true, "oper-two", "Two-Pass-1");
  ASSERT_TRUE(processUntil([&] { return !form.isVisible(); }, 15000));
  EXPECT_EQ(form.loginName, "oper-two");
  EXPECT_TRUE(form.rightIds.empty()) << ::testing::PrintToString(form.rightIds);
  EXPECT_TRUE(form.defaultRights.empty());
  EXPECT_FALSE(form.item("pmDataModel")->isVisible());
}

TEST(ClientSession, TheBackgroundReloginAfterAPasswordChangeUsesTheNewPassword) {
  ClientFixture f;
  TMainForm& form = f.makeWindow();
  ASSERT_EQ(f.logIn(), 1);
  ASSERT_TRUE(f.finishStartup());
  form.keepAliveSeconds = 1;
  const std::string before = form.loginPassword;
  const std::string changed = loginCredential(form.passwordAlgorithm, "Changed-pw-42", form.LoginKeyText());
  ASSERT_EQ(modifyPasswordRequest(form.hubHost, form.hubPort, "admin", before, changed), 1);
  form.SetLoginPassword(changed);  // what the password form does once the hub took it
  const int firstSession = form.operatorId;
  f.hub.db().exec("DELETE FROM t_onlineoperator");
  ASSERT_TRUE(processUntil([&] { return form.operatorId != firstSession; }, 15000)) << "logged in again";
  EXPECT_EQ(f.hub.db().rowCount("SELECT ID FROM t_onlineoperator WHERE LOGINNAME = 'admin'"), 1);
  EXPECT_TRUE(f.boxes.empty());
  // The lock screen takes the new password too.
  EXPECT_EQ(loginCredential(form.passwordAlgorithm, "Changed-pw-42", form.LoginKeyText()), form.loginPassword);
}

}  // namespace
}  // namespace clienttest

namespace clienttest {
namespace {

// Rights an administrator takes away while the operator works count from the operator's next login,
// the client's own re-login included: the menus follow them without a new client.
TEST(ClientSession, EveryLaterLoginReadsTheRightsAgainAndTheMenusFollow) {
  struct Case {
    const char* name;
    bool kicked;  // ended by an administrator (the login form) rather than purged (the keep-alive's re-login)
  };
  for (const Case c : {Case{"background re-login", false}, Case{"login after a kick", true}}) {
    SCOPED_TRACE(c.name);
    ClientFixture f;
    RecordingRelay relay(f.hub.port());
    writeLoginIni(f, relay.port());
    ASSERT_TRUE(f.startSession(relay.port(), 1));
    TMainForm& form = *f.form;
    for (const char* item : {"pmDataModel", "mmDeviceDiagnosisItem", "tbtnDeviceDiagnosis"})
      ASSERT_TRUE(form.item(item)->isVisible()) << item;
    const int before = form.operatorId;
    f.hub.db().exec("DELETE FROM t_operator_auth WHERE RIGHTID IN ('DEV_DATAM', 'DEV_DIAG') AND OPERATORID = "
                    "(SELECT ID FROM t_operator WHERE LOGINNAME = 'admin')");
    if (c.kicked) {
      f.hub.db().exec("UPDATE t_onlineoperator SET ENDED = 1 WHERE ID = " + std::to_string(before));
      answerLoginFormWhenItShows(true);
    } else {
      f.hub.db().exec("DELETE FROM t_onlineoperator");
    }
    ASSERT_TRUE(processUntil([&] { return form.operatorId != before && form.LoggedIn(); }, 20000));
    ASSERT_TRUE(processUntil([&] { return !form.item("pmDataModel")->isVisible(); }, 10000));
    for (const char* item : {"N6", "mmDeviceDiagnosisItem", "tbtnDeviceDiagnosis"})
      EXPECT_FALSE(form.item(item)->isVisible()) << item;
    EXPECT_TRUE(std::find(form.rightIds.begin(), form.rightIds.end(), "DEV_DATAM") == form.rightIds.end());
    // What stayed stays shown, and the keys of what went do nothing.
    EXPECT_TRUE(form.item("mmAddDeviceItem")->isVisible());
    EXPECT_TRUE(form.item("mmDeviceDiagnosisItem")->shortcut().isEmpty());
    EXPECT_FALSE(form.item("mmAddDeviceItem")->shortcut().isEmpty());
  }
}

}  // namespace
}  // namespace clienttest
