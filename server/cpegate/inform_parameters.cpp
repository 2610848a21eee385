// The Inform's parameters taken into the device's record: its data model's root, versions, wake URL
// and the WAN address (or, where it names none, the host of its wake URL).
#include "platform/toolbelt/requesturl.h"
#include "server/cpegate/inform_steps.h"

namespace cpegate::inform {

constexpr const char* kTr098Root = "InternetGatewayDevice.";
constexpr const char* kTr181Root = "Device.";

std::string rootOf(const inform_struct& inform) {
  for (size_t i = 0; i < inform.ParameterListCount; ++i) {
    std::string name = cwmp_string(inform.ParameterList[i].Name);
    if (name.rfind(kTr181Root, 0) == 0) return kTr181Root;
    if (name.rfind(kTr098Root, 0) == 0) return kTr098Root;
  }
  return kTr098Root;
}

// The address of a CPE that names no ".ExternalIPAddress" (TR-181 has none): the host its
// connection-request URL names, where the ACS reaches it. Empty when the URL cannot be read.
namespace {

std::string addressFromRequestUrl(const std::string& url) {
  const auto read = toolbelt::readRequestUrl(url);
  return read ? read->host : std::string();
}

}  // namespace

bool applyParameters(const inform_struct& inform, TDevice& device, HostData& session) {
  bool changed = false;
  bool externalAddress = false;
  const std::string* requestUrl = nullptr;
  auto set = [&](std::string& field, std::string value) {
    if (field != value) {
      field = std::move(value);
      changed = true;
    }
  };
  const std::string& r = session.root;
  for (size_t i = 0; i < inform.ParameterListCount; ++i) {
    const parameter_value_struct& p = inform.ParameterList[i];
    std::string name = cwmp_string(p.Name);
    std::string value = cwmp_string(p.Value);
    if (name == r + "DeviceInfo.SpecVersion")
      set(device.specificVersion, value);
    else if (name == r + "DeviceInfo.HardwareVersion")
      set(device.hardwareVersion, value);
    else if (name == r + "DeviceInfo.SoftwareVersion")
      set(device.softwareVersion, value);
    else if (name == r + "DeviceInfo.ProvisioningCode")
      set(device.provisioningCode, value);
    else if (name == r + "ManagementServer.ConnectionRequestURL") {
      set(device.connectionRequestURL, value);
      requestUrl = &device.connectionRequestURL;
    } else if (name.find(".ExternalIPAddress") != std::string::npos) {
      // A connection without an address (down, or not the WAN one) names it empty: it never takes
      // the place of an address another connection of the same Inform named.
      if (value.empty() && externalAddress) continue;
      if (!value.empty()) externalAddress = true;
      set(device.ipAddress, value);
      size_t dot = name.rfind('.');
      session.wanConnectionPath = name.substr(0, std::min<size_t>(dot, 255));
    }
  }
  if (!externalAddress && requestUrl) {
    std::string host = addressFromRequestUrl(*requestUrl);
    if (!host.empty()) set(device.ipAddress, std::move(host));
  }
  return changed;
}
}  // namespace cpegate::inform
