#include "server/modules/inventory/inventory.h"

#include "server/modules/common/packet_header.h"
#include "server/modules/inventory/handlers.h"

namespace inventory {
namespace {

struct Route {
  int group;
  int command;
  Handler handler;
};

constexpr Route kRoutes[] = {
    {1, 1, handleAddDevice},           {1, 2, handleModifyDevice},       {1, 3, handleDeleteDevice},
    {1, 5, handleQueryAllDevice},      {2, 1, handleAddDeviceGroup},     {2, 2, handleModifyDeviceGroup},
    {2, 3, handleDeleteDeviceGroup},   {2, 4, handleQueryAllDeviceGroup}, {3, 1, handleAddDeviceType},
    {3, 2, handleQueryAllDeviceType},  {3, 3, handleDeleteDeviceType},   {3, 4, handleModifyDeviceType},
    {4, 1, handleQueryInteractionNotes}, {5, 1, handleStartIPPing},      {5, 3, handleStopIPPing},
    {6, 1, handleAddRpcOperator},      {6, 3, handleDeleteRpcOperator},
};

}  // namespace
}  // namespace inventory

extern "C" void inventoryRequestMain(wirelink_server* server, wirelink_conn* conn, DbPool* pool,
                                     const unsigned char* packet, int length) {
  if (!packet || length < qarv::packet::kHeaderSize) return;
  for (const inventory::Route& r : inventory::kRoutes) {
    if (r.group == packet[2] && r.command == packet[3]) {
      r.handler(inventory::Request{server, conn, pool, packet, length});
      return;
    }
  }
}
