#pragma once
// CPEs that the inventory does not hold and that wait for their credential check, by device key
// (OUI "-" serial number). Bounded and expiring, so that CPEs which never finish their check cannot
// fill memory.
#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "server/modules/inventory/device.h"

class PendingDeviceMap {
 public:
  using Clock = std::chrono::steady_clock;
  explicit PendingDeviceMap(size_t capacity = 10000, std::chrono::seconds lifetime = std::chrono::minutes(30))
      : capacity_(capacity), lifetime_(lifetime) {}

  // Parks the device; a record already parked under the key is replaced (the latest Inform counts).
  // False when the map is full of live entries: the device is not parked.
  bool park(const std::string& key, const TDevice& device, Clock::time_point now = Clock::now());
  // The parked record, removed from the map; none when absent or expired.
  std::optional<TDevice> take(const std::string& key, Clock::time_point now = Clock::now());
  bool contains(const std::string& key, Clock::time_point now = Clock::now());
  void clear();
  size_t size();

 private:
  struct Entry {
    TDevice device;
    Clock::time_point parked;
  };
  void dropExpired(Clock::time_point now);

  size_t capacity_;
  Clock::duration lifetime_;
  std::mutex mutex_;
  std::map<std::string, Entry> entries_;
};
