#pragma once
// The request handlers of module 2, one per message.

#include "server/modules/inventory/request.h"

namespace inventory {

// Group 1: devices.
void handleAddDevice(const Request& req);
void handleModifyDevice(const Request& req);
void handleDeleteDevice(const Request& req);
void handleQueryAllDevice(const Request& req);
// The data model a device's CPE uses, for the data-model window (an addition of this module).
void handleQueryDeviceDataModel(const Request& req);
// The times stored for one device, which change with every visit of its CPE while the operators'
// clients hear only of changed facts (an addition of this module, for the device detail).
void handleQueryDeviceTimes(const Request& req);
// Group 2: device groups.
void handleAddDeviceGroup(const Request& req);
void handleModifyDeviceGroup(const Request& req);
void handleDeleteDeviceGroup(const Request& req);
void handleQueryAllDeviceGroup(const Request& req);
// Group 3: device types.
void handleAddDeviceType(const Request& req);
void handleQueryAllDeviceType(const Request& req);
void handleDeleteDeviceType(const Request& req);
void handleModifyDeviceType(const Request& req);
// Group 4: interaction records.
void handleQueryInteractionNotes(const Request& req);
// Group 5: IP-ping diagnostics.
void handleStartIPPing(const Request& req);
void handleStopIPPing(const Request& req);
// Group 6: RPC operations.
void handleAddRpcOperator(const Request& req);
void handleDeleteRpcOperator(const Request& req);

}  // namespace inventory
