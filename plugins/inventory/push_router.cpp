#include "plugins/inventory/push_router.h"

#include <mutex>

#include "plugins/inventory/device_fields.h"
#include "plugins/inventory/device_rpc_outcome.h"
#include "plugins/inventory/messages.h"
#include "plugins/inventory/result_forms.h"

namespace qarv::inventory {

PingResultReceiver* _IPPingResultForm = nullptr;
RpcResultReceiver* _DataModelForm = nullptr;

namespace {

// Texts of the ping and RPC results are at most 511 bytes.
constexpr int kResultTextBytes = 511;

// Pushes are read quietly: a broken push is dropped without a trace, and nothing of a device
// (its connection-request credentials included) reaches a log.
const qarv::packet::LogContext kQuiet{};

bool readDevice(const unsigned char* packet, int length, DeviceData& d) {
  qarv::packet::FieldReader r(kQuiet, packet, length);
  return readDeviceFields(r, d, kDevicePushTextBytes);
}

}  // namespace

int onAddDeviceNotify(wirelink_server*, wirelink_conn*, const unsigned char* packet, int length,
                      PluginContext* context) {
  DeviceData d;
  if (!readDevice(packet, length, d)) return 0;
  if (context) {
    context->HandOver([key = MakeDeviceKey(d), d](PluginContext& c) {
      {
        std::lock_guard lock(c.DevicesLock());
        c.devices.emplace(key, d);  // a key already held keeps its record
      }
      c.NotifyDevicesChanged();
    });
  }
  return 1;
}

int onUpdateDeviceNotify(wirelink_server*, wirelink_conn*, const unsigned char* packet, int length,
                         PluginContext* context) {
  DeviceData d;
  if (!readDevice(packet, length, d)) return 0;
  if (context) {
    context->HandOver([key = MakeDeviceKey(d), d](PluginContext& c) {
      {
        std::lock_guard lock(c.DevicesLock());
        auto it = c.devices.find(key);
        if (it != c.devices.end()) {
          DeviceData updated = d;
          updated.reserved = it->second.reserved;  // the push does not carry it
          it->second = std::move(updated);
        }
      }
      c.NotifyDevicesChanged();
    });
  }
  return 1;
}

int onDeviceGroupNotify(wirelink_server*, wirelink_conn*, const unsigned char* packet, int length,
                        PluginContext* context) {
  const int change = packet[3];
  if (change < kGroupAdded || change > kGroupDeleted) return 0;
  qarv::packet::FieldReader r(kQuiet, packet, length);
  DeviceGroupData g;
  if (!(r.readInt("Group Id", g.id) && r.readInt("Parent Id", g.parentId) &&
        r.readText("Group Name", g.name, inventory_msg::kGroupNameBytes) && r.readInt("Group Level", g.level) &&
        r.readText("Group Description", g.description, inventory_msg::kGroupDescriptionBytes)))
    return 0;
  if (context) context->HandOver([change, g](PluginContext& c) { c.ApplyGroupChange(change, g); });
  return 1;
}

int onDiagnoseComplete(wirelink_server*, wirelink_conn*, const unsigned char* packet, int length,
                       PluginContext* context) {
  qarv::packet::FieldReader r(kQuiet, packet, length);
  DeviceDiagnoseData t;
  if (!(r.readInt("id", t.id) && r.readText("interfaceName", t.interfaceName, kResultTextBytes) &&
        r.readText("host", t.host, kResultTextBytes) && r.readInt("numberOfRepetitions", t.numberOfRepetitions) &&
        r.readInt("timeout", t.timeout) && r.readInt("dataBlockSize", t.dataBlockSize) && r.readInt("dscp", t.dscp) &&
        r.readInt("deviceId", t.deviceId) && r.readInt("successCount", t.successCount) &&
        r.readInt("failureCount", t.failureCount) && r.readInt("averageResponseTime", t.averageResponseTime) &&
        r.readInt("minimumResponseTime", t.minimumResponseTime) &&
        r.readInt("maximumResponseTime", t.maximumResponseTime)))
    return 0;
  if (context) {
    context->HandOver([t](PluginContext&) {
      if (_IPPingResultForm) _IPPingResultForm->ShowPingResult(t);
    });
  }
  return 1;
}

int onRpcOperatorComplete(wirelink_server*, wirelink_conn*, const unsigned char* packet, int length,
                          PluginContext* context) {
  qarv::packet::FieldReader r(kQuiet, packet, length);
  RpcOperatorData op;
  if (!(r.readInt("id", op.id) && r.readInt("deviceId", op.deviceId) &&
        r.readText("method", op.method, kResultTextBytes) &&
        r.readText("parameterList", op.parameterList, kResultTextBytes) && r.readInt("status", op.status) &&
        r.readText("resultText", op.resultText, kResultTextBytes)))
    return 0;
  // The client's own reboot and factory-reset operations: a refusal is reported over the main window.
  if (op.method == "Reboot" || op.method == "FactoryReset") {
    if (context) context->HandOver([op](PluginContext& c) { inventory_forms::ShowDeviceRpcOutcome(c, op); });
    return 1;
  }
  if (context) {
    context->HandOver([op](PluginContext&) {
      if (_DataModelForm) _DataModelForm->ShowRpcResult(op);
    });
  }
  return 1;
}

extern "C" int inventoryResponseMain(wirelink_server* server, wirelink_conn* conn, const unsigned char* packet,
                                     int length, PluginContext* context) {
  if (!packet || length < qarv::packet::kHeaderSize) return 0;
  try {
    switch (packet[2] << 8 | packet[3]) {
      case 1 << 8 | 1:
        return onAddDeviceNotify(server, conn, packet, length, context);
      case 1 << 8 | 2:
        return onUpdateDeviceNotify(server, conn, packet, length, context);
      case 2 << 8 | 1:
      case 2 << 8 | 2:
      case 2 << 8 | 3:
        return onDeviceGroupNotify(server, conn, packet, length, context);
      case 5 << 8 | 6:
        return onDiagnoseComplete(server, conn, packet, length, context);
      case 6 << 8 | 6:
        return onRpcOperatorComplete(server, conn, packet, length, context);
      default:
        return 0;
    }
  } catch (...) {
    return 0;  // nothing crosses the library boundary; the push is lost as a broken one would be
  }
}

}  // namespace qarv::inventory
