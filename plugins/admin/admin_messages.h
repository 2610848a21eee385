#pragma once
// The messages of the administration module (module 1) with their frame: request and receive
// buffers, the wait for each reply packet, and the result when no connection opens (4 for the five
// messages whose callers tell a missing hub apart).
#include "plugins/common/hub_request.h"

namespace qarv::admin {

namespace admin_msg {

using qarv::plugin::HubMessage;
using qarv::plugin::kHubUnreachable;
using qarv::plugin::kRequestFailed;

inline constexpr uint8_t kModule = 1;

// Group 1: sessions and operators.
inline constexpr HubMessage UserLogin{kModule, 1, 1, "UserLogin", 100, 512, 10000, kHubUnreachable, true};
inline constexpr HubMessage AddOperator{kModule, 1, 2, "AddOperator", 1024, 100, 5000, kRequestFailed};
inline constexpr HubMessage QueryAllOperatorName{kModule, 1, 3, "QueryAllOperatorName", 100, 4096, 5000, kRequestFailed};
inline constexpr HubMessage ModifyOperator{kModule, 1, 4, "ModifyOperator", 4096, 100, 15000, kRequestFailed};
inline constexpr HubMessage DeleteOperator{kModule, 1, 5, "DeleteOperator", 256, 100, 5000, kRequestFailed};
inline constexpr HubMessage QueryAllOperator{kModule, 1, 7, "QueryAllOperator", 100, 4096, 5000, kRequestFailed};
inline constexpr HubMessage ModifyPassword{kModule, 1, 8, "ModifyPassword", 512, 512, 5000, kRequestFailed};
inline constexpr HubMessage QueryOnlineOperator{kModule, 1, 9, "QueryOnlineOperator", 100, 4096, 5000, kRequestFailed};
inline constexpr HubMessage DeleteOnlineOperator{kModule, 1, 16, "DeleteOnlineOperator", 100, 200, 5000, kHubUnreachable};
inline constexpr HubMessage KeepAlive{kModule, 1, 17, "KeepAlive", 100, 200, 15000, kHubUnreachable};
// Group 2: rights by operator.
inline constexpr HubMessage QueryGroupAuthByName{kModule, 2, 1, "QueryGroupAuthByName", 100, 4096, 15000, kRequestFailed};
inline constexpr HubMessage QueryOperatorAuth{kModule, 2, 2, "QueryOperatorAuth", 100, 4096, 15000, kRequestFailed};
inline constexpr HubMessage SetOperatorAuth{kModule, 2, 3, "SetOperatorAuth", 4096, 100, 5000, kRequestFailed};
// Group 3: IP access lists.
inline constexpr HubMessage AddAccessList{kModule, 3, 1, "AddAccessList", 512, 100, 5000, kRequestFailed};
inline constexpr HubMessage ModifyAccessList{kModule, 3, 2, "ModifyAccessList", 512, 100, 5000, kRequestFailed};
inline constexpr HubMessage DeleteAccessList{kModule, 3, 3, "DeleteAccessList", 100, 100, 5000, kRequestFailed};
inline constexpr HubMessage QueryAllAccessList{kModule, 3, 4, "QueryAllAccessList", 100, 4096, 5000, kRequestFailed};
inline constexpr HubMessage QueryOperatorAccessList{kModule, 3, 5, "QueryOperatorAccessList", 100, 4096, 5000,
                                                    kRequestFailed};
inline constexpr HubMessage SetOperatorAccessList{kModule, 3, 6, "SetOperatorAccessList", 4096, 100, 5000,
                                                  kRequestFailed};
// Group 4: operator groups.
inline constexpr HubMessage QueryAllOperGroup{kModule, 4, 1, "QueryAllOperGroup", 100, 4096, 5000, kRequestFailed};
inline constexpr HubMessage AddOperGroup{kModule, 4, 2, "AddOperGroup", 512, 100, 5000, kRequestFailed};
inline constexpr HubMessage ModifyOperGroup{kModule, 4, 3, "ModifyOperGroup", 512, 100, 5000, kRequestFailed};
inline constexpr HubMessage DeleteOperGroup{kModule, 4, 4, "DeleteOperGroup", 100, 100, 15000, kRequestFailed};
// Group 5: rights by group and authority type.
inline constexpr HubMessage QueryDefaultAuthority{kModule, 5, 1, "QueryDefaultAuthority", 100, 4096, 5000,
                                                  kRequestFailed};
inline constexpr HubMessage QueryOperGroupAuth{kModule, 5, 2, "QueryOperGroupAuth", 100, 4096, 15000, kRequestFailed};
inline constexpr HubMessage SetOperGroupAuth{kModule, 5, 3, "SetOperGroupAuth", 4096, 100, 15000, kRequestFailed};
// Group 6: CPE authentication users.
inline constexpr HubMessage QueryAllDeviceAuthUser{kModule, 6, 1, "QueryAllDeviceAuthUser", 100, 4096, 8000,
                                                   kRequestFailed};
inline constexpr HubMessage AddDeviceAuthUser{kModule, 6, 2, "AddDeviceAuthUser", 512, 100, 5000, kRequestFailed};
inline constexpr HubMessage DeleteDeviceAuthUser{kModule, 6, 3, "DeleteDeviceAuthUser", 100, 100, 5000, kRequestFailed};
inline constexpr HubMessage ModifyDeviceAuthUser{kModule, 6, 4, "ModifyDeviceAuthUser", 512, 100, 5000, kRequestFailed};
inline constexpr HubMessage QueryDeviceAuthUser{kModule, 6, 5, "QueryDeviceAuthUser", 512, 4096, 8000, kRequestFailed};
inline constexpr HubMessage CheckDeviceAuthUserName{kModule, 6, 6, "CheckDeviceAuthUserName", 512, 100, 5000,
                                                    kRequestFailed};
inline constexpr HubMessage CountDeviceAuthUserDevices{kModule, 6, 7, "CountDeviceAuthUserDevices", 100, 100, 5000,
                                                       kRequestFailed};
// Group 7: system parameters.
inline constexpr HubMessage QuerySystemParam{kModule, 7, 1, "QuerySystemParam", 100, 512, 8000, kHubUnreachable};
inline constexpr HubMessage SetSystemParam{kModule, 7, 2, "SetSystemParam", 512, 100, 8000, kRequestFailed};
// Group 8: operation log.
inline constexpr HubMessage QueryOperLog{kModule, 8, 1, "QueryOperLog", 300, 4096, 5000, kRequestFailed};
inline constexpr HubMessage QueryOperLogDetail{kModule, 8, 2, "QueryOperLogDetail", 200, 600, 5000, kHubUnreachable};

// Items a packet of the requests that carry lists.
inline constexpr int kRightsPerPacket = 50;
inline constexpr int kAccessListsPerPacket = 10;

}  // namespace admin_msg

}  // namespace qarv::admin
