#pragma once
// A device's fields as the device list and the device pushes carry them: DeviceData in member
// order without `reserved`, which the reader leaves as it is; the change counter last, where a module
// sends one.

#include "plugins/host/device_records.h"
#include "platform/wirelink/packet_reader.h"

namespace qarv::inventory {

// Text limits in bytes: the device list and the device pushes take up to 256, what the columns hold.
constexpr int kDeviceListTextBytes = 256;
constexpr int kDevicePushTextBytes = 256;

// False at the first field that does not parse (a text longer than `maxTextBytes` included).
bool readDeviceFields(qarv::packet::FieldReader& r, DeviceData& d, int maxTextBytes);

}  // namespace qarv::inventory
