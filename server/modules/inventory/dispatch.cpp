/*
 * Ties each group and command number of module 2 to its handler and hands the running of a request
 * to the frame the modules share. A packet enters through the exported C function, which passes on
 * the constant route table and module identity with the caller's connection, pool and bytes. No
 * state is kept between requests.
 */
#include "server/modules/common/module_frame.h"
#include "server/modules/common/oplog/oplog.h"
#include "server/modules/inventory/handlers.h"
#include "server/modules/inventory/inventory.h"

namespace inventory {
namespace {

using qarv::modules::Route;

constexpr qarv::modules::ModuleInfo kModule{2, "INVENTORY", OPERLOG_MODULE_INVENTORY};

// Group, command, name and handler of each message. The numbers are part of the wire protocol,
// gaps such as 1/4 and 5/2 included, so renumbering a row cuts off the clients that send it. The
// pushes 5/6 and 6/6 go from server to client and need no row.
constexpr Route kRoutes[] = {
    {1, 1, "AddDevice", handleAddDevice},
    {1, 2, "ModifyDevice", handleModifyDevice},
    {1, 3, "DeleteDevice", handleDeleteDevice},
    {1, 5, "QueryAllDevice", handleQueryAllDevice},
    {1, 6, "QueryDeviceDataModel", handleQueryDeviceDataModel},
    {1, 7, "QueryDeviceTimes", handleQueryDeviceTimes},
    {2, 1, "AddDeviceGroup", handleAddDeviceGroup},
    {2, 2, "ModifyDeviceGroup", handleModifyDeviceGroup},
    {2, 3, "DeleteDeviceGroup", handleDeleteDeviceGroup},
    {2, 4, "QueryAllDeviceGroup", handleQueryAllDeviceGroup},
    {3, 1, "AddDeviceType", handleAddDeviceType},
    {3, 2, "QueryAllDeviceType", handleQueryAllDeviceType},
    {3, 3, "DeleteDeviceType", handleDeleteDeviceType},
    {3, 4, "ModifyDeviceType", handleModifyDeviceType},
    {4, 1, "QueryInteractionNotes", handleQueryInteractionNotes},
    {5, 1, "StartIPPing", handleStartIPPing},
    {5, 3, "StopIPPing", handleStopIPPing},
    {6, 1, "AddRpcOperator", handleAddRpcOperator},
    {6, 3, "DeleteRpcOperator", handleDeleteRpcOperator},
};

}  // namespace
}  // namespace inventory

extern "C" void inventoryRequestMain(wirelink_server* server, wirelink_conn* conn, DbPool* pool,
                                     const unsigned char* packet, int length) {
  qarv::modules::runModuleRequest(inventory::kModule, inventory::kRoutes, server, conn, pool, packet, length);
}
