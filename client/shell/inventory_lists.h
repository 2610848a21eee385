#pragma once
// The two inventory lists the client loads at start-up: every device group and every device.
// The device list and its record reader belong to the inventory plug-in's request layer; where
// that plug-in is not built, a stand-in of the same functions serves the start-up.
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "client/common/device_records.h"
#include "platform/wirelink/packet_reader.h"

using ListProgress = std::function<void(int count, int number)>;

// 2.2.4 QueryAllDeviceGroup: appends the groups in the order they came; 1 when the list was read
// to its end, 0 on any failure (no connection included). `progress` after each packet.
int queryAllDeviceGroupRequest(const std::string& hubHost, int hubPort, std::vector<DeviceGroupData>& groups,
                               const ListProgress& progress = {});

#ifdef QARV_HAVE_INVENTORY_GUI
#include "plugins/inventory/device_fields.h"
#include "plugins/inventory/device_requests.h"
#else
// 2.1.5 QueryAllDevice: adds every device under its key unless the map holds the key already
// (the first record stays); never empties the map. 1 when complete, else 0 (devices read before
// the failure stay).
int queryAllDeviceRequest(const std::string& hubHost, int hubPort, std::map<std::string, DeviceData>& devices,
                          const ListProgress& progress = {});

// The 22 device fields as the device list and the device pushes carry them (reserved stays 0);
// texts of at most `maxTextBytes` bytes.
bool readDeviceFields(qarv::packet::FieldReader& r, DeviceData& d, int maxTextBytes);
#endif
