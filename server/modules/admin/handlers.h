#pragma once
// The handlers of the module-1 messages, one per message; each reads its request, takes a pooled
// connection, does its work and answers (admin_request.cpp routes to them).

#include "server/modules/admin/frame.h"

namespace admin {

// Group 1: sessions and operators.
void userLogin(const Request& req);             // 1.1.1
void addOperator(const Request& req);           // 1.1.2
void queryGroupNames(const Request& req);       // 1.1.3
void modifyOperator(const Request& req);        // 1.1.4
void deleteOperator(const Request& req);        // 1.1.5
void queryAllOperator(const Request& req);      // 1.1.7
void modifyPassword(const Request& req);        // 1.1.8
void queryOnlineOperator(const Request& req);   // 1.1.9
void deleteOnlineOperator(const Request& req);  // 1.1.16
void keepAlive(const Request& req);             // 1.1.17

// Group 2: rights by operator.
void queryGroupAuthByName(const Request& req);  // 1.2.1
void queryOperatorAuth(const Request& req);     // 1.2.2
void setOperatorAuth(const Request& req);       // 1.2.3

// Group 3: IP access lists.
void addAccessList(const Request& req);            // 1.3.1
void modifyAccessList(const Request& req);         // 1.3.2
void deleteAccessList(const Request& req);         // 1.3.3
void queryAllAccessList(const Request& req);       // 1.3.4
void queryOperatorAccessList(const Request& req);  // 1.3.5
void setOperatorAccessList(const Request& req);    // 1.3.6

// Group 4: operator groups.
void queryAllOperGroup(const Request& req);  // 1.4.1
void addOperGroup(const Request& req);       // 1.4.2
void modifyOperGroup(const Request& req);    // 1.4.3
void deleteOperGroup(const Request& req);    // 1.4.4

// Group 5: rights by group and authority type.
void queryDefaultAuthority(const Request& req);  // 1.5.1
void queryOperGroupAuth(const Request& req);     // 1.5.2
void setOperGroupAuth(const Request& req);       // 1.5.3

// Group 6: CPE authentication users.
void queryAllDeviceAuthUser(const Request& req);   // 1.6.1
void addDeviceAuthUser(const Request& req);        // 1.6.2
void deleteDeviceAuthUser(const Request& req);     // 1.6.3
void modifyDeviceAuthUser(const Request& req);     // 1.6.4
void queryDeviceAuthUser(const Request& req);      // 1.6.5
void checkDeviceAuthUserName(const Request& req);  // 1.6.6
void countDeviceAuthUserDevices(const Request& req);  // 1.6.7

// Group 7: system parameters.
void querySystemParam(const Request& req);  // 1.7.1
void setSystemParam(const Request& req);    // 1.7.2

// Group 8: operation log.
void queryOperLog(const Request& req);        // 1.8.1
void queryOperLogDetail(const Request& req);  // 1.8.2

}  // namespace admin
