// The strict CPE's schema rules for requests of the ACS: what the published cwmp schemas refuse is
// found, what they take passes.
#include <gtest/gtest.h>

#include <string>

#include "tests/cpe/schema_check.h"

namespace {

std::string envelope(const std::string& ns, const std::string& body) {
  return "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
         "xmlns:SOAP-ENC=\"http://schemas.xmlsoap.org/soap/encoding/\" xmlns:cwmp=\"urn:dslforum-org:" +
         ns + "\"><SOAP-ENV:Header/><SOAP-ENV:Body>" + body + "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

std::string attributes(const std::string& structs, int count) {
  return "<cwmp:SetParameterAttributes><ParameterList SOAP-ENC:arrayType=\"cwmp:SetParameterAttributesStruct[" +
         std::to_string(count) + "]\">" + structs + "</ParameterList></cwmp:SetParameterAttributes>";
}

std::string attributeStruct(const std::string& notification, bool withAccessList = true) {
  return "<SetParameterAttributesStruct><Name>A.b</Name><NotificationChange>1</NotificationChange><Notification>" +
         notification + "</Notification><AccessListChange>0</AccessListChange>" +
         (withAccessList ? "<AccessList SOAP-ENC:arrayType=\"xsd:string[0]\"></AccessList>" : "") +
         "</SetParameterAttributesStruct>";
}

TEST(RequestSchema, WhatTheCwmpSchemasRefuseIsFound) {
  struct Case {
    const char* name;
    std::string ns, body;
    const char* fault;  // "" when valid
  } cases[] = {
      {"one struct", "cwmp-1-0", attributes(attributeStruct("2"), 1), ""},
      {"empty list", "cwmp-1-0", attributes("", 0), "SetParameterAttributes with an empty ParameterList"},
      {"count beside its items", "cwmp-1-0", attributes(attributeStruct("1"), 2),
       "ParameterList has arrayType \"cwmp:SetParameterAttributesStruct[2]\" over 1 item(s)"},
      {"no access list", "cwmp-1-0", attributes(attributeStruct("1", false), 1),
       "SetParameterAttributesStruct without its AccessList in its place"},
      {"lightweight under 1.0", "cwmp-1-0", attributes(attributeStruct("3"), 1),
       "Notification \"3\" is not one this namespace knows"},
      {"lightweight under 1.2", "cwmp-1-2", attributes(attributeStruct("6"), 1), ""},
      {"no number", "cwmp-1-2", attributes(attributeStruct("x"), 1), "Notification \"x\" is not one this namespace knows"},
      {"other requests", "cwmp-1-0",
       "<cwmp:GetParameterValues><ParameterNames SOAP-ENC:arrayType=\"xsd:string[0]\"></ParameterNames>"
       "</cwmp:GetParameterValues>",
       ""},
  };
  for (const Case& c : cases) EXPECT_EQ(qarv::testcpe::requestSchemaFault(envelope(c.ns, c.body)), c.fault) << c.name;
}

}  // namespace
