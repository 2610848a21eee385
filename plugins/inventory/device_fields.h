#pragma once
// A device's fields as the device list and the device pushes carry them: DeviceData in member
// order without `reserved`, which the reader leaves as it is.

#include "plugins/host/device_records.h"
#include "platform/wirelink/packet_reader.h"

namespace qarv::inventory {

// Text limits in bytes: the device list takes up to 256, the device pushes up to 255.
constexpr int kDeviceListTextBytes = 256;
constexpr int kDevicePushTextBytes = 255;

// False at the first field that does not parse (a text longer than `maxTextBytes` included).
bool readDeviceFields(qarv::packet::FieldReader& r, DeviceData& d, int maxTextBytes);

}  // namespace qarv::inventory
