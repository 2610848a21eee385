#include "plugins/inventory/device_requests.h"

#include "plugins/inventory/device_fields.h"
#include "plugins/inventory/messages.h"

namespace qarv::inventory {

using namespace inventory_msg;
using qarv::plugin::HubRequest;
using qarv::plugin::ItemListOptions;
using qarv::plugin::ListOptions;
using qarv::plugin::ReplyFields;
using qarv::plugin::RequestBody;

namespace {
constexpr int kIdsPerPacket = 300;
}  // namespace

int addDeviceRequest(const std::string& hubHost, int hubPort, const std::string& login, DeviceData& device) {
  HubRequest req(hubHost, hubPort, kAddDevice);
  return req.exchange(
      [&](RequestBody& b) {
        return b.addText("Login operator", login, kLoginBytes) &&
               b.addText("Device Name", device.deviceName, kDeviceTextBytes) &&
               b.addText("Manufacturer", device.manufacturer, kDeviceTextBytes) &&
               b.addText("OUI", device.oui, kDeviceTextBytes) &&
               b.addText("Serial Number", device.serialNumber, kDeviceTextBytes) &&
               b.addText("Product Class", device.productClass, kDeviceTextBytes) &&
               b.addInt("Group Id", device.groupId);
      },
      [&](ReplyFields& r, int& result) {
        int id = 0;
        if (!r.readInt("retcode", result) || !r.readInt("Device Id", id)) return false;
        device.id = id;
        return true;
      });
}

int modifyDeviceRequest(const std::string& hubHost, int hubPort, const std::string& login, const DeviceData& d,
                        qarv::plugin::ChangedMeanwhile* who) {
  HubRequest req(hubHost, hubPort, kModifyDevice);
  const int n = kDeviceTextBytes;
  return req.exchange(
      [&](RequestBody& b) {
        return b.addText("Login operator", login, kLoginBytes) && b.addText("OUI", d.oui, n) &&
               b.addText("Serial Number", d.serialNumber, n) && b.addText("Device Name", d.deviceName, n) &&
               b.addText("Manufacturer", d.manufacturer, n) && b.addInt("Group Id", d.groupId) &&
               b.addInt("Inform Interval", d.informInterval) && b.addInt("Poll Interval", d.pollInterval) &&
               b.addInt("Status", d.status) && b.addText("Request URL", d.connectionRequestURL, n) &&
               b.addText("Auth Type", d.authType, n) && b.addText("Username", d.userName, n) &&
               b.addText("Password", d.password, n) && b.addText("Remarks", d.remarks, n) &&
               b.addInt("Reserved", d.reserved) && qarv::plugin::AddChangeSeq(b, d.modifySeq);
      },
      [&](ReplyFields& r, int& result) { return qarv::plugin::ReadSaveResult(r, result, who); });
}

int queryDeviceTimesRequest(const std::string& hubHost, int hubPort, int deviceId, int& firstOnlineTime,
                            int& lastUpdateTime, std::string* authUser, bool* authUserDeleted) {
  HubRequest req(hubHost, hubPort, kQueryDeviceTimes);
  int first = 0, last = 0;
  std::string user;
  int deleted = 0;
  const int result = req.exchange([&](RequestBody& b) { return b.addInt("Device Id", deviceId); },
                                  [&](ReplyFields& r, int& code) {
                                    return r.readInt("retcode", code) && r.readInt("First Online Time", first) &&
                                           r.readInt("Last Update Time", last) &&
                                           (r.remaining() <= 0 || r.readString("CPE Authentication User", user, 65)) &&
                                           (r.remaining() <= 0 || r.readInt("CPE Authentication User Deleted", deleted));
                                  });
  if (result != 1) return 0;
  firstOnlineTime = first;
  lastUpdateTime = last;
  if (authUser) *authUser = user;
  if (authUserDeleted) *authUserDeleted = deleted == 1;
  return 1;
}

int queryAllDeviceRequest(const std::string& hubHost, int hubPort, std::map<std::string, DeviceData>& devices,
                          const std::function<void(int count, int number)>& progress) {
  HubRequest req(hubHost, hubPort, kQueryAllDevice);
  ListOptions options;
  options.label = "Parse Device";
  options.progress = progress;
  // The module fills each packet with as many devices as fit, so every SEQUENCE up to the
  // packet's end is read, and the next packet is asked for at once.
  return req.list(
      [](RequestBody&) { return true; },
      [&](ReplyFields& r) {
        DeviceData d;
        if (!readDeviceFields(r, d, kDeviceListTextBytes)) return false;
        devices.emplace(MakeDeviceKey(d), std::move(d));  // a key already held keeps its record
        return true;
      },
      options);
}

int deleteDeviceRequest(const std::string& hubHost, int hubPort, const std::string& login,
                        const std::vector<int>& ids) {
  HubRequest req(hubHost, hubPort, kDeleteDevice);
  ItemListOptions options;
  options.perPacket = kIdsPerPacket;
  return req.itemList(
      ids.size(), [&](RequestBody& b) { return b.addText("Login operator", login, kLoginBytes); },
      [&](RequestBody& b, std::size_t i) { return b.addInt("Device Id", ids[i]); },
      [](ReplyFields& r, int& result) { return r.readInt("retcode", result); }, options);
}

}  // namespace qarv::inventory
