// Malformed and hostile envelopes are refused with an error text: nothing crashes, nothing grows
// without bound, and the caller's structure and count stay as they were.
#include <functional>
#include <vector>

#include <gmock/gmock.h>

#include "codec_test_util.h"

using namespace soapcodec_test;

namespace {

// Feeds broken, oversized and rule-breaking envelopes to the parse functions and checks the
// refusal, its error text and the untouched outputs. Small helpers glue envelopes together from
// raw strings, with this head and its matching tail around a message. Two tables separate
// envelopes that no parse can read from those whose method name is readable but whose Inform
// content is wrong. Later tests cover required answer arguments, envelopes exactly at the limits,
// and null or unknown arguments. Limits come from the codec's own constants, so the cases move
// along when a limit changes.
const std::string kHead =
    "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:cwmp=\"urn:dslforum-org:cwmp-1-0\">"
    "<SOAP-ENV:Body>";
// Closes what kHead leaves open, in reverse order. The global strings of this file are initialised
// from top to bottom, so they have to stay above any global initialiser that uses them.
const std::string kTail = "</SOAP-ENV:Body></SOAP-ENV:Envelope>";

// Both arguments go in unescaped. That is intended: the cases use it to plant entity references,
// bad structures or a missing OUI in an Inform that is otherwise complete.
std::string inform_with(const std::string &device_id, const std::string &parameters) {
    return kHead + "<cwmp:Inform><DeviceId>" + device_id +
           "</DeviceId><Event><EventStruct><EventCode>1 BOOT</EventCode></EventStruct></Event>"
           "<MaxEnvelopes>1</MaxEnvelopes><ParameterList>" + parameters + "</ParameterList></cwmp:Inform>" + kTail;
}

const std::string kDeviceId = "<OUI>00AABB</OUI><SerialNumber>SN1</SerialNumber>";

// Yields three elements and one attribute per call, which counts towards the envelope-wide limits
// when many are put together.
std::string parameter(const std::string &name, const std::string &value) {
    return "<ParameterValueStruct><Name>" + name + "</Name><Value xsi:type=\"xsd:string\">" + value +
           "</Value></ParameterValueStruct>";
}

// Adds exactly depth levels: nested(2) gives two opening tags followed by two closing tags. The
// level of the surrounding element has to be added by the caller.
std::string nested(int depth) {
    std::string s;
    for (int i = 0; i < depth; ++i) s += "<a>";
    for (int i = 0; i < depth; ++i) s += "</a>";
    return s;
}

// Names run from P.0 to P.(n-1), so the entries are distinct.
std::string many_parameters(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += parameter("P." + std::to_string(i), "v");
    return s;
}

// Each attribute starts with a blank, so the result can follow an element name directly. The names
// a0, a1 and so on differ because XML forbids the same attribute twice on one element, and that
// error would hide the limit under test.
std::string attributes(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += " a" + std::to_string(i) + "=\"\"";
    return s;
}

struct Hostile {
    const char *label;
    const char *reason;  // part of the error text
    // A function, not a string, so that the large texts are built only when their test runs and
    // not for the whole table at once.
    std::function<std::string()> text;
    long cut = -1;  // when >= 0: the remaining count handed over (the rest of the buffer is not the envelope's)
};

// Prints the label only, as the member holding the text is a function and says nothing when
// printed.
void PrintTo(const Hostile &c, std::ostream *os) { *os << c.label; }

// Envelopes that cannot be read at all: the name, the message and the Fault parses all refuse them.
std::vector<Hostile> unreadable() {
    // The lambdas capture this by value because they run long after this function has returned.
    const std::string good = inform_with(kDeviceId, parameter("A.B", "1"));
    // The depth case counts Envelope 1, Body 2, Inform 3 and then CWMP_MAX_DEPTH - 2 nested
    // elements, which ends at CWMP_MAX_DEPTH + 1. In "count_shorter_than_envelope" the text itself
    // is complete; only the count is 10 too small, so the parse must go by the count and not by
    // the terminating NUL. The 10 MB value must already fail on the size of the envelope, before
    // any limit on a single value matters.
    return {
        {"empty_text", "empty envelope text", [] { return std::string(); }},
        {"blanks_only", "empty envelope text", [] { return std::string(" \r\n\t "); }},
        {"not_xml", "truncated envelope", [] { return std::string("hello, ACS"); }},
        {"truncated_inside_message", "truncated envelope", [good] { return good.substr(0, good.size() / 2); }},
        {"truncated_in_closing_tag", "truncated envelope", [good] { return good.substr(0, good.size() - 5); }},
        {"count_shorter_than_envelope", "truncated envelope", [good] { return good; }, static_cast<long>(good.size() - 10)},
        {"doctype_with_entity_expansion", "markup declarations",
         [] {
             // Each entity repeats the one before it several times, so expanding them would
             // multiply the text at every level. The refusal has to come at the declaration,
             // before the reference in the value is reached.
             return std::string("<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lol\">"
                                "<!ENTITY lol2 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">"
                                "<!ENTITY lol3 \"&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;\">]>") +
                    inform_with(kDeviceId, parameter("A.B", "&lol3;"));
         }},
        {"doctype_external_entity", "markup declarations",
         [] {
             // A parser that resolved this entity would place the content of a local file in the
             // parameter value.
             return std::string("<!DOCTYPE x [<!ENTITY xxe SYSTEM \"file:///etc/passwd\">]>") +
                    inform_with(kDeviceId, parameter("A.B", "&xxe;"));
         }},
        {"entity_declaration_inside_envelope", "markup declarations",
         [] { return kHead + "<!ENTITY x \"y\"><cwmp:GetRPCMethods/>" + kTail; }},
        // SOAP 1.1: a message holds no processing instruction; the XML declaration is none.
        {"processing_instruction_inside_envelope", "processing instructions (<?...?>) are not accepted",
         [] { return kHead + "<?acs-hint fast?><cwmp:GetRPCMethods/>" + kTail; }},
        {"processing_instruction_before_envelope", "processing instructions (<?...?>) are not accepted",
         [good] { return "<?xml version=\"1.0\"?><?xml-stylesheet href=\"s.xsl\"?>" + good; }},
        {"xml_declaration_inside_envelope", "processing instructions (<?...?>) are not accepted",
         [] { return kHead + "<?xml version=\"1.0\"?><cwmp:GetRPCMethods/>" + kTail; }},
        {"nesting_1000_deep", "nested too deeply", [] { return kHead + "<cwmp:Inform>" + nested(1000) + "</cwmp:Inform>" + kTail; }},
        {"nesting_one_beyond_limit", "nested too deeply",
         [] { return kHead + "<cwmp:Inform>" + nested(CWMP_MAX_DEPTH - 2) + "</cwmp:Inform>" + kTail; }},
        {"value_of_10_MB", "envelope too large", [] { return inform_with(kDeviceId, parameter("A.B", std::string(10u << 20, 'v'))); }},
        {"too_many_elements", "too many elements",
         [] {
             // Envelope, Body and Inform count too, so CWMP_MAX_ELEMENTS further elements go past
             // the limit by three.
             std::string many;
             for (int i = 0; i < CWMP_MAX_ELEMENTS; ++i) many += "<b/>";
             return kHead + "<cwmp:Inform>" + many + "</cwmp:Inform>" + kTail;
         }},
        {"too_many_attributes", "too many attributes",
         [] {
             std::string attrs;
             // The <= makes it one more than CWMP_MAX_ATTRIBUTES, all on a single element. The
             // expected reason is the part shared by the per-element and the envelope-wide error,
             // so either may come first.
             for (int i = 0; i <= CWMP_MAX_ATTRIBUTES; ++i) attrs += " a" + std::to_string(i) + "=\"\"";
             return kHead + "<cwmp:Inform" + attrs + "/>" + kTail;
         }},
        {"attributes_one_beyond_element_limit", "too many attributes on one element",
         [] { return kHead + "<cwmp:Inform" + attributes(CWMP_MAX_ELEMENT_ATTRIBUTES + 1) + "/>" + kTail; }},
        {"100000_attributes_on_one_element", "too many attributes on one element",
         [] { return kHead + "<cwmp:Inform" + attributes(100000) + "/>" + kTail; }},
        {"attributes_beyond_envelope_limit_spread_over_elements", "too many attributes in envelope",
         [] {
             // Every element carries exactly the number allowed for one element, so only the sum
             // can fail. The loop always passes the total: with limits of 100 per envelope and 30
             // per element, n takes 0, 30, 60 and 90, giving 4 elements with 120 attributes.
             std::string many;
             for (int n = 0; n <= CWMP_MAX_ATTRIBUTES; n += CWMP_MAX_ELEMENT_ATTRIBUTES)
                 many += "<b" + attributes(CWMP_MAX_ELEMENT_ATTRIBUTES) + "/>";
             return kHead + "<cwmp:Inform>" + many + "</cwmp:Inform>" + kTail;
         }},
        {"too_many_comments", "too many elements",
         [] {
             // Comments count against the element limit, otherwise a flood of them would pass
             // unbounded. The expected reason therefore speaks of elements.
             std::string many;
             for (int i = 0; i < CWMP_MAX_ELEMENTS; ++i) many += "<!---->";
             return kHead + "<cwmp:Inform>" + many + "</cwmp:Inform>" + kTail;
         }},
        {"nul_byte_inside", "NUL character", [good] { std::string s = good; s[s.find("00AABB")] = '\0'; return s; }},
        {"mismatched_tags", "malformed XML", [] { return kHead + "<cwmp:Inform><DeviceId></OUI></cwmp:Inform>" + kTail; }},
        {"unterminated_comment", "truncated envelope", [] { return kHead + "<!-- never closed <cwmp:Inform/>" + kTail; }},
        {"unterminated_attribute", "truncated envelope",
         [] { return kHead + "<cwmp:Inform a=\"open></cwmp:Inform>" + kTail; }},
        {"root_is_not_an_envelope", "not a SOAP envelope", [] { return std::string("<Envelope2><Body/></Envelope2>"); }},
        {"soap_1_2_namespace", "not a SOAP 1.1 envelope",
         [] {
             // Everything but the envelope namespace is in order, so the refusal can only come
             // from that.
             return std::string("<e:Envelope xmlns:e=\"http://www.w3.org/2003/05/soap-envelope\" "
                                "xmlns:cwmp=\"urn:dslforum-org:cwmp-1-0\"><e:Body><cwmp:GetRPCMethods/>"
                                "</e:Body></e:Envelope>");
         }},
        {"no_body", "without Body",
         [] {
             // The empty Header is there to show that a Header alone does not make up for the
             // missing Body.
             return std::string("<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Header/>"
                                "</s:Envelope>");
         }},
        {"empty_body", "empty SOAP Body", [] { return kHead + kTail; }},
        {"empty_envelope", "empty envelope",
         [] { return std::string("<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"/>"); }},
        {"unknown_cwmp_version", "not in a CWMP namespace",
         [] {
             // The namespace has the right shape but an unknown version. It must not fall back to
             // a known one.
             return std::string("<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                                "xmlns:c=\"urn:dslforum-org:cwmp-9-9\"><s:Body><c:GetRPCMethods/></s:Body>"
                                "</s:Envelope>");
         }},
        {"undeclared_prefix", "not in a CWMP namespace",
         [] {
             // The prefix looks familiar but is declared nowhere. Names are judged by namespace,
             // so the spelling "cwmp" alone must not be enough.
             return std::string("<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>"
                                "<cwmp:GetRPCMethods/></s:Body></s:Envelope>");
         }},
    };
}

class UnreadableEnvelopeTest : public ::testing::TestWithParam<Hostile> {};

TEST_P(UnreadableEnvelopeTest, EveryParseRefusesIt) {
    const Hostile &c = GetParam();
    const std::string text = c.text();
    // When cut is set, the bytes behind the count are still in the buffer but do not belong to the
    // envelope.
    const size_t count = c.cut >= 0 ? static_cast<size_t>(c.cut) : text.size();

    size_t remaining = count;
    EXPECT_EQ(cwmp_get_rpc_method_name(text.c_str(), &remaining), nullptr);
    // The exact reason is checked for the name lookup only. The two parses below merely have to
    // give some text, since they ask for an Inform or a Fault and may stumble over something else
    // first.
    EXPECT_THAT(cwmp_get_last_error(), ::testing::HasSubstr(c.reason));

    Owned<inform_struct, inform_struct_free> s(inform_struct_new(0, 0));
    EXPECT_EQ(cwmp_parse_rpc_methods("Inform", text.c_str(), &remaining, s.get()), nullptr);
    EXPECT_STRNE(cwmp_get_last_error(), "");
    // Compared after two failed calls on the same variable, so neither may have consumed anything.
    EXPECT_EQ(remaining, count);
    // Started with no events. A parse that filled the structure before noticing the damage would
    // show here.
    EXPECT_EQ(s->EventCount, 0u);

    Owned<fault_struct, fault_struct_free> f(fault_struct_new());
    EXPECT_EQ(cwmp_parse_soap_fault(text.c_str(), &remaining, f.get()), nullptr);
    EXPECT_STRNE(cwmp_get_last_error(), "");
}

INSTANTIATE_TEST_SUITE_P(Hostile, UnreadableEnvelopeTest, ::testing::ValuesIn(unreadable()),
                         [](const auto &info) { return std::string(info.param.label); });

// Well-formed envelopes whose Inform content breaks a rule or a limit.
std::vector<Hostile> bad_informs() {
    // Every case keeps the envelope itself sound, so that the failure comes from the Inform
    // content. The surrogate D800 is a number that stands for no character, and the reference to
    // it must not be turned into bytes.
    return {
        {"no_device_id", "without DeviceId", [] { return kHead + "<cwmp:Inform><Event/></cwmp:Inform>" + kTail; }},
        {"no_oui", "missing <OUI>", [] { return inform_with("<SerialNumber>SN1</SerialNumber>", ""); }},
        {"value_beyond_value_limit", "text of <Value> too long",
         [] { return inform_with(kDeviceId, parameter("A.B", std::string(CWMP_MAX_VALUE_LENGTH + 1, 'v'))); }},
        {"name_beyond_value_limit", "text of <Name> too long",
         [] { return inform_with(kDeviceId, parameter(std::string(CWMP_MAX_VALUE_LENGTH + 1, 'n'), "1")); }},
        // Entries denser than any real structure: the floor of the bound holds.
        {"list_beyond_entry_limit", "too many entries in <ParameterList>",
         [] {
             std::string empty;
             // One entry more than allowed. The entries are empty and would each fail for lack of
             // a Name, so the expected reason also demands that the number of entries is checked
             // before their content.
             for (int i = 0; i <= CWMP_MAX_LIST_ENTRIES; ++i) empty += "<ParameterValueStruct/>";
             return inform_with(kDeviceId, empty);
         }},
        {"reference_to_a_surrogate", "text of <Value> refers to no character",
         [] { return inform_with(kDeviceId, parameter("A.B", "x&#xD800;y")); }},
        {"parameter_without_name", "missing <Name>",
         [] { return inform_with(kDeviceId, "<ParameterValueStruct><Value>1</Value></ParameterValueStruct>"); }},
        {"max_envelopes_not_a_number", "invalid number in <MaxEnvelopes>",
         [] {
             // A valid DeviceId is needed here; without it the message would be refused for that
             // and the number never reached.
             return kHead + "<cwmp:Inform><DeviceId>" + kDeviceId +
                    "</DeviceId><MaxEnvelopes>many</MaxEnvelopes></cwmp:Inform>" + kTail;
         }},
        {"retry_count_negative", "invalid number in <RetryCount>",
         [] {
             // The number is well formed but negative, and is reported with the same wording as
             // text that is no number.
             return kHead + "<cwmp:Inform><DeviceId>" + kDeviceId +
                    "</DeviceId><RetryCount>-1</RetryCount></cwmp:Inform>" + kTail;
         }},
    };
}

class BadInformTest : public ::testing::TestWithParam<Hostile> {};

TEST_P(BadInformTest, NameIsReadButTheMessageIsRefused) {
    const std::string text = GetParam().text();
    size_t remaining = text.size();
    // The name lookup does not judge the arguments of a message, so it must succeed on these
    // envelopes. The refusal belongs to the parse below, which gets the same text and count.
    const char *name = cwmp_get_rpc_method_name(text.c_str(), &remaining);
    ASSERT_NE(name, nullptr) << cwmp_get_last_error();
    EXPECT_STREQ(name, "Inform");
    Owned<inform_struct, inform_struct_free> s(inform_struct_new(0, 0));
    EXPECT_EQ(cwmp_parse_rpc_methods("Inform", text.c_str(), &remaining, s.get()), nullptr);
    EXPECT_THAT(cwmp_get_last_error(), ::testing::HasSubstr(GetParam().reason));
    // Stays zero even where good entries or a good DeviceId came before the fault.
    EXPECT_EQ(s->ParameterListCount, 0u);
}

INSTANTIATE_TEST_SUITE_P(Hostile, BadInformTest, ::testing::ValuesIn(bad_informs()),
                         [](const auto &info) { return std::string(info.param.label); });

// An answer's arguments are required, as TR-069's schema has them, and a Status is 0 or 1: an answer
// that breaks either is refused, saying which; what the schema allows is read.
TEST(AnswerArguments, AnAnswerWithoutARequiredArgumentOrWithAnotherStatusIsRefused) {
    // An absent list and an empty one are different things: without ParameterList the answer is
    // refused, while an empty ParameterList element is read. A Status of -1 is a readable number,
    // so it is refused for its value and the reason names it.
    struct Case {
        const char *name;
        std::string content;  // of the message element
        const char *reason;   // "": it is read
    } cases[] = {
        {"GetParameterValuesResponse", "", "missing <ParameterList>"},
        {"GetParameterValuesResponse", "<ParameterList/>", ""},
        {"GetParameterNamesResponse", "", "missing <ParameterList>"},
        {"GetParameterAttributesResponse", "", "missing <ParameterList>"},
        {"GetRPCMethodsResponse", "", "missing <MethodList>"},
        {"SetParameterValuesResponse", "", "missing <Status>"},
        {"SetParameterValuesResponse", "<Status>7</Status>", "<Status> 7 is not 0 or 1"},
        {"SetParameterValuesResponse", "<Status>-1</Status>", "<Status> -1 is not 0 or 1"},
        {"SetParameterValuesResponse", "<Status>1</Status>", ""},
        {"AddObjectResponse", "<Status>0</Status>", "missing <InstanceNumber>"},
        {"AddObjectResponse", "<InstanceNumber>3</InstanceNumber><Status>2</Status>", "<Status> 2 is not 0 or 1"},
        {"DeleteObjectResponse", "", "missing <Status>"},
        {"DeleteObjectResponse", "<Status>0</Status>", ""},
        {"DownloadResponse", "<Status>1</Status><CompleteTime>0001-01-01T00:00:00Z</CompleteTime>",
         "missing <StartTime>"},
        {"UploadResponse", "<Status>1</Status><StartTime>0001-01-01T00:00:00Z</StartTime>", "missing <CompleteTime>"},
        {"UploadResponse",
         "<Status>0</Status><StartTime>2026-12-25T10:00:00Z</StartTime><CompleteTime>2026-12-25T10:00:09Z</CompleteTime>",
         ""},
    };
    auto parse = [](const std::string &name, const std::string &text) {
        size_t remaining = text.size();
        // Takes a new structure and its matching free function, and frees the structure before
        // returning. The caller asks for the error text only after that, so the text must not live
        // in the structure.
        auto run = [&](auto *s, auto free) {
            const bool ok = cwmp_parse_rpc_methods(name.c_str(), text.c_str(), &remaining, s) != nullptr;
            free(s);
            return ok;
        };
        if (name == "GetParameterValuesResponse")
            return run(get_parameter_values_response_struct_new(0), get_parameter_values_response_struct_free);
        if (name == "GetParameterNamesResponse")
            return run(get_parameter_names_response_struct_new(0), get_parameter_names_response_struct_free);
        if (name == "GetParameterAttributesResponse")
            return run(get_parameter_attributes_response_struct_new(0), get_parameter_attributes_response_struct_free);
        if (name == "GetRPCMethodsResponse")
            return run(get_rpc_methods_response_struct_new(nullptr, 0), get_rpc_methods_response_struct_free);
        if (name == "SetParameterValuesResponse")
            return run(set_parameter_values_response_struct_new(), set_parameter_values_response_struct_free);
        if (name == "AddObjectResponse") return run(add_object_response_struct_new(), add_object_response_struct_free);
        if (name == "DeleteObjectResponse")
            return run(delete_object_response_struct_new(), delete_object_response_struct_free);
        if (name == "DownloadResponse") return run(download_response_struct_new(), download_response_struct_free);
        // Any name not matched above ends up here with an upload structure. A new message in the
        // table needs its own branch first, or it would be parsed into the wrong type.
        return run(upload_response_struct_new(), upload_response_struct_free);
    };
    for (const Case &c : cases) {
        // Names the failing case, as all of them run in one test.
        SCOPED_TRACE(std::string(c.name) + " " + c.content);
        const std::string text = kHead + "<cwmp:" + c.name + ">" + c.content + "</cwmp:" + c.name + ">" + kTail;
        const bool read = parse(c.name, text);
        // An empty reason means the answer must be read, so success is expected exactly when the
        // first character of reason is NUL.
        EXPECT_EQ(read, !*c.reason);
        if (*c.reason) {
            // Compares the whole text, unlike the substring checks of the tables above, so a
            // change of wording in the codec shows up here.
            EXPECT_STREQ(cwmp_get_last_error(), c.reason);
        }
    }
}

TEST(Limits, EnvelopesAtTheLimitsAreRead) {
    // Envelope 1, Body 2, GetRPCMethods 3, then the nested elements up to the limit.
    std::string at_depth = kHead + "<cwmp:GetRPCMethods>" + nested(CWMP_MAX_DEPTH - 3) + "</cwmp:GetRPCMethods>" + kTail;
    size_t remaining = at_depth.size();
    // Together with the case one level deeper in the table above, this fixes the depth limit from
    // both sides.
    EXPECT_STREQ(cwmp_get_rpc_method_name(at_depth.c_str(), &remaining), "GetRPCMethods") << cwmp_get_last_error();

    // One parameter with the longest allowed value plus CWMP_MAX_LIST_ENTRIES - 1 small ones gives
    // a full list. The envelope also holds three elements and one attribute per entry, so lowering
    // the limits on size, elements or attributes can break this test although the list limit is
    // unchanged.
    std::string big = inform_with(kDeviceId, parameter("A.B", std::string(CWMP_MAX_VALUE_LENGTH, 'v')) +
                                                 many_parameters(CWMP_MAX_LIST_ENTRIES - 1));
    Owned<inform_struct, inform_struct_free> s(inform_struct_new(0, 0));
    ASSERT_TRUE(parses("Inform", big, s.get()));
    EXPECT_EQ(s->ParameterListCount, static_cast<size_t>(CWMP_MAX_LIST_ENTRIES));
    EXPECT_EQ(s->ParameterList[0].Value.len, static_cast<size_t>(CWMP_MAX_VALUE_LENGTH));
}

TEST(Limits, AttributesUpToTheElementLimitAreRead) {
    // Exactly the limit passes here, while one attribute more is refused in the table above.
    std::string text = kHead + "<cwmp:GetRPCMethods" + attributes(CWMP_MAX_ELEMENT_ATTRIBUTES) + "/>" + kTail;
    size_t remaining = text.size();
    EXPECT_STREQ(cwmp_get_rpc_method_name(text.c_str(), &remaining), "GetRPCMethods") << cwmp_get_last_error();
}

TEST(Limits, UnknownEntityIsNotExpanded) {
    // No declaration for this entity exists, and none could be given since declarations are
    // refused. The reference is neither an error nor dropped: it stays in the value as the
    // characters that were sent.
    std::string text = inform_with(kDeviceId, parameter("A.B", "&undefined;"));
    Owned<inform_struct, inform_struct_free> s(inform_struct_new(0, 0));
    ASSERT_TRUE(parses("Inform", text, s.get()));
    ASSERT_EQ(s->ParameterListCount, 1u);
    EXPECT_EQ(str(s->ParameterList[0].Value), "&undefined;");
}

TEST(Misuse, NullArgumentsAndUnknownNamesFailCleanly) {
    // A plausible count, so that the first call can fail only because of the null text.
    size_t remaining = 10;
    EXPECT_EQ(cwmp_get_rpc_method_name(nullptr, &remaining), nullptr);
    EXPECT_EQ(cwmp_get_rpc_method_name("<a/>", nullptr), nullptr);
    std::string text = kHead + "<cwmp:GetRPCMethods/>" + kTail;
    remaining = text.size();
    EXPECT_EQ(cwmp_parse_rpc_methods(nullptr, text.c_str(), &remaining, nullptr), nullptr);
    // A message name the codec does not handle is refused before the structure matters.
    EXPECT_EQ(cwmp_parse_rpc_methods("ScheduleInform", text.c_str(), &remaining, nullptr), nullptr);
    EXPECT_EQ(cwmp_parse_rpc_methods("Inform", text.c_str(), &remaining, nullptr), nullptr)
        << "a message with content needs its structure";
    EXPECT_EQ(cwmp_parse_rpc_methods("Reboot", text.c_str(), &remaining, nullptr), nullptr);
    EXPECT_STRNE(cwmp_get_last_error(), "");
    // GetRPCMethods carries no arguments, so here a null structure is accepted. That the call
    // succeeds also shows that the failed calls before it left the count usable.
    EXPECT_NE(cwmp_parse_rpc_methods("GetRPCMethods", text.c_str(), &remaining, nullptr), nullptr);
    // Success must clear the error text left by the failures above.
    EXPECT_STREQ(cwmp_get_last_error(), "");

    char buf[64];
    size_t free_count = sizeof buf;
    EXPECT_EQ(cwmp_build_rpc_methods("ScheduleInform", buf, &free_count, nullptr), nullptr);
    EXPECT_EQ(cwmp_build_rpc_methods("Download", buf, &free_count, nullptr), nullptr);
    EXPECT_EQ(cwmp_build_soap_env_end(nullptr, &free_count), nullptr);
    // 7 is none of the known versions, and must be refused instead of giving an envelope with some
    // default namespace.
    EXPECT_EQ(cwmp_build_soap_env_begin_version(buf, &free_count, 7), nullptr);
    // Checked once after four failed builds: none of them may have taken space from the buffer.
    EXPECT_EQ(free_count, sizeof buf);
}

}  // namespace
