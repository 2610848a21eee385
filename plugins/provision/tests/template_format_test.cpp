// The template text in both directions: object paths and instance lists, the add dialog's check,
// the value form's reading, the editor's lines and the values written back; and the value rules
// of the shipped configtemplate files.
#include <gtest/gtest.h>

#include <cstdio>

#include "plugins/provision/template_format.h"
#include "plugins/provision/template_rules.h"
#include "tests/support/testenv.h"

using namespace qarv::provision;

namespace {

using namespace template_format;

// splitInstancePath works on its arguments in place: each number between dots becomes {i} in the
// path and is appended with a ";" to the list, so "A.1.B.22." turns into "A.{i}.B.{i}." and
// "1;22;". An empty segment counts as an instance too: "A.1..B." gives two placeholders and "1;;",
// and that empty item is what lets the path be rebuilt exactly.
TEST(TemplatePaths, ConcretePathsBecomeTemplateFormAndBack) {
  struct Case {
    std::string concrete, path, instances;
  } cases[] = {
      {"InternetGatewayDevice.LANDevice.1.WLANConfiguration.2.", "InternetGatewayDevice.LANDevice.{i}.WLANConfiguration.{i}.",
       "1;2;"},
      {"A.1.B.22.", "A.{i}.B.{i}.", "1;22;"},
      {"A.1..B.", "A.{i}.{i}.B.", "1;;"},
      {"InternetGatewayDevice.Time.", "InternetGatewayDevice.Time.", ""},
  };
  for (const auto& c : cases) {
    // The path goes in concrete and comes out in template form, so the split needs a copy;
    // c.concrete must stay as it was for the comparison of the round trip.
    std::string path = c.concrete, instances;
    splitInstancePath(path, instances);
    EXPECT_EQ(path, c.path) << c.concrete;
    EXPECT_EQ(instances, c.instances) << c.concrete;
    // By now path holds the {i} form, so this checks that the two results of the split together
    // lose nothing of the original.
    EXPECT_EQ(buildInstancePath(path, instances), c.concrete) << "round trip of " << c.concrete;
  }
}

// Values are taken from left to right, one for each {i}: "1;3" puts 1 at LANDevice and 3 at Host.
// The list may end with ";" or not, and a path without placeholders comes back unchanged with an
// empty list.
TEST(TemplatePaths, InstanceValuesFillThePlaceholdersInOrder) {
  struct Case {
    std::string path, instances, line;
  } cases[] = {
      {"IGD.LANDevice.{i}.Hosts.", "3", "IGD.LANDevice.3.Hosts."},
      {"IGD.LANDevice.{i}.Hosts.Host.{i}.", "1;3", "IGD.LANDevice.1.Hosts.Host.3."},
      {"IGD.LANDevice.{i}.LANHostConfigManagement.", "1;", "IGD.LANDevice.1.LANHostConfigManagement."},
      {"IGD.Time.", "", "IGD.Time."},
  };
  for (const auto& c : cases) EXPECT_EQ(buildInstancePath(c.path, c.instances), c.line) << c.path;
  EXPECT_EQ(placeholderCount("IGD.LANDevice.{i}.WLANConfiguration.{i}."), 2);
  // A ";" at the end closes the last value and does not start another: "1;2;3" counts 3, "1;2;"
  // counts 2. An editor comparing this count with placeholderCount can therefore accept both
  // spellings.
  EXPECT_EQ(instanceCount("1;2;3"), 3);
  EXPECT_EQ(instanceCount("1;2;"), 2);
}

// The expected codes tell two refusals apart: 1 for a line of the wrong shape or length,
// kContentNoRpc for a well-formed line whose operation is absent or not known. Operation names are
// compared with their case, so "setparametervalues" counts as unknown.
TEST(TemplateCheck, TheAddDialogRefusesWhatTheModuleWouldMisread) {
  // The object line ends in "." before its line break, which is what marks it as a path and not as
  // an operation line; the cases append their operation lines to it.
  const std::string object = "InternetGatewayDevice.LANDevice.1.\r\n";
  // In the two length cases, 32 is the fixed part of the line: "SetParameterValues:Name:string:"
  // has 31 bytes and the closing ";" is one more. With 989 filler bytes the line has 1021 bytes
  // and passes; with 990 it has 1022 and is refused.
  struct Case {
    std::string text;
    int expected;
  } cases[] = {
      {object + "SetParameterValues:Enable:boolean:1;", 0},
      {object + "SetParameterValues:Enable:boolean:1", 1},       // neither "." nor ";" at the end
      {object + "SetParameterValues:Name;", 1},                  // a Set line needs name, type and value
      {object + "GetParameterValues:a:b:c;", 0},                 // other RPCs: only the name is read
      {object + "\r\n\r\nAddObject:WLANConfiguration.;", 0},     // blank lines pass
      {"InternetGatewayDevice.LANDevice.1. \r\nDeleteObject:Hosts.;", 0},  // a space after the "."
      {object + "AddObject:WLANConfiguration", 1},               // neither "." nor ";" at the end
      {object + "SetParameterValues:Name:string:" + std::string(1021 - 32, 'x') + ";", 0},  // 1021 bytes
      {object + "SetParameterValues:Name:string:" + std::string(1022 - 32, 'x') + ";", 1},  // 1022 bytes
      {"   \r\n ", 0},
      {object + ":SSID:string:Shop-WiFi;", kContentNoRpc},  // no operation: nothing a CPE can do
      {object + "Reboot:now;", kContentNoRpc},              // not a template's operation
      {object + "setparametervalues:Enable:boolean:1;", kContentNoRpc},
  };
  // With a null map parseContent checks the text without storing entries. The failure text is cut
  // to 90 bytes so that the long cases do not flood the log.
  for (const auto& c : cases) EXPECT_EQ(parseContent(c.text, nullptr), c.expected) << c.text.substr(0, 90);
}

// An object line applies to the operation lines after it until the next object line. The first Set
// line stands before any object line, so its entry is filed under an empty path with empty
// instances.
TEST(TemplateCheck, ParsingFilesEveryRpcLineUnderItsTemplatePath) {
  // The map is one shared instance and parseContent adds to it, so entries left by another test
  // would spoil the count below.
  GTemplateContentMap::releaseInstance();
  auto* map = GTemplateContentMap::getInstance();
  ASSERT_EQ(parseContent("SetParameterValues:X:int:1;\r\nInternetGatewayDevice.LANDevice.1.WLANConfiguration.2.\r\n"
                         "SetParameterValues:SSID:string:a:b;\r\nInternetGatewayDevice.Time.\r\nAddObject:X.;",
                         map),
            0);
  ASSERT_EQ(map->entries().size(), 3u);
  std::string value;
  EXPECT_TRUE(map->containsNode("", "", "X", value));
  ASSERT_TRUE(map->containsNode("InternetGatewayDevice.LANDevice.{i}.WLANConfiguration.{i}.", "1;2;", "SSID", value));
  // Name and type end at their colons and the rest of the line is the value, so a colon inside the
  // value survives.
  EXPECT_EQ(value, "a:b");
  // The map's key is the template path alone; the instances "1;2;" are kept in the entry, which is
  // why this lookup needs no instance list.
  const auto& e = map->entries().find("InternetGatewayDevice.LANDevice.{i}.WLANConfiguration.{i}.")->second;
  EXPECT_EQ(e.type, "string");
  EXPECT_EQ(e.rpcName, "SetParameterValues");
  EXPECT_TRUE(map->containsNode("InternetGatewayDevice.Time.", "", "X.", value));
  GTemplateContentMap::releaseInstance();
}

// Each entry read from a line holds what writing it again takes, so that a content read and written
// unchanged is the same text: names of Get, Add and Delete lines, the next level of
// GetParameterNames, a set value with its blanks inside.
TEST(TemplateCheck, EntriesWrittenAgainGiveTheirLinesBack) {
  struct Case {
    std::string line, name, value;
  } cases[] = {
      {"SetParameterValues:SSID:string:Shop Wi-Fi 2;", "SSID", "Shop Wi-Fi 2"},
      {"SetParameterValues:SSID:string:a:b;", "SSID", "a:b"},
      {"SetParameterAttributes:SSID:1:2;", "SSID", "2"},
      {"GetParameterValues:Channel;", "Channel", ""},
      {"GetParameterAttributes:Channel;", "Channel", ""},
      {"GetParameterNames:1;", "", "1"},
      {"AddObject:WLANConfiguration.;", "WLANConfiguration.", ""},
      {"DeleteObject:WLANConfiguration.2.;", "WLANConfiguration.2.", ""},
      {":SSID:string:Shop Wi-Fi;", "SSID", "Shop Wi-Fi"},  // no operation: read as a Set line
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // Released for each case, since the lines share one object path and the entries of earlier
    // cases would otherwise add up.
    GTemplateContentMap::releaseInstance();
    auto* map = GTemplateContentMap::getInstance();
    const std::string text = "InternetGatewayDevice.LANDevice.1.WLANConfiguration.3.\r\n" + c.line;
    // A line without an operation is reported as kContentNoRpc but still gives an entry, so an
    // editor can open such a text and have the operation filled in.
    ASSERT_EQ(parseContent(text, map), c.line[0] == ':' ? kContentNoRpc : kContentGood);
    ASSERT_EQ(map->entries().size(), 1u);
    const auto& [key, e] = *map->entries().begin();
    EXPECT_EQ(e.name, c.name);
    EXPECT_EQ(e.value, c.value);
    // The empty second argument makes the writer use the entry's own rpcName. For the ":SSID:..."
    // line that name must have stayed empty, or the line could not come back with its leading
    // colon.
    EXPECT_EQ(writeTemplateLines({{key, e.instanceValue, e.name, e.type, e.value, e.rpcName}}, ""), text);
  }
  GTemplateContentMap::releaseInstance();
}

// This reader fills a node for the value form and differs from parseContent: an AddObject line
// leaves name, type and value empty here, while the map keeps the object name. For
// GetParameterNames the field after the operation lands in the value. A Set line with a single
// field repeats it in all three, and just the value loses the ";".
TEST(TemplateLines, TheValueFormReadsEachRpcLikeTheModule) {
  struct Case {
    std::string line, name, type, value;
  } cases[] = {
      {"SetParameterValues:SSID:string:a:b;", "SSID", "string", "a:b"},
      {"SetParameterAttributes:SSID:1:2;", "SSID", "1", "2"},
      {"SetParameterValues:Enable;", "Enable;", "Enable;", "Enable"},
      {"GetParameterValues:Channel;", "Channel", "", ""},
      {"GetParameterNames:1;", "", "", "1"},
      {"AddObject:WLANConfiguration.;", "", "", ""},
      {"Reboot:now;", "", "", ""},
  };
  for (const auto& c : cases) {
    // A new node for each line, so that a field the reader does not touch shows as empty and not
    // as the text of the line before.
    _TemplateNode node;
    parseTemplateLine(c.line, node);
    EXPECT_EQ(node.paramName, c.name) << c.line;
    EXPECT_EQ(node.paramType, c.type) << c.line;
    EXPECT_EQ(node.paramValue, c.value) << c.line;
  }
}

TEST(TemplateLines, LinesFromTextAndFileGiveTheSameNodes) {
  const std::string text =
      "InternetGatewayDevice.LANDevice.1.WLANConfiguration.1.\r\nSetParameterValues:SSID:string:abc;\r\n\r\n"
      "SetParameterValues:Enable:boolean:1;";
  std::vector<std::string> paths;
  // The flag is false for lines split from a text and true below for lines read from a file. The
  // callback receives object paths while the nodes are being collected.
  auto fromText = readTemplateNodes(textLines(text), false, [&](const std::string& p) { paths.push_back(p); });
  ASSERT_EQ(fromText.size(), 2u);
  EXPECT_EQ(fromText[0].objectPath, "InternetGatewayDevice.LANDevice.1.WLANConfiguration.1.");
  EXPECT_EQ(fromText[1].objectPath, "");  // a blank line empties the object path
  EXPECT_EQ(paths.size(), 2u);

  // tmpfile gives an unnamed file that disappears when it is closed, so nothing is left behind
  // even if an assertion ends the test early.
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  const std::string longLine(1100, 'v');
  // Five lines of text become six on reading: the four lines above, then the 1100-byte line in
  // pieces of 1023 and 77 bytes. Neither piece has the form of a Set line, so the node count below
  // stays at two.
  const std::string fileText = text + "\r\n" + longLine;
  std::fwrite(fileText.data(), 1, fileText.size(), f);
  // C requires a repositioning or a flush between writing and reading the same stream; this also
  // takes the reading back to the start.
  std::rewind(f);
  const auto lines = fileLines(f);
  std::fclose(f);
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[4].size(), 1023u);  // the module's buffer cuts a long line in two
  // An empty callback is allowed: a caller that does not need the object paths passes {}.
  auto fromFile = readTemplateNodes(lines, true, {});
  ASSERT_EQ(fromFile.size(), 2u);
  EXPECT_EQ(fromFile[0].objectPath, fromText[0].objectPath);
  EXPECT_EQ(fromFile[1].paramValue, "1");
}

// The writer puts out an object line when the concrete path differs from that of the row before:
// rows one and two share "1;2;" and one object line, row three with "1;3;" gets its own. Rows of
// one object therefore have to be adjacent to share it. Blanks around a value are trimmed, and
// "\r\n" stands between lines but not after the last.
TEST(TemplateLines, TheEditorWritesEachRpcInItsShape) {
  const std::vector<TemplateRow> rows = {
      {"IGD.LANDevice.{i}.WLANConfiguration.{i}.", "1;2;", "SSID", "string", " abc ", ""},
      {"IGD.LANDevice.{i}.WLANConfiguration.{i}.", "1;2;", "Enable", "boolean", "1", ""},
      {"IGD.LANDevice.{i}.WLANConfiguration.{i}.", "1;3;", "SSID", "string", "x", ""},
  };
  EXPECT_EQ(writeTemplateLines(rows, "SetParameterValues"),
            "IGD.LANDevice.1.WLANConfiguration.2.\r\nSetParameterValues:SSID:string:abc;\r\n"
            "SetParameterValues:Enable:boolean:1;\r\nIGD.LANDevice.1.WLANConfiguration.3.\r\n"
            "SetParameterValues:SSID:string:x;");
  // The same row gives different text for each operation: GetParameterValues writes the name and
  // drops type and value.
  EXPECT_EQ(writeTemplateLines({rows[0]}, "GetParameterValues"),
            "IGD.LANDevice.1.WLANConfiguration.2.\r\nGetParameterValues:SSID;");
  // GetParameterNames writes the row's value in place of its name, matching the way such a line is
  // read.
  EXPECT_EQ(writeTemplateLines({rows[0]}, "GetParameterNames"),
            "IGD.LANDevice.1.WLANConfiguration.2.\r\nGetParameterNames:abc;");
  EXPECT_EQ(writeTemplateLines({}, "AddObject"), "");
  // Without one RPC for all, each row's own.
  std::vector<TemplateRow> own = {rows[0], rows[2]};
  own[0].rpcName = "GetParameterValues";
  own[1].rpcName = "SetParameterValues";
  EXPECT_EQ(writeTemplateLines(own, ""),
            "IGD.LANDevice.1.WLANConfiguration.2.\r\nGetParameterValues:SSID;\r\n"
            "IGD.LANDevice.1.WLANConfiguration.3.\r\nSetParameterValues:SSID:string:x;");
  // An operation passed in wins over those stored in the rows, here Get and Set, so choosing one
  // operation converts the whole template.
  EXPECT_EQ(writeTemplateLines(own, "AddObject"),
            "IGD.LANDevice.1.WLANConfiguration.2.\r\nAddObject:SSID;\r\n"
            "IGD.LANDevice.1.WLANConfiguration.3.\r\nAddObject:SSID;");
}

// Nodes are used up in the order of the Set lines. NTPServer1 occurs twice, so the first node goes
// to the first line and the second node to the second; matching by name alone would write one
// value into both.
TEST(TemplateLines, ChosenValuesGoBackIntoTheirLines) {
  const std::string content =
      "IGD.Time.\r\nSetParameterValues:NTPServer1:string:a;\r\nGetParameterValues:Enable;\r\n"
      "SetParameterValues:NTPServer1:string:b;";
  // Two nodes for three operation lines: the GetParameterValues line holds no value, so it takes
  // no node and must come through unchanged without shifting the second node.
  std::vector<_TemplateNode> nodes(2);
  nodes[0].paramName = "NTPServer1";
  nodes[0].paramType = "string";
  nodes[0].paramValue = "ntp.example.net";
  nodes[1].paramName = "NTPServer1";
  nodes[1].paramType = "string";
  nodes[1].paramValue = "ntp2.example.net";
  EXPECT_EQ(applyTemplateNodes(content, nodes),
            "IGD.Time.\r\nSetParameterValues:NTPServer1:string:ntp.example.net;\r\nGetParameterValues:Enable;\r\n"
            "SetParameterValues:NTPServer1:string:ntp2.example.net;");
}

// Runs the rules against the shipped files themselves, not copies made for the test, so a change
// to a limit, label or choice in those files can make these tests fail.
class TemplateRules : public ::testing::Test {
 protected:
  std::string folder = qarv::test::root() + "/configtemplate";
  std::string models = qarv::test::root() + "/datamodel";
  _TemplateNode node(const std::string& path, const std::string& name, const std::string& type,
                     const std::string& value) {
    _TemplateNode n;
    n.objectPath = path;
    n.paramName = name;
    n.paramType = type;
    n.paramValue = value;
    return n;
  }
};

TEST_F(TemplateRules, ValuesAreCheckedAgainstTheShippedLimits) {
  const std::string wifi = "InternetGatewayDevice.LANDevice.1.WLANConfiguration.1.";
  const std::string section = template_rules::typeSectionName(template_rules::detectTemplateType(wifi));
  // A fatal check, since the cases below look up their labels and limits in this section and would
  // all fail for the wrong reason with another one.
  ASSERT_EQ(section, "WIFI");
  // Channel has one range made from both sources, so 14 and 300 are refused with the same "(0~13)"
  // text, as are a negative number and "12x". The message starts with the parameter's label: SSID
  // is shown as "Network name (SSID)", while BSSID has no label and its message begins with the
  // blank.
  struct Case {
    _TemplateNode n;
    bool passed;
    std::string message;
  } cases[] = {
      // The one rule the template editor checks: the data model's limits of the parameter's object
      // narrowed by the value rules.
      {node(wifi, "Channel", "unsignedInt", "6"), true, ""},
      {node(wifi, "Channel", "unsignedInt", "14"), false, "Channel value is out of range:(0~13)"},
      {node(wifi, "Channel", "unsignedInt", "300"), false, "Channel value is out of range:(0~13)"},
      {node(wifi, "Channel", "unsignedInt", " -1"), false, "Channel value is out of range:(0~13)"},
      {node(wifi, "Channel", "unsignedInt", "12x"), false, "Channel value is out of range:(0~13)"},
      {node(wifi, "SSID", "string", ""), false, "Network name (SSID) length is out of range:(1~32)"},
      {node(wifi, "BeaconType", "string", "anything"), true, ""},  // a value list is the rule
      // Only the data model limits it: its length.
      {node(wifi, "BSSID", "string", "00:11:22:33:44:556"), false, " length is out of range:(0~17)"},
      {node(wifi, "BSSID", "string", "00:11:22:33:44:55"), true, ""},
      // Neither the data model nor the value rules know it: no rule.
      {node(wifi, "Offset", "int", "1"), true, ""},
      {node(wifi, "Enable", "boolean", "1"), true, ""},
  };
  for (const auto& c : cases) {
    // Labels are loaded first because checkParamValues builds its message from them; false asks
    // for the English ones.
    auto labels = template_rules::loadParamLabels(section, {c.n}, false, folder);
    const auto check = template_rules::checkParamValues(section, {c.n}, labels, folder, models);
    EXPECT_EQ(check.passed, c.passed) << c.n.paramName << "=" << c.n.paramValue;
    EXPECT_EQ(check.message, c.message) << c.n.paramName << "=" << c.n.paramValue;
  }
}

// A value that cannot be checked must not count as valid. Both ways to lack rules, no section name
// and no rules folder, end in passed == false with the general failure text.
TEST_F(TemplateRules, UnknownClassOrMissingRulesAreSaidNotPassed) {
  std::map<std::string, std::string> labels;
  // The folder is the real one here, so the empty section name is the cause of the refusal; the
  // next call turns this round with a known section and a folder that does not exist.
  const auto unknown = template_rules::checkParamValues("", {node("X.", "A", "int", "0")}, labels, folder);
  EXPECT_FALSE(unknown.passed);
  EXPECT_EQ(unknown.message, "The operation failed.");
  const auto missing = template_rules::checkParamValues("NTP", {node("X.", "A", "int", "0")}, labels, "/nonexistent");
  EXPECT_FALSE(missing.passed);
  EXPECT_EQ(missing.message, "The operation failed.");
}

TEST_F(TemplateRules, ChoicesAndLabelsComeFromTheFiles) {
  EXPECT_EQ(template_rules::paramChoices("Enable", "boolean", folder), (std::vector<std::string>{"Enable", "Disable"}));
  EXPECT_EQ(template_rules::paramChoices("Standard", "string", folder),
            (std::vector<std::string>{"b", "g", "b-g", "n"}));
  // An empty list means that the parameter has no fixed choices and takes free text.
  EXPECT_TRUE(template_rules::paramChoices("SSID", "string", folder).empty());
  const std::string ntp = "InternetGatewayDevice.Time.";
  EXPECT_EQ(template_rules::detectTemplateType(ntp), 5);
  auto en = template_rules::loadParamLabels("NTP", {node(ntp, "NTPServer1", "string", "")}, false, folder);
  // One map holds both kinds of label: the object's under its full path and the parameter's under
  // its bare name.
  EXPECT_EQ(en[ntp], "Time");
  EXPECT_EQ(en["NTPServer1"], "Time server 1");
  // The same files hold both languages; the flag selects the Chinese text under the same keys.
  auto zh = template_rules::loadParamLabels("NTP", {node(ntp, "NTPServer1", "string", "")}, true, folder);
  EXPECT_EQ(zh["NTPServer1"], "时间服务器 1");
}

}  // namespace
