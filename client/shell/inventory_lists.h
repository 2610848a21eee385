#pragma once
// The two inventory lists the client loads at start-up: every device group (the client's own
// request) and every device (the inventory plug-in's).
#include <functional>

#include "client/devices/group_list_requests.h"
#include "plugins/inventory/device_fields.h"
#include "plugins/inventory/device_requests.h"

using qarv::inventory::queryAllDeviceRequest;

using ListProgress = std::function<void(int count, int number)>;
