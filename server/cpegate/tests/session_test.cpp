// The real cpegate program driven by the test CPE over loopback, with a private database.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <ctime>
#include <iostream>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "platform/http/digest.h"
#include "platform/toolbelt/monitorports.h"
#include "platform/toolbelt/passwordstore.h"
#include "platform/soapcodec/soapcodec.h"
#include "server/cpegate/tests/cpegate_tree.h"
#include "server/cpegate/tests/raw_cpe.h"
#include "server/modules/common/oplog/oplog.h"
#include "server/modules/common/tests/oplog_rows.h"
#include "server/modules/telemetry/sample_months.h"
#include "tests/cpe/testcpe.h"
#include "tests/support/hostile.h"

using namespace cpegatetest;
using cpegatetest::RawCpe;
using qarv::testcpe::CpeConfig;
using qarv::testcpe::RpcSeen;
using qarv::testcpe::TestCpe;

namespace {

const std::string kPeriodicParam = "InternetGatewayDevice.ManagementServer.PeriodicInformInterval";

class CwmpSession : public ::testing::Test {
 protected:
  qarv::test::TestDatabase db{"cpegate"};
  CpegateTree tree{db};

  void TearDown() override {
    if (HasFailure()) std::cerr << "cpegate log:\n" << tree.logText();
  }

  std::unique_ptr<TestCpe> cpe(const std::string& serial) {
    CpeConfig config;
    config.identity.serialNumber = serial;
    config.acsUrl = tree.acsUrl();
    return std::make_unique<TestCpe>(config);
  }
  std::string deviceId(const std::string& serial) {
    return db.scalar("SELECT ID FROM t_device WHERE OUI='00AABB' AND SERIALNUMBER='" + serial + "'");
  }
  // Registers the CPE with a first session.
  std::unique_ptr<TestCpe> registered(const std::string& serial) {
    auto c = cpe(serial);
    auto r = c->runSession({"1 BOOT"});
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_NE(deviceId(serial), "");
    return c;
  }
};

size_t occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

std::vector<std::string> methods(const qarv::testcpe::SessionResult& r) {
  std::vector<std::string> out;
  for (const RpcSeen& s : r.rpcs) out.push_back(s.method);
  return out;
}

TEST_F(CwmpSession, NewCpeIsRegisteredWithItsDefaultsAndGetsTheIntervalSet) {
  ASSERT_TRUE(tree.start());
  auto c = cpe("ABC123");
  auto r = c->runSession({"0 BOOTSTRAP", "1 BOOT"});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.informResponseId, "inform-1");  // the CPE's own cwmp:ID comes back
  // The file's CycleNotifyTime of 60 s is raised to 90 s, the least the device detail form takes.
  EXPECT_EQ(db.scalar("SELECT CONCAT_WS('|', NAME, INFORMINTERVAL, POLLINTERVAL, STATUS, SOFTWAREVERSION, IPADDRESS,"
                      " MANUFACTURER, PRODUCTCLASS) FROM t_device WHERE OUI='00AABB' AND SERIALNUMBER='ABC123'"),
            "00AABB-ABC123|90|300|1|V1.0.0|192.0.2.10|TestVendor|TestRouter");
  EXPECT_EQ(db.rowCount("SELECT * FROM t_device_type WHERE NAME='TestRouter'"), 1);
  ASSERT_EQ(r.rpcs.size(), 1u);
  EXPECT_EQ(r.rpcs[0].method, "SetParameterValues");
  EXPECT_EQ(r.rpcs[0].args, (std::vector<std::string>{kPeriodicParam, "3", "90"}));
  EXPECT_EQ(r.rpcs[0].key, "inform:" + deviceId("ABC123"));
  EXPECT_EQ(r.rpcs[0].cwmpId.rfind("intrnl.unset.id.SetParameterValues", 0), 0u) << r.rpcs[0].cwmpId;
  EXPECT_EQ(r.rpcs[0].cwmpId.substr(r.rpcs[0].cwmpId.size() - 2), ".1");
  EXPECT_EQ(c->model().value(kPeriodicParam), "90");
}

TEST_F(CwmpSession, EventsDecideWhetherTheIntervalIsSet) {
  ASSERT_TRUE(tree.start());
  auto c = registered("EV1");
  db.exec("UPDATE t_device SET INFORMINTERVAL=300 WHERE SERIALNUMBER='EV1'");
  db.exec("COMMIT");
  struct Case {
    std::vector<std::string> events;
    bool setQueued;
  } cases[] = {
      {{"2 PERIODIC"}, true},
      {{"6 CONNECTION REQUEST"}, false},
      {{"4 VALUE CHANGE"}, true},
      {{"1 boot"}, true},  // letter case matters: not a boot, still a set
      {{"2 PERIODIC", "6 CONNECTION REQUEST"}, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.events[0]);
    auto r = c->runSession(k.events);
    ASSERT_TRUE(r.ok) << r.error;
    if (k.setQueued) {
      ASSERT_EQ(r.rpcs.size(), 1u);
      EXPECT_EQ(r.rpcs[0].args, (std::vector<std::string>{kPeriodicParam, "3", "300"}));
    } else {
      EXPECT_TRUE(r.rpcs.empty());
    }
    EXPECT_EQ(r.finalStatus, 204);
  }
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM t_device"), "1");
}

// The check's log rows of a CPE, in order, in the month tables from the test's start on: RESULT and
// FAILREASON each ("" when none); a mismatch shows the whole log.
qarv::modules::test::OperLogRowsOf checkRows(qarv::test::TestDatabase& db, const std::string& serial) {
  return qarv::modules::test::operLogRowsOf(db, db.created(), "60601;00AABB-" + serial);
}

// While CPE authentication users exist, a CPE proves its ManagementServer pair by HTTP authentication
// on its own connection; a conforming CPE reads its password back as "", so the proof is never a read.
TEST_F(CwmpSession, WhileUsersExistOnlyACpeThatProvesAPairOverHttpIsRegistered) {
  // Rows of older installations hold the password in the clear; the module keeps it protected.
  std::string kept;
  ASSERT_TRUE(toolbelt::passwordToStored("pw-kept", kept));
  db.exec("INSERT INTO t_device_auth_user (USERNAME, PASSWORD) VALUES ('acsuser', 'pw1'), ('blank', ''), ('kept', '" +
          kept + "')");
  db.exec("COMMIT");
  ASSERT_TRUE(tree.start());
  using qarv::testcpe::AcsAuth;
  const std::string passed = "<system>|*|7|1|", refused = "<system>|127.0.0.1|7|0|65009";
  struct Case {
    const char* serial;
    const char* user;
    std::string password;
    AcsAuth auth;
    bool readsBack;  // a lenient CPE: a read of its password gives it
    bool registered;
    std::string rows;
  } cases[] = {
      {"RIGHT1", "acsuser", "pw1", AcsAuth::Challenged, false, true, passed},
      {"DIGEST1", "acsuser", "pw1", AcsAuth::Digest, false, true, passed},
      {"LENIENT1", "acsuser", "pw1", AcsAuth::Challenged, true, true, passed},
      {"EMPTY1", "blank", "", AcsAuth::Challenged, false, false, refused},  // an empty stored password proves nobody
      {"KEPT1", "kept", "pw-kept", AcsAuth::Challenged, false, true, passed},
      {"WRONG1", "acsuser", "pw2", AcsAuth::Challenged, false, false, refused},
      {"CASE1", "ACSUSER", "pw1", AcsAuth::Challenged, false, false, refused},
      {"EMPTY2", "acsuser", "", AcsAuth::Challenged, false, false, refused},
      {"KEPT2", "kept", kept, AcsAuth::Challenged, false, false, refused},  // the stored form is no password
      // Basic unasked over plain HTTP: the password is not taken, Digest is asked for, and the refusal
      // says why.
      {"BASIC1", "acsuser", "pw1", AcsAuth::Basic, false, false, "<system>|127.0.0.1|7|0|63471"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.serial);
    auto c = cpe(k.serial);
    c->config().auth = k.auth;
    c->config().readsPasswordBack = k.readsBack;
    c->model().set("InternetGatewayDevice.ManagementServer.Username", k.user);
    c->model().set("InternetGatewayDevice.ManagementServer.Password", k.password);
    auto r = c->runSession({"0 BOOTSTRAP", "1 BOOT"});
    EXPECT_EQ(deviceId(k.serial) != "", k.registered);
    if (k.registered) {
      ASSERT_TRUE(r.ok) << r.error;
      // Its work comes at once: no read of the pair.
      EXPECT_EQ(methods(r), std::vector<std::string>{"SetParameterValues"});
    } else {
      EXPECT_EQ(r.inform.status, 401);
      EXPECT_TRUE(r.rpcs.empty());
    }
    EXPECT_EQ(checkRows(db, k.serial), k.rows);
  }
  EXPECT_EQ(tree.logText().find("pw1"), std::string::npos);
  EXPECT_EQ(tree.logText().find("pw-kept"), std::string::npos);
  EXPECT_NE(tree.logText().find("CPE 00AABB-WRONG1 from 127.0.0.1 refused"), std::string::npos);
  EXPECT_NE(tree.logText().find("CPE authentication user blank: its stored password is empty"), std::string::npos);

  // A CPE that brings no pair is challenged, and logged once its connection closed without a proof.
  auto bare = cpe("NOPAIR1");
  bare->config().auth = AcsAuth::None;
  const std::string inform = bare->informEnvelope({"0 BOOTSTRAP", "1 BOOT"});
  auto first = bare->post(inform);
  EXPECT_EQ(first.status, 401);
  EXPECT_EQ(checkRows(db, "NOPAIR1"), "");
  auto again = bare->post(inform);
  EXPECT_EQ(again.status, 401);
  EXPECT_EQ(checkRows(db, "NOPAIR1"), "");
  bare->closeConnection();
  EXPECT_TRUE(waitFor([&] { return checkRows(db, "NOPAIR1") == "<system>|127.0.0.1|7|0|63470"; }, 30000))
      << checkRows(db, "NOPAIR1");
  EXPECT_EQ(deviceId("NOPAIR1"), "");

  // What each CPE answers to an operator's read of its password: a conforming one "", a lenient one
  // the password, and the endpoint serves both alike.
  for (const auto& [serial, expected] : std::vector<std::pair<std::string, std::string>>{{"RIGHT1", ""},
                                                                                          {"LENIENT1", "pw1"}}) {
    SCOPED_TRACE(serial);
    auto c = cpe(serial);
    c->config().readsPasswordBack = serial == "LENIENT1";
    c->model().set("InternetGatewayDevice.ManagementServer.Username", "acsuser");
    c->model().set("InternetGatewayDevice.ManagementServer.Password", "pw1");
    const std::string id = deviceId(serial);
    db.exec("INSERT INTO t_rpc_operator (DEVICEID, METHOD, PARAMETERLIST, STATUS) VALUES (" + id +
            ", 'GetParameterValues', 'InternetGatewayDevice.ManagementServer.\\r\\nGetParameterValues:Password;', 0)");
    db.exec("COMMIT");
    auto r = c->runSession({"6 CONNECTION REQUEST"});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(db.scalar("SELECT RESULT FROM t_rpc_operator WHERE DEVICEID=" + id),
              "InternetGatewayDevice.ManagementServer.Password:" + expected + "\r\n");
  }
}

// A CPE registered on the proof of its pair is stored as one registered at once: the same columns,
// and the check's log row beside it.
TEST_F(CwmpSession, ACheckedRegistrationLeavesTheSameDeviceRow) {
  ASSERT_TRUE(tree.start());
  auto direct = cpe("SAME1");
  ASSERT_TRUE(direct->runSession({"0 BOOTSTRAP", "1 BOOT"}).ok);
  db.exec("INSERT INTO t_device_auth_user (USERNAME, PASSWORD) VALUES ('acsuser', 'pw1')");
  db.exec("COMMIT");
  auto checked = cpe("SAME2");
  checked->model().set("InternetGatewayDevice.ManagementServer.Username", "acsuser");
  checked->model().set("InternetGatewayDevice.ManagementServer.Password", "pw1");
  auto r = checked->runSession({"0 BOOTSTRAP", "1 BOOT"});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(methods(r), std::vector<std::string>{"SetParameterValues"});
  const std::string columns =
      "SELECT CONCAT_WS('|', MANUFACTURER, PRODUCTCLASS, IPADDRESS, HARDWAREVERSION, SOFTWAREVERSION,"
      " SPECIFICVERSION, PROVISIONINGCODE, INFORMINTERVAL, POLLINTERVAL, FIRSTONLINETIME = LASTUPDATETIME, STATUS,"
      " CONNECTIONREQUESTURL, AUTHTYPE, USERNAME, PASSWORD, REMARKS, GROUPID, RESERVED, DATAMODELROOT, WORKSEQ,"
      " IDLESEQ, REPLACE(NAME, SERIALNUMBER, 'x')) FROM t_device WHERE SERIALNUMBER = ";
  const std::string stored = db.scalar(columns + "'SAME1'");
  ASSERT_NE(stored, "");
  EXPECT_EQ(db.scalar(columns + "'SAME2'"), stored);
  EXPECT_EQ(db.rowCount("SELECT * FROM t_device"), 2);
  EXPECT_EQ(checkRows(db, "SAME2"), "<system>|*|7|1|");
  // A second boot finds the device registered: no second row, and the check passes again.
  auto again = checked->runSession({"1 BOOT"});
  ASSERT_TRUE(again.ok) << again.error;
  EXPECT_EQ(db.rowCount("SELECT * FROM t_device WHERE SERIALNUMBER = 'SAME2'"), 1);
  EXPECT_EQ(methods(again), std::vector<std::string>{"SetParameterValues"});
  EXPECT_EQ(checkRows(db, "SAME2"), "<system>|*|7|1|,<system>|*|7|1|");
}

// The same new CPE from two sessions at once (a CPE that retried, a copied identity) is stored once,
// registered at once and on the proof of a pair alike; a session whose registration lost the race
// is told so, none is left hanging.
TEST_F(CwmpSession, TheSameNewCpeFromTwoSessionsAtOnceIsStoredOnce) {
  ASSERT_TRUE(tree.start());
  for (bool checked : {false, true}) {
    if (checked) {
      db.exec("INSERT INTO t_device_auth_user (USERNAME, PASSWORD) VALUES ('acsuser', 'pw1')");
      db.exec("COMMIT");
    }
    for (int round = 0; round < 5; ++round) {
      const std::string serial = std::string(checked ? "TWINC" : "TWIND") + std::to_string(round);
      SCOPED_TRACE(serial);
      auto a = cpe(serial), b = cpe(serial);
      for (TestCpe* c : {a.get(), b.get()}) {
        c->model().set("InternetGatewayDevice.ManagementServer.Username", "acsuser");
        c->model().set("InternetGatewayDevice.ManagementServer.Password", "pw1");
      }
      qarv::testcpe::SessionResult ra, rb;
      std::thread other([&] { ra = a->runSession({"0 BOOTSTRAP", "1 BOOT"}); });
      rb = b->runSession({"0 BOOTSTRAP", "1 BOOT"});
      other.join();
      EXPECT_EQ(db.rowCount("SELECT * FROM t_device WHERE SERIALNUMBER = '" + serial + "'"), 1);
      EXPECT_TRUE(ra.ok || rb.ok) << ra.error << " / " << rb.error;
      if (checked) {
        // Each session's check is logged once; a session that lost the race says so, not that its pair
        // matched no user.
        const auto rows = checkRows(db, serial);
        EXPECT_EQ(rows.count, 2u) << rows;
        EXPECT_EQ(rows.rows.find("|65009"), std::string::npos) << rows;
      }
    }
  }
  EXPECT_EQ(db.rowCount("SELECT * FROM t_device"), 10);
}

// A registered CPE meets the same check at its boot and in every session: a wrong pair gets 401 and
// leaves its record as it was; a right one is served, logged at a boot only.
TEST_F(CwmpSession, RegisteredCpeProvesItsPairInEverySession) {
  ASSERT_TRUE(tree.start());
  auto c = registered("BOOT1");
  auto record = [&] { return db.scalar("SELECT CONCAT_WS('|', NAME, INFORMINTERVAL, STATUS, SOFTWAREVERSION) FROM t_device"); };
  const std::string before = record();
  db.exec("INSERT INTO t_device_auth_user (USERNAME, PASSWORD) VALUES ('acsuser', 'pw1')");
  db.exec("COMMIT");
  c->model().set("InternetGatewayDevice.DeviceInfo.SoftwareVersion", "V9.9.9", 1, false);
  const std::string passed = "<system>|*|7|1|", refused = "<system>|127.0.0.1|7|0|65009";
  struct Case {
    const char* user;
    const char* password;
    const char* event;
    bool served;
    std::string rows;  // after the session
  } cases[] = {
      {"intruder", "pw1", "1 BOOT", false, refused},
      {"acsuser", "pw2", "2 PERIODIC", false, refused + "," + refused},
      {"acsuser", "pw1", "1 BOOT", true, refused + "," + refused + "," + passed},
      {"acsuser", "pw1", "2 PERIODIC", true, refused + "," + refused + "," + passed},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.user) + " " + k.event);
    c->model().set("InternetGatewayDevice.ManagementServer.Username", k.user);
    c->model().set("InternetGatewayDevice.ManagementServer.Password", k.password);
    auto r = c->runSession({k.event});
    if (k.served) {
      ASSERT_TRUE(r.ok) << r.error;
      EXPECT_NE(record(), before);
    } else {
      EXPECT_EQ(r.inform.status, 401);
      EXPECT_EQ(record(), before);
    }
    EXPECT_EQ(checkRows(db, "BOOT1"), k.rows);
  }
}

// The users' rows of a moment ago let the check before the parse pass without a read; what holds is
// still the rows as stored now. Each step follows the one before at once (within that moment).
TEST_F(CwmpSession, AUsersRowsChangedAMomentAgoDecideTheNextSession) {
  db.exec("INSERT INTO t_device_auth_user (USERNAME, PASSWORD) VALUES ('acsuser', 'pw1')");
  db.exec("COMMIT");
  ASSERT_TRUE(tree.start());
  auto withPair = [&](const std::string& serial, const std::string& user, const std::string& password) {
    auto p = cpe(serial);
    p->model().set("InternetGatewayDevice.ManagementServer.Username", user);
    p->model().set("InternetGatewayDevice.ManagementServer.Password", password);
    return p;
  };
  const char* kAddFresh = "INSERT INTO t_device_auth_user (USERNAME, PASSWORD) VALUES ('fresh', 'pw5')";
  const char* kDeleteFresh = "DELETE FROM t_device_auth_user WHERE USERNAME = 'fresh'";
  struct Step {
    const char* what;
    std::vector<const char*> changes;  // SQL run just before the session
    const char* serial;
    const char* user;
    const char* password;
    bool served;
  } steps[] = {
      {"the stored pair", {}, "MOMENT1", "acsuser", "pw1", true},
      {"the password just changed: the old one", {"UPDATE t_device_auth_user SET PASSWORD = 'pw9'"}, "MOMENT1",
       "acsuser", "pw1", false},
      {"... the new one", {}, "MOMENT1", "acsuser", "pw9", true},
      {"a user just added", {kAddFresh}, "MOMENT2", "fresh", "pw5", true},
      {"a user just deleted and made again under another id", {kDeleteFresh, kAddFresh}, "MOMENT4", "fresh", "pw5",
       true},
      {"a user just deleted", {kDeleteFresh}, "MOMENT3", "fresh", "pw5", false},
      {"beside them, the stored pair", {}, "MOMENT1", "acsuser", "pw9", true},
  };
  for (const Step& k : steps) {
    SCOPED_TRACE(k.what);
    for (const char* change : k.changes) db.exec(change);
    db.exec("COMMIT");
    auto r = withPair(k.serial, k.user, k.password)->runSession({"1 BOOT"});
    if (k.served)
      EXPECT_TRUE(r.ok) << r.error;
    else
      EXPECT_EQ(r.inform.status, 401);
  }
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM t_device WHERE SERIALNUMBER IN ('MOMENT1', 'MOMENT2', 'MOMENT3', 'MOMENT4')"), "3");
}

// Every Inform is met by the same steps: the quick challenge, the read, the check, the refusal's trace,
// then the update or the registration. One row a way through them, in order.
TEST_F(CwmpSession, AnInformIsMetByTheSameStepsEachWay) {
  ASSERT_TRUE(tree.start());
  registered("KNOWN1");
  db.exec("INSERT INTO t_device_auth_user (USERNAME, PASSWORD) VALUES ('acsuser', 'pw1')");
  db.exec("COMMIT");
  using qarv::testcpe::AcsAuth;
  const std::string passed = "<system>|*|7|1|", refused = "<system>|127.0.0.1|7|0|65009";
  struct Case {
    const char* what;
    const char* serial;
    AcsAuth auth;
    const char* password;
    const char* event;
    bool served;
    bool registered;   // afterwards
    std::string rows;  // of the device, afterwards
  } cases[] = {
      {"a wrong pair: refused with a row", "NEW2", AcsAuth::Challenged, "pw2", "1 BOOT", false, false, refused},
      {"no credentials: challenged, no row", "NEW1", AcsAuth::None, "", "1 BOOT", false, false, ""},
      {"a new device's right pair: registered with a row", "NEW3", AcsAuth::Challenged, "pw1", "1 BOOT", true, true,
       passed},
      {"a known device's boot: a row", "KNOWN1", AcsAuth::Challenged, "pw1", "1 BOOT", true, true, passed},
      {"a known device's periodic session: no row", "KNOWN1", AcsAuth::Challenged, "pw1", "2 PERIODIC", true, true,
       passed},
      // A pair of no user is refused before the Inform is read, whatever device it names.
      {"a known device's wrong pair: refused with a row", "KNOWN1", AcsAuth::Challenged, "pw2", "2 PERIODIC", false,
       true, passed + "," + refused},
      {"a new device without a boot: registered with a row", "NEW4", AcsAuth::Challenged, "pw1", "2 PERIODIC", true,
       true, passed},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    auto c = cpe(k.serial);
    c->config().auth = k.auth;
    c->model().set("InternetGatewayDevice.ManagementServer.Username", "acsuser");
    c->model().set("InternetGatewayDevice.ManagementServer.Password", k.password);
    auto r = c->runSession({k.event});
    if (k.served) {
      EXPECT_TRUE(r.ok) << r.error;
    } else {
      EXPECT_EQ(r.inform.status, 401);
      EXPECT_TRUE(r.rpcs.empty());
    }
    EXPECT_EQ(deviceId(k.serial) != "", k.registered);
    EXPECT_EQ(checkRows(db, k.serial), k.rows);
  }
}

// A CPE that left a proven session mid-way keeps its cookie and its nonce: its next session, on a new
// connection, begins with an Inform whose credentials the kept session checks first; the Inform is
// served on them and not refused as a replay.
TEST_F(CwmpSession, ACpeThatLeftAProvenSessionIsServedInItsNext) {
  db.exec("INSERT INTO t_device_auth_user (USERNAME, PASSWORD) VALUES ('acsuser', 'pw1')");
  db.exec("COMMIT");
  ASSERT_TRUE(tree.start());
  auto c = cpe("LEFT1");
  c->config().reconnectEachMessage = true;  // a new connection a message; cookie and nonce kept
  c->model().set("InternetGatewayDevice.ManagementServer.Username", "acsuser");
  c->model().set("InternetGatewayDevice.ManagementServer.Password", "pw1");
  ASSERT_EQ(c->post(c->informEnvelope({"0 BOOTSTRAP", "1 BOOT"})).status, 200);
  auto r = c->runSession({"2 PERIODIC"});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(methods(r), std::vector<std::string>{"SetParameterValues"});
  EXPECT_EQ(checkRows(db, "LEFT1"), "<system>|*|7|1|");
}

// The challenge costs one exchange a session: the later requests are served on the session's word or
// on the same nonce with a rising count; a replayed count, or another user, is refused.
TEST_F(CwmpSession, ADigestSessionIsChallengedOnceAndItsCountMustRise) {
  db.exec("INSERT INTO t_device_auth_user (USERNAME, PASSWORD) VALUES ('acsuser', 'pw1')");
  db.exec("COMMIT");
  ASSERT_TRUE(tree.start());
  auto c = cpe("NONCE1");
  int fd = qarv::test::connectFrom(tree.port);
  ASSERT_GE(fd, 0);
  auto exchange = [&](const std::string& body, const std::string& authorization) {
    std::string request = "POST /acs HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/xml\r\nContent-Length: " +
                          std::to_string(body.size()) + "\r\n";
    if (!authorization.empty()) request += "Authorization: " + authorization + "\r\n";
    EXPECT_TRUE(qarv::test::sendAll(fd, request + "\r\n" + body));
    return qarv::test::receiveAnswer(fd, 10000);
  };
  const std::string inform = c->informEnvelope({"0 BOOTSTRAP", "1 BOOT"});
  std::string answer = exchange(inform, "");
  ASSERT_EQ(qarv::test::statusOf(answer), 401) << answer;
  const std::string challenge = qarv::test::headerOf(answer, "WWW-Authenticate");
  ASSERT_EQ(challenge.rfind("Digest ", 0), 0u) << challenge;
  auto digest = [&](const char* user, const char* password, uint32_t nc) {
    return qarv::http::digestAuthorization(challenge, "POST", "/acs", user, password, nc, "c0ffee");
  };
  answer = exchange(inform, digest("acsuser", "pw1", 1));
  ASSERT_EQ(qarv::test::statusOf(answer), 200) << answer;
  EXPECT_NE(answer.find("InformResponse"), std::string::npos);
  // On the session's word, with no credentials: the interval set comes.
  answer = exchange("", "");
  ASSERT_EQ(qarv::test::statusOf(answer), 200) << answer;
  const std::string request = answer.substr(answer.find("\r\n\r\n") + 4);
  RpcSeen seen;
  const std::string response = c->answer(request, seen);
  ASSERT_EQ(seen.method, "SetParameterValues");
  struct Step {
    const char* what;
    std::string authorization;
    int status;
  } steps[] = {
      {"count replayed", digest("acsuser", "pw1", 1), 401},
      {"another user", digest("blank", "", 2), 401},
      {"wrong password", digest("acsuser", "pw2", 2), 401},
      {"count risen", digest("acsuser", "pw1", 2), 204},
  };
  for (const Step& k : steps) {
    SCOPED_TRACE(k.what);
    answer = exchange(response, k.authorization);
    EXPECT_EQ(qarv::test::statusOf(answer), k.status) << answer;
  }
  close(fd);
  EXPECT_NE(deviceId("NONCE1"), "");
}

// A password protected under another installation's key, as a database restored elsewhere holds it.
std::string storedUnderAnotherKey(const std::string& plain) {
  const char* was = getenv("QARV_KEY_FILE");
  const std::string kept = was ? was : "";
  const std::string other = qarv::test::makeTempDir("otherkey") + "/machine.key";
  setenv("QARV_KEY_FILE", other.c_str(), 1);
  std::string stored;
  EXPECT_TRUE(toolbelt::passwordToStored(plain, stored));
  if (was)
    setenv("QARV_KEY_FILE", kept.c_str(), 1);
  else
    unsetenv("QARV_KEY_FILE");
  return stored;
}

// Attacks on the proof at the shipped settings, each while a correct CPE keeps proving its pair beside
// it: a proof and a cookie hold for their own device and address; a device keeps the user whose pair
// registered it; a password that does not decrypt proves nothing, not even the empty password.
TEST_F(CwmpSession, AttacksOnTheProofFailWhileACorrectCpeIsServed) {
  tree.cwmpd = {{"MaxConnection", "10000"}, {"MaxConnectionPerAddress", "500"}, {"DefaultTimeout", "30"}};
  db.exec("INSERT INTO t_device (NAME, OUI, SERIALNUMBER, PRODUCTCLASS) VALUES ('00AABB-EARLY1', '00AABB', 'EARLY1',"
          " 'TestRouter')");  // registered before any user existed
  db.exec("INSERT INTO t_device_auth_user (USERNAME, PASSWORD) VALUES ('acsuser', 'pw1'), ('other', 'pw2'),"
          " ('gone', 'pw3'), ('foreign', '" + storedUnderAnotherKey("pw-foreign") + "')");
  db.exec("COMMIT");
  const std::string goneId = db.scalar("SELECT ID FROM t_device_auth_user WHERE USERNAME = 'gone'");
  ASSERT_TRUE(tree.start());
  auto withPair = [&](const std::string& serial, const std::string& user, const std::string& password) {
    auto c = cpe(serial);
    c->model().set("InternetGatewayDevice.ManagementServer.Username", user);
    c->model().set("InternetGatewayDevice.ManagementServer.Password", password);
    return c;
  };
  auto userOf = [&](const std::string& serial) {
    return db.scalar("SELECT IFNULL(u.USERNAME, CONCAT('#', d.AUTHUSERID)) FROM t_device d LEFT JOIN"
                     " t_device_auth_user u ON u.ID = d.AUTHUSERID WHERE d.SERIALNUMBER = '" + serial + "'");
  };
  const std::string urlParam = "InternetGatewayDevice.ManagementServer.ConnectionRequestURL";
  auto urlOf = [&](const std::string& serial) {
    return db.scalar("SELECT CONNECTIONREQUESTURL FROM t_device WHERE SERIALNUMBER = '" + serial + "'");
  };
  ASSERT_TRUE(withPair("VICTIM1", "acsuser", "pw1")->runSession({"0 BOOTSTRAP", "1 BOOT"}).ok);
  ASSERT_TRUE(withPair("LEFT1", "gone", "pw3")->runSession({"0 BOOTSTRAP", "1 BOOT"}).ok);
  ASSERT_EQ(userOf("VICTIM1"), "acsuser");
  ASSERT_EQ(userOf("LEFT1"), "gone");
  ASSERT_EQ(userOf("EARLY1"), "#0");
  const std::string victimUrl = urlOf("VICTIM1");
  // The victim's Inform as an attacker sends it: its connection-request URL points elsewhere.
  auto forged = cpe("VICTIM1");
  forged->model().set(urlParam, "http://198.51.100.66:7547/taken");
  const std::string victimInform = forged->informEnvelope({"6 CONNECTION REQUEST"});

  // The correct CPE, proving its pair session after session.
  std::atomic<bool> stop{false};
  std::atomic<int> sessions{0}, failures{0};
  std::thread beside([&] {
    auto good = withPair("GOOD1", "acsuser", "pw1");
    while (!stop) {
      auto r = good->runSession({"2 PERIODIC"});
      (r.ok ? sessions : failures)++;
    }
  });

  struct Case {
    const char* what;
    std::function<int()> attack;  // the status the attacker's last request got
    int status;
  } cases[] = {
      {"another device's Inform on a proven connection (nc 2)",
       [&] {
         RawCpe a(tree.port, "127.0.0.2");
         if (a.prove(cpe("ATTACK1")->informEnvelope({"0 BOOTSTRAP", "1 BOOT"}), "acsuser", "pw1") != 200) return 0;
         return qarv::test::statusOf(a.post(victimInform, a.digest("acsuser", "pw1", 2)));
       },
       401},
      {"another device's Inform on a proven cookie",
       [&] {
         RawCpe a(tree.port, "127.0.0.3");
         if (a.prove(cpe("ATTACK2")->informEnvelope({"0 BOOTSTRAP", "1 BOOT"}), "acsuser", "pw1") != 200) return 0;
         RawCpe b(tree.port, "127.0.0.3");
         b.challenge = a.challenge;
         return qarv::test::statusOf(b.post(victimInform, b.digest("acsuser", "pw1", 2), a.cookie()));
       },
       401},
      {"a captured cookie brought from another address",
       [&] {
         RawCpe a(tree.port, "127.0.0.4");
         if (a.prove(cpe("ATTACK3")->informEnvelope({"0 BOOTSTRAP", "1 BOOT"}), "acsuser", "pw1") != 200) return 0;
         RawCpe b(tree.port, "127.0.0.5");
         const int stolen = qarv::test::statusOf(b.post("", "", a.cookie()));
         // Its own CPE still gets the session's work.
         const std::string own = a.post("");
         EXPECT_NE(own.find("SetParameterValues"), std::string::npos) << own;
         return stolen;
       },
       401},
      {"another user's pair for a device bound to its user",
       [&] { return static_cast<int>(withPair("VICTIM1", "other", "pw2")->runSession({"2 PERIODIC"}).inform.status); },
       401},
      {"a device registered before any user existed takes its next proof's user",
       [&] { return withPair("EARLY1", "other", "pw2")->runSession({"2 PERIODIC"}).ok ? 204 : 0; }, 204},
      {"... and keeps it: another user's pair is refused for it",
       [&] { return static_cast<int>(withPair("EARLY1", "acsuser", "pw1")->runSession({"2 PERIODIC"}).inform.status); },
       401},
      {"a device whose user was deleted takes its next proof's user",
       [&] {
         db.exec("DELETE FROM t_device_auth_user WHERE USERNAME = 'gone'");
         db.exec("COMMIT");
         return withPair("LEFT1", "other", "pw2")->runSession({"2 PERIODIC"}).ok ? 204 : 0;
       },
       204},
      {"a user row protected under another key: the empty password",
       [&] { return static_cast<int>(withPair("FOREIGN1", "foreign", "")->runSession({"1 BOOT"}).inform.status); },
       401},
      {"a user row protected under another key: its own password",
       [&] {
         return static_cast<int>(withPair("FOREIGN2", "foreign", "pw-foreign")->runSession({"1 BOOT"}).inform.status);
       },
       401},
      {"beside it, another user's right pair", [&] {
         return withPair("FOREIGN3", "other", "pw2")->runSession({"0 BOOTSTRAP", "1 BOOT"}).ok ? 204 : 0;
       }, 204},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const int before = sessions;
    EXPECT_EQ(k.attack(), k.status);
    // The correct CPE was served meanwhile, and every one of its sessions.
    EXPECT_TRUE(waitFor([&] { return sessions > before + 1; }, 20000));
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(urlOf("VICTIM1"), victimUrl);
  }
  stop = true;
  beside.join();
  EXPECT_EQ(deviceId("ATTACK1") != "", true);  // what the attacker proved for itself stands
  EXPECT_EQ(userOf("VICTIM1"), "acsuser");
  EXPECT_EQ(userOf("EARLY1"), "other");
  EXPECT_EQ(userOf("LEFT1"), "other");
  EXPECT_EQ(deviceId("FOREIGN1"), "");
  EXPECT_EQ(deviceId("FOREIGN2"), "");
  EXPECT_NE(deviceId("FOREIGN3"), "");
  EXPECT_EQ(checkRows(db, "VICTIM1"), "<system>|*|7|1|,<system>|127.0.0.1|7|0|65052;acsuser;");
  // A device that took a user on a proof says so, naming the user it had, in one row a minute from an
  // address: LEFT1's binding, a moment after EARLY1's from the same address, is counted for that
  // address's next row (its own only where a minute passed between them); a registration's own row
  // tells of its first.
  using qarv::modules::test::operLogRowsOf;
  EXPECT_EQ(operLogRowsOf(db, db.created(), "63486;00AABB-EARLY1;other;"), "<system>|127.0.0.1|7|1|");
  EXPECT_LE(operLogRowsOf(db, db.created(), "63487;00AABB-LEFT1;other;" + goneId + ";").count, 1u);
  for (const char* serial : {"VICTIM1", "GOOD1", "FOREIGN3"})
    for (const char* text : {"63486;00AABB-", "63487;00AABB-"})
      EXPECT_EQ(operLogRowsOf(db, db.created(), text + std::string(serial) + ";acsuser;").count +
                    operLogRowsOf(db, db.created(), text + std::string(serial) + ";other;").count,
                0u)
          << serial;
  // The unreadable row is named once, never its value.
  const std::string log = tree.logText();
  EXPECT_EQ(occurrences(log, "CPE authentication user foreign: its password cannot be read"), 1u) << log;
  EXPECT_EQ(log.find("pw-foreign"), std::string::npos);
}

// The binding's row carries the device key and the user name as every argument from outside: a ';' in
// either can neither split the row's arguments nor name another device or user.
TEST_F(CwmpSession, TheBindingRowEscapesTheKeyAndTheUserName) {
  db.exec("INSERT INTO t_device (NAME, OUI, SERIALNUMBER, PRODUCTCLASS) VALUES ('00AABB-X;evil', '00AABB', 'X;evil',"
          " 'TestRouter')");  // registered before any user existed
  db.exec("INSERT INTO t_device_auth_user (USERNAME, PASSWORD) VALUES ('field;ops', 'pw1')");
  db.exec("COMMIT");
  ASSERT_TRUE(tree.start());
  auto c = cpe("X;evil");
  c->config().acsUser = "field;ops";
  c->config().acsPassword = "pw1";
  c->model().set("InternetGatewayDevice.ManagementServer.Username", "field;ops");
  c->model().set("InternetGatewayDevice.ManagementServer.Password", "pw1");
  ASSERT_TRUE(c->runSession({"2 PERIODIC"}).ok);
  using qarv::modules::test::operLogRowsOf;
  EXPECT_EQ(operLogRowsOf(db, db.created(), "63486;00AABB-X\\x3bevil;field\\x3bops;"), "<system>|127.0.0.1|7|1|");
  EXPECT_EQ(operLogRowsOf(db, db.created(), "63486;00AABB-X;evil;field;ops;").count, 0u);
}

// Two CPEs with the pairs of two users claim one device of no user at the same moment: one wins and
// leaves the one row of the binding, the other is refused; the device holds the winner's user.
TEST_F(CwmpSession, RacingClaimsOfADeviceOfNoUserEndWithOneBinding) {
  db.exec("INSERT INTO t_device_auth_user (USERNAME, PASSWORD) VALUES ('acsuser', 'pw1'), ('other', 'pw2')");
  constexpr int kDevices = 12;
  for (int i = 0; i < kDevices; ++i)
    db.exec("INSERT INTO t_device (NAME, OUI, SERIALNUMBER, PRODUCTCLASS) VALUES ('00AABB-RACE" + std::to_string(i) +
            "', '00AABB', 'RACE" + std::to_string(i) + "', 'TestRouter')");
  db.exec("COMMIT");
  ASSERT_TRUE(tree.start());
  using qarv::modules::test::operLogRowsOf;
  for (int i = 0; i < kDevices; ++i) {
    const std::string serial = "RACE" + std::to_string(i);
    SCOPED_TRACE(serial);
    const char* users[2] = {"acsuser", "other"};
    const char* passwords[2] = {"pw1", "pw2"};
    // Both challenged first, then both proofs sent together; each from an address of its own, which
    // no refusal of an earlier round has slowed.
    const std::string sources[2] = {"127.0.1." + std::to_string(2 * i + 2), "127.0.1." + std::to_string(2 * i + 3)};
    RawCpe a(tree.port, sources[0]), b(tree.port, sources[1]);
    const std::string inform = cpe(serial)->informEnvelope({"2 PERIODIC"});
    ASSERT_EQ(qarv::test::statusOf(a.post(inform)), 401);
    ASSERT_EQ(qarv::test::statusOf(b.post(inform)), 401);
    int status[2] = {0, 0};
    std::atomic<int> ready{0};
    auto claim = [&](int k, RawCpe& c) {
      ++ready;
      while (ready < 2) std::this_thread::yield();
      status[k] = qarv::test::statusOf(c.post(inform, c.digest(users[k], passwords[k], 1)));
    };
    std::thread ta(claim, 0, std::ref(a)), tb(claim, 1, std::ref(b));
    ta.join();
    tb.join();
    ASSERT_EQ((status[0] == 200) + (status[1] == 200), 1) << status[0] << " / " << status[1];
    const int winner = status[0] == 200 ? 0 : 1;
    EXPECT_EQ(status[1 - winner], 401);
    EXPECT_EQ(db.scalar("SELECT u.USERNAME FROM t_device d JOIN t_device_auth_user u ON u.ID = d.AUTHUSERID"
                        " WHERE d.SERIALNUMBER = '" + serial + "'"),
              users[winner]);
    EXPECT_EQ(operLogRowsOf(db, db.created(), "63486;00AABB-" + serial + ";" + users[winner] + ";"),
              "<system>|" + sources[winner] + "|7|1|");
    EXPECT_EQ(operLogRowsOf(db, db.created(), "63486;00AABB-" + serial + ";" + users[1 - winner] + ";").count, 0u);
  }
}

// A configured pair whose password does not decrypt proves no CPE, not even with the empty password.
TEST_F(CwmpSession, AnUnreadableConfiguredPairProvesNothing) {
  tree.cwmpd = {{"ConnRequestAuthMode", "MD5"}, {"ConnRequestUsername", "cfguser"},
                {"ConnRequestPassword", storedUnderAnotherKey("pw-cfg")}};
  ASSERT_TRUE(tree.start());
  for (const char* password : {"", "pw-cfg"}) {
    SCOPED_TRACE(password);
    auto c = cpe(std::string("CFG") + (*password ? "2" : "1"));
    c->model().set("InternetGatewayDevice.ManagementServer.Username", "cfguser");
    c->model().set("InternetGatewayDevice.ManagementServer.Password", password);
    EXPECT_EQ(c->runSession({"0 BOOTSTRAP", "1 BOOT"}).inform.status, 401);
  }
  EXPECT_EQ(db.rowCount("SELECT * FROM t_device"), 0);
  EXPECT_NE(tree.logText().find("ConnRequestPassword cannot be read"), std::string::npos);
}

TEST_F(CwmpSession, EveryRequestGetsAnAnswerWithTheCpesOwnId) {
  ASSERT_TRUE(tree.start());
  auto c = cpe("MULTI1");
  const std::string ns =
      "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\" "
      "xmlns:cwmp=\"urn:dslforum-org:cwmp-1-0\"><soap:Header><cwmp:ID soap:mustUnderstand=\"1\">";
  auto raw = [&](const std::string& id, const std::string& body) {
    return ns + id + "</cwmp:ID></soap:Header><soap:Body>" + body + "</soap:Body></soap:Envelope>";
  };
  // An Inform and a TransferComplete in one POST are no one XML document: the body is refused whole
  // with one Fault 8003 to the Inform (which begins no session), and the log names the device.
  transfer_complete_struct* tc = transfer_complete_struct_new();
  tc->CommandKey = cwmp_text_of("12 device 00AABB-MULTI1 Download");
  std::string both = c->informEnvelope({"1 BOOT", "7 TRANSFER COMPLETE"}, "id-A") +
                     TestCpe::envelope("TransferComplete", tc, "id-B");
  transfer_complete_struct_free(tc);
  auto reply = c->post(both);
  ASSERT_TRUE(reply.ok) << reply.error;
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(occurrences(reply.body, "<FaultCode>8003</FaultCode>"), 1u) << reply.body;
  EXPECT_EQ(reply.body.find("Response"), std::string::npos) << reply.body;
  EXPECT_EQ(TestCpe::envelopeId(reply.body), "id-A");
  EXPECT_EQ(db.rowCount("SELECT * FROM t_device WHERE SERIALNUMBER='MULTI1'"), 0);
  EXPECT_NE(tree.logText().find("message of device 00AABB-MULTI1 from 127.0.0.1 refused with Fault 8003: the body "
                                "holds more than one XML document"),
            std::string::npos)
      << tree.logText();
  c->closeConnection();
  reply = c->post(c->informEnvelope({"1 BOOT"}, "id-C"));
  ASSERT_EQ(reply.status, 200);
  ASSERT_NE(reply.body.find("InformResponse"), std::string::npos) << reply.body;

  struct Case {
    const char* name;
    std::string body;
    long status;
    const char* contains;  // in the reply body; "" for an empty body
  } cases[] = {
      // A Fault goes with HTTP 200, as CPE agents take it.
      {"unknown message", raw("odd-7", "<cwmp:FancyRequest/>"), 200, "8000"},
      {"kicked, which is not served",
       raw("k-1", "<cwmp:Kicked><Command>x</Command><Referer>y</Referer><Arg/><Next>z</Next></cwmp:Kicked>"), 200,
       "<FaultCode>8000</FaultCode><FaultString>Method not supported</FaultString>"},
      {"get rpc methods", raw("g-1", "<cwmp:GetRPCMethods/>"), 200, "GetRPCMethodsResponse"},
      {"fault before any rpc", raw("f-1", "<soap:Fault><faultcode>Client</faultcode><faultstring>CWMP fault"
                                           "</faultstring><detail><cwmp:Fault><FaultCode>9005</FaultCode>"
                                           "<FaultString>x</FaultString></cwmp:Fault></detail></soap:Fault>"),
       204, ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto r = c->post(k.body);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.status, k.status);
    if (*k.contains) {
      EXPECT_NE(r.body.find(k.contains), std::string::npos) << r.body;
      EXPECT_EQ(TestCpe::envelopeId(r.body), TestCpe::envelopeId(k.body));
    } else {
      EXPECT_EQ(r.body, "");
    }
    c->closeConnection();
    ASSERT_EQ(c->post(c->informEnvelope({"2 PERIODIC"})).status, 200);
  }
  // An empty POST on a connection without a session ends it at once.
  c->closeConnection();
  EXPECT_EQ(c->post("").status, 204);

  // Requests that are no CWMP POST, and bodies beyond the bound, are answered too.
  struct Raw {
    const char* name;
    std::string request;
    const char* statusLine;
  } raws[] = {
      {"get", "GET /acs HTTP/1.1\r\nHost: acs\r\nConnection: close\r\n\r\n", "HTTP/1.1 405"},
      {"too large", "POST /acs HTTP/1.1\r\nHost: acs\r\nContent-Length: 5000000\r\n\r\n<soap:Envelope", "HTTP/1.1 413"},
  };
  for (const Raw& k : raws) {
    std::string reply = rawExchange(tree.port, k.request);
    EXPECT_EQ(reply.substr(0, 12), k.statusLine) << k.name << ": " << reply;
  }
}


// Bodies built to make the parse slow or the reply huge are answered at once, with work bounded by
// the body's size, and what can be read is still read right.
TEST_F(CwmpSession, HostileBodiesAreAnsweredQuicklyAndReadRight) {
  ASSERT_TRUE(tree.start());
  auto c = cpe("BOMB1");
  const std::string open =
      "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\" "
      "xmlns:cwmp=\"urn:dslforum-org:cwmp-1-0\"><soap:Header><cwmp:ID soap:mustUnderstand=\"1\">";
  auto raw = [&](const std::string& id, const std::string& body) {
    return open + id + "</cwmp:ID></soap:Header><soap:Body>" + body + "</soap:Body></soap:Envelope>";
  };
  std::string markers;
  while (markers.size() < 1000000 - 9) markers += ":Envelope";
  std::string attributes;
  for (int i = 0; i < 100000; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, " a%x=\"\"", i);
    attributes += name;
  }
  std::string many;
  while (many.size() < 900000) many += raw("m-" + std::to_string(many.size()), "<cwmp:GetRPCMethods/>");

  struct Case {
    const char* name;
    std::string body;
    // Reply texts and how often each appears (a GetRPCMethodsResponse holds one MethodList).
    std::vector<std::pair<std::string, size_t>> counts;
  } cases[] = {
      {"1 MB of envelope markers", markers, {{"<FaultCode>8003<", 1}}},
      {"comment never closed, full of markers", open + "x</cwmp:ID><!--" + markers.substr(0, 500000),
       {{"<FaultCode>8003<", 1}}},
      {"attribute never closed, full of markers", open + "x</cwmp:ID><a b=\"" + markers.substr(0, 500000),
       {{"<FaultCode>8003<", 1}}},
      {"100,000 attributes on one element", raw("at-1", "<cwmp:GetRPCMethods" + attributes + "/>"),
       {{"<FaultCode>8003<", 1}, {">at-1<", 0}}},
      // A body is one document: nothing of one that holds more is answered but its one Fault.
      {"900 KB of envelopes", many, {{"<MethodList", 0}, {"<FaultCode>8003<", 1}, {">m-0<", 1}}},
      {"marker text inside the envelope", raw("in-1", "<!-- :Envelope --><cwmp:GetRPCMethods/>"),
       {{"<MethodList", 1}, {">in-1<", 1}, {"<FaultCode>", 0}}},
      {"good envelope, then a bomb", raw("g-1", "<cwmp:GetRPCMethods/>") + markers.substr(0, 500000),
       {{"<MethodList", 0}, {">g-1<", 1}, {"<FaultCode>8003<", 1}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const double cpuBefore = qarv::test::processCpuSeconds(tree.pid());
    auto r = c->post(k.body);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.status, 200);  // a Fault too
    EXPECT_LT(r.body.size(), 64u * 1024);
    // Quickly: the endpoint's own CPU time for the body, which a loaded machine does not stretch
    // (a parse that grows with the square of the body takes minutes).
    const double cpu = qarv::test::processCpuSeconds(tree.pid()) - cpuBefore;
    EXPECT_GE(cpuBefore, 0);
    EXPECT_LT(cpu, 3.0) << "seconds of CPU";
    for (const auto& [text, n] : k.counts) EXPECT_EQ(occurrences(r.body, text), n) << text;
    c->closeConnection();
  }
  // A normal session afterwards, with the device registered once.
  auto session = c->runSession({"1 BOOT"});
  ASSERT_TRUE(session.ok) << session.error;
  EXPECT_NE(deviceId("BOMB1"), "");
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM t_device WHERE SERIALNUMBER='BOMB1'"), "1");
}

TEST_F(CwmpSession, CpeThatClosesMidSessionLeavesTheEndpointServing) {
  ASSERT_TRUE(tree.start());
  auto c = registered("DROP1");
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(c->post(c->informEnvelope({"2 PERIODIC"})).status, 200);
    auto first = c->post("");
    ASSERT_EQ(first.status, 200);
    ASSERT_NE(first.body.find("SetParameterValues"), std::string::npos);
    c->closeConnection();  // gone without answering
  }
  auto r = c->runSession({"2 PERIODIC"});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(methods(r), std::vector<std::string>{"SetParameterValues"});
  EXPECT_TRUE(tree.running());
}

TEST_F(CwmpSession, MonitorReadsBecomeSamplesAndFaultsStoreNone) {
  ASSERT_TRUE(tree.start());
  struct Case {
    const char* serial;
    int fault;
    std::vector<std::string> samples;
    const char* deviceType;  // of the one item object: the CPE's product class, or "default"
  } cases[] = {
      {"MON1", 0, {"1|1000", "2|2000"}, "TestRouter"},
      {"MON2", 9005, {}, "TestRouter"},
      {"MON3", 0, {"1|1000", "2|2000"}, "default"},  // as the shipped item file adds it
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.serial);
    auto c = registered(k.serial);
    std::string id = deviceId(k.serial);
    db.exec("INSERT INTO t_data_stat_devices (ITEMTYPE, DEVICEID, POLLINTERVAL, LASTTIME, STATUS) VALUES (6, " + id +
            ", 300, 0, 0)");
    db.exec("DELETE FROM t_data_statitemobject");
    db.exec(std::string("INSERT INTO t_data_statitemobject (ITEMTYPE, DEVICETYPE, PORTNUM, RPCNAME, OBJNAME) VALUES "
                        "(6, '") + k.deviceType + "', 2, 'GetParameterValues', "
            "'InternetGatewayDevice.LANDevice.1.LANEthernetInterfaceConfig.{i}.Stats.BytesReceived')");
    db.exec("COMMIT");
    if (k.fault) c->setFault("GetParameterValues", k.fault);
    auto r = c->runSession({"6 CONNECTION REQUEST"});
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.rpcs.size(), 2u);
    EXPECT_EQ(r.rpcs[1].args,
              std::vector<std::string>{"InternetGatewayDevice.LANDevice.1.LANEthernetInterfaceConfig.2.Stats.BytesReceived"});
    std::string table = telemetry::sampleTableFor(std::time(nullptr));
    bool exists = db.scalar("SELECT COUNT(*) FROM information_schema.tables WHERE table_schema='" + db.name() +
                            "' AND table_name='" + table + "'") == "1";
    std::vector<std::string> samples;
    if (exists) {
      long n = db.rowCount("SELECT * FROM " + table + " WHERE DEVICEID=" + id);
      for (long port = 1; port <= n; ++port)
        samples.push_back(db.scalar("SELECT CONCAT_WS('|', PORTINDEX, DATA) FROM " + table + " WHERE ITEMTYPE=6 AND DEVICEID=" +
                                    id + " AND PORTINDEX=" + std::to_string(port)));
    }
    EXPECT_EQ(samples, k.samples);
  }
}

// CPU utilisation has no ports: whatever port count its item object gives, it is read once and its
// sample stored under the index the charts and the report ask for.
TEST_F(CwmpSession, AnItemWithoutPortsIsReadOnceUnderThePortlessIndex) {
  ASSERT_TRUE(tree.start());
  for (int ports : {0, 1, 3}) {
    SCOPED_TRACE(ports);
    const std::string serial = "CPUPORTS" + std::to_string(ports);
    auto c = registered(serial);
    const std::string id = deviceId(serial);
    db.exec("INSERT INTO t_data_stat_devices (ITEMTYPE, DEVICEID, POLLINTERVAL, LASTTIME, STATUS) VALUES (0, " + id +
            ", 300, 0, 0)");
    db.exec("DELETE FROM t_data_statitemobject");
    db.exec("INSERT INTO t_data_statitemobject (ITEMTYPE, DEVICETYPE, PORTNUM, RPCNAME, OBJNAME) VALUES (0, 'default', " +
            std::to_string(ports) +
            ", 'GetParameterValues', 'InternetGatewayDevice.DeviceInfo.ProcessStatus.CPUUsage')");
    db.exec("COMMIT");
    auto r = c->runSession({"6 CONNECTION REQUEST"});
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.rpcs.size(), 1u) << "one read";
    const std::string table = telemetry::sampleTableFor(std::time(nullptr));
    EXPECT_EQ(db.scalar("SELECT GROUP_CONCAT(CONCAT(PORTINDEX, '=', DATA)) FROM " + table + " WHERE DEVICEID=" + id),
              std::to_string(toolbelt::kPortlessIndex) + "=37");
  }
}

TEST_F(CwmpSession, OperatorRpcIsSentAndItsResultWrittenBack) {
  ASSERT_TRUE(tree.start());
  auto c = registered("OPR1");
  std::string id = deviceId("OPR1");
  db.exec("INSERT INTO t_rpc_operator (DEVICEID, METHOD, PARAMETERLIST, STATUS) VALUES (" + id +
          ", 'GetParameterValues', 'InternetGatewayDevice.DeviceInfo.\\r\\nGetParameterValues:SoftwareVersion;', 0)");
  db.exec("INSERT INTO t_rpc_operator (DEVICEID, METHOD, PARAMETERLIST, STATUS) VALUES (" + id +
          ", 'Reboot', '', 0)");
  db.exec("COMMIT");
  auto r = c->runSession({"6 CONNECTION REQUEST"});
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_EQ(methods(r), (std::vector<std::string>{"GetParameterValues", "Reboot"}));
  EXPECT_EQ(r.rpcs[0].args, std::vector<std::string>{"InternetGatewayDevice.DeviceInfo.SoftwareVersion"});
  EXPECT_EQ(r.rpcs[1].key, "op:" + db.scalar("SELECT ID FROM t_rpc_operator WHERE METHOD='Reboot'") + ":" + id);
  EXPECT_EQ(db.scalar("SELECT RESULT FROM t_rpc_operator WHERE METHOD='GetParameterValues'"),
            "InternetGatewayDevice.DeviceInfo.SoftwareVersion:V1.0.0\r\n");
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM t_rpc_operator WHERE STATUS=0"), "0");
  EXPECT_EQ(db.scalar("SELECT STATUS FROM t_device WHERE ID=" + id), "0");  // rebooting
  EXPECT_EQ(db.scalar("SELECT GROUP_CONCAT(CONCAT(OPERTYPE, ':', DESCRIPTION) ORDER BY ID) FROM t_interaction_notes"
                      " WHERE DEVICEID=" + id + " AND OPERTYPE IN (4, 5)"),
            "4:Success!,5:Success!");
}

}  // namespace
