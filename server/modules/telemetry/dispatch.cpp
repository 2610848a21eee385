/*
 * Connects the telemetry message numbers to their handlers. A constant table pairs each group and
 * command number with a message name and a function, and the one exported entry point hands that
 * table, the module's identity and the raw packet to the shared module runner. Command numbers
 * jump from 9 to 16, so a row's position is not its command number.
 */
#include "server/modules/common/module_frame.h"
#include "server/modules/common/oplog/oplog.h"
#include "server/modules/telemetry/handlers.h"
#include "server/modules/telemetry/telemetry.h"

namespace telemetry {
namespace {

using qarv::modules::Route;

constexpr qarv::modules::ModuleInfo kModule{5, kLogTag, OPERLOG_MODULE_TELEMETRY};

// Every message is of group 1.
constexpr Route kRoutes[] = {
    {1, 1, "AddDataStatDevice", AddDataStatDevice},
    {1, 2, "ModifyDataStatDevice", ModifyDataStatDevice},
    {1, 3, "ModifyDataStatDevicePollInterval", ModifyDataStatDevicePollInterval},
    {1, 4, "QueryDataStatDevice", QueryDataStatDevice},
    {1, 5, "QueryDataStatDeviceLastTime", QueryDataStatDeviceLastTime},
    {1, 6, "QueryAllDataStatDevice", QueryAllDataStatDevice},
    {1, 7, "VerifyDataStatDeviceExist", VerifyDataStatDeviceExist},
    {1, 8, "DeleteDataStatDevice", DeleteDataStatDevice},
    {1, 9, "AddDataStatItemObject", AddDataStatItemObject},
    {1, 16, "VerifyDataStatItemObjectExist", VerifyDataStatItemObjectExist},
    {1, 17, "AddDataStatResult", AddDataStatResult},
    {1, 18, "QueryLastUpdateDataResult", QueryLastUpdateDataResult},
    {1, 19, "QueryPortDataResult", QueryPortDataResult},
};

}  // namespace
}  // namespace telemetry

// C linkage keeps the symbol name plain, but it also leaves the parameter types out of it, so the
// linker will not notice a caller declared with a different signature.
extern "C" void telemetryRequestMain(wirelink_server* server, wirelink_conn* conn, DbPool* pool,
                                     const unsigned char* packet, int length) {
  qarv::modules::runModuleRequest(telemetry::kModule, telemetry::kRoutes, server, conn, pool, packet, length);
}
