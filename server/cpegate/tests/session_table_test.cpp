// The session as one table, on the real program at the shipped settings: every state of a CWMP
// session (Inform awaited, the CPE's requests open, an answer due for an RPC of each kind, ended) met by
// every message a CPE sends (each CPE method, answers of the due kind and of another, with the awaited
// request's cwmp:ID or another request's, a Fault, an empty POST, unknown elements), with and without a
// CPE authentication user, from a strict CPE (it carries every cwmp:ID back) and a lenient one (it
// writes no SOAP Header at all, takes keys of any length and reads its passwords back). Each pair's reply (every SOAP answer in HTTP 200, Faults included;
// 204 where the session ends) and the rows it leaves are this test's own expectation: a pair it holds
// none for fails.
#include <gtest/gtest.h>

#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "server/cpegate/session_table.h"
#include "server/cpegate/tests/cpegate_tree.h"
#include "server/cpegate/tests/raw_cpe.h"
#include "tests/cpe/testcpe.h"
#include "tests/support/hostile.h"

using namespace cpegatetest;
using qarv::testcpe::AcsAuth;
using qarv::testcpe::CpeConfig;
using qarv::testcpe::RpcSeen;
using qarv::testcpe::TestCpe;

namespace {

using S = SessionState;
using M = CpeMessage;

// What a pair is seen to do.
enum class Seen {
  Informed,      // 200 InformResponse: a session begins
  Responded,     // 200 with the CPE request's Response
  Fault8000,     // 200 Fault 8000 "Method not supported"
  Fault8003,     // 200 Fault 8003 (a TransferComplete without a session)
  Taken,         // the awaited RPC has the answer; nothing behind it: 204
  Failed,        // the awaited RPC ended failed with its reason; nothing behind it: 204
  Ended,         // 204, nothing recorded: an RPC awaited stays sent, unanswered
  NextRpc,       // 200 with the queued RPC
  Challenged,    // 401: where a pair is asked, only an Inform is heard without a session
};

// This test's decisions, pair by pair. With a CPE user, Inform awaited challenges everything else first.
// A CPE's own requests are answered alike in every state but one: a TransferComplete without a
// session names no device.
std::map<M, Seen> requests(Seen transferComplete) {
  return {{M::Inform, Seen::Informed},
          {M::GetRPCMethods, Seen::Responded},
          {M::TransferComplete, transferComplete},
          {M::AutonomousTransferComplete, Seen::Responded},
          {M::RequestDownload, Seen::Fault8000},
          {M::Kicked, Seen::Fault8000},
          {M::DUStateChangeComplete, Seen::Fault8000},
          {M::AutonomousDUStateChangeComplete, Seen::Fault8000},
          {M::VendorRequest, Seen::Fault8000},
          {M::UnknownRequest, Seen::Fault8000}};
}

// The pairs, `more` deciding where both hold one.
std::map<M, Seen> with(std::map<M, Seen> base, const std::map<M, Seen>& more) {
  for (const auto& [m, seen] : more) base.insert_or_assign(m, seen);
  return base;
}

// Without an RPC awaited, whatever is no request ends what stands.
const std::map<M, Seen> kNothingAwaited = {
    {M::DueAnswer, Seen::Ended}, {M::DueAnswerOtherId, Seen::Ended}, {M::OtherAnswer, Seen::Ended},
    {M::OtherAnswerOtherId, Seen::Ended}, {M::Fault, Seen::Ended}, {M::FaultOtherId, Seen::Ended},
    {M::UnknownAnswer, Seen::Ended}};

// This test's decisions, pair by pair. With a CPE user, Inform awaited challenges everything else first.
const std::map<S, std::map<M, Seen>>& expected() {
  static const std::map<M, Seen> noSession =
      with(with(requests(Seen::Fault8003), kNothingAwaited), {{M::EmptyPost, Seen::Ended}});
  static const std::map<S, std::map<M, Seen>> table = {
      {S::InformAwaited, noSession},
      {S::Ended, noSession},
      {S::RequestsOpen, with(with(requests(Seen::Responded), kNothingAwaited), {{M::EmptyPost, Seen::NextRpc}})},
      {S::AnswerDue, with(requests(Seen::Responded), {
                                                         {M::DueAnswer, Seen::Taken},
                                                         {M::DueAnswerOtherId, Seen::Ended},
                                                         {M::OtherAnswer, Seen::Failed},
                                                         {M::OtherAnswerOtherId, Seen::Ended},
                                                         {M::Fault, Seen::Taken},
                                                         {M::FaultOtherId, Seen::Ended},
                                                         {M::EmptyPost, Seen::Failed},
                                                         {M::UnknownRequest, Seen::Failed},
                                                         {M::UnknownAnswer, Seen::Failed},
                                                     })},
  };
  return table;
}

const char* const kInfo = "InternetGatewayDevice.DeviceInfo.\\r\\n";

// The kinds of RPC whose answer is made due: method and operator parameters.
struct Kind {
  const char* method;
  std::string parameters;
};
const std::vector<Kind>& kinds() {
  static const std::vector<Kind> k = {
      {"GetParameterValues", std::string(kInfo) + "GetParameterValues:HardwareVersion;"},
      {"SetParameterValues", "InternetGatewayDevice.Time.\\r\\nSetParameterValues:NTPServer1:string:10.0.0.9;"},
      {"GetParameterNames", std::string(kInfo) + "GetParameterNames:1;"},
      {"Reboot", ""},
  };
  return k;
}

std::string bodyOf(const std::string& answer) {
  const size_t at = answer.find("\r\n\r\n");
  return at == std::string::npos ? std::string() : answer.substr(at + 4);
}

// An envelope with this Body content and cwmp:ID (none: no Header).
std::string envelope(const std::string* id, const std::string& body) {
  std::string e =
      "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\""
      " xmlns:cwmp=\"urn:dslforum-org:cwmp-1-0\">";
  if (id) e += "<SOAP-ENV:Header><cwmp:ID SOAP-ENV:mustUnderstand=\"1\">" + *id + "</cwmp:ID></SOAP-ENV:Header>";
  return e + "<SOAP-ENV:Body>" + body + "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

// The envelope with its cwmp:ID made this one; without its Header where `id` is null.
std::string withId(std::string e, const std::string* id) {
  const size_t h = e.find("<SOAP-ENV:Header>");
  const size_t end = e.find("</SOAP-ENV:Header>");
  if (h == std::string::npos || end == std::string::npos) return e;
  const std::string header =
      id ? "<SOAP-ENV:Header><cwmp:ID SOAP-ENV:mustUnderstand=\"1\">" + *id + "</cwmp:ID></SOAP-ENV:Header>" : "";
  return e.replace(h, end + 18 - h, header);
}

struct Mode {
  bool user;
  bool lenient;
};

class SessionTable : public ::testing::TestWithParam<Mode> {
 protected:
  void SetUp() override {
    tree.cwmpd = shippedCwmpdSettings();
    if (GetParam().user) {
      db.exec("INSERT INTO t_device_auth_user (USERNAME, PASSWORD) VALUES ('acsuser', 'pw1')");
      db.exec("COMMIT");
    }
    ASSERT_TRUE(tree.start());
    CpeConfig c;
    c.identity.serialNumber = "SNTABLE1";
    c.acsUrl = tree.acsUrl();
    // The lenient CPE takes keys of any length and reads its passwords back, as lenient agents do.
    c.ignoreKeyLengths = c.readsPasswordBack = GetParam().lenient;
    if (GetParam().user) {
      c.acsUser = "acsuser";
      c.acsPassword = "pw1";
      c.auth = AcsAuth::Digest;
    }
    cpe = std::make_unique<TestCpe>(c);
    auto boot = cpe->runSession({"1 BOOT"});
    ASSERT_TRUE(boot.ok) << boot.error;
    device = db.scalar("SELECT ID FROM t_device WHERE SERIALNUMBER='SNTABLE1'");
    ASSERT_NE(device, "");
    cpe->closeConnection();
  }
  void TearDown() override {
    if (HasFailure()) std::cerr << "cpegate log:\n" << tree.logText();
  }

  // What the CPE writes: the strict CPE's envelope as it is, the lenient one's without a Header.
  std::string asWritten(const std::string& e) { return GetParam().lenient ? withId(e, nullptr) : e; }

  std::string operatorRpc(const std::string& method, const std::string& parameters) {
    db.exec("INSERT INTO t_rpc_operator (DEVICEID, METHOD, PARAMETERLIST, STATUS) VALUES (" + device + ", '" + method +
            "', '" + parameters + "', 0)");
    db.exec("COMMIT");
    return db.scalar("SELECT MAX(ID) FROM t_rpc_operator");
  }
  std::string row(const std::string& id) {
    return db.scalar("SELECT CONCAT(STATUS, '|', RESULT) FROM t_rpc_operator WHERE ID=" + id);
  }
  std::string sends(const std::string& id) {
    return db.scalar("SELECT COALESCE(SUM(SENT), 0) FROM t_rpc_sends WHERE RPCKEY='op:" + id + ":" + device + "'");
  }
  void clearWork() {
    db.exec("DELETE FROM t_rpc_operator");
    db.exec("DELETE FROM t_rpc_sends");
    db.exec("COMMIT");
  }

  // The Inform on the connection, proved where it is challenged: the answer.
  std::string inform(RawCpe& raw, const std::string& e) {
    std::string answer = raw.post(e);
    if (GetParam().user && qarv::test::statusOf(answer) == 401) answer = raw.post(e, raw.digest("acsuser", "pw1", 1));
    return answer;
  }
  std::string inform(RawCpe& raw) { return inform(raw, asWritten(cpe->informEnvelope({"6 CONNECTION REQUEST"}))); }

  // The message, as the CPE sends it in the state; `due` and `earlier` the IDs of the awaited request
  // and of one answered before it (empty where none), `dueAnswer`/`earlierAnswer` the CPE's answers.
  std::string message(M m, const std::string& dueMethod, const std::string& due, const std::string& earlier,
                      const std::string& dueAnswer, const std::string& earlierAnswer) {
    const std::string* dueId = GetParam().lenient || due.empty() ? nullptr : &due;
    const std::string other = earlier.empty() ? std::string("intrnl.unset.id.none") : earlier;
    RpcSeen transfer;
    transfer.method = "Download";
    transfer.key = "cpe-own-key";
    switch (m) {
      case M::Inform: return asWritten(cpe->informEnvelope({"6 CONNECTION REQUEST"}));
      case M::GetRPCMethods: return asWritten(cpe->getRpcMethodsRequest().body);
      case M::TransferComplete: return asWritten(cpe->transferCompleteRequest(transfer).body);
      case M::AutonomousTransferComplete:
        return asWritten(
            cpe->autonomousTransferCompleteRequest(true, "1 Firmware Upgrade Image", "http://192.0.2.9/fw.bin", "", 100)
                .body);
      case M::RequestDownload: return asWritten(cpe->requestDownloadRequest("1 Firmware Upgrade Image").body);
      case M::Kicked:
        return asWritten(cpe->kickedRequest("provision", "http://192.0.2.7/portal", "plan=a", "http://192.0.2.7/done").body);
      case M::DUStateChangeComplete: {
        const std::string id = "du-1";
        return envelope(GetParam().lenient ? nullptr : &id,
                        "<cwmp:DUStateChangeComplete><Results/><CommandKey>k</CommandKey></cwmp:DUStateChangeComplete>");
      }
      case M::AutonomousDUStateChangeComplete: {
        const std::string id = "adu-1";
        return envelope(GetParam().lenient ? nullptr : &id,
                        "<cwmp:AutonomousDUStateChangeComplete><Results/></cwmp:AutonomousDUStateChangeComplete>");
      }
      case M::VendorRequest: {
        const std::string id = "x-1";
        return envelope(GetParam().lenient ? nullptr : &id, "<cwmp:X_00AABB_Hello/>");
      }
      case M::DueAnswer:
        return dueAnswer.empty() ? envelope(dueId, "<cwmp:GetParameterValuesResponse><ParameterList/>"
                                                    "</cwmp:GetParameterValuesResponse>")
                                 : withId(dueAnswer, dueId);
      case M::DueAnswerOtherId:
        // The earlier request's own answer again where it is of the due kind (a CPE answering again
        // what it answered), else the due answer under the earlier request's ID.
        if (!earlierAnswer.empty() && dueMethod == "GetParameterValues") return earlierAnswer;
        return dueAnswer.empty() ? envelope(&other, "<cwmp:GetParameterValuesResponse><ParameterList/>"
                                                     "</cwmp:GetParameterValuesResponse>")
                                 : withId(dueAnswer, &other);
      case M::OtherAnswer: return envelope(dueId, "<cwmp:GetRPCMethodsResponse><MethodList/></cwmp:GetRPCMethodsResponse>");
      case M::OtherAnswerOtherId:
        if (!earlierAnswer.empty() && dueMethod != "GetParameterValues") return earlierAnswer;
        return envelope(&other, "<cwmp:GetRPCMethodsResponse><MethodList/></cwmp:GetRPCMethodsResponse>");
      case M::Fault: return asWritten(TestCpe::faultEnvelope(9002, "Internal error", due.empty() ? "f-1" : due));
      case M::FaultOtherId: return TestCpe::faultEnvelope(9002, "Internal error", other);
      case M::EmptyPost: return "";
      case M::UnknownRequest: return envelope(dueId, "<cwmp:Bogus/>");
      case M::UnknownAnswer: return envelope(dueId, "<cwmp:BogusResponse/>");
      case M::Count: break;
    }
    return "";
  }

  // The reply is what `seen` says for the message sent; the ID it carries is the CPE's own, none where
  // the CPE wrote none.
  void checkReply(const std::string& answer, Seen seen, M m, const std::string& sent) {
    const int status = qarv::test::statusOf(answer);
    const std::string body = bodyOf(answer);
    const std::string cpeId = sent.empty() ? std::string() : TestCpe::envelopeId(sent);
    auto soap = [&](const std::string& holds) {
      EXPECT_EQ(status, 200) << answer.substr(0, 600);
      EXPECT_NE(body.find(holds), std::string::npos) << body.substr(0, 600);
      if (seen == Seen::NextRpc) return;  // a request of the ACS, under an ID of its own
      // Answers to the CPE carry its ID back, and none where it sent none.
      const bool carries = body.find(":ID") != std::string::npos;
      EXPECT_EQ(carries, !cpeId.empty()) << body.substr(0, 600);
      if (!cpeId.empty()) EXPECT_EQ(TestCpe::envelopeId(body), cpeId);
    };
    switch (seen) {
      case Seen::Informed: return soap("InformResponse");
      case Seen::Responded: return soap(std::string(cpeMessageName(m)) + "Response");
      case Seen::Fault8000: return soap("<FaultCode>8000</FaultCode>");
      case Seen::Fault8003: return soap("<FaultCode>8003</FaultCode>");
      case Seen::Taken:
      case Seen::Failed:
      case Seen::Ended: EXPECT_EQ(status, 204) << answer.substr(0, 600); return;
      case Seen::NextRpc: return soap("GetParameterValues>");
      case Seen::Challenged: EXPECT_EQ(status, 401) << answer.substr(0, 600); return;
    }
  }

  std::string post(RawCpe& raw, const std::string& body, const std::string& cookie = "") {
    return raw.post(body, "", cookie);
  }

  // The CPE's answer to the ACS's request in the reply (its data model applied).
  std::string answerTo(const std::string& reply, RpcSeen& seen) {
    return asWritten(cpe->answer(bodyOf(reply), seen));
  }

  void noSessionPair(S state, M m, Seen seen) {
    clearWork();
    const std::string queued = operatorRpc("GetParameterValues", std::string(kInfo) + "GetParameterValues:SoftwareVersion;");
    RawCpe raw(tree.port, "127.0.0.1");
    if (state == S::Ended) {
      // The connection holds the session another connection of the CPE ended.
      ASSERT_EQ(qarv::test::statusOf(inform(raw)), 200);
      RawCpe second(tree.port, "127.0.0.1");
      RpcSeen rpc;
      std::string reply = post(second, "", raw.cookie());
      ASSERT_EQ(qarv::test::statusOf(reply), 200) << reply;
      reply = post(second, answerTo(reply, rpc), raw.cookie());
      ASSERT_EQ(qarv::test::statusOf(reply), 204) << reply;
      ASSERT_EQ(row(queued).substr(0, 2), "1|");
    } else if (GetParam().user && m != M::Inform) {
      seen = Seen::Challenged;
    }
    const std::string sent = message(m, "", "", "", "", "");
    const std::string answer = m == M::Inform ? inform(raw, sent) : post(raw, sent);
    checkReply(answer, seen, m, sent);
    if (state == S::InformAwaited) {
      EXPECT_EQ(row(queued), "0|");
      EXPECT_EQ(sends(queued), "0");
    }
  }

  void requestsOpenPair(M m, Seen seen) {
    clearWork();
    const std::string queued = operatorRpc("GetParameterValues", std::string(kInfo) + "GetParameterValues:SoftwareVersion;");
    RawCpe raw(tree.port, "127.0.0.1");
    ASSERT_EQ(qarv::test::statusOf(inform(raw)), 200);
    const std::string sent = message(m, "", "", "", "", "");
    std::string reply = m == M::Inform ? inform(raw, sent) : post(raw, sent);
    checkReply(reply, seen, m, sent);
    if (seen == Seen::Ended) {
      EXPECT_EQ(row(queued), "0|");
      EXPECT_EQ(sends(queued), "0");
      return;
    }
    // The CPE goes on: its empty POST (not needed after one) brings the queued RPC, answered.
    if (seen != Seen::NextRpc) reply = post(raw, "");
    RpcSeen rpc;
    ASSERT_EQ(qarv::test::statusOf(reply), 200) << reply;
    reply = post(raw, answerTo(reply, rpc));
    EXPECT_EQ(rpc.method, "GetParameterValues");
    EXPECT_EQ(qarv::test::statusOf(reply), 204) << reply;
    EXPECT_EQ(row(queued).substr(0, 2), "1|");
  }

  void answerDuePair(const Kind& kind, M m, Seen seen) {
    clearWork();
    const std::string earlier = operatorRpc("GetParameterValues", std::string(kInfo) + "GetParameterValues:SoftwareVersion;");
    const std::string due = operatorRpc(kind.method, kind.parameters);
    RawCpe raw(tree.port, "127.0.0.1");
    ASSERT_EQ(qarv::test::statusOf(inform(raw)), 200);
    RpcSeen first, second;
    std::string reply = post(raw, "");
    const std::string earlierAnswer = cpe->answer(bodyOf(reply), first);
    ASSERT_EQ(first.method, "GetParameterValues");
    reply = post(raw, asWritten(earlierAnswer));
    ASSERT_EQ(qarv::test::statusOf(reply), 200) << reply;
    const std::string earlierRow = row(earlier);
    ASSERT_EQ(earlierRow.substr(0, 2), "1|");
    const std::string dueAnswer = cpe->answer(bodyOf(reply), second);
    ASSERT_EQ(second.method, kind.method);
    EXPECT_NE(second.cwmpId, first.cwmpId);

    const std::string sent = message(m, kind.method, second.cwmpId, first.cwmpId, dueAnswer, earlierAnswer);
    reply = m == M::Inform ? inform(raw, sent) : post(raw, sent);
    checkReply(reply, seen, m, sent);
    // Whatever came, nothing was stored against the request answered before.
    EXPECT_EQ(row(earlier), earlierRow);
    switch (seen) {
      case Seen::Responded:
      case Seen::Fault8000:
        // The RPC kept waiting: the CPE's answer that follows is its own.
        EXPECT_EQ(row(due), "0|");
        reply = post(raw, asWritten(dueAnswer));
        EXPECT_EQ(qarv::test::statusOf(reply), 204) << reply;
        break;
      case Seen::Informed:
        // A new session: the RPC cut in the one before is sent again, a second send, and answered.
        EXPECT_EQ(row(due), "0|");
        EXPECT_EQ(sends(due), "1");
        reply = post(raw, "");
        ASSERT_EQ(qarv::test::statusOf(reply), 200) << reply;
        EXPECT_EQ(sends(due), "2");
        reply = post(raw, answerTo(reply, second));
        EXPECT_EQ(second.method, kind.method);
        EXPECT_EQ(qarv::test::statusOf(reply), 204) << reply;
        break;
      case Seen::Ended: {
        // Nothing stored: the RPC stays sent once, and the device's next session sends it again.
        EXPECT_EQ(row(due), "0|");
        EXPECT_EQ(sends(due), "1");
        RawCpe next(tree.port, "127.0.0.1");
        ASSERT_EQ(qarv::test::statusOf(inform(next)), 200);
        reply = post(next, "");
        ASSERT_EQ(qarv::test::statusOf(reply), 200) << reply;
        EXPECT_EQ(sends(due), "2");
        reply = post(next, answerTo(reply, second));
        EXPECT_EQ(second.method, kind.method);
        EXPECT_EQ(qarv::test::statusOf(reply), 204) << reply;
        break;
      }
      case Seen::Failed: {
        const std::string r = row(due);
        EXPECT_EQ(r.substr(0, 2), "2|") << r;
        const char* why = m == M::EmptyPost     ? "no answer: an empty POST where the answer was due"
                          : m == M::OtherAnswer ? "wrong answer: GetRPCMethodsResponse where "
                                                : "answer not readable: unknown element Bogus";
        EXPECT_NE(r.find(why), std::string::npos) << r;
        EXPECT_EQ(sends(due), "0");
        return;
      }
      case Seen::Taken:
        if (m == M::Fault) {
          EXPECT_EQ(row(due).substr(0, 2), "2|") << row(due);
          EXPECT_NE(row(due).find("9002"), std::string::npos) << row(due);
          EXPECT_EQ(sends(due), "0");
          return;
        }
        break;
      default: ADD_FAILURE() << "not a reply to this state";
    }
    // The answer the CPE gave is the RPC's own, never the one before's.
    const std::string r = row(due);
    EXPECT_EQ(r.substr(0, 2), "1|") << r;
    if (std::string(kind.method) == "GetParameterValues") {
      EXPECT_NE(r.find("DeviceInfo.HardwareVersion:"), std::string::npos) << r;
      EXPECT_EQ(r.find("SoftwareVersion"), std::string::npos) << r;
    }
    EXPECT_EQ(sends(due), "0");
  }

  qarv::test::TestDatabase db{"cpegate_session_table"};
  CpegateTree tree{db};
  std::unique_ptr<TestCpe> cpe;
  std::string device;
};

TEST_P(SessionTable, EveryStateMeetsEveryMessageAsDecided) {
  int pairs = 0;
  for (int si = 0; si < static_cast<int>(S::Count); ++si) {
    const S state = static_cast<S>(si);
    for (int mi = 0; mi < static_cast<int>(M::Count); ++mi) {
      const M m = static_cast<M>(mi);
      const auto row = expected().find(state);
      const auto decided = row == expected().end() ? nullptr : &row->second;
      if (!decided || !decided->count(m)) {
        ADD_FAILURE() << "nobody decided " << sessionStateName(state) << " x " << cpeMessageName(m);
        continue;
      }
      const Seen seen = decided->at(m);
      if (state == S::AnswerDue) {
        for (const Kind& kind : kinds()) {
          SCOPED_TRACE(std::string(sessionStateName(state)) + " (" + kind.method + ") x " + cpeMessageName(m) + ": " +
                       sessionActionName(sessionAction(state, m)));
          answerDuePair(kind, m, seen);
          ++pairs;
        }
        continue;
      }
      SCOPED_TRACE(std::string(sessionStateName(state)) + " x " + cpeMessageName(m) + ": " +
                   sessionActionName(sessionAction(state, m)));
      if (state == S::RequestsOpen)
        requestsOpenPair(m, seen);
      else
        noSessionPair(state, m, seen);
      ++pairs;
    }
  }
  EXPECT_EQ(pairs, 3 * 18 + 4 * 18);
}

// An Inform without a SOAP Header gets an InformResponse without one: no cwmp:ID is made up where none
// came. One with an empty ID gets it back empty.
TEST_P(SessionTable, AnInformWithoutAnIdIsAnsweredWithoutOne) {
  const std::string plain = withId(cpe->informEnvelope({"6 CONNECTION REQUEST"}), nullptr);
  ASSERT_EQ(plain.find("Header"), std::string::npos);
  for (const bool withEmpty : {false, true}) {
    SCOPED_TRACE(withEmpty);
    const std::string empty;
    const std::string e = withEmpty ? withId(cpe->informEnvelope({"6 CONNECTION REQUEST"}), &empty) : plain;
    RawCpe raw(tree.port, "127.0.0.1");
    const std::string answer = GetParam().user ? raw.proveAnswer(e, "acsuser", "pw1") : raw.post(e);
    ASSERT_EQ(qarv::test::statusOf(answer), 200) << answer;
    const std::string body = bodyOf(answer);
    EXPECT_NE(body.find("InformResponse"), std::string::npos) << body;
    EXPECT_EQ(body.find(":ID") != std::string::npos, withEmpty) << body;
  }
}

// A request of the CPE's own that cannot be read (refused with Fault 8003) where an answer is due is no
// answer either: the RPC keeps waiting and takes the answer that follows.
TEST_P(SessionTable, AnUnreadableRequestWhereAnAnswerIsDueLeavesTheRpcWaiting) {
  const std::string due = operatorRpc("GetParameterValues", std::string(kInfo) + "GetParameterValues:HardwareVersion;");
  RawCpe raw(tree.port, "127.0.0.1");
  ASSERT_EQ(qarv::test::statusOf(inform(raw)), 200);
  std::string reply = post(raw, "");
  RpcSeen rpc;
  const std::string answer = cpe->answer(bodyOf(reply), rpc);
  ASSERT_EQ(rpc.method, "GetParameterValues");
  // Each names its method before what cannot be read (a body that tells no name is taken as the answer).
  std::string instruction = cpe->requestDownloadRequest("1 Firmware Upgrade Image").body;
  instruction.insert(instruction.find("RequestDownload>") + 16, "<?acs-hint now?>");
  const std::string kicked = cpe->kickedRequest("a", "b", "c", "d").body;
  for (const std::string& bad : {instruction, kicked.substr(0, kicked.find("<Command>") + 9)}) {
    SCOPED_TRACE(bad.substr(0, 60));
    reply = post(raw, bad);
    EXPECT_EQ(qarv::test::statusOf(reply), 200) << reply;
    EXPECT_NE(bodyOf(reply).find("<FaultCode>8003</FaultCode>"), std::string::npos) << reply;
    EXPECT_EQ(row(due), "0|");
  }
  reply = post(raw, asWritten(answer));
  EXPECT_EQ(qarv::test::statusOf(reply), 204) << reply;
  EXPECT_NE(row(due).find("DeviceInfo.HardwareVersion:"), std::string::npos) << row(due);
}

std::string modeName(const ::testing::TestParamInfo<Mode>& info) {
  return std::string(info.param.user ? "WithCpeUser" : "WithoutCpeUser") + (info.param.lenient ? "Lenient" : "Strict");
}

INSTANTIATE_TEST_SUITE_P(Modes, SessionTable,
                         ::testing::Values(Mode{false, false}, Mode{true, false}, Mode{false, true}, Mode{true, true}),
                         modeName);

}  // namespace
