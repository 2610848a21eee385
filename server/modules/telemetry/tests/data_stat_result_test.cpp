/*
 * Runs the sample store against a test database. Samples go in through the `add` helper, which
 * also exercises the move of the item's LASTTIME, or straight into a month table when a test needs
 * rows without that effect. They are read back by time range and by last update. Times sit on
 * month and year boundaries, where picking a wrong table would lose or misplace a row.
 */
#include "server/modules/telemetry/data_stat_result.h"

#include <gtest/gtest.h>

#include "server/modules/telemetry/tests/store_fixture.h"
#include "server/modules/telemetry/tests/utc_time.h"

namespace telemetry::test {
namespace {

class DataStatResultTest : public StoreTest {
 protected:
  int add(int itemType, int deviceId, int time, int port, const std::string& data) {
    TDataStatResult r;
    r.ITEMTYPE = itemType;
    r.DEVICEID = deviceId;
    r.TIME = time;
    r.PORTINDEX = port;
    r.DATA = data;
    return r.addDataStatResult(conn);
  }
  // Reads the column with plain SQL and returns it as text, which is why the tests compare it with
  // std::to_string.
  std::string lastTimeOf(int itemType, int deviceId) {
    return tdb->db().scalar("SELECT LASTTIME FROM t_data_stat_devices WHERE ITEMTYPE=" + std::to_string(itemType) +
                            " AND DEVICEID=" + std::to_string(deviceId));
  }
};

// Each test gives its samples distinct texts, so the texts identify the rows. They are not sorted
// here: the order of the query is part of what is tested.
std::vector<std::string> dataOf(const std::vector<TDataStatResult>& list) {
  std::vector<std::string> v;
  for (const auto& r : list) v.push_back(r.DATA);
  return v;
}

TEST_F(DataStatResultTest, SampleGoesIntoTheTableOfItsOwnMonthAndMovesLastTime) {
  // LASTTIME starts in June 2014, later than all the samples, so the first one already has to move
  // it back. The first two samples are one second apart and belong in different tables.
  tdb->addItem(3, 1, 60, utc(2014, 6, 1), 0);
  struct Case {
    int time;
    const char* table;
  } cases[] = {
      {utc(2013, 12, 31, 23, 59, 59), "t_data_stat201312"},
      {utc(2014, 1, 1, 0, 0, 0), "t_data_stat201401"},
      {utc(2014, 1, 31, 23, 59, 59), "t_data_stat201401"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(add(3, 1, c.time, 1, "v"), 1) << c.table;
    EXPECT_EQ(
        tdb->db().scalar(std::string("SELECT COUNT(*) FROM ") + c.table + " WHERE TIME=" + std::to_string(c.time)),
        "1");
    // LASTTIME follows the sample, also backwards.
    EXPECT_EQ(lastTimeOf(3, 1), std::to_string(c.time));
  }
}

TEST_F(DataStatResultTest, MonthWalkReadsEveryMonthInRangeInTimeOrder) {
  tdb->addItem(3, 1, 60, 0, 0);
  // Samples are added out of time order, February before December, so an ordered result must come
  // from the query and not from insertion. The last two differ in port or item type and may appear
  // in no case.
  ASSERT_EQ(add(3, 1, utc(2013, 11, 30, 23, 59, 59), 1, "nov-end"), 1);
  ASSERT_EQ(add(3, 1, utc(2014, 2, 1), 1, "feb"), 1);
  ASSERT_EQ(add(3, 1, utc(2013, 12, 31, 23, 59, 59), 1, "dec-end"), 1);
  ASSERT_EQ(add(3, 1, utc(2014, 1, 1), 1, "jan-start"), 1);
  ASSERT_EQ(add(3, 1, utc(2013, 12, 10), 1, "dec"), 1);
  ASSERT_EQ(add(3, 1, utc(2013, 12, 5), 2, "other port"), 1);
  ASSERT_EQ(add(4, 1, utc(2013, 12, 5), 1, "other item"), 1);

  struct Case {
    const char* what;
    int start, end;
    std::vector<std::string> data;
  } cases[] = {
      {"whole range", utc(2013, 11, 1), utc(2014, 2, 28), {"nov-end", "dec", "dec-end", "jan-start", "feb"}},
      {"across the new year to the second", utc(2013, 12, 31, 23, 59, 59), utc(2014, 1, 1), {"dec-end", "jan-start"}},
      {"both ends included", utc(2013, 12, 10), utc(2013, 12, 10), {"dec"}},
      {"months without a table", utc(2012, 3, 1), utc(2013, 10, 31), {}},
      {"start after end", utc(2014, 2, 28), utc(2013, 11, 1), {}},
  };
  for (const Case& c : cases) {
    std::vector<TDataStatResult> list;
    // The result is 1 in every case: months without a table and a start after the end are empty
    // answers, not failures.
    EXPECT_EQ(TDataStatResult::querySampleDataResult(conn, 3, 1, 1, c.start, c.end, list), 1) << c.what;
    EXPECT_EQ(dataOf(list), c.data) << c.what;
  }
}

TEST_F(DataStatResultTest, MonthWalkOverTwentyThreeMonthsFindsTheTablesThatExist) {
  // March 2012 to January 2014 makes 10 + 12 + 1 = 23 months, and only three of them get a row
  // here. The "after" row lies one second past the end of the range, in the next month's table.
  tdb->addItem(3, 1, 60, 0, 0);
  tdb->addSampleRow("t_data_stat201203", 3, 1, utc(2012, 3, 1), 1, "first");
  tdb->addSampleRow("t_data_stat201301", 3, 1, utc(2013, 1, 15), 1, "middle");
  tdb->addSampleRow("t_data_stat201401", 3, 1, utc(2014, 1, 31, 23, 59, 59), 1, "last");
  tdb->addSampleRow("t_data_stat201402", 3, 1, utc(2014, 2, 1), 1, "after");
  std::vector<TDataStatResult> list;
  ASSERT_EQ(TDataStatResult::querySampleDataResult(conn, 3, 1, 1, utc(2012, 3, 1), utc(2014, 1, 31, 23, 59, 59), list),
            1);
  EXPECT_EQ(dataOf(list), (std::vector<std::string>{"first", "middle", "last"}));
  EXPECT_EQ(list[0].ITEMTYPE, 3);
  EXPECT_EQ(list[0].DEVICEID, 1);
  EXPECT_EQ(list[0].PORTINDEX, 1);
  EXPECT_EQ(list[0].TIME, utc(2012, 3, 1));
  EXPECT_GT(list[0].ID, 0);
}

TEST_F(DataStatResultTest, SamplesOfADeletedItemAreNotReturned) {
  // The add succeeds without a monitor item, but both queries then return 1 with an empty list,
  // and `last` keeps its 0.
  ASSERT_EQ(add(3, 1, utc(2014, 1, 5), 1, "orphan"), 1);  // no monitor item: stored, nothing to move
  std::vector<TDataStatResult> list;
  int last = 0;
  EXPECT_EQ(TDataStatResult::querySampleDataResult(conn, 3, 1, 1, utc(2014, 1, 1), utc(2014, 1, 31), list), 1);
  EXPECT_EQ(TDataStatResult::queryLastupdateDataResult(conn, 3, 1, last, list), 1);
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(last, 0);
}

TEST_F(DataStatResultTest, LastUpdateReadsAcrossTheMonthBoundary) {
  const int itemLast = utc(2014, 2, 1, 0, 0, 5);
  tdb->addItem(3, 1, 60, 0, 0);
  ASSERT_EQ(add(3, 1, utc(2014, 1, 31, 23, 58, 0), 1, "old"), 1);
  ASSERT_EQ(add(3, 1, utc(2014, 1, 31, 23, 59, 30), 1, "jan"), 1);
  ASSERT_EQ(add(3, 1, utc(2014, 1, 31, 23, 59, 30), 2, "jan port 2"), 1);
  ASSERT_EQ(add(3, 1, itemLast, 1, "feb"), 1);
  ASSERT_EQ(lastTimeOf(3, 1), std::to_string(itemLast));

  // The lower bound is exclusive and the upper one, the item's LASTTIME, inclusive. Asking from
  // 23:59:30 leaves out both samples of that very second and returns "feb", which lies exactly on
  // LASTTIME.
  struct Case {
    const char* what;
    int lastTime;
    std::vector<std::string> data;
    int lastTimeAfter;
  } cases[] = {
      {"new samples of both months, every port", utc(2014, 1, 31, 23, 59, 0), {"jan", "jan port 2", "feb"}, itemLast},
      {"only the newest", utc(2014, 1, 31, 23, 59, 30), {"feb"}, itemLast},
      {"nothing newer", itemLast, {}, itemLast},
      {"first call of a chart", 0, {"old", "jan", "jan port 2", "feb"}, itemLast},
  };
  for (const Case& c : cases) {
    std::vector<TDataStatResult> list;
    // A copy, because the call writes the item's LASTTIME back into its argument.
    int last = c.lastTime;
    EXPECT_EQ(TDataStatResult::queryLastupdateDataResult(conn, 3, 1, last, list), 1) << c.what;
    EXPECT_EQ(dataOf(list), c.data) << c.what;
    EXPECT_EQ(last, c.lastTimeAfter) << c.what;
  }
}

TEST_F(DataStatResultTest, LastUpdateStopsAtTheItemsLastTime) {
  tdb->addItem(3, 1, 60, 0, 0);
  ASSERT_EQ(add(3, 1, utc(2014, 1, 10), 1, "a"), 1);
  ASSERT_EQ(add(3, 1, utc(2014, 1, 20), 1, "b"), 1);
  // A late sample moved LASTTIME back: the newer row stays for a later call.
  ASSERT_EQ(add(3, 1, utc(2014, 1, 15), 1, "late"), 1);
  std::vector<TDataStatResult> list;
  int last = utc(2014, 1, 1);
  ASSERT_EQ(TDataStatResult::queryLastupdateDataResult(conn, 3, 1, last, list), 1);
  // The range runs from after 1 January up to the LASTTIME of 15 January, so "b" of 20 January is
  // left out although it was stored before "late". The returned time is 15 January too, which
  // keeps "b" ahead of the next request.
  EXPECT_EQ(dataOf(list), (std::vector<std::string>{"a", "late"}));
  EXPECT_EQ(last, utc(2014, 1, 15));
}

TEST_F(DataStatResultTest, UpdateRewritesTheRowsOfThePort) {
  tdb->addItem(3, 1, 60, 0, 0);
  ASSERT_EQ(add(3, 1, utc(2014, 1, 10), 1, "a"), 1);
  TDataStatResult r;
  r.ITEMTYPE = 3;
  r.DEVICEID = 1;
  r.PORTINDEX = 1;
  // The new time differs from the stored one and the row is still found, so TIME is a value being
  // written and not part of the match. Both times lie in January 2014, hence in the same table.
  r.TIME = utc(2014, 1, 11);
  r.DATA = "b";
  EXPECT_EQ(r.updateDataStatResult(conn), 1);
  EXPECT_EQ(tdb->db().scalar("SELECT CONCAT(TIME,'/',DATA) FROM t_data_stat201401"),
            std::to_string(utc(2014, 1, 11)) + "/b");
}

}  // namespace
}  // namespace telemetry::test
