// The services of the inventory as the CWMP endpoint and the provisioning module use them.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <thread>

#include "platform/toolbelt/passwordstore.h"
#include "server/modules/inventory/device.h"
#include "server/modules/inventory/device_row.h"
#include "server/modules/inventory/device_type.h"
#include "server/modules/inventory/diagnose.h"
#include "server/modules/inventory/interaction_notes.h"
#include "server/modules/inventory/notify.h"
#include "server/modules/inventory/rpc_operator.h"
#include "server/modules/inventory/tests/inventory_fixture.h"
#include "server/modules/inventory/wake.h"

namespace inventory::test {
namespace {

// Calls the services directly on a pool connection, as server code does, without a request packet.
// The fixture's server and push listener still run, so the notifications can be observed.
class Services : public InventoryTest {
 protected:
  void SetUp() override {
    InventoryTest::SetUp();
    conn_ = db_get_connection(pool_);
    ASSERT_NE(conn_, nullptr);
  }
  void TearDown() override {
    // conn_ is null when SetUp stopped early. It has to go back before the base class closes the
    // pool it came from.
    if (conn_) db_free_connection(pool_, conn_);
    InventoryTest::TearDown();
  }
  // An operation queued by "admin" from 127.0.0.1 (parameters as SQL text: "\\r\\n" is a line break).
  int insertOperation(int device, const std::string& method, const std::string& parameters) {
    db_->exec("INSERT INTO t_rpc_operator (DEVICEID, METHOD, PARAMETERLIST, OPERATOR, OPERATORIP) VALUES (" +
              std::to_string(device) + ", '" + method + "', '" + parameters + "', 'admin', '127.0.0.1')");
    // The highest ID is the row just inserted as long as nothing else queues an operation between
    // the two statements.
    return std::stoi(db_->scalar("SELECT MAX(ID) FROM t_rpc_operator"));
  }
  DbConnection* conn_ = nullptr;
};

// The name alone decides: the second type differs in its manufacturer and is still answered with
// -1. "1|Acme" is the row count and the manufacturer, showing that the refused call did not
// overwrite the first row.
TEST_F(Services, DeviceTypesAreAddedOnceByName) {
  TDeviceType t;
  t.name = "GW-1000";
  t.OUI = "00AABB";
  t.manufacturer = "Acme";
  EXPECT_EQ(t.addDeviceType(conn_), 1);
  TDeviceType again;
  again.name = "GW-1000";
  again.manufacturer = "Other";
  EXPECT_EQ(again.addDeviceType(conn_), -1);
  EXPECT_EQ(db_->scalar("SELECT CONCAT(COUNT(*),'|',MAX(MANUFACTURER)) FROM t_device_type"), "1|Acme");
}

// A new CPE informs, is registered and announced; it informs again and is updated and announced.
TEST_F(Services, RegistrationOfANewDeviceAndItsUpdate) {
  // The operator must be online before the first notification, or there is no session on the
  // listener for waitForPushes to hear from.
  addOnlineOperator("admin");
  TDevice d;
  ASSERT_EQ(d.queryDevice(conn_, "00AABB", "ABC123"), 0);
  d.deviceName = "00AABB-ABC123";
  d.OUI = "00AABB";
  d.serialNumber = "ABC123";
  d.manufacturer = "Acme";
  d.productClass = "GW-1000";
  d.connectionRequestURL = "http://192.168.1.2:7547/cwmp";
  d.informInterval = 60;
  d.pollInterval = 300;
  d.userName = "cpe";
  // The quote would end an SQL literal if it were not escaped; reading the device back further
  // down must return the same three characters.
  d.password = "p'w";
  d.firstOnlineTime = d.lastUpdateTime = 1700000000;
  d.status = 1;
  ASSERT_EQ(d.addDevice(conn_), 1);
  EXPECT_GT(d.ID, 0);
  EXPECT_EQ(addDeviceNotify(conn_, "00AABB", "ABC123"), 1);
  ASSERT_TRUE(waitForPushes(1));
  Packet added = pushes()[0];
  // The first four bytes of a push are kind 2, module 2, group and command. An added device is
  // group 1, command 1; the update below differs in the fourth byte, which is 2.
  EXPECT_EQ(std::vector<int>(added.begin(), added.begin() + 4), (std::vector<int>{2, 2, 1, 1}));

  TDevice again;
  again.OUI = "00AABB";
  again.serialNumber = "ABC123";
  EXPECT_EQ(again.addDevice(conn_), -1) << "the key is taken";

  TDevice known;
  ASSERT_EQ(known.queryDevice(conn_, "00AABB", "ABC123"), 1);
  EXPECT_EQ(known.ID, d.ID);
  EXPECT_EQ(known.groupId, -1);
  EXPECT_EQ(known.password, "p'w");
  EXPECT_EQ(known.firstOnlineTime, 1700000000);
  known.softwareVersion = "V2";
  known.lastUpdateTime = 1700000100;
  ASSERT_EQ(known.updateDevice(conn_), 1);
  // MySQL by default counts only rows whose values changed, so a repeated identical update would
  // count 0. The result therefore has to mean that the row exists, as the ID 9999 below, answered
  // with 0, confirms.
  EXPECT_EQ(known.updateDevice(conn_), 1) << "an update in the same second changes nothing and still finds the row";
  EXPECT_EQ(updateDeviceNotify(conn_, "00AABB", "ABC123"), 1);
  ASSERT_TRUE(waitForPushes(2));
  EXPECT_EQ(pushes()[1][3], 2);
  EXPECT_EQ(db_->scalar("SELECT CONCAT(SOFTWAREVERSION,'|',LASTUPDATETIME,'|',FIRSTONLINETIME) FROM t_device"),
            "V2|1700000100|1700000000");

  EXPECT_EQ(updateDeviceNotify(conn_, "00AABB", "NOPE"), 0);
  TDevice missing;
  missing.ID = 9999;
  EXPECT_EQ(missing.updateDevice(conn_), 0);
}

// An Inform that changed nothing but its time stores only that: an operator's change made since the
// session read the record stands, and a protected password is not written again. A changed fact, or a
// password still stored in the clear, takes the whole update (which protects it).
TEST_F(Services, AnInformThatChangedNothingStoresOnlyItsTimeAndStatus) {
  // Each case reads the device, lets an operator change the row behind its back, applies the
  // inform and then stores. The flag onlySeen says which of the two stores has to be enough.
  struct Case {
    const char* what;
    std::function<void(TDevice&)> inform;
    bool clearPassword;  // the row holds its password as an older build stored it
    bool onlySeen;
  };
  const Case cases[] = {
      {"nothing changed", [](TDevice&) {}, false, true},
      {"a fact changed", [](TDevice& d) { d.softwareVersion = "V9"; }, false, false},
      {"the password stored in the clear", [](TDevice&) {}, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    db_->exec("DELETE FROM t_device");
    TDevice added;
    added.OUI = "00AABB";
    added.serialNumber = "SEEN1";
    added.userName = "cpe";
    added.password = "wake-secret";
    added.status = 0;
    ASSERT_EQ(added.addDevice(conn_), 1);
    if (c.clearPassword) db_->exec("UPDATE t_device SET PASSWORD = 'wake-secret'");
    // conn_ is a different connection and reads only what has been committed, so the clear
    // password must be committed before queryDevice.
    db_->exec("COMMIT");
    const std::string storedBefore = db_->scalar("SELECT PASSWORD FROM t_device");
    TDevice device;
    ASSERT_EQ(device.queryDevice(conn_, "00AABB", "SEEN1"), 1);
    // Ends the transaction opened by the read, so conn_ keeps neither locks nor an old snapshot
    // while db_ changes the same row.
    db_rollback(conn_);
    // updateSeenSuffices compares this copy with the device after the inform. The time and the
    // status are set in every case, the status going from 0 to 1, and the first case shows that
    // neither counts as a changed fact.
    const TDevice asRead = device;
    db_->exec("UPDATE t_device SET REMARKS = 'by the operator'");
    db_->exec("COMMIT");
    c.inform(device);
    device.lastUpdateTime = 1700000500;
    device.status = 1;
    ASSERT_EQ(updateSeenSuffices(asRead, device), c.onlySeen);
    // The store is chosen by the expected value, which the assertion above has just shown to equal
    // the decision of updateSeenSuffices. Both stores must write the time and the status.
    ASSERT_EQ(c.onlySeen ? device.updateSeen(conn_) : device.updateDevice(conn_), 1);
    EXPECT_EQ(db_->scalar("SELECT CONCAT_WS('|', LASTUPDATETIME, STATUS) FROM t_device"), "1700000500|1");
    const std::string storedAfter = db_->scalar("SELECT PASSWORD FROM t_device");
    if (c.onlySeen) {
      // The device was read before the remark was written, so the remark survives only if the
      // store leaves that column alone.
      EXPECT_EQ(db_->scalar("SELECT REMARKS FROM t_device"), "by the operator");
      EXPECT_EQ(storedAfter, storedBefore) << "a protected password is not written again";
    } else {
      // Checked in two steps: the stored form must be a protected one, and it must still yield the
      // original password.
      EXPECT_TRUE(toolbelt::isProtectedStored(storedAfter)) << storedAfter;
      EXPECT_EQ(devicePasswordOf(storedAfter), "wake-secret");
    }
  }
  TDevice missing;
  missing.ID = 9999;
  EXPECT_EQ(missing.updateSeen(conn_), 0);
}

TEST_F(Services, ALongInformValueIsCutToItsColumn) {
  TDevice d;
  d.OUI = "00AABB";
  d.serialNumber = "S";
  // The URL has 9 + 400 = 409 characters and the column keeps 256. The insert has to succeed with
  // the shortened value rather than fail, so a device with an overlong value still gets
  // registered.
  d.connectionRequestURL = "http://h/" + std::string(400, 'u');
  ASSERT_EQ(d.addDevice(conn_), 1);
  EXPECT_EQ(db_->scalar("SELECT LENGTH(CONNECTIONREQUESTURL) FROM t_device"), "256");
}

TEST_F(Services, StatusPollAndStatus) {
  int a = insertDevice("00AABB", "S1", "a", "http://10.0.0.1:7547/");
  int b = insertDevice("00AABB", "S2", "b");
  db_->exec("UPDATE t_device SET POLLINTERVAL = 90, STATUS = 1 WHERE ID = " + std::to_string(a));
  std::vector<DevicePollData> list;
  ASSERT_EQ(TDevice::queryAllDevicePoll(conn_, list), 1);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].id, a);
  EXPECT_EQ(list[0].pollInterval, 90);
  EXPECT_EQ(list[0].status, 1);
  EXPECT_EQ(list[0].connectionRequestURL, "http://10.0.0.1:7547/");

  // The status is changed by ID alone, without loading a TDevice first; the query then shows it
  // together with the OUI and serial number, which stay as inserted.
  EXPECT_EQ(TDevice::updateDeviceStatusForID(conn_, b, 1), 1);
  DeviceStatusData s;
  ASSERT_EQ(TDevice::queryDeviceStatus(conn_, b, s), 1);
  EXPECT_EQ(s.OUI, "00AABB");
  EXPECT_EQ(s.serialNumber, "S2");
  EXPECT_EQ(s.status, 1);
  EXPECT_EQ(TDevice::queryDeviceStatus(conn_, 9999, s), 0);
}

TEST_F(Services, ConnectionRequestUrlAndCredentials) {
  int md5 = insertDevice("00AABB", "S1", "a", "http://10.0.0.1:7547/");  // AUTHTYPE MD5, cpe/secret
  int none = insertDevice("00AABB", "S2", "b", "http://10.0.0.2:7547/");
  // The row still holds cpe/secret. With NONE the lookup has to succeed and leave both out, so the
  // expected user and password are empty.
  db_->exec("UPDATE t_device SET AUTHTYPE = 'NONE' WHERE ID = " + std::to_string(none));
  int noUrl = insertDevice("00AABB", "S3", "c", "");
  // A password protected under another key: no credentials at all, never the empty password.
  int foreign = insertDevice("00AABB", "S4", "d", "http://10.0.0.4:7547/");
  db_->exec("UPDATE t_device SET PASSWORD = '{P1}bm90IGEgc2VjcmV0IG9mIHRoaXMgbWFjaGluZQ==' WHERE ID = " +
            std::to_string(foreign));
  struct Case {
    int id;
    int result;
    std::string url, user, password;
  } cases[] = {
      {md5, 1, "http://10.0.0.1:7547/", "cpe", "secret"},
      {none, 1, "http://10.0.0.2:7547/", "", ""},
      {noUrl, 0, "", "", ""},
      {foreign, 0, "", "", ""},
      {9999, 0, "", "", ""},
  };
  // The structure is new for each case, so a lookup that returns 0 must also be seen to have put
  // neither URL nor credentials into it.
  for (const Case& c : cases) {
    ConnectionData data;
    EXPECT_EQ(TDevice::queryDeviceRequestURLForID(conn_, c.id, data), c.result) << c.id;
    EXPECT_EQ(data.connectionRequestURL, c.url);
    EXPECT_EQ(data.userName, c.user);
    EXPECT_EQ(data.password, c.password);
  }
}

// Four operations are queued for the device and one for another. Fetching returns the first and
// the fourth, in the order they were queued, and closes the two between them as failed: one has a
// field without a type, the other a method the endpoint does not send. Each of these closures is
// pushed to admin, which makes two pushes.
TEST_F(Services, PendingOperationsInOrderAndTheUnsendableCompletedAsFailed) {
  addOnlineOperator("admin");
  int device = insertDevice("00AABB", "SN1");
  int other = insertDevice("00AABB", "SN2");
  int reboot = insertOperation(device, "Reboot", "");
  int bad = insertOperation(device, "SetParameterValues", "A.\\r\\nSetParameterValues:x;");
  int download = insertOperation(device, "Download", "");
  int set = insertOperation(device, "SetParameterValues",
                            "InternetGatewayDevice.Time.\\r\\nSetParameterValues:NTPServer1:string:10.0.0.1;");
  insertOperation(other, "Reboot", "");

  std::vector<TRpcOperatorData> list;
  ASSERT_EQ(getInitialRpcOperator(conn_, "00AABB", "SN1", list), 1);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].id, reboot);
  EXPECT_EQ(list[0].method, "Reboot");
  EXPECT_TRUE(list[0].parameters.empty());
  EXPECT_EQ(list[1].id, set);
  EXPECT_EQ(list[1].parameters,
            (std::vector<std::string>{"InternetGatewayDevice.Time.NTPServer1", "string", "10.0.0.1"}));

  for (int id : {bad, download}) {
    EXPECT_EQ(db_->scalar("SELECT STATUS FROM t_rpc_operator WHERE ID = " + std::to_string(id)),
              std::to_string(RPC_OPERATOR_FAILED));
    EXPECT_NE(db_->scalar("SELECT RESULT FROM t_rpc_operator WHERE ID = " + std::to_string(id)), "");
  }
  ASSERT_TRUE(waitForPushes(2));
  for (const Packet& p : pushes()) EXPECT_EQ(std::vector<int>(p.begin(), p.begin() + 4), (std::vector<int>{2, 2, 6, 6}));

  // Cleared so that the size counts this call alone. The two sendable operations come back because
  // fetching does not complete them; they stay pending until a result is stored.
  list.clear();
  ASSERT_EQ(getInitialRpcOperator(conn_, "00AABB", "SN1", list), 1);
  EXPECT_EQ(list.size(), 2u) << "the failed ones are not offered again";
}

TEST_F(Services, ResultTextIsCutTo1023Characters) {
  int device = insertDevice("00AABB", "SN1");
  TRpcOperator op;
  op.id = insertOperation(device, "GetParameterValues", "A.\\r\\nGetParameterValues:B;");
  ASSERT_EQ(op.queryForRpcOperatorID(conn_), 1);
  EXPECT_EQ(op.method, "GetParameterValues");
  // 1500 characters go in and 1023 are stored, with the update still reporting success.
  op.resultText = std::string(1500, 'r');
  ASSERT_EQ(op.updateRpcOperatorResult(conn_), 1);
  EXPECT_EQ(db_->scalar("SELECT LENGTH(RESULT) FROM t_rpc_operator"), "1023");
  TRpcOperator missing;
  missing.id = 9999;
  EXPECT_EQ(missing.queryForRpcOperatorID(conn_), 0);
  EXPECT_EQ(rpcOperatorComplete(conn_, 9999), 0);
}

// The order of calls matters: a test is handed out, taken by the device, and completed, and only
// then is the next one handed out. The second test is queued from the beginning, so every fetch
// that does not return it shows the first one holding it back.
TEST_F(Services, PingTestsRunOneAtATime) {
  int device = insertDevice("00AABB", "SN1");
  DeviceDiagnose first, second;
  first.deviceId = second.deviceId = device;
  first.interfaceName = "WAN interface";
  first.host = "a";
  first.numberOfRepetitions = 4;
  first.timeout = 1000;
  first.dataBlockSize = 64;
  second.host = "b";
  ASSERT_EQ(addDiagnose(conn_, first), 1);
  ASSERT_EQ(addDiagnose(conn_, second), 1);

  std::vector<TDiagnoseParam> list;
  ASSERT_EQ(getDaignoseParam(conn_, "00AABB", "SN1", list), 1);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].id, first.id);
  EXPECT_EQ(list[0].interfaceName, "WAN interface");
  EXPECT_EQ(list[0].numberOfRepetitions, 4);
  EXPECT_EQ(list[0].timeout, 1000);
  EXPECT_EQ(list[0].dataBlockSize, 64);

  // Until the device takes it, the test is handed out again (its start may not have reached the device).
  list.clear();
  ASSERT_EQ(getDaignoseParam(conn_, "00AABB", "SN1", list), 1);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].id, first.id);
  ASSERT_EQ(diagnoseTaken(conn_, first.id, device), 1);
  // Only the first call moves the test on; a repeated one finds it already taken and returns 0.
  EXPECT_EQ(diagnoseTaken(conn_, first.id, device), 0) << "taken already";

  list.clear();
  ASSERT_EQ(getDaignoseParam(conn_, "00AABB", "SN1", list), 1);
  EXPECT_TRUE(list.empty()) << "the first test still runs";

  TDiagnoseResult result;
  result.successCount = 4;
  // The result names no test, only the device. It is stored with the test the device has taken,
  // here the first.
  EXPECT_EQ(daignoseComplete(conn_, result, device), 1);
  EXPECT_EQ(db_->scalar("SELECT CONCAT(STATUS,'|',SUCCESSCOUNT) FROM t_device_diagnose WHERE ID = " +
                        std::to_string(first.id)),
            "2|4");
  // The second test is still waiting at this point. Since it was not taken, a stray result must
  // not be stored with it.
  EXPECT_EQ(daignoseComplete(conn_, result, device), 0) << "nothing requested any more";

  ASSERT_EQ(getDaignoseParam(conn_, "00AABB", "SN1", list), 1);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].id, second.id);
}

TEST_F(Services, AStaleRequestedTestNoLongerHoldsTheNextBack) {
  int device = insertDevice("00AABB", "SN1");
  DeviceDiagnose first, second;
  first.deviceId = second.deviceId = device;
  ASSERT_EQ(addDiagnose(conn_, first), 1);
  ASSERT_EQ(addDiagnose(conn_, second), 1);
  std::vector<TDiagnoseParam> list;
  ASSERT_EQ(getDaignoseParam(conn_, "00AABB", "SN1", list), 1);
  ASSERT_EQ(diagnoseTaken(conn_, first.id, device), 1);
  // Moves the request 600 seconds into the past instead of waiting. The first test stays taken and
  // without a result, yet the next fetch hands out the second.
  db_->exec("UPDATE t_device_diagnose SET REQUESTTIME = REQUESTTIME - 600 WHERE ID = " + std::to_string(first.id));
  list.clear();
  ASSERT_EQ(getDaignoseParam(conn_, "00AABB", "SN1", list), 1);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].id, second.id);
  ASSERT_EQ(diagnoseTaken(conn_, second.id, device), 1);
  // The device reports: the results belong to the test it took last.
  TDiagnoseResult result;
  // Both tests are now taken and neither has a result, so this shows which of them
  // daignoseComplete picks.
  result.failureCount = 3;
  ASSERT_EQ(daignoseComplete(conn_, result, device), 1);
  EXPECT_EQ(db_->scalar("SELECT FAILURECOUNT FROM t_device_diagnose WHERE ID = " + std::to_string(second.id)), "3");
}

// A test the device never ran (its start refused, or never answered) ends failed with why, pending or
// taken; one over already stays as it ended.
TEST_F(Services, APingThatNeverRanEndsFailedWithWhy) {
  // One test is failed while still pending and the other after being taken, because a start can go
  // wrong before or after the device has it.
  int device = insertDevice("00AABB", "SN1");
  DeviceDiagnose pending, taken;
  pending.deviceId = taken.deviceId = device;
  ASSERT_EQ(addDiagnose(conn_, pending), 1);
  ASSERT_EQ(addDiagnose(conn_, taken), 1);
  ASSERT_EQ(diagnoseTaken(conn_, taken.id, device), 1);
  const std::string longText(300, 'x');
  EXPECT_EQ(diagnoseFailed(conn_, pending.id, device, 9003, "Invalid arguments"), 1);
  EXPECT_EQ(diagnoseFailed(conn_, taken.id, device, 0, longText), 1);
  EXPECT_EQ(diagnoseFailed(conn_, taken.id, device, 9002, "again"), 0) << "over already";
  EXPECT_EQ(diagnoseFailed(conn_, pending.id, device + 1, 9002, "another device's"), 0);
  auto row = [&](int id) {
    return db_->scalar("SELECT CONCAT_WS('|', STATUS, FAULTCODE, CHAR_LENGTH(FAULTSTRING), ENDTIME > 0) FROM"
                       " t_device_diagnose WHERE ID = " + std::to_string(id));
  };
  // The row reads status 3, fault code, length of the fault text, and whether an end time is set.
  // "Invalid arguments" has 17 characters and is kept whole; the text of 300 is cut to 256. A
  // fault code of 0 is accepted along with a text.
  EXPECT_EQ(row(pending.id), "3|9003|17|1");
  EXPECT_EQ(row(taken.id), "3|0|256|1");
  std::vector<TDiagnoseParam> list;
  // A failed test is neither handed out again nor holds the device's queue; the fetch succeeds
  // with an empty list.
  ASSERT_EQ(getDaignoseParam(conn_, "00AABB", "SN1", list), 1);
  EXPECT_TRUE(list.empty());
}

TEST_F(Services, InteractionNotesAreStoredWithTheTimeOfWriting) {
  int device = insertDevice("00AABB", "SN1");
  TInteractionNotes note;
  note.deviceId = device;
  note.operationType = 5;
  note.text = "Success!";
  // Taken before the note is written. Both times are whole seconds and may be equal, hence the
  // comparison with "at least".
  const long long before = time(nullptr);
  ASSERT_EQ(note.addInteractionNotes(conn_), 1);
  EXPECT_EQ(db_->scalar("SELECT CONCAT(DEVICEID,'|',OPERTYPE,'|',DESCRIPTION) FROM t_interaction_notes"),
            std::to_string(device) + "|5|Success!");
  EXPECT_GE(std::stoll(db_->scalar("SELECT OPERTIME FROM t_interaction_notes")), before);
}

// A CPE's connection-request endpoint on loopback: answers each request with the given status line.
class FakeCpe {
 public:
  // Only the pointer to the status line is kept, so the text must outlive the thread; a string
  // literal does. The thread serves a single connection and then ends.
  explicit FakeCpe(const char* status) : status_(status) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a free one, which getsockname then reports, so parallel runs
    // do not collide.
    a.sin_port = 0;
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    // Listening starts before the thread does, so a client can connect as soon as the constructor
    // returns, even if accept has not been reached yet.
    listen(fd_, 4);
    thread_ = std::thread([this] {
      int c = accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      char buf[2048];
      // One read is expected to bring at least the whole request line. One byte of the buffer is
      // left free for the terminator that strcspn needs.
      ssize_t n = recv(c, buf, sizeof buf - 1, 0);
      if (n > 0) {
        buf[n] = 0;
        firstLine_ = std::string(buf, strcspn(buf, "\r\n"));
      }
      std::string reply = std::string(status_) + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      send(c, reply.data(), reply.size(), 0);
      close(c);
    });
  }
  ~FakeCpe() {
    // On Linux the shutdown wakes an accept that is still waiting. It then returns a negative
    // value and the thread ends; without this the join would hang in a test where nobody
    // connected.
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
  }
  int port() const { return port_; }
  std::string firstLine() {
    // Joining waits until the connection has been served and makes firstLine_ readable without a
    // lock. It blocks for as long as no client connects.
    thread_.join();
    // The destructor joins again, and joining a thread that is no longer joinable throws, so an
    // empty thread takes the old one's place.
    thread_ = std::thread([] {});
    return firstLine_;
  }

 private:
  const char* status_;
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::string firstLine_;
};

TEST_F(Services, WakingSendsTheConnectionRequest) {
  setConnectionRequestSender({});  // the real connection-request client
  FakeCpe cpe("HTTP/1.1 200 OK");
  int device = insertDevice("00AABB", "SN1", "d", "http://127.0.0.1:" + std::to_string(cpe.port()) + "/cr");
  // insertDevice sets MD5. Without authentication the client can take the plain 200 as the final
  // answer, which matters because FakeCpe serves one connection only.
  db_->exec("UPDATE t_device SET AUTHTYPE = 'None' WHERE ID = " + std::to_string(device));
  EXPECT_EQ(wakeDevice(conn_, device), 1);
  EXPECT_EQ(cpe.firstLine(), "GET /cr HTTP/1.1");
  int noUrl = insertDevice("00AABB", "SN2");
  db_->exec("UPDATE t_device SET CONNECTIONREQUESTURL = '' WHERE ID = " + std::to_string(noUrl));
  EXPECT_EQ(wakeDevice(conn_, noUrl), 0);
}

}  // namespace
}  // namespace inventory::test
