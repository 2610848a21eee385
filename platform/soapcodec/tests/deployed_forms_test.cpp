// What deployed CPEs send beside the classic form: bodies in other encodings, envelopes with any
// prefix or none, later CWMP versions with their version list, header entries that must be understood.
#include <vector>

#include "codec_test_util.h"

using namespace soapcodec_test;

namespace {

struct Decoded {
    const char *encoding;  // nullptr: refused
    std::string text;
    std::string error;
};

Decoded decode(const char *content_type, const std::string &body, int flags = 0) {
    std::string out(3 * body.size() + 1, '\0');
    size_t written = 0;
    Decoded d;
    d.encoding = cwmp_body_to_utf8(content_type, body.data(), body.size(), flags, out.data(), out.size(), &written);
    if (d.encoding || (flags & CWMP_DECODE_REPLACE)) d.text.assign(out.data(), written);
    d.error = cwmp_get_last_error();
    return d;
}

TEST(BodyEncoding, DecodesByTheDeclaredEncodingIntoUtf8) {
    const std::string latinDecl = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>";
    struct Case {
        const char *label;
        const char *content_type;
        std::string body;
        const char *encoding;  // nullptr: refused
        std::string text;      // when decoded
        const char *error;     // part of the error text when refused
    } cases[] = {
        {"no declaration: UTF-8", "text/xml", "<a>R\xC3\xA9</a>", "UTF-8", "<a>R\xC3\xA9</a>", ""},
        {"no Content-Type", nullptr, "<a>x</a>", "UTF-8", "<a>x</a>", ""},
        {"Latin-1 in Content-Type", "text/xml; charset=ISO-8859-1", "<a>R\xE9</a>", "ISO-8859-1", "<a>R\xC3\xA9</a>",
         ""},
        {"quoted alias in Content-Type", "text/xml;charset=\"latin1\"", "\xFF", "ISO-8859-1", "\xC3\xBF", ""},
        {"Latin-1 in the declaration", "text/xml", latinDecl + "<a>\xE9</a>", "ISO-8859-1",
         latinDecl + "<a>\xC3\xA9</a>", ""},
        {"Content-Type over the declaration", "text/xml; charset=utf-8", latinDecl + "<a>\xC3\xA9</a>", "UTF-8",
         latinDecl + "<a>\xC3\xA9</a>", ""},
        {"byte-order mark over Content-Type", "text/xml; charset=ISO-8859-1", "\xEF\xBB\xBF<a>\xC3\xA9</a>", "UTF-8",
         "\xEF\xBB\xBF<a>\xC3\xA9</a>", ""},
        {"US-ASCII", "text/xml; charset=us-ascii", "<a>x</a>", "US-ASCII", "<a>x</a>", ""},
        {"Latin-1 byte declared UTF-8", "text/xml; charset=utf-8", "<a>R\xE9</a>", nullptr, "",
         "byte 0xE9 at offset 4 is not UTF-8"},
        {"overlong UTF-8", "text/xml", "<a>\xC0\xAF</a>", nullptr, "", "byte 0xC0 at offset 3"},
        {"UTF-8 surrogate", "text/xml", "<a>\xED\xA0\x80</a>", nullptr, "", "byte 0xED"},
        {"UTF-8 cut short", "text/xml", "<a>\xE2\x82", nullptr, "", "byte 0xE2"},
        {"8-bit byte declared US-ASCII", "text/xml; charset=US-ASCII", "\xE9", nullptr, "", "is not US-ASCII"},
        {"unknown encoding, 8-bit bytes", "text/xml; charset=KOI8-R", "<a>\xC1</a>", nullptr, "",
         "unknown character encoding \"KOI8-R\""},
        {"unknown encoding, 7-bit bytes alone", "text/xml; charset=windows-1252", "<a/>", "US-ASCII", "<a/>", ""},
        {"UTF-16 mark", "text/xml", "\xFF\xFE<\0a\0", nullptr, "", "unknown character encoding \"UTF-16\""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        Decoded d = decode(c.content_type, c.body);
        if (c.encoding) {
            ASSERT_NE(d.encoding, nullptr) << d.error;
            EXPECT_STREQ(d.encoding, c.encoding);
            EXPECT_EQ(d.text, c.text);
        } else {
            EXPECT_EQ(d.encoding, nullptr);
            EXPECT_NE(d.error.find(c.error), std::string::npos) << d.error;
        }
    }
}

TEST(BodyEncoding, ReplacingStillRefusesButWritesTheWholeText) {
    Decoded d = decode("text/xml", "<a>R\xE9x</a>", CWMP_DECODE_REPLACE);
    EXPECT_EQ(d.encoding, nullptr);
    EXPECT_EQ(d.text, "<a>R\xEF\xBF\xBDx</a>");
    EXPECT_NE(d.error.find("byte 0xE9"), std::string::npos);
}

TEST(BodyEncoding, MeasuresWithoutRoomAndRefusesTooLittle) {
    const std::string body = "<a>\xE9\xE9</a>";
    size_t size = 0;
    EXPECT_NE(cwmp_body_to_utf8("text/xml; charset=latin1", body.data(), body.size(), 0, nullptr, 0, &size), nullptr);
    EXPECT_EQ(size, body.size() + 2);
    std::string out(size, '\0');  // no room for the zero
    EXPECT_EQ(cwmp_body_to_utf8("text/xml; charset=latin1", body.data(), body.size(), 0, out.data(), out.size(), &size),
              nullptr);
    EXPECT_NE(std::string(cwmp_get_last_error()).find("too small"), std::string::npos);
    out.assign(size + 1, '\0');
    EXPECT_NE(cwmp_body_to_utf8("text/xml; charset=latin1", body.data(), body.size(), 0, out.data(), out.size(), &size),
              nullptr);
    EXPECT_STREQ(out.c_str(), "<a>\xC3\xA9\xC3\xA9</a>");
}

TEST(VersionNegotiation, TheHighestVersionBothSidesSupport) {
    struct Case {
        const char *supported;  // nullptr: no header
        int inform_version;
        int expected;
    } cases[] = {
        {nullptr, CWMP_VERSION_1_0, CWMP_VERSION_1_0},
        {nullptr, CWMP_VERSION_1_3, CWMP_VERSION_1_3},
        {"1.0,1.1,1.2,1.3,1.4", CWMP_VERSION_1_4, CWMP_VERSION_1_4},
        {"1.0, 1.4", CWMP_VERSION_1_0, CWMP_VERSION_1_4},
        {"1.0,1.4,1.5,2.0", CWMP_VERSION_1_4, CWMP_VERSION_1_4},  // beyond what this side knows
        {"1.9,junk,,", CWMP_VERSION_1_2, CWMP_VERSION_1_2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.supported ? c.supported : "(none)");
        Owned<soap_header_struct, soap_header_struct_free> h(soap_header_struct_new());
        if (c.supported) h->SupportedCWMPVersions = cwmp_text_of(c.supported);
        EXPECT_EQ(cwmp_negotiated_version(h.get(), c.inform_version), c.expected);
    }
}

const std::string kInformBody =
    "<DeviceId><Manufacturer>M</Manufacturer><OUI>00AABB</OUI><ProductClass>P</ProductClass>"
    "<SerialNumber>S1</SerialNumber></DeviceId><Event><EventStruct><EventCode>2 PERIODIC</EventCode>"
    "<CommandKey/></EventStruct></Event><MaxEnvelopes>1</MaxEnvelopes><CurrentTime>2024-01-01T00:00:00Z"
    "</CurrentTime><RetryCount>0</RetryCount><ParameterList/>";

TEST(EnvelopeForms, FoundByNamespaceWhateverThePrefix) {
    const std::string soap = "http://schemas.xmlsoap.org/soap/envelope/";
    struct Case {
        const char *label;
        std::string text;
        int version;
    } cases[] = {
        {"prefix s, cwmp-1-3",
         "<s:Envelope xmlns:s=\"" + soap + "\" xmlns:c=\"urn:dslforum-org:cwmp-1-3\"><s:Header><c:ID "
         "s:mustUnderstand=\"1\">i-1</c:ID></s:Header><s:Body><c:Inform>" + kInformBody +
             "</c:Inform></s:Body></s:Envelope>",
         CWMP_VERSION_1_3},
        {"Envelope in the default namespace, cwmp-1-4 with its versions",
         "<Envelope xmlns=\"" + soap + "\" xmlns:cwmp=\"urn:dslforum-org:cwmp-1-4\"><Header><cwmp:ID "
         "mustUnderstand=\"1\">i-1</cwmp:ID><cwmp:SupportedCWMPVersions>1.0,1.4</cwmp:SupportedCWMPVersions></Header>"
         "<Body><cwmp:Inform>" + kInformBody + "</cwmp:Inform></Body></Envelope>",
         CWMP_VERSION_1_4},
        {"no prefix at all: every namespace a default one",
         "<?xml version=\"1.0\"?><Envelope xmlns=\"" + soap + "\"><Header><ID xmlns=\"urn:dslforum-org:cwmp-1-1\">i-1"
         "</ID></Header><Body><Inform xmlns=\"urn:dslforum-org:cwmp-1-1\">" + kInformBody +
             "</Inform></Body></Envelope>",
         CWMP_VERSION_1_1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        size_t remaining = c.text.size();
        const char *name = cwmp_get_rpc_method_name(c.text.c_str(), &remaining);
        ASSERT_NE(name, nullptr) << cwmp_get_last_error();
        EXPECT_STREQ(name, "Inform");
        Owned<inform_struct, inform_struct_free> inform(inform_struct_new(0, 0));
        ASSERT_TRUE(parses("Inform", c.text, inform.get()));
        EXPECT_EQ(inform->head.cwmp_version, c.version);
        EXPECT_EQ(str(inform->DeviceId.SerialNumber), "S1");
        EXPECT_EQ(inform->EventCount, 1u);
        Owned<soap_header_struct, soap_header_struct_free> h(soap_header_struct_new());
        remaining = c.text.size();
        ASSERT_NE(cwmp_parse_soap_header(c.text.c_str(), &remaining, h.get()), nullptr) << cwmp_get_last_error();
        EXPECT_EQ(str(h->ID), "i-1");
        EXPECT_EQ(str(h->NotUnderstood), "");
    }
    // An element named Envelope of another namespace is no SOAP envelope.
    const std::string foreign = "<Envelope xmlns=\"urn:example:other\"><Body><Inform/></Body></Envelope>";
    size_t remaining = foreign.size();
    EXPECT_EQ(cwmp_get_rpc_method_name(foreign.c_str(), &remaining), nullptr);
    EXPECT_NE(std::string(cwmp_get_last_error()).find("not a SOAP 1.1 envelope"), std::string::npos);
}

TEST(EnvelopeForms, HeaderEntriesThatMustBeUnderstood) {
    const std::string head =
        "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\" "
        "xmlns:cwmp=\"urn:dslforum-org:cwmp-1-0\"><soap:Header><cwmp:ID soap:mustUnderstand=\"1\">i-1</cwmp:ID>";
    const std::string tail = "</soap:Header><soap:Body><cwmp:GetRPCMethods/></soap:Body></soap:Envelope>";
    struct Case {
        const char *label;
        std::string entries;
        const char *not_understood;
    } cases[] = {
        {"foreign entry that must be understood", "<t:Trace xmlns:t=\"urn:example:t\" soap:mustUnderstand=\"1\"/>",
         "t:Trace"},
        {"written true", "<t:Trace xmlns:t=\"urn:example:t\" soap:mustUnderstand=\"true\"/>", "t:Trace"},
        {"foreign entry that may be ignored", "<t:Trace xmlns:t=\"urn:example:t\" soap:mustUnderstand=\"0\"/>", ""},
        {"foreign entry without the attribute", "<t:Trace xmlns:t=\"urn:example:t\"/>", ""},
        {"cwmp entry that must be understood",
         "<cwmp:HoldRequests soap:mustUnderstand=\"1\">0</cwmp:HoldRequests>", ""},
        {"attribute of another namespace",
         "<t:Trace xmlns:t=\"urn:example:t\" xmlns:o=\"urn:example:o\" o:mustUnderstand=\"1\"/>", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        const std::string text = head + c.entries + tail;
        Owned<soap_header_struct, soap_header_struct_free> h(soap_header_struct_new());
        size_t remaining = text.size();
        ASSERT_NE(cwmp_parse_soap_header(text.c_str(), &remaining, h.get()), nullptr) << cwmp_get_last_error();
        EXPECT_EQ(str(h->NotUnderstood), c.not_understood);
        EXPECT_EQ(str(h->ID), "i-1");
    }
}

TEST(EnvelopeForms, MustUnderstandFaultCarriesNoDetail) {
    std::string buf(1024, '\0');
    size_t free_count = buf.size();
    char *p = cwmp_build_soap_must_understand_fault(buf.data(), &free_count, "Header entry t:Trace & co");
    ASSERT_NE(p, nullptr) << cwmp_get_last_error();
    buf.resize(buf.size() - free_count);
    EXPECT_EQ(buf,
              "<SOAP-ENV:Body><SOAP-ENV:Fault><faultcode>SOAP-ENV:MustUnderstand</faultcode><faultstring>Header "
              "entry t:Trace &amp; co</faultstring></SOAP-ENV:Fault></SOAP-ENV:Body>");
}

}  // namespace
