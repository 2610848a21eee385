#pragma once
// The client's own group messages of the inventory module: the whole group list and the deletion
// of a group (adding and changing one are the inventory plug-in's). Each opens its own hub
// connection; 0 when the request could not be built, sent or answered.
#include <functional>
#include <string>
#include <vector>

#include "plugins/host/device_records.h"

// 2.2.4 QueryAllDeviceGroup: appends the groups in the order they came (parents first); 1 when the
// list was read to its end, 0 on any failure (groups read before it stay). `progress` gets packet
// count and number after each packet.
int queryAllDeviceGroupRequest(const std::string& hubHost, int hubPort, std::vector<DeviceGroupData>& groups,
                               const std::function<void(int count, int number)>& progress = {});

// 2.2.3 DeleteDeviceGroup: the module's result (1 deleted; it refuses a group with sub-groups).
int deleteDeviceGroupRequest(const std::string& hubHost, int hubPort, const std::string& login, int groupId);
