/*
 * Checks how splitRpcParameters turns a stored parameter text into the list of strings for one RPC
 * method. Accepted texts are compared with the exact list, order included; refused ones must
 * return false and give a reason. Both tests run over tables, so a new form of text needs only a
 * new row.
 */
#include <gtest/gtest.h>

#include "server/modules/inventory/rpc_parameters.h"

namespace {

using inventory::splitRpcParameters;
using Params = std::vector<std::string>;

// The parameter texts as the data-model form writes them, split as the CWMP endpoint sends them.
TEST(RpcParameters, SplitsTheFormsTexts) {
  // The first line is the object path and the second repeats the method before its fields. "A.B."
  // with "SetParameterValues:P:string:a:b;c;" gives "A.B.P", "string" and "a:b;c": the value
  // begins after the type's colon and only the last ';' closes it, so a value may contain both
  // characters or be empty.
  struct Case {
    const char* method;
    const char* text;
    Params want;
  } cases[] = {
      {"Reboot", "", {}},
      {"FactoryReset", "", {}},
      {"AddObject", "InternetGatewayDevice.LANDevice.\r\nAddObject:;", {"InternetGatewayDevice.LANDevice."}},
      {"DeleteObject", "InternetGatewayDevice.LANDevice.2.\r\nDeleteObject:;", {"InternetGatewayDevice.LANDevice.2."}},
      {"GetParameterValues",
       "InternetGatewayDevice.LANDevice.1.WLANConfiguration.3.\r\nGetParameterValues:Enable;",
       {"InternetGatewayDevice.LANDevice.1.WLANConfiguration.3.Enable"}},
      {"SetParameterValues",
       "InternetGatewayDevice.Time.\r\nSetParameterValues:NTPServer1:string:10.0.0.1;",
       {"InternetGatewayDevice.Time.NTPServer1", "string", "10.0.0.1"}},
      {"SetParameterValues", "A.B.\r\nSetParameterValues:P:string:a:b;c;", {"A.B.P", "string", "a:b;c"}},
      {"SetParameterValues", "A.\r\nSetParameterValues:P:string:;", {"A.P", "string", ""}},
      {"GetParameterNames", "A.B.\r\nGetParameterNames:1;", {"A.B.", "1"}},
      {"GetParameterAttributes", "A.B.\r\nGetParameterAttributes:C;", {"A.B.C"}},
  };
  for (const Case& c : cases) {
    Params got;
    std::string reason;
    ASSERT_TRUE(splitRpcParameters(c.method, c.text, got, reason)) << c.method << ": " << reason;
    EXPECT_EQ(got, c.want) << c.text;
  }
}

// Each row breaks a single rule of the format, so a parser that became more lenient fails on the
// row naming that rule.
TEST(RpcParameters, RefusesTextsThatCannotBeSent) {
  struct Case {
    const char* method;
    const char* text;
  } cases[] = {
      {"Download", ""},                                                 // not sent by the endpoint
      {"reboot", ""},                                                   // methods are case-sensitive
      {"SetParameterValues", "A.B.SetParameterValues:P:string:1;"},     // no line break
      {"SetParameterValues", "A.B.\r\nSetParameterValues:P:string:1"},  // no closing ';'
      {"SetParameterValues", "A.B.\r\nSetParameterValues:P;"},          // no type
      {"SetParameterValues", "A.B.\r\nSetParameterValues::string:1;"},  // no name
      {"SetParameterValues", "A.B.\r\nGetParameterValues:P;"},          // another method's line
      {"GetParameterValues", "A.B\r\nGetParameterValues:P;"},           // path without its dot
      {"GetParameterValues", "\r\nGetParameterValues:P;"},
      {"AddObject", "A.B.\r\nAddObject:x;"},
      {"GetParameterNames", "A.\r\nGetParameterNames:2;"},
  };
  for (const Case& c : cases) {
    Params got;
    std::string reason;
    EXPECT_FALSE(splitRpcParameters(c.method, c.text, got, reason)) << c.method << " " << c.text;
    // The reason has to contain the method as it was given, even when the method itself is what
    // was refused.
    EXPECT_NE(reason.find(c.method), std::string::npos) << reason;
  }
}

}  // namespace
