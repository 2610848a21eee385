// What CPEs outside the project need of a session, against the real program, the real modules and a
// private database: typed values as sent, transfers finished by their TransferComplete, TR-181 data
// models, sessions that survive a reconnect or a slow answer, registration from the session's own
// Inform, and nothing acknowledged that the database did not store.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <memory>
#include <thread>

#include "platform/soapcodec/soapcodec.h"
#ifdef QARV_WITH_STAT_ITEM_FILE
#include "plugins/telemetry/stat_item_file.h"
#endif
#include "server/modules/telemetry/sample_months.h"
#include "server/cpegate/tests/cpegate_tree.h"
#include "tests/cpe/connection_request.h"
#include "tests/cpe/testcpe.h"

using namespace cpegatetest;
using qarv::testcpe::CpeConfig;
using qarv::testcpe::RpcSeen;
using qarv::testcpe::SessionResult;
using qarv::testcpe::TestCpe;

namespace {

class CpeInterop : public ::testing::Test {
 protected:
  void TearDown() override {
    if (HasFailure()) std::cerr << "cpegate log:\n" << tree.logText();
  }
  std::unique_ptr<TestCpe> cpe(const std::string& serial, bool tr181 = false) {
    CpeConfig config;
    config.identity.serialNumber = serial;
    config.acsUrl = tree.acsUrl();
    config.tr181 = tr181;
    return std::make_unique<TestCpe>(config);
  }
  std::string deviceId(const std::string& serial) {
    return db.scalar("SELECT ID FROM t_device WHERE OUI='00AABB' AND SERIALNUMBER='" + serial + "'");
  }
  std::unique_ptr<TestCpe> registered(const std::string& serial) {
    auto c = cpe(serial);
    auto r = c->runSession({"1 BOOT"});
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_NE(deviceId(serial), "");
    return c;
  }
  void queueOperatorRpc(const std::string& device, const std::string& method, const std::string& text) {
    db.exec("INSERT INTO t_rpc_operator (DEVICEID, METHOD, PARAMETERLIST, STATUS) VALUES (" + device + ", '" + method +
            "', '" + text + "', 0)");
    db.exec("COMMIT");
  }
  // A deploy task whose template is a whole configuration file, pending for the device.
  void deployWholeFile(int taskId, const std::string& name, const std::string& device) {
    std::filesystem::create_directories(tree.dir + "/configtemplate");
    writeFile(tree.dir + "/configtemplate/" + name + ".cfg", std::string(512, 'c'));
    std::string task = std::to_string(taskId);
    db.exec("INSERT INTO t_device_tempalte (ID, NAME, TYPE, TEMPLATEDIR, DESCRIPTION) VALUES (" + task + ", '" + name +
            "', 1, '..|configtemplate|" + name + ".cfg', 'whole file')");
    db.exec("INSERT INTO t_deploy_task (ID, NAME, TYPE, STATUS, DESCRIPTION) VALUES (" + task + ", 'conf" + task +
            "', 0, 0, 'deploy')");
    db.exec("INSERT INTO t_deploy_devices (DEPLOY_TASK_ID, DEVICE_ID, FINISH_STATUS) VALUES (" + task + ", " + device +
            ", -1)");
    db.exec("INSERT INTO t_deploy_device_config (DEPLOY_TASK_ID, DEVICE_TEMPALTE_ID) VALUES (" + task + ", " + task +
            ")");
    db.exec("COMMIT");
  }
  // The TransferComplete of a transfer, sent after an Inform on one connection: the HTTP answer to it.
  qarv::testcpe::HttpReply reportTransfer(TestCpe& c, const RpcSeen& transfer, int faultCode) {
    EXPECT_EQ(c.post(c.informEnvelope({"7 TRANSFER COMPLETE", "M " + transfer.method})).status, 200);
    transfer_complete_struct* tc = transfer_complete_struct_new();
    tc->CommandKey = cwmp_text{transfer.key.data(), transfer.key.size()};
    std::string text = faultCode ? get_cwmp_fault_string(faultCode) : "";
    tc->FaultStruct.FaultCode = faultCode;
    tc->FaultStruct.FaultString = cwmp_text{text.data(), text.size()};
    std::string body = TestCpe::envelope("TransferComplete", tc, "transfer-1");
    transfer_complete_struct_free(tc);
    auto reply = c.post(body);
    c.closeConnection();
    return reply;
  }

  qarv::test::TestDatabase db{"cpegate_interop"};
  CpegateTree tree{db};
};

std::vector<std::string> methods(const SessionResult& r) {
  std::vector<std::string> out;
  for (const RpcSeen& s : r.rpcs) out.push_back(s.method);
  return out;
}

TEST_F(CpeInterop, TypedValuesReachTheCpeAsSentOrFailWithTheirReason) {
  ASSERT_TRUE(tree.start());
  auto c = registered("TYPE1");
  std::string id = deviceId("TYPE1");
  struct Case {
    const char* type;
    int typeCode;
    const char* value;
    const char* atCpe;  // nullptr: the RPC fails and the CPE's value stays
  } cases[] = {
      {"boolean", 4, "true", "1"},
      {"boolean", 4, "FALSE", "0"},
      {"boolean", 4, "yes", nullptr},
      {"unsignedInt", 3, "4294967295", "4294967295"},
      {"unsignedInt", 3, "4294967296", nullptr},
      {"unsignedInt", 3, "-1", nullptr},
      {"int", 2, "-2147483648", "-2147483648"},
      {"int", 2, "2147483648", nullptr},
      {"int", 2, "12abc", nullptr},
      {"long", 7, "-9223372036854775808", "-9223372036854775808"},
      {"unsignedLong", 8, "18446744073709551615", "18446744073709551615"},
      {"unsignedLong", 8, "18446744073709551616", nullptr},
  };
  const std::string object = "InternetGatewayDevice.X_00AABB_Test.";
  for (size_t i = 0; i < std::size(cases); ++i) {
    std::string leaf = "P" + std::to_string(i);
    c->model().set(object + leaf, "7", cases[i].typeCode);
    queueOperatorRpc(id, "SetParameterValues",
                     object + "\\r\\nSetParameterValues:" + leaf + ":" + cases[i].type + ":" + cases[i].value + ";");
  }
  // An operator RPC that the CPE answers with a Fault is stored as failed with the fault.
  queueOperatorRpc(id, "GetParameterValues", object + "\\r\\nGetParameterValues:Missing;");
  auto r = c->runSession({"6 CONNECTION REQUEST"});
  ASSERT_TRUE(r.ok) << r.error;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& k = cases[i];
    SCOPED_TRACE(std::string(k.type) + " " + k.value);
    std::string leaf = "P" + std::to_string(i);
    EXPECT_EQ(c->model().value(object + leaf), k.atCpe ? k.atCpe : "7");
    std::string stored = db.scalar("SELECT CONCAT(STATUS, '|', RESULT) FROM t_rpc_operator WHERE PARAMETERLIST LIKE '%:" +
                                   leaf + ":%'");
    EXPECT_EQ(stored, k.atCpe ? "1|Success!"
                              : "2|Not sent to the CPE: the value of " + object + leaf + " is not a valid " + k.type + ".");
  }
  // Only the RPCs whose values fit were sent.
  std::vector<std::string> sent = methods(r);
  EXPECT_EQ(std::count(sent.begin(), sent.end(), "SetParameterValues"), 6);
  EXPECT_EQ(db.scalar("SELECT CONCAT(STATUS, '|', RESULT) FROM t_rpc_operator WHERE METHOD='GetParameterValues'"),
            "2|Fault 9005: Invalid parameter name");
}

TEST_F(CpeInterop, TransfersAcceptedForLaterAreDecidedByTheirTransferComplete) {
  ASSERT_TRUE(tree.start());
  auto c = registered("XFER1");
  std::string id = deviceId("XFER1");
  deployWholeFile(12, "GWCONF", id);
  db.exec("INSERT INTO t_backup_task (ID, NAME, TYPE, STATUS, DESCRIPTION) VALUES (12, 'bak12', 0, 0, 'backup')");
  db.exec("INSERT INTO t_backup_devices (BACKUP_TASK_ID, DEVICE_ID, FINISH_STATUS) VALUES (12, " + id + ", -1)");
  db.exec("COMMIT");
  auto deployRow = [&] {
    return db.scalar("SELECT FINISH_STATUS FROM t_deploy_devices WHERE DEPLOY_TASK_ID=12 AND DEVICE_ID=" + id);
  };
  auto backupRow = [&] {
    return db.scalar("SELECT FINISH_STATUS FROM t_backup_devices WHERE BACKUP_TASK_ID=12 AND DEVICE_ID=" + id);
  };

  // The test CPE answers both with Status 1: neither task is done yet.
  auto r = c->runSession({"6 CONNECTION REQUEST"});
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_EQ(methods(r), (std::vector<std::string>{"Download", "Upload"}));
  EXPECT_NE(r.rpcs[0].key, r.rpcs[1].key);  // tasks of equal ids are told apart
  EXPECT_LE(r.rpcs[0].key.size(), 32u);
  EXPECT_EQ(deployRow(), "-1");
  EXPECT_EQ(backupRow(), "-1");
  // A transfer under way is not sent again.
  auto again = c->runSession({"2 PERIODIC"});
  ASSERT_TRUE(again.ok) << again.error;
  EXPECT_EQ(methods(again), std::vector<std::string>{"SetParameterValues"});

  struct Case {
    const RpcSeen& transfer;
    int faultCode;
    const char* deploy;
    const char* backup;
  } cases[] = {
      {r.rpcs[1], 9010, "-1", "2"},  // the backup's failure leaves the deploy task waiting
      {r.rpcs[0], 0, "3", "2"},
      {r.rpcs[0], 0, "3", "2"},  // a repeated report changes nothing
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.transfer.key + " " + std::to_string(k.faultCode));
    auto reply = reportTransfer(*c, k.transfer, k.faultCode);
    ASSERT_EQ(reply.status, 200);
    EXPECT_NE(reply.body.find("TransferCompleteResponse"), std::string::npos);
    EXPECT_EQ(deployRow(), k.deploy);
    EXPECT_EQ(backupRow(), k.backup);
  }
}

TEST_F(CpeInterop, DownloadAcceptedThenFailedLeavesTheDeviceFailed) {
  ASSERT_TRUE(tree.start());
  auto c = registered("XFER2");
  deployWholeFile(14, "GWTWO", deviceId("XFER2"));
  auto r = c->runSession({"6 CONNECTION REQUEST"});
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_EQ(methods(r), std::vector<std::string>{"Download"});
  auto done = c->reportTransferComplete(r.rpcs[0], 9010);
  ASSERT_TRUE(done.ok) << done.error;
  EXPECT_EQ(db.scalar("SELECT FINISH_STATUS FROM t_deploy_devices WHERE DEPLOY_TASK_ID=14"), "2");
}

// A transfer never reported is sent again once it has waited a day, counted on the program's steady
// clock while it runs, across its restarts: a step of the wall clock (here the program restarted with
// it) neither ends the wait nor lengthens it.
TEST_F(CpeInterop, TransferNeverReportedIsSentAgainAfterADayOfItsOwnClock) {
  tree.minuteMs = 300;  // the waits are aged at each (short) minute
  ASSERT_TRUE(tree.start());
  auto c = registered("XFER3");
  deployWholeFile(16, "GWTHREE", deviceId("XFER3"));
  auto first = c->runSession({"6 CONNECTION REQUEST"});
  ASSERT_TRUE(first.ok) << first.error;
  ASSERT_EQ(methods(first), std::vector<std::string>{"Download"});
  // The wait grows while the program runs.
  EXPECT_TRUE(waitFor([&] { return db.scalar("SELECT WAITED FROM t_transfer_wait") != "0"; }, 10000));
  struct Case {
    const char* what;
    long long clockStep;  // the program restarts with its wall clock stepped by this much
    const char* waited;   // or the wait is set to this many seconds ("": left)
    size_t downloads;
  } cases[] = {
      {"wall clock 25 h ahead", 25 * 3600, "", 0},
      {"wall clock 25 h back", -25 * 3600, "", 0},
      {"an hour waited", 0, "3600", 0},
      {"25 h waited", 0, "90000", 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    if (k.clockStep != 0) {
      tree.stop();
      tree.clockStepSeconds = k.clockStep;
      ASSERT_TRUE(tree.start());
    }
    if (*k.waited) {
      db.exec(std::string("UPDATE t_transfer_wait SET WAITED = ") + k.waited);
      db.exec("COMMIT");
    }
    auto r = c->runSession({"6 CONNECTION REQUEST"});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.rpcs.size(), k.downloads);
  }
}

TEST_F(CpeInterop, Tr181CpeIsServedUnderDeviceAndWoken) {
  qarv::testcpe::ConnectionRequestListener cpePort;
  ASSERT_NE(cpePort.start(), 0);
  tree.monitorStepMs = 200;
  ASSERT_TRUE(tree.start());
  auto c = cpe("TR181A", true);
  c->model().set("Device.ManagementServer.ConnectionRequestURL", cpePort.urlFor("TR181A"), 1, false);
  auto r = c->runSession({"0 BOOTSTRAP", "1 BOOT"});
  ASSERT_TRUE(r.ok) << r.error;
  std::string id = deviceId("TR181A");
  ASSERT_NE(id, "");
  EXPECT_EQ(db.scalar("SELECT CONCAT_WS('|', SOFTWAREVERSION, HARDWAREVERSION, CONNECTIONREQUESTURL) FROM t_device"
                      " WHERE ID=" + id),
            "V2.0.0|HW2.0|" + cpePort.urlFor("TR181A"));
  ASSERT_EQ(r.rpcs.size(), 1u);
  EXPECT_EQ(r.rpcs[0].args, (std::vector<std::string>{"Device.ManagementServer.PeriodicInformInterval", "3", "90"}));
  EXPECT_EQ(c->model().value("Device.ManagementServer.PeriodicInformInterval"), "90");

  // Ping diagnostics go to the TR-181 object, and their results are read back from it.
  db.exec("INSERT INTO t_device_diagnose (DEVICEID, INTERFACENAME, HOST, REPETITIONS, TIMEOUT, BLOCKSIZE, DSCP, STATUS)"
          " VALUES (" + id + ", 'WAN interface', '192.0.2.1', 4, 1000, 64, 0, 0)");
  db.exec("COMMIT");
  auto ping = c->runSession({"6 CONNECTION REQUEST"});
  ASSERT_TRUE(ping.ok) << ping.error;
  ASSERT_EQ(ping.rpcs.size(), 1u);
  EXPECT_EQ(ping.rpcs[0].args[0], "Device.IP.Diagnostics.IPPing.DiagnosticsState");
  // The CPE runs the test and tells it done.
  c->model().set("Device.IP.Diagnostics.IPPing.DiagnosticsState", "Complete");
  c->model().set("Device.IP.Diagnostics.IPPing.SuccessCount", "4", 3, false);
  auto result = c->runSession({"8 DIAGNOSTICS COMPLETE"});
  ASSERT_TRUE(result.ok) << result.error;
  ASSERT_EQ(result.rpcs.size(), 1u);
  ASSERT_GE(result.rpcs[0].args.size(), 2u);
  EXPECT_EQ(result.rpcs[0].args[0], "Device.IP.Diagnostics.IPPing.DiagnosticsState");
  EXPECT_EQ(result.rpcs[0].args[1], "Device.IP.Diagnostics.IPPing.SuccessCount");
  EXPECT_EQ(db.scalar("SELECT SUCCESSCOUNT FROM t_device_diagnose WHERE DEVICEID=" + id), "4");

  // A due monitor item wakes it at the URL it reported.
  db.exec("INSERT INTO t_data_stat_devices (ITEMTYPE, DEVICEID, POLLINTERVAL, LASTTIME, STATUS) VALUES (2, " + id +
          ", 3600, 0, 0)");
  db.exec("COMMIT");
  EXPECT_TRUE(waitFor([&] { return cpePort.accepted("/TR181A") >= 1; }, 15000));

  // Its monitor reads are those of its own data model.
  db.exec("INSERT INTO t_data_stat_devices (ITEMTYPE, DEVICEID, POLLINTERVAL, LASTTIME, STATUS) VALUES (4, " + id +
          ", 3600, 0, 0)");
  db.exec("INSERT INTO t_data_statitemobject (ITEMTYPE, DEVICETYPE, PORTNUM, RPCNAME, OBJNAME) VALUES"
          " (2, 'TestRouter', 1, 'GetParameterValues', 'InternetGatewayDevice.WANDevice.1.WANCommonInterfaceConfig."
          "PhysicalLinkStatus'), (4, 'TestRouter', 1, 'GetParameterValues', 'Device.IP.Interface.1.Stats.BytesSent')");
  db.exec("COMMIT");
  c->model().set("Device.IP.Interface.1.Stats.BytesSent", "777", 3, false);
  auto reads = c->runSession({"6 CONNECTION REQUEST"});
  ASSERT_TRUE(reads.ok) << reads.error;
  ASSERT_EQ(reads.rpcs.size(), 1u);
  EXPECT_EQ(reads.rpcs[0].args, std::vector<std::string>{"Device.IP.Interface.1.Stats.BytesSent"});
  EXPECT_EQ(reads.rpcs[0].faultCode, 0);
}

#ifdef QARV_WITH_STAT_ITEM_FILE
// Every item type that Add Monitor offers, with the item objects the client sends from the shipped
// item file, is read from a CPE that has the parameter and stored as a sample: CPU and memory in
// percent (memory as the used share of the total), port states as 1 or 0, counters as read. A TR-181
// CPE has the CPU and memory of the same file under its own root, and no place for the TR-098 ports.
TEST_F(CpeInterop, EveryOfferedMonitorItemGivesSamples) {
  ASSERT_TRUE(tree.start());
  constexpr int kItemTypes = qarv::telemetry::telemetry::kItemTypeCount;
  const std::string itemFile = qarv::test::sourceDir() + "/conf/new_stat_item.xml";
  for (int type = 0; type < kItemTypes; ++type) {
    std::vector<qarv::telemetry::DataStatItemObject> objects;
    ASSERT_EQ(qarv::telemetry::readStatItemObjectsFromFile(itemFile, type, "TestRouter", objects), 1) << type;
    for (const qarv::telemetry::DataStatItemObject& o : objects)
      db.execBound("INSERT INTO t_data_statitemobject (ITEMTYPE, DEVICETYPE, PORTNUM, RPCNAME, OBJNAME, VALUETYPE)"
                   " VALUES (?, ?, ?, ?, ?, ?)",
                   {std::to_string(o.itemType), o.deviceType, std::to_string(o.portNum), o.rpcName, o.objName,
                    o.valueType});
  }
  struct Case {
    const char* serial;
    bool tr181;
    const char* samples;  // item type:port=data, in that order
    std::vector<std::string> memoryRead;
  } cases[] = {
      {"MONALL98", false,
       "0:1=37 1:1=75 2:1=1 3:1=500000 4:1=250000 5:1=1 5:2=0 5:3=0 5:4=0 6:1=1000 6:2=2000 6:3=3000 6:4=4000 "
       "7:1=500 7:2=1000 7:3=1500 7:4=2000 8:1=0 9:1=0 10:1=0 11:1=1 12:1=70000 13:1=90000",
       {"InternetGatewayDevice.DeviceInfo.MemoryStatus.Total", "InternetGatewayDevice.DeviceInfo.MemoryStatus.Free"}},
      {"MONALL181", true, "0:1=37 1:1=75", {"Device.DeviceInfo.MemoryStatus.Total", "Device.DeviceInfo.MemoryStatus.Free"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.serial);
    auto c = cpe(k.serial, k.tr181);
    ASSERT_TRUE(c->runSession({"1 BOOT"}).ok);
    const std::string id = deviceId(k.serial);
    ASSERT_NE(id, "");
    for (int type = 0; type < kItemTypes; ++type)
      db.exec("INSERT INTO t_data_stat_devices (ITEMTYPE, DEVICEID, POLLINTERVAL, LASTTIME, STATUS) VALUES (" +
              std::to_string(type) + ", " + id + ", 10, 0, 0)");
    db.exec("COMMIT");
    auto r = c->runSession({"6 CONNECTION REQUEST"});
    ASSERT_TRUE(r.ok) << r.error;
    bool memoryRead = false;
    for (const RpcSeen& rpc : r.rpcs) {
      EXPECT_EQ(rpc.faultCode, 0) << rpc.args[0];
      memoryRead = memoryRead || rpc.args == k.memoryRead;
    }
    EXPECT_TRUE(memoryRead);
    const std::string table = telemetry::sampleTableFor(std::time(nullptr));
    EXPECT_EQ(db.scalar("SELECT GROUP_CONCAT(CONCAT(ITEMTYPE, ':', PORTINDEX, '=', DATA) ORDER BY ITEMTYPE, PORTINDEX"
                        " SEPARATOR ' ') FROM " + table + " WHERE DEVICEID = " + id),
              k.samples);
  }
}
#endif

TEST_F(CpeInterop, CpeThatReconnectsWithTheCookieContinuesItsSession) {
  ASSERT_TRUE(tree.start());
  auto c = registered("COOK1");
  queueOperatorRpc(deviceId("COOK1"), "GetParameterValues",
                   "InternetGatewayDevice.DeviceInfo.\\r\\nGetParameterValues:SoftwareVersion;");
  struct Case {
    bool cookies;
    size_t rpcs;
  } cases[] = {{true, 1}, {false, 0}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.cookies ? "with cookie" : "without cookie");
    c->config().reconnectEachMessage = true;
    ASSERT_EQ(c->post(c->informEnvelope({"6 CONNECTION REQUEST"})).status, 200);
    if (!k.cookies) c->closeConnection();  // a new handle: the cookie is gone
    auto reply = c->post("");
    std::vector<std::string> seen;
    while (reply.status == 200 && !reply.body.empty() && seen.size() < 5) {
      RpcSeen rpc;
      std::string answer = c->answer(reply.body, rpc);
      seen.push_back(rpc.method);
      reply = c->post(answer);
    }
    c->closeConnection();
    EXPECT_EQ(reply.status, 204);
    EXPECT_EQ(seen.size(), k.rpcs);
  }
  EXPECT_EQ(db.scalar("SELECT CONCAT(STATUS, '|', RESULT) FROM t_rpc_operator"),
            "1|InternetGatewayDevice.DeviceInfo.SoftwareVersion:V1.0.0\r\n");
}

TEST_F(CpeInterop, SlowAnswerKeepsTheSessionUnderTheShippedTimeout) {
  // The endpoint runs with the time-out of the shipped server.ini.
  std::string shipped = readFile(qarv::test::sourceDir() + "/conf/server.ini");
  size_t section = shipped.find("[CWMPD]");
  ASSERT_NE(section, std::string::npos);
  size_t key = shipped.find("DefaultTimeout=", section);
  ASSERT_NE(key, std::string::npos);
  tree.cwmpd["DefaultTimeout"] = shipped.substr(key + 15, shipped.find('\n', key) - key - 15);
  ASSERT_TRUE(tree.start());
  auto c = registered("SLOW1");
  queueOperatorRpc(deviceId("SLOW1"), "SetParameterValues",
                   "InternetGatewayDevice.Time.\\r\\nSetParameterValues:NTPServer1:string:10.0.0.9;");
  c->setDelay("SetParameterValues", 6000);
  auto r = c->runSession({"6 CONNECTION REQUEST"});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(methods(r), std::vector<std::string>{"SetParameterValues"});
  EXPECT_EQ(db.scalar("SELECT CONCAT(STATUS, '|', RESULT) FROM t_rpc_operator"), "1|Success!");
}

// A body holds one envelope: whatever [CWMPD] MaxEnvelopes says, the InformResponse asks for 1, as
// TR-069 requires of it, so that no CPE batches envelopes the endpoint refuses.
TEST_F(CpeInterop, TheInformResponseAsksForOneEnvelopeWhateverTheSetting) {
  tree.cwmpd["MaxEnvelopes"] = "5";
  ASSERT_TRUE(tree.start());
  auto c = cpe("ENVELOPES1");
  auto r = c->runSession({"1 BOOT"});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_NE(r.inform.body.find("<MaxEnvelopes>1</MaxEnvelopes>"), std::string::npos) << r.inform.body;
}

// A CPE that takes longer over an RPC than the connection's idle cut (restarting its radio or WAN for a
// setting) answers on a new connection with its cookie: the session waits for it, with and without a
// CPE authentication user. The idle cut stands at 2 s here for the shipped 30 s.
TEST_F(CpeInterop, AnswerLaterThanTheIdleCutIsTakenOnANewConnection) {
  tree.cwmpd["DefaultTimeout"] = "2";
  ASSERT_TRUE(tree.start());
  struct Case {
    const char* what;
    const char* serial;
    bool user;
  } cases[] = {{"without a CPE authentication user", "LATE1", false}, {"with one", "LATE2", true}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    auto c = cpe(k.serial);
    if (k.user) {
      db.exec("INSERT INTO t_device_auth_user (USERNAME, PASSWORD) VALUES ('lateuser', 'pw-late')");
      db.exec("COMMIT");
      std::this_thread::sleep_for(std::chrono::milliseconds(1200));  // past the endpoint's memory of "no users"
      c->model().set("InternetGatewayDevice.ManagementServer.Username", "lateuser");
      c->model().set("InternetGatewayDevice.ManagementServer.Password", "pw-late");
    }
    auto boot = c->runSession({"1 BOOT"});
    ASSERT_TRUE(boot.ok) << boot.error;
    const std::string id = deviceId(k.serial);
    queueOperatorRpc(id, "SetParameterValues", "InternetGatewayDevice.Time.\\r\\nSetParameterValues:NTPServer1:string:10.0.0.9;");
    c->config().reconnectEachMessage = true;
    c->setDelay("SetParameterValues", 5000);
    auto r = c->runSession({"6 CONNECTION REQUEST"});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(methods(r), std::vector<std::string>{"SetParameterValues"});
    EXPECT_EQ(db.scalar("SELECT CONCAT(STATUS, '|', RESULT) FROM t_rpc_operator WHERE DEVICEID=" + id), "1|Success!");
    EXPECT_EQ(c->model().get("InternetGatewayDevice.Time.NTPServer1").value_or(qarv::testcpe::Parameter{}).value,
              "10.0.0.9");
  }
}

// A CPE of CWMP 1.3 and later may tell its session timeout in its Inform: a CPE that said 20 s and comes
// back 4 s after the InformResponse on a new connection continues its session; one that said nothing
// is past the 2 s idle time and its cookie finds nothing.
TEST_F(CpeInterop, TheCpesSessionTimeoutLengthensTheCookiesIdleTime) {
  tree.cwmpd["DefaultTimeout"] = "2";
  ASSERT_TRUE(tree.start());
  struct Case {
    const char* serial;
    const char* told;  // the SessionTimeout entry ("" none)
    size_t rpcs;
  } cases[] = {{"TOLD1", "<cwmp:SessionTimeout>20</cwmp:SessionTimeout>", 1}, {"TOLD2", "", 0}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.serial);
    auto c = cpe(k.serial);
    c->config().supportedVersions = "1.0,1.1,1.2,1.3,1.4";
    c->config().cwmpVersion = 2;
    ASSERT_TRUE(c->runSession({"1 BOOT"}).ok);
    const std::string id = deviceId(k.serial);
    queueOperatorRpc(id, "GetParameterValues", "InternetGatewayDevice.DeviceInfo.\\r\\nGetParameterValues:SoftwareVersion;");
    c->config().reconnectEachMessage = true;
    std::string inform = c->informEnvelope({"6 CONNECTION REQUEST"});
    const size_t at = inform.find("</cwmp:ID>");
    ASSERT_NE(at, std::string::npos);
    inform.insert(at + 10, k.told);
    ASSERT_EQ(c->post(inform).status, 200);
    std::this_thread::sleep_for(std::chrono::seconds(4));
    auto reply = c->post("");
    size_t rpcs = 0;
    while (reply.status == 200 && !reply.body.empty() && rpcs < 5) {
      RpcSeen rpc;
      const std::string answer = c->answer(reply.body, rpc);
      ++rpcs;
      reply = c->post(answer);
    }
    c->closeConnection();
    EXPECT_EQ(reply.status, 204);
    EXPECT_EQ(rpcs, k.rpcs);
    EXPECT_EQ(db.scalar("SELECT STATUS FROM t_rpc_operator WHERE DEVICEID=" + id), k.rpcs ? "1" : "0");
  }
}

TEST_F(CpeInterop, NewDeviceIsRegisteredFromTheInformOfTheSessionThatProvedItsPair) {
  db.exec("INSERT INTO t_device_auth_user (USERNAME, PASSWORD) VALUES ('acsuser', 'pw1')");
  db.exec("COMMIT");
  ASSERT_TRUE(tree.start());
  // One CPE informs under the serial number with a wrong pair; another proves the right one.
  auto first = cpe("PARK1");
  first->model().set("InternetGatewayDevice.ManagementServer.ConnectionRequestURL", "http://192.0.2.66:7547/a", 1,
                     false);
  first->model().set("InternetGatewayDevice.ManagementServer.Username", "acsuser");
  first->model().set("InternetGatewayDevice.ManagementServer.Password", "guess");
  EXPECT_EQ(first->post(first->informEnvelope({"0 BOOTSTRAP"})).status, 401);
  first->closeConnection();
  EXPECT_EQ(deviceId("PARK1"), "");
  auto second = cpe("PARK1");
  second->model().set("InternetGatewayDevice.ManagementServer.ConnectionRequestURL", "http://192.0.2.77:7547/b", 1,
                      false);
  second->model().set("InternetGatewayDevice.ManagementServer.Username", "acsuser");
  second->model().set("InternetGatewayDevice.ManagementServer.Password", "pw1");
  auto r = second->runSession({"0 BOOTSTRAP"});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(db.scalar("SELECT CONNECTIONREQUESTURL FROM t_device WHERE SERIALNUMBER='PARK1'"),
            "http://192.0.2.77:7547/b");
}

TEST_F(CpeInterop, NothingIsAcknowledgedThatTheDatabaseDidNotStore) {
  ASSERT_TRUE(tree.start());
  auto known = registered("DBF1");
  deployWholeFile(15, "GWDB", deviceId("DBF1"));
  auto download = known->runSession({"6 CONNECTION REQUEST"});
  ASSERT_TRUE(download.ok) << download.error;
  ASSERT_EQ(methods(download), std::vector<std::string>{"Download"});

  // A table the sessions write is away, as in a database that fails: the Inform of a new CPE, and a
  // known CPE's report of its transfer, are asked to come again instead of being acknowledged.
  db.exec("RENAME TABLE t_device TO t_device_away");
  auto fresh = cpe("DBF2");
  auto inform = fresh->post(fresh->informEnvelope({"0 BOOTSTRAP", "1 BOOT"}));
  fresh->closeConnection();
  EXPECT_EQ(inform.status, 200);
  EXPECT_NE(inform.body.find("8005"), std::string::npos) << inform.body;
  EXPECT_EQ(inform.body.find("InformResponse"), std::string::npos);
  // A report that travels with the refused Inform is refused with it.
  transfer_complete_struct* tc = transfer_complete_struct_new();
  tc->CommandKey = cwmp_text{download.rpcs[0].key.data(), download.rpcs[0].key.size()};
  auto both = known->post(known->informEnvelope({"7 TRANSFER COMPLETE", "M Download"}) +
                          TestCpe::envelope("TransferComplete", tc, "transfer-2"));
  transfer_complete_struct_free(tc);
  known->closeConnection();
  EXPECT_EQ(both.body.find("Response"), std::string::npos) << both.body;
  db.exec("RENAME TABLE t_device_away TO t_device");
  EXPECT_EQ(deviceId("DBF2"), "");

  db.exec("RENAME TABLE t_transfer_wait TO t_transfer_wait_away");
  auto report = reportTransfer(*known, download.rpcs[0], 0);
  EXPECT_NE(report.body.find("8005"), std::string::npos) << report.body;
  EXPECT_EQ(report.body.find("TransferCompleteResponse"), std::string::npos);
  db.exec("RENAME TABLE t_transfer_wait_away TO t_transfer_wait");
  EXPECT_EQ(db.scalar("SELECT FINISH_STATUS FROM t_deploy_devices WHERE DEPLOY_TASK_ID=15"), "-1");
  std::string log = tree.logText();
  EXPECT_NE(log.find("database failed"), std::string::npos);
  EXPECT_EQ(log.find("not registered"), std::string::npos);

  // The CPEs' retries are stored and answered.
  auto retry = fresh->runSession({"0 BOOTSTRAP", "1 BOOT"});
  ASSERT_TRUE(retry.ok) << retry.error;
  EXPECT_NE(deviceId("DBF2"), "");
  auto reportAgain = reportTransfer(*known, download.rpcs[0], 0);
  EXPECT_NE(reportAgain.body.find("TransferCompleteResponse"), std::string::npos);
  EXPECT_EQ(db.scalar("SELECT FINISH_STATUS FROM t_deploy_devices WHERE DEPLOY_TASK_ID=15"), "3");
}

}  // namespace
