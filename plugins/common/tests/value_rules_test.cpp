// The one value rule of a parameter: the data model's limits narrowed by the value-rule file, and
// the one text that refuses a value outside it.
#include <gtest/gtest.h>

#include <climits>
#include <fstream>

#include "platform/toolbelt/deviceintervals.h"
#include "plugins/common/value_rules.h"
#include "tests/support/testenv.h"

namespace {

using namespace qarv::plugin;

class ValueRules : public ::testing::Test {
 protected:
  void SetUp() override {
    file = qarv::test::makeTempDir("valuerules") + "/templateParam.ini";
    std::ofstream(file) << "[Channel]\nMinValue=0\nMaxValue=13\n"
                           "[SSID]\nMinLen=1\nMaxLen=6\n"
                           "[Wide]\nMinValue=-5\nMaxValue=500\n"
                           "[Upper]\nMaxValue=20\n"
                           "[Mode]\nEnumValue=a,b\nMinLen=3\nMaxLen=3\n"
                           "[Counter]\nMinValue=0\nMaxValue=9\n";
  }
  std::string file;
};

TEST_F(ValueRules, TheDataModelsLimitsNarrowedByTheFileAreOneRangeAndOneText) {
  struct Case {
    const char* name;
    const char* type;
    const char* min;
    const char* max;
    const char* length;
    const char* value;
    std::string told;  // empty: kept
  } cases[] = {
      // Both state a range: the narrower bounds of each side.
      {"Channel", "unsignedInt", "0", "255", "", "13", ""},
      {"Channel", "unsignedInt", "0", "255", "", "14", OutOfRangeText("Channel", false, 0, 13)},
      {"Channel", "unsignedInt", "0", "255", "", "300", OutOfRangeText("Channel", false, 0, 13)},
      {"Channel", "unsignedInt", "0", "255", "", "12x", OutOfRangeText("Channel", false, 0, 13)},
      {"Channel", "unsignedInt", "0", "255", "", "", OutOfRangeText("Channel", false, 0, 13)},
      {"Wide", "int", "0", "255", "", "-1", OutOfRangeText("Wide", false, 0, 255)},
      {"Wide", "int", "0", "255", "", "255", ""},
      // A bound the file leaves out counts 0.
      {"Upper", "int", "", "", "", "-1", OutOfRangeText("Upper", false, 0, 20)},
      // Only the data model: its bounds, a missing one open; bounds past an int.
      {"Free", "unsignedInt", "0", "4294967295", "", "4294967295", ""},
      {"Free", "unsignedInt", "0", "4294967295", "", "4294967296", OutOfRangeText("Free", false, 0, 4294967295LL)},
      {"Free", "int", "", "10", "", "-99999", ""},
      // Neither: no rule.
      {"Free", "int", "", "", "", "anything", ""},
      // Lengths: characters against the data model, bytes too against the file.
      {"Name", "string", "", "", "4", "夜夜夜夜", ""},
      {"Name", "string", "", "", "4", "夜夜夜夜x", OutOfRangeText("Name", true, 0, 4)},
      {"SSID", "string", "", "", "32", "", OutOfRangeText("SSID", true, 1, 6)},
      {"SSID", "string", "", "", "32", "夜夜", ""},
      {"SSID", "string", "", "", "32", "夜夜夜", OutOfRangeText("SSID", true, 1, 6)},
      // A value list is the file's rule: its limits are not read.
      {"Mode", "string", "", "", "32", "b", ""},
      // The file's number rule is for int and unsignedInt only.
      {"Counter", "unsignedLong", "0", "", "", "99", ""},
      // A boolean is one of its four texts, whatever the file says of the name.
      {"Counter", "boolean", "", "", "", "7", NotBooleanText("Counter")},
      {"Enable", "boolean", "", "", "", "0", ""},
      {"Enable", "boolean", "", "", "", "1", ""},
      {"Enable", "boolean", "", "", "", "true", ""},
      {"Enable", "boolean", "", "", "", "false", ""},
      {"Enable", "boolean", "", "", "", "maybe", NotBooleanText("Enable")},
      {"Enable", "boolean", "", "", "", "", NotBooleanText("Enable")},
      {"Enable", "boolean", "", "", "", "TRUE", NotBooleanText("Enable")},
      {"Enable", "boolean", "", "", "", " 1", NotBooleanText("Enable")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.type + " '" + c.value + "'");
    EXPECT_EQ(DataModelRuleRefusal(c.name, c.type, c.min, c.max, c.length, c.value, file), c.told);
  }
}

TEST_F(ValueRules, TheFormsShowTheRangeTheyCheck) {
  struct Case {
    const char* name;
    const char* type;
    std::string min, max, length;
    std::string shownMin, shownMax, shownLength;
  } cases[] = {
      {"Channel", "unsignedInt", "0", "255", "", "0", "13", ""},
      {"Free", "int", "", "10", "", "", "10", ""},
      {"SSID", "string", "", "", "32", "", "", "6"},
      {"Name", "string", "", "", "", "", "", ""},
      {"Mode", "string", "", "", "8", "", "", "8"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    ShowRuleLimits(c.name, c.type, c.min, c.max, c.length, file);
    EXPECT_EQ(c.min, c.shownMin);
    EXPECT_EQ(c.max, c.shownMax);
    EXPECT_EQ(c.length, c.shownLength);
  }
}

// The inform interval has one range wherever it is set: the shipped rules narrow the data model's
// 1-4294967295 to the device's range, which the CWMP endpoint sets at every session.
TEST_F(ValueRules, TheShippedRulesGiveTheInformIntervalTheDevicesRange) {
  const std::string shipped = qarv::test::root() + "/configtemplate/templateParam.ini";
  const ValueRule rule = ParameterValueRule("PeriodicInformInterval", "unsignedInt", "1", "4294967295", "", shipped);
  EXPECT_EQ(rule.kind, ValueRule::Kind::Number);
  EXPECT_EQ(rule.low, toolbelt::kInformIntervalMin);
  EXPECT_EQ(rule.high, toolbelt::kDeviceIntervalMax);
}

TEST_F(ValueRules, WithoutTheFileTheDataModelAloneRules) {
  EXPECT_EQ(DataModelRuleRefusal("Channel", "unsignedInt", "0", "255", "", "200", "/nonexistent/templateParam.ini"), "");
  EXPECT_EQ(DataModelRuleRefusal("Channel", "unsignedInt", "0", "255", "", "256", "/nonexistent/templateParam.ini"),
            OutOfRangeText("Channel", false, 0, 255));
}

}  // namespace
