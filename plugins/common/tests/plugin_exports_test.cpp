// Plug-ins share one process: a symbol exported by two of them is bound to one library's copy
// for both, so one plug-in's objects could be destroyed with another's code. Every plug-in
// library must export only its own C entry points, and no name twice across the libraries.
#include <gtest/gtest.h>

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/support/testenv.h"

namespace {

namespace fs = std::filesystem;

// The defined dynamic symbols of a shared library, as nm lists them.
std::set<std::string> exportedSymbols(const std::string& library) {
  std::set<std::string> names;
  const std::string command = "nm -D --defined-only --format=posix '" + library + "' 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return names;
  char line[4096];
  while (std::fgets(line, sizeof line, pipe)) {
    std::string text = line;
    const size_t space = text.find(' ');
    if (space != std::string::npos && space > 0) names.insert(text.substr(0, space));
  }
  pclose(pipe);
  return names;
}

std::string demangled(const std::string& name) {
  int status = 0;
  char* text = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
  std::string result = status == 0 && text ? text : name;
  std::free(text);
  return result;
}

bool isCxx(const std::string& name) { return name.rfind("_Z", 0) == 0; }

struct ExportReport {
  std::vector<std::string> shared;   // "name: libA libB" for a name two libraries export
  std::vector<std::string> cxx;      // "lib: name" for every C++ symbol exported
};

ExportReport checkExports(const std::vector<std::string>& libraries) {
  std::map<std::string, std::vector<std::string>> owners;
  ExportReport report;
  for (const auto& path : libraries) {
    const std::string lib = fs::path(path).filename().string();
    for (const auto& name : exportedSymbols(path)) {
      owners[name].push_back(lib);
      if (isCxx(name)) report.cxx.push_back(lib + ": " + demangled(name));
    }
  }
  for (const auto& [name, libs] : owners) {
    if (libs.size() < 2) continue;
    std::string line = demangled(name) + ":";
    for (const auto& lib : libs) line += " " + lib;
    report.shared.push_back(line);
  }
  return report;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& l : lines) text += l + "\n";
  return text;
}

TEST(PluginExports, TheCheckFindsATypeThatTwoLibrariesExport) {
  const std::string dir = QARV_EXPORT_FIXTURE_DIR;
  const ExportReport report = checkExports({dir + "/export_fixture_a.so", dir + "/export_fixture_b.so"});
  bool destructorShared = false;
  for (const auto& line : report.shared)
    if (line.rfind("DataModelNodeData::~DataModelNodeData()", 0) == 0) destructorShared = true;
  EXPECT_TRUE(destructorShared) << joined(report.shared);
  EXPECT_FALSE(report.cxx.empty());
}

TEST(PluginExports, NoTwoPluginLibrariesExportOneSymbolAndNoneExportsCxx) {
  std::vector<std::string> libraries;
  for (const auto& entry : fs::directory_iterator(qarv::test::root() + "/bin")) {
    const std::string name = entry.path().filename().string();
    if (name.size() > 7 && name.ends_with("_gui.so")) libraries.push_back(entry.path().string());
  }
  ASSERT_GE(libraries.size(), 5u) << "the plug-ins are not built";
  for (const auto& lib : libraries) EXPECT_FALSE(exportedSymbols(lib).empty()) << lib << " exports nothing";
  const ExportReport report = checkExports(libraries);
  EXPECT_TRUE(report.shared.empty()) << "exported by more than one plug-in:\n" << joined(report.shared);
  EXPECT_TRUE(report.cxx.empty()) << "C++ symbols exported by plug-ins:\n" << joined(report.cxx);
}

// What the client looks up by name in each plug-in is there under that plain name.
TEST(PluginExports, TheClientFindsEveryEntryItLooksUp) {
  const std::map<std::string, std::vector<std::string>> entries = {
      {"admin_gui.so", {"CreateUserLoginForm", "CreateOperatorForm", "CreateModifyPasswordForm", "adminResponseMain"}},
      {"inventory_gui.so",
       {"CreateAddDeviceForm", "CreateAddDeviceGroupForm", "CreateModifyDeviceGroupForm", "CreateModifyDeviceDetailForm",
        "CreateDataModelForm", "inventoryResponseMain", "addRpcOperatorRquest", "deleteRpcOperatorRequest",
        "_DataModelForm", "_IPPingResultForm"}},
      {"provision_gui.so", {"CreateConfigTemplateLibraryForm", "CreateDeployProvisionForm", "provisionResponseMain"}},
      {"telemetry_gui.so", {"CreateMonitorInforForm", "telemetryResponseMain"}},
      {"alarm_gui.so", {"CreateRealTimeAlertForm", "CreateAlertNotificationForm", "alarmResponseMain"}},
      {"serverlist_gui.so", {"CreateServerNameSettingForm"}},
  };
  for (const auto& [lib, names] : entries) {
    const auto exported = exportedSymbols(qarv::test::root() + "/bin/" + lib);
    for (const auto& name : names) EXPECT_TRUE(exported.count(name)) << lib << " lacks " << name;
  }
}

}  // namespace
