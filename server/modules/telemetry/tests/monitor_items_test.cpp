#include "server/modules/telemetry/monitor_items.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "server/modules/telemetry/data_stat_device.h"
#include "server/modules/telemetry/tests/store_fixture.h"

namespace telemetry::test {
namespace {

class MonitorItemsTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    tdb->addDevice({1, "gw", "GW-1000", "00AABB", "SN1"});
    tdb->addDevice({2, "gw2", "gw-1000", "00AABB", "SN2"});
  }
};

TEST_F(MonitorItemsTest, ActiveItemsJoinedWithObjectsOfTheExactProductClassElseDefault) {
  tdb->addItem(0, 1, 60, 0, 0);
  tdb->addItem(5, 1, 300, 0, 0);
  tdb->addItem(6, 1, 300, 0, 1);  // suspended
  tdb->addItem(2, 1, 300, 0, 0);  // only a "default" object: read as it says
  tdb->addItem(0, 2, 60, 0, 0);   // other device
  tdb->addItemObject(0, "GW-1000", 0, "InternetGatewayDevice.DeviceInfo.X_CPU");
  tdb->addItemObject(0, "default", 1, "not for a class with its own object");
  tdb->addItemObject(5, "GW-1000", 4, "InternetGatewayDevice.LANDevice.1.Status");
  tdb->addItemObject(5, "GW-1000", 4, "InternetGatewayDevice.LANDevice.2.Status");
  tdb->addItemObject(6, "GW-1000", 4, "x");
  tdb->addItemObject(2, "default", 1, "y");
  tdb->addItemObject(2, "Default", 1, "the fallback is spelt exactly");
  tdb->addItemObject(0, "gw-1000", 0, "lower-case class");

  std::vector<TMonitorDataStat> list(1);  // the function appends
  ASSERT_EQ(getMonitorDataStatItem(conn, "00AABB", "SN1", list), 1);
  ASSERT_EQ(list.size(), 5u);
  std::vector<std::string> objs;
  for (size_t i = 1; i < list.size(); ++i) {
    EXPECT_EQ(list[i].DEVICEID, 1);
    EXPECT_EQ(list[i].PRODUCTCLASS, "GW-1000");
    EXPECT_EQ(list[i].RPCNAME, "GetParameterValues");
    objs.push_back(std::to_string(list[i].ITEMTYPE) + ":" + std::to_string(list[i].POLLINTERVAL) + ":" +
                   std::to_string(list[i].PORTNUM) + ":" + list[i].OBJNAME);
  }
  std::sort(objs.begin(), objs.end());
  EXPECT_EQ(objs, (std::vector<std::string>{"0:60:0:InternetGatewayDevice.DeviceInfo.X_CPU", "2:300:1:y",
                                            "5:300:4:InternetGatewayDevice.LANDevice.1.Status",
                                            "5:300:4:InternetGatewayDevice.LANDevice.2.Status"}));
}

TEST_F(MonitorItemsTest, PortCountsStoredBeforeTheBoundAreCutToIt) {
  struct Case {
    int stored;
    int used;
  };
  for (const Case c : {Case{64, 64}, Case{65, 64}, Case{100000, 64}, Case{-3, 0}}) {
    SCOPED_TRACE(c.stored);
    tdb->db().exec("DELETE FROM t_data_statitemobject");
    tdb->db().exec("DELETE FROM t_data_stat_devices");
    tdb->addItem(5, 1, 300, 0, 0);
    tdb->addItemObject(5, "GW-1000", c.stored, "InternetGatewayDevice.LANDevice.1.X.{i}.Status");
    db_rollback(conn);  // a fresh read: the rows changed on another connection
    std::vector<TMonitorDataStat> list;
    ASSERT_EQ(getMonitorDataStatItem(conn, "00AABB", "SN1", list), 1);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].PORTNUM, c.used);
    EXPECT_EQ(TDataStatDevice::GetDevicePortNum(conn, 5, 1), c.used);
  }
}

TEST_F(MonitorItemsTest, UnknownDeviceOrOnlySuspendedItems) {
  tdb->addItem(0, 1, 60, 0, 1);
  tdb->addItemObject(0, "GW-1000", 0, "x");
  std::vector<TMonitorDataStat> list;
  EXPECT_EQ(getMonitorDataStatItem(conn, "00AABB", "NOPE", list), 0);
  EXPECT_EQ(getMonitorDataStatItem(nullptr, "00AABB", "SN1", list), 0);
  EXPECT_EQ(getMonitorDataStatItem(conn, "00AABB", "SN1", list), 1);
  EXPECT_TRUE(list.empty());
}

TEST_F(MonitorItemsTest, ObjectNameFillsTheFixedBuffer) {
  tdb->addItem(0, 1, 60, 0, 0);
  tdb->addItemObject(0, "GW-1000", 0, std::string(512, 'o'));
  std::vector<TMonitorDataStat> list;
  ASSERT_EQ(getMonitorDataStatItem(conn, "00AABB", "SN1", list), 1);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(std::string(list[0].OBJNAME), std::string(511, 'o'));
  EXPECT_EQ(list[0].OBJNAME[511], '\0');
}

}  // namespace
}  // namespace telemetry::test
