// Parts of the session that need no network or database: request encoding, instance substitution,
// connection-request addresses, the session store and the users remembered.
#include <gtest/gtest.h>

#include <algorithm>

#include <optional>
#include <set>

#include "platform/soapcodec/soapcodec.h"
#include "platform/toolbelt/utf8text.h"
#include "server/cpegate/credential_gate.h"
#include "server/cpegate/fault_text.h"
#include "server/cpegate/monitor_reads.h"
#include "server/cpegate/polls.h"
#include "server/cpegate/remembered_users.h"
#include "server/cpegate/rpc_encode.h"
#include "server/cpegate/session_store.h"
#include "server/cpegate/session_work.h"

namespace {

RPCFuncCallData rpc(const std::string& method, std::vector<std::string> params, int kind = kRpcTask) {
  RPCFuncCallData r;
  r.kind = kind;
  r.method = method;
  r.key = "key";
  r.parameters = std::move(params);
  return r;
}

TEST(CwmpRpcEncode, SetParameterValuesCarriesTypedValues) {
  std::string out, reason;
  ASSERT_TRUE(encodeRpcRequest(rpc("SetParameterValues", {"A.b", "boolean", "1", "A.c", "unsignedInt", "1234", "A.d",
                                                          "int", "-5", "A.e", "hexBinary", "ff", "A.f"}),
                               0, "id-1", out, reason));
  set_parameter_values_struct* s = set_parameter_values_struct_new(nullptr, 0);
  size_t rem = out.size();
  ASSERT_NE(cwmp_parse_rpc_methods("SetParameterValues", out.c_str(), &rem, s), nullptr);
  ASSERT_EQ(s->ParameterListCount, 4u);  // the seventh... thirteenth entry without type and value is ignored
  struct Expect {
    int type;
    long long number;
    std::string text;
  } expect[] = {{4, 1, ""}, {3, 1234, ""}, {2, -5, ""}, {1, 0, "ff"}};  // an unknown type goes out as a string
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(s->ParameterList[i].Type, expect[i].type) << i;
    if (expect[i].text.empty())
      EXPECT_EQ(s->ParameterList[i].IntValue, expect[i].number) << i;
    else
      EXPECT_EQ(std::string(s->ParameterList[i].Value.str, s->ParameterList[i].Value.len), expect[i].text);
  }
  EXPECT_EQ(std::string(s->ParameterKey.str, s->ParameterKey.len), "key");
  set_parameter_values_struct_free(s);
}

TEST(CwmpRpcEncode, MethodsAndTheirParameterCounts) {
  struct Case {
    const char* method;
    size_t params;
    bool ok;
    const char* reason;
  } cases[] = {
      {"GetParameterValues", 0, true, ""},
      {"GetParameterNames", 1, false, "call_rpc_func func parameter error."},
      {"GetParameterNames", 2, true, ""},
      {"Download", 8, false, "call_rpc_func func parameter error."},
      {"Download", 9, true, ""},
      {"Upload", 5, true, ""},
      {"AddObject", 0, false, "call_rpc_func func parameter error."},
      {"Reboot", 0, true, ""},
      {"FactoryReset", 0, true, ""},
      {"ScheduleInform", 0, false, "call_rpc_func func not support."},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.method) + " " + std::to_string(k.params));
    std::string out, reason;
    bool ok = encodeRpcRequest(rpc(k.method, std::vector<std::string>(k.params, "1")), 0, "id", out, reason);
    EXPECT_EQ(ok, k.ok);
    EXPECT_EQ(reason, k.reason);
    EXPECT_EQ(ok, !out.empty());
  }
  EXPECT_EQ(rpcTextToInt("  -12x"), -12);
  EXPECT_EQ(rpcTextToInt("abc"), 0);
}

// One struct per (name, notification) pair, changing the notification and not the access list; a
// request that would carry none, or a notification its CPE's version does not know, is not sent.
TEST(CwmpRpcEncode, SetParameterAttributesCarriesOneStructPerName) {
  const int v14 = CWMP_SESSION_VERSION(CWMP_VERSION_1_2, CWMP_VERSION_1_4);
  struct Case {
    std::vector<std::string> params;
    int version;
    const char* reason;
  } cases[] = {
      {{"A.b", "2"}, 0, ""},
      {{"A.b", " 0 ", "A.c.", "1"}, CWMP_VERSION_1_2, ""},
      {{"A.b", "6"}, v14, ""},
      {{}, 0, "call_rpc_func func parameter error."},
      {{"A.b"}, 0, "call_rpc_func func parameter error."},
      {{"", "1"}, 0, "call_rpc_func func parameter error."},
      {{"A.b", "3"}, CWMP_VERSION_1_2, "call_rpc_func notification of A.b is not 0, 1 or 2 (to 6 under CWMP 1.4)."},
      {{"A.b", "7"}, v14, "call_rpc_func notification of A.b is not 0, 1 or 2 (to 6 under CWMP 1.4)."},
      {{"A.b", "x"}, 0, "call_rpc_func notification of A.b is not 0, 1 or 2 (to 6 under CWMP 1.4)."},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.params.empty() ? std::string("none") : k.params[0] + "/" + k.params.back());
    std::string out, reason;
    const bool ok = encodeRpcRequest(rpc("SetParameterAttributes", k.params), k.version, "id", out, reason);
    EXPECT_EQ(reason, k.reason);
    ASSERT_EQ(ok, !*k.reason);
    if (!ok) continue;
    set_parameter_attributes_struct* s = set_parameter_attributes_struct_new(0);
    size_t rem = out.size();
    ASSERT_NE(cwmp_parse_rpc_methods("SetParameterAttributes", out.c_str(), &rem, s), nullptr);
    ASSERT_EQ(s->ParameterListCount, k.params.size() / 2);
    for (size_t i = 0; i < s->ParameterListCount; ++i) {
      const set_parameter_attributes_entry& e = s->ParameterList[i];
      EXPECT_EQ(std::string(e.Name.str, e.Name.len), k.params[2 * i]);
      EXPECT_EQ(e.NotificationChange, 1);
      EXPECT_EQ(e.Notification, rpcTextToInt(k.params[2 * i + 1]));
      EXPECT_EQ(e.AccessListChange, 0);
      EXPECT_EQ(e.AccessListCount, 0u);
    }
    set_parameter_attributes_struct_free(s);
    EXPECT_NE(out.find("SetParameterAttributesStruct[" + std::to_string(k.params.size() / 2) + "]"),
              std::string::npos);
  }
}

TEST(CwmpRpcKey, NamesItsOwnerAloneWithinThirtyTwoBytes) {
  constexpr int big = 2147483647;
  struct Case {
    int kind, taskKind, owner, device, nth;
    const char* key;
  } cases[] = {
      {kRpcTask, kTaskConfig, 12, 345, 1, "cfg:12:345"},
      {kRpcTask, kTaskSoftware, 12, 345, 1, "sw:12:345"},
      {kRpcTask, kTaskBackup, 12, 345, 1, "bak:12:345"},
      {kRpcTask, kTaskConfig, 12, 345, 2, "cfg:12:345:2"},
      {kRpcOperator, 0, 12, 345, 1, "op:12:345"},
      {kRpcPing, 0, 12, 345, 1, "ping:12:345"},
      {kRpcPeriodicInform, 0, -1, 345, 1, "inform:345"},
      {kRpcWakePair, 0, 0, 345, 1, "cr:345"},
      // The longest ids and a transfer numbered far beyond any list still fit TR-069's string(32).
      {kRpcTask, kTaskBackup, big, big, 99999, "bak:2147483647:2147483647:99999"},
      {kRpcPing, 0, big, big, 1, "ping:2147483647:2147483647"},
  };
  std::set<std::string> seen;
  for (const Case& k : cases) {
    std::string key = rpc_key(k.kind, k.taskKind, k.owner, k.device, k.nth);
    EXPECT_EQ(key, k.key);
    EXPECT_LE(key.size(), 32u) << key;
    EXPECT_TRUE(seen.insert(key).second) << key << " names two owners";
  }
}

TEST(CwmpInstanceSubstitution, LaterTaskLinesAddressTheNewObject) {
  const std::string ppp = "InternetGatewayDevice.WANDevice.1.WANConnectionDevice.1.WANPPPConnection.";
  HostData s;
  s.rpcList = {rpc("AddObject", {ppp}),
               rpc("SetParameterValues", {ppp + "{i}.Username", "string", "u"}),
               rpc("SetParameterValues", {ppp + "Enable", "boolean", "1"}),
               rpc("SetParameterValues", {ppp + "{i}.Password", "string", "p"}, kRpcOperator),
               rpc("GetParameterValues", {"InternetGatewayDevice.DeviceInfo.SoftwareVersion"})};
  s.rpcCursor = 1;
  substitute_instance(s, ppp, 3);
  EXPECT_EQ(s.rpcList[0].parameters[0], ppp);
  EXPECT_EQ(s.rpcList[1].parameters[0], ppp + "3.Username");
  EXPECT_EQ(s.rpcList[2].parameters[0], ppp + "3.Enable");
  EXPECT_EQ(s.rpcList[3].parameters[0], ppp + "{i}.Password");  // an operator RPC is left alone
  EXPECT_EQ(s.rpcList[4].parameters[0], "InternetGatewayDevice.DeviceInfo.SoftwareVersion");
}

// A second AddObject of the table is sent as written and makes its own instance, which the lines
// behind it take; the lines between the two take the first one's.
TEST(CwmpInstanceSubstitution, EachAddObjectOfATableGivesTheLinesBehindItItsOwnInstance) {
  for (const std::string written : {"Device.X.Table.", "Device.X.Table"}) {
    SCOPED_TRACE(written);
    const std::string t = "Device.X.Table.";
    HostData s;
    s.rpcList = {rpc("AddObject", {written}),
                 rpc("SetParameterValues", {t + "{i}.Name", "string", "a"}),
                 rpc("AddObject", {t + "{i}.Sub."}),
                 rpc("AddObject", {written}),
                 rpc("SetParameterValues", {t + "{i}.Name", "string", "b"}),
                 rpc("SetParameterValues", {t + "Enable", "boolean", "1"})};
    s.rpcCursor = 1;
    substitute_instance(s, written, 1);
    s.rpcCursor = 4;
    substitute_instance(s, written, 2);
    const std::string sent[] = {written, t + "1.Name", t + "1.Sub.", written, t + "2.Name", t + "2.Enable"};
    for (size_t i = 0; i < std::size(sent); ++i) EXPECT_EQ(s.rpcList[i].parameters[0], sent[i]) << i;
  }
}

// The new instance goes where the line asks for it ("{i}") or where the line names no instance of the
// table; a line naming an instance, or another object that merely holds the table's path, is left alone.
TEST(CwmpInstanceSubstitution, AnInstanceNamedAlreadyStays) {
  const std::string t = "Device.X.Table.";
  const std::pair<std::string, std::string> cases[] = {
      {t + "1.Name", t + "1.Name"},
      {t + "{i}.Name", t + "2.Name"},
      {t + "{i}.Sub.{i}.Name", t + "2.Sub.{i}.Name"},
      {t + "Name", t + "2.Name"},
      {t + "Sub.Leaf", t + "2.Sub.Leaf"},
      {t + "1.", t + "1."},
      {t + "12.Sub.", t + "12.Sub."},
      {"Device.Y." + t + "Name", "Device.Y." + t + "Name"},
      {"Device.X.TableB.Name", "Device.X.TableB.Name"},
  };
  HostData s;
  s.rpcList.push_back(rpc("AddObject", {t}));
  for (const auto& [line, sent] : cases) s.rpcList.push_back(rpc("SetParameterValues", {line, "string", "v"}));
  s.rpcCursor = 1;
  substitute_instance(s, t, 2);
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(s.rpcList[i + 1].parameters[0], cases[i].second) << i;
}

TEST(CwmpMonitorRead, NamesFollowTheCpesRootWhereTheObjectHasAPlace) {
  const std::string igd = "InternetGatewayDevice.", dev = "Device.";
  struct Case {
    std::string root;
    int itemType;
    std::string object;
    std::vector<std::string> names;
  } cases[] = {
      {igd, 0, igd + "DeviceInfo.ProcessStatus.CPUUsage", {igd + "DeviceInfo.ProcessStatus.CPUUsage"}},
      {dev, 0, igd + "DeviceInfo.ProcessStatus.CPUUsage", {dev + "DeviceInfo.ProcessStatus.CPUUsage"}},
      {igd, 0, dev + "DeviceInfo.ProcessStatus.CPUUsage", {igd + "DeviceInfo.ProcessStatus.CPUUsage"}},
      {dev, 1, igd + "DeviceInfo.MemoryStatus.Free", {dev + "DeviceInfo.MemoryStatus.Total", dev + "DeviceInfo.MemoryStatus.Free"}},
      {igd, 1, "X_ACME.MemoryUsage", {"X_ACME.MemoryUsage"}},  // a percentage already
      {dev, 2, igd + "WANDevice.1.WANCommonInterfaceConfig.PhysicalLinkStatus", {}},
      {dev, 4, dev + "IP.Interface.1.Stats.BytesSent", {dev + "IP.Interface.1.Stats.BytesSent"}},
  };
  for (const Case& c : cases) EXPECT_EQ(monitorReadNames(c.root, c.itemType, c.object), c.names) << c.object;
  for (int type = 0; type <= 13; ++type) EXPECT_NE(monitorDescription(type), nullptr) << type;
  EXPECT_EQ(monitorDescription(14), nullptr);
  EXPECT_EQ(monitorDescription(-1), nullptr);
}

TEST(CwmpMonitorRead, SamplesOfTheAnswers) {
  const std::string m = "Device.DeviceInfo.MemoryStatus.";
  struct Case {
    const char* what;
    int itemType;
    std::vector<std::string> results;
    std::optional<std::string> data;
  } cases[] = {
      {"CPU", 0, {"Device.DeviceInfo.ProcessStatus.CPUUsage", "37"}, "37"},
      {"memory used share", 1, {m + "Total", "65536", m + "Free", "16384"}, "75"},
      {"memory rounded", 1, {m + "Total", "3", m + "Free", "1"}, "67"},
      {"memory all free", 1, {m + "Total", "1000", m + "Free", "1000"}, "0"},
      {"memory free above total", 1, {m + "Total", "100", m + "Free", "200"}, std::nullopt},
      {"memory total 0", 1, {m + "Total", "0", m + "Free", "0"}, std::nullopt},
      {"memory not a number", 1, {m + "Total", "lots", m + "Free", "1"}, std::nullopt},
      {"memory percentage as read", 1, {"X_ACME.MemoryUsage", "41"}, "41"},
      {"port up", 2, {"A.Status", "Up"}, "1"},
      {"port down", 5, {"A.Status", "NoLink"}, "0"},
      {"counter", 3, {"A.TotalBytesReceived", "500000"}, "500000"},
      {"no answer", 0, {}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(monitorSampleData(c.itemType, c.results), c.data) << c.what;
}

TEST(CwmpRequestAddress, HostAndPortOrNothing) {
  struct Case {
    const char* url;
    int ok;
    const char* host;
    int port;
  } cases[] = {
      {"http://192.168.1.2:7547/cwmp", 1, "192.168.1.2", 7547},
      {"http://192.168.1.2/cwmp", 1, "192.168.1.2", 80},
      {"https://192.168.1.2/cwmp", 1, "192.168.1.2", 443},
      {"http://192.168.1.2:7547", 1, "192.168.1.2", 7547},
      {"http://[2001:db8::7]:7547/", 1, "2001:db8::7", 7547},
      {"http://[2001:db8::7]/cr", 1, "2001:db8::7", 80},
      {"192.168.1.2:7547/x", 0, "", 0},
      {"http://h:99999999/x", 0, "", 0},
  };
  for (const Case& k : cases) {
    std::string host;
    int port = 0;
    EXPECT_EQ(parse_request_address(k.url, host, port), k.ok) << k.url;
    if (k.ok) {
      EXPECT_EQ(host, k.host);
      EXPECT_EQ(port, k.port);
    }
  }
}

// The transfer URLs given to CPEs: every name of the file's path encoded, so that no URL parser takes
// a '#' for a fragment or a space for the URL's end; an IPv6 depot address in brackets.
TEST(CwmpTransferUrl, NamesAreEncodedSegmentByHostAndPort) {
  struct Case {
    const char* ip;
    const char* folder;
    std::string file;
    std::string url;
  } cases[] = {
      {"10.0.0.5", "download", "ROUTERA.cfg", "http://10.0.0.5:9090/download/ROUTERA.cfg"},
      {"10.0.0.5", "download", "Office WiFi #2.cfg", "http://10.0.0.5:9090/download/Office%20WiFi%20%232.cfg"},
      {"10.0.0.5", "download", "taskcopies/task7-fw v2 (beta)",
       "http://10.0.0.5:9090/download/taskcopies/task7-fw%20v2%20%28beta%29"},
      {"10.0.0.5", "download", "100%.cfg", "http://10.0.0.5:9090/download/100%25.cfg"},
      {"10.0.0.5", "download", "B\xC3\xBCro.cfg", "http://10.0.0.5:9090/download/B%C3%BCro.cfg"},
      {"10.0.0.5", "upload", "00AABB-SN 7#1.cfg", "http://10.0.0.5:9090/upload/00AABB-SN%207%231.cfg"},
      {"2001:db8::5", "upload", "a.log", "http://[2001:db8::5]:9090/upload/a.log"},
      {"[2001:db8::5]", "upload", "a.log", "http://[2001:db8::5]:9090/upload/a.log"},
      {"", "download", "a.cfg", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(make_transfer_url(c.ip, 9090, c.folder, c.file), c.url) << c.file;
}

// What the operator reads of a SetParameterValues Fault: the top code and text and every entry, fitted
// to the column: entry texts go first, then entries, which are then counted.
TEST(CwmpFaultText, TopFaultAndEveryEntryWithinTheColumn) {
  RPCFuncCallData f;
  f.status = 9003;
  f.faultText = "Invalid arguments";
  f.parameterFaults = {{"InternetGatewayDevice.ManagementServer.PeriodicInformInterval", 9007, "Invalid parameter value"},
                       {"InternetGatewayDevice.Time.NTPServer1", 9008, ""}};
  const std::string whole =
      "Invalid arguments; InternetGatewayDevice.ManagementServer.PeriodicInformInterval: Fault 9007: Invalid parameter "
      "value; InternetGatewayDevice.Time.NTPServer1: Fault 9008: Attempt to set a non-writable parameter";
  const std::string noTexts =
      "Invalid arguments; InternetGatewayDevice.ManagementServer.PeriodicInformInterval: Fault 9007; "
      "InternetGatewayDevice.Time.NTPServer1: Fault 9008";
  const std::string firstOnly =
      "Invalid arguments; InternetGatewayDevice.ManagementServer.PeriodicInformInterval: Fault 9007; 1 more";
  struct Case {
    size_t max;
    std::string text;
  } cases[] = {
      {1023, whole}, {whole.size(), whole}, {whole.size() - 1, noTexts}, {noTexts.size(), noTexts},
      {noTexts.size() - 1, firstOnly}, {firstOnly.size(), firstOnly}, {firstOnly.size() - 1, "Invalid arguments; 2 more"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fault_text(f, c.max), c.text) << c.max;
    EXPECT_LE(fault_text(f, c.max).size(), c.max);
  }
  EXPECT_EQ(fault_text_with_code(f, 1023), "Fault 9003: " + whole);

  RPCFuncCallData plain;
  plain.status = 9005;
  EXPECT_EQ(fault_text_with_code(plain, 1023), "Fault 9005: Invalid parameter name");
  // Many entries: as many as fit, the rest counted, never over the column.
  RPCFuncCallData many = f;
  many.parameterFaults.clear();
  for (int i = 0; i < 80; ++i)
    many.parameterFaults.push_back({"InternetGatewayDevice.LANDevice.1.Hosts.Host." + std::to_string(i) + ".Name",
                                    9007, "Invalid parameter value"});
  for (size_t max : {size_t{256}, size_t{1023}}) {
    const std::string text = fault_text(many, max);
    EXPECT_LE(text.size(), max);
    EXPECT_EQ(text.rfind("Invalid arguments; InternetGatewayDevice.LANDevice.1.Hosts.Host.0.Name: Fault 9007; ", 0), 0u);
    EXPECT_NE(text.find(" more"), std::string::npos) << text;
  }
  // The column counts characters: texts of multibyte characters are measured and cut by them, never
  // inside one.
  RPCFuncCallData wide;
  wide.status = 9003;
  wide.faultText = "\xE5\x8F\x82\xE6\x95\xB0\xE6\x97\xA0\xE6\x95\x88";  // 4 characters, 12 bytes
  std::string entryText;
  for (int i = 0; i < 100; ++i) entryText += "\xC3\xA9";
  wide.parameterFaults = {{"InternetGatewayDevice.Time.NTPServer1", 9007, entryText}};
  const std::string wideWhole = fault_text(wide, 256);  // 4 + 2 + 37 + 14 + 100 characters: all fit
  EXPECT_EQ(wideWhole, wide.faultText + "; InternetGatewayDevice.Time.NTPServer1: Fault 9007: " + entryText);
  EXPECT_EQ(toolbelt::utf8Chars(wideWhole), 157u);
  const std::string noText = fault_text(wide, 100);
  EXPECT_EQ(noText, wide.faultText + "; InternetGatewayDevice.Time.NTPServer1: Fault 9007");
  for (size_t max : {size_t{3}, size_t{10}, size_t{50}}) {
    const std::string cut = fault_text(wide, max);
    EXPECT_LE(toolbelt::utf8Chars(cut), max) << cut;
    EXPECT_TRUE(toolbelt::isUtf8(cut)) << cut;
  }
}

// A task's lines are RPCs of their own: every refused line is named, a fault without entries by the
// parameter its line set, and the whole fitted to the column as one fault is.
TEST(CwmpFaultText, EveryFaultedLineOfATaskIsNamed) {
  const std::string wlan = "InternetGatewayDevice.LANDevice.1.WLANConfiguration.1.";
  const auto line = [&](const std::string& name, int code, std::vector<ParameterFault> entries) {
    RPCFuncCallData f;
    f.method = "SetParameterValues";
    f.parameters = {wlan + name, "string", "secret-value"};
    f.status = code;
    f.faultText = code == 9003 ? "Invalid arguments" : "";
    f.parameterFaults = std::move(entries);
    return f;
  };
  const RPCFuncCallData channel = line("Channel", 9003, {{wlan + "Channel", 9007, "Invalid parameter value"}});
  const RPCFuncCallData ssid = line("SSID", 9003, {{wlan + "SSID", 9007, ""}});
  const RPCFuncCallData key = line("KeyPassphrase", 9002, {});
  RPCFuncCallData unread = line("Channel", -1, {});
  unread.faultText = "answer not readable: invalid number in <Status>";
  RPCFuncCallData download;
  download.method = "Download";
  download.parameters = {"3 Vendor Configuration File", "http://192.0.2.1/x.cfg", "user", "file-password"};
  download.status = 9010;
  struct Case {
    std::vector<const RPCFuncCallData*> faults;
    size_t max;
    std::string text;
  } cases[] = {
      {{&channel}, 256, fault_text(channel, 256)},
      {{&channel, &ssid}, 256,
       "Invalid arguments; " + wlan + "Channel: Fault 9007: Invalid parameter value; " + wlan +
           "SSID: Fault 9007: Invalid parameter value"},
      {{&key, &channel}, 256,
       "Internal error; " + wlan + "KeyPassphrase: Fault 9002: Internal error; " + wlan +
           "Channel: Fault 9007: Invalid parameter value"},
      {{&channel, &download}, 256,
       "Invalid arguments; " + wlan + "Channel: Fault 9007: Invalid parameter value; Download: Fault 9010: Download "
       "failure"},
      {{&channel, &ssid}, 200, "Invalid arguments; " + wlan + "Channel: Fault 9007; " + wlan + "SSID: Fault 9007"},
      {{&channel, &ssid}, 100, "Invalid arguments; " + wlan + "Channel: Fault 9007; 1 more"},
      // A line that failed without a Fault stands with its reason, and the Faults behind it stay.
      {{&unread, &ssid}, 256,
       "answer not readable: invalid number in <Status>; " + wlan +
           "Channel: answer not readable: invalid number in <Status>; " + wlan + "SSID: Fault 9007: Invalid parameter value"},
      {{&unread, &ssid}, 200,
       "answer not readable: invalid number in <Status>; " + wlan + "Channel: failed; " + wlan + "SSID: Fault 9007"},
      {{}, 256, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.max);
    const std::string text = faults_text(c.faults, c.max);
    EXPECT_EQ(text, c.text);
    EXPECT_LE(text.size(), c.max);
    EXPECT_EQ(text.find("secret-value"), std::string::npos);
    EXPECT_EQ(text.find("password"), std::string::npos);
  }
}

// The users of a read are one snapshot every request shares, never a copy of its own: it stays whole
// for whoever holds it while a newer read takes its place, and is no one's to take once too old.
TEST(CwmpRememberedUsers, EveryRequestSharesTheOneSnapshotOfARead) {
  RememberedUsers remembered;
  EXPECT_EQ(remembered.recent(1), nullptr) << "before any read";
  remembered.remember(shareCpeUsers({{1, "fleet", "pw1"}, {2, "other", "pw2"}}), 1000);
  const CpeUsers gate = remembered.recent(1500);
  const CpeUsers head = remembered.known(1900, 60000);
  ASSERT_NE(gate, nullptr);
  EXPECT_EQ(gate.get(), head.get());
  remembered.remember(shareCpeUsers({{1, "fleet", "pw3"}}), 2000);
  ASSERT_EQ(gate->size(), 2u);
  EXPECT_EQ((*gate)[0].PASSWORD, "pw1") << "the snapshot a request holds does not change under it";
  EXPECT_EQ((*remembered.recent(2500))[0].PASSWORD, "pw3");
  EXPECT_EQ(remembered.recent(3000), nullptr) << "a moment past the read";
  EXPECT_NE(remembered.known(3000, 60000), nullptr);
  remembered.failed(3100);
  EXPECT_EQ(remembered.known(3200, 60000), nullptr) << "a read failed since";
}

TEST(CwmpSessionStore, TokensFindTheirSessionUntilIdleTooLong) {
  using namespace std::chrono;
  SessionStore store(2);
  store.setLifetime(seconds(30));
  auto t0 = SessionStore::Clock::now();
  auto a = std::make_shared<HostData>();
  auto b = std::make_shared<HostData>();
  const std::string at = "192.0.2.1";
  std::string ta = store.keep(a, at, t0), tb = store.keep(b, at, t0);
  EXPECT_EQ(ta.size(), 64u);  // 256 random bits
  EXPECT_NE(ta, tb);
  EXPECT_EQ(store.keep(std::make_shared<HostData>(), at, t0 + seconds(1)), "");  // full of live sessions
  EXPECT_EQ(store.find(ta, at, t0 + seconds(20)), a);  // use starts its idle time again
  EXPECT_EQ(store.find(ta, at, t0 + seconds(45)), a);
  EXPECT_EQ(store.find(tb, at, t0 + seconds(45)), nullptr);  // idle too long
  EXPECT_EQ(store.find("not-a-token", at, t0), nullptr);
  store.drop(ta);
  EXPECT_EQ(store.find(ta, at, t0 + seconds(46)), nullptr);
}

// A session whose time is over is let go (and its proof with it) once the poll forgets the expired,
// though no other session is kept or looked for; a live one stays.
TEST(CwmpSessionStore, ExpiredSessionsGoWithoutAnotherSessionKept) {
  using namespace std::chrono;
  SessionStore store;
  store.setLifetime(seconds(30));
  const auto t0 = SessionStore::Clock::now();
  auto idle = std::make_shared<HostData>();
  auto live = std::make_shared<HostData>();
  store.keep(idle, "192.0.2.1", t0);
  const std::string token = store.keep(live, "192.0.2.2", t0 + seconds(20));
  std::weak_ptr<HostData> gone = idle;
  idle.reset();
  store.forgetExpired(t0 + seconds(29));
  EXPECT_FALSE(gone.expired());
  store.forgetExpired(t0 + seconds(31));
  EXPECT_TRUE(gone.expired());
  EXPECT_EQ(store.size(), 1u);
  EXPECT_EQ(store.find(token, "192.0.2.2", t0 + seconds(31)), live);
}

// A cookie holds from the address it was issued to, and for the absolute lifetime at most, however
// busy its session is.
TEST(CwmpSessionStore, ACookieHoldsFromItsAddressForTheAbsoluteLifetime) {
  using namespace std::chrono;
  const SessionStore::Clock::duration life = SessionStore::kAbsoluteLifetime;
  EXPECT_LE(life, minutes(10));
  struct Case {
    const char* what;
    const char* from;
    SessionStore::Clock::duration after;  // since the cookie was issued; used every 20 s until then
    bool found;
  } cases[] = {
      {"its own address", "192.0.2.1", seconds(20), true},
      {"its own address, kept busy to just before the end", "192.0.2.1", life - seconds(1), true},
      {"another address", "192.0.2.99", seconds(20), false},
      {"the same address in another form", "::ffff:192.0.2.1", seconds(20), false},
      {"its own address at the end of the lifetime", "192.0.2.1", life, false},
      {"its own address, kept busy past the end", "192.0.2.1", life + seconds(25), false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    SessionStore store;
    store.setLifetime(seconds(30));
    const auto t0 = SessionStore::Clock::now();
    auto session = std::make_shared<HostData>();
    const std::string token = store.keep(session, "192.0.2.1", t0);
    for (auto t = t0 + seconds(20); t < t0 + k.after; t += seconds(20)) store.find(token, "192.0.2.1", t);
    EXPECT_EQ(store.find(token, k.from, t0 + k.after) == session, k.found);
  }
  // A cookie brought from elsewhere does not keep its session alive.
  SessionStore store;
  store.setLifetime(seconds(30));
  const auto t0 = SessionStore::Clock::now();
  auto session = std::make_shared<HostData>();
  const std::string token = store.keep(session, "192.0.2.1", t0);
  EXPECT_EQ(store.find(token, "192.0.2.99", t0 + seconds(25)), nullptr);
  EXPECT_EQ(store.find(token, "192.0.2.1", t0 + seconds(31)), nullptr);
}

// A session waiting for its CPE's answer to an RPC holds to the cookie's end, whatever the idle time; a
// CPE's own SessionTimeout lengthens its idle time within the store's bounds.
TEST(CwmpSessionStore, ASessionWaitingForItsCpeOrToldItsTimeoutHoldsLonger) {
  using namespace std::chrono;
  const SessionStore::Clock::duration life = SessionStore::kAbsoluteLifetime;
  SessionStore store;
  store.setLifetime(seconds(30));
  struct Told {
    unsigned sessionTimeout;
    SessionStore::Clock::duration idle;
  } told[] = {{0, seconds(30)}, {10, seconds(30)}, {30, seconds(30)}, {120, seconds(120)}, {4000000000u, life}};
  for (const Told& t : told) EXPECT_EQ(store.idleTimeFor(t.sessionTimeout), t.idle) << t.sessionTimeout;

  struct Case {
    const char* what;
    bool awaiting;
    SessionStore::Clock::duration idle;   // given with the cookie (zero: the store's)
    SessionStore::Clock::duration after;  // since the last request served
    bool found;
  } cases[] = {
      {"waiting for the answer, 40 s late", true, {}, seconds(40), true},
      {"waiting for the answer, to just before the cookie's end", true, {}, life - seconds(2), true},
      {"waiting for the answer, at the cookie's end", true, {}, life - seconds(1), false},
      {"the CPE to ask next, 40 s late", false, {}, seconds(40), false},
      {"the CPE to ask next under its own 120 s, 100 s late", false, seconds(120), seconds(100), true},
      {"the CPE to ask next under its own 120 s, 121 s late", false, seconds(120), seconds(121), false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const auto t0 = SessionStore::Clock::now();
    auto session = std::make_shared<HostData>();
    const std::string token = store.keep(session, "192.0.2.1", t0, k.idle);
    store.served(token, k.awaiting, t0 + seconds(1));
    EXPECT_EQ(store.find(token, "192.0.2.1", t0 + seconds(1) + k.after) == session, k.found);
  }
  // Its answer taken, the session is idle again under the store's time.
  const auto t0 = SessionStore::Clock::now();
  auto session = std::make_shared<HostData>();
  const std::string token = store.keep(session, "192.0.2.1", t0);
  store.served(token, true, t0);
  ASSERT_EQ(store.find(token, "192.0.2.1", t0 + seconds(40)), session);
  store.served(token, false, t0 + seconds(41));
  EXPECT_EQ(store.find(token, "192.0.2.1", t0 + seconds(72)), nullptr);
}

// Forgetting is bounded work per call: expired sessions go a few at a time, and a full store makes room
// for the one it keeps, from whichever shard holds expired ones.
TEST(CwmpSessionStore, ExpiredSessionsGoAFewAtATime) {
  using namespace std::chrono;
  const size_t capacity = 200;
  SessionStore store(capacity);
  store.setLifetime(seconds(30));
  const auto t0 = SessionStore::Clock::now();
  for (size_t i = 0; i < capacity; ++i) ASSERT_NE(store.keep(std::make_shared<HostData>(), "192.0.2.1", t0), "");
  EXPECT_EQ(store.keep(std::make_shared<HostData>(), "192.0.2.1", t0 + seconds(1)), "");  // full, all live
  ASSERT_NE(store.keep(std::make_shared<HostData>(), "192.0.2.1", t0 + seconds(31)), "");  // full, all expired
  EXPECT_GE(store.size(), capacity - SessionStore::kExpiriesPerCall - 1);
  EXPECT_LE(store.size(), capacity);
  // Sessions kept later replace the expired ones, one call at a time, and never beyond the capacity.
  std::vector<std::string> later;
  for (size_t i = 1; i < capacity; ++i) {
    later.push_back(store.keep(std::make_shared<HostData>(), "192.0.2.1", t0 + seconds(31)));
    ASSERT_NE(later.back(), "") << i;
    ASSERT_LE(store.size(), capacity);
  }
  EXPECT_EQ(store.size(), capacity);
  for (const std::string& token : later) EXPECT_NE(store.find(token, "192.0.2.1", t0 + seconds(32)), nullptr);
}

// No address takes more than its share of the store: a crowd at one address (an IPv6 /64 counted as
// one) leaves the rest to the others; a session gone gives its place back to its address.
TEST(CwmpSessionStore, NoAddressTakesMoreThanItsShare) {
  using namespace std::chrono;
  static_assert(SessionStore::kCapacity == 100000 && SessionStore::kAddressShare == 6250, "the README's figures");
  SessionStore store(100, 10);
  store.setLifetime(seconds(30));
  const auto t0 = SessionStore::Clock::now();
  struct Case {
    const char* crowd;
    const char* sameCount;  // another peer counted with the crowd
  } cases[] = {{"192.0.2.1", "192.0.2.1"}, {"2001:db8:1:2::1", "2001:db8:1:2::99"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.crowd);
    store.clear();
    std::vector<std::string> crowd;
    for (int i = 0; i < 50; ++i) crowd.push_back(store.keep(std::make_shared<HostData>(), c.crowd, t0));
    EXPECT_EQ(std::count_if(crowd.begin(), crowd.end(), [](const std::string& t) { return !t.empty(); }), 10);
    EXPECT_EQ(store.keep(std::make_shared<HostData>(), c.sameCount, t0), "");
    EXPECT_EQ(store.heldAt(c.crowd), 10u);
    // Every other address keeps its cookies, up to the store's bound.
    int others = 0;
    for (int i = 0; i < 100; ++i) others += !store.keep(std::make_shared<HostData>(), "198.51.100." + std::to_string(i), t0).empty();
    EXPECT_EQ(others, 90);
    store.drop(crowd.front());
    EXPECT_EQ(store.heldAt(c.crowd), 9u);
    EXPECT_EQ(store.size(), 99u);
  }
}

TEST(CwmpSessionStore, TokenOfTheCookieHeader) {
  struct Case {
    const char* header;
    const char* token;
  } cases[] = {
      {"cwmpsession=abc123", "abc123"},
      {"other=1; cwmpsession=abc123; more=2", "abc123"},
      {"cwmpsession=\"abc123\"", "abc123"},
      {"xcwmpsession=abc123", ""},
      {"other=1", ""},
      {"", ""},
      {nullptr, ""},
  };
  for (const Case& k : cases) EXPECT_EQ(sessionTokenOf(k.header), k.token) << (k.header ? k.header : "(none)");
}

}  // namespace

namespace {

// The device key the parse of the whole body finds: the Inform's DeviceId of the body decoded by its
// charset, empty when it is not an Inform or cannot be read.
std::string parsedKey(const std::string& body, const char* contentType) {
  size_t size = 0;
  cwmp_body_to_utf8(contentType, body.data(), body.size(), CWMP_DECODE_REPLACE, nullptr, 0, &size);
  std::string text(size + 1, '\0');
  cwmp_body_to_utf8(contentType, body.data(), body.size(), CWMP_DECODE_REPLACE, text.data(), text.size(), &size);
  text.resize(size);
  const size_t start = text.find_first_not_of(std::string(" \t\r\n\0", 5));
  if (start == std::string::npos) return "";
  inform_struct* inform = inform_struct_new(0, 0);
  size_t rem = text.size() - start;
  std::string key;
  if (cwmp_parse_rpc_methods("Inform", text.c_str() + start, &rem, inform))
    key = cwmp_string(inform->DeviceId.OUI) + "-" + cwmp_string(inform->DeviceId.SerialNumber);
  inform_struct_free(inform);
  return key;
}

// The credential gate's look at a body before any parse: the first message of the Body and an Inform's
// device key as the parse of the whole reads them (charset, comments, CDATA, references, namespaces),
// from the body's start only, or nothing where the start cannot tell.
TEST(BodyPeek, ReadsTheStartAsTheParseReadsTheWhole) {
  const std::string inform =
      "<?xml version=\"1.0\"?><soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\" "
      "xmlns:cwmp=\"urn:dslforum-org:cwmp-1-0\"><soap:Header><cwmp:ID soap:mustUnderstand=\"1\">1</cwmp:ID>"
      "</soap:Header><soap:Body><cwmp:Inform><DeviceId><Manufacturer>Acme</Manufacturer><OUI>00AABB</OUI>"
      "<ProductClass>Box</ProductClass><SerialNumber> SN-1 </SerialNumber></DeviceId><Event/>"
      "<MaxEnvelopes>1</MaxEnvelopes><CurrentTime>2026-01-01T00:00:00Z</CurrentTime><RetryCount>0</RetryCount>"
      "<ParameterList/></cwmp:Inform></soap:Body></soap:Envelope>";
  auto swapped = [](std::string s, const std::string& from, const std::string& to) {
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  auto replaced = [&](const std::string& from, const std::string& to) { return swapped(inform, from, to); };
  auto times = [](const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  const std::string e = "\xC3\xA9";  // é in UTF-8
  const std::string elsewhere =
      "<cwmp:Inform><DeviceId><OUI>0A0B0C</OUI><SerialNumber>OTHER</SerialNumber></DeviceId></cwmp:Inform>";
  const char* latin1 = "text/xml; charset=ISO-8859-1";
  // UTF-8 text in UTF-16 of the byte order (every character here within U+FFFF).
  auto utf16 = [](const std::string& utf8, bool bigEndian) {
    std::string out;
    for (std::string_view rest = utf8; !rest.empty();) {
      char32_t cp = '?';
      const size_t len = toolbelt::utf8Decode(rest, cp);
      const char hi = static_cast<char>(cp >> 8), lo = static_cast<char>(cp & 0xFF);
      out += bigEndian ? hi : lo;
      out += bigEndian ? lo : hi;
      rest.remove_prefix(len == 0 ? 1 : len);
    }
    return out;
  };
  const std::string utf16Decl = "<?xml version=\"1.0\" encoding=\"UTF-16\"?>";
  struct Case {
    const char* name;
    std::string body;
    const char* contentType;
    std::string method, key;
  } cases[] = {
      {"an Inform", inform, nullptr, "Inform", "00AABB-SN-1"},
      {"the Inform in a default namespace",
       swapped(replaced("<cwmp:Inform>", "<Inform xmlns=\"urn:dslforum-org:cwmp-1-0\">"), "</cwmp:Inform>", "</Inform>"),
       nullptr, "Inform", "00AABB-SN-1"},
      {"an Inform of no namespace", swapped(replaced("<cwmp:Inform>", "<Inform>"), "</cwmp:Inform>", "</Inform>"), nullptr,
       "", ""},
      {"blanks and NUL before", std::string("\0\r\n ", 4) + inform, nullptr, "Inform", "00AABB-SN-1"},
      {"another message", replaced("<cwmp:Inform>", "<cwmp:GetRPCMethods/><cwmp:Inform>"), nullptr, "GetRPCMethods", ""},
      {"a SOAP Fault", replaced("<cwmp:Inform>", "<soap:Fault/><cwmp:Inform>"), nullptr, "", ""},
      // Decoded by the declared charset, as the parse decodes it.
      {"ISO-8859-1 serial by Content-Type", replaced(" SN-1 ", "SN\xE9"), latin1, "Inform", "00AABB-SN" + e},
      {"ISO-8859-1 serial by declaration",
       swapped(replaced(" SN-1 ", "SN\xC9"), "<?xml version=\"1.0\"?>", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>"),
       nullptr, "Inform", "00AABB-SN\xC3\x89"},
      {"UTF-8 serial", replaced(" SN-1 ", "SN" + e), nullptr, "Inform", "00AABB-SN" + e},
      {"UTF-16LE by its mark", "\xFF\xFE" + utf16(replaced(" SN-1 ", "SN" + e), false), nullptr, "Inform",
       "00AABB-SN" + e},
      {"UTF-16BE by its mark", "\xFE\xFF" + utf16(inform, true), latin1, "Inform", "00AABB-SN-1"},
      {"UTF-16LE by Content-Type", utf16(replaced(" SN-1 ", "SN" + e), false), "text/xml; charset=utf-16le", "Inform",
       "00AABB-SN" + e},
      {"UTF-16BE by Content-Type", utf16(inform, true), "text/xml; charset=UTF-16BE", "Inform", "00AABB-SN-1"},
      {"UTF-16 by its declaration", utf16(swapped(inform, "<?xml version=\"1.0\"?>", utf16Decl), false), nullptr,
       "Inform", "00AABB-SN-1"},
      // Comments, CDATA and references as the parse reads them.
      {"a comment inside the serial", replaced(" SN-1 ", "SN<!-- x -->-1"), nullptr, "Inform", "00AABB-SN-1"},
      {"a comment naming a serial", replaced(" SN-1 ", "<!--<SerialNumber>X</SerialNumber>-->SN-1"), nullptr, "Inform",
       "00AABB-SN-1"},
      {"a comment naming another device before the Inform", replaced("<cwmp:Inform>", "<!--" + elsewhere + "-->" + "<cwmp:Inform>"),
       nullptr, "Inform", "00AABB-SN-1"},
      {"a comment naming another device before the envelope", replaced("<soap:Envelope", "<!--" + elsewhere + "--><soap:Envelope"),
       nullptr, "Inform", "00AABB-SN-1"},
      {"a serial with references", replaced(" SN-1 ", "SN&amp;&#49;"), nullptr, "Inform", "00AABB-SN&1"},
      {"a serial in CDATA", replaced(" SN-1 ", "<![CDATA[SN-1]]>"), nullptr, "Inform", "00AABB-SN-1"},
      {"a CDATA naming another device", replaced("<cwmp:Inform>", "<cwmp:Inform><Note><![CDATA[" + elsewhere + "]]></Note>"),
       nullptr, "Inform", "00AABB-SN-1"},
      // Namespaces as the parse matches them.
      {"a Body of another namespace first",
       replaced("<soap:Body>", "<x:Body xmlns:x=\"urn:other\">" + elsewhere + "</x:Body><soap:Body>"), nullptr, "Inform",
       "00AABB-SN-1"},
      {"a DeviceId of another namespace first",
       replaced("<DeviceId>", "<x:DeviceId xmlns:x=\"urn:other\"><OUI>0A0B0C</OUI><SerialNumber>OTHER</SerialNumber></x:DeviceId><DeviceId>"),
       nullptr, "Inform", "00AABB-SN-1"},
      // Identities bounded by characters, as the columns count them.
      {"a serial of 64 characters", replaced(" SN-1 ", std::string(64, 'S')), nullptr, "Inform", "00AABB-" + std::string(64, 'S')},
      {"a serial of 65 characters", replaced(" SN-1 ", std::string(65, 'S')), nullptr, "Inform", ""},
      {"a serial of 33 \"é\"", replaced(" SN-1 ", times(e, 33)), nullptr, "Inform", "00AABB-" + times(e, 33)},
      {"a serial of 64 \"é\"", replaced(" SN-1 ", times(e, 64)), nullptr, "Inform", "00AABB-" + times(e, 64)},
      {"a serial of 65 \"é\"", replaced(" SN-1 ", times(e, 65)), nullptr, "Inform", ""},
      {"an OUI of 65 characters", replaced("00AABB", std::string(65, '0')), nullptr, "Inform", ""},
      // What the start cannot tell.
      {"a header beyond the bound", replaced("<soap:Header>", "<soap:Header>" + std::string(9000, ' ')), nullptr, "", ""},
      {"the device beyond the bound", replaced("<DeviceId>", std::string(9000, ' ') + "<DeviceId>"), nullptr, "Inform", ""},
      {"a DOCTYPE", "<!DOCTYPE x>" + inform, nullptr, "", ""},
      {"nothing", "", nullptr, "", ""},
      {"not XML", "GET / HTTP/1.1", nullptr, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const BodyPeek peek = peekBody(c.body, c.contentType);
    EXPECT_EQ(peek.method, c.method);
    EXPECT_EQ(peek.deviceKey, c.key);
    // Where the start names a device, the whole names the same one.
    if (!peek.deviceKey.empty()) EXPECT_EQ(parsedKey(c.body, c.contentType), peek.deviceKey);
  }
}

}  // namespace
