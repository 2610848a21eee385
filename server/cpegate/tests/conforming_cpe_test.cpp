// Sessions of a CPE as strict as TR-069, against the real program at the shipped settings, the real
// modules and a private database: every ParameterKey and CommandKey within string(32) and naming its owner alone, each
// TransferComplete finishing its own task row (also one waiting under a key of an older
// installation), and every request of the CPE answered.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <thread>

#include "platform/soapcodec/soapcodec.h"
#include "platform/toolbelt/base64.h"
#include "server/cpegate/tests/cpegate_tree.h"
#include "tests/cpe/testcpe.h"
#include "tests/support/hostile.h"

using namespace cpegatetest;
using qarv::testcpe::AcsAuth;
using qarv::testcpe::CpeConfig;
using qarv::testcpe::CpeRequest;
using qarv::testcpe::RpcSeen;
using qarv::testcpe::SessionResult;
using qarv::testcpe::TestCpe;

namespace {

const std::string kSerial = "SN20CHARSERIAL000001";  // 20 characters
const char* const kPpp = "InternetGatewayDevice.WANDevice.1.WANConnectionDevice.1.WANPPPConnection.";
// 60 characters, typed by an operator; shared by several tasks.
const std::string kDescription = "Nightly rollout of the east region gateways, wave two of ten";

class ConformingCpe : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(kSerial.size(), 20u);
    ASSERT_EQ(kDescription.size(), 60u);
    tree.cwmpd = shippedCwmpdSettings();
    ASSERT_EQ(tree.cwmpd["RegisterDir"], "/acs");
    tree.systemParam =
        "[FILE]\nServerIP=127.0.0.1\nServerPort=9090\nAuthUsername=fileuser\nAuthPassword=" + stored("file-pw") +
        "\n[POLL]\nStatusPollTime=5\n[NOTIFY]\nCycleNotifyTime=60\n[CPE]\nAutoAddCPE=0\n";
    std::filesystem::create_directories(tree.dir + "/configtemplate");
    ASSERT_TRUE(tree.start());
    CpeConfig config;
    config.identity.serialNumber = kSerial;
    config.acsUrl = tree.acsUrl();
    cpe = std::make_unique<TestCpe>(config);  // strict: refuses a key over 32 characters with 9003
    auto boot = cpe->runSession({"1 BOOT"});
    ASSERT_TRUE(boot.ok) << boot.error;
    device = db.scalar("SELECT ID FROM t_device WHERE SERIALNUMBER='" + kSerial + "'");
    ASSERT_NE(device, "");
  }
  void TearDown() override {
    if (HasFailure()) std::cerr << "cpegate log:\n" << tree.logText();
  }

  // The config of another CPE at this ACS.
  CpeConfig another(const std::string& serial, const std::string& oui = "00AABB") {
    CpeConfig config;
    config.identity.oui = oui;
    config.identity.serialNumber = serial;
    config.acsUrl = tree.acsUrl();
    return config;
  }

  // A deploy task for the device with one template: a whole file (type 1) or lines (type 0).
  void deployTask(int taskId, int type, const std::string& content) {
    addDeployTask(db, tree, taskId, type, content, device, kDescription);
  }
  void backupTask(int taskId) {
    const std::string task = std::to_string(taskId);
    db.exec("INSERT INTO t_backup_task (ID, NAME, TYPE, STATUS, DESCRIPTION) VALUES (" + task + ", 'bak" + task +
            "', 0, 0, '" + kDescription + "')");
    db.exec("INSERT INTO t_backup_devices (BACKUP_TASK_ID, DEVICE_ID, FINISH_STATUS) VALUES (" + task + ", " + device +
            ", -1)");
    db.exec("COMMIT");
  }
  void operatorRpc(const std::string& method, const std::string& parameters) {
    db.exec("INSERT INTO t_rpc_operator (DEVICEID, METHOD, PARAMETERLIST, STATUS) VALUES (" + device + ", '" + method +
            "', '" + parameters + "', 0)");
    db.exec("COMMIT");
  }
  std::string deployRow(int taskId) {
    return db.scalar("SELECT FINISH_STATUS FROM t_deploy_devices WHERE DEVICE_ID=" + device +
                     " AND DEPLOY_TASK_ID=" + std::to_string(taskId));
  }
  std::string backupRow(int taskId) {
    return db.scalar("SELECT FINISH_STATUS FROM t_backup_devices WHERE DEVICE_ID=" + device +
                     " AND BACKUP_TASK_ID=" + std::to_string(taskId));
  }
  // Finish statuses of deploy tasks 31, 32, 33 and backup task 34.
  std::string rows() { return deployRow(31) + " " + deployRow(32) + " " + deployRow(33) + " " + backupRow(34); }

  qarv::test::TestDatabase db{"cpegate_conform"};
  CpegateTree tree{db};
  std::unique_ptr<TestCpe> cpe;
  std::string device;
};

TEST_F(ConformingCpe, EveryKeyFitsAndEachTransferCompleteFinishesItsOwnTaskRow) {
  // Deploy task 31 sets a parameter; 32 and 33, of the same description, each download a file;
  // backup task 34, of the same description again, uploads one. The operator queued a set and a reboot.
  deployTask(31, 0, "InternetGatewayDevice.Time.\r\nSetParameterValues:NTPServer1:string:10.0.0.31;\r\n");
  deployTask(32, 1, std::string(512, 'a'));
  deployTask(33, 1, std::string(512, 'b'));
  backupTask(34);
  operatorRpc("SetParameterValues", "InternetGatewayDevice.Time.\\r\\nSetParameterValues:NTPServer2:string:10.0.0.2;");
  operatorRpc("Reboot", "");
  const std::string setOp = db.scalar("SELECT ID FROM t_rpc_operator WHERE METHOD='SetParameterValues'");
  const std::string rebootOp = db.scalar("SELECT ID FROM t_rpc_operator WHERE METHOD='Reboot'");

  cpe->model().set("InternetGatewayDevice.Time.NTPServer2", "", 1);
  auto r = cpe->runSession({"6 CONNECTION REQUEST"});
  ASSERT_TRUE(r.ok) << r.error;
  struct Sent {
    const char* method;
    std::string key;
  } expected[] = {
      {"SetParameterValues", "cfg:31:" + device},  {"Download", "cfg:32:" + device},
      {"Download", "cfg:33:" + device},            {"Upload", "bak:34:" + device},
      {"SetParameterValues", "op:" + setOp + ":" + device}, {"Reboot", "op:" + rebootOp + ":" + device},
  };
  ASSERT_EQ(r.rpcs.size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(r.rpcs[i].method + " " + r.rpcs[i].key);
    EXPECT_EQ(r.rpcs[i].method, expected[i].method);
    EXPECT_EQ(r.rpcs[i].key, expected[i].key);
    EXPECT_LE(r.rpcs[i].key.size(), 32u);
    EXPECT_EQ(r.rpcs[i].faultCode, 0);  // the CPE took every key
  }
  EXPECT_EQ(cpe->model().value("InternetGatewayDevice.Time.NTPServer1"), "10.0.0.31");
  EXPECT_EQ(cpe->model().value("InternetGatewayDevice.Time.NTPServer2"), "10.0.0.2");
  EXPECT_EQ(cpe->rebootCount(), 1);
  EXPECT_EQ(db.scalar("SELECT GROUP_CONCAT(STATUS ORDER BY ID) FROM t_rpc_operator"), "1,1");
  // The transfers wait for their reports; the parameter task is done.
  EXPECT_EQ(rows(), "3 -1 -1 -1");
  // The operators' texts stay where they read them: one note per task with its description.
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM t_interaction_notes WHERE DEVICEID=" + device +
                      " AND OPERTYPE IN (1, 3) AND DESCRIPTION='" + kDescription + "'"),
            "4");

  // The rebooted CPE names the Reboot's key in its "M Reboot" event; the boot session goes on as ever.
  auto boot = cpe->runSession({"1 BOOT", "M Reboot"});
  ASSERT_TRUE(boot.ok) << boot.error;

  // Each report finishes its own row only, whichever order the CPE reports them in.
  struct Report {
    const RpcSeen& transfer;
    int faultCode;
    const char* rows;
  } reports[] = {
      {r.rpcs[2], 0, "3 -1 3 -1"},
      {r.rpcs[3], 9011, "3 -1 3 2"},
      {r.rpcs[1], 0, "3 3 3 2"},
  };
  for (const Report& k : reports) {
    SCOPED_TRACE(k.transfer.key);
    auto done = cpe->reportTransferComplete(k.transfer, k.faultCode);
    ASSERT_TRUE(done.ok) << done.error;
    ASSERT_EQ(done.requests.size(), 1u);
    EXPECT_EQ(done.requests[0].faultCode, 0);  // TransferCompleteResponse
    EXPECT_EQ(rows(), k.rows);
  }
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM t_transfer_wait"), "0");
}

TEST_F(ConformingCpe, ATransferWaitingUnderAnOlderLongKeyStillFinishes) {
  // Waits that an older installation stored with the keys it sent then.
  deployTask(41, 1, std::string(64, 'c'));
  backupTask(42);
  struct Case {
    const char* method;
    std::string key;
    int kind, task, faultCode;
    const char* table;
    const char* column;
    const char* finish;
  } cases[] = {
      {"Download", "41 device 00AABB-" + kSerial + " Download", 2, 41, 0, "t_deploy_devices", "DEPLOY_TASK_ID", "3"},
      {"Upload", kDescription, 4, 42, 9011, "t_backup_devices", "BACKUP_TASK_ID", "2"},
  };
  for (const Case& k : cases)
    db.exec("INSERT INTO t_transfer_wait (DEVICE_ID, COMMANDKEY, TASK_KIND, TASK_ID, SINCE) VALUES (" + device + ", '" +
            k.key + "', " + std::to_string(k.kind) + ", " + std::to_string(k.task) + ", UNIX_TIMESTAMP())");
  db.exec("COMMIT");
  // A transfer under way is not sent again under the new key.
  auto periodic = cpe->runSession({"2 PERIODIC"});
  ASSERT_TRUE(periodic.ok) << periodic.error;
  EXPECT_EQ(periodic.rpcs.size(), 1u);  // the interval set alone

  for (const Case& k : cases) {
    SCOPED_TRACE(k.key);
    RpcSeen transfer;
    transfer.method = k.method;
    transfer.key = k.key;
    auto done = cpe->reportTransferComplete(transfer, k.faultCode);
    ASSERT_TRUE(done.ok) << done.error;
    ASSERT_EQ(done.requests.size(), 1u);
    EXPECT_EQ(done.requests[0].faultCode, 0);
    EXPECT_EQ(db.scalar(std::string("SELECT FINISH_STATUS FROM ") + k.table + " WHERE DEVICE_ID=" + device + " AND " +
                        k.column + "=" + std::to_string(k.task)),
              k.finish);
  }
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM t_transfer_wait"), "0");
}

// Every request a CPE may send after its InformResponse gets its Response or a proper Fault (in HTTP
// 200 with a CWMP fault: the strict CPE ends the session on any other status), and
// GetRPCMethodsResponse offers only what is answered.
TEST_F(ConformingCpe, EveryRequestOfTheCpeIsAnswered) {
  struct Case {
    const char* name;
    CpeRequest request;
    int faultCode;         // 0: its Response
    std::string logged;    // in the endpoint's log; "" none looked for
  } cases[] = {
      {"GetRPCMethods", cpe->getRpcMethodsRequest(), 0, ""},
      {"autonomous download", cpe->autonomousTransferCompleteRequest(true, "1 Firmware Upgrade Image",
                                                                     "http://user:secret@192.0.2.8/fw.bin", "fw.bin", 4096),
       0, "AutonomousTransferComplete of device 00AABB-" + kSerial +
              ": download of \"1 Firmware Upgrade Image\" \"fw.bin\", 4096 bytes, done."},
      {"autonomous upload that failed",
       cpe->autonomousTransferCompleteRequest(false, "2 Vendor Log File", "http://192.0.2.8/up", "", 0, 9011), 0,
       "AutonomousTransferComplete of device 00AABB-" + kSerial +
           ": upload of \"2 Vendor Log File\" \"\" failed, Fault 9011: Upload failure"},
      {"RequestDownload", cpe->requestDownloadRequest("1 Firmware Upgrade Image"), 8000, ""},
      {"Kicked", cpe->kickedRequest("provision", "http://192.0.2.7/portal", "plan=a", "http://192.0.2.7/done"), 8000, ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto r = cpe->runSession({"6 CONNECTION REQUEST"}, {k.request});
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.requests.size(), 1u);
    EXPECT_EQ(r.requests[0].faultCode, k.faultCode) << r.requests[0].body;
    if (k.faultCode) {
      EXPECT_NE(r.requests[0].body.find("Method not supported"), std::string::npos);
    }
    if (!k.logged.empty()) {
      EXPECT_NE(tree.logText().find(k.logged), std::string::npos);
    }
  }
  // The URL's credentials never reach the log.
  EXPECT_EQ(tree.logText().find("secret"), std::string::npos);

  auto r = cpe->runSession({"6 CONNECTION REQUEST"}, {cpe->getRpcMethodsRequest()});
  ASSERT_TRUE(r.ok) << r.error;
  get_rpc_methods_response_struct* methods = get_rpc_methods_response_struct_new(nullptr, 0);
  size_t rem = r.requests[0].body.size();
  ASSERT_NE(cwmp_parse_rpc_methods("GetRPCMethodsResponse", r.requests[0].body.c_str(), &rem, methods), nullptr);
  std::set<std::string> offered;
  for (size_t i = 0; i < methods->MethodListCount; ++i)
    offered.emplace(methods->MethodList[i].str, methods->MethodList[i].len);
  get_rpc_methods_response_struct_free(methods);
  EXPECT_EQ(offered, (std::set<std::string>{"GetRPCMethods", "Inform", "TransferComplete", "AutonomousTransferComplete"}));
}

size_t occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// CPEs of every CWMP version, and with any envelope prefix or none, are served in their own namespace
// (1.2 to 1.4 write cwmp-1-2; made-up cwmp-1-3/cwmp-1-4 are answered in theirs), their cwmp:ID echoed,
// for the whole session; a CPE that lists its versions is told the highest both sides support in the
// InformResponse's UseCWMPVersion, and the strict CPE takes only that.
TEST_F(ConformingCpe, InformsOfEveryVersionAndPrefixAreServedInTheirNamespace) {
  struct Case {
    const char* name;
    int version;
    const char* supported;
    const char* prefix;
    const char* use;  // the UseCWMPVersion told
  } cases[] = {
      {"1.0", 0, "", "SOAP-ENV", ""},
      {"1.1", 1, "", "SOAP-ENV", ""},
      {"1.2", 2, "", "soapenv", ""},
      {"1.2 listing its versions", 2, "1.0,1.1,1.2", "SOAP-ENV", "1.2"},
      {"1.4 in cwmp-1-2 with its versions", 2, "1.0,1.1,1.2,1.3,1.4", "SOAP-ENV", "1.4"},
      {"1.4 listing versions beyond this side's", 2, "1.2, 1.4, 1.5, 2.0", "s", "1.4"},
      {"made-up cwmp-1-3", 3, "", "s", ""},
      {"made-up cwmp-1-4 with its versions", 4, "1.0,1.4", "SOAP-ENV", "1.4"},
      {"1.0, Envelope in the default namespace", 0, "", "", ""},
      {"1.4, Envelope in the default namespace", 2, "1.0,1.4", "", "1.4"},
  };
  // Without a CPE authentication user, then with one whose pair every CPE proves by Digest: the gate
  // reads the first message by the same reader as the session, whatever the prefix.
  int n = 0;
  for (bool withUser : {false, true}) {
   if (withUser) {
     db.exec("INSERT INTO t_device_auth_user (USERNAME, PASSWORD) VALUES ('acsuser', 'pw1')");
     db.exec("COMMIT");
   }
   for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.name) + (withUser ? ", with a CPE authentication user" : ""));
    CpeConfig config = another("SNVERSION" + std::to_string(++n));
    config.cwmpVersion = k.version;
    config.supportedVersions = k.supported;
    config.envelopePrefix = k.prefix;
    if (withUser) {
      config.acsUser = "acsuser";
      config.acsPassword = "pw1";
      config.auth = AcsAuth::Digest;
    }
    TestCpe c(config);
    auto boot = c.runSession({"0 BOOTSTRAP", "1 BOOT"});
    ASSERT_TRUE(boot.ok) << boot.error;
    EXPECT_EQ(boot.informResponseId, "inform-1");
    EXPECT_EQ(boot.informResponseVersion, k.version);
    EXPECT_EQ(boot.useCwmpVersion, k.use);
    if (*k.use) EXPECT_EQ(occurrences(boot.inform.body, "<cwmp:UseCWMPVersion SOAP-ENV:mustUnderstand=\"1\">"), 1u);
    const std::string id =
        db.scalar("SELECT ID FROM t_device WHERE SERIALNUMBER='" + config.identity.serialNumber + "'");
    ASSERT_NE(id, "");
    // An operator RPC waits, so that the next session carries a request of the ACS too.
    db.exec("INSERT INTO t_rpc_operator (DEVICEID, METHOD, PARAMETERLIST, STATUS) VALUES (" + id +
            ", 'Reboot', '', 0)");
    db.exec("COMMIT");
    auto r = c.runSession({"6 CONNECTION REQUEST"}, {c.getRpcMethodsRequest()});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.informResponseVersion, k.version);
    EXPECT_EQ(r.useCwmpVersion, k.use);
    if (k.version != 4) EXPECT_EQ(r.inform.body.find("cwmp-1-4"), std::string::npos);
    ASSERT_EQ(r.requests.size(), 1u);
    EXPECT_EQ(TestCpe::envelopeVersion(r.requests[0].body), k.version);
    ASSERT_FALSE(r.rpcs.empty());
    for (const RpcSeen& rpc : r.rpcs) EXPECT_EQ(rpc.cwmpVersion, k.version) << rpc.method;
    EXPECT_EQ(c.rebootCount(), 1);
   }
  }
  // No CPE of the table was refused for its envelope.
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM t_device WHERE SERIALNUMBER LIKE 'SNVERSION%'"), std::to_string(n));
  EXPECT_EQ(tree.logText().find("refused"), std::string::npos) << tree.logText();
}

// Faults go in HTTP 200 like every CWMP answer: one that asks the CPE to retry (a table away) and the
// strict CPE's session goes on to its end.
TEST_F(ConformingCpe, ARetryFaultComesInHttp200AndTheSessionGoesOn) {
  deployTask(51, 1, std::string(64, 'd'));
  auto r = cpe->runSession({"6 CONNECTION REQUEST"});
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_EQ(r.rpcs.size(), 1u);
  db.exec("RENAME TABLE t_transfer_wait TO t_transfer_wait_away");
  auto report = cpe->reportTransferComplete(r.rpcs[0], 0);
  db.exec("RENAME TABLE t_transfer_wait_away TO t_transfer_wait");
  ASSERT_TRUE(report.ok) << report.error;
  ASSERT_EQ(report.requests.size(), 1u);
  EXPECT_EQ(report.requests[0].faultCode, 8005);
  // Asked again, it is stored.
  auto again = cpe->reportTransferComplete(r.rpcs[0], 0);
  ASSERT_TRUE(again.ok) << again.error;
  EXPECT_EQ(again.requests[0].faultCode, 0);
  EXPECT_EQ(deployRow(51), "3");
}

// Bodies in ISO-8859-1 or UTF-16, declared in the Content-Type, in the XML declaration or in both, are
// stored as proper UTF-8; bytes that are not of the declared encoding are refused with 8003 in HTTP 200,
// logged once an interval, and nothing of them is stored.
TEST_F(ConformingCpe, BodiesAreReadInTheirDeclaredEncoding) {
  const std::string version = "V2.1-R\xC3\xA9vision";  // "V2.1-Révision"
  struct Case {
    const char* name;
    const char* charset;
    bool inContentType;
    bool declaration;
  } cases[] = {
      {"ISO-8859-1 in Content-Type and declaration", "ISO-8859-1", true, true},
      {"ISO-8859-1 in Content-Type alone", "ISO-8859-1", true, false},
      {"iso-8859-1 in the declaration alone", "iso-8859-1", false, true},
      {"UTF-8 declared both ways", "UTF-8", true, true},
      // Every XML processor reads UTF-16 (XML 1.0 4.3.3), with its byte-order mark or named without.
      {"UTF-16 behind its mark, in Content-Type", "UTF-16", true, false},
      {"UTF-16 behind its mark, in the declaration alone", "UTF-16", false, true},
      {"UTF-16LE in Content-Type", "UTF-16LE", true, false},
      {"utf-16be in Content-Type and declaration", "utf-16be", true, true},
  };
  int n = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    CpeConfig config = another("SNLATIN" + std::to_string(++n));
    config.charset = k.charset;
    config.charsetInContentType = k.inContentType;
    config.xmlDeclaration = k.declaration;
    TestCpe c(config);
    c.model().set("InternetGatewayDevice.DeviceInfo.SoftwareVersion", version);
    auto boot = c.runSession({"1 BOOT"});
    ASSERT_TRUE(boot.ok) << boot.error;
    EXPECT_EQ(db.scalar("SELECT HEX(SOFTWAREVERSION) FROM t_device WHERE SERIALNUMBER='" +
                        config.identity.serialNumber + "'"),
              "56322E312D52C3A9766973696F6E");
  }

  // The fixture's CPE sends its é as one Latin-1 byte while it declares UTF-8, twice.
  const std::string before = db.scalar("SELECT SOFTWAREVERSION FROM t_device WHERE ID=" + device);
  cpe->model().set("InternetGatewayDevice.DeviceInfo.SoftwareVersion", "V9-R\xC3\xA9");
  std::string body = cpe->informEnvelope({"2 PERIODIC"}, "bad-1");
  const size_t at = body.find("V9-R\xC3\xA9");
  ASSERT_NE(at, std::string::npos);
  body.replace(at, 6, "V9-R\xE9");
  for (int i = 0; i < 2; ++i) {
    auto reply = cpe->postRaw(body, "text/xml; charset=utf-8");
    cpe->closeConnection();
    ASSERT_TRUE(reply.ok) << reply.error;
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(occurrences(reply.body, "<FaultCode>8003</FaultCode>"), 1u) << reply.body;
    EXPECT_EQ(TestCpe::envelopeId(reply.body), "bad-1");
  }
  EXPECT_EQ(db.scalar("SELECT SOFTWAREVERSION FROM t_device WHERE ID=" + device), before);
  const std::string log = tree.logText();
  EXPECT_EQ(occurrences(log, "message of device 00AABB-" + kSerial + " from 127.0.0.1 refused with Fault 8003: byte 0xE9"),
            1u)
      << log;
  // A CPE that declares what it sends is served as ever.
  cpe->model().set("InternetGatewayDevice.DeviceInfo.SoftwareVersion", "V9");
  auto periodic = cpe->runSession({"2 PERIODIC"});
  ASSERT_TRUE(periodic.ok) << periodic.error;
}

// A value the database refuses for what it is is answered 8003, not a retry that would bring it again;
// the record stays as it was.
TEST_F(ConformingCpe, AValueTheDatabaseRefusesIsNotRetried) {
  // As a strict server refuses a SoftwareVersion beyond its column (this one cuts it with a warning).
  db.exec("CREATE TRIGGER refuse_long_version BEFORE UPDATE ON t_device FOR EACH ROW BEGIN "
          "IF CHAR_LENGTH(NEW.SOFTWAREVERSION) > 200 THEN SIGNAL SQLSTATE '22001' SET MYSQL_ERRNO = 1406, "
          "MESSAGE_TEXT = 'Data too long for column SOFTWAREVERSION'; END IF; END");
  const std::string before = db.scalar("SELECT SOFTWAREVERSION FROM t_device WHERE ID=" + device);
  cpe->model().set("InternetGatewayDevice.DeviceInfo.SoftwareVersion", std::string(300, 'v'));
  auto reply = cpe->post(cpe->informEnvelope({"2 PERIODIC"}, "long-1"));
  cpe->closeConnection();
  ASSERT_TRUE(reply.ok) << reply.error;
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(occurrences(reply.body, "<FaultCode>8003</FaultCode>"), 1u) << reply.body;
  EXPECT_EQ(db.scalar("SELECT SOFTWAREVERSION FROM t_device WHERE ID=" + device), before);
  EXPECT_NE(tree.logText().find("message of device 00AABB-" + kSerial + " from 127.0.0.1 refused with Fault 8003: "
                                "updateDevice: the database refused its values: [1406]"),
            std::string::npos)
      << tree.logText();
}

// A DeviceId beyond TR-069's bounds is refused, never cut into another CPE's identity.
TEST_F(ConformingCpe, ADeviceIdBeyondItsBoundsIsRefusedNotCut) {
  const std::string serial64(64, 'S');
  auto make = [&](const std::string& oui, const std::string& serial, const std::string& url) {
    auto c = std::make_unique<TestCpe>(another(serial, oui));
    c->model().set("InternetGatewayDevice.ManagementServer.ConnectionRequestURL", url);
    return c;
  };
  auto own = make("00AABB", serial64, "http://192.0.2.64:7547/own");
  auto boot = own->runSession({"1 BOOT"});
  ASSERT_TRUE(boot.ok) << boot.error;
  auto urlOf64 = [&] {
    return db.scalar("SELECT CONNECTIONREQUESTURL FROM t_device WHERE OUI='00AABB' AND SERIALNUMBER='" + serial64 + "'");
  };
  ASSERT_EQ(urlOf64(), "http://192.0.2.64:7547/own");
  const std::string devices = db.scalar("SELECT COUNT(*) FROM t_device");

  struct Case {
    const char* name;
    std::string oui, serial;
  } cases[] = {
      {"serial of 65 characters", "00AABB", serial64 + "X"},
      {"OUI of 8 digits", "00AABB11", serial64},
      {"OUI not hexadecimal", "00AAGG", serial64},
      {"empty serial", "00AABB", ""},
      {"empty OUI", "", serial64},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto other = make(k.oui, k.serial, "http://192.0.2.65:7547/other");
    auto reply = other->post(other->informEnvelope({"1 BOOT"}, "far-1"));
    other->closeConnection();
    ASSERT_TRUE(reply.ok) << reply.error;
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(occurrences(reply.body, "<FaultCode>8003</FaultCode>"), 1u) << reply.body;
    EXPECT_EQ(reply.body.find("InformResponse"), std::string::npos);
    EXPECT_EQ(TestCpe::envelopeId(reply.body), "far-1");
  }
  EXPECT_EQ(urlOf64(), "http://192.0.2.64:7547/own");
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM t_device"), devices);
  // One line for the flood, naming the first device.
  const std::string log = tree.logText();
  EXPECT_EQ(occurrences(log, "refused with Fault 8003: SerialNumber of 65 characters, over 64"), 1u) << log;
  EXPECT_EQ(occurrences(log, "refused with Fault 8003"), 1u) << log;
}

std::string repeated(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

std::string hexOf(const std::string& s) {
  static const char* const digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// The bound of an identity and its columns count the same thing, characters: serials of multibyte
// characters within 64 are stored and found whole (two that share their first 64 bytes stay two
// records), and one over 64 characters is refused with 8003, never cut, with nothing stored.
TEST_F(ConformingCpe, MultibyteIdentitiesAreStoredWholeOrRefused) {
  const std::string e = "\xC3\xA9", han = "\xE4\xB8\xAD";
  auto make = [&](const std::string& serial, const std::string& url) {
    CpeConfig config = another(serial);
    config.identity.productClass = repeated(han, 64);
    config.identity.manufacturer = repeated(e, 64);
    auto c = std::make_unique<TestCpe>(config);
    c->model().set("InternetGatewayDevice.ManagementServer.ConnectionRequestURL", url);
    return c;
  };
  auto column = [&](const char* name, const std::string& serial) {
    return db.scalar(std::string("SELECT ") + name + " FROM t_device WHERE OUI='00AABB' AND HEX(SERIALNUMBER)='" +
                     hexOf(serial) + "'");
  };
  const std::string a = repeated(e, 40) + "A", b = repeated(e, 40) + "B", widest = repeated(e, 64);
  ASSERT_EQ(a.size(), 81u);
  auto first = make(a, "http://192.0.2.81:7547/a");
  auto second = make(b, "http://192.0.2.82:7547/b");
  auto third = make(widest, "http://192.0.2.64:7547/w");
  for (TestCpe* c : {first.get(), second.get(), third.get()}) {
    auto boot = c->runSession({"1 BOOT"});
    ASSERT_TRUE(boot.ok) << boot.error;
  }
  // Informs again: each finds its own record.
  auto again = first->runSession({"2 PERIODIC"});
  ASSERT_TRUE(again.ok) << again.error;
  EXPECT_EQ(column("CONNECTIONREQUESTURL", a), "http://192.0.2.81:7547/a");
  EXPECT_EQ(column("CONNECTIONREQUESTURL", b), "http://192.0.2.82:7547/b");
  EXPECT_EQ(column("CONNECTIONREQUESTURL", widest), "http://192.0.2.64:7547/w");
  EXPECT_EQ(column("HEX(PRODUCTCLASS)", widest), hexOf(repeated(han, 64)));
  EXPECT_EQ(column("HEX(MANUFACTURER)", widest), hexOf(repeated(e, 64)));
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM t_device WHERE CHAR_LENGTH(SERIALNUMBER) = 41"), "2");
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM t_device_type WHERE HEX(NAME)='" + hexOf(repeated(han, 64)) + "'"), "1");

  const std::string devices = db.scalar("SELECT COUNT(*) FROM t_device");
  const std::string types = db.scalar("SELECT COUNT(*) FROM t_device_type");
  struct Case {
    const char* name;
    std::string serial, productClass;
  } cases[] = {
      {"serial of 65 characters, 130 bytes", repeated(e, 65), "P"},
      {"serial of 64 characters then one more", widest + "x", "P"},
      {"product class of 65 characters", "SNWIDECLASS", repeated(han, 65)},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    CpeConfig config = another(k.serial);
    config.identity.productClass = k.productClass;
    TestCpe c(config);
    auto reply = c.post(c.informEnvelope({"1 BOOT"}, "wide-1"));
    c.closeConnection();
    ASSERT_TRUE(reply.ok) << reply.error;
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(occurrences(reply.body, "<FaultCode>8003</FaultCode>"), 1u) << reply.body;
    EXPECT_EQ(reply.body.find("InformResponse"), std::string::npos);
  }
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM t_device"), devices);
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM t_device_type"), types);
  EXPECT_EQ(column("CONNECTIONREQUESTURL", widest), "http://192.0.2.64:7547/w");
}

// Envelopes SOAP 1.1 refuses, or that are no envelopes at all, get one Fault each in HTTP 200.
TEST_F(ConformingCpe, EnvelopesSoapRefusesGetOneFault) {
  const std::string inform = cpe->informEnvelope({"2 PERIODIC"}, "odd-1");
  const size_t headerEnd = inform.find("</cwmp:ID>") + 10;
  auto withEntry = [&](const std::string& entry) {
    std::string body = inform;
    body.insert(headerEnd, entry);
    return body;
  };
  struct Case {
    const char* name;
    std::string body;
    const char* answer;  // in the reply, once
    bool informed;       // an InformResponse comes
  } cases[] = {
      // First: the refusal's log line is the first of its kind from here.
      {"processing instruction", withEntry("<?acs-trace on?>"), "<FaultCode>8003</FaultCode>", false},
      {"DOCTYPE", "<?xml version=\"1.0\"?><!DOCTYPE x [<!ENTITY a \"b\">]>" + inform, "<FaultCode>8003</FaultCode>",
       false},
      {"unknown header entry that must be understood",
       withEntry("<t:Trace xmlns:t=\"urn:example:trace\" SOAP-ENV:mustUnderstand=\"1\">on</t:Trace>"),
       "<faultcode>SOAP-ENV:MustUnderstand</faultcode>", false},
      {"unknown header entry that may be ignored",
       withEntry("<t:Trace xmlns:t=\"urn:example:trace\" SOAP-ENV:mustUnderstand=\"0\">on</t:Trace>"),
       "InformResponse>", true},
      // A body of two documents is refused whole, before anything in it is read.
      {"unknown cwmp header entry that must be understood, a request behind it",
       withEntry("<cwmp:Trace SOAP-ENV:mustUnderstand=\"1\">on</cwmp:Trace>") + cpe->getRpcMethodsRequest().body,
       "<FaultCode>8003</FaultCode>", false},
      {"no XML", "this is not XML at all", "<FaultCode>8003</FaultCode>", false},
      {"XML but no envelope", "<?xml version=\"1.0\"?><Inform/>", "<FaultCode>8003</FaultCode>", false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto reply = cpe->postRaw(k.body, "text/xml; charset=utf-8");
    cpe->closeConnection();
    ASSERT_TRUE(reply.ok) << reply.error;
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(occurrences(reply.body, k.answer), k.informed ? 2u : 1u) << reply.body;
    EXPECT_EQ(occurrences(reply.body, "<SOAP-ENV:Envelope"), 1u) << reply.body;
    EXPECT_EQ(reply.body.find("InformResponse") != std::string::npos, k.informed) << reply.body;
    EXPECT_EQ(reply.body.find("GetRPCMethodsResponse"), std::string::npos) << reply.body;
  }
  // What was refused is said in plain words, not in the XML parser's.
  const std::string log = tree.logText();
  EXPECT_NE(log.find("processing instructions (<?...?>) are not accepted"), std::string::npos) << log;
  EXPECT_EQ(log.find("XML_ERROR"), std::string::npos) << log;
}

// Header entries are read one by one: a malformed boolean is passed over (the answer keeps the cwmp:ID
// and the session's namespace), mustUnderstand counts only as SOAP-ENV:mustUnderstand="1" (or "true"), and an
// entry addressed to another actor is not cpegate's to understand.
TEST_F(ConformingCpe, HeaderEntriesAreReadOneByOne) {
  CpeConfig config = another("SNHEADERFORMS");
  config.cwmpVersion = CWMP_VERSION_1_2;
  config.supportedVersions = "1.0,1.1,1.2,1.3,1.4";
  TestCpe c(config);
  const std::string inform = c.informEnvelope({"2 PERIODIC"}, "odd-2");
  const size_t headerEnd = inform.find("</cwmp:ID>") + 10;
  const std::string trace = "<t:Trace xmlns:t=\"urn:example:trace\" ";
  struct Case {
    const char* name;
    std::string entry;
    bool informed;  // else the MustUnderstand fault
  } cases[] = {
      {"HoldRequests 2", "<cwmp:HoldRequests SOAP-ENV:mustUnderstand=\"1\">2</cwmp:HoldRequests>", true},
      {"NoMoreRequests yes", "<cwmp:NoMoreRequests>yes</cwmp:NoMoreRequests>", true},
      {"mustUnderstand true", trace + "SOAP-ENV:mustUnderstand=\"true\">on</t:Trace>", false},
      {"mustUnderstand true on an entry TR-069 defines", "<cwmp:SessionTimeout SOAP-ENV:mustUnderstand=\"true\">60</cwmp:SessionTimeout>",
       true},
      {"mustUnderstand unqualified", trace + "mustUnderstand=\"1\">on</t:Trace>", true},
      {"mustUnderstand of another namespace",
       trace + "xmlns:o=\"urn:example:o\" o:mustUnderstand=\"1\">on</t:Trace>", true},
      {"another actor's", trace + "SOAP-ENV:actor=\"urn:example:proxy\" SOAP-ENV:mustUnderstand=\"1\">on</t:Trace>",
       true},
      {"the next hop's",
       trace + "SOAP-ENV:actor=\"http://schemas.xmlsoap.org/soap/actor/next\" SOAP-ENV:mustUnderstand=\"1\">on</t:Trace>",
       false},
      {"mustUnderstand 1", trace + "SOAP-ENV:mustUnderstand=\"1\">on</t:Trace>", false},
      // The cwmp entries TR-069 defines are understood; another of the cwmp namespace is not.
      {"SessionTimeout that must be understood",
       "<cwmp:SessionTimeout SOAP-ENV:mustUnderstand=\"1\">60</cwmp:SessionTimeout>", true},
      {"unknown cwmp entry that may be ignored", "<cwmp:Trace SOAP-ENV:mustUnderstand=\"0\">on</cwmp:Trace>", true},
      {"unknown cwmp entry that must be understood", "<cwmp:Trace SOAP-ENV:mustUnderstand=\"1\">on</cwmp:Trace>",
       false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::string body = inform;
    body.insert(headerEnd, k.entry);
    auto reply = c.postRaw(body, "text/xml; charset=utf-8");
    c.closeConnection();
    ASSERT_TRUE(reply.ok) << reply.error;
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(occurrences(reply.body, "<cwmp:ID SOAP-ENV:mustUnderstand=\"1\">odd-2</cwmp:ID>"), 1u) << reply.body;
    EXPECT_EQ(TestCpe::envelopeVersion(reply.body), CWMP_VERSION_1_2) << reply.body;
    EXPECT_EQ(occurrences(reply.body, "<cwmp:InformResponse>"), k.informed ? 1u : 0u) << reply.body;
    EXPECT_EQ(TestCpe::useCwmpVersionOf(reply.body), k.informed ? "1.4" : "") << reply.body;
    EXPECT_EQ(occurrences(reply.body, "<faultcode>SOAP-ENV:MustUnderstand</faultcode>"), k.informed ? 0u : 1u)
        << reply.body;
  }
}

// An ACS of one answer: every request on its port gets the status and body, then the connection closes.
class OneAnswerAcs {
 public:
  OneAnswerAcs(int status, const std::string& body) : fd_(listenOnLoopback(port_)) {
    const std::string answer = "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: text/xml\r\nContent-Length: " +
                               std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    thread_ = std::thread([this, answer] {
      for (int c; (c = accept(fd_, nullptr, nullptr)) >= 0; close(c)) {
        std::string request;
        char buf[4096];
        for (ssize_t n; request.find("</SOAP-ENV:Envelope>") == std::string::npos &&
                        (n = recv(c, buf, sizeof buf, 0)) > 0;)
          request.append(buf, static_cast<size_t>(n));
        send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
      }
    });
  }
  ~OneAnswerAcs() {
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/acs"; }

 private:
  int port_ = 0;  // before fd_, which sets it
  int fd_;
  std::thread thread_;
};

// The project's CPE ends a session whose answer is not in HTTP 200 (or 204), as deployed agents do,
// even when the answer is a proper Fault.
// It also takes an InformResponse only in its own namespace, and UseCWMPVersion only as one of the
// versions it listed (none when it listed none).
TEST(TestCpeAnswers, AnythingButHttp200Or204EndsTheSession) {
  const std::string fault = TestCpe::faultEnvelope(8005, "Retry request", "inform-1");
  inform_response_struct* response = inform_response_struct_new(1);
  const std::string in14 = TestCpe::envelope("InformResponse", response, "inform-1", CWMP_VERSION_1_4);
  const std::string in12 = TestCpe::envelope("InformResponse", response, "inform-1", CWMP_VERSION_1_2);
  inform_response_struct_free(response);
  auto telling = [&](const std::string& version) {
    std::string body = in12;
    body.insert(body.find("</cwmp:ID>") + 10,
                "<cwmp:UseCWMPVersion SOAP-ENV:mustUnderstand=\"1\">" + version + "</cwmp:UseCWMPVersion>");
    return body;
  };
  struct Case {
    int status;
    std::string body;
    const char* supported;  // the CPE informs in cwmp-1-2 when it lists versions, else in cwmp-1-0
    const char* error;
  } cases[] = {
      {500, fault, "", "HTTP 500"},
      {503, "", "", "HTTP 503"},
      {200, fault, "", "Inform answered with Fault 8005"},
      {200, in14, "1.0,1.1,1.2,1.3,1.4", "namespace version 4, not the CPE's own 2"},
      {200, in12, "", "namespace version 2, not the CPE's own 0"},
      {200, in12, "1.0,1.1,1.2,1.3,1.4", "UseCWMPVersion \"\" is not one of"},
      {200, telling("1.5"), "1.0,1.4", "UseCWMPVersion \"1.5\" is not one of"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.status) + " " + k.error);
    OneAnswerAcs acs(k.status, k.body);
    CpeConfig config;
    config.acsUrl = acs.url();
    config.supportedVersions = k.supported;
    if (*k.supported) config.cwmpVersion = CWMP_VERSION_1_2;
    TestCpe c(config);
    auto r = c.runSession({"1 BOOT"});
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find(k.error), std::string::npos) << r.error;
  }
}

// A CPE that refuses a SetParameterValues names each parameter it refused (TR-069 A.3.2.1): the operator
// reads the Fault's own code and text and every entry, on the operator RPC and on the task's device row.
TEST_F(ConformingCpe, ASetParameterValuesFaultKeepsEveryParameterItNames) {
  deployTask(41, 0, "InternetGatewayDevice.Time.\r\nSetParameterValues:NTPServer1:string:10.0.0.41;\r\n");
  operatorRpc("SetParameterValues", "InternetGatewayDevice.Time.\\r\\nSetParameterValues:NTPServer2:string:10.0.0.2;");
  cpe->model().set("InternetGatewayDevice.Time.NTPServer2", "", 1);
  cpe->setParameterFaults({{"InternetGatewayDevice.ManagementServer.PeriodicInformInterval", 9007, "Invalid parameter value"},
                           {"InternetGatewayDevice.Time.NTPServer1", 9008, ""}});
  auto r = cpe->runSession({"6 CONNECTION REQUEST"});
  ASSERT_TRUE(r.ok) << r.error;
  const std::string entries =
      "InternetGatewayDevice.ManagementServer.PeriodicInformInterval: Fault 9007: Invalid parameter value; "
      "InternetGatewayDevice.Time.NTPServer1: Fault 9008: Attempt to set a non-writable parameter";
  EXPECT_EQ(db.scalar("SELECT CONCAT(STATUS, '|', RESULT) FROM t_rpc_operator"),
            "2|Fault 9003: Invalid arguments; " + entries);
  EXPECT_EQ(db.scalar("SELECT CONCAT_WS('|', FINISH_STATUS, FAULTCODE, FAULTSTRING) FROM t_deploy_devices WHERE"
                      " DEPLOY_TASK_ID=41"),
            "2|9003|Invalid arguments; " + entries);
}

// A TR-181 CPE names no ExternalIPAddress: its record holds the host of its connection-request URL, as
// the ACS reaches it; a TR-098 CPE's WAN address stays what it says.
TEST_F(ConformingCpe, ACpeWithoutExternalAddressIsFoundAtItsConnectionRequestHost) {
  struct Case {
    const char* serial;
    bool tr181;
    const char* url;
    const char* address;
  } cases[] = {
      {"TR181V4", true, "http://192.0.2.7/cr", "192.0.2.7"},
      {"TR181V6", true, "http://[2001:db8::7]:7547/", "2001:db8::7"},
      {"TR181NAME", true, "https://cpe-9.example.net/cr", "cpe-9.example.net"},
      {"TR181BAD", true, "not a url", ""},
      {"TR098WAN", false, "http://192.0.2.99:7547/cr", "192.0.2.10"},  // its ExternalIPAddress
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.serial);
    CpeConfig config;
    config.identity.serialNumber = k.serial;
    config.acsUrl = tree.acsUrl();
    config.tr181 = k.tr181;
    TestCpe c(config);
    const std::string root = k.tr181 ? "Device." : "InternetGatewayDevice.";
    c.model().set(root + "ManagementServer.ConnectionRequestURL", k.url, 1, false);
    auto boot = c.runSession({"0 BOOTSTRAP", "1 BOOT"});
    ASSERT_TRUE(boot.ok) << boot.error;
    EXPECT_EQ(db.scalar(std::string("SELECT IPADDRESS FROM t_device WHERE SERIALNUMBER='") + k.serial + "'"), k.address);
  }
  // A CPE that moves is found where it now listens.
  CpeConfig config;
  config.identity.serialNumber = "TR181V4";
  config.acsUrl = tree.acsUrl();
  config.tr181 = true;
  TestCpe moved(config);
  moved.model().set("Device.ManagementServer.ConnectionRequestURL", "http://198.51.100.4:30005/cr", 1, false);
  auto r = moved.runSession({"4 VALUE CHANGE"});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(db.scalar("SELECT IPADDRESS FROM t_device WHERE SERIALNUMBER='TR181V4'"), "198.51.100.4");
}

// Of several ExternalIPAddress values in one Inform an empty one (a connection without an address)
// never replaces a non-empty one, before or after it; an Inform whose every value is empty is found at
// its connection-request host, as one that names none.
TEST_F(ConformingCpe, AnEmptyExternalAddressNeverReplacesTheOneNamed) {
  const std::string ip = "InternetGatewayDevice.WANDevice.1.WANConnectionDevice.1.WANIPConnection.1.ExternalIPAddress";
  const std::string empty =
      "<ParameterValueStruct><Name>InternetGatewayDevice.WANDevice.1.WANConnectionDevice.1.WANPPPConnection.1."
      "ExternalIPAddress</Name><Value xsi:type=\"xsd:string\"></Value></ParameterValueStruct>";
  struct Case {
    const char* serial;
    const char* named;  // the WANIPConnection's value
    bool emptyFirst;    // the empty PPP value before it, else after it
    const char* address;
  } cases[] = {
      {"SNEXTAFTER", "192.0.2.10", false, "192.0.2.10"},
      {"SNEXTBEFORE", "192.0.2.11", true, "192.0.2.11"},
      {"SNEXTNONE", "", false, "192.0.2.99"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.serial);
    TestCpe c(another(k.serial));
    c.model().set("InternetGatewayDevice.ManagementServer.ConnectionRequestURL", "http://192.0.2.99:7547/cr", 1, false);
    c.model().set(ip, k.named, 1, false);
    std::string inform = c.informEnvelope({"1 BOOT"}, "ext-1");
    const size_t name = inform.find("<Name>" + ip + "</Name>");
    ASSERT_NE(name, std::string::npos);
    const size_t at = k.emptyFirst ? inform.rfind("<ParameterValueStruct>", name)
                                   : inform.find("</ParameterValueStruct>", name) + 23;
    inform.insert(at, empty);
    auto reply = c.postRaw(inform, "text/xml; charset=utf-8");
    c.closeConnection();
    ASSERT_TRUE(reply.ok) << reply.error;
    ASSERT_NE(reply.body.find("InformResponse"), std::string::npos) << reply.body;
    EXPECT_EQ(db.scalar(std::string("SELECT IPADDRESS FROM t_device WHERE SERIALNUMBER='") + k.serial + "'"), k.address);
  }
}

// The older stored form of a settings password: its plain Base64 text, which needs no machine key.
std::string olderStoredForm(const std::string& plain) {
  std::string out(base64_encoded_length(plain.size()) + 1, '\0');
  int n = base64_encode_bounded(plain.data(), plain.size(), out.data(), out.size());
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return out;
}

// A machine key that can be neither read nor created: a device's connection-request password cannot be
// protected, so it is not stored; the CPE is served all the same (no 8005 for ever), the rest of its
// record is stored, and the key is named once.
TEST(ConformingCpeKey, AnUnreadableMachineKeyServesTheCpeWithoutStoringItsPassword) {
  qarv::test::TestDatabase db("cpegate_nokey");
  db.exec("INSERT INTO t_device (NAME, OUI, SERIALNUMBER, STATUS, SOFTWAREVERSION, CONNECTIONREQUESTURL, USERNAME,"
          " PASSWORD) VALUES ('00AABB-OLDROW1', '00AABB', 'OLDROW1', 0, 'V0.9', 'http://192.0.2.7/cr', 'cr-user',"
          " 'cr-old-clear')");
  db.exec("COMMIT");
  CpegateTree tree(db);
  tree.cwmpd = shippedCwmpdSettings();
  tree.cwmpd["DataBasePWD"] = olderStoredForm(db.password());
  tree.systemParam += "[DEVICE]\nAccessUsername=cr-user\nAccessPassword=cr-new-clear\n";
  const char* ours = getenv("QARV_KEY_FILE");
  const std::string keptKey = ours ? ours : "";
  setenv("QARV_KEY_FILE", (tree.dir + "/no-such-folder/machine.key").c_str(), 1);
  const bool started = tree.start();
  setenv("QARV_KEY_FILE", keptKey.c_str(), 1);
  ASSERT_TRUE(started);
  for (const char* serial : {"OLDROW1", "NEWROW1"}) {
    SCOPED_TRACE(serial);
    CpeConfig config;
    config.identity.serialNumber = serial;
    config.acsUrl = tree.acsUrl();
    TestCpe c(config);
    c.model().set("InternetGatewayDevice.ManagementServer.ConnectionRequestURL", "http://192.0.2.8/cr", 1, false);
    for (const char* event : {"1 BOOT", "2 PERIODIC"}) {
      auto r = c.runSession({event});
      ASSERT_TRUE(r.ok) << r.error;
      EXPECT_EQ(r.inform.status, 200);
    }
  }
  EXPECT_EQ(db.scalar("SELECT CONCAT_WS('|', STATUS, SOFTWAREVERSION, CONNECTIONREQUESTURL, PASSWORD) FROM t_device"
                      " WHERE SERIALNUMBER='OLDROW1'"),
            "1|" + TestCpe(CpeConfig{}).model().value("InternetGatewayDevice.DeviceInfo.SoftwareVersion") +
                "|http://192.0.2.8/cr|cr-old-clear");
  EXPECT_EQ(db.scalar("SELECT CONCAT_WS('|', USERNAME, PASSWORD) FROM t_device WHERE SERIALNUMBER='NEWROW1'"),
            "cr-user|");
  const std::string log = tree.logText();
  EXPECT_EQ(log.find("updateDevice database failed"), std::string::npos);
  EXPECT_EQ(log.find("asked to inform again"), std::string::npos);
  const std::string keyLine = "the machine key " + tree.dir + "/no-such-folder/machine.key cannot be read";
  const size_t named = log.find(keyLine);
  ASSERT_NE(named, std::string::npos) << log;
  EXPECT_EQ(log.find(keyLine, named + 1), std::string::npos) << "named once";
  for (const char* secret : {"cr-old-clear", "cr-new-clear"}) EXPECT_EQ(log.find(secret), std::string::npos);
}

// The project's CPE itself: strict, it refuses a key over 32 characters; lenient, it takes any.
TEST(TestCpeKeys, StrictRefusesKeysOverThirtyTwoCharactersLenientTakesThem) {
  std::string umlauts;
  for (int i = 0; i < 16; ++i) umlauts += "\xC3\xA4";
  struct Case {
    const char* method;
    std::string key;
    bool lenient;
    int faultCode;
  } cases[] = {
      {"Reboot", std::string(32, 'k'), false, 0},
      {"Reboot", std::string(33, 'k'), false, 9003},
      {"Reboot", std::string(33, 'k'), true, 0},
      {"Reboot", umlauts + std::string(16, 'k'), false, 0},  // 32 characters in 48 bytes
      {"AddObject", std::string(40, 'k'), false, 9003},
      {"AddObject", std::string(40, 'k'), true, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.method) + " " + std::to_string(k.key.size()) + (k.lenient ? " lenient" : " strict"));
    CpeConfig config;
    config.ignoreKeyLengths = k.lenient;
    TestCpe c(config);
    std::string request;
    if (std::string(k.method) == "Reboot") {
      reboot_struct* s = reboot_struct_new(k.key.c_str());
      request = TestCpe::envelope("Reboot", s, "r-1");
      reboot_struct_free(s);
    } else {
      add_object_struct* s = add_object_struct_new(kPpp, k.key.c_str());
      request = TestCpe::envelope("AddObject", s, "a-1");
      add_object_struct_free(s);
    }
    RpcSeen seen;
    c.answer(request, seen);
    EXPECT_EQ(seen.faultCode, k.faultCode);
    EXPECT_EQ(seen.key, k.key);
  }
}

}  // namespace

// What comes behind the envelope: whitespace and NUL bytes (a CPE that sends a C string counts its
// NUL in Content-Length) are nothing; other bytes make the body more than one XML document, refused
// whole with one Fault 8003 carrying the Inform's cwmp:ID. An empty POST of one NUL byte is an empty POST.
TEST_F(ConformingCpe, BlanksAndNulBytesBehindTheLastEnvelopeAreNothing) {
  const std::string inform = cpe->informEnvelope({"2 PERIODIC"}, "tail-1");
  struct Case {
    const char* name;
    std::string tail;
    bool informed;  // the answer is the InformResponse, else one Fault 8003
  } cases[] = {
      {"one NUL", std::string(1, '\0'), true},
      {"blanks and NULs", std::string("\r\n \t\0\0", 6), true},
      {"text", "x", false},
      {"text behind a NUL", std::string("\0x", 2), false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto reply = cpe->postRaw(inform + k.tail, "text/xml; charset=utf-8");
    cpe->closeConnection();
    ASSERT_TRUE(reply.ok) << reply.error;
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(occurrences(reply.body, "<SOAP-ENV:Envelope"), 1u) << reply.body;
    EXPECT_EQ(occurrences(reply.body, "InformResponse>"), k.informed ? 2u : 0u) << reply.body;
    EXPECT_EQ(occurrences(reply.body, "<FaultCode>8003</FaultCode>"), k.informed ? 0u : 1u) << reply.body;
    EXPECT_EQ(TestCpe::envelopeId(reply.body), "tail-1");
  }

  // After the Inform, one NUL byte asks for the queued request; once nothing is queued it gets the 204.
  operatorRpc("Reboot", "");
  for (const char* queued : {"Reboot", ""}) {
    SCOPED_TRACE(*queued ? "a request queued" : "nothing queued");
    auto informed = cpe->post(cpe->informEnvelope({"6 CONNECTION REQUEST"}));
    ASSERT_TRUE(informed.ok) << informed.error;
    auto request = cpe->postRaw(std::string(1, '\0'), "text/xml");
    ASSERT_TRUE(request.ok) << request.error;
    if (*queued) {
      ASSERT_EQ(request.status, 200);
      RpcSeen seen;
      const std::string answer = cpe->answer(request.body, seen);
      EXPECT_EQ(seen.method, queued);
      request = cpe->post(answer);
      ASSERT_TRUE(request.ok) << request.error;
    }
    cpe->closeConnection();
    EXPECT_EQ(request.status, 204) << request.body;
  }
  EXPECT_EQ(db.scalar("SELECT STATUS FROM t_rpc_operator"), "1");
}

// Every answer names its encoding; a TransferComplete before any Inform names no device and is refused
// with 8003, which no retry can change.
TEST_F(ConformingCpe, AnswersNameUtf8AndATransferCompleteWithoutSessionIsRefused) {
  const int fd = qarv::test::connectFrom(tree.port);
  ASSERT_GE(fd, 0);
  auto exchange = [&](const std::string& body) {
    EXPECT_TRUE(qarv::test::sendAll(fd, "POST /acs HTTP/1.1\r\nHost: acs\r\nContent-Type: text/xml\r\nContent-Length: " +
                                            std::to_string(body.size()) + "\r\n\r\n" + body));
    return qarv::test::receiveAnswer(fd, 5000);
  };
  const std::string contentType = "text/xml; charset=\"utf-8\"";
  RpcSeen transfer;
  transfer.method = "Download";
  transfer.key = "cfg:1:1";
  const std::string early = exchange(cpe->transferCompleteRequest(transfer).body);
  EXPECT_EQ(qarv::test::statusOf(early), 200) << early;
  EXPECT_EQ(qarv::test::headerOf(early, "Content-Type"), contentType) << early;
  EXPECT_EQ(occurrences(early, "<FaultCode>8003</FaultCode>"), 1u) << early;
  const std::string informed = exchange(cpe->informEnvelope({"6 CONNECTION REQUEST"}));
  EXPECT_EQ(qarv::test::statusOf(informed), 200) << informed;
  EXPECT_EQ(qarv::test::headerOf(informed, "Content-Type"), contentType) << informed;
  EXPECT_NE(informed.find("InformResponse>"), std::string::npos) << informed;
  const std::string end = exchange("");
  EXPECT_EQ(qarv::test::statusOf(end), 204) << end;
  EXPECT_EQ(qarv::test::headerOf(end, "Content-Type"), contentType) << end;
  close(fd);
  EXPECT_NE(tree.logText().find("refused with Fault 8003: TransferComplete before any Inform"), std::string::npos)
      << tree.logText();
}

// Behind an Inform refused for what it holds nothing of its body is heard: while a CPE authentication
// user exists, a GetRPCMethods or TransferComplete there would run without any proof.
TEST_F(ConformingCpe, NothingBehindARefusedInformIsDispatched) {
  db.exec("INSERT INTO t_device_auth_user (USERNAME, PASSWORD) VALUES ('acsuser', 'pw1')");
  db.exec("COMMIT");
  CpeConfig badOui = another("SNREFUSED1", "00AAGG");
  badOui.auth = AcsAuth::None;
  TestCpe refused(badOui);
  std::string unreadable = refused.informEnvelope({"2 PERIODIC"}, "refused-1");
  const size_t at = unreadable.find("<MaxEnvelopes>1</MaxEnvelopes>");
  ASSERT_NE(at, std::string::npos);
  unreadable.replace(at, 30, "<MaxEnvelopes>many</MaxEnvelopes>");
  RpcSeen transfer;
  transfer.method = "Download";
  transfer.key = "cfg:1:1";
  struct Case {
    const char* name;
    std::string inform;
    CpeRequest behind;
  } cases[] = {
      {"OUI not hexadecimal, then GetRPCMethods", refused.informEnvelope({"2 PERIODIC"}, "refused-1"),
       refused.getRpcMethodsRequest()},
      {"OUI not hexadecimal, then TransferComplete", refused.informEnvelope({"2 PERIODIC"}, "refused-1"),
       refused.transferCompleteRequest(transfer)},
      {"unreadable Inform, then GetRPCMethods", unreadable, refused.getRpcMethodsRequest()},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto reply = refused.post(k.inform + k.behind.body);
    refused.closeConnection();
    ASSERT_TRUE(reply.ok) << reply.error;
    // The Inform's refusal alone: its Fault (or a challenge), nothing for what followed it.
    EXPECT_EQ(reply.body.find("GetRPCMethodsResponse"), std::string::npos) << reply.body;
    EXPECT_EQ(reply.body.find("TransferCompleteResponse"), std::string::npos) << reply.body;
    if (reply.status == 200) {
      EXPECT_EQ(occurrences(reply.body, "<SOAP-ENV:Envelope"), 1u) << reply.body;
      EXPECT_EQ(occurrences(reply.body, "<FaultCode>8003</FaultCode>"), 1u) << reply.body;
    } else {
      EXPECT_EQ(reply.status, 401) << reply.body;
    }
  }
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM t_device WHERE SERIALNUMBER='SNREFUSED1'"), "0");
  EXPECT_EQ(tree.logText().find("TransferComplete of device"), std::string::npos) << tree.logText();
}

// A SetParameterValues Fault whose texts are beyond TR-069's 256 characters, in characters of several
// bytes, is cut by characters: the operator's row takes it whole instead of refusing a split character.
TEST_F(ConformingCpe, AFaultOfMultibyteTextsIsCutByCharactersAndKept) {
  operatorRpc("SetParameterValues", "InternetGatewayDevice.Time.\\r\\nSetParameterValues:NTPServer2:string:10.0.0.2;");
  cpe->model().set("InternetGatewayDevice.Time.NTPServer2", "", 1);
  std::string accents, kanji;
  for (int i = 0; i < 300; ++i) accents += "\xC3\xA9";     // é, 2 bytes
  for (int i = 0; i < 300; ++i) kanji += "\xE6\x97\xA5";   // 日, 3 bytes
  cpe->setParameterFaults({{"InternetGatewayDevice.Time.NTPServer1", 9007, accents},
                           {"InternetGatewayDevice.Time.NTPServer2", 9007, kanji}});
  auto r = cpe->runSession({"6 CONNECTION REQUEST"});
  ASSERT_TRUE(r.ok) << r.error;
  auto first = [](const std::string& text, size_t bytesEach) { return text.substr(0, 256 * bytesEach); };
  EXPECT_EQ(db.scalar("SELECT CONCAT(STATUS, '|', RESULT) FROM t_rpc_operator"),
            "2|Fault 9003: Invalid arguments; InternetGatewayDevice.Time.NTPServer1: Fault 9007: " + first(accents, 2) +
                "; InternetGatewayDevice.Time.NTPServer2: Fault 9007: " + first(kanji, 3));
}

// A task's row keeps the CPE's FaultString whole up to TR-069's 256 characters (its column's measure),
// a deploy line's and a backup's alike; a longer one is cut there, by characters.
TEST_F(ConformingCpe, TaskRowsKeepAFaultStringOfTr069sLength) {
  std::string whole, longer;
  for (int i = 0; i < 256; ++i) whole += "\xC3\xA9";
  longer = whole + "tail";
  struct Case {
    const char* method;
    int code;
    std::string text;
  } cases[] = {{"SetParameterValues", 9002, whole}, {"Upload", 9011, longer}};
  deployTask(91, 0, "InternetGatewayDevice.Time.\r\nSetParameterValues:NTPServer1:string:10.0.0.91;\r\n");
  backupTask(92);
  for (const Case& k : cases) cpe->setFault(k.method, k.code, k.text);
  auto r = cpe->runSession({"6 CONNECTION REQUEST"});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(db.scalar("SELECT CONCAT_WS('|', FINISH_STATUS, FAULTCODE, FAULTSTRING) FROM t_deploy_devices WHERE"
                      " DEPLOY_TASK_ID=91"),
            "2|9002|" + whole);
  EXPECT_EQ(db.scalar("SELECT CONCAT_WS('|', FINISH_STATUS, FAULTCODE, FAULTSTRING) FROM t_backup_devices WHERE"
                      " BACKUP_TASK_ID=92"),
            "2|9011|" + whole);
}

// A CPE's answer of a whole data model (megabytes, tens of thousands of parameters) is read whole; one
// above [CWMPD] MaxAnswerSize is not read, and one that is no single whole envelope is not taken: each
// ends its RPC failed with the reason, never with a Fault to the CPE's answer, and the Reboot queued
// behind it goes out in the same session.
TEST_F(ConformingCpe, AnAnswerOfMegabytesIsReadAndOneAboveTheBoundEndsItsRpcFailed) {
  const std::string bound = tree.cwmpd["MaxAnswerSize"];
  ASSERT_EQ(bound, "16777216");
  struct Case {
    const char* name;
    int parameters;   // of a subtree no Inform carries
    size_t valueBytes;
    std::string (*spoil)(const std::string& answer);  // what becomes of the answer on its way (null: nothing)
    std::string row;  // STATUS|RESULT of the GetParameterValues, cut to its first characters
  } cases[] = {
      {"4.1 MB", 3520, 1000, nullptr, "1|InternetGatewayDevice.DeviceInfo.X_00AABB_Inventory"},
      {"6 MB", 5150, 1000, nullptr, "1|InternetGatewayDevice.DeviceInfo.X_00AABB_Inventory"},
      {"15 MB", 15000, 834, nullptr, "1|InternetGatewayDevice.DeviceInfo.X_00AABB_Inventory"},
      {"16,300 parameters", 16300, 8, nullptr, "1|InternetGatewayDevice.DeviceInfo.X_00AABB_Inventory"},
      {"16,500 parameters", 16500, 8, nullptr, "1|InternetGatewayDevice.DeviceInfo.X_00AABB_Inventory"},
      {"20,000 parameters", 20000, 8, nullptr, "1|InternetGatewayDevice.DeviceInfo.X_00AABB_Inventory"},
      // Blanks behind the envelope: nothing to the reader, bytes to the bound.
      {"above the bound", 2000, 1000, [](const std::string& a) { return a + std::string(16 * 1024 * 1024, ' '); },
       "2|answer not readable: a body of "},
      {"cut short", 2000, 1000, [](const std::string& a) { return a.substr(0, a.size() / 2); },
       "2|answer not readable: truncated envelope"},
      {"a second envelope behind it", 20, 8,
       [](const std::string& a) { return a + TestCpe::envelope("GetRPCMethods", nullptr, "x-1"); },
       "2|answer not readable: the body holds more than one XML document"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const std::string subtree = "X_00AABB_Inventory" + std::to_string(k.parameters) + "x" + std::to_string(k.valueBytes);
    for (int i = 1; i <= k.parameters; ++i)
      cpe->model().set("InternetGatewayDevice.DeviceInfo." + subtree + "." + std::to_string(i) + ".Data",
                       std::string(k.valueBytes, 'v'));
    db.exec("DELETE FROM t_rpc_operator");
    operatorRpc("GetParameterValues", "InternetGatewayDevice.DeviceInfo.\\r\\nGetParameterValues:" + subtree + ".;");
    operatorRpc("Reboot", "");
    const int reboots = cpe->rebootCount();
    auto informed = cpe->post(cpe->informEnvelope({"6 CONNECTION REQUEST"}));
    ASSERT_TRUE(informed.ok) << informed.error;
    auto request = cpe->postRaw("", "");
    ASSERT_TRUE(request.ok) << request.error;
    ASSERT_EQ(request.status, 200) << request.body;
    RpcSeen seen;
    std::string answer = cpe->answer(request.body, seen);
    ASSERT_EQ(seen.method, "GetParameterValues");
    if (k.spoil) answer = k.spoil(answer);
    request = cpe->postRaw(answer, "text/xml; charset=utf-8");
    ASSERT_TRUE(request.ok) << request.error;
    ASSERT_EQ(request.status, 200) << request.body.substr(0, 300);
    answer = cpe->answer(request.body, seen);
    EXPECT_EQ(seen.method, "Reboot");
    request = cpe->postRaw(answer, "text/xml; charset=utf-8");
    ASSERT_TRUE(request.ok) << request.error;
    EXPECT_EQ(request.status, 204) << request.body.substr(0, 300);
    cpe->closeConnection();
    EXPECT_EQ(cpe->rebootCount(), reboots + 1);
    const std::string row = k.row[0] == '1' ? k.row + std::to_string(k.parameters) : k.row;
    EXPECT_EQ(db.scalar("SELECT LEFT(CONCAT(STATUS, '|', RESULT), " + std::to_string(row.size()) +
                        ") FROM t_rpc_operator WHERE METHOD='GetParameterValues'"),
              row);
    EXPECT_EQ(db.scalar("SELECT STATUS FROM t_rpc_operator WHERE METHOD='Reboot'"), "1");
  }
  // Failed for good: the next session sends nothing of it again.
  auto next = cpe->runSession({"2 PERIODIC"});
  ASSERT_TRUE(next.ok) << next.error;
  for (const RpcSeen& rpc : next.rpcs) EXPECT_NE(rpc.method, "GetParameterValues");
  const std::string log = tree.logText();
  EXPECT_NE(log.find("GetParameterValues of device 00AABB-" + kSerial + ": answer not readable: a body of"),
            std::string::npos)
      << log;
}

// Every answer of the CPE is read in its declared encoding, and an answer that cannot be read ends its
// RPC failed with the reason instead of leaving it waiting: an operator's RPC and a task's alike.
TEST_F(ConformingCpe, AnswersAreReadInTheirEncodingAndAnUnreadableOneEndsItsRpcFailed) {
  const std::string version = "V2.1-R\xC3\xA9vision";
  int n = 0;
  for (bool inContentType : {true, false}) {
    SCOPED_TRACE(inContentType ? "ISO-8859-1 in Content-Type" : "ISO-8859-1 in the XML declaration");
    CpeConfig config = another("SNLATINANSWER" + std::to_string(++n));
    config.charset = "ISO-8859-1";
    config.charsetInContentType = inContentType;
    config.xmlDeclaration = !inContentType;
    TestCpe c(config);
    auto boot = c.runSession({"1 BOOT"});
    ASSERT_TRUE(boot.ok) << boot.error;
    const std::string id = db.scalar("SELECT ID FROM t_device WHERE SERIALNUMBER='" + config.identity.serialNumber + "'");
    c.model().set("InternetGatewayDevice.DeviceInfo.SoftwareVersion", version);
    db.exec("INSERT INTO t_rpc_operator (DEVICEID, METHOD, PARAMETERLIST, STATUS) VALUES (" + id +
            ", 'GetParameterValues', 'InternetGatewayDevice.DeviceInfo.\\r\\nGetParameterValues:SoftwareVersion;', 0)");
    db.exec("COMMIT");
    auto r = c.runSession({"6 CONNECTION REQUEST"});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(db.scalar("SELECT CONCAT(STATUS, '|', RESULT) FROM t_rpc_operator WHERE DEVICEID=" + id),
              "1|InternetGatewayDevice.DeviceInfo.SoftwareVersion:" + version + "\r\n");
  }

  // Answers made unreadable on their way: the ACS's RPC ends failed, its reason kept where its kind
  // keeps results.
  deployTask(61, 0, "InternetGatewayDevice.Time.\r\nSetParameterValues:NTPServer1:string:10.0.0.61;\r\n");
  operatorRpc("GetParameterValues", "InternetGatewayDevice.DeviceInfo.\\r\\nGetParameterValues:SoftwareVersion;");
  cpe->model().set("InternetGatewayDevice.DeviceInfo.SoftwareVersion", version);
  struct Case {
    const char* method;
    std::string from, to;       // what is changed in the CPE's answer
    std::string contentType;
  } cases[] = {
      {"SetParameterValues", "<Status>0</Status>", "<Status>zero</Status>", "text/xml; charset=utf-8"},
      {"GetParameterValues", "R\xC3\xA9", "R\xE9", "text/xml; charset=utf-8"},
  };
  auto informed = cpe->post(cpe->informEnvelope({"6 CONNECTION REQUEST"}));
  ASSERT_TRUE(informed.ok) << informed.error;
  auto request = cpe->postRaw("", "");
  for (const Case& k : cases) {
    SCOPED_TRACE(k.method);
    ASSERT_TRUE(request.ok) << request.error;
    ASSERT_EQ(request.status, 200) << request.body;
    RpcSeen seen;
    std::string answer = cpe->answer(request.body, seen);
    ASSERT_EQ(seen.method, k.method);
    const size_t at = answer.find(k.from);
    ASSERT_NE(at, std::string::npos) << answer;
    answer.replace(at, k.from.size(), k.to);
    request = cpe->postRaw(answer, k.contentType);
    // An answer refused for its bytes is told so; the session goes on with an empty POST.
    if (request.ok && request.status == 200 && request.body.find("<FaultCode>8003</FaultCode>") != std::string::npos)
      request = cpe->postRaw("", "");
  }
  ASSERT_TRUE(request.ok) << request.error;
  EXPECT_EQ(request.status, 204) << request.body;
  cpe->closeConnection();
  const std::string op = db.scalar("SELECT CONCAT(STATUS, '|', RESULT) FROM t_rpc_operator WHERE DEVICEID=" + device);
  EXPECT_EQ(op, "2|answer not readable: byte 0xE9 at offset " + op.substr(op.find("offset ") + 7)) << op;
  EXPECT_EQ(db.scalar("SELECT CONCAT_WS('|', FINISH_STATUS, FAULTCODE, FAULTSTRING) FROM t_deploy_devices WHERE"
                      " DEPLOY_TASK_ID=61"),
            "2|0|answer not readable: invalid number in <Status>");
  const std::string log = tree.logText();
  EXPECT_NE(log.find("SetParameterValues of device 00AABB-" + kSerial + ": answer not readable"), std::string::npos)
      << log;
  EXPECT_NE(log.find("2 RPCs: SetParameterValues failed, GetParameterValues failed"), std::string::npos) << log;
}

namespace {

// A SetParameterValues whose one Value carries the xsi:type written, in an envelope that declares
// these namespaces.
std::string typedRequest(const std::string& declarations, const std::string& type) {
  return "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" " + declarations +
         " xmlns:cwmp=\"urn:dslforum-org:cwmp-1-0\"><SOAP-ENV:Body><cwmp:SetParameterValues><ParameterList>"
         "<ParameterValueStruct><Name>A.B</Name><Value xsi:type=\"" + type + "\">AAEC</Value></ParameterValueStruct>"
         "</ParameterList><ParameterKey></ParameterKey></cwmp:SetParameterValues></SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

}  // namespace

// The strict CPE reads an xsi:type as a QName against the namespaces declared: only types of XML Schema
// (and the SOAP encoding's base64) name a type; "xsd:base64" names none.
TEST(TestCpeValueTypes, AnXsiTypeNamesATypeOnlyInItsNamespace) {
  const std::string xsi = "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"";
  const std::string xsd = xsi + " xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\"";
  const std::string enc = xsi + " xmlns:SOAP-ENC=\"http://schemas.xmlsoap.org/soap/encoding/\"";
  struct Case {
    std::string declarations, type, read;
    bool valid;
  } cases[] = {
      {xsd, "xsd:base64Binary", "xsd:base64Binary", true},
      {xsd, "xsd:unsignedLong", "xsd:unsignedLong", true},
      {xsi + " xmlns:xs=\"http://www.w3.org/2001/XMLSchema\"", "xs:int", "xsd:int", true},
      {enc, "SOAP-ENC:base64", "SOAP-ENC:base64", true},
      {xsd, "xsd:base64", "xsd:base64", false},
      {xsd, "xsd:Int", "xsd:Int", false},
      {xsi, "xsd:string", "xsd:string", false},                                     // prefix not declared
      {xsi + " xmlns:xsd=\"urn:example:not-schema\"", "xsd:string", "xsd:string", false},
      {xsd, "string", "string", false},                                             // no namespace
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.type);
    std::vector<bool> valid;
    EXPECT_EQ(TestCpe::valueTypesOf(typedRequest(k.declarations, k.type), &valid), std::vector<std::string>{k.read});
    EXPECT_EQ(valid, std::vector<bool>{k.valid});
  }
}

// Every value type goes with the xsi:type of its XML Schema type (base64 as xsd:base64Binary), which
// the strict CPE reads against the envelope's namespaces: each template line is taken and its row done.
TEST_F(ConformingCpe, EveryValueTypeGoesAsATypeOfXmlSchema) {
  struct Case {
    const char* type;
    int code;
    const char* value;
    const char* xsiType;
  } cases[] = {
      {"string", 1, "text", "xsd:string"},
      {"int", 2, "-5", "xsd:int"},
      {"unsignedInt", 3, "4294967295", "xsd:unsignedInt"},
      {"boolean", 4, "true", "xsd:boolean"},
      {"dateTime", 5, "2026-12-24T20:00:00Z", "xsd:dateTime"},
      {"base64", 6, "AAEC", "xsd:base64Binary"},
      {"long", 7, "-9223372036854775808", "xsd:long"},
      {"unsignedLong", 8, "18446744073709551615", "xsd:unsignedLong"},
  };
  const std::string object = "InternetGatewayDevice.X_00AABB_Types.";
  std::string lines = object + "\r\n";
  std::vector<std::string> expected;
  for (const Case& k : cases) {
    cpe->model().set(object + k.type, "", k.code);
    lines += std::string("SetParameterValues:") + k.type + ":" + k.type + ":" + k.value + ";\r\n";
    expected.push_back(k.xsiType);
  }
  deployTask(71, 0, lines);
  auto r = cpe->runSession({"6 CONNECTION REQUEST"});
  ASSERT_TRUE(r.ok) << r.error;
  std::vector<std::string> seen;
  for (const RpcSeen& rpc : r.rpcs) {
    if (rpc.method != "SetParameterValues" || rpc.args.empty() || rpc.args[0].rfind(object, 0) != 0) continue;
    EXPECT_EQ(rpc.faultCode, 0) << rpc.args[0];
    seen.insert(seen.end(), rpc.valueTypes.begin(), rpc.valueTypes.end());
  }
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(deployRow(71), "3");
  EXPECT_EQ(cpe->model().value(object + "base64"), "AAEC");
  EXPECT_EQ(cpe->model().value(object + "unsignedLong"), "18446744073709551615");
}

// TR-069: an ACS that shares no version with those a CPE lists in SupportedCWMPVersions answers its
// Inform with Fault 8006, in the CPE's namespace and without UseCWMPVersion; no session begins and
// nothing of the CPE is stored.
TEST_F(ConformingCpe, ACpeSharingNoVersionIsAnsweredFault8006) {
  int n = 0;
  for (const char* supported : {"1.5", "2.0,3.1", "1.9, 2.0", "one"}) {
    SCOPED_TRACE(supported);
    CpeConfig config = another("SNNOVERSION" + std::to_string(++n));
    config.cwmpVersion = CWMP_VERSION_1_2;
    config.supportedVersions = supported;
    TestCpe c(config);
    auto r = c.runSession({"0 BOOTSTRAP", "1 BOOT"});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "Inform answered with Fault 8006");
    EXPECT_EQ(r.inform.status, 200);
    EXPECT_EQ(TestCpe::envelopeVersion(r.inform.body), CWMP_VERSION_1_2) << r.inform.body;
    EXPECT_EQ(TestCpe::useCwmpVersionOf(r.inform.body), "") << r.inform.body;
    EXPECT_EQ(occurrences(r.inform.body, "<SOAP-ENV:Envelope"), 1u) << r.inform.body;
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM t_device WHERE SERIALNUMBER='" + config.identity.serialNumber + "'"), "0");
  }
  // One listed version this side knows is enough.
  CpeConfig config = another("SNONEVERSION");
  config.cwmpVersion = CWMP_VERSION_1_2;
  config.supportedVersions = "1.4,2.0";
  TestCpe c(config);
  auto r = c.runSession({"0 BOOTSTRAP", "1 BOOT"});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.useCwmpVersion, "1.4");
}

// The ping's results are read only after "8 DIAGNOSTICS COMPLETE" ("5 KICKED" alone asks nothing), with
// the test's state first: counts are a finished test's only when the state is "Complete"; an
// "Error_..." state is stored as a failed test, without counts.
TEST_F(ConformingCpe, APingIsReadAfterItsEventAndAnErrorStateIsAFailedTest) {
  const std::string p = "InternetGatewayDevice.IPPingDiagnostics.";
  auto kicked = cpe->runSession({"5 KICKED"});
  ASSERT_TRUE(kicked.ok) << kicked.error;
  EXPECT_TRUE(kicked.rpcs.empty()) << kicked.rpcs[0].method << " " << kicked.rpcs[0].args[0];
  struct Case {
    const char* state;
    std::string row;  // STATUS|SUCCESSCOUNT|FAILURECOUNT|AVERAGETIME
  } cases[] = {
      {"Complete", "2|3|1|12"},
      {"Error_CannotResolveHostName", "3|0|0|0"},
      {"Error_Internal", "3|0|0|0"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.state);
    db.exec("DELETE FROM t_device_diagnose");
    db.exec("INSERT INTO t_device_diagnose (DEVICEID, INTERFACENAME, HOST, REPETITIONS, TIMEOUT, BLOCKSIZE, DSCP,"
            " STATUS) VALUES (" + device + ", 'WAN interface', 'gw.example.invalid', 4, 1000, 64, 0, 0)");
    db.exec("COMMIT");
    auto start = cpe->runSession({"6 CONNECTION REQUEST"});
    ASSERT_TRUE(start.ok) << start.error;
    ASSERT_EQ(cpe->model().value(p + "DiagnosticsState"), "Requested");
    // The CPE runs the test.
    cpe->model().set(p + "DiagnosticsState", k.state);
    cpe->model().set(p + "SuccessCount", "3", 3, false);
    cpe->model().set(p + "FailureCount", "1", 3, false);
    cpe->model().set(p + "AverageResponseTime", "12", 3, false);
    auto done = cpe->runSession({"8 DIAGNOSTICS COMPLETE"});
    ASSERT_TRUE(done.ok) << done.error;
    ASSERT_EQ(done.rpcs.size(), 1u);
    EXPECT_EQ(done.rpcs[0].method, "GetParameterValues");
    ASSERT_FALSE(done.rpcs[0].args.empty());
    EXPECT_EQ(done.rpcs[0].args[0], p + "DiagnosticsState");
    EXPECT_EQ(db.scalar("SELECT CONCAT_WS('|', STATUS, SUCCESSCOUNT, FAILURECOUNT, AVERAGETIME) FROM"
                        " t_device_diagnose WHERE DEVICEID=" + device),
              k.row);
  }
}

// An answer named for another RPC than the one sent answers nothing, and one whose header holds an entry
// that must be understood and is not is not read: the RPC sent ends failed with the reason (an
// operator's row is written), and the session goes on to its end.
TEST_F(ConformingCpe, AWronglyNamedOrUnreadAnswerEndsItsRpcFailed) {
  struct Case {
    const char* name;
    bool wrongName;  // else the right answer with a header entry not understood
    const char* after;  // what the ACS answers the answer with
    std::string row;
  } cases[] = {
      {"wrong name", true, "", "2|wrong answer: SetParameterValuesResponse where GetParameterValuesResponse was awaited"},
      {"header entry not understood", false, "<faultcode>SOAP-ENV:MustUnderstand</faultcode>",
       "2|answer not readable: header entry cwmp:Trace not understood"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    operatorRpc("GetParameterValues", "InternetGatewayDevice.DeviceInfo.\\r\\nGetParameterValues:SoftwareVersion;");
    auto informed = cpe->post(cpe->informEnvelope({"6 CONNECTION REQUEST"}));
    ASSERT_TRUE(informed.ok) << informed.error;
    auto request = cpe->postRaw("", "");
    ASSERT_TRUE(request.ok) << request.error;
    ASSERT_EQ(request.status, 200);
    RpcSeen seen;
    std::string answer = cpe->answer(request.body, seen);
    ASSERT_EQ(seen.method, "GetParameterValues");
    if (k.wrongName) {
      set_parameter_values_response_struct* wrong = set_parameter_values_response_struct_new();
      wrong->Status = 0;
      answer = TestCpe::envelope("SetParameterValuesResponse", wrong, seen.cwmpId);
      set_parameter_values_response_struct_free(wrong);
    } else {
      answer.insert(answer.find("</cwmp:ID>") + 10, "<cwmp:Trace SOAP-ENV:mustUnderstand=\"1\">on</cwmp:Trace>");
    }
    auto reply = cpe->post(answer);
    ASSERT_TRUE(reply.ok) << reply.error;
    if (*k.after) {
      EXPECT_EQ(reply.status, 200);
      EXPECT_EQ(occurrences(reply.body, k.after), 1u) << reply.body;
      reply = cpe->postRaw("", "");
      ASSERT_TRUE(reply.ok) << reply.error;
    }
    cpe->closeConnection();
    EXPECT_EQ(reply.status, 204) << reply.body;
    EXPECT_EQ(db.scalar("SELECT CONCAT(STATUS, '|', RESULT) FROM t_rpc_operator ORDER BY ID DESC LIMIT 1"), k.row);
  }
}

// A task row keeps every failure of its lines: a line that could not be sent does not hide the Fault a
// later line met, and the code column holds that Fault's code (the whole fitted to the column, each
// entry without its text).
TEST_F(ConformingCpe, ATaskRowKeepsTheFaultsBehindALineThatCouldNotBeSent) {
  deployTask(72, 0,
             "InternetGatewayDevice.Time.\r\nSetParameterValues:LocalTimeZone:int:twelve;\r\n"
             "SetParameterValues:NoSuchServer:string:10.0.0.72;\r\n");
  auto r = cpe->runSession({"6 CONNECTION REQUEST"});
  ASSERT_TRUE(r.ok) << r.error;
  const std::string notSent =
      "Not sent to the CPE: the value of InternetGatewayDevice.Time.LocalTimeZone is not a valid int.";
  EXPECT_EQ(db.scalar("SELECT CONCAT_WS('|', FINISH_STATUS, FAULTCODE, FAULTSTRING) FROM t_deploy_devices WHERE"
                      " DEPLOY_TASK_ID=72"),
            "2|9003|" + notSent +
                "; InternetGatewayDevice.Time.LocalTimeZone: failed; InternetGatewayDevice.Time.NoSuchServer: Fault 9005");
}
