/*
 * Folds a device list read from the hub into the held map, using a snapshot to tell which records
 * changed while the reading ran.
 */
#include "client/devices/device_reload.h"

namespace {

bool changedSince(const DeviceMap& before, const DeviceKey& key, const DeviceData& now) {
  auto old = before.find(key);
  return old == before.end() || !(old->second == now);
}

}  // namespace

void StoreLoadedDevices(DeviceMap& held, const DeviceMap& before, DeviceMap received, bool complete) {
  for (auto it = held.begin(); it != held.end();) {
    if (changedSince(before, it->first, it->second)) {
      received.erase(it->first);
      ++it;
      continue;
    }
    auto fresh = received.find(it->first);
    if (fresh != received.end()) {
      it->second = std::move(fresh->second);
      received.erase(fresh);
      ++it;
    } else if (complete) {
      it = held.erase(it);
    } else {
      ++it;
    }
  }
  // What is left has no held counterpart; merge moves the map nodes over, so records already held
  // keep their addresses.
  held.merge(received);
}

void StoreImportedDevice(DeviceMap& held, const DeviceData& added) {
  auto [it, inserted] = held.try_emplace(MakeDeviceKey(added), added);
  if (!inserted && it->second.id != added.id) it->second = added;
}
