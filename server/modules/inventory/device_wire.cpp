/*
 * Writes a device into a packet as named fields in a fixed order, and decides whether an operator
 * gets its password. The caller asks devicePasswordFor, once being enough for a whole list, and
 * hands the answer to writeDeviceFields with the byte limit for texts.
 */
#include "server/modules/inventory/device_wire.h"

#include "server/modules/common/operator_session.h"
#include "platform/toolbelt/utf8text.h"

namespace inventory {

DevicePassword devicePasswordFor(DbConnection* conn, int operatorId) {
  const char* const right[] = {kDevicePasswordRight};
  return qarv::modules::holdsAnyRight(conn, operatorId, right, 1) == qarv::modules::Lookup::Found
             ? DevicePassword::Shown
             : DevicePassword::Hidden;
}

bool writeDeviceFields(qarv::packet::PacketWriter& w, const TDevice& d, size_t n, DevicePassword password) {
  auto text = [&](const char* field, const std::string& s) {
    // The limit counts bytes, not characters: with n at 256, a text of 200 two-byte characters is
    // 400 bytes and gets cut.
    if (s.size() <= n) return w.addString(field, s);
    return w.addString(field, toolbelt::cutBytes(s, n));
  };
  // The chain stops at the first field that fails and returns false. A hidden password is still
  // written, as an empty text, so the fields after it keep their places.
  return w.addInt("id", d.ID) && text("deviceName", d.deviceName) && text("oui", d.OUI) &&
         text("manufacturer", d.manufacturer) && text("serialNumber", d.serialNumber) &&
         text("productClass", d.productClass) && text("ipAddress", d.ipAddress) &&
         text("hardwareVersion", d.hardwareVersion) && text("softwareVersion", d.softwareVersion) &&
         text("specificVersion", d.specificVersion) && text("provisioningCode", d.provisioningCode) &&
         w.addInt("informInterval", d.informInterval) && w.addInt("pollInterval", d.pollInterval) &&
         w.addInt("firstOnlineTime", static_cast<int>(d.firstOnlineTime)) &&
         w.addInt("lastUpdateTime", static_cast<int>(d.lastUpdateTime)) && w.addInt("status", d.status) &&
         text("connectionRequestURL", d.connectionRequestURL) && text("authType", d.authType) &&
         text("userName", d.userName) && text("password", password == DevicePassword::Shown ? d.password : std::string()) && text("remarks", d.remarks) &&
         w.addInt("groupId", d.groupId) && w.addInt("modifySeq", d.modifySeq);
}

}  // namespace inventory
