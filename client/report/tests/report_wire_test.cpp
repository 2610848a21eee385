// The port sample query against a scripted hub: the six fields it sends, and the reply shapes it
// tells apart (a refusal, no sample, a paged list, a record cut short, no answer).
#include <gtest/gtest.h>

#include "client/report/port_sample_query.h"
#include "platform/wirelink/packet_reader.h"
#include "plugins/common/tests/scripted_hub.h"

namespace {

using qarv::packet::PacketWriter;
using qarv::plugin::test::Bytes;
using qarv::plugin::test::replyWriter;
using qarv::plugin::test::ScriptedHub;

struct Packet {
  int count, number;
  int samples;       // records of this packet
  bool cutLast = false;  // the last record lacks its data
};

TEST(ReportWire, RepliesToleratedAndTellingRefusalFromNoSample) {
  struct Case {
    const char* name;
    bool headerOnly;
    bool silent;
    std::vector<Packet> packets;
    int result;
    size_t samples;
  } cases[] = {
      {"refusal: the header alone", true, false, {}, kPortSamplesFailed, 0},
      {"no sample: count 0, number 0", false, false, {{0, 0, 0}}, kPortSamplesNone, 0},
      {"25 samples in three packets", false, false, {{3, 1, 10}, {3, 2, 10}, {3, 3, 5}}, kPortSamplesRead, 25},
      {"ten samples in one packet", false, false, {{1, 1, 10}}, kPortSamplesRead, 10},
      {"a record without its data", false, false, {{2, 1, 10}, {2, 2, 3, true}}, kPortSamplesFailed, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedHub hub([&](ScriptedHub::Session& s, const Bytes&) {
      if (c.headerOnly) {
        PacketWriter w = replyWriter();
        s.send(w);
      }
      int id = 0;
      for (const Packet& p : c.packets) {
        PacketWriter w = replyWriter();
        w.addInt("count", p.count);
        w.addInt("number", p.number);
        for (int i = 0; i < p.samples; ++i) {
          ++id;
          w.addSequence("sample", i + 1);
          w.addInt("id", id);
          w.addInt("itemtype", 6);
          w.addInt("deviceid", 7);
          w.addInt("time", 1000 + id);
          w.addInt("portindex", 2);
          if (!(p.cutLast && i + 1 == p.samples)) w.addString("data", std::string(id == 1 ? 256 : 4, '7'));
        }
        s.send(w);
      }
    });
    std::vector<DataStatResult> samples;
    EXPECT_EQ(queryPortDataResultRequest("127.0.0.1", hub.port(), 6, 7, 2, 100, 200, 300, samples), c.result);
    ASSERT_EQ(samples.size(), c.samples);
    for (size_t i = 0; i < samples.size(); ++i) EXPECT_EQ(samples[i].time, 1001 + static_cast<int>(i));
    if (!samples.empty()) {
      EXPECT_EQ(samples[0].data.size(), 256u);
    }
  }
}

TEST(ReportWire, SendsTheSixIntegersOfTheQuery) {
  ScriptedHub hub([](ScriptedHub::Session& s, const Bytes&) {
    PacketWriter w = replyWriter();
    w.addInt("count", 0);
    w.addInt("number", 0);
    s.send(w);
  });
  std::vector<DataStatResult> samples;
  ASSERT_EQ(queryPortDataResultRequest("127.0.0.1", hub.port(), 0, 42, 0, 1709251200, 1709337601, 300, samples),
            kPortSamplesNone);
  const std::vector<Bytes> packets = hub.packets();
  ASSERT_EQ(packets.size(), 1u);
  const Bytes& p = packets[0];
  EXPECT_EQ(std::vector<int>(p.begin(), p.begin() + 6), (std::vector<int>{1, 5, 1, 19, 0, 1}));
  const qarv::packet::LogContext quiet{};
  qarv::packet::FieldReader r(quiet, p.data(), static_cast<int>(p.size()));
  std::vector<int> fields(6);
  const char* names[] = {"itemtype", "deviceid", "portindex", "starttime", "endtime", "sampletime"};
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(r.readInt(names[i], fields[i])) << names[i];
  EXPECT_EQ(fields, (std::vector<int>{0, 42, 0, 1709251200, 1709337601, 300}));
}

TEST(ReportWire, NoAnswerEndsAsAFailure) {
  ScriptedHub hub([](ScriptedHub::Session& s, const Bytes&) {
    Bytes more;
    s.next(more, 11000);  // says nothing until the client gives up
  });
  std::vector<DataStatResult> samples;
  EXPECT_EQ(queryPortDataResultRequest("127.0.0.1", hub.port(), 2, 7, 1, 0, 10, 0, samples), kPortSamplesFailed);
  EXPECT_TRUE(samples.empty());
}

}  // namespace
