// The monitor query's condition: the texts the telemetry module parses, the name matched literally.
#include <gtest/gtest.h>

#include "plugins/telemetry/monitor_condition.h"
#include "server/modules/telemetry/device_filter.h"
#include "server/modules/telemetry/tests/client_condition.h"

using namespace qarv::telemetry;

namespace {

// Ties the client's text to the module: each case must equal the expected text, equal what the
// server tests' clientCondition helper builds, and parse back into the expected filter.
TEST(MonitorCondition, ClausesInTheModulesShapesWithTheNameEscaped) {
  struct Case {
    // 0 stands for no clause and any other number for the value one below it: object 4 gives
    // ITEMTYPE=3, status 2 gives STATUS=1.
    int object, status;
    std::string name;
    std::string text;
    // Holds the name trimmed and without escapes, as the parser must return it.
    telemetry::DataStatDeviceFilter parsed;
  } cases[] = {
      {0, 0, "", "", {}},
      {0, 0, "   ", "", {}},
      {4, 2, "a_b'", "ITEMTYPE=3 AND t_data_stat_devices.STATUS=1 AND t_device.NAME LIKE '%a\\_b\\'%' AND",
       {3, 1, std::string("a_b'")}},
      {1, 0, "", "ITEMTYPE=0 AND", {0, std::nullopt, std::nullopt}},
      {0, 1, "", "t_data_stat_devices.STATUS=0 AND", {std::nullopt, 0, std::nullopt}},
      {0, 0, "  50% \\\"x ", "t_device.NAME LIKE '%50\\% \\\\\\\"x%' AND", {std::nullopt, std::nullopt, "50% \\\"x"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string text = buildMonitorCondition(c.object, c.status, c.name);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(text, telemetry::test::clientCondition(c.object, c.status, c.name));
    telemetry::DataStatDeviceFilter f;
    ASSERT_TRUE(telemetry::parseDataStatDeviceFilter(text, f));
    EXPECT_EQ(f, c.parsed);
  }
}

}  // namespace
