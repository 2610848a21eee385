#pragma once
// A device's fields on the wire, in DeviceData order without `reserved`: the record of the device list
// (2/1/5) and the body of the device pushes (2/1/1, 2/1/2). The change counter comes last, after the
// group, so that readers that stop at the group read as before.

#include <cstddef>

#include "platform/wirelink/packet_writer.h"
#include "server/modules/inventory/device.h"

namespace inventory {

// The clients take texts of up to 256 bytes, what the columns hold, in the list and in the pushes
// alike: a push that cut a stored text would have the next save store it cut.
constexpr size_t kListTextBytes = 256;
constexpr size_t kPushTextBytes = 256;

// A device's connection-request password goes only to operators who hold the right that the device
// detail form is opened with; the others get the field empty, in the list and in the pushes alike.
constexpr const char* kDevicePasswordRight = "DEV_DETAIL";
enum class DevicePassword { Shown, Hidden };

// Whether the operator gets the password (Hidden also when the lookup fails).
DevicePassword devicePasswordFor(DbConnection* conn, int operatorId);

bool writeDeviceFields(qarv::packet::PacketWriter& w, const TDevice& d, size_t textBytes, DevicePassword password);

}  // namespace inventory
