#include "tests/cpe/data_model.h"

#include <set>

namespace qarv::testcpe {

namespace {
bool startsWith(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }
}  // namespace

namespace {

// The objects both data models have, under their root: device facts, the management server and the
// IP-ping diagnostics object.
void addDeviceInfo(DataModel& m, const std::string& root, const Identity& id, const std::string& version) {
  const std::string d = root + "DeviceInfo.";
  m.set(d + "Manufacturer", id.manufacturer, 1, false);
  m.set(d + "ManufacturerOUI", id.oui, 1, false);
  m.set(d + "ProductClass", id.productClass, 1, false);
  m.set(d + "SerialNumber", id.serialNumber, 1, false);
  m.set(d + "HardwareVersion", "HW" + version, 1, false);
  m.set(d + "SoftwareVersion", "V" + version + ".0", 1, false);
  m.set(d + "ProvisioningCode", "", 1);
  m.set(d + "ProcessStatus.CPUUsage", "37", 3, false);
  m.set(d + "MemoryStatus.Total", "65536", 3, false);
  m.set(d + "MemoryStatus.Free", "16384", 3, false);
  const std::string s = root + "ManagementServer.";
  m.set(s + "URL", "");
  m.set(s + "Username", "cpe");
  m.set(s + "Password", "");
  m.set(s + "PeriodicInformEnable", "1", 4);
  m.set(s + "PeriodicInformInterval", "3600", 3);
  m.set(s + "ParameterKey", "", 1, false);
  m.set(s + "ConnectionRequestURL", "", 1, false);
  m.set(s + "ConnectionRequestUsername", "");
  m.set(s + "ConnectionRequestPassword", "");
}

void addPingDiagnostics(DataModel& m, const std::string& p) {
  m.set(p + "DiagnosticsState", "None");
  m.set(p + "Interface", "");
  m.set(p + "Host", "");
  for (const char* k : {"NumberOfRepetitions", "Timeout", "DataBlockSize", "DSCP"}) m.set(p + k, "0", 3);
  for (const char* k : {"SuccessCount", "FailureCount", "AverageResponseTime", "MinimumResponseTime",
                        "MaximumResponseTime"})
    m.set(p + k, "0", 3, false);
}

}  // namespace

DataModel DataModel::tr098(const Identity& id) {
  DataModel m;
  addDeviceInfo(m, m.root_, id, "1.0");
  m.set("InternetGatewayDevice.DeviceInfo.SpecVersion", "1.0", 1, false);
  const std::string w = "InternetGatewayDevice.WANDevice.1.WANConnectionDevice.1.";
  m.set(w + "WANIPConnection.1.Enable", "1", 4);
  m.set(w + "WANIPConnection.1.ExternalIPAddress", "192.0.2.10", 1, false);
  m.defineTable(w + "WANPPPConnection.", {{"Enable", {"0", 4, true}},
                                          {"Username", {"", 1, true}},
                                          {"Password", {"", 1, true}},
                                          {"ConnectionStatus", {"Unconfigured", 1, false}}});
  const std::string c = "InternetGatewayDevice.WANDevice.1.WANCommonInterfaceConfig.";
  m.set(c + "PhysicalLinkStatus", "Up", 1, false);
  m.set(c + "TotalBytesReceived", "500000", 3, false);
  m.set(c + "TotalBytesSent", "250000", 3, false);
  const std::string l = "InternetGatewayDevice.LANDevice.1.LANEthernetInterfaceConfig.";
  for (int i = 1; i <= 4; ++i) {
    m.set(l + std::to_string(i) + ".Status", i == 1 ? "Up" : "NoLink", 1, false);
    m.set(l + std::to_string(i) + ".Stats.BytesReceived", std::to_string(1000 * i), 3, false);
    m.set(l + std::to_string(i) + ".Stats.BytesSent", std::to_string(500 * i), 3, false);
  }
  const std::string u = "InternetGatewayDevice.LANDevice.1.LANUSBInterfaceConfig.1.";
  m.set(u + "Status", "Disabled", 1, false);
  m.set(u + "Stats.BytesReceived", "0", 3, false);
  m.set(u + "Stats.BytesSent", "0", 3, false);
  const std::string wl = "InternetGatewayDevice.LANDevice.1.WLANConfiguration.1.";
  m.set(wl + "Status", "Up", 1, false);
  m.set(wl + "TotalBytesReceived", "70000", 3, false);
  m.set(wl + "TotalBytesSent", "90000", 3, false);
  addPingDiagnostics(m, "InternetGatewayDevice.IPPingDiagnostics.");
  m.set("InternetGatewayDevice.Time.NTPServer1", "pool.ntp.org");
  return m;
}

DataModel DataModel::tr181(const Identity& id) {
  DataModel m;
  m.root_ = "Device.";
  addDeviceInfo(m, m.root_, id, "2.0");
  m.set("Device.RootDataModelVersion", "2.11", 1, false);
  m.set("Device.IP.Interface.1.Enable", "1", 4);
  m.set("Device.IP.Interface.1.IPv4Address.1.IPAddress", "192.0.2.20", 1, false);
  m.set("Device.Time.NTPServer1", "ntp.example.net");
  addPingDiagnostics(m, "Device.IP.Diagnostics.IPPing.");
  return m;
}

void DataModel::set(const std::string& name, const std::string& value, int type, bool writable) {
  Parameter& p = params_[name];
  p = Parameter{value, type, writable, p.notification};
}

bool DataModel::setNotification(const std::string& nameOrPath, int notification) {
  const auto chosen = select(nameOrPath);
  for (const auto& [name, p] : chosen) params_[name].notification = notification;
  return !chosen.empty();
}

std::optional<Parameter> DataModel::get(const std::string& name) const {
  auto it = params_.find(name);
  if (it == params_.end()) return std::nullopt;
  return it->second;
}

std::string DataModel::value(const std::string& name) const {
  auto it = params_.find(name);
  return it == params_.end() ? std::string() : it->second.value;
}

std::vector<std::pair<std::string, Parameter>> DataModel::select(const std::string& nameOrPath) const {
  std::vector<std::pair<std::string, Parameter>> out;
  if (!nameOrPath.empty() && nameOrPath.back() != '.') {
    if (auto it = params_.find(nameOrPath); it != params_.end()) out.emplace_back(*it);
    return out;
  }
  for (auto it = params_.lower_bound(nameOrPath); it != params_.end() && startsWith(it->first, nameOrPath); ++it)
    out.emplace_back(*it);
  return out;
}

std::vector<std::pair<std::string, bool>> DataModel::names(const std::string& path, bool nextLevel) const {
  std::vector<std::pair<std::string, bool>> out;
  std::set<std::string> seen;
  for (auto it = params_.lower_bound(path); it != params_.end() && startsWith(it->first, path); ++it) {
    if (!nextLevel) {
      out.emplace_back(it->first, it->second.writable);
      continue;
    }
    std::string rest = it->first.substr(path.size());
    size_t dot = rest.find('.');
    std::string entry = path + (dot == std::string::npos ? rest : rest.substr(0, dot + 1));
    if (seen.insert(entry).second) out.emplace_back(entry, dot == std::string::npos ? it->second.writable : false);
  }
  return out;
}

void DataModel::defineTable(const std::string& table, std::vector<std::pair<std::string, Parameter>> leaves) {
  tables_[table] = Table{std::move(leaves), 1};
}

unsigned DataModel::addObject(const std::string& table) {
  auto it = tables_.find(table);
  if (it == tables_.end()) return 0;
  unsigned n = it->second.next++;
  for (const auto& [leaf, p] : it->second.leaves) params_[table + std::to_string(n) + "." + leaf] = p;
  return n;
}

bool DataModel::deleteObject(const std::string& instance) {
  bool any = false;
  for (auto it = params_.lower_bound(instance); it != params_.end() && startsWith(it->first, instance);) {
    it = params_.erase(it);
    any = true;
  }
  return any;
}

}  // namespace qarv::testcpe
