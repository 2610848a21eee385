/*
 * Runs the monitor-item store against a test database: `tdb` seeds rows and reads them back with
 * plain SQL, while the store is called through `conn`, so its return codes are checked against
 * what the tables really hold. The tests cover adding, changing and deleting items, the poll
 * schedule, the filtered list, and the item objects with their port counts. Expected lists are
 * written as sorted pairs of item type and device id.
 */
#include "server/modules/telemetry/data_stat_device.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>

#include "server/modules/telemetry/tests/store_fixture.h"

namespace telemetry::test {
namespace {

class DataStatDeviceTest : public StoreTest {};

// The defaults describe an active item polled each 60 seconds that has never been read, so a test
// names only the values it is about.
TDataStatDevice item(int itemType, int deviceId, int poll = 60, int last = 0, int status = 0) {
  TDataStatDevice d;
  d.ITEMTYPE = itemType;
  d.DEVICEID = deviceId;
  d.POLLINTERVAL = poll;
  d.LASTTIME = last;
  d.STATUS = status;
  return d;
}

std::vector<std::pair<int, int>> pairsOf(const std::vector<TDataStatDevice>& list) {
  std::vector<std::pair<int, int>> v;
  for (const auto& d : list) v.emplace_back(d.ITEMTYPE, d.DEVICEID);
  // Sorting keeps the comparisons independent of the order in which the database returns rows.
  std::sort(v.begin(), v.end());
  return v;
}

TEST_F(DataStatDeviceTest, AddTestsThePairFirst) {
  EXPECT_EQ(item(1, 7, 60, 1000).addDataStatDevice(conn), 1);
  // The same pair with another interval is refused with -1, and the stored interval is still 60
  // afterwards: adding never works as an update.
  EXPECT_EQ(item(1, 7, 300, 2000).addDataStatDevice(conn), -1);
  EXPECT_EQ(item(2, 7).addDataStatDevice(conn), 1);
  EXPECT_EQ(tdb->db().scalar("SELECT COUNT(*) FROM t_data_stat_devices"), "2");
  EXPECT_EQ(tdb->db().scalar("SELECT POLLINTERVAL FROM t_data_stat_devices WHERE ITEMTYPE=1 AND DEVICEID=7"), "60");
  // This check answers -1 for a pair that exists and 1 for one that is free. The item-object check
  // further down uses the opposite signs.
  EXPECT_EQ(TDataStatDevice::isDataStatDeviceExist(conn, 1, 7), -1);
  EXPECT_EQ(TDataStatDevice::isDataStatDeviceExist(conn, 3, 7), 1);
}

TEST_F(DataStatDeviceTest, NullConnectionTouchesNothing) {
  std::vector<TDataStatDevice> list;
  // An arbitrary value that no call may overwrite; it must still be 5 at the end.
  int last = 5;
  EXPECT_EQ(item(1, 1).addDataStatDevice(nullptr), 0);
  EXPECT_EQ(TDataStatDevice::queryShouldExecuteDeviceItem(nullptr, list), 0);
  EXPECT_EQ(TDataStatDevice::queryAllDataStatDevice(nullptr, list), 0);
  EXPECT_EQ(TDataStatDevice::queryDataStatDeviceLastTime(nullptr, 1, 1, last), 0);
  EXPECT_EQ(TDataStatDevice::isDataStatItemObjectExist(nullptr, 1, "x"), 0);
  EXPECT_EQ(last, 5);
  EXPECT_TRUE(list.empty());
}

TEST_F(DataStatDeviceTest, ModifyOperationsChangeOnlyTheirColumns) {
  tdb->addItem(1, 7, 60, 1000, 0);
  auto row = [&] {
    return tdb->db().scalar(
        "SELECT CONCAT(POLLINTERVAL,'/',LASTTIME,'/',STATUS) FROM t_data_stat_devices WHERE ITEMTYPE=1 AND DEVICEID=7");
  };
  // Each call carries values for all three columns, so a statement that wrote too much would show.
  // Here 120/5/1 is passed, and only the status moves: 60/1000/0 becomes 60/1000/1.
  EXPECT_EQ(item(1, 7, 120, 5, 1).modifyDataStatDeviceStatus(conn), 1);
  EXPECT_EQ(row(), "60/1000/1");
  EXPECT_EQ(item(1, 7, 120, 5, 0).modifyDataStatDevicePollInterval(conn), 1);
  EXPECT_EQ(row(), "120/1000/1");
  EXPECT_EQ(item(1, 7, 30, 5, 0).modifyDataStatDevice(conn), 1);
  EXPECT_EQ(row(), "30/1000/0");
  EXPECT_EQ(item(1, 7, 30, 4242, 1).modifyDataStatDeviceLastTime(conn), 1);
  EXPECT_EQ(row(), "30/4242/0");
  // A missing pair is no failure: the statement ran.
  EXPECT_EQ(item(9, 9).modifyDataStatDevice(conn), 1);
}

TEST_F(DataStatDeviceTest, DeleteAndLastTime) {
  tdb->addItem(1, 7, 60, 1000, 0);
  int last = -1;
  // The device id comes first here and the item type second, while deleteDataStatDevice below
  // takes them the other way round.
  EXPECT_EQ(TDataStatDevice::queryDataStatDeviceLastTime(conn, 7, 1, last), 1);
  EXPECT_EQ(last, 1000);
  // For an unknown pair the query still counts as run and returns 1, but the output keeps the
  // caller's value. A caller cannot learn from the code that nothing was found.
  last = 33;
  EXPECT_EQ(TDataStatDevice::queryDataStatDeviceLastTime(conn, 8, 1, last), 1);
  EXPECT_EQ(last, 33);
  EXPECT_EQ(TDataStatDevice::deleteDataStatDevice(conn, 1, 7), 1);
  EXPECT_EQ(tdb->db().scalar("SELECT COUNT(*) FROM t_data_stat_devices"), "0");
}

// The poll schedule: due from LASTTIME + POLLINTERVAL on, active items of online devices only.
TEST_F(DataStatDeviceTest, ScheduleAroundLastTimePlusPollInterval) {
  tdb->addDevice({1, "online", "GW-1000", "00AABB", "S1", 1});
  tdb->addDevice({2, "offline", "GW-1000", "00AABB", "S2", 0});
  tdb->addItem(0, 1, 60, 1000, 0);  // due at 1060
  tdb->addItem(1, 1, 60, 1001, 0);  // due at 1061
  tdb->addItem(2, 1, 10, 0, 1);     // suspended: never
  tdb->addItem(0, 2, 60, 0, 0);     // device offline: never
  struct Case {
    int64_t now;
    std::vector<std::pair<int, int>> due;
  } cases[] = {
      {1059, {}},
      {1060, {{0, 1}}},
      {1061, {{0, 1}, {1, 1}}},
      {100000, {{0, 1}, {1, 1}}},
  };
  for (const Case& c : cases) {
    std::vector<TDataStatDevice> list;
    ASSERT_EQ(TDataStatDevice::queryShouldExecuteDeviceItem(conn, c.now, list), 1);
    EXPECT_EQ(pairsOf(list), c.due) << "now " << c.now;
    for (const auto& d : list) {
      // The returned record carries the `now` of the query as its LASTTIME, not the stored 1000 or
      // 1001.
      EXPECT_EQ(d.LASTTIME, c.now);
      EXPECT_EQ(d.POLLINTERVAL, 60);
    }
  }
  // Nothing was written: the stored LASTTIME is still the old one.
  EXPECT_EQ(tdb->db().scalar("SELECT LASTTIME FROM t_data_stat_devices WHERE ITEMTYPE=0 AND DEVICEID=1"), "1000");
}

TEST_F(DataStatDeviceTest, ScheduleNowIsTheRealTimeInUtcSeconds) {
  tdb->addDevice({1, "online", "GW-1000", "00AABB", "S1", 1});
  // The clock is read before and after the call, because a second may pass in between; the
  // returned LASTTIME must lie within the two readings. The first item fell due at t0 - 61 + 60,
  // which is t0 - 1.
  const int64_t t0 = std::time(nullptr);
  tdb->addItem(0, 1, 60, t0 - 61, 0);    // due a second ago by the real clock
  tdb->addItem(1, 1, 60, t0 + 3600, 0);  // due in an hour
  std::vector<TDataStatDevice> list;
  ASSERT_EQ(TDataStatDevice::queryShouldExecuteDeviceItem(conn, list), 1);
  const int64_t t1 = std::time(nullptr);
  ASSERT_EQ(pairsOf(list), (std::vector<std::pair<int, int>>{{0, 1}}));
  EXPECT_GE(list[0].LASTTIME, t0);
  EXPECT_LE(list[0].LASTTIME, t1);
}

TEST_F(DataStatDeviceTest, ListJoinsDevicesAndAppliesTheFilterLiterally) {
  tdb->addDevice({1, "home gw", "GW-1000", "00AABB", "S1"});
  tdb->addDevice({2, "50% off_gw", "GW-1000", "00AABB", "S2"});
  // This name differs from the one before only where that has "%" and "_". If the filter let them
  // act as wildcards, "50% off_" would find device 3 as well.
  tdb->addDevice({3, "50X offXgw", "GW-1000", "00AABB", "S3"});
  tdb->addDevice({4, "O'Brien \\lab", "GW-1000", "00AABB", "S4"});
  tdb->addItem(0, 1, 60, 0, 0);
  tdb->addItem(1, 1, 60, 0, 1);
  tdb->addItem(0, 2, 60, 0, 0);
  tdb->addItem(0, 3, 60, 0, 1);
  tdb->addItem(0, 4, 60, 0, 0);
  tdb->addItem(0, 99, 60, 0, 0);  // no such device: not listed
  // An empty optional means no filter. Zero is a real value, so query(0, 0, {}) asks for item type
  // 0 with status 0 and does not return everything.
  auto query = [&](std::optional<int> item, std::optional<int> status, std::optional<std::string> name) {
    DataStatDeviceFilter f;
    f.itemType = item;
    f.status = status;
    f.name = name;
    std::vector<TDataStatDevice> list;
    EXPECT_EQ(TDataStatDevice::queryDataStatDevice(conn, f, list), 1);
    return pairsOf(list);
  };
  using P = std::vector<std::pair<int, int>>;
  EXPECT_EQ(query({}, {}, {}), (P{{0, 1}, {0, 2}, {0, 3}, {0, 4}, {1, 1}}));
  EXPECT_EQ(query(1, {}, {}), (P{{1, 1}}));
  EXPECT_EQ(query({}, 1, {}), (P{{0, 3}, {1, 1}}));
  EXPECT_EQ(query(0, 0, {}), (P{{0, 1}, {0, 2}, {0, 4}}));
  EXPECT_EQ(query({}, {}, "50% off_"), (P{{0, 2}}));
  EXPECT_EQ(query({}, {}, "%"), (P{{0, 2}}));
  EXPECT_EQ(query({}, {}, "O'Brien \\"), (P{{0, 4}}));
  // Matching ignores case, and it finds both items of the device, the suspended one included.
  EXPECT_EQ(query({}, {}, "HOME"), (P{{0, 1}, {1, 1}}));
  EXPECT_EQ(query({}, {}, "nothing"), P{});

  std::vector<TDataStatDevice> all;
  ASSERT_EQ(TDataStatDevice::queryAllDataStatDevice(conn, all), 1);
  ASSERT_EQ(all.size(), 5u);
  // The list has no promised order, so the row is looked up by its pair before its joined device
  // columns are checked.
  auto it = std::find_if(all.begin(), all.end(), [](const auto& d) { return d.DEVICEID == 1 && d.ITEMTYPE == 1; });
  ASSERT_NE(it, all.end());
  EXPECT_EQ(it->NAME, "home gw");
  EXPECT_EQ(it->PRODUCTCLASS, "GW-1000");
  EXPECT_EQ(it->OUI, "00AABB");
  EXPECT_EQ(it->SERIALNUMBER, "S1");
  EXPECT_EQ(it->IPADDRESS, "10.0.0.1");
  EXPECT_EQ(it->POLLINTERVAL, 60);
  EXPECT_EQ(it->STATUS, 1);
  EXPECT_EQ(it->LASTTIME, 0);
}

TEST_F(DataStatDeviceTest, LongDeviceNamesAreCutToTheWireLimit) {
  tdb->addDevice({1, std::string(100, 'n'), "GW-1000", "00AABB", "S1"});
  tdb->addItem(0, 1, 60, 0, 0);
  std::vector<TDataStatDevice> all;
  ASSERT_EQ(TDataStatDevice::queryAllDataStatDevice(conn, all), 1);
  ASSERT_EQ(all.size(), 1u);
  // The stored name has 100 bytes and the record keeps the first 80.
  EXPECT_EQ(all[0].NAME, std::string(80, 'n'));
}

TEST_F(DataStatDeviceTest, ItemObjectsAndPortCount) {
  tdb->addDevice({1, "gw", "GW-1000", "00AABB", "S1"});
  tdb->addDevice({2, "gw2", "OTHER", "00AABB", "S2"});
  tdb->addItemObject(5, "default", 2, "x");
  TDataStatDevice obj;
  obj.ITEMTYPE = 5;
  obj.PRODUCTCLASS = "GW-1000";
  obj.PORTNUM = 4;
  obj.RPCNAME = "GetParameterValues";
  obj.OBJNAME = "InternetGatewayDevice.LANDevice.1.LANEthernetInterfaceConfig.{i}.Status";
  obj.VALUETYPE = "string";
  // A "default" object for type 5 is already stored, yet the answer is -1 for absent: the check
  // looks at the exact product class and does not fall back. After the add it answers 1.
  EXPECT_EQ(TDataStatDevice::isDataStatItemObjectExist(conn, 5, "GW-1000"), -1);
  EXPECT_EQ(obj.addDataStatItemObject(conn), 1);
  EXPECT_EQ(TDataStatDevice::isDataStatItemObjectExist(conn, 5, "GW-1000"), 1);
  EXPECT_EQ(
      tdb->db().scalar("SELECT CONCAT(DEVICETYPE,'|',PORTNUM,'|',RPCNAME,'|',VALUETYPE) FROM t_data_statitemobject"
                       " WHERE DEVICETYPE='GW-1000'"),
      "GW-1000|4|GetParameterValues|string");
  // Both classes have objects for type 5, and the device's own count of 4 wins over the 2 of
  // "default".
  EXPECT_EQ(TDataStatDevice::GetDevicePortNum(conn, 5, 1), 4);
  EXPECT_EQ(TDataStatDevice::GetDevicePortNum(conn, 5, 2), 2);   // falls back to "default"
  EXPECT_EQ(TDataStatDevice::GetDevicePortNum(conn, 6, 1), 0);   // nothing for the type
  EXPECT_EQ(TDataStatDevice::GetDevicePortNum(conn, 5, 99), 0);  // no such device
}

TEST_F(DataStatDeviceTest, ItemObjectPortCountIsBoundedWhenStored) {
  struct Case {
    int portNum;
    int result;
  };
  // Counts from 1 to 64 are accepted. The values just outside, a negative one and a very large one
  // must be refused with 0 and leave no row.
  for (const Case c : {Case{1, 1}, Case{64, 1}, Case{65, 0}, Case{0, 0}, Case{-1, 0}, Case{1 << 30, 0}}) {
    SCOPED_TRACE(c.portNum);
    // Emptied for each case, so that the row count at the end shows this case alone and no earlier
    // row of the same type and class is in the way.
    tdb->db().exec("DELETE FROM t_data_statitemobject");
    TDataStatDevice obj;
    obj.ITEMTYPE = 5;
    obj.PRODUCTCLASS = "GW-1000";
    obj.PORTNUM = c.portNum;
    obj.RPCNAME = "GetParameterValues";
    obj.OBJNAME = "InternetGatewayDevice.LANDevice.1.LANEthernetInterfaceConfig.{i}.Status";
    EXPECT_EQ(obj.addDataStatItemObject(conn), c.result);
    EXPECT_EQ(tdb->db().scalar("SELECT COUNT(*) FROM t_data_statitemobject"), c.result == 1 ? "1" : "0");
  }
}

}  // namespace
}  // namespace telemetry::test
