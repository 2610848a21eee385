// The telemetry requests against a scripted hub: the reply shapes the module uses for a refusal, an
// empty list and a paged list, told apart as the callers rely on.
#include <gtest/gtest.h>

#include "plugins/common/tests/scripted_hub.h"
#include "plugins/telemetry/telemetry_requests.h"

using namespace qarv::telemetry;

namespace {

using qarv::packet::PacketWriter;
using qarv::plugin::test::Bytes;
using qarv::plugin::test::replyWriter;
using qarv::plugin::test::ScriptedHub;

// One scripted reply packet. `count` is the number of packets in the whole reply and `number` this
// packet's place from 1, so three samples spread over two packets carry count 2, not 3.
struct SamplePacket {
  int count, number, lastTime;
  std::vector<int> times;  // one sample of port 1 per entry
};

// The refusal and the reply without new samples both give 0 and leave the time at 500, so a caller
// sees no difference between them. In the paged case the time becomes 900 although the newest
// sample is from 630, which proves that it is taken from the packet's own field and not from the
// samples.
TEST(TelemetryWire, SamplesCarryTheLastTimeInEveryPacket) {
  struct Case {
    const char* name;
    bool headerOnly;
    std::vector<SamplePacket> packets;
    int result;
    int lastTime;  // written back (starts at 500)
    std::vector<int> times;
  } cases[] = {
      {"refusal: the header alone", true, {}, 0, 500, {}},
      {"no new sample: count 0 with the time sent", false, {{0, 0, 500, {}}}, 0, 500, {}},
      {"two packets", false, {{2, 1, 900, {610, 620}}, {2, 2, 900, {630}}}, 1, 900, {610, 620, 630}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedHub hub([&](ScriptedHub::Session& s, const Bytes&) {
      // The refusal case has no packets, so this header is its whole reply and the loop below
      // sends nothing.
      if (c.headerOnly) {
        PacketWriter w = replyWriter();
        s.send(w);
      }
      for (const SamplePacket& p : c.packets) {
        PacketWriter w = replyWriter();
        w.addInt("count", p.count);
        w.addInt("number", p.number);
        w.addInt("lasttime", p.lastTime);
        for (size_t i = 0; i < p.times.size(); ++i) {
          // The sequence number starts again at 1 in each packet: 610 and 620 go out as 1 and 2,
          // then 630 as 1 again.
          w.addSequence("sample", static_cast<int>(i + 1));
          w.addInt("id", p.times[i]);
          w.addInt("itemtype", 3);
          w.addInt("deviceid", 7);
          w.addInt("time", p.times[i]);
          w.addInt("portindex", 1);
          w.addString("data", "1000");
        }
        s.send(w);
      }
    });
    int lastTime = 500;
    std::vector<DataStatResult> samples;
    EXPECT_EQ(queryLastUpdateDataResultRequest("127.0.0.1", hub.port(), 3, 7, lastTime, samples), c.result);
    EXPECT_EQ(lastTime, c.lastTime);
    std::vector<int> times;
    for (const DataStatResult& s : samples) times.push_back(s.time);
    // Comparing the times as a list also checks that the second packet's samples are appended
    // behind the first's.
    EXPECT_EQ(times, c.times);
  }
}

// The list stays empty in both cases, so the result alone tells a refusal (0) from a list that has
// no entries (1).
TEST(TelemetryWire, AMonitorListRefusalIsNotAnEmptyList) {
  struct Case {
    const char* name;
    bool headerOnly;
    int result;
  } cases[] = {{"header alone", true, 0}, {"count 0, number 0", false, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedHub hub([&](ScriptedHub::Session& s, const Bytes&) {
      PacketWriter w = replyWriter();
      if (!c.headerOnly) {
        w.addInt("count", 0);
        w.addInt("number", 0);
      }
      s.send(w);
    });
    std::vector<DataStatDevice> monitors;
    EXPECT_EQ(queryAllDataStatDeviceRequest("127.0.0.1", hub.port(), monitors), c.result);
    // The handler ignores the request bytes, so one hub gives the filtered query the same reply as
    // the full one.
    EXPECT_EQ(queryDataStatDeviceRequest("127.0.0.1", hub.port(), "ITEMTYPE=1 AND", monitors), c.result);
    EXPECT_TRUE(monitors.empty());
  }
}

TEST(TelemetryWire, TextsOverTheModulesLimitsFailBeforeConnecting) {
  ScriptedHub hub([](ScriptedHub::Session&, const Bytes&) {});
  std::vector<DataStatDevice> monitors;
  EXPECT_EQ(queryDataStatDeviceRequest("127.0.0.1", hub.port(), std::string(200, 'x'), monitors), 0);
  EXPECT_EQ(deleteDataStatDeviceRequest("127.0.0.1", hub.port(), std::string(101, 'n'), 0, 1), 0);
  DataStatItemObject o;
  o.deviceType = std::string(65, 'p');
  EXPECT_EQ(addDataStatItemObjectRequest("127.0.0.1", hub.port(), "admin", o), 0);
  // A result of 0 could also come from a failed exchange. The connection count, taken after all
  // three calls, shows that none of them reached the hub.
  EXPECT_EQ(hub.connections(), 0);
}

}  // namespace
