// A POST body holding several envelopes is cut as the CWMP endpoint does it: search ":Envelope",
// hand over the text behind it, and continue from the position the codec returns.
#include <cstring>
#include <thread>
#include <vector>

#include <gmock/gmock.h>

#include "codec_test_util.h"

using namespace soapcodec_test;

namespace {

// Two envelopes that differ where the tests look: the first has a cwmp-1-0 namespace and a header,
// the second cwmp-1-1 and no header. The XML comment in the first holds a decoy closing tag, so a
// plain text search would cut there, before Event and MaxEnvelopes. The namespace URL spells
// envelope in lower case behind a slash, so it never matches the case-sensitive search for
// ":Envelope". Changing any of this text can move the offsets the tests derive from it.
const char *kInformThenTransferComplete =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"\n"
    "  xmlns:cwmp=\"urn:dslforum-org:cwmp-1-0\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n"
    "<soap:Header><cwmp:ID soap:mustUnderstand=\"1\">5</cwmp:ID></soap:Header>\n"
    "<soap:Body><cwmp:Inform><DeviceId><OUI>00AABB</OUI><SerialNumber>SN1</SerialNumber></DeviceId>\n"
    "<!-- a comment that mentions </soap:Envelope> -->\n"
    "<Event><EventStruct><EventCode>7 TRANSFER COMPLETE</EventCode><CommandKey/></EventStruct></Event>\n"
    "<MaxEnvelopes>2</MaxEnvelopes><ParameterList/></cwmp:Inform></soap:Body>\n"
    "</soap:Envelope>\n"
    "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"\n"
    "  xmlns:cwmp=\"urn:dslforum-org:cwmp-1-1\">\n"
    "<soap:Body><cwmp:TransferComplete><CommandKey>12 device 00AABB-SN1 Download</CommandKey>\n"
    "<FaultStruct><FaultCode>0</FaultCode><FaultString/></FaultStruct>\n"
    "<StartTime>2024-05-01T10:00:00Z</StartTime><CompleteTime>2024-05-01T10:00:09Z</CompleteTime>\n"
    "</cwmp:TransferComplete></soap:Body>\n"
    "</soap:Envelope>\n";

TEST(EnvelopeCutting, EachEnvelopeOfAPostIsReadInTurn) {
    const std::string body = kInformThenTransferComplete;
    const char *end = body.c_str() + body.size();
    const char *pos = body.c_str();
    std::vector<std::string> names;
    Owned<inform_struct, inform_struct_free> inform(inform_struct_new(0, 0));
    Owned<transfer_complete_struct, transfer_complete_struct_free> tc(transfer_complete_struct_new());

    // Two envelopes need two full rounds, and the third finds no marker and breaks. The bound of
    // ten ends the loop with a failed comparison of names should the returned position ever stop
    // advancing.
    for (int guard = 0; guard < 10; ++guard) {
        const char *at = std::strstr(pos, ":Envelope");
        if (!at) break;
        // The marker is 9 characters long, so pos lands inside the opening tag, right before its
        // attributes. The codec has to cope with text that starts in the middle of a tag.
        pos = at + 9;
        size_t remaining = static_cast<size_t>(end - pos);
        const char *name = cwmp_get_rpc_method_name(pos, &remaining);
        ASSERT_NE(name, nullptr) << cwmp_get_last_error();
        names.emplace_back(name);
        // The parser gets the count as the name lookup left it, together with the same pos, so
        // this relies on the lookup leaving a count that still fits that start.
        size_t copy = remaining;
        const char *next = nullptr;
        if (names.back() == "Inform")
            next = cwmp_parse_rpc_methods("Inform", pos, &copy, inform.get());
        else if (names.back() == "TransferComplete")
            next = cwmp_parse_rpc_methods("TransferComplete", pos, &copy, tc.get());
        // A method name other than the two handled above leaves next null and ends the test here.
        ASSERT_NE(next, nullptr) << cwmp_get_last_error();
        // The count left covers everything from next to the end of the whole POST, not just to the
        // end of this envelope.
        EXPECT_EQ(copy, static_cast<size_t>(end - next));
        EXPECT_EQ(std::string(next, 16), "</soap:Envelope>") << "the closing tag of the same envelope";
        pos = next;
        // next points at the closing tag, which contains ":Envelope" too. Stepping over that
        // marker here keeps the next round from taking the end of this envelope for the start of
        // another.
        at = std::strstr(pos, ":Envelope");
        if (!at) break;
        pos = at + 9;
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Inform", "TransferComplete"}));
    // The two version checks, here and for tc, show that each envelope is judged by its own
    // namespace and that nothing carries over from the one read before.
    EXPECT_EQ(inform->head.cwmp_version, CWMP_VERSION_1_0);
    EXPECT_EQ(inform->MaxEnvelopes, 2u);
    ASSERT_EQ(inform->EventCount, 1u);
    EXPECT_EQ(str(inform->Event[0].EventCode), "7 TRANSFER COMPLETE");
    EXPECT_EQ(tc->head.cwmp_version, CWMP_VERSION_1_1);
    EXPECT_EQ(str(tc->CommandKey), "12 device 00AABB-SN1 Download");
    EXPECT_EQ(tc->FaultStruct.FaultCode, 0);
    EXPECT_EQ(str(tc->CompleteTime), "2024-05-01T10:00:09Z");
}

TEST(EnvelopeCutting, OnlyTheFirstEnvelopeIsRead) {
    const std::string body = kInformThenTransferComplete;
    size_t remaining = body.size();
    EXPECT_STREQ(cwmp_get_rpc_method_name(body.c_str(), &remaining), "Inform");
    // The second envelope alone, from its opening tag.
    const char *second = std::strstr(body.c_str() + body.find("</soap:Envelope>") + 1, "<soap:Envelope");
    // The find above stops at the decoy tag in the XML comment, which does no harm:
    // "<soap:Envelope" cannot match a closing tag because of its slash, so the search still runs
    // on to the second opening tag.
    ASSERT_NE(second, nullptr);
    remaining = body.size() - static_cast<size_t>(second - body.c_str());
    EXPECT_STREQ(cwmp_get_rpc_method_name(second, &remaining), "TransferComplete");
}

TEST(EnvelopeCutting, HeaderIsReadFromTheRestOfAnEnvelope) {
    const std::string body = kInformThenTransferComplete;
    const char *pos = std::strstr(body.c_str(), ":Envelope") + 9;
    size_t remaining = body.size() - static_cast<size_t>(pos - body.c_str());
    Owned<soap_header_struct, soap_header_struct_free> h(soap_header_struct_new());
    ASSERT_NE(cwmp_parse_soap_header(pos, &remaining, h.get()), nullptr) << cwmp_get_last_error();
    EXPECT_EQ(str(h->ID), "5");
    // The header in the text has no HoldRequests element, so the field is expected to be 0.
    EXPECT_EQ(h->HoldRequests, 0);
}

// Cutting without parsing tells where the envelope ends, or where reading stopped when it cannot be
// cut out, so that a caller never reads the rest of a body again for each later marker.
TEST(EnvelopeCutting, FindingTheEndTellsWhereToGoOn) {
    const std::string two = kInformThenTransferComplete;
    // Searching for the closing tag together with the next opening tag skips the decoy, which is
    // followed by " -->" instead of a line break.
    const size_t first_close = two.find("</soap:Envelope>\n<soap:Envelope");
    const std::string head =
        "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>";
    std::string markers;
    for (int i = 0; i < 1000; ++i) markers += ":Envelope";
    // Offsets count from the start of text, even when reading starts later at from. In
    // rest_of_the_second, 16 skips the closing tag and 15 the line break plus "<soap:Envelope", so
    // reading starts right behind the second marker. In malformed_tag_early, reading stops 4
    // characters into "<a <b>", just behind the second "<".
    struct Case {
        const char *label;
        std::string text;
        size_t from;         // where the handed-over text starts
        long found_at;       // offset of the closing tag in text, or -1 when it cannot be cut out
        long stopped_at;     // on failure: where reading stopped (-1: the end of the text)
        const char *reason;  // on failure: part of the error text
    } cases[] = {
        {"whole_text_of_two", two, 0, static_cast<long>(first_close), 0, ""},
        {"rest_behind_the_first_marker", two, two.find(":Envelope") + 9, static_cast<long>(first_close), 0, ""},
        {"rest_of_the_second", two, first_close + 16 + 15, static_cast<long>(two.rfind("</soap:Envelope>")), 0, ""},
        {"only_markers", markers, 9, -1, -1, "truncated envelope"},
        {"comment_never_closed_full_of_markers", head + "<!--" + markers, 0, -1, -1, "truncated envelope"},
        {"attribute_never_closed", head + "<a b=\"" + markers, 0, -1, -1, "truncated envelope"},
        {"malformed_tag_early", head + "<a <b>" + markers, 0, -1, static_cast<long>(head.size() + 4), "malformed tag"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        const char *text = c.text.c_str() + c.from;
        size_t remaining = c.text.size() - c.from;
        const char *end = cwmp_find_envelope_end(text, &remaining);
        if (c.found_at >= 0) {
            ASSERT_NE(end, nullptr) << cwmp_get_last_error();
            EXPECT_EQ(end - c.text.c_str(), c.found_at);
            // On success the count runs from the closing tag, that tag included, to the end of the
            // text.
            EXPECT_EQ(remaining, c.text.size() - static_cast<size_t>(c.found_at));
            EXPECT_STREQ(cwmp_get_last_error(), "");
        } else {
            EXPECT_EQ(end, nullptr);
            EXPECT_THAT(cwmp_get_last_error(), ::testing::HasSubstr(c.reason));
            // For -1 the expected rest is 0, so a caller has nothing left to search although the
            // text is full of markers. For malformed_tag_early it is 6 + 9000 - 4 = 9002
            // characters.
            size_t stopped = c.stopped_at < 0 ? c.text.size() : static_cast<size_t>(c.stopped_at);
            EXPECT_EQ(remaining, c.text.size() - stopped);
        }
    }
    size_t remaining = 5;
    // A null text must leave the count as it was, unlike the failures above, which move it to
    // where reading stopped.
    EXPECT_EQ(cwmp_find_envelope_end(nullptr, &remaining), nullptr);
    EXPECT_EQ(remaining, 5u);
    EXPECT_EQ(cwmp_find_envelope_end("<a/>", nullptr), nullptr);
}

TEST(EnvelopeCutting, ThreadsKeepTheirOwnNamesAndErrors) {
    Owned<reboot_struct, reboot_struct_free> r(reboot_struct_new("k"));
    const std::string good = envelope("Reboot", r.get());
    const std::string bad = good.substr(0, good.size() / 2);
    std::vector<std::thread> threads;
    // Each thread writes only its own slot, so no lock is needed, and the slots are compared only
    // after all threads have been joined.
    std::vector<int> failures(8, 0);
    for (int t = 0; t < 8; ++t) {
        // t is captured by value because the loop goes on changing it while the threads run. The
        // texts and failures are captured by reference and outlive the threads thanks to the join
        // below.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 300; ++i) {
                const std::string &text = (t % 2) ? bad : good;
                size_t remaining = text.size();
                const char *name = cwmp_get_rpc_method_name(text.c_str(), &remaining);
                // Odd threads must see a null name and an error text, even ones the name and an
                // empty error. If that state were shared between threads, a good reading could
                // show the error of a bad one running beside it.
                bool right = (t % 2) ? (name == nullptr && *cwmp_get_last_error() != '\0')
                                     : (name && std::strcmp(name, "Reboot") == 0 && *cwmp_get_last_error() == '\0');
                if (!right) ++failures[t];
            }
        });
    }
    for (auto &th : threads) th.join();
    EXPECT_EQ(failures, std::vector<int>(8, 0));
}

}  // namespace

// The same buffer read again after it was written over: each reading sees the text as it stands.
TEST(EnvelopeCutting, ABufferWrittenOverBetweenTwoReadingsIsReadAnew) {
    // This local name hides the envelope function that the thread test calls.
    auto envelope = [](const char *serial) {
        return std::string("<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\""
                           " xmlns:cwmp=\"urn:dslforum-org:cwmp-1-0\"><soap:Body><cwmp:Inform><DeviceId>"
                           "<OUI>00AABB</OUI><SerialNumber>") +
               serial + "</SerialNumber></DeviceId><Event/><MaxEnvelopes>1</MaxEnvelopes><ParameterList/>"
                        "</cwmp:Inform></soap:Body></soap:Envelope>";
    };
    std::string buffer = envelope("SN-ONE");
    // The serials have the same length, so the copy fills the buffer exactly. The order covers a
    // changed text, a repeated one and a return to an earlier one; a result remembered by address
    // and size alone would give a stale serial.
    for (const char *serial : {"SN-ONE", "SN-TWO", "SN-TWO", "SN-ONE"}) {
        SCOPED_TRACE(serial);
        const std::string text = envelope(serial);
        std::memcpy(buffer.data(), text.data(), text.size());  // same address, same size
        const char *body = buffer.c_str() + buffer.find(":Envelope") + 9;
        size_t remaining = buffer.size() - static_cast<size_t>(body - buffer.c_str());
        // A new struct in each round ensures that the serial compared below comes from this
        // reading and not from the one before.
        Owned<inform_struct, inform_struct_free> inform(inform_struct_new(0, 0));
        ASSERT_NE(cwmp_get_rpc_method_name(body, &remaining), nullptr) << cwmp_get_last_error();
        ASSERT_NE(cwmp_parse_rpc_methods("Inform", body, &remaining, inform.get()), nullptr) << cwmp_get_last_error();
        EXPECT_EQ(str(inform->DeviceId.SerialNumber), serial);
    }
}

// The same text at another address: the reading points into the buffer it was given; nothing at all
// right after is still refused.
TEST(EnvelopeCutting, TheSameTextElsewhereIsCutInItsOwnBuffer) {
    const std::string first = kInformThenTransferComplete;
    const std::string second = first;
    // Going back to the first buffer after the second checks that a result does not stick to the
    // buffer read last.
    for (const std::string *buffer : {&first, &second, &first}) {
        const char *body = buffer->c_str() + buffer->find(":Envelope") + 9;
        size_t remaining = buffer->size() - static_cast<size_t>(body - buffer->c_str());
        ASSERT_STREQ(cwmp_get_rpc_method_name(body, &remaining), "Inform");
        Owned<inform_struct, inform_struct_free> inform(inform_struct_new(0, 0));
        const char *next = cwmp_parse_rpc_methods("Inform", body, &remaining, inform.get());
        ASSERT_NE(next, nullptr) << cwmp_get_last_error();
        // The decoy in the XML comment follows a space, so asking for a line break in front finds
        // the real closing tag, and adding 1 steps over that line break.
        const size_t close = buffer->find("\n</soap:Envelope>") + 1;  // not the one in the comment
        // This compares addresses, not text, because both buffers hold the same characters and
        // only the address tells which one was read.
        EXPECT_EQ(next, buffer->c_str() + close);
        EXPECT_EQ(remaining, buffer->size() - close);
        // The same body was read successfully just before, yet a count of zero must still give
        // null.
        size_t none = 0;
        EXPECT_EQ(cwmp_get_rpc_method_name(body, &none), nullptr);
    }
}
