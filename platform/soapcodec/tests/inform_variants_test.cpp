// Informs as CPEs of different makes write them: namespace versions, prefixes, arrays with and
// without arrayType, whitespace, comments, qualified arguments.
#include <vector>

#include "codec_test_util.h"

using namespace soapcodec_test;

namespace {

struct Param {
    std::string name;
    int type;
    std::string value;
};

struct InformVariant {
    const char *label;
    std::string xml;
    int version;
    std::string oui, serial, product_class;
    std::vector<std::string> events;
    std::vector<Param> params;  // every parameter, in order
};

void PrintTo(const InformVariant &c, std::ostream *os) { *os << c.label; }

const char *kClassicEnvelopeHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\"\n"
    "    xmlns:SOAP-ENC=\"http://schemas.xmlsoap.org/soap/encoding/\"\n"
    "    xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\"\n"
    "    xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"\n"
    "    xmlns:cwmp=\"urn:dslforum-org:cwmp-1-0\">\n";

std::vector<InformVariant> variants() {
    std::vector<InformVariant> v;
    v.push_back({"classic_pretty_printed_1_0",
                 std::string(kClassicEnvelopeHead) +
                     "  <SOAP-ENV:Header>\n"
                     "    <cwmp:ID SOAP-ENV:mustUnderstand=\"1\">1234</cwmp:ID>\n"
                     "  </SOAP-ENV:Header>\n"
                     "  <SOAP-ENV:Body>\n"
                     "    <cwmp:Inform>\n"
                     "      <DeviceId>\n"
                     "        <Manufacturer>Acme</Manufacturer>\n"
                     "        <OUI>00AABB</OUI>\n"
                     "        <ProductClass>IGD</ProductClass>\n"
                     "        <SerialNumber>ABC123</SerialNumber>\n"
                     "      </DeviceId>\n"
                     "      <Event SOAP-ENC:arrayType=\"cwmp:EventStruct[2]\">\n"
                     "        <EventStruct><EventCode>0 BOOTSTRAP</EventCode><CommandKey></CommandKey></EventStruct>\n"
                     "        <EventStruct><EventCode>1 BOOT</EventCode><CommandKey/></EventStruct>\n"
                     "      </Event>\n"
                     "      <MaxEnvelopes>1</MaxEnvelopes>\n"
                     "      <CurrentTime>2024-05-01T10:00:00Z</CurrentTime>\n"
                     "      <RetryCount>0</RetryCount>\n"
                     "      <ParameterList SOAP-ENC:arrayType=\"cwmp:ParameterValueStruct[3]\">\n"
                     "        <ParameterValueStruct>\n"
                     "          <Name>InternetGatewayDevice.DeviceInfo.SoftwareVersion</Name>\n"
                     "          <Value xsi:type=\"xsd:string\">V1.0</Value>\n"
                     "        </ParameterValueStruct>\n"
                     "        <ParameterValueStruct>\n"
                     "          <Name>InternetGatewayDevice.ManagementServer.ParameterKey</Name>\n"
                     "          <Value xsi:type=\"xsd:string\"></Value>\n"
                     "        </ParameterValueStruct>\n"
                     "        <ParameterValueStruct>\n"
                     "          <Name>InternetGatewayDevice.ManagementServer.PeriodicInformInterval</Name>\n"
                     "          <Value xsi:type=\"xsd:unsignedInt\">60</Value>\n"
                     "        </ParameterValueStruct>\n"
                     "      </ParameterList>\n"
                     "    </cwmp:Inform>\n"
                     "  </SOAP-ENV:Body>\n"
                     "</SOAP-ENV:Envelope>\n",
                 CWMP_VERSION_1_0, "00AABB", "ABC123", "IGD",
                 {"0 BOOTSTRAP", "1 BOOT"},
                 {{"InternetGatewayDevice.DeviceInfo.SoftwareVersion", CWMP_TYPE_STRING, "V1.0"},
                  {"InternetGatewayDevice.ManagementServer.ParameterKey", CWMP_TYPE_STRING, ""},
                  {"InternetGatewayDevice.ManagementServer.PeriodicInformInterval", CWMP_TYPE_UNSIGNED_INT, "60"}}});

    v.push_back({"soap_prefix_1_1_without_arrayType",
                 "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                 "xmlns:cwmp=\"urn:dslforum-org:cwmp-1-1\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
                 "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"><soap:Header><cwmp:ID "
                 "soap:mustUnderstand=\"1\">77</cwmp:ID></soap:Header><soap:Body><cwmp:Inform><DeviceId>"
                 "<Manufacturer>Zed</Manufacturer><OUI>02AABB</OUI><ProductClass>GW-8</ProductClass>"
                 "<SerialNumber>Z-1</SerialNumber></DeviceId><Event><EventStruct><EventCode>2 PERIODIC</EventCode>"
                 "<CommandKey/></EventStruct></Event><MaxEnvelopes>1</MaxEnvelopes><CurrentTime>2024-05-01T10:00:00"
                 "</CurrentTime><RetryCount>0</RetryCount><ParameterList><ParameterValueStruct><Name>"
                 "InternetGatewayDevice.ManagementServer.ConnectionRequestURL</Name><Value xsi:type=\"xsd:string\">"
                 "http://192.168.1.1:7547/cr</Value></ParameterValueStruct></ParameterList></cwmp:Inform>"
                 "</soap:Body></soap:Envelope>",
                 CWMP_VERSION_1_1, "02AABB", "Z-1", "GW-8",
                 {"2 PERIODIC"},
                 {{"InternetGatewayDevice.ManagementServer.ConnectionRequestURL", CWMP_TYPE_STRING,
                   "http://192.168.1.1:7547/cr"}}});

    v.push_back({"unusual_prefixes_1_2",
                 "<?xml version=\"1.0\"?><soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                 "xmlns:enc=\"http://schemas.xmlsoap.org/soap/encoding/\" xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" "
                 "xmlns:i=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:tr069=\"urn:dslforum-org:cwmp-1-2\">"
                 "<soapenv:Body><tr069:Inform><DeviceId><Manufacturer>Q</Manufacturer><OUI>A1B2C3</OUI>"
                 "<ProductClass>Box</ProductClass><SerialNumber>Q9</SerialNumber></DeviceId>"
                 "<Event enc:arrayType=\"tr069:EventStruct[1]\"><EventStruct><EventCode>6 CONNECTION REQUEST"
                 "</EventCode><CommandKey></CommandKey></EventStruct></Event><MaxEnvelopes>1</MaxEnvelopes>"
                 "<CurrentTime>2024-05-01T10:00:00Z</CurrentTime><RetryCount>2</RetryCount>"
                 "<ParameterList enc:arrayType=\"tr069:ParameterValueStruct[2]\"><ParameterValueStruct>"
                 "<Name>Device.DeviceInfo.UpTime</Name><Value i:type=\"xs:unsignedInt\">3600</Value>"
                 "</ParameterValueStruct><ParameterValueStruct><Name>Device.ManagementServer.EnableCWMP</Name>"
                 "<Value i:type=\"xs:boolean\">true</Value></ParameterValueStruct></ParameterList>"
                 "</tr069:Inform></soapenv:Body></soapenv:Envelope>",
                 CWMP_VERSION_1_2, "A1B2C3", "Q9", "Box",
                 {"6 CONNECTION REQUEST"},
                 {{"Device.DeviceInfo.UpTime", CWMP_TYPE_UNSIGNED_INT, "3600"},
                  {"Device.ManagementServer.EnableCWMP", CWMP_TYPE_BOOLEAN, "true"}}});

    v.push_back({"qualified_arguments_and_transfer_events",
                 std::string(kClassicEnvelopeHead) +
                     "<SOAP-ENV:Body><cwmp:Inform><cwmp:DeviceId><cwmp:Manufacturer>M</cwmp:Manufacturer>"
                     "<cwmp:OUI>00AABB</cwmp:OUI><cwmp:ProductClass>P</cwmp:ProductClass><cwmp:SerialNumber>SN1"
                     "</cwmp:SerialNumber></cwmp:DeviceId><cwmp:Event SOAP-ENC:arrayType=\"cwmp:EventStruct[3]\">"
                     "<cwmp:EventStruct><cwmp:EventCode>1 BOOT</cwmp:EventCode><cwmp:CommandKey/></cwmp:EventStruct>"
                     "<cwmp:EventStruct><cwmp:EventCode>7 TRANSFER COMPLETE</cwmp:EventCode><cwmp:CommandKey/>"
                     "</cwmp:EventStruct><cwmp:EventStruct><cwmp:EventCode>M Download</cwmp:EventCode><cwmp:CommandKey>"
                     "12 device 00AABB-SN1 Download</cwmp:CommandKey></cwmp:EventStruct></cwmp:Event>"
                     "<cwmp:MaxEnvelopes>1</cwmp:MaxEnvelopes><cwmp:CurrentTime>2024-05-01T10:00:00Z</cwmp:CurrentTime>"
                     "<cwmp:RetryCount>0</cwmp:RetryCount><cwmp:ParameterList SOAP-ENC:arrayType="
                     "\"cwmp:ParameterValueStruct[0]\"/></cwmp:Inform></SOAP-ENV:Body></SOAP-ENV:Envelope>",
                 CWMP_VERSION_1_0, "00AABB", "SN1", "P",
                 {"1 BOOT", "7 TRANSFER COMPLETE", "M Download"},
                 {}});

    v.push_back({"default_namespace_on_the_method",
                 "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>"
                 "<Inform xmlns=\"urn:dslforum-org:cwmp-1-1\"><DeviceId><Manufacturer>D</Manufacturer><OUI>0A0B0C</OUI>"
                 "<ProductClass>X</ProductClass><SerialNumber>D-7</SerialNumber></DeviceId><Event><EventStruct>"
                 "<EventCode>4 VALUE CHANGE</EventCode><CommandKey/></EventStruct></Event><MaxEnvelopes>1</MaxEnvelopes>"
                 "<CurrentTime>2024-05-01T10:00:00Z</CurrentTime><RetryCount>0</RetryCount><ParameterList>"
                 "<ParameterValueStruct><Name>InternetGatewayDevice.WANDevice.1.WANConnectionDevice.1.WANIPConnection.1."
                 "ExternalIPAddress</Name><Value>198.51.100.7</Value></ParameterValueStruct></ParameterList></Inform>"
                 "</s:Body></s:Envelope>",
                 CWMP_VERSION_1_1, "0A0B0C", "D-7", "X",
                 {"4 VALUE CHANGE"},
                 {{"InternetGatewayDevice.WANDevice.1.WANConnectionDevice.1.WANIPConnection.1.ExternalIPAddress",
                   CWMP_TYPE_STRING, "198.51.100.7"}}});

    v.push_back({"crlf_tabs_comments_cdata_and_padded_codes",
                 "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\"\r\n"
                 "\txmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\"\r\n"
                 "\txmlns:cwmp=\"urn:dslforum-org:cwmp-1-0\">\r\n<!-- sent by firmware 2.1 -->\r\n"
                 "<SOAP-ENV:Body>\r\n\t<cwmp:Inform>\r\n\t\t<DeviceId>\r\n\t\t\t<Manufacturer> Acme </Manufacturer>\r\n"
                 "\t\t\t<OUI>\r\n 00AABB \r\n</OUI>\r\n\t\t\t<ProductClass>IGD</ProductClass>\r\n"
                 "\t\t\t<SerialNumber>\tSN2\t</SerialNumber>\r\n\t\t</DeviceId>\r\n\t\t<Event>\r\n"
                 "\t\t\t<EventStruct>\r\n\t\t\t\t<EventCode>\r\n\t\t\t\t\t1 BOOT\r\n\t\t\t\t</EventCode>\r\n"
                 "\t\t\t\t<CommandKey></CommandKey>\r\n\t\t\t</EventStruct>\r\n\t\t</Event>\r\n"
                 "\t\t<MaxEnvelopes> 1 </MaxEnvelopes>\r\n\t\t<ParameterList>\r\n\t\t\t<ParameterValueStruct>\r\n"
                 "\t\t\t\t<Name>InternetGatewayDevice.DeviceInfo.ProvisioningCode</Name>\r\n"
                 "\t\t\t\t<Value xsi:type=\"xsd:string\"><![CDATA[a<b>&c]]></Value>\r\n"
                 "\t\t\t</ParameterValueStruct>\r\n\t\t\t<ParameterValueStruct>\r\n"
                 "\t\t\t\t<Name>InternetGatewayDevice.DeviceInfo.X_Mac</Name>\r\n"
                 "\t\t\t\t<Value xsi:type=\"xsd:hexBinary\">00aabb</Value>\r\n"
                 "\t\t\t</ParameterValueStruct>\r\n\t\t</ParameterList>\r\n\t</cwmp:Inform>\r\n</SOAP-ENV:Body>\r\n"
                 "</SOAP-ENV:Envelope>",
                 CWMP_VERSION_1_0, "00AABB", "SN2", "IGD",
                 {"1 BOOT"},
                 {{"InternetGatewayDevice.DeviceInfo.ProvisioningCode", CWMP_TYPE_STRING, "a<b>&c"},
                  {"InternetGatewayDevice.DeviceInfo.X_Mac", CWMP_TYPE_OTHER, "00aabb"}}});
    return v;
}

class InformVariantTest : public ::testing::TestWithParam<InformVariant> {};

TEST_P(InformVariantTest, IsReadWithItsDeviceEventsAndParameters) {
    const InformVariant &c = GetParam();
    size_t remaining = c.xml.size();
    const char *name = cwmp_get_rpc_method_name(c.xml.c_str(), &remaining);
    ASSERT_NE(name, nullptr) << cwmp_get_last_error();
    EXPECT_STREQ(name, "Inform");

    Owned<inform_struct, inform_struct_free> s(inform_struct_new(0, 0));
    const char *end = cwmp_parse_rpc_methods("Inform", c.xml.c_str(), &remaining, s.get());
    ASSERT_NE(end, nullptr) << cwmp_get_last_error();
    EXPECT_EQ(std::string(end, 2), "</") << "position is the envelope's closing tag";
    EXPECT_NE(std::string(end).find("Envelope>"), std::string::npos);
    EXPECT_EQ(remaining, c.xml.size() - static_cast<size_t>(end - c.xml.c_str()));

    EXPECT_EQ(s->head.cwmp_version, c.version);
    EXPECT_EQ(str(s->DeviceId.OUI), c.oui);
    EXPECT_EQ(str(s->DeviceId.SerialNumber), c.serial);
    EXPECT_EQ(str(s->DeviceId.ProductClass), c.product_class);
    EXPECT_EQ(s->MaxEnvelopes, 1u);
    std::vector<std::string> events;
    for (size_t i = 0; i < s->EventCount; ++i) events.push_back(str(s->Event[i].EventCode));
    EXPECT_EQ(events, c.events);
    ASSERT_EQ(s->ParameterListCount, c.params.size());
    for (size_t i = 0; i < c.params.size(); ++i) {
        SCOPED_TRACE(c.params[i].name);
        EXPECT_EQ(str(s->ParameterList[i].Name), c.params[i].name);
        EXPECT_EQ(s->ParameterList[i].Type, c.params[i].type);
        EXPECT_EQ(str(s->ParameterList[i].Value), c.params[i].value);
    }
}

INSTANTIATE_TEST_SUITE_P(RealWorld, InformVariantTest, ::testing::ValuesIn(variants()),
                         [](const auto &info) { return std::string(info.param.label); });

TEST(InformVariant, EventCommandKeyAndTransferCommandKeyAreKeptVerbatim) {
    auto all = variants();
    const InformVariant &c = all[3];
    size_t remaining = c.xml.size();
    Owned<inform_struct, inform_struct_free> s(inform_struct_new(0, 0));
    ASSERT_NE(cwmp_parse_rpc_methods("Inform", c.xml.c_str(), &remaining, s.get()), nullptr);
    ASSERT_EQ(s->EventCount, 3u);
    EXPECT_EQ(str(s->Event[2].CommandKey), "12 device 00AABB-SN1 Download");
}

// Value types as CPEs write them, and the integers the server reads from them.
struct TypedValue {
    const char *xsi_type;  // nullptr: no xsi:type attribute
    const char *text;
    int type;
    long long integer;
};

void PrintTo(const TypedValue &c, std::ostream *os) { *os << (c.xsi_type ? c.xsi_type : "(none)") << " " << c.text; }

class ValueTypeTest : public ::testing::TestWithParam<TypedValue> {};

TEST_P(ValueTypeTest, TypeCodeAndIntegerFollowTheXsiType) {
    const TypedValue &c = GetParam();
    std::string value = c.xsi_type ? std::string("<Value xsi:type=\"") + c.xsi_type + "\">" + c.text + "</Value>"
                                   : std::string("<Value>") + c.text + "</Value>";
    std::string xml = std::string(kClassicEnvelopeHead) +
                      "<SOAP-ENV:Body><cwmp:GetParameterValuesResponse><ParameterList><ParameterValueStruct>"
                      "<Name>A.B</Name>" + value +
                      "</ParameterValueStruct></ParameterList></cwmp:GetParameterValuesResponse></SOAP-ENV:Body>"
                      "</SOAP-ENV:Envelope>";
    Owned<get_parameter_values_response_struct, get_parameter_values_response_struct_free> s(
        get_parameter_values_response_struct_new(5));
    ASSERT_TRUE(parses("GetParameterValuesResponse", xml, s.get()));
    ASSERT_EQ(s->ParameterListCount, 1u);
    EXPECT_EQ(s->ParameterList[0].Type, c.type);
    EXPECT_EQ(s->ParameterList[0].IntValue, c.integer);
    EXPECT_EQ(str(s->ParameterList[0].Value), c.text);
}

INSTANTIATE_TEST_SUITE_P(Types, ValueTypeTest,
                         ::testing::Values(TypedValue{"xsd:string", "12", CWMP_TYPE_STRING, 0},
                                           TypedValue{nullptr, "plain", CWMP_TYPE_STRING, 0},
                                           TypedValue{"xsd:int", "-5", CWMP_TYPE_INT, -5},
                                           TypedValue{"xsd:int", " 42 ", CWMP_TYPE_INT, 42},
                                           TypedValue{"xsd:int", "abc", CWMP_TYPE_INT, 0},
                                           TypedValue{"xsd:unsignedInt", "4294967295", CWMP_TYPE_UNSIGNED_INT,
                                                      4294967295LL},
                                           TypedValue{"xsd:unsignedInt", "", CWMP_TYPE_UNSIGNED_INT, 0},
                                           TypedValue{"xsd:boolean", "true", CWMP_TYPE_BOOLEAN, 1},
                                           TypedValue{"xsd:boolean", "1", CWMP_TYPE_BOOLEAN, 1},
                                           TypedValue{"xsd:boolean", "FALSE", CWMP_TYPE_BOOLEAN, 0},
                                           TypedValue{"xsd:dateTime", "2024-01-01T00:00:00Z", CWMP_TYPE_DATETIME, 0},
                                           TypedValue{"xsd:base64", "AAEC", CWMP_TYPE_BASE64, 0},
                                           TypedValue{"xsd:base64Binary", "AAEC", CWMP_TYPE_BASE64, 0},
                                           TypedValue{"SOAP-ENC:base64", "AAEC", CWMP_TYPE_BASE64, 0},
                                           TypedValue{"xsd:hexBinary", "00ff", CWMP_TYPE_OTHER, 0},
                                           TypedValue{"xsd:unsignedLong", "5000000000", CWMP_TYPE_UNSIGNED_LONG,
                                                      5000000000LL},
                                           TypedValue{"xsd:unsignedLong", "18446744073709551615",
                                                      CWMP_TYPE_UNSIGNED_LONG, 0},
                                           TypedValue{"xsd:long", "-9223372036854775808", CWMP_TYPE_LONG,
                                                      -9223372036854775807LL - 1}));

}  // namespace
