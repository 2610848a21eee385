// Texts are escaped on output and unescaped on input, so any text survives the trip unchanged.
#include <cstring>
#include <vector>

#include "codec_test_util.h"

using namespace soapcodec_test;

namespace {

// Sends awkward texts through the codec's build and parse functions and compares what comes back
// with what went in. The parameterised test builds one envelope and reads it twice, first for the
// message and then for the header. The single tests pin the exact escaped output, two builds that
// must fail, and references written by hand instead of by the builder.
class EscapingTest : public ::testing::TestWithParam<std::string> {};

TEST_P(EscapingTest, NameValueAndKeySurviveTheRoundTrip) {
    const std::string &text = GetParam();
    Owned<set_parameter_values_struct, set_parameter_values_struct_free> s(
        set_parameter_values_struct_new(text.c_str(), 1));
    // The same text serves as name, value and ParameterKey, and through the last argument of
    // envelope() as the header ID, so one envelope covers them all.
    s->ParameterList[0] = {cwmp_text{text.data(), text.size()}, CWMP_TYPE_STRING, cwmp_text{text.data(), text.size()}, 0};
    std::string xml = envelope("SetParameterValues", s.get(), CWMP_VERSION_1_0, text.c_str());
    ASSERT_FALSE(xml.empty()) << cwmp_get_last_error();

    // Between the tags no raw markup character remains.
    std::string::size_type start = xml.find("<ParameterKey>") + 14;
    std::string key = xml.substr(start, xml.find("</ParameterKey>") - start);
    // '&' is not in the set because escapes themselves start with it. A raw CR is, since XML
    // readers turn it into LF and the text would come back changed.
    EXPECT_EQ(key.find_first_of("<>\"'\r"), std::string::npos) << key;

    Owned<set_parameter_values_struct, set_parameter_values_struct_free> back(
        set_parameter_values_struct_new(nullptr, 0));
    ASSERT_TRUE(parses("SetParameterValues", xml, back.get()));
    EXPECT_EQ(str(back->ParameterKey), text);
    ASSERT_EQ(back->ParameterListCount, 1u);
    EXPECT_EQ(str(back->ParameterList[0].Value), text);

    Owned<soap_header_struct, soap_header_struct_free> h(soap_header_struct_new());
    size_t remaining = xml.size();
    ASSERT_NE(cwmp_parse_soap_header(xml.c_str(), &remaining, h.get()), nullptr) << cwmp_get_last_error();
    EXPECT_EQ(str(h->ID), text);
}

// The text that already looks escaped needs its '&' escaped again, or it would come back as "&
// stays literal".
INSTANTIATE_TEST_SUITE_P(Texts, EscapingTest,
                         ::testing::Values(std::string("<tag>"), std::string("a&b"), std::string("\"quoted\""),
                                           std::string("it's"), std::string("&amp; stays literal"),
                                           std::string("]]> and <![CDATA["), std::string("<>&\"'"),
                                           std::string("line\nnext\ttab"), std::string("cr\rlf"),
                                           std::string("\xE4\xB8\xAD\xE6\x96\x87 UTF-8")));

TEST(Escaping, NamesAreEscapedToo) {
    Owned<get_parameter_values_struct, get_parameter_values_struct_free> s(get_parameter_values_struct_new(1));
    s->ParameterNames[0] = cwmp_text_of("A.<x>&'\".");
    std::string xml = envelope("GetParameterValues", s.get());
    EXPECT_NE(xml.find("<string>A.&lt;x&gt;&amp;&apos;&quot;.</string>"), std::string::npos) << xml;
    Owned<get_parameter_values_struct, get_parameter_values_struct_free> back(get_parameter_values_struct_new(0));
    ASSERT_TRUE(parses("GetParameterValues", xml, back.get()));
    EXPECT_EQ(str(back->ParameterNames[0]), "A.<x>&'\".");
}

TEST(Escaping, ControlCharacterFailsTheBuildAndWritesNothing) {
    // The hex escape ends at 'k', which is no hex digit. XML 1.0 cannot express U+0001, not even
    // as a character reference, so only a failed build is correct.
    Owned<reboot_struct, reboot_struct_free> s(reboot_struct_new("bad\x01key"));
    char buf[1024];
    // The fill makes a write at the start of the buffer visible below.
    std::memset(buf, 'z', sizeof buf);
    size_t free_count = sizeof buf;
    EXPECT_EQ(cwmp_build_rpc_methods("Reboot", buf, &free_count, s.get()), nullptr);
    EXPECT_STRNE(cwmp_get_last_error(), "");
    EXPECT_EQ(free_count, sizeof buf);
    EXPECT_EQ(buf[0], 'z');
}

TEST(Escaping, TextWithLengthButNoCharactersFailsTheBuild) {
    Owned<reboot_struct, reboot_struct_free> s(reboot_struct_new(nullptr));
    // The length now claims three characters although none were given.
    s->CommandKey.len = 3;
    char buf[1024];
    size_t free_count = sizeof buf;
    EXPECT_EQ(cwmp_build_rpc_methods("Reboot", buf, &free_count, s.get()), nullptr);
}

TEST(Escaping, CharacterReferencesAreDecodedOnInput) {
    std::string xml =
        "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" xmlns:c=\"urn:dslforum-org:cwmp-1-0\">"
        "<s:Body><c:Reboot><CommandKey>&#60;&#x3E;&amp;&quot;&apos;&#x4E2D;</CommandKey></c:Reboot></s:Body>"
        "</s:Envelope>";
    Owned<reboot_struct, reboot_struct_free> s(reboot_struct_new(nullptr));
    ASSERT_TRUE(parses("Reboot", xml, s.get()));
    // Decimal 60 is '<', hex 3E is '>', and U+4E2D becomes the three UTF-8 bytes E4 B8 AD.
    EXPECT_EQ(str(s->CommandKey), "<>&\"'\xE4\xB8\xAD");
}

}  // namespace
