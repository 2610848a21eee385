// SOAP Faults of CPEs: plain CWMP faults, SetParameterValuesFault lists, refusals; fault texts.
#include <vector>

#include "codec_test_util.h"

using namespace soapcodec_test;

namespace {

// Checks how SOAP Faults are read, refused, built and put into words. This helper wraps a Fault
// body in a complete envelope with a chosen prefix and CWMP namespace; the body goes in as it is,
// so callers write finished, already escaped XML. Tables of good and bad bodies drive the parse
// tests, and the first good case also serves to show that the message parse rejects a Fault. One
// test goes the other way, building a Fault step by step and parsing it back, and a last table
// pins the text for single fault codes.
std::string fault_envelope(const char *env_prefix, const char *cwmp_ns, const std::string &fault_body) {
    std::string p(env_prefix);
    return "<" + p + ":Envelope xmlns:" + p + "=\"http://schemas.xmlsoap.org/soap/envelope/\" xmlns:cwmp=\"" +
           cwmp_ns + "\"><" + p + ":Header><cwmp:ID " + p + ":mustUnderstand=\"1\">intrnl.unset.id.X1.1</cwmp:ID></" +
           p + ":Header><" + p + ":Body><" + p + ":Fault>" + fault_body + "</" + p + ":Fault></" + p + ":Body></" +
           p + ":Envelope>";
}

// One expected SetParameterValuesFault entry; the order in the list is the order in the XML.
struct SpvFault {
    std::string name;
    int code;
    std::string text;
};

// An envelope together with all that the parse must deliver from it. An empty spv means that the
// structure must report zero entries.
struct FaultCase {
    const char *label;
    std::string xml;
    int version;
    // Compared as written in the XML, prefix included: the 1.2 case expects "s:Server", not
    // "Server".
    std::string soap_code;
    int code;
    std::string text;
    std::vector<SpvFault> spv;
};

// GoogleTest finds this overload through the namespace of the argument and prints the label in
// place of the raw bytes of the structure.
void PrintTo(const FaultCase &c, std::ostream *os) { *os << c.label; }

std::vector<FaultCase> fault_cases() {
    const std::string long_text(150, 'x');
    // The cases vary the layout as well as the content. The second one is indented, so blanks
    // between elements must not matter, and its empty FaultString element must give an empty text.
    // The third qualifies the detail elements with prefixes. In the last one " 9804 " must be read
    // as 9804 in spite of the blanks, and the escaped string must become "a <b> & A".
    return {
        {"invalid_parameter_name",
         fault_envelope("SOAP-ENV", "urn:dslforum-org:cwmp-1-0",
                        "<faultcode>Client</faultcode><faultstring>CWMP fault</faultstring><detail><cwmp:Fault>"
                        "<FaultCode>9005</FaultCode><FaultString>Invalid parameter name</FaultString></cwmp:Fault>"
                        "</detail>"),
         CWMP_VERSION_1_0, "Client", 9005, "Invalid parameter name", {}},
        {"set_parameter_values_fault_list",
         fault_envelope("soap", "urn:dslforum-org:cwmp-1-1",
                        "\n  <faultcode>Client</faultcode>\n  <faultstring>CWMP fault</faultstring>\n  <detail>\n"
                        "    <cwmp:Fault>\n      <FaultCode>9003</FaultCode>\n"
                        "      <FaultString>Invalid arguments</FaultString>\n"
                        "      <SetParameterValuesFault>\n        <ParameterName>A.B.C</ParameterName>\n"
                        "        <FaultCode>9007</FaultCode>\n        <FaultString>Invalid parameter value"
                        "</FaultString>\n      </SetParameterValuesFault>\n      <SetParameterValuesFault>"
                        "<ParameterName>A.B.D</ParameterName><FaultCode>9008</FaultCode><FaultString/>"
                        "</SetParameterValuesFault>\n    </cwmp:Fault>\n  </detail>\n"),
         CWMP_VERSION_1_1, "Client", 9003, "Invalid arguments",
         {{"A.B.C", 9007, "Invalid parameter value"}, {"A.B.D", 9008, ""}}},
        {"qualified_detail_and_long_text_1_2",
         fault_envelope("s", "urn:dslforum-org:cwmp-1-2",
                        "<s:faultcode>s:Server</s:faultcode><s:faultstring>CWMP fault</s:faultstring><s:detail>"
                        "<cwmp:Fault><cwmp:FaultCode>9002</cwmp:FaultCode><cwmp:FaultString>" + long_text +
                            "</cwmp:FaultString></cwmp:Fault></s:detail>"),
         CWMP_VERSION_1_2, "s:Server", 9002, long_text, {}},
        {"escaped_fault_string",
         fault_envelope("SOAP-ENV", "urn:dslforum-org:cwmp-1-0",
                        "<faultcode>Server</faultcode><faultstring>CWMP fault</faultstring><detail><cwmp:Fault>"
                        "<FaultCode> 9804 </FaultCode><FaultString>a &lt;b&gt; &amp; &#x41;</FaultString>"
                        "</cwmp:Fault></detail>"),
         CWMP_VERSION_1_0, "Server", 9804, "a <b> & A", {}},
    };
}

class FaultParseTest : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FaultParseTest, CodeTextAndEntriesAreRead) {
    const FaultCase &c = GetParam();
    size_t remaining = c.xml.size();
    // A Fault has no method name, so the result is null just as for an unreadable envelope. Only
    // the empty error text tells the two apart, which is why both are checked.
    EXPECT_EQ(cwmp_get_rpc_method_name(c.xml.c_str(), &remaining), nullptr);
    EXPECT_STREQ(cwmp_get_last_error(), "") << "a Fault is no error";

    Owned<fault_struct, fault_struct_free> f(fault_struct_new());
    // Gets the count that the name lookup has already had in its hands, so that call must leave it
    // fit for a second read of the same text.
    const char *end = cwmp_parse_soap_fault(c.xml.c_str(), &remaining, f.get());
    ASSERT_NE(end, nullptr) << cwmp_get_last_error();
    // The version comes from the namespace in the envelope: the one ending in cwmp-1-1 must give
    // CWMP_VERSION_1_1.
    EXPECT_EQ(f->head.cwmp_version, c.version);
    // The lower-case faultcode is the SOAP field; FaultCode below is the CWMP number inside the
    // detail. They differ only in case and are easily mixed up.
    EXPECT_EQ(str(f->faultcode), c.soap_code);
    EXPECT_EQ(f->FaultCode, c.code);
    EXPECT_EQ(str(f->FaultString), c.text);
    // This has to stop the test on a mismatch, because the loop indexes the parsed array by the
    // expected size.
    ASSERT_EQ(f->SetParameterValuesFaultCount, c.spv.size());
    for (size_t i = 0; i < c.spv.size(); ++i) {
        EXPECT_EQ(str(f->SetParameterValuesFault[i].ParameterName), c.spv[i].name);
        EXPECT_EQ(f->SetParameterValuesFault[i].FaultCode, c.spv[i].code);
        EXPECT_EQ(str(f->SetParameterValuesFault[i].FaultString), c.spv[i].text);
    }
}

// The labels become part of the test names, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(CpeFaults, FaultParseTest, ::testing::ValuesIn(fault_cases()),
                         [](const auto &info) { return std::string(info.param.label); });

struct BadFault {
    const char *label;
    std::string body;
};

void PrintTo(const BadFault &c, std::ostream *os) { *os << c.label; }

class BadFaultTest : public ::testing::TestWithParam<BadFault> {};

TEST_P(BadFaultTest, IsRefusedWithAReason) {
    std::string xml = fault_envelope("SOAP-ENV", "urn:dslforum-org:cwmp-1-0", GetParam().body);
    size_t remaining = xml.size();
    Owned<fault_struct, fault_struct_free> f(fault_struct_new());
    // A marker value: had the parse stored anything before it failed, the 1 would be gone. In
    // "entry_without_code" the outer 9003 is readable, yet it must not arrive here, so a result
    // may be stored only once the whole Fault has been accepted.
    f->FaultCode = 1;
    EXPECT_EQ(cwmp_parse_soap_fault(xml.c_str(), &remaining, f.get()), nullptr);
    EXPECT_STRNE(cwmp_get_last_error(), "");
    EXPECT_EQ(remaining, xml.size());
    EXPECT_EQ(f->FaultCode, 1) << "structure untouched";
}

// Each body lacks or spoils one thing the parse insists on. "90x5" must not pass as 90, and one
// incomplete entry is enough to refuse a Fault whose own code is fine.
INSTANTIATE_TEST_SUITE_P(
    Refused, BadFaultTest,
    ::testing::Values(BadFault{"no_detail", "<faultcode>Server</faultcode><faultstring>Oops</faultstring>"},
                      BadFault{"no_code", "<detail><cwmp:Fault><FaultString>x</FaultString></cwmp:Fault></detail>"},
                      BadFault{"code_not_a_number",
                               "<detail><cwmp:Fault><FaultCode>90x5</FaultCode></cwmp:Fault></detail>"},
                      BadFault{"entry_without_code",
                               "<detail><cwmp:Fault><FaultCode>9003</FaultCode><SetParameterValuesFault>"
                               "<ParameterName>A</ParameterName></SetParameterValuesFault></cwmp:Fault></detail>"}),
    [](const auto &info) { return std::string(info.param.label); });

TEST(Fault, MessageParseOfAFaultEnvelopeFails) {
    // Copies the string out of the temporary vector, which is gone at the end of this statement.
    std::string xml = fault_cases()[0].xml;
    size_t remaining = xml.size();
    Owned<set_parameter_values_response_struct, set_parameter_values_response_struct_free> s(
        set_parameter_values_response_struct_new());
    EXPECT_EQ(cwmp_parse_rpc_methods("SetParameterValuesResponse", xml.c_str(), &remaining, s.get()), nullptr);
    EXPECT_STRNE(cwmp_get_last_error(), "");
}

TEST(Fault, FaultParseOfAMessageEnvelopeFails) {
    // The counterpart of the test above: a valid message without a Fault must not be taken for one
    // with empty fields.
    Owned<reboot_struct, reboot_struct_free> r(reboot_struct_new("k"));
    std::string xml = envelope("Reboot", r.get());
    size_t remaining = xml.size();
    Owned<fault_struct, fault_struct_free> f(fault_struct_new());
    EXPECT_EQ(cwmp_parse_soap_fault(xml.c_str(), &remaining, f.get()), nullptr);
}

TEST(Fault, BuiltFaultParsesBackWithDerivedSoapTexts) {
    Owned<fault_struct, fault_struct_free> f(fault_struct_new());
    f->FaultCode = 9003;
    f->FaultString = cwmp_text_of(get_cwmp_fault_string(9003));
    // The entries are allocated against the head of f, and the test frees nothing but f itself.
    auto *entries = static_cast<set_parameter_values_fault_struct *>(
        cwmp_struct_alloc(&f->head, 2, sizeof(set_parameter_values_fault_struct)));
    ASSERT_NE(entries, nullptr);
    entries[0] = {cwmp_text_of("A.<1>"), 9007, cwmp_text_of("bad & worse")};
    // The second entry has an empty text, so the builder also meets an entry without a
    // description.
    entries[1] = {cwmp_text_of("A.2"), 9008, {}};
    f->SetParameterValuesFault = entries;
    f->SetParameterValuesFaultCount = 2;

    std::string buf(4096, '\0');
    size_t free_count = buf.size();
    // Each step returns the position where the next one writes and lowers free_count by what it
    // used. The order is fixed: envelope start, header, fault, end. Only the last pointer is
    // checked, so a failure in an earlier step has to travel through the later ones as null.
    char *p = cwmp_build_soap_env_begin_version(buf.data(), &free_count, CWMP_VERSION_1_2);
    p = cwmp_build_soap_header(p, &free_count, CWMP_HEADER_ID | CWMP_HEADER_MUST_UNDERSTAND, "9", 0, 0);
    p = cwmp_build_soap_fault(p, &free_count, f.get());
    p = cwmp_build_soap_env_end(p, &free_count);
    ASSERT_NE(p, nullptr) << cwmp_get_last_error();
    // Cuts the buffer to the bytes written: with 3000 of 4096 still free, 1096 remain. Without
    // this the parse would be handed the unused NUL bytes as well.
    buf.resize(buf.size() - free_count);

    size_t remaining = buf.size();
    Owned<fault_struct, fault_struct_free> back(fault_struct_new());
    ASSERT_NE(cwmp_parse_soap_fault(buf.c_str(), &remaining, back.get()), nullptr) << cwmp_get_last_error();
    EXPECT_EQ(back->head.cwmp_version, CWMP_VERSION_1_2);
    // The test never set faultcode or faultstring, so both texts must come from the builder, which
    // gives "Client" for 9003.
    EXPECT_EQ(str(back->faultcode), "Client");
    EXPECT_EQ(str(back->faultstring), "CWMP fault");
    EXPECT_EQ(back->FaultCode, 9003);
    EXPECT_EQ(str(back->FaultString), "Invalid arguments");
    ASSERT_EQ(back->SetParameterValuesFaultCount, 2u);
    EXPECT_EQ(str(back->SetParameterValuesFault[0].ParameterName), "A.<1>");
    EXPECT_EQ(str(back->SetParameterValuesFault[0].FaultString), "bad & worse");
    EXPECT_EQ(back->SetParameterValuesFault[1].FaultCode, 9008);
}

struct FaultText {
    int code;
    const char *text;
};

void PrintTo(const FaultText &c, std::ostream *os) { *os << c.code; }

class FaultStringTest : public ::testing::TestWithParam<FaultText> {};

TEST_P(FaultStringTest, CodeHasItsStandardText) {
    EXPECT_STREQ(get_cwmp_fault_string(GetParam().code), GetParam().text);
}

// Besides standard codes the table probes the edges of the lookup. 9850 and 8899 have no text of
// their own and get the vendor wording, while -1, 0 and 9999 lie outside the known ranges and must
// still give a text instead of null.
INSTANTIATE_TEST_SUITE_P(Codes, FaultStringTest,
                         ::testing::Values(FaultText{9000, "Method not supported"},
                                           FaultText{9003, "Invalid arguments"},
                                           FaultText{9005, "Invalid parameter name"},
                                           FaultText{9008, "Attempt to set a non-writable parameter"},
                                           FaultText{9010, "Download failure"},
                                           FaultText{9011, "Upload failure"},
                                           FaultText{8005, "Retry request"},
                                           FaultText{9850, "Vendor defined fault"},
                                           FaultText{8899, "Vendor defined fault"},
                                           FaultText{-1, "Unknown fault"},
                                           FaultText{0, "Unknown fault"},
                                           FaultText{9999, "Unknown fault"}));

}  // namespace
