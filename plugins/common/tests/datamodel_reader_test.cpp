// The data-model files as the plug-ins read them: the folder listing, the records of a file, the
// parent path of an object and where an object goes in the tree; and the project's own model
// files against the paths that the server and the test CPE use.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>

#include "plugins/common/datamodel_reader.h"
#include "tests/support/testenv.h"

namespace {

using namespace qarv::plugin;
namespace fs = std::filesystem;

void write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

TEST(DataModelParentPath, AsTheTreeNeedsIt) {
  const std::pair<const char*, const char*> cases[] = {
      {"InternetGatewayDevice.", ""},
      {"InternetGatewayDevice.LANDevice.{i}.", "InternetGatewayDevice."},
      {"InternetGatewayDevice.LANDevice.{i}.LANHostConfigManagement.", "InternetGatewayDevice.LANDevice.{i}."},
      {"InternetGatewayDevice.WANDevice.{i}.WANConnectionDevice.{i}.", "InternetGatewayDevice.WANDevice.{i}."},
      {"A.B.C", "A.B."},
      {"A", ""},
      {"", ""},
      {".", ""},
      {"{i}.", ""},
  };
  for (const auto& [path, parent] : cases) EXPECT_EQ(GetParentPath(path), parent) << path;
}

TEST(DataModelListing, OnlyFilesEndingInLowerCaseXml) {
  const std::string dir = qarv::test::makeTempDir("dmlist");
  write(dir + "/Alpha.xml", "<a/>");
  write(dir + "/TR098.XML", "<a/>");
  write(dir + "/notes.txt", "x");
  write(dir + "/.xml", "<a/>");
  fs::create_directory(dir + "/x.xml");
  auto names = ListDataModels(dir);
  std::set<std::string> got(names.begin(), names.end());
  EXPECT_EQ(got, (std::set<std::string>{"Alpha"}));
  EXPECT_TRUE(ListDataModels(dir + "/missing").empty());
  fs::remove_all(dir);
}

TEST(DataModelListing, NamesThatLeaveTheFolderHaveNoFile) {
  for (const char* bad : {"", "..", "../conf/server", "a/b", "a\\b"}) EXPECT_EQ(DataModelFile(bad, "/m"), "") << bad;
  EXPECT_EQ(DataModelFile("TR-098", "/m"), "/m/TR-098.xml");
}

TEST(DataModelReading, RecordsInFileOrderWithTheirLastValues) {
  const std::string dir = qarv::test::makeTempDir("dmread");
  write(dir + "/m.xml", R"(<?xml version="1.0"?>
<root>
  <!-- a comment -->
  <MODEL>
    <Object base="Top." minEntries="1" maxEntries="1" version="1.0" access="readOnly">
      <parameter name="P1" version="1.1" access="readWrite">
        <description context="first"/>
        <description context="second"/>
        <syntax>
          <string><size length="8" minValue="" maxValue=""/></string>
          <unsignedInt><size length="" minValue="1" maxValue="9"/><defaultValue value="5"/></unsignedInt>
        </syntax>
      </parameter>
      <description context="the top"/>
      <parameter name="Bare" version="1.0" access="readOnly"><syntax>text only</syntax></parameter>
      <parameter name="NoSize" version="1.0" access="readOnly"><syntax><boolean/></syntax></parameter>
    </Object>
    <object Base="Wrong." version="2" access="readOnly"/>
    <other base="Ignored."/>
  </MODEL>
  <model><object base="Second.{i}." minEntries="0" maxEntries="unbounded" version="1.0" access="readWrite"/></model>
</root>)");
  std::vector<DataModelItem> items;
  EXPECT_EQ(ReadDataModel(dir + "/m.xml", [&](const DataModelItem& i) { items.push_back(i); }), 6);
  ASSERT_EQ(items.size(), 6u);
  EXPECT_TRUE(items[0].isObject);
  EXPECT_EQ(items[0].name, "Top.");
  EXPECT_EQ(items[0].type, "object");
  EXPECT_EQ(items[0].description, "the top");
  EXPECT_EQ(items[0].minValue, "1");
  EXPECT_EQ(items[1].name, "P1");
  EXPECT_EQ(items[1].type, "unsignedInt");
  EXPECT_EQ(items[1].description, "second");
  EXPECT_EQ(items[1].length, "");
  EXPECT_EQ(items[1].minValue, "1");
  EXPECT_EQ(items[1].maxValue, "9");
  EXPECT_EQ(items[1].defaultValue, "5");
  EXPECT_EQ(items[1].access, "readWrite");
  EXPECT_EQ(items[2].name, "Bare");
  EXPECT_EQ(items[2].type, "");
  EXPECT_EQ(items[3].type, "boolean");
  EXPECT_EQ(items[3].minValue + items[3].maxValue + items[3].length + items[3].defaultValue, "");
  EXPECT_EQ(items[4].name, "") << "an attribute written Base is not base";
  EXPECT_EQ(items[5].name, "Second.{i}.");

  write(dir + "/flat.xml", R"(<model><object base="A." version="1" access="readOnly"/></model>)");
  write(dir + "/broken.xml", "<root><model><object base=\"A.\"");
  for (const char* f : {"flat.xml", "broken.xml", "missing.xml"})
    EXPECT_EQ(ReadDataModel(dir + "/" + f, [](const DataModelItem&) { FAIL(); }), 0) << f;
  fs::remove_all(dir);
}

TEST(DataModelPlacing, UnderTheParentOrTheRootOrAtTheTop) {
  std::set<std::string> placed;
  auto place = [&](const std::string& base) {
    auto p = PlaceDataModelObject(base, [&](const std::string& q) { return placed.count(q) > 0; });
    placed.insert(base);
    return std::make_pair(p.parent, p.caption);
  };
  using P = std::pair<std::string, std::string>;
  EXPECT_EQ(place("InternetGatewayDevice.X.{i}.Y."), (P{"", "Y."})) << "parent unknown, no root yet";
  EXPECT_EQ(place("InternetGatewayDevice."), (P{"", "InternetGatewayDevice."}));
  EXPECT_EQ(place("InternetGatewayDevice.LANDevice.{i}."), (P{"InternetGatewayDevice.", "LANDevice.{i}."}));
  EXPECT_EQ(place("InternetGatewayDevice.LANDevice.{i}.Hosts."),
            (P{"InternetGatewayDevice.LANDevice.{i}.", "Hosts."}));
  EXPECT_EQ(place("InternetGatewayDevice.WANDevice.{i}.WANConnectionDevice.{i}."),
            (P{"InternetGatewayDevice.", "WANDevice.{i}.WANConnectionDevice.{i}."}))
      << "parent comes later: under the root";
}

// Every path the server and the test CPE use is in the project's TR-098 model, with each instance
// number written as the table placeholder; the TR-181 model reads as a tree as well.
TEST(ProjectDataModels, HoldThePathsInUse) {
  const std::string folder = qarv::test::root() + "/datamodel";
  auto names = ListDataModels(folder);
  std::set<std::string> got(names.begin(), names.end());
  ASSERT_TRUE(got.count("TR-098") && got.count("TR-181"));
  std::map<std::string, std::set<std::string>> model;  // object path -> parameters
  std::string object;
  ReadDataModel(DataModelFile("TR-098", folder), [&](const DataModelItem& i) {
    if (i.isObject)
      model[object = i.name];
    else
      model[object].insert(i.name);
  });
  const char* paths[] = {
      "InternetGatewayDevice.DeviceInfo.MemoryStatus.Free",
      "InternetGatewayDevice.DeviceInfo.ProcessStatus.CPUUsage",
      "InternetGatewayDevice.DeviceInfo.HardwareVersion",
      "InternetGatewayDevice.DeviceInfo.SoftwareVersion",
      "InternetGatewayDevice.DeviceInfo.SpecVersion",
      "InternetGatewayDevice.DeviceInfo.ProvisioningCode",
      "InternetGatewayDevice.DeviceInfo.ManufacturerOUI",
      "InternetGatewayDevice.LANDevice.1.LANEthernetInterfaceConfig.2.Stats.BytesReceived",
      "InternetGatewayDevice.LANDevice.1.LANEthernetInterfaceConfig.1.Stats.BytesSent",
      "InternetGatewayDevice.LANDevice.1.LANEthernetInterfaceConfig.1.Status",
      "InternetGatewayDevice.LANDevice.1.LANUSBInterfaceConfig.1.Stats.BytesReceived",
      "InternetGatewayDevice.LANDevice.1.LANUSBInterfaceConfig.1.Stats.BytesSent",
      "InternetGatewayDevice.LANDevice.1.LANUSBInterfaceConfig.1.Status",
      "InternetGatewayDevice.LANDevice.1.WLANConfiguration.3.Enable",
      "InternetGatewayDevice.LANDevice.1.WLANConfiguration.1.SSID",
      "InternetGatewayDevice.LANDevice.1.WLANConfiguration.1.Status",
      "InternetGatewayDevice.LANDevice.1.WLANConfiguration.1.TotalBytesReceived",
      "InternetGatewayDevice.LANDevice.1.WLANConfiguration.1.TotalBytesSent",
      "InternetGatewayDevice.LANDevice.1.LANHostConfigManagement.IPInterface.1.Enable",
      "InternetGatewayDevice.ManagementServer.ConnectionRequestURL",
      "InternetGatewayDevice.ManagementServer.ConnectionRequestUsername",
      "InternetGatewayDevice.ManagementServer.ConnectionRequestPassword",
      "InternetGatewayDevice.ManagementServer.ParameterKey",
      "InternetGatewayDevice.ManagementServer.Password",
      "InternetGatewayDevice.ManagementServer.Username",
      "InternetGatewayDevice.ManagementServer.URL",
      "InternetGatewayDevice.ManagementServer.PeriodicInformEnable",
      "InternetGatewayDevice.ManagementServer.PeriodicInformInterval",
      "InternetGatewayDevice.Time.NTPServer1",
      "InternetGatewayDevice.WANDevice.1.WANCommonInterfaceConfig.PhysicalLinkStatus",
      "InternetGatewayDevice.WANDevice.1.WANCommonInterfaceConfig.TotalBytesReceived",
      "InternetGatewayDevice.WANDevice.1.WANCommonInterfaceConfig.TotalBytesSent",
      "InternetGatewayDevice.WANDevice.1.WANConnectionDevice.1.WANIPConnection.1.ExternalIPAddress",
      "InternetGatewayDevice.WANDevice.1.WANConnectionDevice.1.WANPPPConnection.1.Username",
      "InternetGatewayDevice.WANDevice.1.WANConnectionDevice.1.WANPPPConnection.1.ConnectionStatus",
      "InternetGatewayDevice.IPPingDiagnostics.DiagnosticsState",
      "InternetGatewayDevice.IPPingDiagnostics.Interface",
      "InternetGatewayDevice.IPPingDiagnostics.Host",
      "InternetGatewayDevice.IPPingDiagnostics.NumberOfRepetitions",
      "InternetGatewayDevice.IPPingDiagnostics.Timeout",
      "InternetGatewayDevice.IPPingDiagnostics.DataBlockSize",
      "InternetGatewayDevice.IPPingDiagnostics.DSCP",
      "InternetGatewayDevice.IPPingDiagnostics.SuccessCount",
      "InternetGatewayDevice.IPPingDiagnostics.FailureCount",
      "InternetGatewayDevice.IPPingDiagnostics.AverageResponseTime",
      "InternetGatewayDevice.IPPingDiagnostics.MinimumResponseTime",
      "InternetGatewayDevice.IPPingDiagnostics.MaximumResponseTime",
  };
  const std::regex instance(R"(\.\d+\.)");
  for (std::string path : paths) {
    std::string generic;
    std::string rest = path;
    // Each ".<number>." becomes ".{i}." (twice for neighbouring tables).
    for (int i = 0; i < 3; ++i) rest = std::regex_replace(rest, instance, ".{i}.");
    const size_t dot = rest.rfind('.');
    const std::string obj = rest.substr(0, dot + 1), param = rest.substr(dot + 1);
    ASSERT_TRUE(model.count(obj)) << obj;
    EXPECT_TRUE(model[obj].count(param)) << path;
    // Every object's parent is in the model as well, so the tree places it under it.
    for (std::string p = GetParentPath(obj); !p.empty(); p = GetParentPath(p)) EXPECT_TRUE(model.count(p)) << p;
  }
  int objects = 0;
  std::set<std::string> tr181;
  ReadDataModel(DataModelFile("TR-181", folder), [&](const DataModelItem& i) {
    if (!i.isObject) return;
    ++objects;
    const std::string parent = GetParentPath(i.name);
    EXPECT_TRUE(parent.empty() || tr181.count(parent)) << i.name << " comes before its parent";
    tr181.insert(i.name);
  });
  EXPECT_GT(objects, 10);
}

TEST(DataModelParameter, FoundByTheTemplatesInstancePathInTheModelOfItsRoot) {
  const std::string folder = qarv::test::root() + "/datamodel";
  struct Case {
    const char* object;
    const char* name;
    bool found;
    const char* max;
  } cases[] = {
      {"InternetGatewayDevice.LANDevice.1.WLANConfiguration.1.", "Channel", true, "255"},
      {"InternetGatewayDevice.LANDevice.12.WLANConfiguration.3.", "Channel", true, "255"},
      {"InternetGatewayDevice.LANDevice.{i}.WLANConfiguration.{i}.", "Channel", true, "255"},
      {"InternetGatewayDevice.LANDevice.1.", "Channel", false, ""},  // another object's parameter
      {"InternetGatewayDevice.LANDevice.1.WLANConfiguration.1.", "NoSuch", false, ""},
      {"Nowhere.LANDevice.1.", "Channel", false, ""},
      {"", "Channel", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.object) + c.name);
    DataModelItem item;
    EXPECT_EQ(FindDataModelParameter(c.object, c.name, item, folder), c.found);
    EXPECT_EQ(item.maxValue, c.max);
  }
}

}  // namespace
