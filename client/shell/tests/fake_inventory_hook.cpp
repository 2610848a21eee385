// Stands in for inventory_gui's push hook in the client's tests (the inventory plug-in is built
// apart): a device added push (2/1/1) adds the device when its key is new and asks the main
// window to rebuild its list.
#include "plugins/host/plugin_context.h"
#include "client/shell/inventory_lists.h"
#include "platform/wirelink/tcp.h"

using namespace qarv::inventory;

extern "C" int inventoryResponseMain(wirelink_server*, wirelink_conn*, const unsigned char* packet, int length,
                                      PluginContext* context) {
  if (!context || length < 8 || packet[2] != 1 || packet[3] != 1) return 0;
  qarv::packet::FieldReader reader({}, packet, length);
  DeviceData device;
  if (!readDeviceFields(reader, device, 255)) return 0;
  context->HandOver([device](PluginContext& c) { c.devices.emplace(MakeDeviceKey(device), device); });
  context->NotifyDevicesChanged();
  return 1;
}
