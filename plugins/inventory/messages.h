#pragma once
// The inventory module's messages (module 2) as the plug-in and the client send them: group,
// command, request buffer, reply buffer and wait. Text limits are those the module's readers
// take, so that a text the module would refuse fails here before anything is sent.

#include "plugins/common/hub_request.h"

namespace qarv::inventory {

namespace inventory_msg {

using qarv::plugin::HubMessage;

constexpr uint8_t kModule = 2;
constexpr int kSingleReply = 100;
constexpr int kListPacket = 4096;
constexpr int kWaitMs = 5000;

inline const HubMessage kAddDevice{kModule, 1, 1, "AddDevice", 512, kSingleReply, kWaitMs};
inline const HubMessage kModifyDevice{kModule, 1, 2, "ModifyDevice", 1024, kSingleReply, kWaitMs};
inline const HubMessage kDeleteDevice{kModule, 1, 3, "DeleteDevice", 4096, kSingleReply, kWaitMs};
inline const HubMessage kQueryAllDevice{kModule, 1, 5, "QueryAllDevice", 100, kListPacket, kWaitMs};
inline const HubMessage kQueryDeviceDataModel{kModule, 1, 6, "QueryDeviceDataModel", 100, kSingleReply, kWaitMs};
inline const HubMessage kQueryDeviceTimes{kModule, 1, 7, "QueryDeviceTimes", 100, kSingleReply, kWaitMs};
inline const HubMessage kAddDeviceGroup{kModule, 2, 1, "AddDeviceGroup", 512, kSingleReply, kWaitMs};
inline const HubMessage kModifyDeviceGroup{kModule, 2, 2, "ModifyDeviceGroup", 512, kSingleReply, kWaitMs};
inline const HubMessage kAddDeviceType{kModule, 3, 1, "AddDeviceType", 512, kSingleReply, kWaitMs};
inline const HubMessage kQueryAllDeviceType{kModule, 3, 2, "QueryAllDeviceType", 100, kListPacket, kWaitMs};
inline const HubMessage kDeleteDeviceType{kModule, 3, 3, "DeleteDeviceType", 100, kSingleReply, kWaitMs};
inline const HubMessage kModifyDeviceType{kModule, 3, 4, "ModifyDeviceType", 512, kSingleReply, kWaitMs};
inline const HubMessage kQueryInteractionNotes{kModule, 4, 1, "QueryInteractionNotes", 512, kListPacket, kWaitMs};
inline const HubMessage kStartIPPing{kModule, 5, 1, "StartIPPing", 1024, kSingleReply, kWaitMs};
inline const HubMessage kStopIPPing{kModule, 5, 3, "StopIPPing", 1024, kSingleReply, kWaitMs};
inline const HubMessage kAddRpcOperator{kModule, 6, 1, "AddRpcOperator", 1024, kSingleReply, kWaitMs};
inline const HubMessage kDeleteRpcOperator{kModule, 6, 3, "DeleteRpcOperator", 1024, kSingleReply, kWaitMs};

// Byte limits of the texts.
constexpr int kLoginBytes = 100;
constexpr int kModelRootBytes = 31;
constexpr int kDeviceTextBytes = 256;
constexpr int kGroupNameBytes = 100;
constexpr int kGroupDescriptionBytes = 256;
constexpr int kTypeNameBytes = 64;
constexpr int kOuiBytes = 6;
constexpr int kTypeTextBytes = 64;  // manufacturer, series
constexpr int kTypeDescriptionBytes = 256;
constexpr int kConditionBytes = 511;
constexpr int kTimeBytes = 32;
constexpr int kInterfaceBytes = 64;
constexpr int kHostBytes = 256;
constexpr int kMethodBytes = 64;
constexpr int kParameterListBytes = 4095;

}  // namespace inventory_msg

}  // namespace qarv::inventory
