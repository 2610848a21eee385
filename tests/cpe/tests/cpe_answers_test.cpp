// The test CPE as the simulator runs it: every answer it sends reaches the ACS whole, challenged or
// not, and what it answers a SetParameterValues it cannot carry out is TR-069's fault.
#include <gtest/gtest.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "platform/http/httpd.h"
#include "platform/soapcodec/soapcodec.h"
#include "tests/cpe/testcpe.h"
#include "tests/support/testenv.h"

using qarv::testcpe::AcsAuth;
using qarv::testcpe::CpeConfig;
using qarv::testcpe::RpcSeen;
using qarv::testcpe::TestCpe;

namespace {

// An ACS that holds one RPC for the session: InformResponse to the Inform, GetParameterValues to the
// first empty POST, 204 to anything else. Every body that reached it is kept in order.
struct RecordingAcs {
  std::mutex m;
  std::vector<std::string> bodies;
  bool rpcSent = false;
};
RecordingAcs* gAcs = nullptr;
std::string gInformResponse, gRpc;

void send(httpd_conn_t* conn, int status, const std::string& body) {
  httpd_set_header(conn, "Content-Type", "text/xml");
  httpd_set_header(conn, "Content-Length", std::to_string(body.size()).c_str());
  char head[1024];
  size_t length = sizeof head;
  if (herror_t e = httpd_make_header(conn, status, status == 200 ? "OK" : "No Content", head, &length))
    return herror_release(e);
  const std::string whole = std::string(head, length) + body;
  if (herror_t e = http_output_stream_write(httpd_get_output_stream(conn), whole.data(), whole.size()))
    herror_release(e);
}

void acsHandler(httpd_conn_t* conn, hrequest_t* req) {
  http_input_stream_t* in = hrequest_get_input_stream(req);
  std::string body;
  char chunk[16384];
  while (http_input_stream_is_ready(in)) {
    const int n = http_input_stream_read(in, chunk, sizeof chunk);
    if (n <= 0) break;
    body.append(chunk, static_cast<size_t>(n));
  }
  std::lock_guard lock(gAcs->m);
  gAcs->bodies.push_back(body);
  if (body.find(":Inform>") != std::string::npos) return send(conn, 200, gInformResponse);
  if (body.empty() && !gAcs->rpcSent) {
    gAcs->rpcSent = true;
    return send(conn, 200, gRpc);
  }
  send(conn, 204, "");
}

int acsCredentials(httpd_conn_t*, char* user, char* password) {
  std::snprintf(user, HTTPD_AUTH_USER_SIZE, "cpe");
  std::snprintf(password, HTTPD_AUTH_PASSWORD_SIZE, "cpe-secret");
  return 1;
}

class AnswersReachTheAcs : public ::testing::Test {
 protected:
  void SetUp() override {
    inform_response_struct* ir = inform_response_struct_new(1);
    gInformResponse = TestCpe::envelope("InformResponse", ir, "inform-1");
    inform_response_struct_free(ir);
    get_parameter_values_struct* gpv = get_parameter_values_struct_new(1);
    gpv->ParameterNames[0] = cwmp_text_of("InternetGatewayDevice.DeviceInfo.SoftwareVersion");
    gRpc = TestCpe::envelope("GetParameterValues", gpv, "acs-1");
    get_parameter_values_struct_free(gpv);
    gAcs = &acs;
    port = qarv::test::freeTcpPort();
    httpd_set_bind_addr("127.0.0.1");
    httpd_set_port(static_cast<uint16_t>(port));
  }
  void TearDown() override {
    httpd_destroy();
    gAcs = nullptr;
  }
  void serve(bool challenge) {
    herror_t e = nullptr;
    if (challenge) {
      httpd_set_authorized_type(HTTP_AUTH_DIGEST);
      e = httpd_register_secure("/acs", acsHandler, acsCredentials);
    } else {
      e = httpd_register("/acs", acsHandler);
    }
    if (!e) e = httpd_init();
    if (!e) e = httpd_run();
    ASSERT_EQ(e, nullptr) << herror_message(e);
  }
  CpeConfig config(AcsAuth auth) {
    CpeConfig c;
    c.identity.oui = "00AABB";
    c.identity.serialNumber = "SIM000001";
    c.acsUrl = "http://127.0.0.1:" + std::to_string(port) + "/acs";
    c.auth = auth;
    c.acsUser = "cpe";
    c.acsPassword = "cpe-secret";
    return c;
  }
  RecordingAcs acs;
  int port = 0;
};

// Digest (the simulator's --auth digest) and the other ways, against an ACS that challenges with
// Digest and one that does not: each message reaches it once and whole, in the session's order, and
// two sessions on after the other do the same.
TEST_F(AnswersReachTheAcs, EveryMessageOnceAndWholeChallengedOrNot) {
  struct Case {
    const char* name;
    bool challenge;
    AcsAuth auth;
  } cases[] = {
      {"digest, not challenged", false, AcsAuth::Digest},
      {"digest, challenged", true, AcsAuth::Digest},
      {"either scheme, not challenged", false, AcsAuth::Challenged},
      {"either scheme, challenged", true, AcsAuth::Challenged},
      {"none, not challenged", false, AcsAuth::None},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    serve(c.challenge);
    TestCpe cpe(config(c.auth));
    for (int session = 0; session < 2; ++session) {
      {
        std::lock_guard lock(acs.m);
        acs.bodies.clear();
        acs.rpcSent = false;
      }
      auto r = cpe.runSession({session == 0 ? "1 BOOT" : "2 PERIODIC"});
      ASSERT_TRUE(r.ok) << r.error;
      ASSERT_EQ(r.rpcs.size(), 1u);
      EXPECT_EQ(r.rpcs[0].method, "GetParameterValues");
      std::lock_guard lock(acs.m);
      ASSERT_EQ(acs.bodies.size(), 3u);
      EXPECT_NE(acs.bodies[0].find(":Inform>"), std::string::npos);
      EXPECT_EQ(acs.bodies[1], "");
      EXPECT_NE(acs.bodies[2].find("GetParameterValuesResponse"), std::string::npos);
      EXPECT_NE(acs.bodies[2].find("DeviceInfo.SoftwareVersion</Name>"), std::string::npos) << acs.bodies[2];
    }
  }
}

// A Digest-only CPE asked for Basic proves nothing and says so: the session fails.
TEST_F(AnswersReachTheAcs, ADigestCpeRefusesABasicChallenge) {
  httpd_set_authorized_type(HTTP_AUTH_BASIC);
  herror_t e = httpd_register_secure("/acs", acsHandler, acsCredentials);
  if (!e) e = httpd_init();
  if (!e) e = httpd_run();
  ASSERT_EQ(e, nullptr) << herror_message(e);
  TestCpe cpe(config(AcsAuth::Digest));
  auto r = cpe.runSession({"1 BOOT"});
  EXPECT_FALSE(r.ok);
  std::lock_guard lock(acs.m);
  EXPECT_TRUE(acs.bodies.empty());
}

// ---- SetParameterValues the CPE cannot carry out ----

struct ParameterFault {
  std::string name;
  int code;
};
struct ReadFault {
  int code = 0;
  std::vector<ParameterFault> entries;
};

ReadFault readFault(const std::string& body) {
  ReadFault out;
  fault_struct* f = fault_struct_new();
  size_t rem = body.size();
  if (cwmp_parse_soap_fault(body.c_str(), &rem, f)) {
    out.code = f->FaultCode;
    for (size_t i = 0; i < f->SetParameterValuesFaultCount; ++i) {
      const auto& e = f->SetParameterValuesFault[i];
      out.entries.push_back({std::string(e.ParameterName.str, e.ParameterName.len), e.FaultCode});
    }
  }
  fault_struct_free(f);
  return out;
}

std::string setRequest(const std::vector<std::pair<std::string, std::string>>& values) {
  set_parameter_values_struct* sp = set_parameter_values_struct_new("key-1", values.size());
  for (size_t i = 0; i < values.size(); ++i) {
    sp->ParameterList[i].Name = cwmp_text_of(values[i].first.c_str());
    sp->ParameterList[i].Type = CWMP_TYPE_STRING;
    sp->ParameterList[i].Value = cwmp_text_of(values[i].second.c_str());
  }
  std::string body = TestCpe::envelope("SetParameterValues", sp, "acs-2");
  set_parameter_values_struct_free(sp);
  return body;
}

// TR-069 A.3.2.1: the whole request fails with 9003 "Invalid arguments", and each name the CPE does
// not have is an entry of its own with 9005 "Invalid parameter name"; nothing of the request is set.
TEST(SetParameterValuesFault, AnUnknownNameIs9005InItsEntryUnder9003) {
  CpeConfig c;
  c.identity.oui = "00AABB";
  c.identity.serialNumber = "SIM000002";
  TestCpe cpe(c);
  const std::string known = "InternetGatewayDevice.ManagementServer.PeriodicInformInterval";
  const std::string before = cpe.model().value(known);
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> values;
    std::vector<std::string> unknown;
  } cases[] = {
      {"one unknown", {{"InternetGatewayDevice.Time.NoSuchServer", "x"}}, {"InternetGatewayDevice.Time.NoSuchServer"}},
      {"a known one beside two unknown",
       {{"InternetGatewayDevice.NoSuch.A", "1"}, {known, "77"}, {"InternetGatewayDevice.NoSuch.B", "2"}},
       {"InternetGatewayDevice.NoSuch.A", "InternetGatewayDevice.NoSuch.B"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    RpcSeen seen;
    const ReadFault f = readFault(cpe.answer(setRequest(k.values), seen));
    EXPECT_EQ(seen.faultCode, 9003);
    EXPECT_EQ(f.code, 9003);
    ASSERT_EQ(f.entries.size(), k.unknown.size());
    for (size_t i = 0; i < k.unknown.size(); ++i) {
      EXPECT_EQ(f.entries[i].name, k.unknown[i]);
      EXPECT_EQ(f.entries[i].code, 9005);
    }
    EXPECT_EQ(cpe.model().value(known), before);
  }
  // A request it can carry out is answered as before.
  RpcSeen seen;
  const std::string ok = cpe.answer(setRequest({{known, "77"}}), seen);
  EXPECT_EQ(seen.faultCode, 0);
  EXPECT_NE(ok.find("SetParameterValuesResponse"), std::string::npos);
  EXPECT_EQ(cpe.model().value(known), "77");
}

}  // namespace

// The test CPE fetches a transfer URL only as RFC 3986 has it: a raw space, a raw non-ASCII byte, a
// stray '%' or a fragment are refused before any connection, as a strict CPE's parser refuses them.
TEST(TransferUrls, OnlyRfc3986UrlsAreFetched) {
  struct Case {
    std::string url;
    bool fetchable;
  } cases[] = {
      {"http://10.0.0.5:9090/download/Office%20WiFi%20%232.cfg", true},
      {"http://[2001:db8::5]:9090/upload/00AABB-SN%207%231.cfg", true},
      {"http://10.0.0.5:9090/download/taskcopies/task7-fw%20v2%20%28beta%29", true},
      {"http://10.0.0.5:9090/download/fw(beta);v=2", true},  // sub-delims may stand as they are
      {"http://10.0.0.5:9090/download/Office WiFi #2.cfg", false},
      {"http://10.0.0.5:9090/download/a.cfg#2", false},
      {"http://10.0.0.5:9090/download/100%.cfg", false},
      {"http://10.0.0.5:9090/download/%G1.cfg", false},
      {"http://10.0.0.5:9090/download/B\xC3\xBCro.cfg", false},
      {"http://10.0.0.5:9090/download/a\"b", false},
      {std::string("http://10.0.0.5:9090/download/a\0b", 33), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(TestCpe::urlFault(c.url).empty(), c.fetchable) << TestCpe::urlFault(c.url);
    if (c.fetchable) continue;
    RpcSeen download;
    download.method = "Download";
    download.fields = {{"URL", c.url}};
    CpeConfig config;
    TestCpe cpe(config);
    const auto reply = cpe.fetch(download);
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.error.rfind("URL refused: ", 0), 0u) << reply.error;
  }
}
