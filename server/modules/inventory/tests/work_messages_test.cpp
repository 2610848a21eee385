// Interaction records, ping tests and RPC operations, as the operators' clients ask for them.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>

#include "platform/toolbelt/timetext.h"
#include "server/modules/common/oplog/oplog.h"
#include "server/modules/inventory/diagnose.h"
#include "server/modules/inventory/rpc_operator.h"
#include "server/modules/inventory/tests/inventory_fixture.h"
#include "server/modules/common/tests/acting_operator.h"
#include "tests/support/sessionsecret.h"

namespace inventory::test {
namespace {

using NotesMessages = InventoryTest;
using PingMessages = InventoryTest;
using RpcMessages = InventoryTest;

// Formats with the GMT helper, the counterpart of the parser that sets base_, so the expected text
// does not depend on the time zone of the machine.
std::string timeText(int64_t t) {
  char buf[32] = {};
  gmt_datetime_format(t, buf, sizeof buf);
  return buf;
}

struct WireNote {
  std::string name, oui, serial, time;
  int type;
};

// Fills the table with four notes: two for the device with a quote and a backslash in its name, 10
// seconds apart, one for "plain" 10 seconds later, and one a month on. The last falls outside the
// day that query() asks for, so no expected list contains it.
class NotesQuery : public InventoryTest {
 protected:
  void SetUp() override {
    InventoryTest::SetUp();
    int a = insertDevice("00AABB", "S1", "O'B\\x");
    int b = insertDevice("00AABB", "S2", "plain");
    base_ = gmt_string_to_datetime("2026-03-10 12:00:00");
    note(a, 1, base_);
    note(a, 4, base_ + 10);
    note(b, 1, base_ + 20);
    note(b, 1, base_ + 86400 * 30);  // outside the range asked for
  }
  void note(int device, int type, int64_t time) {
    db_->exec("INSERT INTO t_interaction_notes (DEVICEID, OPERTYPE, OPERTIME, DESCRIPTION) VALUES (" +
              std::to_string(device) + "," + std::to_string(type) + "," + std::to_string(time) + ", 'x')");
  }
  // The rows of a query, or nullopt when it got no answer.
  std::optional<std::vector<WireNote>> query(const std::string& condition) {
    wiretest::Client client(server_->port());
    // The request carries the condition, then the first and last second of the day. The condition
    // goes out exactly as given, so tests can also send texts that the client would never build.
    EXPECT_EQ(client.send(request(4, 1, {condition, std::string("2026-03-10 00:00:00"),
                                         std::string("2026-03-10 23:59:59")})),
              0);
    std::vector<WireNote> out;
    for (;;) {
      Packet p;
      // A refused condition gets no reply, so the timeout is the expected end there and is kept at
      // one second. A query without matches does get a packet and returns an empty vector, which
      // keeps the two outcomes apart.
      if (client.recv(p, 1000) != 0) return std::nullopt;
      auto r = readerOf(p);
      int total = 0, number = 0;
      EXPECT_TRUE(r.readInt("t", total) && r.readInt("n", number));
      // One packet can hold several notes, each a sequence of its own. The fields inside are read
      // by position, so the reads must keep the order in which the server writes them.
      while (r.nextSequence("Parse Notes")) {
        WireNote n;
        EXPECT_TRUE(r.readString("name", n.name, 81) && r.readString("oui", n.oui, 7) &&
                    r.readString("sn", n.serial, 65) && r.readString("time", n.time, 22) && r.readInt("type", n.type));
        out.push_back(n);
      }
      if (number == total) return out;
    }
  }
  int64_t base_ = 0;
};

// The name arrives as an SQL literal: O''B\\x between quotes stands for O'B\x. Adding "opertype=1"
// leaves one of that device's two rows. The last case matches nothing and must still be answered,
// with an empty list.
TEST_F(NotesQuery, TheClientsConditionsSelectTheirRows) {
  struct Case {
    std::string condition;
    std::vector<std::pair<std::string, int>> rows;  // name, type
  } cases[] = {
      {"", {{"O'B\\x", 1}, {"O'B\\x", 4}, {"plain", 1}}},
      {"name='O''B\\\\x' and ", {{"O'B\\x", 1}, {"O'B\\x", 4}}},
      {"name='O''B\\\\x' and opertype=1 and ", {{"O'B\\x", 1}}},
      {"opertype=1 and ", {{"O'B\\x", 1}, {"plain", 1}}},
      {"name='plain' and opertype=4 and ", {}},
  };
  for (const Case& c : cases) {
    auto rows = query(c.condition);
    ASSERT_TRUE(rows) << c.condition;
    std::vector<std::pair<std::string, int>> got;
    for (const WireNote& n : *rows) got.emplace_back(n.name, n.type);
    EXPECT_EQ(got, c.rows) << c.condition;
  }
  // The earliest note must come first, so row 0 is the one written at base_ for device S1.
  auto rows = query("");
  ASSERT_TRUE(rows && !rows->empty());
  EXPECT_EQ((*rows)[0].time, timeText(base_));
  EXPECT_EQ((*rows)[0].oui, "00AABB");
  EXPECT_EQ((*rows)[0].serial, "S1");
}

TEST_F(NotesQuery, NoRowsIsOnePacketZeroOfZero) {
  // Asks for a day in 2020 that has no notes. The client waits for a packet in any case, so an
  // empty result must be sent and not passed over in silence.
  wiretest::Client client(server_->port());
  ASSERT_EQ(client.send(request(4, 1, {std::string(""), std::string("2020-01-01 00:00:00"),
                                       std::string("2020-01-01 23:59:59")})),
            0);
  Packet p;
  ASSERT_EQ(client.recv(p), 0);
  EXPECT_EQ(ints(p), (std::vector<int>{0, 0}));
}

TEST_F(NotesQuery, ConditionsOutsideTheClientsTermsAreRefused) {
  for (const char* condition : {"1=1 and ", "name='x' or 1=1 and ", "name='a' and 1=1) UNION SELECT 1 and ",
                                "opertype=1; DELETE FROM t_device and "}) {
    EXPECT_FALSE(query(condition)) << condition;
  }
  // Both devices from SetUp must still be there, which shows that the DELETE inside the last
  // condition was not executed.
  EXPECT_EQ(db_->rowCount("SELECT ID FROM t_device"), 2);
}

TEST_F(PingMessages, StartStoresTheTestWakesTheDeviceAndStopDeletesIt) {
  int device = insertDevice("00AABB", "S1", "d", "http://10.1.1.1:7547/cr");
  // The fields are operator, interface, host, repetitions, timeout, block size, DSCP and device
  // ID, in that order.
  Packet start = request(5, 1, {std::string("admin"), std::string("WAN interface"), std::string("8.8.8.8"), 4, 1000,
                                64, 0, device});
  std::vector<int> got = ints(call(start));
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], 1);
  // The operator's address is not among the request's fields, yet it is stored with the test.
  EXPECT_EQ(db_->scalar("SELECT CONCAT(DEVICEID,'|',INTERFACENAME,'|',HOST,'|',REPETITIONS,'|',TIMEOUT,'|',BLOCKSIZE,"
                        "'|',DSCP,'|',STATUS,'|',OPERATOR,'|',OPERATORIP) FROM t_device_diagnose WHERE ID = " +
                        std::to_string(got[1])),
            std::to_string(device) + "|WAN interface|8.8.8.8|4|1000|64|0|0|admin|127.0.0.1");
  // Polled, because the connection request may go out after the reply has already arrived.
  EXPECT_TRUE(wiretest::waitFor([&] { return wokenUrls().size() == 1; }));
  EXPECT_EQ(wokenUrls()[0], "http://10.1.1.1:7547/cr");

  // The first stop finds the row and deletes it; the second finds nothing and answers 0.
  EXPECT_EQ(ints(call(request(5, 3, {got[1]}))), std::vector<int>{1});
  EXPECT_EQ(ints(call(request(5, 3, {got[1]}))), std::vector<int>{0});
  EXPECT_EQ(db_->rowCount("SELECT ID FROM t_device_diagnose"), 0);
}

// A test stopped before the device reported its result leaves a failed record saying how far it got;
// one stopped after its result leaves none (its start's record stands).
TEST_F(PingMessages, AStopBeforeTheResultSaysHowFarTheTestGot) {
  int device = insertDevice("00AABB", "S1", "d", "");
  // The name of the log table depends on the time, so it is worked out from the present moment
  // rather than written down.
  const std::string table = GOperLog::tableNameFor(std::time(nullptr));
  struct Case {
    int status;
    const char* record;  // RESULT|FAILREASON of the stop's record; "" none
  } cases[] = {{0, "0|65190"}, {1, "0|65191"}, {3, "0|65192"}, {2, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    const std::string host = "192.0.2." + std::to_string(10 + c.status);
    std::vector<int> got = ints(call(request(5, 1, {std::string("admin"), std::string("WAN interface"), host, 4, 1000,
                                                    64, 0, device})));
    ASSERT_EQ(got.size(), 2u);
    // The status is set directly in the row, so each stage can be stopped without playing a device
    // through it.
    db_->exec("UPDATE t_device_diagnose SET STATUS = " + std::to_string(c.status) + " WHERE ID = " + std::to_string(got[1]));
    db_->exec("COMMIT");
    EXPECT_EQ(ints(call(request(5, 3, {got[1]}))), std::vector<int>{1});
    // With status 2 no row matches and scalar gives an empty string, which equals the record
    // expected for that case.
    EXPECT_EQ(db_->scalar("SELECT CONCAT_WS('|', RESULT, FAILREASON) FROM " + table + " WHERE OPERDESC = '60190;00AABB-S1;" +
                          host + ";'"),
              c.record);
  }
}

// The answer has the same two fields as a success, both 0, so the client can read either in the
// same way. Nothing may be woken.
TEST_F(PingMessages, AnUnknownDeviceIsRefused) {
  std::vector<int> got = ints(call(request(5, 1, {std::string("admin"), std::string("LAN interface"),
                                                  std::string("h"), 3, 5000, 32, 0, 4242})));
  EXPECT_EQ(got, (std::vector<int>{0, 0}));
  EXPECT_TRUE(wokenUrls().empty());
}

Packet addRpc(int device, const std::string& method, const std::string& parameters) {
  // An operation without parameters carries a null field instead of an empty string, so both kinds
  // of field are exercised by the tests using this helper.
  if (parameters.empty()) return request(6, 1, {std::string("admin"), device, method, Null{}});
  return request(6, 1, {std::string("admin"), device, method, parameters});
}

TEST_F(RpcMessages, AddStoresTheOperationAndWakesTheDevice) {
  int device = insertDevice("00AABB", "S1", "d", "http://10.1.1.1:7547/cr");
  std::vector<int> got = ints(call(addRpc(device, "Reboot", "")));
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], 1);
  // CONCAT returns NULL as soon as one of its parts is NULL. The text "Reboot||0" therefore shows
  // that the null field was stored as an empty string.
  EXPECT_EQ(db_->scalar("SELECT CONCAT(DEVICEID,'|',METHOD,'|',PARAMETERLIST,'|',STATUS,'|',OPERATOR) FROM t_rpc_operator"
                        " WHERE ID = " + std::to_string(got[1])),
            std::to_string(device) + "|Reboot||0|admin");
  EXPECT_TRUE(wiretest::waitFor([&] { return wokenUrls().size() == 1; }));

  std::vector<int> set = ints(call(addRpc(device, "SetParameterValues",
                                          "InternetGatewayDevice.Time.\r\nSetParameterValues:NTPServer1:string:1.2.3.4;")));
  EXPECT_EQ(set[0], 1);
  // The text is stored as it was sent, line break included. It is split into single parameters
  // only when a session fetches the operation.
  EXPECT_EQ(db_->scalar("SELECT PARAMETERLIST FROM t_rpc_operator WHERE ID = " + std::to_string(set[1])),
            "InternetGatewayDevice.Time.\r\nSetParameterValues:NTPServer1:string:1.2.3.4;");
}

// The request is checked before anything is stored: each case gets 0 and 0, and the table stays
// empty. An operation accepted here but unsendable would only fail later, when the device
// connects.
TEST_F(RpcMessages, OperationsThatCannotBeSentAreRefused) {
  int device = insertDevice("00AABB", "S1");
  struct Case {
    const char* what;
    Packet packet;
  } cases[] = {
      {"unknown device", addRpc(999, "Reboot", "")},
      {"method the endpoint does not send", addRpc(device, "Download", "")},
      {"parameters that do not fit the method", addRpc(device, "SetParameterValues", "A.\r\nSetParameterValues:x;")},
  };
  for (const Case& c : cases) EXPECT_EQ(ints(call(c.packet)), (std::vector<int>{0, 0})) << c.what;
  EXPECT_EQ(db_->rowCount("SELECT ID FROM t_rpc_operator"), 0);
}

// Deleting the same ID twice gives 1 and then 0, so the reply tells whether a row was actually
// removed.
TEST_F(RpcMessages, DeleteRemovesTheOperation) {
  int device = insertDevice("00AABB", "S1");
  int id = ints(call(addRpc(device, "FactoryReset", "")))[1];
  EXPECT_EQ(ints(call(request(6, 3, {std::string("admin"), id}))), std::vector<int>{1});
  EXPECT_EQ(ints(call(request(6, 3, {std::string("admin"), id}))), std::vector<int>{0});
}

// The whole road of an operation: queued by the client, taken by the endpoint's session, answered, and the
// result pushed to the operator who queued it (not to another operator).
TEST_F(RpcMessages, TheResultGoesToTheOperatorWhoQueuedIt) {
  int device = insertDevice("00AABB", "SN1", "d", "http://10.1.1.1:7547/cr");
  addOnlineOperator("admin");
  // Saved and put back around the second login, as addOnlineOperator does, so the requests that
  // follow still run under the session they had.
  const std::string current = qarv::test::sessionSecret();
  ::qarv::modules::test::insertSession(*db_, "other", 0, "127.0.0.1", -1, 1);
  qarv::test::setSessionSecret(current);
  int id = ints(call(addRpc(device, "GetParameterValues",
                            "InternetGatewayDevice.DeviceInfo.\r\nGetParameterValues:SoftwareVersion;")))[1];

  // From here the test plays the endpoint's session on a connection of its own: fetch the pending
  // operations, load one by ID, store its result, then complete it.
  DbConnection* conn = db_get_connection(pool_);
  ASSERT_NE(conn, nullptr);
  std::vector<TRpcOperatorData> pending;
  ASSERT_EQ(getInitialRpcOperator(conn, "00AABB", "SN1", pending), 1);
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].id, id);
  EXPECT_EQ(pending[0].parameters, std::vector<std::string>{"InternetGatewayDevice.DeviceInfo.SoftwareVersion"});

  TRpcOperator op;
  op.id = id;
  // Loads the queued row into op before the result is added, so that the update works on the whole
  // record.
  ASSERT_EQ(op.queryForRpcOperatorID(conn), 1);
  op.resultText = "InternetGatewayDevice.DeviceInfo.SoftwareVersion:V1.2\r\n";
  EXPECT_EQ(op.updateRpcOperatorResult(conn), 1);
  // Must come after the result is stored: the push checked below carries both the result text and
  // the finished status.
  EXPECT_EQ(rpcOperatorComplete(conn, id), 1);
  db_free_connection(pool_, conn);

  ASSERT_TRUE(waitForPushes(1));
  Packet p = pushes()[0];
  EXPECT_EQ(std::vector<int>(p.begin(), p.begin() + 4), (std::vector<int>{2, 2, 6, 6}));
  auto r = readerOf(p);
  int pid = 0, pdevice = 0, status = 0;
  std::string method, parameters, result;
  // The push holds ID, device, method, parameters, status and result in this order. The chain
  // stops at the first field that does not fit, so a changed layout fails here and not in the
  // comparisons below.
  ASSERT_TRUE(r.readInt("id", pid) && r.readInt("deviceId", pdevice) && r.readString("m", method, 512) &&
              r.readString("p", parameters, 512) && r.readInt("s", status) && r.readString("r", result, 512));
  EXPECT_EQ(pid, id);
  EXPECT_EQ(pdevice, device);
  EXPECT_EQ(method, "GetParameterValues");
  EXPECT_EQ(status, RPC_OPERATOR_DONE);
  EXPECT_EQ(result, "InternetGatewayDevice.DeviceInfo.SoftwareVersion:V1.2\r\n");
  EXPECT_EQ(pushes().size(), 1u);

  // Done: the next session does not send it again.
  conn = db_get_connection(pool_);
  pending.clear();
  // The return value 1 says that the query worked, not that something is pending; only the list
  // tells that.
  EXPECT_EQ(getInitialRpcOperator(conn, "00AABB", "SN1", pending), 1);
  EXPECT_TRUE(pending.empty());
  db_free_connection(pool_, conn);
}

// The log record of a queued operation tells its real outcome once the CPE answers: a refusal turns
// it failed with the CPE's fault as the reason; a done operation stays succeeded.
TEST_F(RpcMessages, TheLogRecordOfTheQueueingTakesTheCpesAnswer) {
  // Queueing writes a log record that reads "1|", succeeded without a reason. Completing the
  // operation must then change that same record if the device refused, and leave it as it is if
  // the device agreed.
  int device = insertDevice("00AABB", "SN1");
  struct Case {
    const char* method;
    bool failed;
    const char* result;  // the operation's result text
    const char* logged;  // RESULT|FAILREASON of its log record
  };
  // In a log reason ';' ends each part, so one inside the device's text is written as \x3b. "not
  // supported; try later" becomes "not supported\x3b try later", followed by the closing ';'.
  const Case cases[] = {
      {"Reboot", true, "Fault 9000: Method not supported; try later",
       "0|65040;Fault 9000: Method not supported\\x3b try later;"},
      {"FactoryReset", false, "Success!", "1|"},
  };
  const std::string table = GOperLog::tableNameFor(std::time(nullptr));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    int id = ints(call(addRpc(device, c.method, "")))[1];
    // The description contains the method, so the two cases find separate records. CONCAT_WS skips
    // NULL values, so the bar in "1|" also shows that the reason is an empty string and not NULL.
    const std::string record = "SELECT CONCAT_WS('|', RESULT, FAILREASON) FROM " + table +
                               " WHERE OPERDESC = '60110;" + c.method + ";00AABB-SN1;'";
    EXPECT_EQ(db_->scalar(record), "1|") << "queued";
    DbConnection* conn = db_get_connection(pool_);
    ASSERT_NE(conn, nullptr);
    TRpcOperator op;
    op.id = id;
    ASSERT_EQ(op.queryForRpcOperatorID(conn), 1);
    // This ID links the operation to the log record of its queueing and must be present once the
    // operation is loaded.
    EXPECT_GT(op.operLogId, 0);
    op.resultText = c.result;
    EXPECT_EQ(op.updateRpcOperatorResult(conn), 1);
    EXPECT_EQ(rpcOperatorComplete(conn, id, c.failed), 1);
    db_free_connection(pool_, conn);
    EXPECT_EQ(db_->scalar(record), c.logged);
  }
}

// Deleting an operation is the client's housekeeping once it ran; one that no session took yet is
// withdrawn, and the log record of its queueing, which said "succeeded", says it never ran and how
// long it waited. What a CPE answered stays as it was written.
TEST_F(RpcMessages, AnOperationWithdrawnBeforeItRanSaysSoInItsLogRecord) {
  int device = insertDevice("00AABB", "SN1");
  // The three cases differ in how far the operation got before it is deleted: never fetched, done,
  // or failed. Only the first may have its log record rewritten by the delete.
  struct Case {
    const char* method;
    int answer;  // -1 none yet; else failed (1) or done (0)
    std::vector<std::string> logged;  // RESULT|FAILREASON of its log record after the delete
  };
  const Case cases[] = {
      // Ten seconds by the database's clock; time() reads the kernel's coarse clock, which may still
      // show the second before the database's a few milliseconds into it.
      {"Reboot", -1, {"0|65060;9;", "0|65060;10;", "0|65060;11;"}},
      {"FactoryReset", 0, {"1|"}},
      {"GetParameterNames", 1, {"0|65040;Fault 9002: Internal error;"}},
  };
  const std::string table = GOperLog::tableNameFor(std::time(nullptr));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    // GetParameterNames is refused without a path and a level, so it needs a real text; the other
    // two methods take none.
    const std::string parameters = c.method == std::string("GetParameterNames") ? "InternetGatewayDevice.\r\nGetParameterNames:1;" : "";
    int id = ints(call(addRpc(device, c.method, parameters)))[1];
    ASSERT_GT(id, 0);
    // Sets the creation time back so that the wait to be logged is about ten seconds without the
    // test having to sleep.
    db_->exec("UPDATE t_rpc_operator SET CREATETIME = UNIX_TIMESTAMP() - 10 WHERE ID = " + std::to_string(id));
    db_->exec("COMMIT");
    // With -1 the whole session is skipped, so the operation is still waiting when the delete
    // arrives.
    if (c.answer >= 0) {
      DbConnection* conn = db_get_connection(pool_);
      ASSERT_NE(conn, nullptr);
      TRpcOperator op;
      op.id = id;
      ASSERT_EQ(op.queryForRpcOperatorID(conn), 1);
      op.resultText = c.answer ? "Fault 9002: Internal error" : "Success!";
      EXPECT_EQ(op.updateRpcOperatorResult(conn), 1);
      EXPECT_EQ(rpcOperatorComplete(conn, id, c.answer == 1), 1);
      db_free_connection(pool_, conn);
    }
    // In all three cases the delete itself succeeds and the row is gone afterwards; the difference
    // shows only in the log record.
    EXPECT_EQ(ints(call(request(6, 3, {std::string("admin"), id}))), std::vector<int>{1});
    EXPECT_EQ(db_->rowCount("SELECT ID FROM t_rpc_operator WHERE ID = " + std::to_string(id)), 0);
    const std::string logged = db_->scalar("SELECT CONCAT_WS('|', RESULT, FAILREASON) FROM " + table +
                                           " WHERE OPERDESC = '60110;" + c.method + ";00AABB-SN1;'");
    // Compares with a list because the logged wait may be a second off. The cases without a wait
    // have a single permitted text.
    EXPECT_NE(std::find(c.logged.begin(), c.logged.end(), logged), c.logged.end()) << logged;
  }
}

TEST_F(PingMessages, TheResultGoesToTheOperatorWhoAsked) {
  int device = insertDevice("00AABB", "SN1", "d", "http://10.1.1.1:7547/cr");
  addOnlineOperator("admin");
  int id = ints(call(request(5, 1, {std::string("admin"), std::string("LAN interface"), std::string("10.0.0.1"), 3,
                                    5000, 32, 0, device})))[1];
  DbConnection* conn = db_get_connection(pool_);
  ASSERT_NE(conn, nullptr);
  std::vector<TDiagnoseParam> params;
  ASSERT_EQ(getDaignoseParam(conn, "00AABB", "SN1", params), 1);
  ASSERT_EQ(params.size(), 1u);
  EXPECT_EQ(params[0].id, id);
  // Without this step the test would still be waiting, and the result below would find no test to
  // belong to.
  ASSERT_EQ(diagnoseTaken(conn, id, device), 1);  // the device took the start
  TDiagnoseResult result;  // the endpoint leaves the first member as the constructor made it
  result.successCount = 2;
  result.failureCount = 1;
  result.averageResponseTime = 20;
  result.minimumResponseTime = 10;
  result.maximumResponseTime = 30;
  // The device alone identifies the test here; the pushed ID is compared further down with the one
  // returned when the test was started.
  EXPECT_EQ(daignoseComplete(conn, result, device), 1);
  db_free_connection(pool_, conn);

  ASSERT_TRUE(waitForPushes(1));
  Packet p = pushes()[0];
  // Group 5 marks a ping test, where the result of an RPC operation comes with group 6; the
  // command is 6 for both.
  EXPECT_EQ(std::vector<int>(p.begin(), p.begin() + 4), (std::vector<int>{2, 2, 5, 6}));
  auto r = readerOf(p);
  int pid = 0, reps = 0, timeout = 0, block = 0, dscp = 0, pdevice = 0;
  std::string iface, host;
  ASSERT_TRUE(r.readInt("id", pid) && r.readString("i", iface, 512) && r.readString("h", host, 512) &&
              r.readInt("r", reps) && r.readInt("t", timeout) && r.readInt("b", block) && r.readInt("d", dscp) &&
              r.readInt("dev", pdevice));
  // The remaining integers are the results: successes, failures, then average, minimum and maximum
  // time. Giving all five different values makes a swapped pair visible, and reading to the end
  // makes an extra field visible.
  std::vector<int> counts;
  int v = 0;
  while (r.remaining() > 0 && r.readInt("c", v)) counts.push_back(v);
  EXPECT_EQ(pid, id);
  EXPECT_EQ(iface, "LAN interface");
  EXPECT_EQ(host, "10.0.0.1");
  EXPECT_EQ(reps, 3);
  EXPECT_EQ(pdevice, device);
  EXPECT_EQ(counts, (std::vector<int>{2, 1, 20, 10, 30}));
}

}  // namespace
}  // namespace inventory::test
