#include "server/modules/admin/admin.h"

#include "server/modules/admin/handlers.h"
#include "server/modules/common/module_frame.h"
#include "server/modules/common/oplog/oplog.h"
#include "server/modules/common/operator_session.h"

namespace admin {

namespace {

using qarv::modules::Route;

constexpr qarv::modules::ModuleInfo kModule{1, kLogTag, OPERLOG_MODULE_ADMIN};

constexpr Route kRoutes[] = {
    {1, 1, "UserLogin", userLogin},
    {1, 2, "AddOperator", addOperator, true},
    {1, 3, "QueryAllOperatorName", queryGroupNames},
    {1, 4, "ModifyOperator", modifyOperator, true},
    {1, 5, "DeleteOperator", deleteOperator, true},
    {1, 7, "QueryAllOperator", queryAllOperator},
    {1, 8, "ModifyPassword", modifyPassword, true},
    {1, 9, "QueryOnlineOperator", queryOnlineOperator},
    {1, 16, "DeleteOnlineOperator", deleteOnlineOperator, true},
    {1, 17, "KeepAlive", keepAlive},
    {2, 1, "QueryGroupAuthByName", queryGroupAuthByName},
    {2, 2, "QueryOperatorAuth", queryOperatorAuth},
    {2, 3, "SetOperatorAuth", setOperatorAuth, true},
    {3, 1, "AddAccessList", addAccessList, true},
    {3, 2, "ModifyAccessList", modifyAccessList, true},
    {3, 3, "DeleteAccessList", deleteAccessList, true},
    {3, 4, "QueryAllAccessList", queryAllAccessList},
    {3, 5, "QueryOperatorAccessList", queryOperatorAccessList},
    {3, 6, "SetOperatorAccessList", setOperatorAccessList, true},
    {4, 1, "QueryAllOperGroup", queryAllOperGroup},
    {4, 2, "AddOperGroup", addOperGroup, true},
    {4, 3, "ModifyOperGroup", modifyOperGroup, true},
    {4, 4, "DeleteOperGroup", deleteOperGroup, true},
    {5, 1, "QueryDefaultAuthority", queryDefaultAuthority},
    {5, 2, "QueryOperGroupAuth", queryOperGroupAuth},
    {5, 3, "SetOperGroupAuth", setOperGroupAuth, true},
    {6, 1, "QueryAllDeviceAuthUser", queryAllDeviceAuthUser},
    {6, 2, "AddDeviceAuthUser", addDeviceAuthUser, true},
    {6, 3, "DeleteDeviceAuthUser", deleteDeviceAuthUser, true},
    {6, 4, "ModifyDeviceAuthUser", modifyDeviceAuthUser, true},
    {6, 5, "QueryDeviceAuthUser", queryDeviceAuthUser},
    {6, 6, "CheckDeviceAuthUserName", checkDeviceAuthUserName},
    {6, 7, "CountDeviceAuthUserDevices", countDeviceAuthUserDevices},
    {7, 1, "QuerySystemParam", querySystemParam},
    {7, 2, "SetSystemParam", setSystemParam, true},
    {8, 1, "QueryOperLog", queryOperLog},
    {8, 2, "QueryOperLogDetail", queryOperLogDetail},
};

}  // namespace

void setConfFolder(const std::string& folder) { qarv::modules::setConfFolder(folder); }

std::string confFolder() { return qarv::modules::confFolder(); }

}  // namespace admin

extern "C" void adminRequestMain(wirelink_server* server, wirelink_conn* conn, DbPool* pool,
                                 const unsigned char* packet, int length) {
  qarv::modules::runModuleRequest(admin::kModule, admin::kRoutes, server, conn, pool, packet, length);
}
