#include "plugins/inventory/device_fields.h"

namespace qarv::inventory {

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
         r.readText("remarks", d.remarks, n) && r.readInt("groupId", d.groupId) &&
         (!r.nextIsInt() || r.readInt("modifySeq", d.modifySeq));
}

}  // namespace qarv::inventory
