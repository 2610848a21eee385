/*
 * Holds the device list's single row cache behind a file-local pointer, which instance() fills on
 * demand and release() deletes and nulls, so the two may alternate.
 */
#include "client/devices/device_cache.h"

#include <algorithm>

namespace {
GDeviceDeque* theCache = nullptr;
}  // namespace

GDeviceDeque* GDeviceDeque::instance() {
  if (!theCache) theCache = new GDeviceDeque;
  return theCache;
}

void GDeviceDeque::release() {
  delete theCache;
  theCache = nullptr;
}

bool GDeviceDeque::exists() { return theCache != nullptr; }

void GDeviceDeque::remove(const DeviceData* device) {
  auto it = std::find(rows.begin(), rows.end(), device);
  if (it != rows.end()) rows.erase(it);
}
