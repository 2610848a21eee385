#include "server/modules/telemetry/device_filter.h"

#include <gtest/gtest.h>

#include "server/modules/telemetry/tests/client_condition.h"

using telemetry::DataStatDeviceFilter;
using telemetry::parseDataStatDeviceFilter;
using telemetry::test::clientCondition;

namespace {

DataStatDeviceFilter filter(std::optional<int> item, std::optional<int> status, std::optional<std::string> name) {
  DataStatDeviceFilter f;
  f.itemType = item;
  f.status = status;
  f.name = std::move(name);
  return f;
}

TEST(DeviceFilterTest, ClientTextsAreReadIntoTheirTerms) {
  struct Case {
    std::string text;
    DataStatDeviceFilter want;
  } cases[] = {
      {clientCondition(0, 0, ""), {}},
      {clientCondition(0, 0, "   "), {}},
      {clientCondition(2, 0, ""), filter(1, {}, {})},
      {clientCondition(0, 1, ""), filter({}, 0, {})},
      {clientCondition(0, 2, ""), filter({}, 1, {})},
      {clientCondition(0, 0, "gw"), filter({}, {}, "gw")},
      {clientCondition(14, 2, "  home gw  "), filter(13, 1, "home gw")},
      {clientCondition(1, 1, "O'Brien \"lab\""), filter(0, 0, "O'Brien \"lab\"")},
      {clientCondition(0, 0, "50%_off\\x"), filter({}, {}, "50%_off\\x")},
      {clientCondition(0, 0, "a AND b"), filter({}, {}, "a AND b")},
      {clientCondition(0, 0, "ends with %"), filter({}, {}, "ends with %")},
      {clientCondition(0, 0, "'"), filter({}, {}, "'")},
      {clientCondition(0, 0, "%'"), filter({}, {}, "%'")},
      {clientCondition(0, 0, "\xe8\xb7\xaf\xe7\x94\xb1\xe5\x99\xa8"),
       filter({}, {}, "\xe8\xb7\xaf\xe7\x94\xb1\xe5\x99\xa8")},
  };
  for (const Case& c : cases) {
    DataStatDeviceFilter got;
    ASSERT_TRUE(parseDataStatDeviceFilter(c.text, got)) << c.text;
    EXPECT_EQ(got, c.want) << c.text;
  }
}

TEST(DeviceFilterTest, ExactClientTexts) {
  EXPECT_EQ(clientCondition(2, 1, "x"), "ITEMTYPE=1 AND t_data_stat_devices.STATUS=0 AND t_device.NAME LIKE '%x%' AND");
  EXPECT_EQ(clientCondition(0, 0, "it's 5%_\\"), "t_device.NAME LIKE '%it\\'s 5\\%\\_\\\\%' AND");
  DataStatDeviceFilter got;
  ASSERT_TRUE(parseDataStatDeviceFilter("t_device.NAME LIKE '%it\\'s 5\\%\\_\\\\%' AND", got));
  EXPECT_EQ(got, filter({}, {}, "it's 5%_\\"));
}

TEST(DeviceFilterTest, OtherSpellingsOfTheSameTermsAreRead) {
  struct Case {
    const char* text;
    DataStatDeviceFilter want;
  } cases[] = {
      // lower-case keywords, an "and" of its own ahead of the status term
      {"ITEMTYPE=2 and and t_data_stat_devices.STATUS=1 and t_device.NAME like '%x%' and", filter(2, 1, "x")},
      {" and t_data_stat_devices.STATUS=1 and", filter({}, 1, {})},
      {"itemtype = 3 And", filter(3, {}, {})},
      {"T_DATA_STAT_DEVICES.ITEMTYPE=4 AND", filter(4, {}, {})},
      {"ITEMTYPE=1", filter(1, {}, {})},
      {"t_device.NAME LIKE '%O''Brien%' AND", filter({}, {}, "O'Brien")},
      {"t_device.NAME LIKE'%x%' AND", filter({}, {}, "x")},
  };
  for (const Case& c : cases) {
    DataStatDeviceFilter got;
    ASSERT_TRUE(parseDataStatDeviceFilter(c.text, got)) << c.text;
    EXPECT_EQ(got, c.want) << c.text;
  }
}

TEST(DeviceFilterTest, AnythingElseIsRefused) {
  const char* refused[] = {
      "ITEMTYPE=1 OR 1=1 AND",
      "ITEMTYPE=1; DROP TABLE t_device AND",
      "ITEMTYPE=1 AND 1=1 AND",
      "ITEMTYPE=abc AND",
      "ITEMTYPE= AND",
      "ITEMTYPE=1.5 AND",
      "ITEMTYPE=99999999999 AND",
      "ITEMTYPE=1AND",
      "ITEMTYPE=1 ITEMTYPE=2 AND",
      "ITEMTYPE=1 AND ITEMTYPE=2 AND",
      "STATUS=1 AND",
      "t_device.STATUS=1 AND",
      "t_device.NAME='x' AND",
      "t_device.NAME LIKE 'x' AND",
      "t_device.NAME LIKE '%abc AND",
      "t_device.NAME LIKE '%a%b%' AND",
      "t_device.NAME LIKE '%a_b%' AND",
      "t_device.NAME LIKE '%a'b%' AND",
      "t_device.NAME LIKE '%a\\nb%' AND",
      "t_device.NAME LIKE '%x%'' AND",
      "t_device.NAME LIKE '%x%' OR 1=1 AND",
      "t_device.NAME LIKE '%x%' AND t_device.NAME LIKE '%y%' AND",
      "ITEMTYPE=1 AND (SELECT 1)",
      "ANDITEMTYPE=1",
      "1=1",
      "=",
  };
  for (const char* text : refused) {
    DataStatDeviceFilter got = filter(7, 7, "untouched");
    EXPECT_FALSE(parseDataStatDeviceFilter(text, got)) << text;
    EXPECT_EQ(got, filter(7, 7, "untouched")) << text;
  }
}

}  // namespace
