#pragma once
// Stores the device list that the start-up loading or the refresh read into the context's
// device map. The list was read over seconds; a push that stored or changed a device meanwhile
// is newer than the list, so the pushed record wins.
//
// Easy to get wrong: the map is changed in place (rows keep pointing at live records); only a
// complete list erases devices the hub no longer has, so the caller empties the rows first.
//   auto before = context.devices;              // when the loading starts
//   ... read `received` ...
//   StoreLoadedDevices(context.devices, before, std::move(received), result == 1);
#include <map>

#include "plugins/host/device_records.h"

using DeviceMap = std::map<DeviceKey, DeviceData>;

// `before` is the map as it was when the reading started; `complete` says every packet was read.
// A held record that differs from `before` (or was not there) stays as it is; any other takes the
// received record, and without one it is erased when the list is complete and kept otherwise.
void StoreLoadedDevices(DeviceMap& held, const DeviceMap& before, DeviceMap received, bool complete);

// A device the import added, as its record: a record the map holds of this very device (same id: a push
// of it came first) is newer and stays; a record of an earlier device under the key (deleted since,
// another id) gives way.
void StoreImportedDevice(DeviceMap& held, const DeviceData& added);
