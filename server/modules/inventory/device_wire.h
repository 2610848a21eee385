#pragma once
// A device's fields on the wire, in DeviceData order without its last member: the record of the device
// list (2/1/5) and the body of the device pushes (2/1/1, 2/1/2).

#include <cstddef>

#include "platform/wirelink/packet_writer.h"
#include "server/modules/inventory/device.h"

namespace inventory {

constexpr size_t kListTextBytes = 256;  // the clients' device list takes texts of up to 256 bytes
constexpr size_t kPushTextBytes = 255;  // their push reader up to 255

// A device's connection-request password goes only to operators who hold the right that the device
// detail form is opened with; the others get the field empty, in the list and in the pushes alike.
constexpr const char* kDevicePasswordRight = "DEV_DETAIL";
enum class DevicePassword { Shown, Hidden };

// Whether the operator gets the password (Hidden also when the lookup fails).
DevicePassword devicePasswordFor(DbConnection* conn, int operatorId);

bool writeDeviceFields(qarv::packet::PacketWriter& w, const TDevice& d, size_t textBytes, DevicePassword password);

}  // namespace inventory
