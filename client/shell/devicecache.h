#pragma once
// The rows the device list shows: pointers into the context's device map, in list order,
// rebuilt by the main window on every refresh (the map itself stays the one store of devices).
#include <vector>

#include "client/common/device_records.h"

class DeviceCache {
 public:
  // The process-wide cache, created empty on first use.
  static DeviceCache* instance();
  // Deletes the cache when it exists.
  static void release();
  // Whether the cache exists (without creating it).
  static bool exists();

  std::vector<const DeviceData*> displayRows;

 private:
  DeviceCache() = default;
};
