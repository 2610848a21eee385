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

// ASCII text in UTF-16 of either byte order.
std::string utf16(bool big_endian, const std::string &ascii) {
    std::string out;
    for (char c : ascii) {
        if (big_endian) out += '\0';
        out += c;
        if (!big_endian) out += '\0';
    }
    return out;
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
        // UTF-16 (XML 1.0 4.3.3: every processor reads it): the mark, the charset, the first character.
        {"UTF-16LE mark", "text/xml", "\xFF\xFE" + utf16(false, "<a>R") + std::string("\xE9\0", 2) + utf16(false, "</a>"),
         "UTF-16LE", "\xEF\xBB\xBF<a>R\xC3\xA9</a>", ""},
        {"UTF-16BE mark over Content-Type", "text/xml; charset=utf-8", "\xFE\xFF" + utf16(true, "<a/>"), "UTF-16BE",
         "\xEF\xBB\xBF<a/>", ""},
        {"utf-16le in Content-Type", "text/xml; charset=utf-16le", utf16(false, "<a>x</a>"), "UTF-16LE", "<a>x</a>", ""},
        {"utf-16be in Content-Type", "text/xml; charset=\"UTF-16BE\"", utf16(true, "<a>x</a>"), "UTF-16BE", "<a>x</a>", ""},
        {"utf-16 in Content-Type, little-endian", "text/xml; charset=utf-16", utf16(false, "<a/>"), "UTF-16LE", "<a/>", ""},
        {"declared in UTF-16 without a mark", "text/xml", utf16(false, "<?xml version=\"1.0\" encoding=\"UTF-16\"?><a/>"),
         "UTF-16LE", "<?xml version=\"1.0\" encoding=\"UTF-16\"?><a/>", ""},
        {"surrogate pair", "text/xml; charset=utf-16be", utf16(true, "<a>") + std::string("\xD8\x3D\xDE\x00", 4) +
         utf16(true, "</a>"), "UTF-16BE", "<a>\xF0\x9F\x98\x80</a>", ""},
        {"lone surrogate", "text/xml; charset=utf-16be", utf16(true, "<a>") + std::string("\xD8\x3D", 2) +
         utf16(true, "</a>"), nullptr, "", "no UTF-16 character at offset 6"},
        {"odd byte at the end", "text/xml; charset=utf-16le", utf16(false, "<a/>") + "<", nullptr, "",
         "no UTF-16 character at offset 8"},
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

// The session keeps the Inform's namespace; the version chosen comes from the CPE's list alone.
TEST(VersionNegotiation, TheInformsNamespaceAndTheHighestListedVersionBothSidesSupport) {
    struct Case {
        const char *supported;  // nullptr: no header
        int inform_version;
        int namespace_version;
        int use;  // -1: none to tell
    } cases[] = {
        {nullptr, CWMP_VERSION_1_0, CWMP_VERSION_1_0, -1},
        {nullptr, CWMP_VERSION_1_2, CWMP_VERSION_1_2, -1},
        {nullptr, CWMP_VERSION_1_3, CWMP_VERSION_1_3, -1},  // a made-up namespace, answered in itself
        {"1.0,1.1,1.2,1.3,1.4", CWMP_VERSION_1_2, CWMP_VERSION_1_2, CWMP_VERSION_1_4},
        {"1.0,1.1,1.2", CWMP_VERSION_1_2, CWMP_VERSION_1_2, CWMP_VERSION_1_2},
        {"1.0, 1.4", CWMP_VERSION_1_0, CWMP_VERSION_1_0, CWMP_VERSION_1_4},
        {"1.0,1.4,1.5,2.0", CWMP_VERSION_1_2, CWMP_VERSION_1_2, CWMP_VERSION_1_4},  // beyond what this side knows
        {"1.0,1.4", CWMP_VERSION_1_4, CWMP_VERSION_1_4, CWMP_VERSION_1_4},
        {"1.9,junk,,", CWMP_VERSION_1_2, CWMP_VERSION_1_2, -1},
        {"", CWMP_VERSION_1_2, CWMP_VERSION_1_2, -1},
        {"1.3", 9, CWMP_VERSION_1_0, CWMP_VERSION_1_3},  // a version no parse reports
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.supported ? c.supported : "(none)");
        Owned<soap_header_struct, soap_header_struct_free> h(soap_header_struct_new());
        if (c.supported) h->SupportedCWMPVersions = cwmp_text_of(c.supported);
        const int session = cwmp_negotiated_version(h.get(), c.inform_version);
        EXPECT_EQ(CWMP_SESSION_NAMESPACE(session), c.namespace_version);
        EXPECT_EQ(CWMP_SESSION_USE_VERSION(session), c.use);
    }
    EXPECT_EQ(cwmp_negotiated_version(nullptr, CWMP_VERSION_1_1), CWMP_VERSION_1_1);
}

// A session version writes its namespace, never one of the version chosen, and only a header asked
// for it tells the version, as an entry that must be understood.
TEST(VersionNegotiation, TheChosenVersionIsToldInUseCwmpVersion) {
    const std::string ns12 = "xmlns:cwmp=\"urn:dslforum-org:cwmp-1-2\"";
    struct Case {
        const char *label;
        int session;
        int flags;
        const char *ns;       // the namespace the envelope is in
        const char *header;   // what the header holds
    } cases[] = {
        {"1.4 chosen in cwmp-1-2", CWMP_SESSION_VERSION(CWMP_VERSION_1_2, CWMP_VERSION_1_4), CWMP_HEADER_USE_CWMP_VERSION,
         "urn:dslforum-org:cwmp-1-2",
         "<SOAP-ENV:Header><cwmp:ID SOAP-ENV:mustUnderstand=\"1\">i-1</cwmp:ID><cwmp:UseCWMPVersion "
         "SOAP-ENV:mustUnderstand=\"1\">1.4</cwmp:UseCWMPVersion></SOAP-ENV:Header>"},
        {"1.2 chosen", CWMP_SESSION_VERSION(CWMP_VERSION_1_2, CWMP_VERSION_1_2), CWMP_HEADER_USE_CWMP_VERSION,
         "urn:dslforum-org:cwmp-1-2",
         "<SOAP-ENV:Header><cwmp:ID SOAP-ENV:mustUnderstand=\"1\">i-1</cwmp:ID><cwmp:UseCWMPVersion "
         "SOAP-ENV:mustUnderstand=\"1\">1.2</cwmp:UseCWMPVersion></SOAP-ENV:Header>"},
        {"chosen but not asked for (a later request)", CWMP_SESSION_VERSION(CWMP_VERSION_1_2, CWMP_VERSION_1_4), 0,
         "urn:dslforum-org:cwmp-1-2", "<SOAP-ENV:Header><cwmp:ID SOAP-ENV:mustUnderstand=\"1\">i-1</cwmp:ID></SOAP-ENV:Header>"},
        {"none chosen", CWMP_VERSION_1_0, CWMP_HEADER_USE_CWMP_VERSION, "urn:dslforum-org:cwmp-1-0",
         "<SOAP-ENV:Header><cwmp:ID SOAP-ENV:mustUnderstand=\"1\">i-1</cwmp:ID></SOAP-ENV:Header>"},
        {"made-up namespace kept", CWMP_SESSION_VERSION(CWMP_VERSION_1_4, CWMP_VERSION_1_4),
         CWMP_HEADER_USE_CWMP_VERSION, "urn:dslforum-org:cwmp-1-4",
         "<SOAP-ENV:Header><cwmp:ID SOAP-ENV:mustUnderstand=\"1\">i-1</cwmp:ID><cwmp:UseCWMPVersion "
         "SOAP-ENV:mustUnderstand=\"1\">1.4</cwmp:UseCWMPVersion></SOAP-ENV:Header>"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        std::string buf(2048, '\0');
        size_t free_count = buf.size();
        char *p = cwmp_build_soap_env_begin_version(buf.data(), &free_count, c.session);
        ASSERT_NE(p, nullptr) << cwmp_get_last_error();
        const std::string begin(buf.data(), p);
        EXPECT_NE(begin.find(std::string("xmlns:cwmp=\"") + c.ns + "\""), std::string::npos) << begin;
        char *end = cwmp_build_soap_header_session(p, &free_count, CWMP_HEADER_ID | CWMP_HEADER_MUST_UNDERSTAND | c.flags,
                                                   "i-1", 0, 0, c.session);
        ASSERT_NE(end, nullptr) << cwmp_get_last_error();
        EXPECT_EQ(std::string(p, end), c.header);
    }
    // What the CPE reads back.
    Owned<inform_response_struct, inform_response_struct_free> r(inform_response_struct_new(1));
    std::string buf(4096, '\0');
    size_t free_count = buf.size();
    const int session = CWMP_SESSION_VERSION(CWMP_VERSION_1_2, CWMP_VERSION_1_4);
    char *p = cwmp_build_soap_env_begin_version(buf.data(), &free_count, session);
    p = cwmp_build_soap_header_session(p, &free_count, CWMP_HEADER_ID | CWMP_HEADER_USE_CWMP_VERSION, "i-1", 0, 0,
                                       session);
    p = cwmp_build_rpc_methods("InformResponse", p, &free_count, r.get());
    p = cwmp_build_soap_env_end(p, &free_count);
    ASSERT_NE(p, nullptr);
    const std::string text(buf.data(), p);
    EXPECT_NE(text.find(ns12), std::string::npos);
    Owned<soap_header_struct, soap_header_struct_free> h(soap_header_struct_new());
    size_t remaining = text.size();
    ASSERT_NE(cwmp_parse_soap_header(text.c_str(), &remaining, h.get()), nullptr) << cwmp_get_last_error();
    EXPECT_EQ(h->head.cwmp_version, CWMP_VERSION_1_2);
    EXPECT_EQ(str(h->UseCWMPVersion), "1.4");
    // The plain header build takes no session version; an unknown one is refused.
    free_count = buf.size();
    EXPECT_EQ(cwmp_build_soap_header(buf.data(), &free_count, CWMP_HEADER_USE_CWMP_VERSION, "i", 0, 0), nullptr);
    EXPECT_EQ(cwmp_build_soap_env_begin_version(buf.data(), &free_count, CWMP_SESSION_VERSION(CWMP_VERSION_1_2, 7)),
              nullptr);
    EXPECT_EQ(cwmp_build_soap_env_begin_version(buf.data(), &free_count, -1), nullptr);
    EXPECT_EQ(free_count, buf.size());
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
        {"\"1\" with blanks", "<t:Trace xmlns:t=\"urn:example:t\" soap:mustUnderstand=\" 1 \"/>", "t:Trace"},
        // SOAP 1.1 4.2.3: the value is "1" or "0", of a boolean type that spells them "true" and
        // "false" too: "true" is a demand as "1" is, never passed over; anything else is none.
        {"written true", "<t:Trace xmlns:t=\"urn:example:t\" soap:mustUnderstand=\"true\"/>", "t:Trace"},
        {"written false", "<t:Trace xmlns:t=\"urn:example:t\" soap:mustUnderstand=\"false\"/>", ""},
        {"written yes", "<t:Trace xmlns:t=\"urn:example:t\" soap:mustUnderstand=\"yes\"/>", ""},
        {"unqualified attribute", "<t:Trace xmlns:t=\"urn:example:t\" mustUnderstand=\"1\"/>", ""},
        {"foreign entry that may be ignored", "<t:Trace xmlns:t=\"urn:example:t\" soap:mustUnderstand=\"0\"/>", ""},
        // SOAP 1.1 4.2.2: an entry for another actor is not this receiver's.
        {"addressed to another actor",
         "<t:Trace xmlns:t=\"urn:example:t\" soap:actor=\"urn:example:proxy\" soap:mustUnderstand=\"1\"/>", ""},
        {"addressed to the next hop",
         "<t:Trace xmlns:t=\"urn:example:t\" soap:actor=\"http://schemas.xmlsoap.org/soap/actor/next\" "
         "soap:mustUnderstand=\"1\"/>",
         "t:Trace"},
        {"actor attribute of another namespace",
         "<t:Trace xmlns:t=\"urn:example:t\" xmlns:o=\"urn:example:o\" o:actor=\"urn:example:proxy\" "
         "soap:mustUnderstand=\"1\"/>",
         "t:Trace"},
        {"the second entry must be understood",
         "<t:A xmlns:t=\"urn:example:t\" soap:actor=\"urn:example:proxy\" soap:mustUnderstand=\"1\"/>"
         "<t:B xmlns:t=\"urn:example:t\" soap:mustUnderstand=\"1\"/>",
         "t:B"},
        {"foreign entry without the attribute", "<t:Trace xmlns:t=\"urn:example:t\"/>", ""},
        // The cwmp entries TR-069 defines are understood; another of the cwmp namespace is not.
        {"HoldRequests that must be understood", "<cwmp:HoldRequests soap:mustUnderstand=\"1\">0</cwmp:HoldRequests>",
         ""},
        {"NoMoreRequests that must be understood",
         "<cwmp:NoMoreRequests soap:mustUnderstand=\"1\">0</cwmp:NoMoreRequests>", ""},
        {"SessionTimeout that must be understood",
         "<cwmp:SessionTimeout soap:mustUnderstand=\"1\">60</cwmp:SessionTimeout>", ""},
        {"SupportedCWMPVersions that must be understood",
         "<cwmp:SupportedCWMPVersions soap:mustUnderstand=\"1\">1.0,1.4</cwmp:SupportedCWMPVersions>", ""},
        {"UseCWMPVersion that must be understood",
         "<cwmp:UseCWMPVersion soap:mustUnderstand=\"1\">1.4</cwmp:UseCWMPVersion>", ""},
        {"unknown cwmp entry that must be understood", "<cwmp:Trace soap:mustUnderstand=\"1\">on</cwmp:Trace>",
         "cwmp:Trace"},
        {"unknown cwmp entry of another version's namespace",
         "<v:Trace xmlns:v=\"urn:dslforum-org:cwmp-1-2\" soap:mustUnderstand=\"1\"/>", "v:Trace"},
        {"known name of another namespace", "<t:HoldRequests xmlns:t=\"urn:example:t\" soap:mustUnderstand=\"1\"/>",
         "t:HoldRequests"},
        {"unknown cwmp entry that may be ignored", "<cwmp:Trace soap:mustUnderstand=\"0\">on</cwmp:Trace>", ""},
        {"unknown cwmp entry of another actor",
         "<cwmp:Trace soap:actor=\"urn:example:proxy\" soap:mustUnderstand=\"1\">on</cwmp:Trace>", ""},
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
    // Without a cwmp detail its version is that of the header's cwmp:ID.
    std::string whole(2048, '\0');
    free_count = whole.size();
    p = cwmp_build_soap_env_begin_version(whole.data(), &free_count, CWMP_VERSION_1_2);
    p = cwmp_build_soap_header(p, &free_count, CWMP_HEADER_ID | CWMP_HEADER_MUST_UNDERSTAND, "i-9", 0, 0);
    p = cwmp_build_soap_must_understand_fault(p, &free_count, nullptr);
    p = cwmp_build_soap_env_end(p, &free_count);
    ASSERT_NE(p, nullptr) << cwmp_get_last_error();
    whole.resize(whole.size() - free_count);
    Owned<soap_header_struct, soap_header_struct_free> h(soap_header_struct_new());
    size_t remaining = whole.size();
    ASSERT_NE(cwmp_parse_soap_header(whole.c_str(), &remaining, h.get()), nullptr) << cwmp_get_last_error();
    EXPECT_EQ(h->head.cwmp_version, CWMP_VERSION_1_2);
    EXPECT_EQ(str(h->ID), "i-9");
}

// A header entry that holds no boolean (a SessionTimeout no unsignedInt) is passed over; the ID and the rest of
// the header still count.
TEST(EnvelopeForms, AMalformedHeaderBooleanIsIgnoredNotTheHeader) {
    const std::string head =
        "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\" "
        "xmlns:cwmp=\"urn:dslforum-org:cwmp-1-2\"><soap:Header><cwmp:ID soap:mustUnderstand=\"1\">i-7</cwmp:ID>";
    const std::string tail = "</soap:Header><soap:Body><cwmp:GetRPCMethods/></soap:Body></soap:Envelope>";
    struct Case {
        const char *label;
        std::string entries;
        int hold, no_more;
        unsigned session_timeout = 0;
    } cases[] = {
        {"HoldRequests 2", "<cwmp:HoldRequests soap:mustUnderstand=\"1\">2</cwmp:HoldRequests>", 0, 0},
        {"NoMoreRequests yes", "<cwmp:NoMoreRequests>yes</cwmp:NoMoreRequests>", 0, 0},
        {"empty HoldRequests", "<cwmp:HoldRequests/>", 0, 0},
        {"bad HoldRequests, good NoMoreRequests",
         "<cwmp:HoldRequests>maybe</cwmp:HoldRequests><cwmp:NoMoreRequests> true </cwmp:NoMoreRequests>", 0, 1},
        {"good HoldRequests, bad NoMoreRequests",
         "<cwmp:HoldRequests>1</cwmp:HoldRequests><cwmp:NoMoreRequests>-1</cwmp:NoMoreRequests>", 1, 0},
        {"both good", "<cwmp:HoldRequests>true</cwmp:HoldRequests><cwmp:NoMoreRequests>1</cwmp:NoMoreRequests>", 1, 1},
        {"HoldRequests for another actor",
         "<cwmp:HoldRequests soap:actor=\"urn:example:proxy\">1</cwmp:HoldRequests>", 0, 0},
        {"SessionTimeout 120", "<cwmp:SessionTimeout> 120 </cwmp:SessionTimeout>", 0, 0, 120},
        {"SessionTimeout -5", "<cwmp:SessionTimeout>-5</cwmp:SessionTimeout><cwmp:HoldRequests>1</cwmp:HoldRequests>", 1,
         0, 0},
        {"SessionTimeout beyond unsignedInt", "<cwmp:SessionTimeout>4294967296</cwmp:SessionTimeout>", 0, 0, 0},
        {"SessionTimeout of words", "<cwmp:SessionTimeout>long</cwmp:SessionTimeout>", 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        const std::string text = head + c.entries + "<cwmp:SupportedCWMPVersions>1.0,1.4</cwmp:SupportedCWMPVersions>" + tail;
        Owned<soap_header_struct, soap_header_struct_free> h(soap_header_struct_new());
        size_t remaining = text.size();
        ASSERT_NE(cwmp_parse_soap_header(text.c_str(), &remaining, h.get()), nullptr) << cwmp_get_last_error();
        EXPECT_STREQ(cwmp_get_last_error(), "");
        EXPECT_EQ(str(h->ID), "i-7");
        EXPECT_EQ(h->head.cwmp_version, CWMP_VERSION_1_2);
        EXPECT_EQ(str(h->SupportedCWMPVersions), "1.0,1.4");
        EXPECT_EQ(h->HoldRequests, c.hold);
        EXPECT_EQ(h->NoMoreRequests, c.no_more);
        EXPECT_EQ(h->SessionTimeout, c.session_timeout);
    }
}

}  // namespace
