// Answers of whole data models: every answer of real parameters within the envelope bound a program
// sets is read whole, whatever its count of parameters; beyond the bound, or denser than any real
// structure, an envelope is refused with the reason.
#include <gmock/gmock.h>

#include "codec_test_util.h"

using namespace soapcodec_test;

namespace {

const std::string kHead =
    "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\" "
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
    "xmlns:cwmp=\"urn:dslforum-org:cwmp-1-0\"><soap:Header><cwmp:ID soap:mustUnderstand=\"1\">gpv-1</cwmp:ID>"
    "</soap:Header><soap:Body><cwmp:GetParameterValuesResponse><ParameterList>";
const std::string kTail = "</ParameterList></cwmp:GetParameterValuesResponse></soap:Body></soap:Envelope>";

// An answer of `count` parameters, each value `value_bytes` long; entries may be written
// compactly (no xsi:type), as some CPEs do.
std::string answer(size_t count, size_t value_bytes, bool typed = true) {
    const std::string value(value_bytes, 'v');
    std::string s = kHead;
    s.reserve(kHead.size() + count * (value_bytes + 140) + kTail.size());
    for (size_t i = 1; i <= count; ++i) {
        s += "<ParameterValueStruct><Name>Device.X.Table.";
        s += std::to_string(i);
        s += typed ? ".Data</Name><Value xsi:type=\"xsd:string\">" : ".Data</Name><Value>";
        s += value;
        s += "</Value></ParameterValueStruct>";
    }
    return s + kTail;
}

class LargeAnswers : public ::testing::Test {
protected:
    // As the ACS sets it for answers of 16 MiB, in any encoding it reads.
    void SetUp() override { cwmp_set_max_envelope_bytes(32u << 20); }
    void TearDown() override { cwmp_set_max_envelope_bytes(0); }
};

TEST_F(LargeAnswers, AnswersOfWholeDataModelsAreReadWhole) {
    struct Case {
        const char *name;
        size_t count, value_bytes;
        bool typed;
    } cases[] = {
        {"4.1 MB", 4100, 900, true},        {"6 MB", 6000, 900, true},
        {"15 MB", 15000, 900, true},        {"16,300 compact", 16300, 4, false},
        {"16,500 compact", 16500, 4, false}, {"20,000", 20000, 16, true},
        {"150,000 compact", 150000, 1, false},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        const std::string text = answer(k.count, k.value_bytes, k.typed);
        Owned<get_parameter_values_response_struct, get_parameter_values_response_struct_free> r(
            get_parameter_values_response_struct_new(0));
        ASSERT_TRUE(parses("GetParameterValuesResponse", text, r.get())) << text.size() << " bytes";
        ASSERT_EQ(r->ParameterListCount, k.count);
        EXPECT_EQ(str(r->ParameterList[k.count - 1].Name), "Device.X.Table." + std::to_string(k.count) + ".Data");
        EXPECT_EQ(r->ParameterList[k.count - 1].Value.len, k.value_bytes);
    }
}

TEST_F(LargeAnswers, AnEnvelopeBeyondTheBoundOrDenserThanRealStructuresIsRefused) {
    std::string empty_entries = kHead, elements = kHead;
    while (empty_entries.size() < (4u << 20)) empty_entries += "<ParameterValueStruct/>";
    while (elements.size() < (16u << 20)) elements += "<a/>";
    struct Case {
        const char *name;
        size_t bound;  // the process's envelope bound
        std::string text;
        const char *reason;
    } cases[] = {
        {"15 MB under the default bound", 0, answer(15000, 900), "envelope too large"},
        {"40 MB under a bound of 32 MiB", 32u << 20, answer(40000, 900), "envelope too large"},
        {"an entry per 23 bytes", 32u << 20, empty_entries + kTail, "too many entries in <ParameterList>"},
        {"an element per 4 bytes", 32u << 20, elements + kTail, "too many elements in envelope"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        cwmp_set_max_envelope_bytes(k.bound);
        Owned<get_parameter_values_response_struct, get_parameter_values_response_struct_free> r(
            get_parameter_values_response_struct_new(0));
        EXPECT_FALSE(parses("GetParameterValuesResponse", k.text, r.get()));
        EXPECT_THAT(cwmp_get_last_error(), ::testing::HasSubstr(k.reason));
        EXPECT_EQ(r->ParameterListCount, 0u);
    }
}

}  // namespace
