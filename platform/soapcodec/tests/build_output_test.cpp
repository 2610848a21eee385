// The exact text the codec writes: compact, deterministic, within the caller's buffer.
#include <cstring>
#include <vector>

#include "codec_test_util.h"

using namespace soapcodec_test;

namespace {

const std::string kBegin =
    "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
    "xmlns:SOAP-ENC=\"http://schemas.xmlsoap.org/soap/encoding/\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:cwmp=\"urn:dslforum-org:cwmp-1-0\">";

TEST(BuildOutput, InformResponseEnvelopeIsExactlyThis) {
    Owned<inform_response_struct, inform_response_struct_free> s(inform_response_struct_new(1));
    EXPECT_EQ(envelope("InformResponse", s.get(), CWMP_VERSION_1_0, "device_did_not_send_id"),
              kBegin +
                  "<SOAP-ENV:Header><cwmp:ID SOAP-ENV:mustUnderstand=\"1\">device_did_not_send_id</cwmp:ID>"
                  "</SOAP-ENV:Header><SOAP-ENV:Body><cwmp:InformResponse><MaxEnvelopes>1</MaxEnvelopes>"
                  "</cwmp:InformResponse></SOAP-ENV:Body></SOAP-ENV:Envelope>");
}

TEST(BuildOutput, EnvelopeBeginNamesTheRequestedVersion) {
    char buf[1024];
    for (int v : {CWMP_VERSION_1_0, CWMP_VERSION_1_1, CWMP_VERSION_1_2, CWMP_VERSION_1_3, CWMP_VERSION_1_4}) {
        size_t free_count = sizeof buf;
        ASSERT_NE(cwmp_build_soap_env_begin_version(buf, &free_count, v), nullptr);
        std::string ns = "xmlns:cwmp=\"urn:dslforum-org:cwmp-1-" + std::to_string(v) + "\"";
        EXPECT_NE(std::string(buf).find(ns), std::string::npos) << buf;
    }
}

struct HeaderCase {
    int flags;
    const char *id;
    int hold, no_more;
    const char *expected;
};

void PrintTo(const HeaderCase &c, std::ostream *os) { *os << "flags " << c.flags; }

class HeaderTest : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(HeaderTest, WritesTheSelectedElements) {
    const HeaderCase &c = GetParam();
    char buf[512];
    size_t free_count = sizeof buf;
    char *end = cwmp_build_soap_header(buf, &free_count, c.flags, c.id, c.hold, c.no_more);
    ASSERT_NE(end, nullptr) << cwmp_get_last_error();
    EXPECT_EQ(std::string(buf, end), c.expected);
    EXPECT_EQ(free_count, sizeof buf - std::strlen(c.expected));
}

INSTANTIATE_TEST_SUITE_P(
    Flags, HeaderTest,
    ::testing::Values(
        HeaderCase{5, "intrnl.unset.id.GetParameterValues2204.3", 0, 0,
                   "<SOAP-ENV:Header><cwmp:ID SOAP-ENV:mustUnderstand=\"1\">intrnl.unset.id.GetParameterValues2204.3"
                   "</cwmp:ID></SOAP-ENV:Header>"},
        HeaderCase{CWMP_HEADER_ID, "7", 0, 0, "<SOAP-ENV:Header><cwmp:ID>7</cwmp:ID></SOAP-ENV:Header>"},
        HeaderCase{CWMP_HEADER_ID | CWMP_HEADER_HOLD_REQUESTS | CWMP_HEADER_MUST_UNDERSTAND, nullptr, 1, 0,
                   "<SOAP-ENV:Header><cwmp:ID SOAP-ENV:mustUnderstand=\"1\"></cwmp:ID><cwmp:HoldRequests "
                   "SOAP-ENV:mustUnderstand=\"1\">1</cwmp:HoldRequests></SOAP-ENV:Header>"},
        HeaderCase{CWMP_HEADER_NO_MORE_REQUESTS, nullptr, 0, 1,
                   "<SOAP-ENV:Header><cwmp:NoMoreRequests>1</cwmp:NoMoreRequests></SOAP-ENV:Header>"},
        HeaderCase{0, "ignored", 0, 0, ""}));

TEST(BuildOutput, HeaderValuesParseBack) {
    std::string buf(2048, '\0');
    size_t free_count = buf.size();
    char *p = cwmp_build_soap_env_begin(buf.data(), &free_count);
    p = cwmp_build_soap_header(p, &free_count, 15, "abc", 1, 1);
    p = cwmp_build_rpc_methods("GetRPCMethods", p, &free_count, nullptr);
    p = cwmp_build_soap_env_end(p, &free_count);
    ASSERT_NE(p, nullptr);
    buf.resize(buf.size() - free_count);
    Owned<soap_header_struct, soap_header_struct_free> h(soap_header_struct_new());
    size_t remaining = buf.size();
    ASSERT_NE(cwmp_parse_soap_header(buf.c_str(), &remaining, h.get()), nullptr) << cwmp_get_last_error();
    EXPECT_EQ(str(h->ID), "abc");
    EXPECT_EQ(h->HoldRequests, 1);
    EXPECT_EQ(h->NoMoreRequests, 1);
}

TEST(BuildOutput, SetParameterValuesWritesTypedValuesAndTheKey) {
    Owned<set_parameter_values_struct, set_parameter_values_struct_free> s(set_parameter_values_struct_new("", 3));
    s->ParameterList[0] = {cwmp_text_of("A.Enable"), CWMP_TYPE_BOOLEAN, {}, 1};
    s->ParameterList[1] = {cwmp_text_of("A.Port"), CWMP_TYPE_UNSIGNED_INT, {}, 1234};
    s->ParameterList[2] = {cwmp_text_of("A.Mac"), CWMP_TYPE_OTHER, cwmp_text_of("00aabb"), 0};
    char buf[1024];
    size_t free_count = sizeof buf;
    char *end = cwmp_build_rpc_methods("SetParameterValues", buf, &free_count, s.get());
    ASSERT_NE(end, nullptr) << cwmp_get_last_error();
    EXPECT_EQ(std::string(buf, end),
              "<SOAP-ENV:Body><cwmp:SetParameterValues><ParameterList SOAP-ENC:arrayType="
              "\"cwmp:ParameterValueStruct[3]\"><ParameterValueStruct><Name>A.Enable</Name><Value xsi:type="
              "\"xsd:boolean\">1</Value></ParameterValueStruct><ParameterValueStruct><Name>A.Port</Name><Value "
              "xsi:type=\"xsd:unsignedInt\">1234</Value></ParameterValueStruct><ParameterValueStruct><Name>A.Mac"
              "</Name><Value xsi:type=\"xsd:string\">00aabb</Value></ParameterValueStruct></ParameterList>"
              "<ParameterKey></ParameterKey></cwmp:SetParameterValues></SOAP-ENV:Body>");
}

// Each value type goes with an xsi:type that names a type of XML Schema, and reads back as itself.
TEST(BuildOutput, EveryValueTypeIsWrittenAsAnXmlSchemaType) {
    struct Case {
        int type;
        const char *value;
        long long integer;
        const char *xsi_type;
    } cases[] = {
        {CWMP_TYPE_STRING, "text", 0, "xsd:string"},
        {CWMP_TYPE_INT, nullptr, -5, "xsd:int"},
        {CWMP_TYPE_UNSIGNED_INT, nullptr, 4294967295LL, "xsd:unsignedInt"},
        {CWMP_TYPE_BOOLEAN, nullptr, 1, "xsd:boolean"},
        {CWMP_TYPE_DATETIME, "2026-12-24T20:00:00Z", 0, "xsd:dateTime"},
        {CWMP_TYPE_BASE64, "AAEC", 0, "xsd:base64Binary"},
        {CWMP_TYPE_LONG, "-9223372036854775808", 0, "xsd:long"},
        {CWMP_TYPE_UNSIGNED_LONG, "18446744073709551615", 0, "xsd:unsignedLong"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.xsi_type);
        Owned<set_parameter_values_struct, set_parameter_values_struct_free> s(set_parameter_values_struct_new("", 1));
        s->ParameterList[0] = {cwmp_text_of("A.B"), c.type, c.value ? cwmp_text_of(c.value) : cwmp_text{}, c.integer};
        std::string buf(2048, '\0');
        size_t free_count = buf.size();
        char *p = cwmp_build_soap_env_begin(buf.data(), &free_count);
        p = cwmp_build_rpc_methods("SetParameterValues", p, &free_count, s.get());
        p = cwmp_build_soap_env_end(p, &free_count);
        ASSERT_NE(p, nullptr) << cwmp_get_last_error();
        const std::string xml = buf.substr(0, buf.size() - free_count);
        EXPECT_NE(xml.find(std::string("<Value xsi:type=\"") + c.xsi_type + "\">"), std::string::npos) << xml;
        EXPECT_NE(xml.find("xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\""), std::string::npos) << xml;
        Owned<set_parameter_values_struct, set_parameter_values_struct_free> back(set_parameter_values_struct_new("", 0));
        size_t remaining = xml.size();
        ASSERT_NE(cwmp_parse_rpc_methods("SetParameterValues", xml.c_str(), &remaining, back.get()), nullptr)
            << cwmp_get_last_error();
        ASSERT_EQ(back->ParameterListCount, 1u);
        EXPECT_EQ(back->ParameterList[0].Type, c.type);
    }
}

struct BodyCase {
    const char *label;
    const char *message;
    const void *structure;
    const char *expected_body;
};

void PrintTo(const BodyCase &c, std::ostream *os) { *os << c.label; }

class EmptyContentTest : public ::testing::TestWithParam<BodyCase> {};

TEST_P(EmptyContentTest, WritesThisBody) {
    const BodyCase &c = GetParam();
    char buf[1024];
    size_t free_count = sizeof buf;
    char *end = cwmp_build_rpc_methods(c.message, buf, &free_count, c.structure);
    ASSERT_NE(end, nullptr) << cwmp_get_last_error();
    EXPECT_EQ(std::string(buf, end), c.expected_body);
}

get_parameter_values_struct *no_names() {
    static get_parameter_values_struct s{};
    return &s;
}

INSTANTIATE_TEST_SUITE_P(
    Messages, EmptyContentTest,
    ::testing::Values(
        BodyCase{"GetRPCMethods", "GetRPCMethods", nullptr,
                 "<SOAP-ENV:Body><cwmp:GetRPCMethods></cwmp:GetRPCMethods></SOAP-ENV:Body>"},
        BodyCase{"TransferCompleteResponse", "TransferCompleteResponse", nullptr,
                 "<SOAP-ENV:Body><cwmp:TransferCompleteResponse></cwmp:TransferCompleteResponse></SOAP-ENV:Body>"},
        BodyCase{"GetParameterValuesWithoutNames", "GetParameterValues", no_names(),
                 "<SOAP-ENV:Body><cwmp:GetParameterValues><ParameterNames SOAP-ENC:arrayType=\"xsd:string[0]\">"
                 "</ParameterNames></cwmp:GetParameterValues></SOAP-ENV:Body>"},
        BodyCase{"SetParameterAttributesWithoutStructure", "SetParameterAttributes", nullptr,
                 "<SOAP-ENV:Body><cwmp:SetParameterAttributes><ParameterList SOAP-ENC:arrayType="
                 "\"cwmp:SetParameterAttributesStruct[0]\"></ParameterList></cwmp:SetParameterAttributes>"
                 "</SOAP-ENV:Body>"},
        BodyCase{"FactoryReset", "FactoryReset", nullptr,
                 "<SOAP-ENV:Body><cwmp:FactoryReset></cwmp:FactoryReset></SOAP-ENV:Body>"}),
    [](const auto &info) { return std::string(info.param.label); });

TEST(BuildOutput, PlainRecordMadeByTheCallerBuilds) {
    auto *s = static_cast<download_struct *>(std::calloc(1, sizeof(download_struct)));
    ASSERT_NE(s, nullptr);
    s->FileType = cwmp_text_of("1 Firmware Upgrade Image");
    s->URL = cwmp_text_of("http://10.0.0.5:9090/download/fw.bin");
    s->DelaySeconds = 10;
    char buf[2048];
    size_t free_count = sizeof buf;
    char *end = cwmp_build_rpc_methods("Download", buf, &free_count, s);
    std::free(s);
    ASSERT_NE(end, nullptr) << cwmp_get_last_error();
    EXPECT_NE(std::string(buf, end).find("<FileSize>0</FileSize><TargetFileName></TargetFileName><DelaySeconds>10"),
              std::string::npos);
}

TEST(BuildOutput, DoesNotWritePastTheFreeCount) {
    char probe[1024];
    size_t probe_free = sizeof probe;
    ASSERT_NE(cwmp_build_soap_env_begin(probe, &probe_free), nullptr);
    const size_t needed = sizeof probe - probe_free;  // bytes written, zero not counted

    std::vector<char> buf(needed + 8, 'z');
    size_t free_count = needed;  // no room for the terminating zero
    EXPECT_EQ(cwmp_build_soap_env_begin(buf.data(), &free_count), nullptr);
    EXPECT_NE(std::string(cwmp_get_last_error()).find("too small"), std::string::npos);
    EXPECT_EQ(free_count, needed);
    EXPECT_EQ(buf[0], 'z');

    free_count = needed + 1;
    char *end = cwmp_build_soap_env_begin(buf.data(), &free_count);
    ASSERT_NE(end, nullptr);
    EXPECT_EQ(free_count, 1u);
    EXPECT_EQ(*end, '\0');
    EXPECT_EQ(buf[needed + 1], 'z');
}

TEST(BuildOutput, NullPositionOfAFailedStepFailsTheNextOnes) {
    size_t free_count = 100;
    char *p = cwmp_build_soap_header(nullptr, &free_count, 5, "x", 0, 0);
    p = cwmp_build_rpc_methods("GetRPCMethods", p, &free_count, nullptr);
    EXPECT_EQ(cwmp_build_soap_env_end(p, &free_count), nullptr);
    EXPECT_EQ(free_count, 100u);
}

TEST(BuildOutput, RepliesToOnePostFitTheEndpointsReplyBuffer) {
    // InformResponse, GetRPCMethodsResponse with the six methods and TransferCompleteResponse in 4096 bytes.
    std::vector<char> buf(4096, '\0');
    size_t free_count = buf.size();
    char *p = buf.data();
    Owned<inform_response_struct, inform_response_struct_free> ir(inform_response_struct_new(1));
    const cwmp_text methods[] = {cwmp_text_of("GetRPCMethods"), cwmp_text_of("Inform"),
                                 cwmp_text_of("TransferComplete"), cwmp_text_of("AutonomousTransferComplete"),
                                 cwmp_text_of("RequestDownload"), cwmp_text_of("Kicked")};
    Owned<get_rpc_methods_response_struct, get_rpc_methods_response_struct_free> gr(
        get_rpc_methods_response_struct_new(methods, 6));
    const std::pair<const char *, const void *> replies[] = {
        {"InformResponse", ir.get()}, {"GetRPCMethodsResponse", gr.get()}, {"TransferCompleteResponse", nullptr}};
    for (const auto &[name, structure] : replies) {
        p = cwmp_build_soap_env_begin(p, &free_count);
        p = cwmp_build_soap_header(p, &free_count, 5, "device_did_not_send_id", 0, 0);
        p = cwmp_build_rpc_methods(name, p, &free_count, structure);
        p = cwmp_build_soap_env_end(p, &free_count);
    }
    ASSERT_NE(p, nullptr) << cwmp_get_last_error();
    EXPECT_EQ(static_cast<size_t>(p - buf.data()), buf.size() - free_count);
    EXPECT_EQ(std::strlen(buf.data()), buf.size() - free_count);
}

TEST(BuildOutput, SameInputGivesTheSameBytes) {
    Owned<download_struct, download_struct_free> s(download_struct_new());
    s->CommandKey = cwmp_text_of("k");
    s->FileType = cwmp_text_of("1 Firmware Upgrade Image");
    s->URL = cwmp_text_of("http://h/f");
    EXPECT_EQ(envelope("Download", s.get()), envelope("Download", s.get()));
}

}  // namespace
