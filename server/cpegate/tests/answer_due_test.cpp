// What a strict CPE sends where the ACS awaits its answer, against the real program at the shipped
// settings, with and without a CPE authentication user: an empty POST, an element the ACS cannot name,
// an answer without a required argument or with a Status other than 0 or 1, a Fault to a ping's start,
// a cut session; each ends its RPC failed in that session with the reason (never a Fault to the CPE),
// the session goes on with what is queued behind it, and no work is sent more than three times.
#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <memory>
#include <string>

#include "server/cpegate/tests/cpegate_tree.h"
#include "server/cpegate/tests/raw_cpe.h"
#include "tests/cpe/testcpe.h"
#include "tests/support/hostile.h"

using namespace cpegatetest;
using qarv::testcpe::AcsAuth;
using qarv::testcpe::CpeConfig;
using qarv::testcpe::HttpReply;
using qarv::testcpe::RpcSeen;
using qarv::testcpe::TestCpe;

namespace {

const char* const kPing = "InternetGatewayDevice.IPPingDiagnostics.";
const std::string kCut = "sent 3 times; the CPE's session ended each time before its answer";

// A CPE's answer envelope (cwmp-1-0) with this Body content, as a CPE of its own writing sends it.
std::string answerEnvelope(const std::string& id, const std::string& body) {
  return "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\""
         " xmlns:cwmp=\"urn:dslforum-org:cwmp-1-0\"><SOAP-ENV:Header><cwmp:ID SOAP-ENV:mustUnderstand=\"1\">" +
         id + "</cwmp:ID></SOAP-ENV:Header><SOAP-ENV:Body>" + body + "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

bool isFault(const HttpReply& reply) { return reply.body.find("Fault>") != std::string::npos; }

class AnswerDueBase : public ::testing::Test {
 protected:
  void begin(bool withUser) {
    withUser_ = withUser;
    tree.cwmpd = shippedCwmpdSettings();
    tree.systemParam =
        "[FILE]\nServerIP=127.0.0.1\nServerPort=9090\nAuthUsername=fileuser\nAuthPassword=" + stored("file-pw") +
        "\n[POLL]\nStatusPollTime=5\n[NOTIFY]\nCycleNotifyTime=60\n[CPE]\nAutoAddCPE=0\n";
    if (withUser) {
      db.exec("INSERT INTO t_device_auth_user (USERNAME, PASSWORD) VALUES ('acsuser', 'pw1')");
      db.exec("COMMIT");
    }
    ASSERT_TRUE(tree.start());
    cpe = std::make_unique<TestCpe>(config("SNANSWERDUE1"));
    auto boot = cpe->runSession({"1 BOOT"});
    ASSERT_TRUE(boot.ok) << boot.error;
    device = db.scalar("SELECT ID FROM t_device WHERE SERIALNUMBER='SNANSWERDUE1'");
    ASSERT_NE(device, "");
  }
  void TearDown() override {
    if (HasFailure()) std::cerr << "cpegate log:\n" << tree.logText();
  }
  CpeConfig config(const std::string& serial) {
    CpeConfig c;
    c.identity.serialNumber = serial;
    c.acsUrl = tree.acsUrl();
    if (withUser_) {
      c.acsUser = "acsuser";
      c.acsPassword = "pw1";
      c.auth = AcsAuth::Digest;
    }
    return c;
  }
  // An operator RPC: its id.
  std::string operatorRpc(const std::string& method, const std::string& parameters) {
    db.exec("INSERT INTO t_rpc_operator (DEVICEID, METHOD, PARAMETERLIST, STATUS) VALUES (" + device + ", '" + method +
            "', '" + parameters + "', 0)");
    db.exec("COMMIT");
    return db.scalar("SELECT MAX(ID) FROM t_rpc_operator");
  }
  std::string operatorRow(const std::string& id) {
    return db.scalar("SELECT CONCAT(STATUS, '|', RESULT) FROM t_rpc_operator WHERE ID=" + id);
  }
  std::string deployRow(int taskId) {
    return db.scalar("SELECT CONCAT_WS('|', FINISH_STATUS, FAULTCODE, FAULTSTRING) FROM t_deploy_devices WHERE"
                     " DEPLOY_TASK_ID=" + std::to_string(taskId));
  }
  void queuePing() {
    db.exec("INSERT INTO t_device_diagnose (DEVICEID, INTERFACENAME, HOST, REPETITIONS, TIMEOUT, BLOCKSIZE, DSCP,"
            " STATUS) VALUES (" + device + ", 'WAN interface', 'gw.example.invalid', 4, 1000, 64, 0, 0)");
    db.exec("COMMIT");
  }
  std::string pingRow() {
    return db.scalar("SELECT CONCAT_WS('|', STATUS, FAULTCODE, FAULTSTRING, ENDTIME > 0) FROM t_device_diagnose"
                     " WHERE DEVICEID=" + device);
  }
  // The session's Inform and empty POST: the ACS's first request.
  HttpReply open() {
    auto informed = cpe->post(cpe->informEnvelope({"6 CONNECTION REQUEST"}));
    EXPECT_TRUE(informed.ok) << informed.error;
    EXPECT_EQ(informed.status, 200);
    return cpe->postRaw("", "");
  }
  // The session's first RPC, of this method, as the CPE reads it: the CPE's own answer to it.
  std::string firstRpc(const std::string& method, RpcSeen& seen) {
    auto request = open();
    EXPECT_TRUE(request.ok) << request.error;
    EXPECT_EQ(request.status, 200);
    const std::string answer = cpe->answer(request.body, seen);
    EXPECT_EQ(seen.method, method);
    return answer;
  }
  // How many of the methods a whole session of the CPE is sent.
  int sentIn(const std::vector<std::string>& methods) {
    auto r = cpe->runSession({"6 CONNECTION REQUEST"});
    EXPECT_TRUE(r.ok) << r.error;
    int n = 0;
    for (const RpcSeen& rpc : r.rpcs)
      for (const std::string& m : methods) n += rpc.method == m;
    return n;
  }

  qarv::test::TestDatabase db{"cpegate_answer_due"};
  CpegateTree tree{db};
  std::unique_ptr<TestCpe> cpe;
  std::string device;
  bool withUser_ = false;
};

class AnswerDue : public AnswerDueBase, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override { begin(GetParam()); }
};

std::string userName(const ::testing::TestParamInfo<bool>& info) {
  return info.param ? "WithCpeUser" : "WithoutCpeUser";
}

// Where the answer was due the CPE sends an empty POST (some do, in place of Fault 9000 for a method
// they lack) or an element the ACS cannot name: the RPC ends failed in that session with the reason, the
// CPE gets no Fault (what it sent is no request), the RPC queued behind it goes out, and neither is ever
// sent again.
TEST_P(AnswerDue, AnEmptyPostOrAnUnknownElementWhereTheAnswerWasDueEndsTheRpcFailed) {
  struct Case {
    const char* name;
    const char* method;
    const char* parameters;
    std::string (*answer)(const std::string& id);
    std::string row;
  } cases[] = {
      {"an empty POST", "GetParameterValues", "InternetGatewayDevice.DeviceInfo.\\r\\nGetParameterValues:SoftwareVersion;",
       [](const std::string&) { return std::string(); }, "2|no answer: an empty POST where the answer was due"},
      {"an element the ACS cannot name", "Reboot", "",
       [](const std::string& id) { return answerEnvelope(id, "<cwmp:RebootResponseX/>"); },
       "2|answer not readable: unknown element RebootResponseX"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    db.exec("DELETE FROM t_rpc_operator");
    const std::string first = operatorRpc(k.method, k.parameters);
    const std::string behind =
        operatorRpc("SetParameterValues", "InternetGatewayDevice.Time.\\r\\nSetParameterValues:NTPServer1:string:10.0.0.9;");
    RpcSeen seen;
    firstRpc(k.method, seen);
    ASSERT_FALSE(HasFailure());
    const std::string bad = k.answer(seen.cwmpId);
    auto reply = bad.empty() ? cpe->postRaw("", "") : cpe->postRaw(bad, "text/xml; charset=utf-8");
    ASSERT_TRUE(reply.ok) << reply.error;
    ASSERT_EQ(reply.status, 200);
    EXPECT_FALSE(isFault(reply)) << reply.body;
    const std::string answer = cpe->answer(reply.body, seen);
    ASSERT_EQ(seen.method, "SetParameterValues");
    reply = cpe->postRaw(answer, "text/xml; charset=utf-8");
    cpe->closeConnection();
    ASSERT_TRUE(reply.ok) << reply.error;
    EXPECT_EQ(reply.status, 204) << reply.body;
    EXPECT_EQ(operatorRow(first), k.row);
    EXPECT_EQ(operatorRow(behind), "1|Success!");
    for (int session = 0; session < 3; ++session) EXPECT_EQ(sentIn({k.method, "SetParameterValues"}), 0);
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM t_rpc_sends WHERE DEVICE_ID=" + device), "0");
  }
  const std::string log = tree.logText();
  EXPECT_NE(log.find("GetParameterValues of device 00AABB-SNANSWERDUE1: no answer: an empty POST where the answer was due"),
            std::string::npos)
      << log;
}

// TR-069's schema requires each argument of an answer, and a Status is 0 or 1: an answer without one, or
// with another Status, is not readable and says which; it is never taken as success, nor as a Fault
// the CPE did not send. The session goes on to its end.
TEST_P(AnswerDue, AnAnswerWithoutARequiredArgumentOrWithAnotherStatusIsNotReadable) {
  const std::string info = "InternetGatewayDevice.DeviceInfo.\\r\\n";
  const std::string things = "InternetGatewayDevice.X_00AABB_Things.";
  struct Case {
    const char* method;
    std::string parameters;
    std::string body;  // of the answer
    std::string row;
  } cases[] = {
      {"GetParameterValues", info + "GetParameterValues:SoftwareVersion;", "<cwmp:GetParameterValuesResponse/>",
       "2|answer not readable: missing <ParameterList>"},
      {"GetParameterNames", info + "GetParameterNames:1;", "<cwmp:GetParameterNamesResponse></cwmp:GetParameterNamesResponse>",
       "2|answer not readable: missing <ParameterList>"},
      {"GetParameterAttributes", info + "GetParameterAttributes:SoftwareVersion;",
       "<cwmp:GetParameterAttributesResponse/>", "2|answer not readable: missing <ParameterList>"},
      {"DeleteObject", things + "1.\\r\\nDeleteObject:;", "<cwmp:DeleteObjectResponse/>",
       "2|answer not readable: missing <Status>"},
      {"DeleteObject", things + "2.\\r\\nDeleteObject:;",
       "<cwmp:DeleteObjectResponse><Status>7</Status></cwmp:DeleteObjectResponse>",
       "2|answer not readable: <Status> 7 is not 0 or 1"},
      {"SetParameterValues", "InternetGatewayDevice.Time.\\r\\nSetParameterValues:NTPServer1:string:10.0.0.7;",
       "<cwmp:SetParameterValuesResponse><Status>7</Status></cwmp:SetParameterValuesResponse>",
       "2|answer not readable: <Status> 7 is not 0 or 1"},
      {"AddObject", things + "\\r\\nAddObject:;", "<cwmp:AddObjectResponse><Status>0</Status></cwmp:AddObjectResponse>",
       "2|answer not readable: missing <InstanceNumber>"},
      // What the schema allows is read: an empty list, a Status of 0 or 1.
      {"GetParameterNames", info + "GetParameterNames:1;",
       "<cwmp:GetParameterNamesResponse><ParameterList SOAP-ENC:arrayType=\"cwmp:ParameterInfoStruct[0]\" "
       "xmlns:SOAP-ENC=\"http://schemas.xmlsoap.org/soap/encoding/\"/></cwmp:GetParameterNamesResponse>",
       "1|Success!"},
      {"DeleteObject", things + "3.\\r\\nDeleteObject:;",
       "<cwmp:DeleteObjectResponse><Status>1</Status></cwmp:DeleteObjectResponse>", "1|Success!"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.body);
    const std::string id = operatorRpc(k.method, k.parameters);
    RpcSeen seen;
    firstRpc(k.method, seen);
    ASSERT_FALSE(HasFailure());
    auto reply = cpe->postRaw(answerEnvelope(seen.cwmpId, k.body), "text/xml; charset=utf-8");
    cpe->closeConnection();
    ASSERT_TRUE(reply.ok) << reply.error;
    EXPECT_EQ(reply.status, 204) << reply.body;
    EXPECT_EQ(operatorRow(id), k.row);
  }
  EXPECT_EQ(tree.logText().find("Unknown fault"), std::string::npos);
}

// A ping whose start the CPE refuses (TR-069: a SetParameterValues Fault applies nothing) ends failed with
// the CPE's Fault; one whose sessions end before its answer is sent three times, then ends failed with
// the reason. Neither is sent again, and its row tells the operator why.
TEST_P(AnswerDue, APingRefusedOrNeverAnsweredEndsFailedWithWhy) {
  queuePing();
  cpe->setParameterFaults({{std::string(kPing) + "Host", 9007, ""}});
  EXPECT_EQ(sentIn({"SetParameterValues"}), 1);
  EXPECT_EQ(pingRow(), "3|9003|Invalid arguments; " + std::string(kPing) + "Host: Fault 9007: Invalid parameter value|1");
  EXPECT_EQ(sentIn({"SetParameterValues"}), 0);
  cpe->setParameterFaults({});

  db.exec("DELETE FROM t_device_diagnose");
  queuePing();
  for (int send = 1; send <= 3; ++send) {
    SCOPED_TRACE(send);
    RpcSeen seen;
    firstRpc("SetParameterValues", seen);
    EXPECT_EQ(seen.key.rfind("ping:", 0), 0u) << seen.key;
    cpe->closeConnection();  // the CPE restarts on it
    EXPECT_EQ(pingRow(), "0|0||0");
  }
  EXPECT_EQ(sentIn({"SetParameterValues"}), 0);
  EXPECT_EQ(pingRow(), "3|0|" + kCut + "|1");
  EXPECT_EQ(sentIn({"SetParameterValues"}), 0);
}

// A TransferComplete for a CommandKey the ACS sent is the outcome of that transfer, also when the CPE's
// DownloadResponse could not be read and failed the task's row.
TEST_P(AnswerDue, ATransferCompleteDecidesATransferWhoseAnswerWasNotReadable) {
  struct Case {
    int task;
    int faultCode;
    std::string row;  // once reported
  } cases[] = {{81, 0, "3|0|"}, {82, 9010, "2|9010|Download failure"}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.task);
    addDeployTask(db, tree, k.task, 1, std::string(128, 'f'), device);
    RpcSeen seen;
    std::string answer = firstRpc("Download", seen);
    ASSERT_FALSE(HasFailure());
    const size_t start = answer.find("<StartTime>"), end = answer.find("</StartTime>");
    ASSERT_NE(end, std::string::npos) << answer;
    answer.erase(start, end + 12 - start);
    auto reply = cpe->postRaw(answer, "text/xml; charset=utf-8");
    cpe->closeConnection();
    ASSERT_TRUE(reply.ok) << reply.error;
    EXPECT_EQ(reply.status, 204) << reply.body;
    EXPECT_EQ(deployRow(k.task), "2|0|answer not readable: missing <StartTime>");
    auto done = cpe->reportTransferComplete(seen, k.faultCode);
    ASSERT_TRUE(done.ok) << done.error;
    ASSERT_EQ(done.requests.size(), 1u);
    EXPECT_EQ(done.requests[0].faultCode, 0);
    EXPECT_EQ(deployRow(k.task), k.row);
    EXPECT_EQ(sentIn({"Download"}), 0);
  }
}

// What the CPE does where the answer to one piece of work is due.
enum class Ending { Cut, EmptyPost, UnknownElement, WrongName, RequestsThenCut, Answered };

// Each kind of work (an operator RPC, a template line, a Download, an Upload, a ping's start), its
// session cut twice and then ended each way a CPE ends it: the work is sent three times in all, never
// more, and ends failed with a reason; its send is counted no longer.
TEST_P(AnswerDue, NoWorkIsSentMoreThanThreeTimesWhateverTheCpeAnswers) {
  struct Work {
    const char* name;
    std::function<std::string(int n)> queue;  // queues it (n: unique) and gives its key
    std::function<std::string(int n)> outcome;  // its row's status, reason included
  } works[] = {
      {"operator RPC",
       [&](int) {
         const std::string set = "InternetGatewayDevice.Time.\\r\\nSetParameterValues:NTPServer1:string:10.0.0.5;";
         return "op:" + operatorRpc("SetParameterValues", set) + ":" + device;
       },
       [&](int) { return db.scalar("SELECT CONCAT(STATUS, '|', RESULT) FROM t_rpc_operator ORDER BY ID DESC LIMIT 1"); }},
      {"template line",
       [&](int n) {
         addDeployTask(db, tree, 100 + n, 0,
                       "InternetGatewayDevice.Time.\r\nSetParameterValues:NTPServer1:string:10.0.0.6;\r\n", device);
         return "cfg:" + std::to_string(100 + n) + ":" + device;
       },
       [&](int n) { return deployRow(100 + n); }},
      {"Download",
       [&](int n) {
         addDeployTask(db, tree, 100 + n, 1, std::string(64, 'd'), device);
         return "cfg:" + std::to_string(100 + n) + ":" + device;
       },
       [&](int n) { return deployRow(100 + n); }},
      {"Upload",
       [&](int n) {
         const std::string task = std::to_string(100 + n);
         db.exec("INSERT INTO t_backup_task (ID, NAME, TYPE, STATUS, DESCRIPTION) VALUES (" + task + ", 'bak" + task +
                 "', 0, 0, 'backup')");
         db.exec("INSERT INTO t_backup_devices (BACKUP_TASK_ID, DEVICE_ID, FINISH_STATUS) VALUES (" + task + ", " +
                 device + ", -1)");
         db.exec("COMMIT");
         return "bak:" + task + ":" + device;
       },
       [&](int n) {
         return db.scalar("SELECT CONCAT_WS('|', FINISH_STATUS, FAULTCODE, FAULTSTRING) FROM t_backup_devices WHERE"
                          " BACKUP_TASK_ID=" + std::to_string(100 + n));
       }},
      {"ping",
       [&](int) {
         db.exec("DELETE FROM t_device_diagnose");
         queuePing();
         return "ping:" + db.scalar("SELECT MAX(ID) FROM t_device_diagnose") + ":" + device;
       },
       [&](int) { return pingRow(); }},
  };
  struct Last {
    Ending ending;
    std::string reason;  // in the outcome
  } lasts[] = {
      {Ending::Cut, kCut},
      {Ending::EmptyPost, "no answer: an empty POST where the answer was due"},
      {Ending::UnknownElement, "answer not readable: unknown element "},
      {Ending::WrongName, "wrong answer: GetRPCMethodsResponse where "},
      // The CPE's own requests in the answer's place are answered, send nothing and end nothing.
      {Ending::RequestsThenCut, kCut},
  };
  // One session: the work's RPC met as `ending`, every other answered. How many times the work was sent.
  auto session = [&](const std::string& key, Ending ending) {
    int sent = 0;
    auto reply = open();
    while (reply.ok && reply.status == 200 && !reply.body.empty() && sent < 10) {
      RpcSeen seen;
      std::string answer = cpe->answer(reply.body, seen);
      if (seen.key == key) {
        ++sent;
        if (ending == Ending::RequestsThenCut) {
          for (const auto& request : {cpe->requestDownloadRequest("1 Firmware Upgrade Image"),
                                      cpe->kickedRequest("provision", "http://192.0.2.7/p", "a", "http://192.0.2.7/d")}) {
            auto refused = cpe->postRaw(request.body, "text/xml; charset=utf-8");
            EXPECT_EQ(refused.status, 200);
            EXPECT_NE(refused.body.find("<FaultCode>8000</FaultCode>"), std::string::npos) << refused.body;
          }
        }
        if (ending == Ending::Cut || ending == Ending::RequestsThenCut) break;
        if (ending == Ending::EmptyPost) answer.clear();
        if (ending == Ending::UnknownElement) answer = answerEnvelope(seen.cwmpId, "<cwmp:" + seen.method + "ResponseX/>");
        if (ending == Ending::WrongName)
          answer = answerEnvelope(seen.cwmpId, "<cwmp:GetRPCMethodsResponse><MethodList/></cwmp:GetRPCMethodsResponse>");
      }
      reply = answer.empty() ? cpe->postRaw("", "") : cpe->postRaw(answer, "text/xml; charset=utf-8");
      EXPECT_FALSE(isFault(reply)) << reply.body;
    }
    cpe->closeConnection();
    return sent;
  };
  int n = 0;
  for (const Work& w : works) {
    for (const Last& last : lasts) {
      SCOPED_TRACE(std::string(w.name) + ", " + last.reason);
      const int unique = ++n;
      const std::string key = w.queue(unique);
      int sent = 0;
      for (Ending e : {Ending::Cut, Ending::Cut, last.ending, Ending::Answered, Ending::Answered}) sent += session(key, e);
      EXPECT_EQ(sent, 3);
      const std::string outcome = w.outcome(unique);
      EXPECT_TRUE(outcome.rfind("2|", 0) == 0 || outcome.rfind("3|", 0) == 0) << outcome;
      EXPECT_NE(outcome.find(last.reason), std::string::npos) << outcome;
      EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM t_rpc_sends WHERE RPCKEY='" + key + "'"), "0");
    }
  }
}

// A UTF-16 body as long as its UTF-8 (as many ASCII characters as of U+0800 and above) is decoded as
// every other: the gate and the session read it alike.
TEST_P(AnswerDue, AUtf16BodyAsLongAsItsUtf8IsDecoded) {
  CpeConfig c = config("SNUTF16SAMELENGTH");
  c.charset = "UTF-16LE";
  TestCpe utf16(c);
  std::string inform = utf16.informEnvelope({"1 BOOT"});
  ASSERT_EQ(inform.find_first_of("\x80"), std::string::npos);
  // As many characters of U+4E2D as ASCII ones (the comment's 7 included): 2 + 2 bytes in UTF-16, 1 + 3 in UTF-8.
  const size_t ascii = inform.size() + 7;
  std::string comment = "<!--";
  for (size_t i = 0; i < ascii; ++i) comment += "\xE4\xB8\xAD";
  comment += "-->";
  inform.insert(inform.find("<SOAP-ENV:Body>"), comment);
  ASSERT_EQ(inform.size(), 4 * ascii);
  auto reply = utf16.post(inform);
  ASSERT_TRUE(reply.ok) << reply.error;
  EXPECT_EQ(reply.status, 200);
  EXPECT_NE(reply.body.find("InformResponse"), std::string::npos) << reply.body.substr(0, 400);
  utf16.closeConnection();
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM t_device WHERE SERIALNUMBER='SNUTF16SAMELENGTH'"), "1");
}

INSTANTIATE_TEST_SUITE_P(Users, AnswerDue, ::testing::Bool(), userName);

class ProvingCpe : public AnswerDueBase {
 protected:
  void SetUp() override { begin(true); }
};

// A CPE that proved its pair by Digest informs next on its last nonce with a higher count, as deployed
// CPEs do. After a restart of the program that nonce is none it gave: a right answer on it is told stale
// (RFC 7616: retry on the fresh nonce, the password holds) and is no refusal; a wrong one is refused.
TEST_F(ProvingCpe, ARightAnswerOnANonceOfTheRunBeforeARestartIsStaleNotRefused) {
  const std::string boot = TestCpe(config("SNRESTART1")).informEnvelope({"1 BOOT"});
  const std::string periodic = TestCpe(config("SNRESTART1")).informEnvelope({"2 PERIODIC"});
  std::string before;
  {
    RawCpe first(tree.port, "127.0.0.1");
    ASSERT_EQ(first.prove(boot, "acsuser", "pw1"), 200);
    before = first.challenge;
  }
  for (int restart = 1; restart <= 2; ++restart) {
    SCOPED_TRACE(restart);
    tree.stop();
    ASSERT_TRUE(tree.start());
    RawCpe again(tree.port, "127.0.0.1");
    again.challenge = before;
    const std::string stale = again.post(periodic, again.digest("acsuser", "pw1", 1 + restart));
    EXPECT_EQ(qarv::test::statusOf(stale), 401);
    EXPECT_NE(qarv::test::headerOf(stale, "WWW-Authenticate").find("stale=true"), std::string::npos) << stale;
    // The fresh nonce proves it.
    const std::string proved = again.post(periodic, again.digest("acsuser", "pw1", 1));
    EXPECT_EQ(qarv::test::statusOf(proved), 200);
    EXPECT_NE(proved.find("InformResponse"), std::string::npos);
    before = again.challenge;
  }
  EXPECT_EQ(tree.logText().find("credentials that match no pair"), std::string::npos) << tree.logText();
  // A wrong password on an old nonce is refused as on any other.
  tree.stop();
  ASSERT_TRUE(tree.start());
  RawCpe wrong(tree.port, "127.0.0.1");
  wrong.challenge = before;
  const std::string refused = wrong.post(periodic, wrong.digest("acsuser", "pw2", 2));
  EXPECT_EQ(qarv::test::statusOf(refused), 401);
  EXPECT_EQ(qarv::test::headerOf(refused, "WWW-Authenticate").find("stale=true"), std::string::npos) << refused;
  EXPECT_TRUE(waitFor([&] { return tree.logText().find("credentials that match no pair") != std::string::npos; }));
}

}  // namespace
