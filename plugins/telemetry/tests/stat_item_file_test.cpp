// The monitor item file's lookups: which element answers for a product class, which entry of it,
// and the port counts the charts draw.
#include <gtest/gtest.h>

#include <fstream>

#include "plugins/telemetry/stat_item_file.h"
#include "tests/support/testenv.h"

using namespace qarv::telemetry;

namespace {

const char kDefinitions[] = R"(
  <STAT_ITEMS>
    <ITEM itemName="Cpu" rpcName="GetParameterValues" objName="Device.DeviceInfo.ProcessStatus.CPUUsage" valueType="unsignedInt"/>
    <ITEM itemName="Lan" rpcName="GetParameterValues" objName="Device.Ethernet.Interface.{i}.Status" valueType="string"/>
    <ITEM itemName="Lan" rpcName="GetParameterValues" objName="Device.LAN.{i}.Status" valueType="string"/>
  </STAT_ITEMS>)";

class StatItemFileTest : public ::testing::Test {
 protected:
  std::string write(const std::string& body) {
    const std::string path = dir_ + "/items" + std::to_string(++files_) + ".xml";
    std::ofstream(path) << "<?xml version=\"1.0\"?>\n<STAT_ITEM>" << kDefinitions << body << "</STAT_ITEM>\n";
    return path;
  }
  std::string dir_ = qarv::test::makeTempDir("statitems");
  int files_ = 0;
};

TEST_F(StatItemFileTest, ItemObjectsComeFromTheProductClassElseTheFallback) {
  const std::string file = write(R"(
    <stat_devicetype Type="GW-1000"><ITEM itemId="0" itemName="Cpu" portNum="1"/></stat_devicetype>
    <STAT_DEVICETYPE Type="GW-2000"><ITEM itemId="5" itemName="Lan" portNum="2"/></STAT_DEVICETYPE>
    <STAT_DEVICETYPE Type="default">
      <ITEM itemId="0" itemName="Cpu" portNum="1"/>
      <ITEM itemId="5" itemName="Lan" portNum="4"/>
      <ITEM itemId="6" itemName="NoSuchItem" portNum="4"/>
    </STAT_DEVICETYPE>
    <STAT_DEVICETYPE><ITEM itemId="7" itemName="Lan" portNum="9"/></STAT_DEVICETYPE>)");
  struct Case {
    const char* name;
    int itemType;
    const char* productClass;
    int result;
    const char* deviceType;  // of the one object found
    int portNum;
    const char* objName;
  } cases[] = {
      {"element name in lower case matches", 0, "GW-1000", 1, "GW-1000", 1, "Device.DeviceInfo.ProcessStatus.CPUUsage"},
      {"Type compared with case", 0, "gw-1000", 1, "default", 1, "Device.DeviceInfo.ProcessStatus.CPUUsage"},
      {"own element without the item ends the lookup", 5, "GW-1000", 0, "", 0, ""},
      {"own element, later definition wins", 5, "GW-2000", 1, "GW-2000", 2, "Device.LAN.{i}.Status"},
      {"no own element: the fallback", 5, "GW-9", 1, "default", 4, "Device.LAN.{i}.Status"},
      {"fallback entry without a definition", 6, "GW-9", 0, "", 0, ""},
      {"element without Type is nobody's", 7, "GW-9", 0, "", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<DataStatItemObject> objects(3);
    EXPECT_EQ(readStatItemObjectsFromFile(file, c.itemType, c.productClass, objects), c.result);
    if (c.result != 1) {
      EXPECT_TRUE(objects.empty());
      continue;
    }
    ASSERT_EQ(objects.size(), 1u);
    EXPECT_EQ(objects[0].itemType, c.itemType);
    EXPECT_EQ(objects[0].deviceType, c.deviceType);
    EXPECT_EQ(objects[0].portNum, c.portNum);
    EXPECT_EQ(objects[0].rpcName, "GetParameterValues");
    EXPECT_EQ(objects[0].objName, c.objName);
  }
}

TEST_F(StatItemFileTest, MissingOrBrokenFileGivesMinusOneAndNoObjects) {
  std::vector<DataStatItemObject> objects(2);
  EXPECT_EQ(readStatItemObjectsFromFile(dir_ + "/absent.xml", 0, "GW-1000", objects), -1);
  EXPECT_TRUE(objects.empty());
  const std::string broken = dir_ + "/broken.xml";
  std::ofstream(broken) << "<STAT_ITEM><STAT_DEVICETYPE Type=\"default\">";
  EXPECT_EQ(readStatItemObjectsFromFile(broken, 0, "GW-1000", objects), -1);
  int ports = 7;
  EXPECT_FALSE(readPortCountFromFile(broken, 5, "GW-1000", ports));
  EXPECT_EQ(ports, 7);
}

TEST_F(StatItemFileTest, PortCountsAreReadAsDecimalsAndClampedForTheCharts) {
  const std::string file = write(R"(
    <STAT_DEVICETYPE Type="GW-1000">
      <ITEM itemId="5" itemName="Lan" portNum="2"/>
      <ITEM itemId="5" itemName="Lan" portNum="6"/>
      <ITEM itemId=" 6" itemName="Lan" portNum="3x"/>
      <ITEM itemId="7" itemName="Lan" portNum="abc"/>
      <ITEM itemId="8" itemName="Lan" portNum="-1"/>
      <ITEM itemId="9" itemName="Lan" portNum="100000"/>
    </STAT_DEVICETYPE>
    <STAT_DEVICETYPE Type="default"><ITEM itemId="10" itemName="Lan" portNum="4"/></STAT_DEVICETYPE>)");
  struct Case {
    const char* name;
    int itemType;
    const char* productClass;
    bool found;
    int ports;  // starting from 8
  } cases[] = {
      {"later entry of an item wins", 5, "GW-1000", true, 6},
      {"blank before the id, digits before a letter", 6, "GW-1000", true, 3},
      {"no digits read as 0", 7, "GW-1000", true, 0},
      {"negative count clamped to 0", 8, "GW-1000", true, 0},
      {"huge count clamped to 64", 9, "GW-1000", true, 64},
      {"own element lacks it: fallback not consulted", 10, "GW-1000", false, 8},
      {"no own element: fallback", 10, "GW-7", true, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int ports = 8;
    EXPECT_EQ(readPortCountFromFile(file, c.itemType, c.productClass, ports), c.found);
    EXPECT_EQ(ports, c.ports);
  }
}

}  // namespace
