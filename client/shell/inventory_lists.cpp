#include "client/shell/inventory_lists.h"

#include "plugins/common/hub_request.h"

using qarv::plugin::HubMessage;
using qarv::plugin::HubRequest;
using qarv::plugin::ListOptions;
using qarv::plugin::RequestBody;

namespace {

ListOptions listOptions(const char* label, const ListProgress& progress) {
  ListOptions options;
  options.label = label;
  options.progress = progress;
  return options;
}

}  // namespace

int queryAllDeviceGroupRequest(const std::string& hubHost, int hubPort, std::vector<DeviceGroupData>& groups,
                               const ListProgress& progress) {
  HubRequest request(hubHost, hubPort, HubMessage{2, 2, 4, "QueryAllDeviceGroup", 100, 4096, 5000});
  ListOptions options = listOptions("Parse Device Group", progress);
  options.pauseMs = 1;
  return request.list(
      [](RequestBody&) { return true; },
      [&](qarv::packet::FieldReader& r) {
        DeviceGroupData g;
        if (!(r.readInt("Group Id", g.id) && r.readInt("Parent Id", g.parentId) &&
              r.readText("Group Name", g.name, 100) && r.readInt("Group Level", g.level) &&
              r.readText("Group Description", g.description, 256)))
          return false;
        groups.push_back(std::move(g));
        return true;
      },
      options);
}

#ifndef QARV_HAVE_INVENTORY_GUI

namespace {
constexpr int kListTextBytes = 256;  // what the device list carries per text
}  // namespace

bool readDeviceFields(qarv::packet::FieldReader& r, DeviceData& d, int n) {
  return r.readInt("id", d.id) && r.readText("deviceName", d.deviceName, n) && r.readText("oui", d.oui, n) &&
         r.readText("manufacturer", d.manufacturer, n) && r.readText("serialNumber", d.serialNumber, n) &&
         r.readText("productClass", d.productClass, n) && r.readText("ipAddress", d.ipAddress, n) &&
         r.readText("hardwareVersion", d.hardwareVersion, n) && r.readText("softwareVersion", d.softwareVersion, n) &&
         r.readText("specificVersion", d.specificVersion, n) &&
         r.readText("provisioningCode", d.provisioningCode, n) && r.readInt("informInterval", d.informInterval) &&
         r.readInt("pollInterval", d.pollInterval) && r.readInt("firstOnlineTime", d.firstOnlineTime) &&
         r.readInt("lastUpdateTime", d.lastUpdateTime) && r.readInt("status", d.status) &&
         r.readText("connectionRequestURL", d.connectionRequestURL, n) && r.readText("authType", d.authType, n) &&
         r.readText("userName", d.userName, n) && r.readText("password", d.password, n) &&
         r.readText("remarks", d.remarks, n) && r.readInt("groupId", d.groupId);
}

int queryAllDeviceRequest(const std::string& hubHost, int hubPort, std::map<std::string, DeviceData>& devices,
                          const ListProgress& progress) {
  HubRequest request(hubHost, hubPort, HubMessage{2, 1, 5, "QueryAllDevice", 100, 4096, 5000});
  return request.list(
      [](RequestBody&) { return true; },
      [&](qarv::packet::FieldReader& r) {
        DeviceData d;
        if (!readDeviceFields(r, d, kListTextBytes)) return false;
        devices.emplace(MakeDeviceKey(d), std::move(d));  // a key already held keeps its record
        return true;
      },
      listOptions("Parse Device", progress));
}
#endif
