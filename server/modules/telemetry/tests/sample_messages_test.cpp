// Sample messages through the hub's transport: storing, the live view's new samples and the
// report's port samples thinned to a sample period.
#include <gtest/gtest.h>

#include <algorithm>

#include "server/modules/telemetry/tests/request_fixture.h"
#include "server/modules/telemetry/tests/utc_time.h"

namespace telemetry::test {
namespace {

Packet addSample(int itemType, int deviceId, int time, int port, const std::string& data, bool reply = true) {
  return request(17, {itemType, deviceId, time, port, data}, reply);
}
Packet newSamples(int itemType, int deviceId, int lastTime) { return request(18, {itemType, deviceId, lastTime}); }
Packet portSamples(int itemType, int deviceId, int port, int start, int end, int sampleTime) {
  return request(19, {itemType, deviceId, port, start, end, sampleTime});
}

class SampleMessagesTest : public RequestTest {
 protected:
  void store(int itemType, int deviceId, int time, int port, const std::string& data) {
    IntReply r = exchangeInts(this->port(), addSample(itemType, deviceId, time, port, data), 2);
    ASSERT_TRUE(r.received);
    ASSERT_EQ(r.values, (std::vector<int>{1, 0}));
  }
  static std::vector<int> timesOf(const ListReply& r) {
    std::vector<int> t;
    for (const auto& s : r.samples) t.push_back(s.time);
    return t;
  }
};

TEST_F(SampleMessagesTest, AddStoresIntoTheMonthOfTheSampleAndMovesLastTime) {
  tdb->addItem(3, 1, 60, 0, 0);
  const int t = utc(2013, 12, 31, 23, 59, 59);
  store(3, 1, t, 2, "123456");
  EXPECT_EQ(tdb->db().scalar("SELECT CONCAT_WS('|', ITEMTYPE, DEVICEID, TIME, PORTINDEX, DATA) FROM t_data_stat201312"),
            "3|1|" + std::to_string(t) + "|2|123456");
  EXPECT_EQ(tdb->db().scalar("SELECT LASTTIME FROM t_data_stat_devices"), std::to_string(t));

  EXPECT_TRUE(noReplyTo(port(), addSample(3, 1, t + 1, 2, "7", false)));
  EXPECT_EQ(tdb->db().scalar("SELECT COUNT(*) FROM t_data_stat201401"), "1");
  EXPECT_TRUE(operLogRows().empty());
}

TEST_F(SampleMessagesTest, NewSamplesComeTenAPacketWithTheItemsLastTime) {
  tdb->addItem(3, 1, 60, 0, 0);
  const int base = utc(2014, 1, 31, 23, 50, 0);
  for (int i = 0; i < 11; ++i) store(3, 1, base + 60 * i, 1, std::to_string(i));  // the last ones in February
  const int itemLast = base + 600;

  ListReply r = exchangeList(port(), newSamples(3, 1, base - 1), ListKind::SamplesWithLastTime);
  ASSERT_TRUE(r.complete);
  EXPECT_EQ(r.counts, (std::vector<int>{2, 2}));
  EXPECT_EQ(r.numbers, (std::vector<int>{1, 2}));
  EXPECT_EQ(r.lastTimes, (std::vector<int>{itemLast, itemLast}));
  EXPECT_EQ(r.recordsPerPacket, (std::vector<int>{10, 1}));
  ASSERT_EQ(r.samples.size(), 11u);
  EXPECT_EQ(r.samples[10].data, "10");
  EXPECT_EQ(r.samples[10].time, itemLast);
  EXPECT_EQ(r.samples[0].itemType, 3);
  EXPECT_EQ(r.samples[0].deviceId, 1);
  EXPECT_EQ(r.samples[0].portIndex, 1);
  EXPECT_GT(r.samples[0].id, 0);

  // At the start of the month the view still gets the last samples of the month before.
  ListReply late = exchangeList(port(), newSamples(3, 1, base + 420), ListKind::SamplesWithLastTime);
  ASSERT_TRUE(late.complete);
  EXPECT_EQ(timesOf(late), (std::vector<int>{base + 480, base + 540, base + 600}));

  ListReply none = exchangeList(port(), newSamples(3, 1, itemLast), ListKind::SamplesWithLastTime);
  ASSERT_TRUE(none.complete);
  EXPECT_EQ(none.counts, std::vector<int>{0});
  EXPECT_EQ(none.numbers, std::vector<int>{0});
  EXPECT_EQ(none.lastTimes, std::vector<int>{itemLast});
  // An empty list is an ordinary answer: logged at INFO, never as an error.
  EXPECT_TRUE(waitForLog("INFO [TELEMETRY] QueryLastUpdateDataResult TDataStatResult::QueryLastUpdateDataResult empty."));
  EXPECT_EQ(logText().find("ERR [TELEMETRY] QueryLastUpdateDataResult"), std::string::npos);
}

TEST_F(SampleMessagesTest, PortSamplesAreThinnedBySampleTimeAndPagedTenAPacket) {
  tdb->addItem(3, 1, 60, 0, 0);
  const int base = utc(2014, 2, 28, 23, 40, 0);  // 25 samples a minute apart, across into March
  for (int i = 0; i < 25; ++i) store(3, 1, base + 60 * i, 1, std::to_string(i));
  store(3, 1, base + 30, 2, "other port");
  struct Case {
    const char* what;
    int start, end, sampleTime;
    std::vector<int> perPacket;
    std::vector<int> firstTimes;  // of the kept samples, up to three
  } cases[] = {
      {"period 300 keeps every fifth", base, base + 24 * 60, 300, {5}, {base, base + 300, base + 600}},
      {"period 60 keeps all", base, base + 24 * 60, 60, {10, 10, 5}, {base, base + 60, base + 120}},
      {"period 90 keeps every second", base, base + 24 * 60, 90, {10, 3}, {base, base + 120, base + 240}},
      {"range inside", base + 60, base + 120, 0, {2}, {base + 60, base + 120}},
      {"months without a table", utc(2012, 3, 1), utc(2014, 1, 31), 300, {0}, {}},
  };
  for (const Case& c : cases) {
    ListReply r = exchangeList(port(), portSamples(3, 1, 1, c.start, c.end, c.sampleTime), ListKind::Samples);
    ASSERT_TRUE(r.complete) << c.what;
    EXPECT_EQ(r.recordsPerPacket, c.perPacket) << c.what;
    std::vector<int> times = timesOf(r);
    times.resize(std::min<size_t>(times.size(), 3));
    EXPECT_EQ(times, c.firstTimes) << c.what;
    for (const auto& s : r.samples) EXPECT_EQ(s.portIndex, 1) << c.what;
    if (c.firstTimes.empty()) {
      EXPECT_EQ(r.counts, std::vector<int>{0});
      EXPECT_EQ(r.numbers, std::vector<int>{0});
    }
  }
}

TEST_F(SampleMessagesTest, TenLongestSamplesFitOnePacket) {
  tdb->addItem(3, 1, 60, 0, 0);
  const int base = utc(2014, 5, 1);
  const std::string data(256, 'd');
  for (int i = 0; i < 10; ++i) store(3, 1, base + i, 1, data);
  ListReply live = exchangeList(port(), newSamples(3, 1, base - 1), ListKind::SamplesWithLastTime);
  ASSERT_TRUE(live.complete);
  EXPECT_EQ(live.recordsPerPacket, std::vector<int>{10});
  for (const auto& s : live.samples) EXPECT_EQ(s.data, data);
  ListReply report = exchangeList(port(), portSamples(3, 1, 1, base, base + 9, 0), ListKind::Samples);
  ASSERT_TRUE(report.complete);
  EXPECT_EQ(report.recordsPerPacket, std::vector<int>{10});
  for (const auto& s : report.samples) EXPECT_EQ(s.data, std::string(255, 'd'));
}

TEST_F(SampleMessagesTest, SamplesOfADeletedItemAreNotListed) {
  tdb->addItem(3, 1, 60, 0, 0);
  const int t = utc(2014, 3, 3);
  store(3, 1, t, 1, "x");
  tdb->db().exec("DELETE FROM t_data_stat_devices");
  ListReply r = exchangeList(port(), portSamples(3, 1, 1, t - 10, t + 10, 0), ListKind::Samples);
  ASSERT_TRUE(r.complete);
  EXPECT_TRUE(r.samples.empty());
  ListReply n = exchangeList(port(), newSamples(3, 1, t - 10), ListKind::SamplesWithLastTime);
  ASSERT_TRUE(n.complete);
  EXPECT_TRUE(n.samples.empty());
  EXPECT_EQ(n.lastTimes, std::vector<int>{t - 10});
}

}  // namespace
}  // namespace telemetry::test
