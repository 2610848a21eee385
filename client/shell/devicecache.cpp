#include "client/shell/devicecache.h"

namespace {
DeviceCache* gCache = nullptr;
}

DeviceCache* DeviceCache::instance() {
  if (!gCache) gCache = new DeviceCache;
  return gCache;
}

void DeviceCache::release() {
  delete gCache;
  gCache = nullptr;
}

bool DeviceCache::exists() { return gCache != nullptr; }
